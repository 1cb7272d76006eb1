// cursor_write.cpp — TableCursor: record locks and every write (insert, modify, remove,
// batches). Each write is one IMMEDIATE transaction that also keeps the numbering blocks
// and, when it changes the numbering, te_meta.gen up to date, so a crash at any point leaves
// either all of it or none.
#include "cursor.h"

#include "texts.h"

#include <limits>

namespace engine::detail {

// Runs record writes inside a bracket: beginWrite opens the transaction, row statements and the
// matching changes to blocks_ follow, and commitWrite stores the changed blocks and the record
// count before it commits. A step that fails in between leads to rollbackWrite, which also
// discards the in-memory blocks. insertOne, updateCurrent and takeAutoInc count on a transaction
// that their caller has opened. modify and remove take the record lock before the transaction
// starts, and the cursor's place in window_ changes only after a successful commit.
Status TableCursor::beginWrite(bool numbering) {
    if (Status s = refuseIfDamaged(); !s) return s;
    // When this step fails no transaction is open, so there is nothing to roll back.
    if (const int rc = Query(sql_.beginWrite).step(); rc != SQLITE_DONE) return sqlFailure(db_.get(), rc);
    // Checked inside the transaction: the write lock is already held, so no other connection can
    // change the file between this check and the commit.
    if (Status s = numbering ? ensureBlocks() : checkDataVersion(true); !s) {
        rollbackWrite();
        return s;
    }
    return {};
}

Status TableCursor::commitWrite() {
    // Blocks that were not checked in this transaction (or since) were not written in it.
    const bool numbering = blocksChecked_ && blocks_.isLoaded();
    if (Status s = numbering ? blocks_.flush(db_, sql_) : Status{}; !s) {
        rollbackWrite();
        return s;
    }
    // An unknown count of -1 differs from the total, so it forces a write. With 10 stored and a
    // total of 11 the count is written; with 10 and 10 the statement is skipped.
    if (numbering && blocks_.total() != storedCount_) {
        // storedCount_ is what the file holds (checked by beginWrite), or -1 when unknown.
        Query q(sql_.writeCount);
        q.bind(1, blocks_.total());
        if (const int rc = q.step(); rc != SQLITE_DONE) {
            // The status is built before the rollback, because running another statement replaces
            // the connection's error message.
            Status s = sqlFailure(db_.get(), rc);
            rollbackWrite();
            return s;
        }
    }
    if (const int rc = Query(sql_.commit).step(); rc != SQLITE_DONE) {
        Status s = sqlFailure(db_.get(), rc);
        // A COMMIT that fails, for instance as busy, can leave the transaction open; the next
        // BEGIN would then fail.
        rollbackWrite();
        return s;
    }
    // Set only after the commit, so storedCount_ does not run ahead of the file.
    if (numbering) storedCount_ = blocks_.total();
    announceCommit();
    return {};
}

void TableCursor::rollbackWrite() {
    // The result is ignored: after some errors, such as a full disk, SQLite may already have
    // rolled back by itself, and the caller holds the status to report.
    Query(sql_.rollback).step();
    // The in-memory blocks may hold changes that were never written.
    blocks_.invalidate();
    // While this is false, commitWrite writes neither blocks nor count.
    blocksChecked_ = false;
    storedCount_ = -1;
}

// Needs loaded blocks and an open write transaction: the next number is computed from blocks_, and
// only the write lock keeps two writers from storing the same one.
Status TableCursor::bumpGeneration() {
    const std::int64_t next = blocks_.generation() + 1;
    Query q(sql_.writeGen);
    q.bind(1, next);
    if (const int rc = q.step(); rc != SQLITE_DONE) return sqlFailure(db_.get(), rc);
    blocks_.setGeneration(next);
    return {};
}

// Only reads the counter. The stored value moves when storeAutoInc runs later in the same
// transaction, so a rolled back insert uses up no numbers. A missing counter row counts as damage.
Status TableCursor::takeAutoInc(std::int64_t* next) {
    Query q(sql_.readAutoInc);
    const int rc = q.step();
    if (rc != SQLITE_ROW) return rc == SQLITE_DONE ? fail(Corrupt, text::kCorrupt) : sqlFailure(db_.get(), rc);
    *next = q.columnInt(0);
    return {};
}

Status TableCursor::storeAutoInc(std::int64_t next) {
    Query q(sql_.writeAutoInc);
    q.bind(1, next);
    const int rc = q.step();
    return rc == SQLITE_DONE ? Status{} : sqlFailure(db_.get(), rc);
}

Status TableCursor::keyViolation() const {
    std::string names;
    for (int i = 0; i < meta_.schema.keyFieldCount; ++i) names += (i ? ", " : "") + meta_.schema.fields[i].name;
    return fail(KeyViolation, text::kKeyViolation, "Key: " + names);
}

// Key fields are the first keyFieldCount fields, so one index serves schema and values. Without
// key fields the key is the rid alone, which is why addRecords calls this only after insertOne has
// supplied the rid.
Key TableCursor::keyOfValues(std::int64_t rid, const std::vector<const Value*>& values) const {
    if (meta_.schema.keyFieldCount == 0) return Key{Value{rid}};
    Key key;
    key.reserve(static_cast<std::size_t>(meta_.schema.keyFieldCount));
    for (int i = 0; i < meta_.schema.keyFieldCount; ++i) key.push_back(*values[i]);
    return key;
}

Status TableCursor::checkInPlace(Record& rec, Value* scratch) const {
    const auto& fields = meta_.schema.fields;
    if (rec.size() != fields.size()) return wrongValueCount(fields.size(), rec.size());
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (static_cast<int>(i) == autoIncField_) continue;
        const Value* use = nullptr;
        if (Status s = checkGiven(fields[i], rec[i], scratch, &use); !s) return s;
        // Only a value that checkGiven placed in scratch is moved back into the record; scratch is
        // then free for the next field.
        if (use == scratch) rec[i] = std::move(*scratch);
    }
    return {};
}

// The pointers left in use may refer to rec or to scratch_, so they hold only while rec lives and
// until the next check reuses scratch_. addRecords relies on this when it puts the automatic
// number into scratch_ after the check.
Status TableCursor::checkRecord(const Record& rec, bool forInsert, std::vector<const Value*>* use) {
    return checkRecordFields(meta_.schema, autoIncField_, rec, forInsert ? nullptr : &cur().values, &scratch_, use);
}

Status TableCursor::insertOne(const std::vector<const Value*>& use, std::int64_t* rid) {
    Query q(sql_.insertRow);
    for (std::size_t i = 0; i < use.size(); ++i) q.bindValue(static_cast<int>(i) + 1, *use[i]);
    const int rc = q.step();
    // Needs extended result codes on the connection; a plain SQLITE_CONSTRAINT would end up in
    // sqlFailure below.
    if (rc == SQLITE_CONSTRAINT_UNIQUE) return keyViolation();
    if (rc != SQLITE_DONE) return sqlFailure(db_.get(), rc);
    *rid = sqlite3_last_insert_rowid(db_.get());
    return {};
}

// The cursor holds one record lock at a time: with 7 locked and 9 current, 7 is released before 9
// is tried. took tells the caller whether to undo the lock on failure, so a lock from an earlier
// lockRecord survives a failed modify or remove.
Status TableCursor::holdLock(bool* took) {
    *took = lockedRid_ != cur().rid;
    if (!*took) return {};
    releaseLock();
    if (Status s = lock_->lockRecord(cur().rid); !s) {
        *took = false;
        return s;
    }
    lockedRid_ = cur().rid;
    return {};
}

Status TableCursor::lockRecord() noexcept {
    return onOwnThread([&] {
        if (!window_.onRecord()) return fail(NoCurrentRecord, text::kNoRecord);
        if (!writable_) return fail(ReadOnlyTable, text::kReadOnlyTable, "Table: " + path_);
        if (Status s = refuseIfDamaged(); !s) return s;
        if (Status s = checkDataVersion(false); !s) return s;
        bool took = false;
        if (Status s = holdLock(&took); !s) return s;
        std::vector<Row> rows;
        if (Status s = fetchRid(cur().rid, &rows); !s) return s;
        if (rows.empty()) {
            releaseLock();
            return fail(RecordDeleted, text::kDeleted);
        }
        // The row is read again under the lock, so a later modify compares against the version
        // that is now in the file, not one read before the lock.
        cur() = std::move(rows.front());
        return Status{};
    });
}

Status TableCursor::unlockRecord() noexcept {
    assert(mark_.onOwnThread());
    releaseLock();
    return {};
}

Status TableCursor::addRecords(const Record* recs, std::size_t count, const Place& place, std::int64_t* nextAuto,
                               std::int64_t* rid, std::vector<const Value*>* use) {
    Status s;
    for (std::size_t r = 0; s && r < count; ++r) {
        s = checkRecord(recs[r], true, use);
        // A kept number pushes the counter past itself: with nextAuto at 10, a given 50 makes it
        // 51, while a given 5 leaves it at 10.
        if (s && autoIncField_ >= 0 && keepAutoInc_ && std::holds_alternative<std::int64_t>(recs[r][autoIncField_])) {
            scratch_[autoIncField_] = recs[r][autoIncField_];
            *nextAuto = std::max(*nextAuto, std::get<std::int64_t>(recs[r][autoIncField_]) + 1);
        } else if (s && autoIncField_ >= 0) {
            // 2147483647 is the last number handed out; the counter then stands at 2147483648 and
            // the next record is refused.
            if (*nextAuto > std::numeric_limits<std::int32_t>::max())
                s = fail(ValueOutOfRange, text::kOutOfRange, "Field: " + meta_.schema.fields[autoIncField_].name);
            else
                scratch_[autoIncField_] = (*nextAuto)++;
        }
        if (s) s = insertOne(*use, rid);
        if (s) s = blocks_.added(db_, sql_, keyOfValues(*rid, *use));
        if (!s && place.label) s.with({}, place.label + std::to_string(place.first + static_cast<std::int64_t>(r)));
    }
    return s;
}

// Leaves the last record's rid and values in rid and use, from which insert builds its row. An
// empty batch still commits and raises the generation.
Status TableCursor::insertRecords(const Record* recs, std::size_t count, bool inBatch, std::int64_t* rid,
                                  std::vector<const Value*>* use) {
    if (Status s = beginWrite(); !s) return s;
    std::int64_t nextAuto = 0;
    Status s;
    if (autoIncField_ >= 0) s = takeAutoInc(&nextAuto);
    if (s) s = addRecords(recs, count, inBatch ? Place{"Batch index: ", 0} : Place{}, &nextAuto, rid, use);
    if (s && autoIncField_ >= 0) s = storeAutoInc(nextAuto);
    if (s) s = bumpGeneration();
    if (!s) {
        rollbackWrite();
        return s;
    }
    return commitWrite();
}

Status TableCursor::insert(const Record& rec) noexcept {
    return onOwnThread([&] {
        if (!writable_) return fail(ReadOnlyTable, text::kReadOnlyTable, "Table: " + path_);
        std::int64_t rid = 0;
        std::vector<const Value*> use;
        if (Status s = insertRecords(&rec, 1, false, &rid, &use); !s) return s;
        releaseLock();
        Row row;
        row.rid = rid;
        // Must equal the version a new row has in the file, since modify matches on it.
        row.version = 1;
        for (const Value* v : use) row.values.push_back(*v);
        std::vector<Row> rows;
        rows.push_back(std::move(row));
        window_.placeOn(std::move(rows), 0, 0);
        return Status{};
    });
}

Status TableCursor::modify(const Record& rec) noexcept {
    return onOwnThread([&] {
        if (!window_.onRecord()) return fail(NoCurrentRecord, text::kNoRecord);
        if (!writable_) return fail(ReadOnlyTable, text::kReadOnlyTable, "Table: " + path_);
        std::vector<const Value*> use;
        if (Status s = checkRecord(rec, false, &use); !s) return s;
        // Without a lock of its own, modify takes one for the write and compares against the
        // version this cursor read at its last move or refresh.
        bool tookLock = false;
        if (Status s = holdLock(&tookLock); !s) return s;
        const Key oldKey = keyOf(cur());
        const Key newKey = keyOfValues(cur().rid, use);
        const bool keyMoved = meta_.schema.keyFieldCount > 0 && compareKeys(oldKey, newKey) != 0;
        if (Status s = writeModified(use, oldKey, newKey, keyMoved); !s) {
            // Only a lock taken by this call is given up; one the caller already had stays for
            // another try.
            if (tookLock) releaseLock();
            return s;
        }
        releaseLock();
        placeOnModified(use, keyMoved);
        return Status{};
    });
}

Status TableCursor::writeModified(const std::vector<const Value*>& use, const Key& oldKey, const Key& newKey,
                                  bool keyMoved) {
    if (Status s = beginWrite(keyMoved); !s) return s;
    Status s = updateCurrent(use);
    if (s && keyMoved && blocks_.find(oldKey) != blocks_.find(newKey)) {
        s = blocks_.removed(db_, sql_, oldKey);
        if (s) s = blocks_.added(db_, sql_, newKey);
        if (s) s = bumpGeneration();
    }
    if (!s) {
        rollbackWrite();
        return s;
    }
    return commitWrite();
}

Status TableCursor::updateCurrent(const std::vector<const Value*>& use) {
    {
        Query q(sql_.updateRow);
        const int n = static_cast<int>(use.size());
        for (int i = 0; i < n; ++i)
            if (!meta_.schema.fields[i].readOnly) q.bindValue(i + 1, *use[i]);
        // The rid and version follow the field values: with three fields they are parameters 4 and
        // 5. If version 3 was read and another session has since stored 4, no row matches and
        // nothing is overwritten.
        q.bind(n + 1, cur().rid).bind(n + 2, cur().version);
        const int rc = q.step();
        if (rc == SQLITE_CONSTRAINT_UNIQUE) return keyViolation();
        if (rc != SQLITE_DONE) return sqlFailure(db_.get(), rc);
    }
    if (sqlite3_changes(db_.get()) != 0) return {};
    // No row at the version read: another wrote the record since, or removed it.
    Query q(sql_.rowVersion);
    q.bind(1, cur().rid);
    const int rc = q.step();
    return rc == SQLITE_ROW ? fail(RecordChanged, text::kChanged)
        : rc == SQLITE_DONE ? fail(RecordDeleted, text::kDeleted)
                            : sqlFailure(db_.get(), rc);
}

void TableCursor::placeOnModified(const std::vector<const Value*>& use, bool keyMoved) {
    Row row;
    row.rid = cur().rid;
    // Follows the version step of the update; a wrong number here would make the next modify fail
    // as RecordChanged.
    row.version = cur().version + 1;
    for (const Value* v : use) row.values.push_back(*v);
    if (keyMoved) {
        // Its number is found afresh after a key change.
        std::vector<Row> rows;
        rows.push_back(std::move(row));
        window_.placeOn(std::move(rows), 0, 0);
    } else {
        cur() = std::move(row);
    }
}

Status TableCursor::remove() noexcept {
    return onOwnThread([&] {
        if (!window_.onRecord()) return fail(NoCurrentRecord, text::kNoRecord);
        if (!writable_) return fail(ReadOnlyTable, text::kReadOnlyTable, "Table: " + path_);
        bool tookLock = false;
        if (Status s = holdLock(&tookLock); !s) return s;
        if (Status s = beginWrite(); !s) {
            if (tookLock) releaseLock();
            return s;
        }
        const Key key = keyOf(cur());
        Status s;
        {
            Query q(sql_.deleteRow);
            q.bind(1, cur().rid);
            if (const int rc = q.step(); rc != SQLITE_DONE) s = sqlFailure(db_.get(), rc);
        }
        // The record was already gone, so its key must not be taken out of the blocks a second
        // time.
        if (s && sqlite3_changes(db_.get()) == 0) s = fail(RecordDeleted, text::kDeleted);
        if (s) s = blocks_.removed(db_, sql_, key);
        if (s) s = bumpGeneration();
        if (!s) {
            rollbackWrite();
            if (tookLock) releaseLock();
            return s;
        }
        if (s = commitWrite(); !s) {
            if (tookLock) releaseLock();
            return s;
        }
        releaseLock();
        // The number and the row are saved first, because placeOff gives up the current record and
        // settleAfterLoss needs both to find the one that followed.
        const std::int64_t seq = window_.seq();
        const Row lost = std::move(cur());
        window_.placeOff(Position::BeforeFirst);  // until settled on the record that followed
        return window_.settleAfterLoss(lost, seq);
    });
}

Status TableCursor::appendRecords(RecordSource& source, std::int64_t* added) noexcept {
    return onOwnThread([&] {
        if (!writable_) return fail(ReadOnlyTable, text::kReadOnlyTable, "Table: " + path_);
        releaseLock();
        if (added) *added = 0;
        if (Status s = beginWrite(); !s) return s;
        // A larger page cache while the records go in: the pages being filled stay in memory
        // instead of being spilled to the log before the commit.
        BuildCache cache(db_, protected_);
        std::int64_t nextAuto = 0, rid = 0, done = 0;
        std::vector<const Value*> use;
        std::vector<Record> batch;
        Status s;
        if (autoIncField_ >= 0) s = takeAutoInc(&nextAuto);
        while (s) {
            batch.clear();
            if (s = nextBatch(source, &batch); !s || batch.empty()) break;
            // Numbers records across batches: after 1000 records, the fifth of the next batch is
            // reported as "Record 1005". All batches share one transaction, so a failure also
            // undoes the earlier ones.
            s = addRecords(batch.data(), batch.size(), Place{"Record ", done + 1}, &nextAuto, &rid, &use);
            done += static_cast<std::int64_t>(batch.size());
        }
        if (s && autoIncField_ >= 0) s = storeAutoInc(nextAuto);
        if (s) s = bumpGeneration();
        if (!s) {
            rollbackWrite();
            return s;
        }
        if (s = commitWrite(); !s) return s;
        // Reported only after the commit; on failure the count stays at the 0 set above.
        if (added) *added = done;
        window_.placeOff(Position::BeforeFirst);
        return Status{};
    });
}

Status TableCursor::insertBatch(const std::vector<Record>& recs) noexcept {
    return onOwnThread([&] {
        if (!writable_) return fail(ReadOnlyTable, text::kReadOnlyTable, "Table: " + path_);
        std::int64_t rid = 0;
        std::vector<const Value*> use;
        if (Status s = insertRecords(recs.data(), recs.size(), true, &rid, &use); !s) return s;
        releaseLock();
        // The rows in the window were read before the batch went in, so the cursor leaves them.
        window_.placeOff(Position::BeforeFirst);
        return Status{};
    });
}

}  // namespace engine::detail
