// damage_test.cpp — damaged tables: damage in the numbering, the header and the file's length
// reported as Corrupt, every write refused afterwards (in this session, a new one and another
// process), and the readable records salvaged into a new table.
#include "test_support.h"

#include <sqlite3.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <tuple>

namespace engine_test {
namespace {

using engine::Status;

// Enough records to fill many numbering blocks: at the 16 a block that makeTable asks for, 600
// records come to roughly 37 blocks, so a case can spoil one and leave the others whole.
constexpr int kRecords = 600;

// Raw SQL on a table file goes through the engine's page layer ("tableengine", registered once
// the engine has opened a table), so the damage a case makes is in the table's content while
// every page still passes its checksum.
int openRaw(const std::string& path, sqlite3** db) {
    // The handle has to be closed by the caller even when this fails, since SQLite usually hands
    // one back along with the error. An unregistered "tableengine" also ends in an error, so the
    // engine must have been at work in this process first.
    return sqlite3_open_v2(path.c_str(), db, SQLITE_OPEN_READWRITE, "tableengine");
}

// The assertion returns from this helper alone, so when the file cannot be opened the calling test
// is marked failed but runs on.
void sqlite(const std::string& path, const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(openRaw(path, &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
}

// Returns the first column of the first row, or -1 when opening, preparing or stepping fails or
// there is no row. Callers rely on the -1: they assert that a page number is positive, or skip a
// count that could not be taken.
std::int64_t sqliteScalar(const std::string& path, const std::string& sql) {
    sqlite3* db = nullptr;
    sqlite3_stmt* st = nullptr;
    std::int64_t v = -1;
    if (openRaw(path, &db) == SQLITE_OK && sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW)
        v = sqlite3_column_int64(st, 0);
    // Reached on failure too. Finalizing a null statement and closing a null handle do nothing, so
    // no path needs its own cleanup.
    sqlite3_finalize(st);
    sqlite3_close(db);
    return v;
}

// Writes straight to the file beneath the page layer, so unlike the SQL helpers it leaves the
// page's checksum as it was. Without O_TRUNC the rest of the file and its length stay unchanged.
void overwrite(const std::string& path, off_t offset, const std::string& bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), offset), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
}

// Goes beneath the page layer like overwrite, but reads the byte first so that exactly one bit
// differs. Bits count from 0, the lowest, to 7; flipping the same bit again restores the byte.
void flipBit(const std::string& path, off_t offset, int bit) {
    const int fd = ::open(path.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    unsigned char b = 0;
    ASSERT_EQ(::pread(fd, &b, 1, offset), 1);
    b ^= static_cast<unsigned char>(1u << bit);
    ASSERT_EQ(::pwrite(fd, &b, 1, offset), 1);
    ::close(fd);
}

// Looks through the whole error stack and accepts an exact match in either field, so a test need
// not know at which depth the engine added the line.
bool names(const Status& s, const std::string& text) {
    for (const auto& e : s.stack)
        if (e.text == text || e.context == text) return true;
    return false;
}

/// Reads everything a user of the table would: the count, every record by number, every
/// record in turn. The first failure, or Ok.
Status readEverything(engine::Cursor& c) {
    // The order widens the search step by step: the count, then the numbering through setSeqNo,
    // then the records through a full scan. A count of 0 skips the numbered loop and leaves the
    // scan to decide.
    std::int64_t n = 0;
    if (Status s = c.recordCount(&n); !s) return s;
    for (std::int64_t i = 1; i <= n; ++i)
        if (Status s = c.setSeqNo(i); !s) return s;
    Status s = c.first();
    for (; s.ok(); s = c.next()) {}
    // The scan stops at the first status that isn't Ok. AtEnd is the normal way out and becomes
    // Ok; anything else is the failure to report.
    return s.code == engine::AtEnd ? Status{} : s;
}

// One kind of damage. The name becomes part of the test's name, so it must be unique and made of
// letters and digits; the function gets the path of a filled table with no cursor of the test open
// on it.
struct DamageCase {
    const char* name;
    std::function<void(const std::string& path)> damage;
};

class Damaged : public EngineTest, public testing::WithParamInterface<DamageCase> {
protected:
    /// A keyed table of kRecords records in numbering blocks of about 16.
    std::string makeTable() {
        const std::string path = createTable("D.DB", keyedSchema());
        // The block size is set before the first record goes in, so the insertBatch below already
        // builds its blocks to it. createTable has to come before this, both for the table and for
        // the page layer that sqlite opens it with.
        sqlite(path, "INSERT INTO te_meta(name, value) VALUES('block_target', 16)");
        auto c = open(path);
        std::vector<engine::Record> rows;
        for (int i = 1; i <= kRecords; ++i) rows.push_back(rec(i, "name " + std::to_string(i)));
        EXPECT_TRUE(c->insertBatch(rows).ok());
        return path;
    }
};

// Damage may show at either of two points, when the table is opened or when it is read, and both
// must give the same Corrupt status. Whether a cursor came back then decides which refusals can be
// tried.
TEST_P(Damaged, IsReportedAsCorruptAndRefusesWrites) {
    const std::string path = makeTable();
    GetParam().damage(path);
    std::unique_ptr<engine::Cursor> c;
    Status s = session_->openTable("", path, engine::OpenMode::Shared, engine::Access::ReadWrite, &c);
    if (s.ok()) s = readEverything(*c);
    ASSERT_EQ(s.code, engine::Corrupt) << (s.stack.empty() ? "no error" : s.stack.back().text);
    EXPECT_EQ(s.stack.front().text, "Corrupt table.");

    // Every write is refused from now on, naming the table: in this session ...
    if (c) {
        // Keys 601, 602 and 603 are used for the attempted inserts, none of which is in the table,
        // so a refusal cannot be mistaken for a duplicate key.
        s = c->insert(rec(kRecords + 1, "new"));
        EXPECT_EQ(s.code, engine::Corrupt);
        EXPECT_TRUE(names(s, "Table: " + path));
        // Locking, changing and removing need a current record. Some damage keeps even the first
        // record from being reached, and then these three are skipped.
        if (c->first().ok()) {
            EXPECT_EQ(c->lockRecord().code, engine::Corrupt);
            EXPECT_EQ(c->modify(rec(1, "changed")).code, engine::Corrupt);
            EXPECT_EQ(c->remove().code, engine::Corrupt);
        }
        EXPECT_EQ(c->insertBatch({rec(kRecords + 2, "more")}).code, engine::Corrupt);
    } else {
        EXPECT_EQ(session_->openTable("", path, engine::OpenMode::Shared, engine::Access::ReadWrite, &c).code,
                  engine::Corrupt)
            << "a table that cannot be opened for its damage is not written either";
    }
    // ... in another session ...
    auto other = std::unique_ptr<engine::Session>(tableEngineCreateSession(engine::kApiVersion, nullptr));
    std::unique_ptr<engine::Cursor> d;
    // Either outcome is accepted for the open, because some damage already stops it; only a cursor
    // that does come back has to refuse the insert.
    if (other->openTable("", path, engine::OpenMode::Shared, engine::Access::ReadWrite, &d).ok()) {
        EXPECT_EQ(d->insert(rec(kRecords + 3, "other")).code, engine::Corrupt);
    }
    // ... and in another process, which learns it from the lock file.
    std::string out;
    EXPECT_NE(run({TABLETOOL_PATH, "set", path, "1", "Name=x"}, &out), 0);
    EXPECT_NE(out.find("Corrupt table."), std::string::npos) << out;
    // The cursors are held until the other process has run, so it meets the table while this one
    // still has it open, and are let go before the raw query below.
    c.reset();
    d.reset();
    // (Where the damage keeps SQLite from answering, the writes' absence cannot be counted.)
    const std::int64_t written =
        sqliteScalar(path, "SELECT count(*) FROM data WHERE Name IN ('new', 'more', 'other', 'x', 'changed')");
    // The query looks for the name each attempted insert or change would have left, 'x' being the
    // tool's. A result of -1 means it could not be answered, which says nothing about writes.
    if (written >= 0) {
        EXPECT_EQ(written, 0) << "nothing was written";
    }
}

// Each case runs on its own table from makeTable. The first six go through SQL, so only the
// meaning of the content is wrong; the rest change the bytes or the length of the file itself. In
// SQLite's header, bytes 16, 19 and 21 belong to the page size, the read version and the payload
// fraction, so each flip leaves a value the format doesn't allow or expect.
INSTANTIATE_TEST_SUITE_P(
    , Damaged,
    testing::Values(
        DamageCase{"NumberingCountRaised",
                   [](const std::string& p) {
                       sqlite(p, "UPDATE te_blocks SET cnt = cnt + 1 WHERE bid = (SELECT max(bid) FROM te_blocks)");
                   }},
        DamageCase{"NumberingCountNegative",
                   [](const std::string& p) {
                       sqlite(p, "UPDATE te_blocks SET cnt = -1 WHERE bid = (SELECT max(bid) FROM te_blocks)");
                   }},
        DamageCase{"NumberingBlockLost",
                   [](const std::string& p) {
                       sqlite(p, "DELETE FROM te_blocks WHERE bid = (SELECT max(bid) FROM te_blocks)");
                   }},
        DamageCase{"NumberingFirstBlockGone",
                   [](const std::string& p) { sqlite(p, "UPDATE te_blocks SET s0 = 1 WHERE s0 IS NULL"); }},
        DamageCase{
            "StoredCountChanged",
            [](const std::string& p) { sqlite(p, "UPDATE te_meta SET value = value + 5 WHERE name = 'count'"); }},
        DamageCase{"StoredCountBitFlip",
                   [](const std::string& p) {
                       // SQLite has no exclusive-or operator, so this toggles the bit worth 64 by
                       // hand. For 600, which has it set, (600 | 64) is 600 and (600 & 64) is 64,
                       // giving 536; a value without the bit would gain 64.
                       sqlite(p, "UPDATE te_meta SET value = (value | 64) - (value & 64) WHERE name = 'count'");
                   }},
        DamageCase{"HeaderPageSizeFlipped", [](const std::string& p) { flipBit(p, 16, 0); }},
        DamageCase{"HeaderPayloadFractionFlipped", [](const std::string& p) { flipBit(p, 21, 0); }},
        DamageCase{"HeaderReadVersionFlipped", [](const std::string& p) { flipBit(p, 19, 0); }},
        DamageCase{"TruncatedToHalf",
                   [](const std::string& p) {
                       struct stat st;
                       ASSERT_EQ(::stat(p.c_str(), &st), 0);
                       // The page size is asked for before the cut, while SQLite can still read
                       // the file.
                       const off_t page = sqliteScalar(p, "PRAGMA page_size");
                       // Rounds half the length down to a page boundary, so every page left is
                       // whole and what is wrong is that pages are missing. With 4096-byte pages,
                       // 100000 bytes become 50000, then 12 pages, or 49152 bytes.
                       ASSERT_EQ(::truncate(p.c_str(), st.st_size / 2 / page * page), 0);
                   }},
        DamageCase{"DataPageHeaderFlipped",
                   [](const std::string& p) {
                       // OFFSET 1 takes the second leaf page of the records in page order.
                       const std::int64_t page = sqliteScalar(p,
                                                              "SELECT pageno FROM dbstat WHERE name = 'data' AND "
                                                              "pagetype = 'leaf' ORDER BY pageno LIMIT 1 OFFSET 1");
                       ASSERT_GT(page, 0);
                       // SQLite numbers pages from 1, so page n starts at (n - 1) times the page
                       // size. The first byte of a table leaf is 13, and flipping bit 6 makes it
                       // 77, which is no page type.
                       flipBit(p, (page - 1) * sqliteScalar(p, "PRAGMA page_size"), 6);  // its page type
                   }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(EngineTest, CheckedDamageStopsWritesUntilACheckFindsNone) {
    const std::string path = createTable("C.DB", keyedSchema());
    ASSERT_TRUE(open(path)->insert(rec(1, "a")).ok());
    // Done through SQL, so the pages stay consistent and it takes checkTable's look at the fields
    // to find it. The table has one record, hence the 1 in the message expected below.
    sqlite(path, "UPDATE data SET Name = NULL");  // a required field emptied behind the engine's back
    const Status s = session_->checkTable(path);
    ASSERT_EQ(s.code, engine::Corrupt);
    EXPECT_TRUE(names(s, "Field Name holds 1 empty values in a required field."));
    std::string out;
    EXPECT_NE(run({TABLETOOL_PATH, "set", path, "1", "Name=b"}, &out), 0);
    EXPECT_NE(out.find("Corrupt table."), std::string::npos) << out;
    sqlite(path, "UPDATE data SET Name = 'a'");  // repaired
    // The refusal outlasts the repair itself; it is this clean check that lets the tool's next
    // write through.
    ASSERT_TRUE(session_->checkTable(path).ok());
    EXPECT_EQ(run({TABLETOOL_PATH, "set", path, "1", "Name=b"}, &out), 0) << out;
}

// Damage found by one process (reading, or checking) refuses writes in the next, with no lock
// file left to carry a mark, until a check finds the table sound again.
TEST_F(EngineTest, DamageFoundInOneProcessRefusesWritesInTheNext) {
    // The two commands come upon the damage differently, one by reading the records out and one by
    // checking, and each gets its own table.
    for (const char* finder : {"export", "check"}) {
        SCOPED_TRACE(finder);
        const std::string path = createTable(std::string(finder) + ".DB", keyedSchema());
        {
            // The scope closes the cursor before the file is copied and altered byte by byte.
            auto c = open(path);
            std::vector<engine::Record> rows;
            for (int i = 1; i <= kRecords; ++i) rows.push_back(rec(i, "name " + std::to_string(i)));
            ASSERT_TRUE(c->insertBatch(rows).ok());
        }
        // One bit of the last leaf page of the records: record 1, which `set` writes, is elsewhere.
        const std::int64_t page = sqliteScalar(
            path, "SELECT pageno FROM dbstat WHERE name = 'data' AND pagetype = 'leaf' ORDER BY pageno DESC LIMIT 1");
        // Fails on the -1 of an unanswered query as well as on page 1, which holds the file's
        // header.
        ASSERT_GT(page, 1);
        // Taken before the bit is flipped, as the source for the repair further down.
        const std::string copy = path + ".copy";
        ASSERT_EQ(run({"/bin/cp", path, copy}), 0);
        // Lands in the body of the page, past its header: for page 30 that is 29 * 4096 + 2000 =
        // 120784. The page's checksum no longer matches, whatever the byte meant.
        flipBit(path, (page - 1) * 4096 + 2000, 3);
        std::string out;
        EXPECT_EQ(run({TABLETOOL_PATH, finder, path}, &out), 1);
        EXPECT_NE(out.find("Corrupt table."), std::string::npos) << out;
        // With these gone and record 1 on an intact page, the refusal that follows has to come
        // from what the finding process left elsewhere.
        for (const char* suffix : {".lck", "-wal", "-shm"}) ::unlink((path + suffix).c_str());
        EXPECT_EQ(run({TABLETOOL_PATH, "set", path, "1", "Name=b"}, &out), 1) << out;
        EXPECT_NE(out.find("Corrupt table."), std::string::npos) << out;
        // Repaired in place (the same file): a check finds it sound, and writes go through.
        ASSERT_EQ(run({"/bin/dd", "if=" + copy, "of=" + path, "conv=notrunc", "status=none"}), 0);
        EXPECT_EQ(run({TABLETOOL_PATH, "check", path}, &out), 0) << out;
        EXPECT_EQ(run({TABLETOOL_PATH, "set", path, "1", "Name=b"}, &out), 0) << out;
    }
}

TEST_F(EngineTest, NewTableUnderADamagedOnesNameIsWritable) {
    const std::string path = createTable("N.DB", keyedSchema());
    ASSERT_TRUE(open(path)->insert(rec(1, "a")).ok());
    // The stored count says 7 where there is one record, enough for setSeqNo to report Corrupt and
    // the table to be marked.
    sqlite(path, "UPDATE te_meta SET value = 7 WHERE name = 'count'");
    auto c = open(path);
    std::int64_t n = 0;
    ASSERT_EQ(c->setSeqNo(1).code, engine::Corrupt);
    c.reset();
    // The .lck file is not in this list, unlike in the test above, so a lock file left by the old
    // table is still there when the new one takes its name.
    for (const char* suffix : {"", "-wal", "-shm"}) ::unlink((path + suffix).c_str());
    createTable("N.DB", keyedSchema());
    c = open(path);
    EXPECT_TRUE(c->insert(rec(1, "fresh")).ok()) << "the mark belongs to the old file";
    EXPECT_TRUE(c->recordCount(&n).ok());
    EXPECT_EQ(n, 1);
}

TEST_F(EngineTest, SetSaysWhatTheEngineSaid) {
    const std::string path = createTable("S.DB", keyedSchema());
    ASSERT_TRUE(open(path)->insert(rec(1, "a")).ok());
    std::string out;
    EXPECT_EQ(run({TABLETOOL_PATH, "set", path, "2", "Name=b"}, &out), 1);
    // A missing record is an ordinary error and gives this one line, with no talk of damage.
    EXPECT_EQ(out, "tabletool: no record number 2\n");
    sqlite(path, "UPDATE te_blocks SET cnt = 5");
    EXPECT_EQ(run({TABLETOOL_PATH, "set", path, "1", "Name=b"}, &out), 1);
    // rfind from position 0 can match only at the very start, so this tests a prefix; the rest of
    // the error stack may follow it. It also relies on run replacing the earlier output, not
    // adding to it.
    EXPECT_EQ(out.rfind("tabletool: Corrupt table.\n", 0), 0u) << out;
    EXPECT_NE(out.find("Table: " + path), std::string::npos) << out;
}

TEST_F(EngineTest, SalvageCopiesEveryReadableRecord) {
    engine::Schema schema;
    schema.fields = {field("Id", engine::FieldType::AutoInc), field("Name", engine::FieldType::Alpha, 40),
                     field("Notes", engine::FieldType::Memo)};
    schema.keyFieldCount = 1;
    const std::string path = createTable("SRC.DB", schema);
    constexpr int kCount = 2000;
    {
        auto c = open(path);
        std::vector<engine::Record> rows;
        // The ids are left for the engine to assign, and since they follow the order of insertion,
        // record n is named "row n". The later checks rest on that pairing. Memo lengths run from
        // 0 to 300 bytes: row 6 gets 300, row 7 none.
        for (int i = 1; i <= kCount; ++i)
            rows.push_back({std::monostate{}, "row " + std::to_string(i), std::string(i % 7 * 50, 'm')});
        ASSERT_TRUE(c->insertBatch(rows).ok());
        ASSERT_TRUE(c->setSeqNo(5).ok());
        ASSERT_TRUE(c->remove().ok());  // a gap in the ids, which the copy keeps
    }
    engine::Session::SalvageResult sound;
    ASSERT_TRUE(session_->salvageTable(path, file("WHOLE.DB"), &sound).ok());
    // 2000 inserted less the one removed makes 1999. Had the copy numbered its records afresh, old
    // id 6 would have become 5 and the comparison of the id columns would fail.
    EXPECT_EQ(sound.copied, kCount - 1);
    EXPECT_FALSE(sound.unreadable);
    auto whole = open(file("WHOLE.DB"));
    auto original = open(path);
    EXPECT_EQ(column(*whole, 0), column(*original, 0)) << "autoinc values kept";
    EXPECT_EQ(column(*whole, 2), column(*original, 2));
    // Closes the source before its bytes are changed underneath it.
    original.reset();

    const std::int64_t page = sqliteScalar(
        path, "SELECT pageno FROM dbstat WHERE name = 'data' AND pagetype = 'leaf' ORDER BY pageno LIMIT 1 OFFSET 10");
    ASSERT_GT(page, 0);
    overwrite(path, (page - 1) * sqliteScalar(path, "PRAGMA page_size"), "\xff");  // no page type
    ASSERT_EQ(session_->checkTable(path).code, engine::Corrupt);
    engine::Session::SalvageResult damaged;
    ASSERT_TRUE(session_->salvageTable(path, file("SAVED.DB"), &damaged).ok());
    EXPECT_TRUE(damaged.unreadable);
    EXPECT_LT(damaged.copied, kCount - 1);
    // Together with the line above this allows between 1 and 198 lost records out of 1999.
    EXPECT_GT(damaged.copied, kCount - 200) << "only the damaged page's records are lost";
    EXPECT_TRUE(session_->checkTable(file("SAVED.DB")).ok());
    auto saved = open(file("SAVED.DB"));
    std::int64_t n = 0;
    ASSERT_TRUE(saved->recordCount(&n).ok());
    EXPECT_EQ(n, damaged.copied);
    // Every copied record is the original one.
    const auto ids = column(*saved, 0), names = column(*saved, 1);
    // Compares by id, not by position, so neither the removed record nor the lost page upsets it.
    for (std::size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(names[i], "row " + ids[i]);
    EXPECT_TRUE(saved->insert({std::monostate{}, "after", std::monostate{}}).ok()) << "the copy is a sound table";

    EXPECT_EQ(session_->salvageTable(path, file("SAVED.DB"), &damaged).code, engine::IoError) << "never overwrites";
}

// With its first page damaged (SQLite's header and the list of the file's b-trees) a table does
// not open at all; salvage then reads the structure and the records straight from the pages.
TEST_F(EngineTest, SalvageReadsTheLeafPagesWhenTheFirstPageIsDamaged) {
    engine::Schema schema;
    schema.fields = {field("Id", engine::FieldType::AutoInc), field("Name", engine::FieldType::Alpha, 40),
                     field("Notes", engine::FieldType::Memo), field("Score", engine::FieldType::Number)};
    schema.keyFieldCount = 1;
    constexpr int kCount = 3000;
    // Page 1 of a plain and of a protected table; the root of the record tree (the index of
    // its leaf pages), where the table still opens but the record tree leads nowhere.
    for (const auto& [name, isProtected, rootDamaged] :
         {std::make_tuple("F", false, false), std::make_tuple("P", true, false), std::make_tuple("R", false, true)}) {
        SCOPED_TRACE(name);
        const std::string path = createTable(std::string(name) + ".DB", schema);
        {
            auto c = open(path);
            std::vector<engine::Record> rows;
            // Every fifth record has a 6000-byte memo, more than a 4096-byte page holds, so
            // salvage must also put together values that spread over several pages. The half in
            // each score is exact in binary and compares without rounding.
            for (int i = 1; i <= kCount; ++i)
                rows.push_back({std::monostate{}, "row " + std::to_string(i),
                                std::string(i % 5 == 0 ? 6000 : i % 7 * 50, 'm'), i + 0.5});
            ASSERT_TRUE(c->insertBatch(rows).ok());
        }
        if (isProtected) {
            ASSERT_TRUE(session_->addPassword("pw").ok());
            ASSERT_TRUE(session_->setTablePassword(path, "pw").ok());
        }
        // Leaves salvage nothing but the table file: SQLite would prefer a page found in a
        // left-over -wal to the damaged one.
        for (const char* suffix : {".lck", "-wal", "-shm"}) ::unlink((path + suffix).c_str());
        if (rootDamaged) {
            // In dbstat the path '/' stands for the root page of a b-tree. The assertion below
            // also stops the test if the query failed.
            const std::int64_t root =
                sqliteScalar(path, "SELECT pageno FROM dbstat WHERE name = 'data' AND path = '/'");
            ASSERT_GT(root, 1);
            flipBit(path, (root - 1) * 4096 + 3000, 2);
        } else {
            // In the protected file page 1 starts 4096 bytes in, so the flip is at 7096 there and
            // at 3000 in a plain one. Both are past SQLite's 100-byte header.
            flipBit(path, (isProtected ? 4096 : 0) + 3000, 2);  // inside page 1
            std::unique_ptr<engine::Cursor> c;
            ASSERT_EQ(session_->openTable("", path, engine::OpenMode::Shared, engine::Access::ReadOnly, &c).code,
                      engine::Corrupt);
        }
        const std::string to = file(std::string(name) + "SAVED.DB");
        engine::Session::SalvageResult result;
        const Status s = session_->salvageTable(path, to, &result);
        ASSERT_TRUE(s.ok()) << s.stack.front().text;
        EXPECT_TRUE(result.unreadable) << "a page could not be read";
        EXPECT_EQ(result.copied, kCount) << "the damaged page holds no records: all of them come back";
        auto saved = open(to);
        ASSERT_TRUE(saved);
        const auto ids = column(*saved, 0), names = column(*saved, 1), notes = column(*saved, 2),
                   scores = column(*saved, 3);
        ASSERT_EQ(ids.size(), static_cast<std::size_t>(kCount));
        for (std::size_t i = 0; i < ids.size(); ++i) {
            const int id = std::stoi(ids[i]);
            EXPECT_EQ(names[i], "row " + ids[i]);
            // Works the memo length out again from the id, by the rule used for inserting: id 10
            // gives 6000, id 12 gives 5 * 50 = 250, id 14 gives 0 and so shows as "-".
            const std::size_t memo = id % 5 == 0 ? 6000u : static_cast<std::size_t>(id % 7 * 50);
            EXPECT_EQ(notes[i], memo ? std::string(memo, 'm') : "-") << "memo of " << id;  // an empty memo is no value
            EXPECT_EQ(scores[i], show(engine::Value(id + 0.5)));
        }
        EXPECT_TRUE(session_->checkTable(to).ok());
        if (isProtected) {
            // A new session has not been given "pw", while session_ has, which is why the copy
            // opened without trouble above.
            auto bare = std::unique_ptr<engine::Session>(tableEngineCreateSession(engine::kApiVersion, nullptr));
            std::unique_ptr<engine::Cursor> none;
            EXPECT_EQ(bare->openTable("", to, engine::OpenMode::Shared, engine::Access::ReadOnly, &none).code,
                      engine::InsufficientRights)
                << "the copy of a protected table is protected";
        }
    }
}

}  // namespace
}  // namespace engine_test
