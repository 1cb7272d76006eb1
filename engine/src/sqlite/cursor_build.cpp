// cursor_build.cpp — TableCursor::buildFrom: filling a new table at the pace of a plain bulk
// insert. The records go in first, in one transaction without a rollback journal or syncs
// (the file is private until the caller links it into place, and is deleted on any error);
// while the keys arrive in ascending order (an autoinc key, a file sorted by its key) each
// extends the key index at its end, and the numbering blocks are cut from the keys as they
// pass; at the first key out of order the index is dropped and built once after the records,
// and the blocks are cut from one pass over it. Either way the blocks are intact
// (order_blocks.h): a record number is then found without loading them.
//
// The phases, one function each:
//   loadRecords     the records, a batch at a time, each checked on a second thread
//                   (CheckedBatches) while the one before it goes in; the block starts noted
//                   while the keys ascend (AscendingKeys)
//   indexKeys       after a key out of order: the key index and the block starts
//   writeNumbering  the blocks, the record count, the AutoInc counter and the generation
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

// Runs a statement that returns no rows.
Status runOn(Db& db, Query& q) {
    const int rc = q.step();
    return rc == SQLITE_DONE ? Status{} : sqlFailure(db.get(), rc);
}

// The source's records a batch at a time, each batch checked by `check` (a record and a
// scratch value -> Status) on a second thread while the caller writes the batch before it.
// That thread also frees the batch written before, work the writing thread (the one that
// bounds the build) is spared. The source is asked on the caller's thread (it may be reading
// another table, whose cursor is that thread's). A batch handed out is the caller's alone
// until its next call to next(); the other batch is the checking thread's until then.
template <class Check>
class CheckedBatches {
public:
    CheckedBatches(RecordSource& source, Check check) : source_(source), check_(std::move(check)) {}
    CheckedBatches(const CheckedBatches&) = delete;
    CheckedBatches& operator=(const CheckedBatches&) = delete;

    /// Reads the first batch and starts its check. Errors: the source's.
    Status start() { return readAndCheck({}); }

    /// *batch: the next batch, checked (values in their stored form); null after the last.
    /// Errors: a record that failed its check (its place, "Record N" counting from 1 over all
    /// batches, in the context), or the source's.
    Status next(std::vector<Record>** batch) {
        *batch = nullptr;
        if (!checking_.valid()) return {};
        Checked checked = checking_.get();
        if (!checked.status)
            return checked.status.with({},
                                       "Record " + std::to_string(handed_ + static_cast<std::int64_t>(checked.at) + 1));
        std::vector<Record>& ready = batches_[current_];
        current_ ^= 1;
        if (Status s = readAndCheck(std::move(batches_[current_])); !s) return s;
        handed_ += static_cast<std::int64_t>(ready.size());
        *batch = &ready;
        return {};
    }

private:
    struct Checked {
        Status status;
        std::size_t at = 0;  // the failing record's index in its batch
    };

    // On the checking thread: frees `written`, then checks `recs` up to the first failure.
    static Checked checkBatch(const Check* check, std::vector<Record>* recs, std::vector<Record> written) {
        { const std::vector<Record> freed = std::move(written); }
        Checked out;
        Value scratch;
        for (std::size_t r = 0; r < recs->size(); ++r)
            if (Status s = (*check)((*recs)[r], &scratch); !s) {
                out.status = std::move(s);
                out.at = r;
                break;
            }
        return out;
    }

    // Reads the next batch into batches_[current_] and, unless the source has ended, starts
    // its check, which also frees `written` (the batch the caller wrote last).
    Status readAndCheck(std::vector<Record> written) {
        std::vector<Record>& following = batches_[current_];
        following = {};
        if (Status s = nextBatch(source_, &following); !s) return s;
        if (!following.empty())
            checking_ =
                std::async(std::launch::async, &CheckedBatches::checkBatch, &check_, &following, std::move(written));
        return {};
    }

    RecordSource& source_;
    const Check check_;
    std::vector<Record> batches_[2];
    int current_ = 0;  // the batch handed out next
    std::int64_t handed_ = 0;  // records in the batches handed out so far
    std::future<Checked> checking_;  // after the batches: its end waits for the check
};

// Follows the keys while they arrive in ascending order, noting the key of every target-th
// record: the start of each numbering block after the first.
class AscendingKeys {
public:
    enum class Step { Ascends, Repeats, OutOfOrder };

    AscendingKeys(int keyCount, std::int64_t target) : keyCount_(keyCount), target_(target) {}

    /// The key of the record that follows `before` records (a table without a key is in
    /// record order), against the one before it. After OutOfOrder the starts are cleared and
    /// the keys are no longer followed.
    Step follow(const Record& rec, std::int64_t before) {
        key_.clear();
        if (keyCount_ == 0) key_.emplace_back(std::in_place_type<std::int64_t>, before + 1);
        for (int i = 0; i < keyCount_; ++i) key_.push_back(rec[i]);
        const int order = before > 0 ? compareKeys(previous_, key_) : -1;
        if (order == 0) return Step::Repeats;
        if (order > 0) {
            starts_.clear();
            return Step::OutOfOrder;
        }
        if (before > 0 && before % target_ == 0) starts_.push_back(key_);
        std::swap(previous_, key_);
        return Step::Ascends;
    }

    std::vector<Key> takeStarts() { return std::move(starts_); }

private:
    const int keyCount_;
    const std::int64_t target_;
    Key previous_, key_;
    std::vector<Key> starts_;
};

// The AutoInc field's value of a record: one given (a copy of a table) is kept, so that what
// refers to it still does, and the counter moves past it; else the counter's next value.
// ValueOutOfRange outside 1 to the largest 32-bit value.
Status assignAutoInc(Value& value, const std::string& fieldName, std::int64_t* nextAuto) {
    constexpr std::int64_t kMax = std::numeric_limits<std::int32_t>::max();
    if (std::holds_alternative<std::int64_t>(value)) {
        const std::int64_t given = std::get<std::int64_t>(value);
        if (given < 1 || given > kMax) return fail(ValueOutOfRange, text::kOutOfRange, "Field: " + fieldName);
        *nextAuto = std::max(*nextAuto, given + 1);
    } else {
        if (*nextAuto > kMax) return fail(ValueOutOfRange, text::kOutOfRange, "Field: " + fieldName);
        value = (*nextAuto)++;
    }
    return {};
}

}  // namespace

Status TableCursor::buildFrom(RecordSource& source, std::int64_t* added) {
    if (added) *added = 0;
    if (Status s = execOn(db_, "PRAGMA journal_mode = OFF"); !s) return s;
    if (Status s = execOn(db_, "PRAGMA synchronous = OFF"); !s) return s;
    BuildCache cache(db_, protected_);
    if (Status s = execOn(db_, "BEGIN"); !s) return s;

    BuildTally tally;
    if (Status s = loadRecords(source, &tally); !s) return s;
    if (!tally.ascending)
        if (Status s = indexKeys(&tally.starts); !s) return s;
    if (Status s = writeNumbering(tally); !s) return s;

    if (Status s = execOn(db_, "COMMIT"); !s) return s;
    blocks_.invalidate();
    blocksChecked_ = false;
    storedCount_ = -1;
    if (Status s = execOn(db_, "PRAGMA journal_mode = WAL"); !s) return s;
    if (added) *added = tally.count;
    return {};
}

Status TableCursor::loadRecords(RecordSource& source, BuildTally* tally) {
    const Schema& schema = meta_.schema;
    // The records go in a batch at a time, each with one run of INSERT … SELECT over the row
    // feed, with their row ids given (the table is new, so they are 1, 2, ...): one run per
    // batch spares the per-statement work that dominates one-row inserts, and the feed hands
    // the checked values over without statement parameters. Every column is named, in the
    // table's order, so that no value is copied on its way into the record.
    RowFeed feed(db_, schema.fields.size());
    if (!feed.status()) return feed.status();
    std::string cols = "_rid, _ver";
    for (const FieldDesc& f : schema.fields) cols += ", " + quoteName(f.name);
    Stmt batchInsert;
    if (const int rc = batchInsert.prepare(db_.get(), "INSERT INTO data(" + cols + ") SELECT * FROM " + RowFeed::kName);
        rc != SQLITE_OK)
        return sqlFailure(db_.get(), rc);

    // Checking a record touches nothing but the record and the schema, so it may run on the
    // checking thread.
    CheckedBatches batches(source, [this](Record& rec, Value* scratch) { return checkInPlace(rec, scratch); });
    if (Status s = batches.start(); !s) return s;
    AscendingKeys keys(schema.keyFieldCount, blocks_.target());
    std::int64_t& count = tally->count;
    auto place = [&count] { return "Record " + std::to_string(count + 1); };
    for (;;) {
        std::vector<Record>* batch = nullptr;
        if (Status s = batches.next(&batch); !s) return s;
        if (!batch) break;
        const std::int64_t firstRid = count + 1;
        for (Record& rec : *batch) {
            if (autoIncField_ >= 0)
                if (Status s = assignAutoInc(rec[autoIncField_], schema.fields[autoIncField_].name, &tally->nextAuto);
                    !s)
                    return s.with({}, place());
            if (tally->ascending) {
                const AscendingKeys::Step step = keys.follow(rec, count);
                if (step == AscendingKeys::Step::Repeats) return keyViolation().with({}, place());
                if (step == AscendingKeys::Step::OutOfOrder) {
                    tally->ascending = false;
                    if (Status s = execOn(db_, "DROP INDEX data_key"); !s) return s;
                }
            }
            ++count;
        }
        feed.setRows(batch->data(), batch->size(), firstRid);
        Query q(batchInsert);
        if (Status s = runOn(db_, q); !s) return s;
    }
    if (tally->ascending) tally->starts = keys.takeStarts();
    return {};
}

Status TableCursor::indexKeys(std::vector<Key>* starts) {
    const Schema& schema = meta_.schema;
    const int keyCount = schema.keyFieldCount;
    const std::int64_t target = blocks_.target();
    std::string keyCols;
    for (int i = 0; i < keyCount; ++i) keyCols += (i ? ", " : "") + quoteName(schema.fields[i].name);
    if (Status s = execOn(db_, "CREATE UNIQUE INDEX data_key ON data(" + keyCols + ")"); !s)
        return (s.code == KeyViolation || (sqlite3_extended_errcode(db_.get()) & 0xff) == SQLITE_CONSTRAINT)
            ? keyViolation()
            : s;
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
        starts->push_back(std::move(key));
    }
    return rc == SQLITE_DONE ? Status{} : sqlFailure(db_.get(), rc);
}

Status TableCursor::writeNumbering(const BuildTally& tally) {
    const std::int64_t target = blocks_.target();
    const std::vector<Key>& starts = tally.starts;
    // The first block (no start) and one per start, target records each but the last.
    if (Status s = execOn(db_, "DELETE FROM te_blocks"); !s) return s;
    {
        Stmt first;
        if (const int rc = first.prepare(db_.get(), "INSERT INTO te_blocks(bid, cnt) VALUES(1, ?1)"); rc != SQLITE_OK)
            return sqlFailure(db_.get(), rc);
        Query q(first);
        q.bind(1, starts.empty() ? tally.count : target);
        if (Status s = runOn(db_, q); !s) return s;
    }
    for (std::size_t b = 0; b < starts.size(); ++b) {
        const std::int64_t left = tally.count - static_cast<std::int64_t>(b + 1) * target;
        Query q(sql_.insertBlock);
        q.bind(1, b + 1 < starts.size() ? target : left);
        for (std::size_t i = 0; i < starts[b].size(); ++i) q.bindValue(static_cast<int>(i) + 2, starts[b][i]);
        if (Status s = runOn(db_, q); !s) return s;
    }
    {
        // Cut as above, every block is intact: bids 1, 2, ... in key order, full but the last.
        Query q(sql_.writeIntact);
        q.bind(1, static_cast<std::int64_t>(starts.size() + 1));
        if (Status s = runOn(db_, q); !s) return s;
    }
    {
        Query q(sql_.writeCount);
        q.bind(1, tally.count);
        if (Status s = runOn(db_, q); !s) return s;
    }
    if (autoIncField_ >= 0)
        if (Status s = storeAutoInc(tally.nextAuto); !s) return s;
    Query q(sql_.writeGen);
    q.bind(1, std::int64_t{1});
    return runOn(db_, q);
}

}  // namespace engine::detail
