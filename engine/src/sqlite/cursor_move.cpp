// cursor_move.cpp — TableCursor: construction, moving, reading, refreshing, bookmarks.
#include "cursor.h"

#include "crypto.h"
#include "texts.h"

#include <algorithm>
#include <cassert>
#include <ctime>

namespace engine::detail {

// Takes over what opening the table produced and runs no SQL. init() prepares the statements that
// moves and reads step, so it must succeed before any of them. autoIncField_ is worked out from
// meta_, as table.meta has been moved from by then, so the class must declare meta_ before it.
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
    // A blockTarget of zero or less leaves the target blocks_ already has.
    if (meta_.blockTarget > 0) blocks_.setTarget(meta_.blockTarget);
    blocks_.setIntactTrusted(meta_.version >= 2);
}

TableCursor::~TableCursor() {
    releaseLock();
    // Freeing memory does not clear it, so the key is overwritten first.
    wipe(key_.data(), key_.size());
}

Status TableCursor::init() {
    if (Status s = sql_.prepare(db_, meta_.schema, writable_); !s) return s;
    // One transaction, so that the stored count and the blocks readCount() may fall back on come
    // from the same snapshot.
    Transaction t(*this);
    if (Status s = t.beginRead(); !s) return s;
    if (Status s = readCount(); !s) return s;
    return t.commit();
}

// Every early return between beginRead() and commit() ends the transaction here, so callers need
// no rollback of their own.
Transaction::~Transaction() {
    if (open_) Query(c_.sql_.rollback).step();
}

Status Transaction::beginRead() {
    // Has to come before BEGIN: it may reopen the connection, and does nothing once a transaction
    // is open.
    if (Status s = c_.leaveImmutableIfWriter(); !s) return s;
    if (const int rc = Query(c_.sql_.begin).step(); rc != SQLITE_DONE) return sqlFailure(c_.db_.get(), rc);
    open_ = true;
    return {};
}

Status Transaction::commit() {
    // Cleared before the commit is tried: a failed one is rolled back below, and the destructor
    // must not do it again.
    open_ = false;
    if (const int rc = Query(c_.sql_.commit).step(); rc != SQLITE_DONE) {
        Query(c_.sql_.rollback).step();
        return sqlFailure(c_.db_.get(), rc);
    }
    return {};
}

// Without key fields the row id is the key, a single value. Otherwise the key fields are the first
// in the schema: with two of them the key is values[0] and values[1].
Key TableCursor::keyOf(const Row& row) const {
    if (meta_.schema.keyFieldCount == 0) return Key{Value{row.rid}};
    return Key(row.values.begin(), row.values.begin() + meta_.schema.keyFieldCount);
}

namespace {

// A clock that setting the system time does not move, so the recheck interval holds. 2 s and
// 345678901 ns give 2345.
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

// Clears both marks that noteDamageSeen() sets, since refuseIfDamaged() refuses on either one.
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
    // If the file cannot be examined, the present connection stays in use.
    if (::stat(path_.c_str(), &now) != 0) return {};
    if (!writer && now.st_size == file_.st_size && now.st_mtim.tv_sec == file_.st_mtim.tv_sec &&
        now.st_mtim.tv_nsec == file_.st_mtim.tv_nsec)
        return {};
    // Lives until the function returns, so the grant covers both the open and the configuring of
    // the connection.
    std::unique_ptr<KeyGrant> grant;
    if (protected_) grant = std::make_unique<KeyGrant>(key_);
    int rc =
        db_.open(fileUri(path_, true, !writer, grant ? grant->uriParameter() : std::string()), SQLITE_OPEN_READONLY);
    if (rc != SQLITE_OK) return sqlFailure(db_.get(), rc);
    if ((rc = configureConnection(db_, protected_)) != SQLITE_OK) return sqlFailure(db_.get(), rc);
    immutable_ = !writer;
    // These were taken before the open, so a change made between the two still shows as a
    // difference at the next call.
    file_.st_size = now.st_size;
    file_.st_mtim = now.st_mtim;
    // Data versions compare only within one connection. At -1 the next checkDataVersion() learns
    // the new one and drops the cached count and neighbours, but does not raise the stamp, hence
    // the increment here.
    dataVersion_ = -1;
    // A writer came, or the file changed since it was read: others may have written.
    ++changeStamp_;
    // The statements belonged to the connection just replaced.
    return sql_.prepare(db_, meta_.schema, writable_);
}

// Finds out whether another connection has committed, and if so drops what was cached. An inexact
// check may rest on the shared counter: if it still reads 7 as at the last look, less than
// kRecheckMs ago, no SQL runs. An exact one always asks SQLite.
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
        // Read before the query below, so a commit landing in between shows as a new difference
        // next time.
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
        window_.forgetNeighbours();
        // The loaded blocks are kept; ensureBlocks() will compare their generation before using
        // them again.
        blocksChecked_ = false;
        storedCount_ = -1;
    }
    return {};
}

// Without a shared counter, only the connection can tell of a change. Inside a transaction it is
// not asked, as the snapshot stays the same. Exceptions are swallowed because one leaving a
// noexcept function would end the program.
std::uint64_t TableCursor::watchChanges() noexcept {
    if (!(lock_ && lock_->hasCounter()) && sqlite3_get_autocommit(db_.get())) {
        try {
            (void)checkDataVersion(true);  // a failure shows at the next read
        } catch (...) {}
    }
    return changeStamp();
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
    // Blocks loaded at generation 4 are kept while the table still says 4, and loaded again once
    // it says 5.
    if (gen != blocks_.generation() || !blocks_.isLoaded()) {
        if (Status s = blocks_.load(db_, sql_, gen); !s) return s;
        // The stored count and the numbering are written in one transaction: if they
        // disagree, one of them is damaged.
        if (storedCount_ < 0)
            if (Status s = readStoredCount(); !s) return s;
        if (storedCount_ >= 0 && storedCount_ != blocks_.total())
            return fail(Corrupt, text::kCorrupt)
                .with("The record numbering counts " + std::to_string(blocks_.total()) +
                      " records, the stored count says " + std::to_string(storedCount_) + ".");
    }
    blocksChecked_ = true;
    return {};
}

// Sets storedCount_ to -1, meaning unknown, when the row is missing, null or negative. None of
// these is an error: readCount() then turns to the blocks.
Status TableCursor::readStoredCount() {
    if (Status s = checkDataVersion(true); !s) return s;
    Query q(sql_.readCount);
    const int rc = q.step();
    if (rc == SQLITE_ROW)
        storedCount_ = q.columnIsNull(0) ? -1 : q.columnInt(0);
    else if (rc == SQLITE_DONE)
        storedCount_ = -1;
    else
        return sqlFailure(db_.get(), rc);
    if (storedCount_ < -1) storedCount_ = -1;
    return {};
}

Status TableCursor::readCount() {
    if (Status s = readStoredCount(); !s) return s;
    return storedCount_ >= 0 ? Status{} : ensureBlocks();
}

// Appends to *rows, leaving what is there. Columns 0 and 1 are the row id and version, so field i
// is column i + 2. After a failure the rows read so far remain.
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
    const auto from = static_cast<std::ptrdiff_t>(rows->size());
    Status s = readRows(q, rows);
    // The statement returns the last row first. Only the rows just added are turned round: with 2
    // already present and 9, 8, 7 read, from is 2 and the tail becomes 7, 8, 9.
    std::reverse(rows->begin() + from, rows->end());
    return s;
}

Status TableCursor::fetchAfter(const Row& row, int limit, std::vector<Row>* rows) {
    const Key key = keyOf(row);
    Query q(sql_.afterPage);
    // The key takes parameters 1 to keyWidth and the limit the next: for a key of two fields, 1, 2
    // and 3.
    for (int i = 0; i < sql_.keyWidth; ++i) q.bindValue(i + 1, key[i]);
    q.bind(sql_.keyWidth + 1, limit);
    return readRows(q, rows);
}

Status TableCursor::fetchBefore(const Row& row, int limit, std::vector<Row>* rows) {
    const Key key = keyOf(row);
    Query q(sql_.beforePage);
    for (int i = 0; i < sql_.keyWidth; ++i) q.bindValue(i + 1, key[i]);
    q.bind(sql_.keyWidth + 1, limit);
    const auto from = static_cast<std::ptrdiff_t>(rows->size());
    Status s = readRows(q, rows);
    // Rows come nearest first, so that the limit cuts off the farthest ones; reversing puts them
    // back in table order.
    std::reverse(rows->begin() + from, rows->end());
    return s;
}

// A row id that is not found is no error: *rows just stays as it was.
Status TableCursor::fetchRid(std::int64_t rid, std::vector<Row>* rows) {
    Query q(sql_.byRid);
    q.bind(1, rid);
    return readRows(q, rows);
}

void TableCursor::releaseLock() {
    if (lockedRid_ != 0 && lock_) lock_->unlockRecord(lockedRid_);
    // Zero means no record is locked, so a second call does nothing.
    lockedRid_ = 0;
}

Status TableCursor::setToBegin() noexcept {
    assert(mark_.onOwnThread());
    return window_.setToBegin();
}

Status TableCursor::setToEnd() noexcept {
    assert(mark_.onOwnThread());
    return window_.setToEnd();
}

Status TableCursor::first() noexcept {
    return onOwnThread([&] { return window_.first(); });
}

Status TableCursor::last() noexcept {
    return onOwnThread([&] { return window_.last(); });
}

Status TableCursor::next() noexcept {
    return onOwnThread([&] { return window_.next(); });
}

Status TableCursor::prior() noexcept {
    return onOwnThread([&] { return window_.prior(); });
}

Status TableCursor::read(Record* out) noexcept {
    assert(out);
    return onOwnThread([&] { return window_.read(out); });
}

Status TableCursor::refresh() noexcept {
    return onOwnThread([&] {
        Transaction t(*this);
        if (Status s = t.beginRead(); !s) return s;
        // All three are dropped even if the data version has not moved, so the count is read anew
        // and the block generation compared. The shared transaction makes the numbering and the
        // reread record agree.
        window_.forgetNeighbours();
        blocksChecked_ = false;
        storedCount_ = -1;
        if (Status s = ensureBlocks(); !s) return s;
        if (Status s = window_.reread(); !s) return s;
        return t.commit();
    });
}

Status TableCursor::bookmark(std::string* out) noexcept {
    assert(out);
    return onOwnThread([&] { return window_.bookmark(out); });
}

Status TableCursor::gotoBookmark(const std::string& mark) noexcept {
    return onOwnThread([&] { return window_.gotoBookmark(mark); });
}

}  // namespace engine::detail
