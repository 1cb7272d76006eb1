// cursor.h — TableCursor, the engine's Cursor over one open table file.
//
// Position and the records around it: the row window (row_window.h), which this cursor feeds
// as its RowSource: a page is read with one keyset seek. Whatever another
// connection commits is noticed through PRAGMA data_version before each use of a cache: the
// window's neighbours and record number, the record count and the numbering blocks are then
// dropped or re-checked, and the change stamp moves (this connection's own commits leave
// data_version as it is, and are told apart in the change counter by announceCommit). The blocks are read on first need: opening a table and showing its
// first records takes the record count from te_meta.
// A record lock taken by lockRecord (or by modify/remove on their own) is held in lockedRid_
// until modify, remove, unlockRecord or a move releases it.
// Files: cursor_move.cpp (moves, read, refresh, bookmarks), cursor_number.cpp (record count
// and numbers), cursor_write.cpp (locks, insert, modify, remove, batches).
#pragma once

#include "damage.h"
#include "engine/engine.h"
#include "lock_file.h"
#include "open_table.h"
#include "order_blocks.h"
#include "row_window.h"
#include "sql.h"
#include "store.h"
#include "table_sql.h"
#include "texts.h"
#include "values.h"

#include <algorithm>
#include <cassert>
#include <memory>
#include <vector>

namespace engine::detail {

class TableCursor final : public Cursor, private RowSource {
public:
    /// A cursor of the session whose `ties` it holds (store.h) until it is destroyed.
    TableCursor(OpenedTable table, const SessionTies& ties);
    ~TableCursor() override;
    /// Prepares the statements and reads the stored record count; without a stored count
    /// it also loads the numbering blocks, as they tell the count.
    Status init();

    const Schema& schema() const noexcept override { return meta_.schema; }
    const std::string& path() const noexcept override { return path_; }
    bool canModify() const noexcept override { return writable_; }
    /// Others' commits counted in the lock file but not yet looked at move it at once.
    std::uint64_t changeStamp() const noexcept override {
        return changeStamp_ + (lock_ && lock_->hasCounter() && lock_->changeCount() != seenChanges_ ? 1 : 0);
    }
    /// Without the counter (a reader without a lock file), looks at the table's data version.
    std::uint64_t watchChanges() noexcept override;

    Status setToBegin() noexcept override;
    Status setToEnd() noexcept override;
    Status first() noexcept override;
    Status last() noexcept override;
    Status next() noexcept override;
    Status prior() noexcept override;
    Status read(Record* out) noexcept override;
    Status recordCount(std::int64_t* out) noexcept override;
    Status seqNo(std::int64_t* out) noexcept override;
    Status setSeqNo(std::int64_t n) noexcept override;
    Status prepareNumbering() noexcept override;
    Status refresh() noexcept override;
    Status bookmark(std::string* out) noexcept override;
    Status gotoBookmark(const std::string& mark) noexcept override;
    Status lockRecord() noexcept override;
    Status unlockRecord() noexcept override;
    Status modify(const Record& rec) noexcept override;
    Status insert(const Record& rec) noexcept override;
    Status remove() noexcept override;
    Status insertBatch(const std::vector<Record>& recs) noexcept override;
    Status appendRecords(RecordSource& source, std::int64_t* added) noexcept override;

    /// Fills this cursor's new, empty table (opened exclusively, seen by nobody else) from
    /// `source`: the records first, without the log or syncs, then the key index and the
    /// numbering blocks, built once. On error the file is left half-built, for the caller to
    /// delete. The caller syncs the file. Errors as appendRecords.
    Status buildFrom(RecordSource& source, std::int64_t* added);

    /// After a full check (or a failed open): marks the table damaged, or clears the marks
    /// when the check found nothing.
    void noteCheckResult(bool sound) noexcept;

    /// Inserts keep the AutoInc values they are given (salvaging a table's records), the
    /// counter moving past them; without a value one is assigned as usual.
    void keepAutoIncValues(bool keep) { keepAutoInc_ = keep; }

    /// The connection, for checkTable.
    Db& db() { return db_; }
    /// Records per numbering block aimed at, for checkTable.
    std::int64_t blockTarget() const { return blocks_.target(); }
    bool intactTrusted() const { return blocks_.intactTrusted(); }
    TableSql& sql() { return sql_; }

private:
    // Rows read per query: a jump (first, last, a record number, a bookmark) reads a few;
    // moving on in one direction doubles that, up to 64.
    static constexpr Paging kPaging{.minJump = 8, .maxJump = 64, .firstRun = 0, .maxRun = 64, .bookmarkPrefix = ""};
    static constexpr std::int64_t kRecheckMs = 500;

    friend class Transaction;

    /// Runs a public operation on the thread of the cursor's session (asserted), guarded
    /// (texts.h); a Corrupt result marks the table damaged (damage.h), so that no session
    /// writes to it any more, and names the table.
    template <class F>
    Status onOwnThread(F&& f) noexcept {
        assert(mark_.onOwnThread());
        Status s = guarded(std::forward<F>(f));
        if (s.code == Corrupt) {
            noteDamageSeen();
            // The damage is this table's: say which, as a failed open does.
            const std::string where = "Table: " + path_;
            if (std::none_of(s.stack.begin(), s.stack.end(), [&](const ErrorEntry& e) { return e.context == where; }))
                s.with({}, where);
        }
        return s;
    }
    void noteDamageSeen() noexcept;
    /// Corrupt when damage was seen in this table (here, elsewhere in the process, or by
    /// another process through the lock file); checked before every write.
    Status refuseIfDamaged() const;
    /// An immutable reader (no writer had the table open): reopens the connection to read
    /// through a writer's companion files once they are there, or afresh when the table file
    /// changed since it was read. Only outside a transaction.
    Status leaveImmutableIfWriter();

    /// On a record: the record.
    const Row& cur() const { return window_.cur(); }
    Row& cur() { return window_.cur(); }
    Key keyOf(const Row& row) const;
    Key keyOfValues(std::int64_t rid, const std::vector<const Value*>& values) const;
    /// Drops the caches when another connection committed since the last look. Unless
    /// `exact`, the lock file's change counter may answer "nothing changed" without asking
    /// SQLite (which costs a read transaction), for at most kRecheckMs since the last exact
    /// look; writers outside this engine are thus seen within that time.
    Status checkDataVersion(bool exact);
    /// After a commit of this cursor: tells other cursors through the change counter.
    void announceCommit();
    /// Inside a transaction: checkDataVersion(exact), then reloads the blocks when their
    /// generation changed.
    Status ensureBlocks();
    /// Inside a transaction: reads te_meta's record count into storedCount_ (after
    /// checkDataVersion); -1 when the table has none yet.
    Status readStoredCount();
    /// Inside a transaction: reads the stored record count, and the numbering blocks when
    /// there is none (they tell the count). On Ok knownCount() is the count.
    Status readCount();
    /// The record count without reading the blocks when te_meta holds it; -1 otherwise.
    std::int64_t knownCount() const override {
        return blocksChecked_ && blocks_.isLoaded() ? blocks_.total() : storedCount_;
    }
    /// Runs a page query (already bound except the limit, which is parameter limitParam)
    /// and appends its rows to *rows.
    Status readRows(Query& q, std::vector<Row>* rows);
    // The window's reads (RowSource); each page in ascending order.
    Status look() override { return checkDataVersion(false); }
    Status fetchFirst(int limit, std::vector<Row>* rows) override;
    Status fetchLast(int limit, std::vector<Row>* rows) override;
    Status fetchAfter(const Row& row, int limit, std::vector<Row>* rows) override;
    Status fetchBefore(const Row& row, int limit, std::vector<Row>* rows) override;
    Status fetchById(std::int64_t rid, std::vector<Row>* rows) override { return fetchRid(rid, rows); }
    std::int64_t lockedId() const override { return lockedRid_; }
    Status unlock() override {
        releaseLock();
        return {};
    }
    Status fetchRid(std::int64_t rid, std::vector<Row>* rows);
    void releaseLock();
    /// On a record: takes its lock unless this cursor holds it already; *took says whether
    /// it was taken now (for the caller to release when its write fails). RecordLocked when
    /// another session holds it.
    Status holdLock(bool* took);

    /// Checks rec for a post: kind, range, size and required of every field. For an insert
    /// every field counts except the assigned one; for a modify read-only fields keep the current
    /// values. On Ok, use[i] points at the value to store for field i (into rec, cur() or
    /// scratch_).
    Status checkRecord(const Record& rec, bool forInsert, std::vector<const Value*>* use);
    /// Checks a record to insert (every field but the assigned one), putting each value's
    /// stored form in its place. Reads nothing of the cursor but its schema, so it may run on
    /// another thread while the cursor works; `scratch` is the caller's.
    Status checkInPlace(Record& rec, Value* scratch) const;
    Status keyViolation() const;
    /// Begins a write transaction; with `numbering`, with the blocks loaded and checked (a
    /// write that changes no record's number, such as a modify that keeps the key, needs
    /// none of them).
    Status beginWrite(bool numbering = true);
    /// Writes the loaded blocks' changes and the record count with the rest, and commits.
    Status commitWrite();
    void rollbackWrite();
    Status bumpGeneration();
    Status takeAutoInc(std::int64_t* next);
    Status storeAutoInc(std::int64_t next);
    Status insertOne(const std::vector<const Value*>& use, std::int64_t* rid);
    /// How addRecords names a failing record in the error's context: label + its place,
    /// counting from `first`; nothing when label is null.
    struct Place {
        const char* label = nullptr;
        std::int64_t first = 0;
    };
    /// Inside a write transaction: checks and adds `count` records, assigning autoinc values
    /// from *nextAuto and counting them into the numbering blocks. On Ok, *rid and *use
    /// describe the last one.
    Status addRecords(const Record* recs, std::size_t count, const Place& place, std::int64_t* nextAuto,
                      std::int64_t* rid, std::vector<const Value*>* use);
    /// Checks and adds `count` records in one write transaction (assigning autoinc values,
    /// counting them into the numbering blocks). On Ok, *rid and *use describe the last one.
    /// On error nothing is written; inBatch names the failing record's index in the context.
    Status insertRecords(const Record* recs, std::size_t count, bool inBatch, std::int64_t* rid,
                         std::vector<const Value*>* use);
    /// What buildFrom's load phase leaves for the phases after it.
    struct BuildTally {
        std::int64_t count = 0;  ///< records loaded: row ids 1 to count
        std::int64_t nextAuto = 1;  ///< the AutoInc counter after them
        bool ascending = true;  ///< their keys came in ascending order: the key index is whole
        std::vector<Key> starts;  ///< when ascending, every target-th key: each block's start after the first
    };
    /// buildFrom's first phase, inside its transaction: checks and writes the source's records,
    /// assigning AutoInc values; while the keys ascend notes the block starts, and drops the
    /// key index at the first key out of order. KeyViolation at a repeated key while they
    /// ascend; a failing record's place ("Record N") is in the error's context.
    Status loadRecords(RecordSource& source, BuildTally* tally);
    /// After a key out of order: builds the key index (KeyViolation when two records share a
    /// key) and appends the block starts, from one pass over it, to *starts.
    Status indexKeys(std::vector<Key>* starts);
    /// buildFrom's last phase: the intact numbering blocks cut at tally's starts, the record
    /// count, the AutoInc counter and the first generation.
    Status writeNumbering(const BuildTally& tally);
    /// modify's write transaction: the current record's row (updateCurrent) and, when its key
    /// moved to another numbering block, the blocks and the generation. Rolled back on error.
    Status writeModified(const std::vector<const Value*>& use, const Key& oldKey, const Key& newKey, bool keyMoved);
    /// Inside a write transaction: stores `use` (checkRecord's) into the current record's row
    /// at the version this cursor read. RecordChanged / RecordDeleted when another program
    /// wrote or removed the record since; KeyViolation when the new key is taken.
    Status updateCurrent(const std::vector<const Value*>& use);
    /// After a committed modify: on the record as written, in the page when its key stayed.
    void placeOnModified(const std::vector<const Value*>& use, bool keyMoved);

    std::string path_;
    struct stat file_ = {};  // the table file as opened (its identity for damage marks)
    TableMeta meta_;
    bool writable_ = false;
    bool immutable_ = false;
    bool protected_ = false;  ///< encrypted pages: a reopen needs key_
    TableKey key_{};  ///< wiped on destruction
    Db db_;
    TableSql sql_;
    std::unique_ptr<LockFile> lock_;
    OrderBlocks blocks_;
    int autoIncField_ = -1;  // the field the store assigns (assignedField), or -1
    bool keepAutoInc_ = false;

    RowWindow window_{*this, kPaging};
    std::int64_t dataVersion_ = -1;
    std::uint64_t changeStamp_ = 0;  // moved when a look showed another's commit
    std::uint64_t seenChanges_ = 0;  // change counter at the last look
    std::int64_t exactCheckMs_ = -1;  // monotonic time of the last exact look
    bool blocksChecked_ = false;
    std::int64_t storedCount_ = -1;  // te_meta's record count as last read; -1: not known
    SessionTies::Mark mark_;
    std::int64_t lockedRid_ = 0;
    std::vector<Value> scratch_;
};

/// A larger page cache on `db` for the life of a bulk write; the table's usual one after it.
class BuildCache {
public:
    static constexpr int kBuildKiB = 16 * 1024;
    // The cache size is a hint: without it a write is slower, not wrong.
    BuildCache(Db& db, bool isProtected) : db_(db), usualKiB_(pageCacheKiB(isProtected)) {
        (void)db_.setCacheKiB(kBuildKiB);
    }
    ~BuildCache() { (void)db_.setCacheKiB(usualKiB_); }
    BuildCache(const BuildCache&) = delete;
    BuildCache& operator=(const BuildCache&) = delete;

private:
    Db& db_;
    int usualKiB_;
};

/// A read or write transaction on the cursor's connection; rolled back when not committed.
class Transaction {
public:
    explicit Transaction(TableCursor& c) : c_(c) {}
    ~Transaction();
    Status beginRead();
    Status commit();

private:
    TableCursor& c_;
    bool open_ = false;
};

}  // namespace engine::detail
