// row_window.h — a cursor's place in its table and the rows it holds around it, the same for
// every driver.
//
// Position: before the first record, on a record, or after the last. On a record the window
// holds it as last read, with neighbouring records in record order (a page), so that next
// and prior mostly need no read; the current record's number goes with it when known (0
// when not). The window decides what to read and when: page sizes (a jump reads as many
// records as were stepped through since the previous jump; reads in one direction grow),
// refills in either direction, settling on a neighbour after the current record vanished,
// and bookmarks, and when to read ahead: once moves one way have read past a page (a held
// key, not a control filling its rows after a jump), a driver that reads without waiting
// (RowSource::readAhead) is asked for the page past the window's edge before the window gets
// there, so that the refill finds it in; a move the other way, a jump, a re-read and others'
// changes drop it. What differs per driver is behind RowSource: how rows are read, how
// others' changes are noticed, the record lock, and the page sizes that suit its store.
#pragma once

#include "engine/engine.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace engine::detail {

/// One record as a cursor holds it.
struct Row {
    std::int64_t rid = 0;  ///< the record's identity: bookmarks and record locks name it
    std::int64_t version = 0;  ///< moved by every write of the record (change detection)
    std::string ord;  ///< the record's place in the order as a server stores it; "" elsewhere
    Record values;
};

enum class Position : std::uint8_t { BeforeFirst, OnRecord, AfterLast };

/// What a driver supplies to its window. Each read appends rows to *rows in ascending record
/// order and appends nothing past the end of the table.
class RowSource {
public:
    virtual ~RowSource() = default;
    /// Before a move uses its page or reads: notices others' changes (calling the window's
    /// forgetNeighbours when they make its rows stale) or reconnects.
    virtual Status look() = 0;
    virtual Status fetchFirst(int limit, std::vector<Row>* rows) = 0;
    virtual Status fetchLast(int limit, std::vector<Row>* rows) = 0;
    /// Rows after / before `row`'s place in the order (`row` itself may be gone).
    virtual Status fetchAfter(const Row& row, int limit, std::vector<Row>* rows) = 0;
    virtual Status fetchBefore(const Row& row, int limit, std::vector<Row>* rows) = 0;
    virtual Status fetchById(std::int64_t rid, std::vector<Row>* rows) = 0;
    /// The record count when known without reading, else -1: the last record's number.
    virtual std::int64_t knownCount() const = 0;
    /// The record whose lock the cursor holds; 0 for none.
    virtual std::int64_t lockedId() const = 0;
    /// Releases the cursor's record lock, if any. A failure still leaves no lock held.
    virtual Status unlock() = 0;
    /// Starts reading, without waiting, the `limit` rows after (`forward`) or before `row`'s
    /// place, for the fetchAfter / fetchBefore from `row` that the window will most likely
    /// ask for next; that fetch takes them. Replaces an earlier read ahead. By default none.
    virtual void readAhead(const Row& row, bool forward, int limit) { (void)row, (void)forward, (void)limit; }
    /// The read ahead is not wanted: its rows are never taken.
    virtual void dropAhead() {}
    /// Whether, at the last look(), the page was known to hold every change committed before
    /// it, so that a bookmarked record found there needs no read (beside
    /// Paging::bookmarksFromPage, which says so always).
    virtual bool pageIsCurrent() const { return false; }
};

/// Page sizes and the bookmark's form, the driver's choice.
struct Paging {
    int minJump = 8;  ///< records a jump (first, last, a record number...) reads at least
    int maxJump = 64;  ///< and at most
    int firstRun = 0;  ///< records the first read in the direction of travel after a jump
        ///< reads: 0 for as many as the jump read
    int maxRun = 64;  ///< reads in one direction double up to this many records
    int ahead = 0;  ///< records a read ahead reads (RowSource::readAhead); 0: no reads ahead
    const char* bookmarkPrefix = "";  ///< a bookmark is this and the record's id in decimal
    /// Whether a bookmarked record found in the page is taken from it: only where look()
    /// has noticed every change committed before it (else a record deleted meanwhile would
    /// still be found).
    bool bookmarksFromPage = true;
};

class RowWindow {
public:
    RowWindow(RowSource& source, Paging paging)
        : source_(source), paging_(paging), run_(paging.firstRun ? paging.firstRun : paging.minJump) {}

    Position position() const { return position_; }
    bool onRecord() const { return position_ == Position::OnRecord; }
    /// On a record: the record as last read.
    const Row& cur() const { return page_[index_]; }
    Row& cur() { return page_[index_]; }
    /// The current record's number; 0 when not known.
    std::int64_t seq() const { return seq_; }
    void setSeq(std::int64_t n) { seq_ = n; }

    /// Off the records, releasing the lock. Always Ok: a release that fails leaves no lock.
    Status setToBegin();
    Status setToEnd();
    Status first();
    Status last();
    Status next();
    Status prior();
    /// NoCurrentRecord when not on a record.
    Status read(Record* out) const;
    Status bookmark(std::string* out) const;
    /// The record id a bookmark of this window names; 0 when it is malformed.
    std::int64_t bookmarkId(const std::string& mark) const;
    /// A record of the page needs no read (Paging::bookmarksFromPage), and its number follows
    /// from the current one's.
    Status gotoBookmark(const std::string& mark);
    /// Reads the current record again (for refresh); when it is gone, releases the lock and
    /// settles as settleAfterLoss does. Nothing off a record.
    Status reread();
    /// After the record `lost` vanished: on the record that follows its place (numbered
    /// seqHint), else on the last, else before the first.
    Status settleAfterLoss(const Row& lost, std::int64_t seqHint);

    /// On rows[index], numbered seq (0: not known); the other rows are its neighbours.
    void placeOn(std::vector<Row> rows, std::size_t index, std::int64_t seq);
    /// On `row`, read afresh, in place of the page's record of the same id, the rest of the
    /// page kept (the number following from the current one's). False, and nothing changed,
    /// when the page does not hold it.
    bool placeInPage(Row row);
    void placeOff(Position position);
    /// Off the records past the end (`position`) after a step from rows[edge], which stays
    /// with its page: a bookmark of the page, or a step back onto the edge record, needs no
    /// read while nothing changed.
    void stepOff(std::vector<Row> rows, std::size_t edge, Position position);
    /// Keeps the current record but drops its neighbours and its number (others changed the
    /// table since they were read); keepNumber when they changed records in place only.
    void forgetNeighbours(bool keepNumber = false);
    /// Whether the page holds the record with id `rid`.
    bool holds(std::int64_t rid) const {
        return std::any_of(page_.begin(), page_.end(), [&](const Row& r) { return r.rid == rid; });
    }
    /// Records to read for a jump; resets the run in the direction of travel.
    int jumpPage();

private:
    /// first() or last().
    Status jumpToEnd(bool last);
    /// Moves the current record to *current and hands out the page's storage, emptied, for
    /// a refill to reuse; keepOnly puts the record back alone when the refill fails.
    std::vector<Row> takePage(Row* current);
    void keepOnly(Row current);
    /// Off an end with a page kept by stepOff: back on its edge record, when look() left it.
    bool backOnEdge();
    int runPage() {
        const int n = run_;
        run_ = std::min(run_ * 2, paging_.maxRun);
        return n;
    }
    /// Records a refill reads: the run's, or, after moves one way (a held key, a control
    /// filling its rows), where reads ahead are read, at least maxRun: a read ahead sent
    /// after it then has that many moves' time to arrive.
    int refillPage(bool forward) {
        const int n = runPage();
        const bool going = paging_.ahead > 0 && (forward ? travel_ >= 2 : travel_ <= -2);
        return going ? std::max(n, paging_.maxRun) : n;
    }
    void stepped() {
        if (steps_ < paging_.maxJump) ++steps_;
    }
    /// After a move (forward: next; `refilled`: it read the page past the edge): once the
    /// moves one way have read past a page, asks for the page past the new edge that way,
    /// once per page.
    void travelled(bool forward, bool refilled);
    void cancelAhead();

    RowSource& source_;
    Paging paging_;
    Position position_ = Position::BeforeFirst;
    std::vector<Row> page_;  // ascending; on a record it holds the record, at index_
    std::size_t index_ = 0;
    std::int64_t seq_ = 0;
    int run_;  // records the next read in the direction of travel reads
    int steps_ = 0;  // next/prior moves since the last jump (up to maxJump)
    int travel_ = 0;  // moves made one way since the page was placed: > 0 next, < 0 prior
    bool travelling_ = false;  // those moves read past a page: reads ahead are worth it
    bool aheadAsked_ = false;  // a read ahead past the page's edge in the way of travel is asked for
};

}  // namespace engine::detail
