// memory_cursor.h — an in-memory stand-in for the table engine, for tests that need a
// cursor without table files: MemoryStore (one table's rows, locks and version numbers,
// shared by every cursor opened on it) and MemoryCursor (an engine::Cursor over a store).
// The engine's driver contract suite runs over it beside the real drivers; memory_table.h
// puts a dataset over it. Its position and the rows it holds are the engine's own row window
// (engine/src/row_window.h), fed from the store one row per read, so that every landing on a
// record counts as one fetch.
//
// The cursor keeps the engine's contract (engine/include/engine/engine.h): statuses instead of
// exceptions, read() returns what the last move fetched, record numbers 1..count in the
// default order (key order when the schema has a key, else insertion order), record locks
// per "session" (each cursor is its own session unless given one), change detection at
// modify, a change stamp moved at once by the writes of other cursors, and required/read-only/AutoInc/key checks with the engine's texts.
// Tests can make the next modify, insert, remove, lock, read or seqNo fail with a status of their choice,
// switch the table to read-only, and count how many records the cursors fetched.
#pragma once

#include <engine/engine.h>
#include <row_window.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace test_support {

/// One table held in memory. Cursors share it through a shared_ptr.
struct MemoryStore {
    struct Row {
        std::int64_t id = 0;  ///< stable identity, used by bookmarks and locks
        std::int64_t version = 0;  ///< bumped by every modify
        engine::Record values;
    };

    engine::Schema schema;
    std::vector<Row> rows;  ///< in record order
    std::int64_t nextId = 1;
    std::int64_t nextAutoInc = 1;
    std::map<std::int64_t, int> locks;  ///< row id -> session holding its lock
    std::string path = "memory:TABLE.DB";
    bool canModify = true;
    /// Records fetched by all cursors (every move or refresh that lands on a record).
    long long fetchCount = 0;
    /// Writes committed to the table, by any cursor. A test that changes `rows` directly
    /// (another program's write) calls changedElsewhere(), so that cursors notice it.
    std::uint64_t writes = 0;
    void changedElsewhere() { ++writes; }
    /// A lock begun with beginLockAt is answered, as a server's would be a round trip later,
    /// only once lockAnswerIn is set (or when its outcome is waited for); with
    /// locksAnswerLater false, beginLockAt locks at once, as the engine's base version does.
    bool locksAnswerLater = false;
    bool lockAnswerIn = false;

    /// Appends records in the default order without checks (test set-up).
    void load(const std::vector<engine::Record>& records);
    /// Index of the row with this id, or -1.
    int indexOf(std::int64_t id) const;
};

/// Builds a schema from a compact description: "Name alpha(20) required; Qty short; Id autoinc key".
/// Words after the type: "required", "readonly", "key" (key fields must come first).
engine::Schema makeSchema(const std::string& description);

class MemoryCursor : public engine::Cursor, private engine::detail::RowSource {
public:
    enum class Op { Modify, Insert, Remove, Lock, Read, SeqNo };

    /// A cursor before the first record of `store`, as session `session`.
    explicit MemoryCursor(std::shared_ptr<MemoryStore> store, int session = 1);
    ~MemoryCursor() override;  ///< releases this session's locks

    /// The next `times` calls of `op` fail with `status` (nothing changes).
    void injectFailure(Op op, engine::Status status, int times = 1);
    int session() const { return session_; }

    const engine::Schema& schema() const noexcept override;
    const std::string& path() const noexcept override;
    bool canModify() const noexcept override;
    /// Others' writes move it at once, as a shared change counter would.
    std::uint64_t changeStamp() const noexcept override { return stamp_ + (store_->writes != seenWrites_ ? 1 : 0); }
    std::uint64_t watchChanges() noexcept override { return changeStamp(); }
    engine::Status setToBegin() noexcept override;
    engine::Status setToEnd() noexcept override;
    engine::Status first() noexcept override;
    engine::Status last() noexcept override;
    engine::Status next() noexcept override;
    engine::Status prior() noexcept override;
    engine::Status read(engine::Record* out) noexcept override;
    engine::Status recordCount(std::int64_t* out) noexcept override;
    engine::Status seqNo(std::int64_t* out) noexcept override;
    engine::Status setSeqNo(std::int64_t n) noexcept override;
    engine::Status prepareNumbering() noexcept override { return {}; }
    engine::Status refresh() noexcept override;
    engine::Status bookmark(std::string* out) noexcept override;
    engine::Status gotoBookmark(const std::string& mark) noexcept override;
    engine::Status lockRecord() noexcept override;
    engine::Status beginLockAt(const std::string& mark) noexcept override;
    engine::Status lockOutcome(bool wait, bool* answered) noexcept override;
    engine::Status unlockRecord() noexcept override;
    engine::Status modify(const engine::Record& rec) noexcept override;
    engine::Status insert(const engine::Record& rec) noexcept override;
    engine::Status remove() noexcept override;
    engine::Status insertBatch(const std::vector<engine::Record>& recs) noexcept override;
    engine::Status appendRecords(engine::RecordSource& source, std::int64_t* added) noexcept override;

private:
    using Row = engine::detail::Row;
    // The window's reads (RowSource), one row at a time.
    engine::Status look() override;
    engine::Status fetchFirst(int limit, std::vector<Row>* rows) override;
    engine::Status fetchLast(int limit, std::vector<Row>* rows) override;
    engine::Status fetchAfter(const Row& row, int limit, std::vector<Row>* rows) override;
    engine::Status fetchBefore(const Row& row, int limit, std::vector<Row>* rows) override;
    engine::Status fetchById(std::int64_t rid, std::vector<Row>* rows) override;
    std::int64_t knownCount() const override { return static_cast<std::int64_t>(store_->rows.size()); }
    std::int64_t lockedId() const override { return lockedId_; }
    engine::Status unlock() override {
        releaseLock();
        return {};
    }
    /// Appends store rows [from, to) to *rows, each counted as fetched.
    void fetchRange(int from, int to, std::vector<Row>* rows);
    /// Index of the first row whose place in the order is after `row`'s (with `orEqual`, not
    /// before it); `row` itself may be gone.
    int indexAfter(const Row& row, bool orEqual) const;

    /// Index of the current row; -1 when not on a row (or when it vanished).
    int currentIndex() const;
    void landOn(int index);  ///< on row index (fetches it), or before/after the rows when out of range
    void releaseLock();
    /// Moves the stamp when others wrote since this cursor last looked.
    void noticeOthers();
    /// After this cursor's own write: counts it without moving the stamp.
    void wrote();
    bool takeInjected(Op op, engine::Status* status);
    engine::Status checkCurrentWritable(Op op, int* index);
    engine::Status check(engine::Record* rec, std::int64_t selfId) const;
    int orderedPosition(const engine::Record& rec) const;

    std::shared_ptr<MemoryStore> store_;
    int session_;
    engine::detail::RowWindow window_{*this, {.minJump = 1, .maxJump = 1, .firstRun = 1, .maxRun = 1}};
    mutable int indexHint_ = 0;
    std::int64_t lockedId_ = 0;
    std::optional<std::string> pendingLock_;  ///< the bookmark of a lock begun, not yet answered
    std::uint64_t seenWrites_ = 0;  ///< store_->writes at the last look
    std::uint64_t stamp_ = 0;
    std::map<Op, std::vector<engine::Status>> injected_;
};

}  // namespace test_support
