// cursor_build.cpp — TableCursor::buildFrom: filling a new table at the pace of a plain bulk
// insert. The records go in first, in one transaction without a rollback journal or syncs
// (the file is private until the caller links it into place, and is deleted on any error);
// while the keys arrive in ascending order (an autoinc key, a file sorted by its key) each
// extends the key index at its end, and the numbering blocks are cut from the keys as they
// pass; at the first key out of order the index is dropped and built once after the records,
// and the blocks are cut from one pass over it. Either way the blocks are intact
// (order_blocks.h): a record number is then found without loading them.
#include "cursor.h"
#include "row_feed.h"

#include "texts.h"

#include <algorithm>
#include <future>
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
    const std::int64_t target = blocks_.target();
    const std::size_t fieldCount = schema.fields.size();
    std::string keyCols;
    for (int i = 0; i < keyCount; ++i) keyCols += (i ? ", " : "") + quoteName(schema.fields[i].name);
    if (added) *added = 0;

    if (Status s = execOn(db_, "PRAGMA journal_mode = OFF"); !s) return s;
    if (Status s = execOn(db_, "PRAGMA synchronous = OFF"); !s) return s;
    BuildCache cache(db_, protected_);
    if (Status s = execOn(db_, "BEGIN"); !s) return s;

    // The records go in a batch at a time, each with one run of INSERT … SELECT over the row
    // feed, with their row ids given (the table is new, so they are 1, 2, ...): one run per
    // batch spares the per-statement work that dominates one-row inserts, and the feed hands
    // the checked values over without statement parameters. Every column is named, in the
    // table's order, so that no value is copied on its way into the record.
    RowFeed feed(db_, fieldCount);
    if (!feed.status()) return feed.status();
    std::string cols = "_rid, _ver";
    for (const FieldDesc& f : schema.fields) cols += ", " + quoteName(f.name);
    Stmt batchInsert;
    if (const int rc = batchInsert.prepare(db_.get(), "INSERT INTO data(" + cols + ") SELECT * FROM " + RowFeed::kName);
        rc != SQLITE_OK)
        return sqlFailure(db_.get(), rc);

    // Checking a batch's values touches nothing but the batch and the schema, so it runs on a
    // second thread while the batch before it goes in; that thread also frees the batch
    // written before it, work the writing thread (the one that bounds the build) is spared.
    // The source is asked on this thread (it may be reading another table, whose cursor is
    // this thread's).
    struct Checked {
        Status status;
        std::size_t at = 0;  // the failing record's index in its batch
    };
    auto checkBatch = [this](std::vector<Record>* recs, std::vector<Record> written) {
        { const std::vector<Record> freed = std::move(written); }
        Checked out;
        Value scratch;
        for (std::size_t r = 0; r < recs->size(); ++r)
            if (Status s = checkInPlace((*recs)[r], &scratch); !s) {
                out.status = std::move(s);
                out.at = r;
                break;
            }
        return out;
    };
    std::vector<Record> batches[2];
    std::future<Checked> checking;  // after the batches: its end waits for the check
    int current = 0;
    if (Status s = nextBatch(source, &batches[current]); !s) return s;
    if (!batches[current].empty())
        checking = std::async(std::launch::async, checkBatch, &batches[current], std::vector<Record>{});

    // Rows, noting every target-th key (the start of each block after the first) while the
    // keys arrive in ascending order.
    std::vector<Key> starts;
    Key previous, key;
    bool ascending = true;
    std::int64_t nextAuto = 1;
    std::int64_t count = 0;
    auto place = [&] { return "Record " + std::to_string(count + 1); };
    while (checking.valid()) {
        Checked checked = checking.get();
        std::vector<Record>& batch = batches[current];
        if (!checked.status)
            return checked.status.with({}, "Record " + std::to_string(count + static_cast<std::int64_t>(checked.at) + 1));
        std::vector<Record>& following = batches[current ^ 1];
        std::vector<Record> written = std::move(following);
        following = {};
        if (Status s = nextBatch(source, &following); !s) return s;
        if (!following.empty())
            checking = std::async(std::launch::async, checkBatch, &following, std::move(written));

        const std::int64_t firstRid = count + 1;
        for (Record& rec : batch) {
            if (autoIncField_ >= 0 && std::holds_alternative<std::int64_t>(rec[autoIncField_])) {
                // A value given (a copy of a table) is kept, so that what refers to it still does.
                const std::int64_t given = std::get<std::int64_t>(rec[autoIncField_]);
                if (given < 1 || given > std::numeric_limits<std::int32_t>::max())
                    return fail(ValueOutOfRange, text::kOutOfRange, "Field: " + schema.fields[autoIncField_].name)
                        .with({}, place());
                nextAuto = std::max(nextAuto, given + 1);
            } else if (autoIncField_ >= 0) {
                if (nextAuto > std::numeric_limits<std::int32_t>::max())
                    return fail(ValueOutOfRange, text::kOutOfRange, "Field: " + schema.fields[autoIncField_].name)
                        .with({}, place());
                rec[autoIncField_] = nextAuto++;
            }
            if (ascending) {
                key.clear();
                if (keyCount == 0) key.emplace_back(std::in_place_type<std::int64_t>, count + 1);
                for (int i = 0; i < keyCount; ++i) key.push_back(rec[i]);
                const int order = count > 0 ? compareKeys(previous, key) : -1;
                if (order == 0) return keyViolation().with({}, place());
                if (order > 0) {
                    ascending = false;
                    starts.clear();
                    if (Status s = execOn(db_, "DROP INDEX data_key"); !s) return s;
                } else {
                    if (count > 0 && count % target == 0) starts.push_back(key);
                    std::swap(previous, key);
                }
            }
            ++count;
        }
        feed.setRows(batch.data(), batch.size(), firstRid);
        Query q(batchInsert);
        if (const int rc = q.step(); rc != SQLITE_DONE) return sqlFailure(db_.get(), rc);
        current ^= 1;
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
        // Cut as above, every block is intact: bids 1, 2, ... in key order, full but the last.
        Query q(sql_.writeIntact);
        q.bind(1, static_cast<std::int64_t>(starts.size() + 1));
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
