// memory_cursor.h — an in-memory stand-in for the table engine, for tests that need a
// dataset without table files: MemoryStore (one table's rows, locks and version numbers,
// shared by every cursor opened on it), MemoryCursor (an engine::Cursor over a store) and
// TMemoryTable (a TDataSet whose cursor is a MemoryCursor).
//
// The cursor keeps the engine's contract (engine/include/engine/engine.h): statuses instead of
// exceptions, read() returns what the last move fetched, record numbers 1..count in the
// default order (key order when the schema has a key, else insertion order), record locks
// per "session" (each cursor is its own session unless given one), change detection at
// modify, a change stamp moved at once by the writes of other cursors, and required/read-only/AutoInc/key checks with the engine's texts.
// Tests can make the next modify, insert, remove, lock, read or seqNo fail with a status of their choice,
// switch the table to read-only, and count how many records the cursors fetched.
#pragma once

#include <datasets/dataset.h>
#include <engine/engine.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace test_support {

/// One table held in memory. Cursors share it through a shared_ptr.
struct MemoryStore {
    struct Row {
        std::int64_t id = 0;        ///< stable identity, used by bookmarks and locks
        std::int64_t version = 0;   ///< bumped by every modify
        engine::Record values;
    };

    engine::Schema schema;
    std::vector<Row> rows;          ///< in record order
    std::int64_t nextId = 1;
    std::int64_t nextAutoInc = 1;
    std::map<std::int64_t, int> locks;   ///< row id -> session holding its lock
    std::string path = "memory:TABLE.DB";
    bool canModify = true;
    /// Records fetched by all cursors (every move or refresh that lands on a record).
    long long fetchCount = 0;
    /// Writes committed to the table, by any cursor. A test that changes `rows` directly
    /// (another program's write) calls changedElsewhere(), so that cursors notice it.
    std::uint64_t writes = 0;
    void changedElsewhere() { ++writes; }

    /// Appends records in the default order without checks (test set-up).
    void load(const std::vector<engine::Record>& records);
    /// Index of the row with this id, or -1.
    int indexOf(std::int64_t id) const;
};

/// Builds a schema from a compact description: "Name alpha(20) required; Qty short; Id autoinc key".
/// Words after the type: "required", "readonly", "key" (key fields must come first).
engine::Schema makeSchema(const std::string& description);

class MemoryCursor : public engine::Cursor {
public:
    enum class Op { Modify, Insert, Remove, Lock, Read, SeqNo };

    /// A cursor before the first record of `store`, as session `session`.
    explicit MemoryCursor(std::shared_ptr<MemoryStore> store, int session = 1);
    ~MemoryCursor() override;   ///< releases this session's locks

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
    engine::Status unlockRecord() noexcept override;
    engine::Status modify(const engine::Record& rec) noexcept override;
    engine::Status insert(const engine::Record& rec) noexcept override;
    engine::Status remove() noexcept override;
    engine::Status insertBatch(const std::vector<engine::Record>& recs) noexcept override;
    engine::Status appendRecords(engine::RecordSource& source, std::int64_t* added) noexcept override;

private:
    enum class Where { Begin, On, End };
    /// Index of the current row; -1 when not on a row (or when it vanished).
    int currentIndex() const;
    void landOn(int index);   ///< on row index (fetches it), or Begin/End when out of range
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
    Where where_ = Where::Begin;
    std::int64_t currentId_ = 0;
    mutable int indexHint_ = 0;
    engine::Record fetched_;
    std::int64_t fetchedVersion_ = 0;
    std::int64_t lockedId_ = 0;
    std::uint64_t seenWrites_ = 0;   ///< store_->writes at the last look
    std::uint64_t stamp_ = 0;
    std::map<Op, std::vector<engine::Status>> injected_;
};

/// A dataset over a MemoryStore. Each open creates a fresh MemoryCursor on the store.
class TMemoryTable : public TDataSet {
public:
    explicit TMemoryTable(TComponent* owner, engine::Schema schema = {},
                          const std::vector<engine::Record>& records = {});
    ~TMemoryTable() override;
    QString className() const override { return QStringLiteral("TMemoryTable"); }

    const std::shared_ptr<MemoryStore>& store() const { return store_; }
    /// The cursor of the open dataset, or null when closed.
    MemoryCursor* cursor() const { return active() ? cursor_ : nullptr; }
    /// Session number given to the cursors this table opens (default 1).
    void setSession(int session) { session_ = session; }

protected:
    std::unique_ptr<engine::Cursor> openCursor() override;

private:
    std::shared_ptr<MemoryStore> store_;
    MemoryCursor* cursor_ = nullptr;
    int session_ = 1;
};

}  // namespace test_support
