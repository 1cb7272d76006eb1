// cursor_move.cpp — TableCursor: construction, moving, reading, refreshing, bookmarks.
#include "cursor.h"

#include "crypto.h"
#include "texts.h"

#include <algorithm>
#include <cassert>
#include <charconv>
#include <ctime>

namespace engine::detail {

TableCursor::TableCursor(OpenedTable table, const SessionTies& ties)
    : path_(std::move(table.path)),
      file_(table.file),
      meta_(std::move(table.meta)),
      writable_(table.writable),
      immutable_(table.immutable),
      protected_(table.isProtected),
      key_(table.key),
      db_(std::move(table.db)),
      lock_(std::move(table.lock)),
      autoIncField_(assignedField(meta_.schema)),
      mark_(ties) {
    scratch_.resize(meta_.schema.fields.size());
    if (meta_.blockTarget > 0) blocks_.setTarget(meta_.blockTarget);
    blocks_.setIntactTrusted(meta_.version >= 2);
}

TableCursor::~TableCursor() {
    releaseLock();
    wipe(key_.data(), key_.size());
}

Status TableCursor::init() {
    if (Status s = sql_.prepare(db_, meta_.schema, writable_); !s) return s;
    Transaction t(*this);
    if (Status s = t.beginRead(); !s) return s;
    if (Status s = readCount(); !s) return s;
    return t.commit();
}

Transaction::~Transaction() {
    if (open_) Query(c_.sql_.rollback).step();
}

Status Transaction::beginRead() {
    if (Status s = c_.leaveImmutableIfWriter(); !s) return s;
    if (const int rc = Query(c_.sql_.begin).step(); rc != SQLITE_DONE) return sqlFailure(c_.db_.get(), rc);
    open_ = true;
    return {};
}

Status Transaction::commit() {
    open_ = false;
    if (const int rc = Query(c_.sql_.commit).step(); rc != SQLITE_DONE) {
        Query(c_.sql_.rollback).step();
        return sqlFailure(c_.db_.get(), rc);
    }
    return {};
}

Key TableCursor::keyOf(const Row& row) const {
    if (meta_.schema.keyFieldCount == 0) return Key{Value{row.rid}};
    return Key(row.values.begin(), row.values.begin() + meta_.schema.keyFieldCount);
}

namespace {

std::int64_t monotonicMs() {
    timespec ts;
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace

void TableCursor::announceCommit() {
    if (!lock_) return;
    // When nobody else committed since our last look, our own commit needs no re-check.
    if (lock_->bumpChangeCount() == seenChanges_) ++seenChanges_;
}

void TableCursor::noteDamageSeen() noexcept {
    noteDamage(file_, path_);
    if (lock_) lock_->markDamaged(file_, true);
}

void TableCursor::noteCheckResult(bool sound) noexcept {
    if (!sound) return noteDamageSeen();
    forgetDamage(file_, path_);
    if (lock_) lock_->markDamaged(file_, false);
}

Status TableCursor::refuseIfDamaged() const {
    if (isDamaged(file_) || (lock_ && lock_->isMarkedDamaged(file_))) return damagedTable(path_);
    return {};
}

Status TableCursor::leaveImmutableIfWriter() {
    if (!immutable_ || !sqlite3_get_autocommit(db_.get())) return {};
    // With a writer's -wal and -shm in place, read through them from now on: the table file
    // alone may be mid-checkpoint. Without them, a table file changed since it was read (a
    // writer came and went) is read afresh: the connection's cached pages are old.
    const bool writer = hasCompanions(path_);
    struct stat now;
    if (::stat(path_.c_str(), &now) != 0) return {};
    if (!writer && now.st_size == file_.st_size && now.st_mtim.tv_sec == file_.st_mtim.tv_sec &&
        now.st_mtim.tv_nsec == file_.st_mtim.tv_nsec)
        return {};
    std::unique_ptr<KeyGrant> grant;
    if (protected_) grant = std::make_unique<KeyGrant>(key_);
    int rc = db_.open(fileUri(path_, true, !writer, grant ? grant->uriParameter() : std::string()),
                      SQLITE_OPEN_READONLY);
    if (rc != SQLITE_OK) return sqlFailure(db_.get(), rc);
    if ((rc = configureConnection(db_, protected_)) != SQLITE_OK) return sqlFailure(db_.get(), rc);
    immutable_ = !writer;
    file_.st_size = now.st_size;
    file_.st_mtim = now.st_mtim;
    dataVersion_ = -1;
    // A writer came, or the file changed since it was read: others may have written.
    ++changeStamp_;
    return sql_.prepare(db_, meta_.schema, writable_);
}

Status TableCursor::checkDataVersion(bool exact) {
    if (Status s = leaveImmutableIfWriter(); !s) return s;
    bool counted = false;
    if (lock_ && lock_->hasCounter()) {
        const std::uint64_t changes = lock_->changeCount();
        const std::int64_t now = monotonicMs();
        if (!exact && changes == seenChanges_ && dataVersion_ >= 0 && now - exactCheckMs_ < kRecheckMs) return {};
        // changeStamp() counted this difference already: keep the stamp where it stood.
        if (changes != seenChanges_) {
            ++changeStamp_;
            counted = true;
        }
        seenChanges_ = changes;
        exactCheckMs_ = now;
    }
    Query q(sql_.dataVersion);
    const int rc = q.step();
    if (rc != SQLITE_ROW) return sqlFailure(db_.get(), rc);
    const std::int64_t v = q.columnInt(0);
    if (v != dataVersion_) {
        // The first look after opening (or reopening) only learns the version.
        if (dataVersion_ >= 0 && !counted) ++changeStamp_;
        dataVersion_ = v;
        dropNeighbours();
        seq_ = 0;
        blocksChecked_ = false;
        storedCount_ = -1;
    }
    return {};
}

std::uint64_t TableCursor::watchChanges() noexcept {
    if (!(lock_ && lock_->hasCounter()) && sqlite3_get_autocommit(db_.get())) {
        try {
            (void)checkDataVersion(true);   // a failure shows at the next read
        } catch (...) {
        }
    }
    return changeStamp();
}

void TableCursor::dropNeighbours() {
    if (where_ != Where::OnRecord || page_.empty()) {
        page_.clear();
        return;
    }
    Row keep = std::move(page_[index_]);
    page_.clear();
    page_.push_back(std::move(keep));
    index_ = 0;
}

Status TableCursor::ensureBlocks() {
    if (Status s = checkDataVersion(true); !s) return s;
    if (blocksChecked_ && blocks_.isLoaded()) return {};
    std::int64_t gen;
    {
        Query q(sql_.readGen);
        const int rc = q.step();
        if (rc != SQLITE_ROW) return rc == SQLITE_DONE ? fail(Corrupt, text::kCorrupt) : sqlFailure(db_.get(), rc);
        gen = q.columnInt(0);
    }
    if (gen != blocks_.generation() || !blocks_.isLoaded()) {
        if (Status s = blocks_.load(db_, sql_, gen); !s) return s;
        // The stored count and the numbering are written in one transaction: if they
        // disagree, one of them is damaged.
        if (storedCount_ < 0)
            if (Status s = readStoredCount(); !s) return s;
        if (storedCount_ >= 0 && storedCount_ != blocks_.total())
            return fail(Corrupt, text::kCorrupt)
                .with("The record numbering counts " + std::to_string(blocks_.total()) + " records, the stored count says " +
                      std::to_string(storedCount_) + ".");
    }
    blocksChecked_ = true;
    return {};
}

Status TableCursor::readStoredCount() {
    if (Status s = checkDataVersion(true); !s) return s;
    Query q(sql_.readCount);
    const int rc = q.step();
    if (rc == SQLITE_ROW) storedCount_ = q.columnIsNull(0) ? -1 : q.columnInt(0);
    else if (rc == SQLITE_DONE) storedCount_ = -1;
    else return sqlFailure(db_.get(), rc);
    if (storedCount_ < -1) storedCount_ = -1;
    return {};
}

Status TableCursor::readCount() {
    if (Status s = readStoredCount(); !s) return s;
    return storedCount_ >= 0 ? Status{} : ensureBlocks();
}

Status TableCursor::readRows(Query& q, std::vector<Row>* rows) {
    const auto& fields = meta_.schema.fields;
    int rc;
    while ((rc = q.step()) == SQLITE_ROW) {
        Row r;
        r.rid = q.columnInt(0);
        r.version = q.columnInt(1);
        r.values.reserve(fields.size());
        for (std::size_t i = 0; i < fields.size(); ++i)
            r.values.push_back(q.columnAs(static_cast<int>(i) + 2, fieldTypeInfo(fields[i].type).kind));
        rows->push_back(std::move(r));
    }
    return rc == SQLITE_DONE ? Status{} : sqlFailure(db_.get(), rc);
}

Status TableCursor::fetchFirst(int limit, std::vector<Row>* rows) {
    Query q(sql_.firstPage);
    q.bind(1, limit);
    return readRows(q, rows);
}

Status TableCursor::fetchLast(int limit, std::vector<Row>* rows) {
    Query q(sql_.lastPage);
    q.bind(1, limit);
    Status s = readRows(q, rows);
    std::reverse(rows->begin(), rows->end());
    return s;
}

Status TableCursor::fetchAfter(const Key& key, int limit, std::vector<Row>* rows) {
    Query q(sql_.afterPage);
    for (int i = 0; i < sql_.keyWidth; ++i) q.bindValue(i + 1, key[i]);
    q.bind(sql_.keyWidth + 1, limit);
    return readRows(q, rows);
}

Status TableCursor::fetchBefore(const Key& key, int limit, std::vector<Row>* rows) {
    Query q(sql_.beforePage);
    for (int i = 0; i < sql_.keyWidth; ++i) q.bindValue(i + 1, key[i]);
    q.bind(sql_.keyWidth + 1, limit);
    Status s = readRows(q, rows);
    std::reverse(rows->begin(), rows->end());
    return s;
}

Status TableCursor::fetchRid(std::int64_t rid, std::vector<Row>* rows) {
    Query q(sql_.byRid);
    q.bind(1, rid);
    return readRows(q, rows);
}

void TableCursor::placeOn(std::vector<Row> rows, std::size_t index, std::int64_t seq) {
    page_ = std::move(rows);
    index_ = index;
    where_ = Where::OnRecord;
    seq_ = seq;
}

void TableCursor::placeOff(Where where) {
    where_ = where;
    seq_ = 0;
}

void TableCursor::releaseLock() {
    if (lockedRid_ != 0 && lock_) lock_->unlockRecord(lockedRid_);
    lockedRid_ = 0;
}

Status TableCursor::setToBegin() noexcept {
    assert(mark_.onOwnThread());
    releaseLock();
    placeOff(Where::BeforeFirst);
    return {};
}

Status TableCursor::setToEnd() noexcept {
    assert(mark_.onOwnThread());
    releaseLock();
    placeOff(Where::AfterLast);
    return {};
}

Status TableCursor::first() noexcept {
    return onOwnThread([&] {
        releaseLock();
        if (Status s = checkDataVersion(false); !s) return s;
        std::vector<Row> rows;
        if (Status s = fetchFirst(jumpPage(), &rows); !s) return s;
        if (rows.empty()) {
            placeOff(Where::BeforeFirst);
            return signal(AtEnd);
        }
        placeOn(std::move(rows), 0, 1);
        return Status{};
    });
}

Status TableCursor::last() noexcept {
    return onOwnThread([&] {
        releaseLock();
        if (Status s = checkDataVersion(false); !s) return s;
        std::vector<Row> rows;
        if (Status s = fetchLast(jumpPage(), &rows); !s) return s;
        if (rows.empty()) {
            placeOff(Where::BeforeFirst);
            return signal(AtBeginning);
        }
        const std::size_t at = rows.size() - 1;
        // The last record's number is the record count, when it is known.
        const std::int64_t seq = std::max<std::int64_t>(knownCount(), 0);
        placeOn(std::move(rows), at, seq);
        return Status{};
    });
}

Status TableCursor::next() noexcept {
    return onOwnThread([&] {
        if (where_ == Where::AfterLast) return signal(AtEnd);
        if (where_ == Where::BeforeFirst) {
            Status s = first();
            if (s.code == AtEnd) placeOff(Where::AfterLast);
            return s;
        }
        releaseLock();
        if (Status s = checkDataVersion(false); !s) return s;
        const std::int64_t seq = seq_ ? seq_ + 1 : 0;
        stepped();
        if (!page_.empty() && index_ + 1 < page_.size()) {
            placeOn(std::move(page_), index_ + 1, seq);
            return Status{};
        }
        std::vector<Row> rows;
        if (Status s = fetchAfter(keyOf(cur()), runPage(), &rows); !s) return s;
        if (rows.empty()) {
            placeOff(Where::AfterLast);
            return signal(AtEnd);
        }
        placeOn(std::move(rows), 0, seq);
        return Status{};
    });
}

Status TableCursor::prior() noexcept {
    return onOwnThread([&] {
        if (where_ == Where::BeforeFirst) return signal(AtBeginning);
        if (where_ == Where::AfterLast) return last();
        releaseLock();
        if (Status s = checkDataVersion(false); !s) return s;
        const std::int64_t seq = seq_ > 1 ? seq_ - 1 : 0;
        stepped();
        if (!page_.empty() && index_ > 0) {
            placeOn(std::move(page_), index_ - 1, seq);
            return Status{};
        }
        std::vector<Row> rows;
        if (Status s = fetchBefore(keyOf(cur()), runPage(), &rows); !s) return s;
        if (rows.empty()) {
            placeOff(Where::BeforeFirst);
            return signal(AtBeginning);
        }
        const std::size_t at = rows.size() - 1;
        placeOn(std::move(rows), at, seq);
        return Status{};
    });
}

Status TableCursor::read(Record* out) noexcept {
    assert(out);
    return onOwnThread([&] {
        if (where_ != Where::OnRecord) return fail(NoCurrentRecord, text::kNoRecord);
        *out = cur().values;
        return Status{};
    });
}

Status TableCursor::settleAfterLoss(const Key& lostKey, std::int64_t seqHint) {
    std::vector<Row> rows;
    if (Status s = fetchAfter(lostKey, jumpPage(), &rows); !s) return s;
    if (!rows.empty()) {
        placeOn(std::move(rows), 0, seqHint);
        return {};
    }
    if (Status s = fetchLast(jumpPage(), &rows); !s) return s;
    if (!rows.empty()) {
        const std::size_t at = rows.size() - 1;
        placeOn(std::move(rows), at, 0);
        return {};
    }
    placeOff(Where::BeforeFirst);
    return {};
}

Status TableCursor::refresh() noexcept {
    return onOwnThread([&] {
        Transaction t(*this);
        if (Status s = t.beginRead(); !s) return s;
        dropNeighbours();
        seq_ = 0;
        blocksChecked_ = false;
        storedCount_ = -1;
        if (Status s = ensureBlocks(); !s) return s;
        if (where_ == Where::OnRecord) {
            std::vector<Row> rows;
            if (Status s = fetchRid(cur().rid, &rows); !s) return s;
            if (!rows.empty()) {
                placeOn(std::move(rows), 0, 0);
            } else {
                releaseLock();
                if (Status s = settleAfterLoss(keyOf(cur()), 0); !s) return s;
            }
        }
        return t.commit();
    });
}

Status TableCursor::bookmark(std::string* out) noexcept {
    assert(out);
    return onOwnThread([&] {
        if (where_ != Where::OnRecord) return fail(NoCurrentRecord, text::kNoRecord);
        *out = std::to_string(cur().rid);
        return Status{};
    });
}

Status TableCursor::gotoBookmark(const std::string& mark) noexcept {
    return onOwnThread([&] {
        std::int64_t rid = 0;
        const auto [end, ec] = std::from_chars(mark.data(), mark.data() + mark.size(), rid);
        if (ec != std::errc() || end != mark.data() + mark.size() || rid <= 0)
            return fail(InvalidArgument, "Invalid bookmark.");
        if (Status s = checkDataVersion(false); !s) return s;
        // A record of the cached page needs no query, and its number follows from the
        // current record's.
        for (std::size_t i = 0; i < page_.size(); ++i) {
            if (page_[i].rid != rid) continue;
            if (lockedRid_ != rid) releaseLock();
            const bool numbered = where_ == Where::OnRecord && seq_ > 0;
            const std::int64_t seq = numbered ? seq_ + static_cast<std::int64_t>(i) - static_cast<std::int64_t>(index_) : 0;
            placeOn(std::move(page_), i, seq);
            return Status{};
        }
        std::vector<Row> rows;
        if (Status s = fetchRid(rid, &rows); !s) return s;
        if (rows.empty()) return fail(RecordDeleted, text::kDeleted);
        if (lockedRid_ != rid) releaseLock();
        placeOn(std::move(rows), 0, 0);
        return Status{};
    });
}

}  // namespace engine::detail
