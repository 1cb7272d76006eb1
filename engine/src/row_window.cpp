// row_window.cpp — moving a cursor over its rows (see row_window.h).
#include "row_window.h"

#include "texts.h"

#include <charconv>
#include <cstdlib>

namespace engine::detail {

void RowWindow::cancelAhead() {
    if (aheadAsked_) source_.dropAhead();
    aheadAsked_ = false;
}

void RowWindow::travelled(bool forward, bool refilled) {
    if (travel_ != 0 && (travel_ > 0) != forward) {
        cancelAhead();
        travel_ = 0;
        travelling_ = false;
    }
    travel_ += forward ? 1 : -1;
    // Moves one way that read past a page, or that came as far as what is left of the page
    // that way, are travel (a held key). Sent as soon as a page is entered, or once that much
    // of it is left, the read ahead has the moves over the rest to arrive in. A control that
    // fills its rows after a jump moves a window's worth, far less than a jump's page.
    const std::size_t left = forward ? page_.size() - 1 - index_ : index_;
    travelling_ = travelling_ || refilled || static_cast<std::size_t>(std::abs(travel_)) >= left;
    if (paging_.ahead == 0 || aheadAsked_ || !travelling_ || position_ != Position::OnRecord) return;
    source_.readAhead(forward ? page_.back() : page_.front(), forward, paging_.ahead);
    aheadAsked_ = true;
}

void RowWindow::placeOn(std::vector<Row> rows, std::size_t index, std::int64_t seq) {
    cancelAhead();
    travel_ = 0;  // moves are counted from the new page on (a refill's own, in travelled)
    travelling_ = false;
    page_ = std::move(rows);
    index_ = index;
    position_ = Position::OnRecord;
    seq_ = seq;
}

bool RowWindow::placeInPage(Row row) {
    for (std::size_t i = 0; i < page_.size(); ++i) {
        if (page_[i].rid != row.rid) continue;
        const bool numbered = position_ == Position::OnRecord && seq_ > 0;
        seq_ = numbered ? seq_ + static_cast<std::int64_t>(i) - static_cast<std::int64_t>(index_) : 0;
        page_[i] = std::move(row);
        index_ = i;
        position_ = Position::OnRecord;
        return true;
    }
    return false;
}

void RowWindow::stepOff(std::vector<Row> rows, std::size_t edge, Position position) {
    const std::int64_t seq = seq_;
    placeOn(std::move(rows), edge, seq);
    position_ = position;
}

bool RowWindow::backOnEdge() {
    // The page kept from stepping off an end: its edge record is the one next to the end,
    // unless look() finds the table changed (and drops the page).
    if (page_.empty()) return false;
    if (Status s = source_.look(); !s || page_.empty()) return false;
    position_ = Position::OnRecord;
    return true;
}

void RowWindow::placeOff(Position position) {
    cancelAhead();
    travel_ = 0;
    travelling_ = false;
    page_.clear();
    index_ = 0;
    position_ = position;
    seq_ = 0;
}

std::vector<Row> RowWindow::takePage(Row* current) {
    *current = std::move(cur());
    std::vector<Row> rows = std::move(page_);
    rows.clear();  // its storage stays, for the next page
    page_.clear();
    return rows;
}

void RowWindow::keepOnly(Row current) {
    page_.clear();
    page_.push_back(std::move(current));
    index_ = 0;
}

void RowWindow::forgetNeighbours(bool keepNumber) {
    cancelAhead();
    if (!keepNumber) seq_ = 0;
    if (position_ != Position::OnRecord || page_.empty()) {
        page_.clear();
        return;
    }
    if (page_.size() == 1) return;
    Row keep = std::move(page_[index_]);
    page_.clear();
    page_.push_back(std::move(keep));
    index_ = 0;
}

int RowWindow::jumpPage() {
    // A control that shows a window of records steps through the same number after every
    // jump, and so gets its window in one read.
    const int n = std::clamp(steps_ + 1, paging_.minJump, paging_.maxJump);
    steps_ = 0;
    travel_ = 0;
    travelling_ = false;
    cancelAhead();
    run_ = paging_.firstRun ? paging_.firstRun : n;
    return n;
}

Status RowWindow::setToBegin() {
    (void)source_.unlock();
    placeOff(Position::BeforeFirst);
    return {};
}

Status RowWindow::setToEnd() {
    (void)source_.unlock();
    placeOff(Position::AfterLast);
    return {};
}

Status RowWindow::first() { return jumpToEnd(false); }

Status RowWindow::last() { return jumpToEnd(true); }

Status RowWindow::jumpToEnd(bool last) {
    if (Status s = source_.look(); !s) return s;
    if (Status s = source_.unlock(); !s) return s;
    std::vector<Row> rows;
    if (Status s = last ? source_.fetchLast(jumpPage(), &rows) : source_.fetchFirst(jumpPage(), &rows); !s) return s;
    if (rows.empty()) {
        placeOff(Position::BeforeFirst);
        return signal(last ? AtBeginning : AtEnd);
    }
    const std::size_t at = last ? rows.size() - 1 : 0;
    // The last record's number is the record count, when it is known.
    placeOn(std::move(rows), at, last ? std::max<std::int64_t>(source_.knownCount(), 0) : 1);
    return {};
}

Status RowWindow::next() {
    if (position_ == Position::AfterLast) return signal(AtEnd);
    if (position_ == Position::BeforeFirst && backOnEdge()) return {};
    if (position_ == Position::BeforeFirst) {
        Status s = first();
        if (s.code == AtEnd) placeOff(Position::AfterLast);
        return s;
    }
    if (Status s = source_.look(); !s) return s;
    if (Status s = source_.unlock(); !s) return s;
    const std::int64_t seq = seq_ ? seq_ + 1 : 0;
    stepped();
    if (index_ + 1 < page_.size()) {
        ++index_;
        seq_ = seq;
        travelled(true, false);
        return {};
    }
    // The record left stays in the page, for a step back without a read.
    const int n = refillPage(true);
    Row left;
    std::vector<Row> rows = takePage(&left);
    rows.push_back(std::move(left));
    if (Status s = source_.fetchAfter(rows.front(), n, &rows); !s) {
        keepOnly(std::move(rows.front()));
        return s;
    }
    if (rows.size() == 1) {
        stepOff(std::move(rows), 0, Position::AfterLast);
        return signal(AtEnd);
    }
    placeOn(std::move(rows), 1, seq);
    travelled(true, true);
    return {};
}

Status RowWindow::prior() {
    if (position_ == Position::BeforeFirst) return signal(AtBeginning);
    if (position_ == Position::AfterLast && backOnEdge()) return {};
    if (position_ == Position::AfterLast) return last();
    if (Status s = source_.look(); !s) return s;
    if (Status s = source_.unlock(); !s) return s;
    const std::int64_t seq = seq_ > 1 ? seq_ - 1 : 0;
    stepped();
    if (index_ > 0) {
        --index_;
        seq_ = seq;
        travelled(false, false);
        return {};
    }
    const int n = refillPage(false);
    Row left;
    std::vector<Row> rows = takePage(&left);
    if (Status s = source_.fetchBefore(left, n, &rows); !s) {
        keepOnly(std::move(left));
        return s;
    }
    if (rows.empty()) {
        rows.push_back(std::move(left));
        stepOff(std::move(rows), 0, Position::BeforeFirst);
        return signal(AtBeginning);
    }
    rows.push_back(std::move(left));
    const std::size_t at = rows.size() - 2;
    placeOn(std::move(rows), at, seq);
    travelled(false, true);
    return {};
}

Status RowWindow::read(Record* out) const {
    if (!onRecord()) return fail(NoCurrentRecord, text::kNoRecord);
    *out = cur().values;
    return {};
}

Status RowWindow::bookmark(std::string* out) const {
    if (!onRecord()) return fail(NoCurrentRecord, text::kNoRecord);
    *out = paging_.bookmarkPrefix + std::to_string(cur().rid);
    return {};
}

std::int64_t RowWindow::bookmarkId(const std::string& mark) const {
    const std::string_view prefix = paging_.bookmarkPrefix;
    std::int64_t rid = 0;
    const char* digits = mark.data() + std::min(prefix.size(), mark.size());
    const char* end = mark.data() + mark.size();
    const auto [stop, ec] = std::from_chars(digits, end, rid);
    if (mark.compare(0, prefix.size(), prefix) != 0 || ec != std::errc() || stop != end || rid <= 0) return 0;
    return rid;
}

Status RowWindow::gotoBookmark(const std::string& mark) {
    const std::int64_t rid = bookmarkId(mark);
    if (rid == 0) return fail(InvalidArgument, "Invalid bookmark.");
    if (Status s = source_.look(); !s) return s;
    const bool fromPage = paging_.bookmarksFromPage || source_.pageIsCurrent();
    for (std::size_t i = 0; fromPage && i < page_.size(); ++i) {
        if (page_[i].rid != rid) continue;
        if (source_.lockedId() != rid)
            if (Status s = source_.unlock(); !s) return s;
        const bool numbered = position_ == Position::OnRecord && seq_ > 0;
        const std::int64_t seq = numbered ? seq_ + static_cast<std::int64_t>(i) - static_cast<std::int64_t>(index_) : 0;
        index_ = i;
        position_ = Position::OnRecord;
        seq_ = seq;
        return {};
    }
    std::vector<Row> rows;
    if (Status s = source_.fetchById(rid, &rows); !s) return s;
    if (rows.empty()) return fail(RecordDeleted, text::kDeleted);
    if (source_.lockedId() != rid)
        if (Status s = source_.unlock(); !s) return s;
    placeOn(std::move(rows), 0, 0);
    return {};
}

Status RowWindow::reread() {
    if (!onRecord()) return {};
    std::vector<Row> rows;
    if (Status s = source_.fetchById(cur().rid, &rows); !s) return s;
    if (!rows.empty()) {
        placeOn(std::move(rows), 0, 0);
        return {};
    }
    (void)source_.unlock();  // the record is gone, and its lock with it
    return settleAfterLoss(cur(), 0);
}

Status RowWindow::settleAfterLoss(const Row& lost, std::int64_t seqHint) {
    // `lost` may be the page's own row: the page is replaced only after the reads that use it.
    std::vector<Row> rows;
    if (Status s = source_.fetchAfter(lost, jumpPage(), &rows); !s) return s;
    if (!rows.empty()) {
        placeOn(std::move(rows), 0, seqHint);
        return {};
    }
    if (Status s = source_.fetchLast(jumpPage(), &rows); !s) return s;
    if (rows.empty()) {
        placeOff(Position::BeforeFirst);
        return {};
    }
    const std::size_t at = rows.size() - 1;
    placeOn(std::move(rows), at, 0);
    return {};
}

}  // namespace engine::detail
