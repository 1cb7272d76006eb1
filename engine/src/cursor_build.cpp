// cursor_build.cpp — TableCursor::buildFrom: filling a new table at the pace of a plain bulk
// insert. The records go in first, in one transaction without a rollback journal or syncs
// (the file is private until the caller links it into place, and is deleted on any error);
// while the keys arrive in ascending order (an autoinc key, a file sorted by its key) each
// extends the key index at its end, and the numbering blocks are cut from the keys as they
// pass; at the first key out of order the index is dropped and built once after the records,
// and the blocks are cut from one pass over it.
#include "cursor.h"

#include "texts.h"

#include <limits>

namespace engine::detail {
namespace {

Status execOn(Db& db, const std::string& sql) {
    return db.exec(sql.c_str()) == SQLITE_OK ? Status{} : sqlFailure(db.get(), sqlite3_errcode(db.get()));
}

}  // namespace

Status TableCursor::buildFrom(RecordSource& source, std::int64_t* added) {
    const Schema& schema = meta_.schema;
    const int keyCount = schema.keyFieldCount;
    const std::int64_t target = meta_.blockTarget > 0 ? meta_.blockTarget : OrderBlocks::kDefaultTarget;
    std::string keyCols;
    for (int i = 0; i < keyCount; ++i) keyCols += (i ? ", " : "") + quoteName(schema.fields[i].name);
    if (added) *added = 0;

    if (Status s = execOn(db_, "PRAGMA journal_mode = OFF"); !s) return s;
    if (Status s = execOn(db_, "PRAGMA synchronous = OFF"); !s) return s;
    BuildCache cache(db_);
    if (Status s = execOn(db_, "BEGIN"); !s) return s;

    // Rows, noting every target-th key (the start of each block after the first) while the
    // keys arrive in ascending order.
    std::vector<Key> starts;
    Key previous;
    bool ascending = true;
    std::int64_t count = 0, nextAuto = 1, rid = 0;
    std::vector<const Value*> use;
    std::vector<Record> batch;
    for (;;) {
        batch.clear();
        if (Status s = source.next(&batch); !s) return s;
        if (batch.empty()) break;
        for (const Record& rec : batch) {
            const std::string place = "Record " + std::to_string(count + 1);
            if (Status s = checkRecord(rec, true, &use); !s) return s.with({}, place);
            if (autoIncField_ >= 0) {
                if (nextAuto > std::numeric_limits<std::int32_t>::max())
                    return fail(ValueOutOfRange, text::kOutOfRange, "Field: " + schema.fields[autoIncField_].name)
                        .with({}, place);
                scratch_[autoIncField_] = nextAuto++;
            }
            if (Status s = insertOne(use, &rid); !s) return s.with({}, place);
            if (ascending) {
                Key key = keyOfValues(rid, use);
                if (count > 0 && compareKeys(previous, key) >= 0) {
                    ascending = false;
                    starts.clear();
                    if (Status s = execOn(db_, "DROP INDEX data_key"); !s) return s;
                } else {
                    if (count > 0 && count % target == 0) starts.push_back(key);
                    previous = std::move(key);
                }
            }
            ++count;
        }
    }

    if (!ascending) {
        if (Status s = execOn(db_, "CREATE UNIQUE INDEX data_key ON data(" + keyCols + ")"); !s)
            return (s.code == KeyViolation || (sqlite3_extended_errcode(db_.get()) & 0xff) == SQLITE_CONSTRAINT)
                       ? keyViolation()
                       : s;
    }
    if (!ascending) {
        // One pass over the key index, in key order.
        Stmt scan;
        if (const int rc = scan.prepare(db_.get(), "SELECT " + keyCols + " FROM data ORDER BY " + keyCols); rc != SQLITE_OK)
            return sqlFailure(db_.get(), rc);
        Query q(scan);
        int rc;
        for (std::int64_t n = 0; (rc = q.step()) == SQLITE_ROW; ++n) {
            if (n == 0 || n % target != 0) continue;
            Key key;
            for (int i = 0; i < keyCount; ++i) key.push_back(q.columnValue(i));
            starts.push_back(std::move(key));
        }
        if (rc != SQLITE_DONE) return sqlFailure(db_.get(), rc);
    }

    // The numbering: the first block (no start) and one per start, target records each but
    // the last.
    if (Status s = execOn(db_, "DELETE FROM te_blocks"); !s) return s;
    {
        Stmt first;
        if (const int rc = first.prepare(db_.get(), "INSERT INTO te_blocks(bid, cnt) VALUES(1, ?1)"); rc != SQLITE_OK)
            return sqlFailure(db_.get(), rc);
        Query q(first);
        q.bind(1, starts.empty() ? count : target);
        if (const int rc = q.step(); rc != SQLITE_DONE) return sqlFailure(db_.get(), rc);
    }
    for (std::size_t b = 0; b < starts.size(); ++b) {
        const std::int64_t left = count - static_cast<std::int64_t>(b + 1) * target;
        Query q(sql_.insertBlock);
        q.bind(1, b + 1 < starts.size() ? target : left);
        for (std::size_t i = 0; i < starts[b].size(); ++i) q.bindValue(static_cast<int>(i) + 2, starts[b][i]);
        if (const int rc = q.step(); rc != SQLITE_DONE) return sqlFailure(db_.get(), rc);
    }
    {
        Query q(sql_.writeCount);
        q.bind(1, count);
        if (const int rc = q.step(); rc != SQLITE_DONE) return sqlFailure(db_.get(), rc);
    }
    if (autoIncField_ >= 0)
        if (Status s = storeAutoInc(nextAuto); !s) return s;
    {
        Query q(sql_.writeGen);
        q.bind(1, std::int64_t{1});
        if (const int rc = q.step(); rc != SQLITE_DONE) return sqlFailure(db_.get(), rc);
    }
    if (Status s = execOn(db_, "COMMIT"); !s) return s;
    blocks_.invalidate();
    blocksChecked_ = false;
    storedCount_ = -1;
    if (Status s = execOn(db_, "PRAGMA journal_mode = WAL"); !s) return s;
    if (added) *added = count;
    return {};
}

}  // namespace engine::detail
