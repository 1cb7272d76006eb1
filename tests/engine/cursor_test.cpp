// cursor_test.cpp — moving through records: order, ends, record numbers (also across many
// numbering blocks, after inserts and deletes in the middle), refresh, bookmarks; the
// behaviours every cursor has run on each: the two drivers' and the tests' in-memory cursor
// (memory_cursor.h), which the dataset and widget tests stand on.
#include "test_support.h"

#include "memory_cursor.h"
#include "pg_server.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <random>
#include <thread>

namespace engine_test {
namespace {

using engine::Status;

enum class Kind { File, Server, Memory };

/// A fixture whose tables are what the parameter says: files, tables on a server (each test
/// with a schema of its own) or in-memory stores, each cursor of which is a session of its own.
class CursorTest : public EngineTest, public testing::WithParamInterface<Kind> {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        useDriver(GetParam() == Kind::Server ? Driver::Server : Driver::File);
    }
    bool onServer() const { return GetParam() == Kind::Server; }
    bool inMemory() const { return GetParam() == Kind::Memory; }
    std::string createTable(const std::string& name, const engine::Schema& schema) {
        if (!inMemory()) return EngineTest::createTable(name, schema);
        auto store = std::make_shared<test_support::MemoryStore>();
        store->schema = schema;
        store->path = "memory:" + name;
        stores_[store->path] = store;
        return store->path;
    }
    std::unique_ptr<engine::Cursor> open(const std::string& path, engine::Session* session = nullptr) {
        if (!inMemory()) return EngineTest::open(path, session);
        return std::make_unique<test_support::MemoryCursor>(stores_.at(path), ++sessions_);
    }

private:
    std::map<std::string, std::shared_ptr<test_support::MemoryStore>> stores_;
    int sessions_ = 0;
};

#define INSTANTIATE_FOR_EACH_CURSOR(suite)                                                                            \
    INSTANTIATE_TEST_SUITE_P(                                                                                         \
        , suite, testing::Values(Kind::File, Kind::Server, Kind::Memory), [](const testing::TestParamInfo<Kind>& i) { \
            return i.param == Kind::File ? "File" : i.param == Kind::Server ? "Server" : "Memory";                    \
        })

using MoveTest = CursorTest;
using Move = Status (engine::Cursor::*)() noexcept;

TEST_P(MoveTest, EmptyTableSignalsBothEnds) {
    auto c = open(createTable("E.DB", keyedSchema()));
    engine::Record r;
    std::int64_t n = -1;
    EXPECT_EQ(c->first().code, engine::AtEnd);
    EXPECT_EQ(c->last().code, engine::AtBeginning);
    EXPECT_EQ(c->next().code, engine::AtEnd);
    EXPECT_EQ(c->prior().code, engine::AtBeginning);
    EXPECT_EQ(c->read(&r).code, engine::NoCurrentRecord);
    EXPECT_EQ(c->seqNo(&n).code, engine::NoCurrentRecord);
    EXPECT_EQ(c->setSeqNo(1).code, engine::AtEnd);
    EXPECT_EQ(c->lockRecord().code, engine::NoCurrentRecord);
    EXPECT_EQ(c->remove().code, engine::NoCurrentRecord);
    ASSERT_TRUE(c->recordCount(&n).ok());
    EXPECT_EQ(n, 0);
}

// Where each move leaves a cursor on an empty table, told by next() once another session
// added a record: from before the first it reaches the record, from after the last it finds none.
TEST_P(MoveTest, MovesOnAnEmptyTableStandAtTheirEnd) {
    struct Case {
        const char* what;
        Move move;
        std::uint16_t code;
        bool beforeFirst;
    } cases[] = {
        {"first", &engine::Cursor::first, engine::AtEnd, true},
        {"last", &engine::Cursor::last, engine::AtBeginning, true},
        {"next", &engine::Cursor::next, engine::AtEnd, false},
        {"prior", &engine::Cursor::prior, engine::AtBeginning, true},
        {"setToBegin", &engine::Cursor::setToBegin, engine::Ok, true},
        {"setToEnd", &engine::Cursor::setToEnd, engine::Ok, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        const std::string path = createTable(std::string(k.what) + ".DB", keyedSchema());
        auto c = open(path);
        EXPECT_EQ(((*c).*k.move)().code, k.code);
        ASSERT_TRUE(open(path)->insert(rec(1, "a")).ok());
        EXPECT_EQ(c->next().code, k.beforeFirst ? engine::Ok : engine::AtEnd);
    }
}

// setToBegin and setToEnd release the record lock and are always Ok, also when the release
// cannot reach the server (its connection dropped: the lock went with it).
TEST_P(MoveTest, SetToBeginAndEndAreAlwaysOk) {
    const std::string path = createTable("K.DB", keyedSchema());
    std::unique_ptr<engine::Session> second(tableEngineCreateSession(engine::kApiVersion, nullptr));
    auto c = open(path);
    auto other = open(path, second.get());
    ASSERT_TRUE(c->insertBatch({rec(1, "a"), rec(2, "b")}).ok());
    for (Move move : {&engine::Cursor::setToBegin, &engine::Cursor::setToEnd}) {
        ASSERT_TRUE(c->first().ok());
        ASSERT_TRUE(c->lockRecord().ok());
        if (onServer()) endEngineConnections();
        EXPECT_TRUE(((*c).*move)().ok());
        ASSERT_TRUE(other->first().ok());
        EXPECT_TRUE(other->lockRecord().ok()) << "the lock is gone";
        ASSERT_TRUE(other->unlockRecord().ok());
    }
}

TEST_P(MoveTest, KeyOrderOrInsertionOrder) {
    auto keyed = open(createTable("K.DB", keyedSchema()));
    auto plain = open(createTable("P.DB", plainSchema()));
    for (std::int64_t id : {30, 10, 20}) {
        ASSERT_TRUE(keyed->insert(rec(id, "n" + std::to_string(id))).ok());
        ASSERT_TRUE(plain->insert(rec(id, "n" + std::to_string(id))).ok());
    }
    EXPECT_EQ(column(*keyed, 0), (std::vector<std::string>{"10", "20", "30"}));
    EXPECT_EQ(column(*plain, 0), (std::vector<std::string>{"30", "10", "20"}));
}

TEST_P(MoveTest, MovesStopAtTheEndsAndComeBack) {
    auto c = open(createTable("K.DB", keyedSchema()));
    ASSERT_TRUE(c->insertBatch({rec(1, "a"), rec(2, "b"), rec(3, "c")}).ok());
    engine::Record r;
    std::int64_t n = 0;
    ASSERT_TRUE(c->last().ok());
    EXPECT_EQ(c->next().code, engine::AtEnd);
    EXPECT_EQ(c->read(&r).code, engine::NoCurrentRecord);
    ASSERT_TRUE(c->prior().ok());
    ASSERT_TRUE(c->read(&r).ok());
    EXPECT_EQ(show(r[1]), "c");
    ASSERT_TRUE(c->first().ok());
    EXPECT_EQ(c->prior().code, engine::AtBeginning);
    ASSERT_TRUE(c->next().ok());
    ASSERT_TRUE(c->read(&r).ok());
    EXPECT_EQ(show(r[1]), "a");
    EXPECT_EQ(c->setSeqNo(0).code, engine::AtBeginning);
    EXPECT_EQ(c->setSeqNo(4).code, engine::AtEnd);
    ASSERT_TRUE(c->setSeqNo(2).ok());
    ASSERT_TRUE(c->read(&r).ok());
    EXPECT_EQ(show(r[1]), "b");
    ASSERT_TRUE(c->seqNo(&n).ok());
    EXPECT_EQ(n, 2);
}

// The test's own view of a table's numbering blocks, read past the engine.
class NumberingTest : public CursorTest {
protected:
    /// Runs SQL on the table's own store: the file, or the test's schema on the server
    /// (where the te_* tables are named as in the file after the schema's name and a dot).
    /// The in-memory store has no blocks of its own to look at: "" there.
    std::string storeSql(const std::string& path, std::string sql) {
        if (inMemory()) return {};
        if (onServer()) {
            for (std::size_t at = 0; (at = sql.find("te_", at)) != std::string::npos; at += schema_.size() + 4)
                sql.insert(at, schema_ + ".");
            return test_pg::sharedServer().sql(sql);
        }
        sqlite3* db = nullptr;
        sqlite3_stmt* st = nullptr;
        std::string out;
        if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, "tableengine") == SQLITE_OK &&
            sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW &&
            sqlite3_column_text(st, 0))
            out = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
        sqlite3_finalize(st);
        sqlite3_close(db);
        return out;
    }
    int blockCount(const std::string& path) { return std::stoi(storeSql(path, "SELECT count(*) FROM te_blocks")); }
    /// Small numbering blocks, so that a small table has hundreds of them.
    void useSmallBlocks(const std::string& path) {
        storeSql(
            path,
            onServer() ? "UPDATE te_tables SET block_target = 8" : "INSERT INTO te_meta VALUES('block_target', 8)");
    }
};

// Checks every record's number against its place in a plain walk, and setSeqNo against it.
void expectNumbering(engine::Cursor& c, const std::vector<std::int64_t>& sortedIds) {
    std::int64_t count = -1;
    ASSERT_TRUE(c.recordCount(&count).ok());
    ASSERT_EQ(count, static_cast<std::int64_t>(sortedIds.size()));
    engine::Record r;
    std::int64_t place = 0;
    for (Status s = c.first(); s.ok(); s = c.next()) {
        ++place;
        std::int64_t n = 0;
        ASSERT_TRUE(c.seqNo(&n).ok());
        ASSERT_EQ(n, place);
    }
    ASSERT_EQ(place, count);
    // Fresh cursors position: compute numbers from scratch rather than from the walk.
    for (std::int64_t n = 1; n <= count; n += 97) {
        ASSERT_TRUE(c.setSeqNo(n).ok());
        ASSERT_TRUE(c.read(&r).ok());
        ASSERT_EQ(std::get<std::int64_t>(r[0]), sortedIds[n - 1]) << "record number " << n;
        ASSERT_TRUE(c.prior().ok() || n == 1);
        ASSERT_TRUE(c.next().ok());
        std::int64_t back = 0;
        ASSERT_TRUE(c.seqNo(&back).ok());
        ASSERT_EQ(back, n);
    }
}

TEST_P(NumberingTest, RecordNumbersAcrossManyBlocks) {
    const std::string path = createTable("K.DB", keyedSchema());
    useSmallBlocks(path);
    auto c = open(path);
    std::vector<std::int64_t> ids(7000);
    for (std::size_t i = 0; i < ids.size(); ++i) ids[i] = static_cast<std::int64_t>(i) * 3;
    std::mt19937 rng(42);
    std::shuffle(ids.begin(), ids.end(), rng);
    // Random keys in a few batches: blocks split in the middle, not only at the end.
    for (std::size_t from = 0; from < ids.size(); from += 2000) {
        std::vector<engine::Record> batch;
        for (std::size_t i = from; i < std::min(ids.size(), from + 2000); ++i) batch.push_back(rec(ids[i], "x"));
        ASSERT_TRUE(c->insertBatch(batch).ok());
    }
    std::vector<std::int64_t> sorted = ids;
    std::sort(sorted.begin(), sorted.end());
    expectNumbering(*c, sorted);
    const int blocksBefore = inMemory() ? 0 : blockCount(path);
    if (!inMemory()) {
        EXPECT_GT(blocksBefore, 400);
    }

    // Delete a dense run (blocks shrink and merge) and scattered records, one post each.
    auto reader = open(path);  // a second connection sees the change through refresh
    for (int i = 0; i < 300; ++i) {
        const std::int64_t n = i < 200 ? 1000 : 1 + static_cast<std::int64_t>(rng() % (sorted.size() - 1));
        ASSERT_TRUE(c->setSeqNo(n).ok());
        ASSERT_TRUE(c->remove().ok());
        sorted.erase(sorted.begin() + (n - 1));
        engine::Record r;
        if (n <= static_cast<std::int64_t>(sorted.size())) {
            ASSERT_TRUE(c->read(&r).ok());
            ASSERT_EQ(std::get<std::int64_t>(r[0]), sorted[n - 1]) << "the cursor moves to the following record";
        }
    }
    expectNumbering(*c, sorted);
    if (!inMemory()) {
        EXPECT_LT(blockCount(path), blocksBefore - 10) << "the dense run's blocks merged";
    }
    ASSERT_TRUE(reader->refresh().ok());
    expectNumbering(*reader, sorted);
    if (!inMemory()) {
        EXPECT_TRUE(session_->checkTable(path).ok());
    }
}

// A te_meta value as stored in the file, after running `change` (if any) on it; -1 when the
// row is missing.
std::int64_t metaValue(const std::string& path, const char* name, const char* change = nullptr) {
    sqlite3* db = nullptr;
    sqlite3_stmt* st = nullptr;
    std::int64_t n = -1;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, "tableengine") == SQLITE_OK) {
        if (change) sqlite3_exec(db, change, nullptr, nullptr, nullptr);
        if (sqlite3_prepare_v2(db, "SELECT value FROM te_meta WHERE name = ?1", -1, &st, nullptr) == SQLITE_OK &&
            sqlite3_bind_text(st, 1, name, -1, SQLITE_STATIC) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
            n = sqlite3_column_int64(st, 0);
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return n;
}

// te_meta's count as stored in the file; -1 when the row is missing.
std::int64_t storedCount(const std::string& path, const char* change = nullptr) {
    return metaValue(path, "count", change);
}

// Opening reads the record count from te_meta instead of the numbering blocks; a table
// without it (written before it was kept) counts from its blocks and gains it on its next
// write, and check reports a count that disagrees with the blocks.
TEST_F(EngineTest, RecordCountIsKeptBesideTheBlocks) {
    const std::string path = createTable("K.DB", keyedSchema());
    EXPECT_EQ(storedCount(path), 0);
    {
        auto c = open(path);
        ASSERT_TRUE(c->insertBatch({rec(1, "a"), rec(2, "b"), rec(3, "c"), rec(4, "d"), rec(5, "e")}).ok());
    }
    EXPECT_EQ(storedCount(path), 5);
    EXPECT_EQ(storedCount(path, "DELETE FROM te_meta WHERE name = 'count'"), -1);

    auto reader = open(path);
    auto writer = open(path);
    std::int64_t n = 0;
    ASSERT_TRUE(reader->recordCount(&n).ok());
    EXPECT_EQ(n, 5);
    ASSERT_TRUE(reader->last().ok());
    ASSERT_TRUE(reader->seqNo(&n).ok());
    EXPECT_EQ(n, 5);
    ASSERT_TRUE(writer->insert(rec(6, "f")).ok());
    EXPECT_EQ(storedCount(path), 6);
    ASSERT_TRUE(reader->recordCount(&n).ok());
    EXPECT_EQ(n, 6) << "another connection's insert is counted";
    ASSERT_TRUE(writer->first().ok());
    ASSERT_TRUE(writer->remove().ok());
    EXPECT_EQ(storedCount(path), 5);
    EXPECT_TRUE(session_->checkTable(path).ok());

    storedCount(path, "UPDATE te_meta SET value = 99 WHERE name = 'count'");
    const Status damaged = session_->checkTable(path);
    ASSERT_FALSE(damaged.ok());
    std::string said;
    for (const auto& entry : damaged.stack) said += entry.text + "\n";
    EXPECT_NE(said.find("The stored record count says 99, the record numbering counts 5."), std::string::npos) << said;
}

// The numbering blocks are read on first need: a damaged numbering does not stop the table
// from opening and showing its first records, and is reported by whatever needs it.
TEST_F(EngineTest, DamagedNumberingIsReportedWhenNeeded) {
    const std::string path = createTable("K.DB", keyedSchema());
    ASSERT_TRUE(open(path)->insertBatch({rec(1, "a"), rec(2, "b"), rec(3, "c")}).ok());
    storedCount(path, "UPDATE te_blocks SET cnt = -1");
    auto c = open(path);
    ASSERT_TRUE(c->first().ok());
    std::int64_t n = 0;
    ASSERT_TRUE(c->recordCount(&n).ok());
    EXPECT_EQ(n, 3);
    EXPECT_EQ(c->prepareNumbering().code, engine::Corrupt);
    EXPECT_EQ(c->setSeqNo(2).code, engine::Corrupt);
    EXPECT_FALSE(session_->checkTable(path).ok());
}

// The keys 0, 2, 4, ... of `count` records, as a bulk build takes them.
class EvenKeys final : public engine::RecordSource {
public:
    explicit EvenKeys(std::int64_t count) : count_(count) {}
    Status next(std::vector<engine::Record>* batch) override {
        for (; done_ < count_ && batch->size() < 1000; ++done_) batch->push_back(rec(2 * done_, "x"));
        return {};
    }

private:
    std::int64_t count_, done_ = 0;
};

struct IntactCase {
    const char* name;
    std::vector<std::int64_t> inserted;  // keys added after the build, in one batch
    std::int64_t removedNumber;  // record number removed after that; 0: none
    std::int64_t intact;  // blocks_intact expected afterwards
};
class IntactBlocks : public EngineTest, public testing::WithParamInterface<IntactCase> {};

std::vector<std::int64_t> keysFrom(std::int64_t first, std::int64_t count, std::int64_t step) {
    std::vector<std::int64_t> keys;
    for (std::int64_t i = 0; i < count; ++i) keys.push_back(first + i * step);
    return keys;
}

// A built table's 7000 records lie in four blocks of 2048 (the last holds 856), all intact.
// A fresh cursor finds a record number from its block's row alone while the block is still
// intact, and after loading the blocks otherwise: either way the number names the same
// record as a walk would, and the file's intact prefix stops at the first changed block.
TEST_P(IntactBlocks, NumbersStayExact) {
    const IntactCase& c = GetParam();
    const std::string path = file("K.DB");
    EvenKeys source(7000);
    ASSERT_TRUE(session_->buildTable(path, keyedSchema(), source, nullptr).ok());
    EXPECT_EQ(metaValue(path, "blocks_intact"), 4);
    std::vector<std::int64_t> sorted = keysFrom(0, 7000, 2);
    {
        auto w = open(path);
        std::vector<engine::Record> batch;
        for (std::int64_t k : c.inserted) batch.push_back(rec(k, "new"));
        if (!batch.empty()) {
            ASSERT_TRUE(w->insertBatch(batch).ok());
        }
        sorted.insert(sorted.end(), c.inserted.begin(), c.inserted.end());
        std::sort(sorted.begin(), sorted.end());
        if (c.removedNumber > 0) {
            ASSERT_TRUE(w->setSeqNo(c.removedNumber).ok());
            ASSERT_TRUE(w->remove().ok());
            sorted.erase(sorted.begin() + (c.removedNumber - 1));
        }
    }
    EXPECT_EQ(metaValue(path, "blocks_intact"), c.intact);
    const std::int64_t total = static_cast<std::int64_t>(sorted.size());
    for (std::int64_t n : {std::int64_t{1}, std::int64_t{2}, std::int64_t{2048}, std::int64_t{2049}, std::int64_t{4097},
                           std::int64_t{6144}, std::int64_t{6145}, total - 1, total}) {
        auto r = open(path);  // its blocks not loaded
        ASSERT_TRUE(r->setSeqNo(n).ok()) << "record number " << n;
        engine::Record got;
        ASSERT_TRUE(r->read(&got).ok());
        EXPECT_EQ(std::get<std::int64_t>(got[0]), sorted[n - 1]) << "record number " << n;
        std::int64_t back = 0;
        ASSERT_TRUE(r->seqNo(&back).ok());
        EXPECT_EQ(back, n);
        EXPECT_EQ(r->setSeqNo(total + 1).code, engine::AtEnd);
    }
    EXPECT_TRUE(session_->checkTable(path).ok());
}

INSTANTIATE_TEST_SUITE_P(, IntactBlocks,
                         testing::Values(IntactCase{"AsBuilt", {}, 0, 4},
                                         IntactCase{"AppendedAtTheEnd", keysFrom(14000, 10, 2), 0, 3},
                                         IntactCase{"LastBlockSplit", keysFrom(14000, 3300, 2), 0, 3},
                                         IntactCase{"InsertedInTheSecondBlock", {4097}, 0, 1},
                                         IntactCase{"RemovedFromTheThirdBlock", {}, 5000, 2},
                                         IntactCase{"RemovedFromTheFirstBlock", {}, 10, 0}),
                         [](const auto& i) { return std::string(i.param.name); });

// An intact block whose row disagrees with what the prefix promises is damage: the jump
// that reads it and the check both say so.
TEST_F(EngineTest, DamagedIntactBlockIsReported) {
    const std::string path = file("K.DB");
    EvenKeys source(7000);
    ASSERT_TRUE(session_->buildTable(path, keyedSchema(), source, nullptr).ok());
    metaValue(path, "count", "UPDATE te_blocks SET cnt = 100 WHERE bid = 2");
    auto c = open(path);
    EXPECT_EQ(c->setSeqNo(2048 + 500).code, engine::Corrupt);
    EXPECT_FALSE(session_->checkTable(path).ok());
}

// A table of the older format may carry an intact row that a binary which never kept it
// left stale after changing the blocks (done here past the engine, as such a binary would:
// the record, its block's count, the record count and the generation, nothing else). Such
// a row is never believed: every number names the record a walk would, the check is clean,
// and this binary's next change to the numbering lowers the row to 0. Tables built now are
// of the newer format, which older binaries refuse.
struct StaleIntactCase {
    const char* name;
    const char* olderWrite;  // SQL on the built table's keys 0, 2, ..., 13998
    std::int64_t removedKey, insertedKey;  // -1: none
};
class StaleIntactRow : public EngineTest, public testing::WithParamInterface<StaleIntactCase> {};

TEST_P(StaleIntactRow, IsNeverTrustedInAnOlderTable) {
    const StaleIntactCase& c = GetParam();
    const std::string path = file("K.DB");
    EvenKeys source(7000);
    ASSERT_TRUE(session_->buildTable(path, keyedSchema(), source, nullptr).ok());
    EXPECT_EQ(metaValue(path, "version"), 2);
    const std::string older = std::string("BEGIN;") + c.olderWrite +
        "UPDATE te_meta SET value = value + 1 WHERE name = 'gen';"
        "UPDATE te_meta SET value = 1 WHERE name = 'version'; COMMIT;";
    EXPECT_EQ(metaValue(path, "blocks_intact", older.c_str()), 4);
    std::vector<std::int64_t> sorted = keysFrom(0, 7000, 2);
    if (c.removedKey >= 0) sorted.erase(std::find(sorted.begin(), sorted.end(), c.removedKey));
    if (c.insertedKey >= 0) sorted.insert(std::upper_bound(sorted.begin(), sorted.end(), c.insertedKey), c.insertedKey);
    const std::int64_t total = static_cast<std::int64_t>(sorted.size());
    for (std::int64_t n : {std::int64_t{1}, std::int64_t{2048}, std::int64_t{2049}, std::int64_t{3000},
                           std::int64_t{4095}, std::int64_t{4096}, std::int64_t{4097}, total}) {
        auto r = open(path);  // its blocks not loaded
        ASSERT_TRUE(r->setSeqNo(n).ok()) << "record number " << n;
        engine::Record got;
        ASSERT_TRUE(r->read(&got).ok());
        EXPECT_EQ(std::get<std::int64_t>(got[0]), sorted[n - 1]) << "record number " << n;
    }
    EXPECT_TRUE(session_->checkTable(path).ok());
    ASSERT_TRUE(open(path)->insert(rec(20001, "end")).ok());
    EXPECT_EQ(metaValue(path, "blocks_intact"), 0);
    EXPECT_EQ(metaValue(path, "version"), 1);
    EXPECT_TRUE(session_->checkTable(path).ok());
}

INSTANTIATE_TEST_SUITE_P(
    , StaleIntactRow,
    testing::Values(
        StaleIntactCase{"RemovedFromTheSecondBlock",
                        "DELETE FROM data WHERE Id = 5000; UPDATE te_blocks SET cnt = cnt - 1 WHERE bid = 2;"
                        "UPDATE te_meta SET value = value - 1 WHERE name = 'count';",
                        5000, -1},
        StaleIntactCase{
            "InsertedIntoTheFirstBlock",
            "INSERT INTO data(Id, Name) VALUES(1001, 'old'); UPDATE te_blocks SET cnt = cnt + 1 WHERE bid = 1;"
            "UPDATE te_meta SET value = value + 1 WHERE name = 'count';",
            -1, 1001}),
    [](const auto& i) { return std::string(i.param.name); });

TEST_P(MoveTest, ModifiedKeyMovesTheRecord) {
    auto c = open(createTable("K.DB", keyedSchema()));
    ASSERT_TRUE(c->insertBatch({rec(1, "a"), rec(2, "b"), rec(3, "c")}).ok());
    ASSERT_TRUE(c->first().ok());
    ASSERT_TRUE(c->modify(rec(10, "a")).ok());
    std::int64_t n = 0;
    ASSERT_TRUE(c->seqNo(&n).ok());
    EXPECT_EQ(n, 3);
    EXPECT_EQ(c->next().code, engine::AtEnd);
    EXPECT_EQ(column(*c, 0), (std::vector<std::string>{"2", "3", "10"}));
}

TEST_P(MoveTest, RefreshSeesOtherSessionsChanges) {
    const std::string path = createTable("K.DB", keyedSchema());
    auto mine = open(path);
    auto theirs = open(path);
    ASSERT_TRUE(mine->insertBatch({rec(1, "a"), rec(2, "b"), rec(3, "c")}).ok());
    ASSERT_TRUE(mine->setSeqNo(2).ok());
    ASSERT_TRUE(theirs->setSeqNo(2).ok());
    ASSERT_TRUE(theirs->modify(rec(2, "B")).ok());
    engine::Record r;
    ASSERT_TRUE(mine->read(&r).ok());
    EXPECT_EQ(show(r[1]), "b") << "read() returns what the last move fetched";
    ASSERT_TRUE(mine->refresh().ok());
    ASSERT_TRUE(mine->read(&r).ok());
    EXPECT_EQ(show(r[1]), "B");

    ASSERT_TRUE(theirs->remove().ok());
    ASSERT_TRUE(theirs->insert(rec(0, "z")).ok());
    ASSERT_TRUE(mine->refresh().ok());
    ASSERT_TRUE(mine->read(&r).ok());
    EXPECT_EQ(show(r[0]), "3") << "deleted elsewhere: the cursor moves to the following record";
    std::int64_t n = 0, count = 0;
    ASSERT_TRUE(mine->seqNo(&n).ok());
    ASSERT_TRUE(mine->recordCount(&count).ok());
    EXPECT_EQ(n, 3);
    EXPECT_EQ(count, 3);
}

TEST_P(MoveTest, BookmarksReturnUntilTheRecordIsGone) {
    const std::string path = createTable("P.DB", plainSchema());
    auto c = open(path);
    ASSERT_TRUE(c->insertBatch({rec(1, "a"), rec(2, "b"), rec(3, "c")}).ok());
    ASSERT_TRUE(c->setSeqNo(2).ok());
    std::string mark;
    ASSERT_TRUE(c->bookmark(&mark).ok());
    ASSERT_TRUE(c->last().ok());
    ASSERT_TRUE(c->gotoBookmark(mark).ok());
    engine::Record r;
    ASSERT_TRUE(c->read(&r).ok());
    EXPECT_EQ(show(r[1]), "b");
    std::int64_t n = 0;
    ASSERT_TRUE(c->seqNo(&n).ok());
    EXPECT_EQ(n, 2);
    ASSERT_TRUE(c->first().ok());  // the marked record is in the cursor's cached records
    auto other = open(path);
    ASSERT_TRUE(other->gotoBookmark(mark).ok());
    ASSERT_TRUE(other->remove().ok());
    const Status s = c->gotoBookmark(mark);
    EXPECT_EQ(s.code, engine::RecordDeleted);
    ASSERT_TRUE(c->read(&r).ok());
    EXPECT_EQ(show(r[1]), "a") << "position unchanged";
    EXPECT_EQ(c->gotoBookmark("x1").code, engine::InvalidArgument);
}

TEST_P(MoveTest, FailedBatchWritesNothing) {
    auto c = open(createTable("K.DB", keyedSchema()));
    const Status s = c->insertBatch({rec(1, "a"), rec(2, "b"), rec(1, "dup"), rec(4, "d")});
    EXPECT_EQ(s.code, engine::KeyViolation);
    EXPECT_EQ(s.stack.back().context, "Batch index: 2");
    std::int64_t n = -1;
    ASSERT_TRUE(c->recordCount(&n).ok());
    EXPECT_EQ(n, 0);
    ASSERT_TRUE(c->insertBatch({rec(1, "a")}).ok()) << "the cursor works on after the rollback";
    ASSERT_TRUE(c->recordCount(&n).ok());
    EXPECT_EQ(n, 1);
}

// Each step: a write by this cursor or another session's, then a call of this cursor that
// looks at the table. The stamp has moved by then exactly when another session wrote (the
// lock file's counter may tell it before the look). On the server every cursor has a
// connection of its own, and the notifications of its own writes never move its stamp.
using ChangeStampTest = CursorTest;

TEST_P(ChangeStampTest, MovesForOthersWritesOnly) {
    const std::string path = createTable("K.DB", keyedSchema());
    auto mine = open(path);
    auto theirs = open(path);
    ASSERT_TRUE(mine->insertBatch({rec(1, "a"), rec(2, "b"), rec(3, "c"), rec(4, "d")}).ok());
    ASSERT_TRUE(mine->first().ok());
    using Step = std::function<engine::Status(engine::Cursor&)>;
    const Step none = [](engine::Cursor&) { return engine::Status{}; };
    auto count = [](engine::Cursor& c) {
        std::int64_t n;
        return c.recordCount(&n);
    };
    auto seq = [](engine::Cursor& c) {
        std::int64_t n;
        return c.seqNo(&n);
    };
    struct Case {
        const char* what;
        Step myWrite, theirWrite, myLook;
        bool moves;
    } cases[] = {
        {"my insert, then record count", [](engine::Cursor& c) { return c.insert(rec(10, "m")); }, none, count, false},
        {"my modify, then prior", [](engine::Cursor& c) { return c.modify(rec(10, "M")); }, none,
         [](engine::Cursor& c) { return c.prior(); }, false},
        {"my remove, then record count", [](engine::Cursor& c) { return c.remove(); }, none, count, false},
        {"their insert, then next", none, [](engine::Cursor& c) { return c.insert(rec(20, "t")); },
         [](engine::Cursor& c) { return c.next(); }, true},
        {"their modify, then record count", none, [](engine::Cursor& c) { return c.modify(rec(20, "T")); }, count,
         true},
        {"their remove, then refresh", none, [](engine::Cursor& c) { return c.remove(); },
         [](engine::Cursor& c) { return c.refresh(); }, true},
        {"their insert, then seqNo", none, [](engine::Cursor& c) { return c.insert(rec(21, "u")); }, seq, true},
        {"their insert, then a record number", none, [](engine::Cursor& c) { return c.insert(rec(22, "v")); },
         [](engine::Cursor& c) { return c.setSeqNo(2); }, true},
        {"their insert, then first", none, [](engine::Cursor& c) { return c.insert(rec(23, "w")); },
         [](engine::Cursor& c) { return c.first(); }, true},
        {"their insert, then my insert", none, [](engine::Cursor& c) { return c.insert(rec(24, "x")); },
         [](engine::Cursor& c) { return c.insert(rec(11, "n")); }, true},
        {"their insert, then my lock", none, [](engine::Cursor& c) { return c.insert(rec(25, "y")); },
         [](engine::Cursor& c) { return c.lockRecord(); }, true},
        {"nothing, then last", none, none, [](engine::Cursor& c) { return c.last(); }, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        ASSERT_TRUE(k.myWrite(*mine).ok());
        const std::uint64_t before = mine->changeStamp();
        ASSERT_TRUE(k.theirWrite(*theirs).ok());
        const engine::Status s = k.myLook(*mine);
        ASSERT_TRUE(s.ok() || s.code == engine::AtEnd || s.code == engine::AtBeginning) << s.code;
        if (onServer()) {
            // Notifications travel apart from answers: one still on its way at the look is
            // noticed by a later one. So looks go on until the stamp moves, or, where it must
            // not, once more after any notification of this cursor's own write has arrived.
            for (int i = 0; i < (k.moves ? 500 : 1) && mine->changeStamp() == before; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(k.moves ? 10 : 200));
                ASSERT_TRUE(mine->refresh().ok());
            }
        }
        EXPECT_EQ(mine->changeStamp() != before, k.moves);
        EXPECT_GE(mine->changeStamp(), before);
    }
    if (onServer()) {
        // A look that asks the server (refresh on a record does) gets every notification sent
        // before its answer: the stamp after it counts each commit made before the call.
        ASSERT_TRUE(mine->first().ok());
        for (int i = 0; i < 20; ++i) {
            const std::uint64_t before = mine->changeStamp();
            ASSERT_TRUE(theirs->insert(rec(40 + i, "z")).ok());
            ASSERT_TRUE(mine->refresh().ok());
            ASSERT_GT(mine->changeStamp(), before) << "commit " << i;
        }
        return;
    }
    // Another engine writer's commit shows in the lock file's counter before any look, and
    // the look that follows keeps the stamp where it then stood.
    const std::uint64_t before = mine->changeStamp();
    ASSERT_TRUE(theirs->insert(rec(30, "z")).ok());
    const std::uint64_t seen = mine->changeStamp();
    EXPECT_GT(seen, before);
    ASSERT_TRUE(mine->first().ok());
    EXPECT_EQ(mine->changeStamp(), seen);
}

// The caller's bugs a session asserts, on every driver: a cursor used on another thread
// than its session's, and a session ended while one of its cursors lives. Builds with
// assertions on (the checked build) stop there; the others do not check.
using CursorTiesDeathTest = DriverTest;

TEST_P(CursorTiesDeathTest, CursorOffItsThreadOrOutlivingItsSessionStops) {
#ifdef NDEBUG
    GTEST_SKIP() << "assertions are off in this build";
#else
    const std::string path = createTable("T.DB", keyedSchema());
    auto c = open(path);
    EXPECT_DEATH(
        {
            std::thread other([&] { (void)c->first(); });
            other.join();
        },
        "onOwnThread");
    EXPECT_DEATH(
        {
            std::unique_ptr<engine::Session> other(tableEngineCreateSession(engine::kApiVersion, nullptr));
            std::unique_ptr<engine::Cursor> theirs;
            (void)other->openTable("", path, engine::OpenMode::Shared, engine::Access::ReadWrite, &theirs);
            other.reset();
        },
        "outlives");
    EXPECT_EQ(c->first().code, engine::AtEnd) << "the cursor of this process is untouched";
#endif
}

INSTANTIATE_FOR_EACH_CURSOR(MoveTest);
INSTANTIATE_FOR_EACH_CURSOR(NumberingTest);
INSTANTIATE_FOR_EACH_CURSOR(ChangeStampTest);
// Session ties are the engine's sessions': the in-memory cursor has none.
INSTANTIATE_FOR_EACH_DRIVER(CursorTiesDeathTest);

}  // namespace
}  // namespace engine_test
