// page_test.cpp — checked and encrypted pages: damage in a table file or its WAL reported as
// Corrupt, protected tables unreadable without their password (also to the sqlite3 shell),
// passwords tried in turn, tables of the older plain format, and password changes killed at
// random moments.
#include "test_support.h"

#include <fcntl.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

namespace engine_test {
namespace {

using engine::FieldType;

std::string readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

/// Offsets of `needle` in the file (empty when absent or no file).
std::vector<std::size_t> find(const std::string& path, const std::string& needle) {
    const std::string bytes = readBytes(path);
    std::vector<std::size_t> at;
    for (std::size_t p = bytes.find(needle); p != std::string::npos; p = bytes.find(needle, p + 1)) at.push_back(p);
    return at;
}

void flipBit(const std::string& path, std::size_t offset) {
    const int fd = ::open(path.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    unsigned char b = 0;
    ASSERT_EQ(::pread(fd, &b, 1, static_cast<off_t>(offset)), 1);
    b ^= 0x10;
    ASSERT_EQ(::pwrite(fd, &b, 1, static_cast<off_t>(offset)), 1);
    ::close(fd);
}

std::string memoText(int id) {
    std::string m = "memo-" + std::to_string(id) + ":";
    while (m.size() < 6000) m += "lorem ipsum ";
    return m + "MEMOTAIL-" + std::to_string(id);
}

engine::Schema notesSchema() {
    engine::Schema s;
    s.fields = {field("Id", FieldType::Long), field("Surname", FieldType::Alpha, 40), field("Notes", FieldType::Memo),
                field("Picture", FieldType::Blob)};
    s.keyFieldCount = 1;
    return s;
}

engine::Record notesRecord(int id) {
    return {std::int64_t{id}, "surname-" + std::to_string(id), memoText(id),
            engine::Bytes{0xB1, 0x0B, 0xC0, 0xDE, static_cast<std::uint8_t>(id)}};
}

/// Reads every record, every value; the first failure, else Ok.
engine::Status readAll(engine::Cursor& c, std::vector<engine::Record>* out = nullptr) {
    engine::Status s = c.first();
    engine::Record r;
    while (s.ok()) {
        if (s = c.read(&r); !s) return s;
        if (out) out->push_back(r);
        s = c.next();
    }
    return s.code == engine::AtEnd ? engine::Status{} : s;
}

/// Opens the table in a fresh session holding `passwords`, reads every record and checks it:
/// the first failure, else Ok.
engine::Status openReadCheck(const std::string& path, const std::vector<std::string>& passwords = {},
                             std::vector<engine::Record>* out = nullptr, engine::Session* reuse = nullptr) {
    std::unique_ptr<engine::Session> own(reuse ? nullptr : tableEngineCreateSession(engine::kApiVersion, nullptr));
    engine::Session* session = reuse ? reuse : own.get();
    for (const std::string& p : passwords) EXPECT_TRUE(session->addPassword(p).ok());
    std::unique_ptr<engine::Cursor> c;
    engine::Status s = session->openTable("", path, engine::OpenMode::Shared, engine::Access::ReadWrite, &c);
    if (s) s = readAll(*c, out);
    c.reset();
    if (s) s = session->checkTable(path);
    return s;
}

bool namesTable(const engine::Status& s, const std::string& path) {
    for (const auto& e : s.stack)
        if (e.context == "Table: " + path) return true;
    return false;
}

class PageTest : public EngineTest {
protected:
    /// A table of 30 records with memos (overflow pages) and blobs; protected when asked.
    std::string makeNotes(const std::string& name, const std::string& password = {}) {
        const std::string path = createTable(name, notesSchema());
        {
            auto c = open(path);
            std::vector<engine::Record> recs;
            for (int i = 1; i <= 30; ++i) recs.push_back(notesRecord(i));
            EXPECT_TRUE(c->insertBatch(recs).ok());
        }
        if (!password.empty()) {
            EXPECT_TRUE(session_->setTablePassword(path, password).ok());
        }
        return path;
    }
};

// --- Damage: a bit flipped or a file cut, found on read ---------------------------------

struct DamageCase {
    const char* name;
    bool encrypted;
    bool inWal;  // the damage is in a committed change still in the WAL
    // Damages the file: the table, or its WAL.
    std::function<void(const std::string& file)> damage;
};

class PageDamage : public PageTest, public testing::WithParamInterface<DamageCase> {};

TEST_P(PageDamage, IsReportedAsCorruptWithTheTablesPath) {
    const DamageCase& c = GetParam();
    const std::string path = makeNotes("D.DB", c.encrypted ? "pw" : "");
    std::unique_ptr<engine::Cursor> writer;
    if (c.inWal) {
        // A change committed into the WAL, kept there by a connection that stays open.
        ASSERT_TRUE(session_->addPassword("pw").ok());
        writer = open(path);
        ASSERT_TRUE(writer->setSeqNo(7).ok());
        engine::Record r = notesRecord(7);
        r[1] = std::string("walchange-7");
        r[2] = memoText(107);
        ASSERT_TRUE(writer->modify(r).ok());
        ASSERT_GT(std::filesystem::file_size(path + "-wal"), 0u);
    }
    ASSERT_TRUE(openReadCheck(path, {"pw"}).ok()) << "sound before the damage";
    c.damage(c.inWal ? path + "-wal" : path);
    const engine::Status s = openReadCheck(path, {"pw"});
    ASSERT_EQ(s.code, engine::Corrupt);
    EXPECT_EQ(s.stack.front().text, "Corrupt table.");
    EXPECT_TRUE(namesTable(s, path)) << "the table's path is in the context";
}

/// Flips a bit in the middle of where `needle` is stored (a record's text, a memo's tail).
std::function<void(const std::string&)> flipIn(const std::string& needle) {
    return [needle](const std::string& file) {
        const auto at = find(file, needle);
        ASSERT_FALSE(at.empty()) << needle << " not found in " << file;
        flipBit(file, at.back() + needle.size() / 2);
    };
}

/// Flips a bit in every page of the file (after `skip` bytes), one in each page.
std::function<void(const std::string&)> flipEachPage(std::size_t skip, std::size_t stride) {
    return [=](const std::string& file) {
        const std::size_t size = std::filesystem::file_size(file);
        for (std::size_t at = skip + 100; at < size; at += stride) flipBit(file, at);
    };
}

constexpr std::size_t kFrame = 24 + 4096;

/// Where a WAL's log ends: after its last frame that carries the WAL header's salts (the
/// file may go on with space written ahead of the log).
std::size_t walLogEnd(const std::string& wal) {
    const std::string bytes = readBytes(wal);
    std::size_t end = 32;
    while (end + kFrame <= bytes.size() && bytes.compare(end + 8, 8, bytes, 16, 8) == 0) end += kFrame;
    return end;
}

/// Cuts the file (a table, or a WAL at the end of its log) in the middle of its last page.
void cutLastPage(const std::string& file) {
    const bool wal = file.size() > 4 && file.compare(file.size() - 4, 4, "-wal") == 0;
    const auto end = wal ? walLogEnd(file) : std::filesystem::file_size(file);
    ASSERT_GT(end, 4096u);
    ASSERT_EQ(::truncate(file.c_str(), static_cast<off_t>(end - 2000)), 0);
}

INSTANTIATE_TEST_SUITE_P(, PageDamage,
                         testing::Values(DamageCase{"RecordPage", false, false, flipIn("surname-17")},
                                         DamageCase{"MemoOverflowPage", false, false, flipIn("MEMOTAIL-23")},
                                         DamageCase{"CutTable", false, false, cutLastPage},
                                         DamageCase{"RecordPageInWal", false, true, flipIn("walchange-7")},
                                         DamageCase{"MemoPageInWal", false, true, flipIn("MEMOTAIL-107")},
                                         DamageCase{"CutWal", false, true, cutLastPage},
                                         DamageCase{"EncryptedPages", true, false, flipEachPage(4096, 4096)},
                                         DamageCase{"CutEncryptedTable", true, false, cutLastPage},
                                         DamageCase{"EncryptedPagesInWal", true, true, flipEachPage(32 + 24, kFrame)},
                                         DamageCase{"CutEncryptedWal", true, true, cutLastPage}),
                         [](const auto& info) { return std::string(info.param.name); });

// A post's sync should flush the page it wrote and nothing more: the WAL's file is written
// ahead of its log, so posts overwrite space it already has; it grows in a few large steps,
// not with every post.
TEST_F(PageTest, PostsOverwriteTheWalsSpaceInsteadOfGrowingIt) {
    const std::string path = makeNotes("W.DB");
    auto writer = open(path);
    ASSERT_TRUE(writer->setSeqNo(3).ok());
    engine::Record r = notesRecord(3);
    const std::string wal = path + "-wal";
    std::uintmax_t size = 0;
    int growths = 0;
    for (int i = 0; i < 40; ++i) {
        r[1] = std::string("post-") + std::to_string(i);
        ASSERT_TRUE(writer->modify(r).ok());
        const auto now = std::filesystem::file_size(wal);
        ASSERT_LE(walLogEnd(wal), now);
        if (now != size) ++growths;
        size = now;
    }
    EXPECT_GE(walLogEnd(wal), 40 * kFrame) << "every post is in the log";
    EXPECT_LE(growths, 3) << "the WAL grew with the posts";
    std::vector<engine::Record> records;
    ASSERT_TRUE(openReadCheck(path, {}, &records).ok());
    EXPECT_EQ(show(records[2][1]), "post-39");
}

// Each page alone: a protected table with any one page tampered with reads as Corrupt.
TEST_F(PageTest, EachTamperedPageOfAProtectedTableIsCorrupt) {
    const std::string path = makeNotes("E.DB", "pw");
    const std::string copy = file("copy.DB");
    const std::size_t pages = (std::filesystem::file_size(path) - 4096) / 4096;
    ASSERT_GT(pages, 10u);
    for (std::size_t page = 0; page < pages; ++page) {
        std::filesystem::copy_file(path, copy, std::filesystem::copy_options::overwrite_existing);
        flipBit(copy, 4096 + page * 4096 + (page * 997) % 4096);
        // One session for all: the key is derived once.
        const engine::Status s = openReadCheck(copy, {"pw"}, nullptr, session_.get());
        EXPECT_EQ(s.code, engine::Corrupt) << "page " << page + 1;
    }
}

// --- Protected tables: nothing readable without the password ----------------------------

TEST_F(PageTest, ProtectedTableRevealsNothingInItsFileOrWal) {
    const std::string path = makeNotes("S.DB", "open sesame");
    ASSERT_TRUE(session_->addPassword("open sesame").ok());
    auto writer = open(path);
    ASSERT_TRUE(writer->insert(notesRecord(99)).ok());  // into the WAL, kept there while open
    ASSERT_GT(std::filesystem::file_size(path + "-wal"), 0u);

    const std::vector<std::string> secrets = {"Surname",
                                              "Picture",
                                              "surname-1",
                                              "surname-99",
                                              "lorem ipsum",
                                              "MEMOTAIL",
                                              std::string("\xB1\x0B\xC0\xDE", 4),
                                              "open sesame",
                                              "te_meta",
                                              "argon2"};
    for (const std::string& f : {path, path + "-wal"})
        for (const std::string& secret : secrets)
            EXPECT_TRUE(find(f, secret).empty()) << secret << " readable in " << f;

    if (!std::filesystem::exists("/usr/bin/sqlite3")) GTEST_SKIP() << "no sqlite3 shell (scripts/deps.sh installs it)";
    std::string out;
    run({"/usr/bin/sqlite3", path, ".dump"}, &out);
    EXPECT_NE(out.find("file is not a database"), std::string::npos) << out;
    for (const std::string& secret : secrets) EXPECT_EQ(out.find(secret), std::string::npos) << secret;
    EXPECT_NE(run({"/usr/bin/sqlite3", path, "SELECT * FROM data"}, &out), 0) << out;
}

struct PasswordCase {
    const char* name;
    std::vector<std::string> list;
    bool opens;
};

class PasswordList : public PageTest, public testing::WithParamInterface<PasswordCase> {};

TEST_P(PasswordList, OpensOnlyWithTheRightOneAmongThem) {
    const std::string path = makeNotes("L.DB", "right one");
    std::vector<engine::Record> records;
    const engine::Status s = openReadCheck(path, GetParam().list, &records);
    if (GetParam().opens) {
        ASSERT_TRUE(s.ok()) << s.stack.front().text;
        ASSERT_EQ(records.size(), 30u);
        EXPECT_EQ(show(records[16][1]), "surname-17");
        EXPECT_EQ(show(records[16][2]), memoText(17));
    } else {
        EXPECT_EQ(s.code, 0x2902);
        EXPECT_EQ(s.stack.front().text, "Insufficient table rights.");
    }
}

INSTANTIATE_TEST_SUITE_P(, PasswordList,
                         testing::Values(PasswordCase{"None", {}, false}, PasswordCase{"Wrong", {"wrong"}, false},
                                         PasswordCase{"SeveralWrong", {"a", "Right one", "right one "}, false},
                                         PasswordCase{"Right", {"right one"}, true},
                                         PasswordCase{"RightAmongWrong", {"a", "b", "right one", "c"}, true}),
                         [](const auto& info) { return std::string(info.param.name); });

struct HeaderCase {
    const char* name;
    std::size_t offset, length;  // bytes of the clear header to zero
    std::uint16_t code;  // with the right password
};

class ProtectedHeaderChange : public PageTest, public testing::WithParamInterface<HeaderCase> {};

// Clearing what the header holds never opens the table without its password.
TEST_P(ProtectedHeaderChange, NeverOpensWithoutThePassword) {
    const HeaderCase& c = GetParam();
    const std::string path = makeNotes("H.DB", "pw");
    const int fd = ::open(path.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    const std::string zeros(c.length, '\0');
    ASSERT_EQ(::pwrite(fd, zeros.data(), zeros.size(), static_cast<off_t>(c.offset)), static_cast<ssize_t>(c.length));
    ::close(fd);
    EXPECT_NE(openReadCheck(path).code, engine::Ok);
    EXPECT_EQ(openReadCheck(path, {"pw"}).code, c.code);
}

INSTANTIATE_TEST_SUITE_P(, ProtectedHeaderChange,
                         testing::Values(HeaderCase{"Magic", 0, 16, engine::NotATable},
                                         HeaderCase{"Salt", 48, 16, 0x2902}, HeaderCase{"CheckBlock", 64, 72, 0x2902},
                                         HeaderCase{"WholeHeader", 0, 4096, engine::NotATable}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Tables of the older plain format ----------------------------------------------------

/// Copies a table into the older format (no reserved bytes, no "pages" row) with plain
/// SQLite, as tables were before pages were checked.
void makePlainCopy(const std::string& from, const std::string& to) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(to.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI, "unix"),
              SQLITE_OK);
    const std::string attach = "ATTACH 'file:" + from + "?vfs=tableengine' AS src";
    ASSERT_EQ(sqlite3_exec(db, attach.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    std::vector<std::pair<std::string, std::string>> objects;
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db,
                       "SELECT type, name, sql FROM src.sqlite_schema WHERE sql NOT NULL AND name NOT LIKE 'sqlite_%' "
                       "ORDER BY type DESC",
                       -1, &st, nullptr);
    while (sqlite3_step(st) == SQLITE_ROW)
        objects.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 1)),
                             reinterpret_cast<const char*>(sqlite3_column_text(st, 2)));
    sqlite3_finalize(st);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    for (const auto& [name, sql] : objects)
        ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    for (const auto& [name, sql] : objects) {
        if (sql.rfind("CREATE TABLE", 0) != 0) continue;
        const std::string copy = "INSERT INTO main.\"" + name + "\" SELECT * FROM src.\"" + name + "\"";
        ASSERT_EQ(sqlite3_exec(db, copy.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    }
    sqlite3_exec(db, "INSERT INTO main.sqlite_sequence SELECT * FROM src.sqlite_sequence", nullptr, nullptr, nullptr);
    sqlite3_exec(db, "DELETE FROM te_meta WHERE name = 'pages'", nullptr, nullptr, nullptr);
    ASSERT_EQ(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
}

TEST_F(PageTest, PlainTableKeepsWorkingAndGainsChecksumsWhenRewritten) {
    const std::string source = makeNotes("N.DB");
    const std::string path = file("OLD.DB");
    makePlainCopy(source, path);
    ASSERT_EQ(readBytes(path)[20], 0) << "no reserved bytes";
    {
        auto c = open(path);
        ASSERT_TRUE(c->setSeqNo(3).ok());
        engine::Record r = notesRecord(3);
        r[1] = std::string("changed-3");
        ASSERT_TRUE(c->modify(r).ok());
        EXPECT_EQ(session_->rewriteTable(path).code, engine::TableBusy) << "refused while open";
        EXPECT_EQ(session_->setTablePassword(path, "x").code, engine::TableBusy);
    }
    std::vector<engine::Record> before, after;
    ASSERT_TRUE(openReadCheck(path, {}, &before).ok());
    ASSERT_TRUE(session_->rewriteTable(path).ok());
    EXPECT_EQ(readBytes(path)[20], 8) << "a checksum's room in every page";
    ASSERT_TRUE(openReadCheck(path, {}, &after).ok());
    EXPECT_EQ(after, before);
    EXPECT_EQ(show(after[2][1]), "changed-3");
    EXPECT_FALSE(std::filesystem::exists(path + ".rewrite"));
    flipIn("surname-12")(path);
    EXPECT_EQ(openReadCheck(path).code, engine::Corrupt);
}

// A flipped header byte cannot make a checksummed table read as an unchecked one.
TEST_F(PageTest, ReservedByteCountMustMatchTheDescription) {
    const std::string path = makeNotes("R.DB");
    const int fd = ::open(path.c_str(), O_RDWR);
    const char zero = 0;
    ASSERT_EQ(::pwrite(fd, &zero, 1, 20), 1);
    ::close(fd);
    EXPECT_EQ(openReadCheck(path).code, engine::Corrupt);
}

// --- passwd killed at random moments: the old table or the new, never neither ------------

TEST_F(PageTest, PasswordChangeKilledAtRandomMomentsLeavesOldOrNew) {
    const std::string path = makeNotes("K.DB");
    std::vector<engine::Record> expected;
    ASSERT_TRUE(openReadCheck(path, {}, &expected).ok());
    const std::vector<std::string> cycle = {"first pw", "second pw", ""};  // set, change, remove
    std::string current;  // the table's password now ("" = none)
    std::mt19937 rng(20261216);
    double fullMs = 0;
    int olds = 0, news = 0;
    for (int round = 0; round < 10; ++round) {
        const std::string next = cycle[static_cast<std::size_t>(round) % cycle.size()] == current
            ? cycle[static_cast<std::size_t>(round + 1) % cycle.size()]
            : cycle[static_cast<std::size_t>(round) % cycle.size()];
        Child child({TABLETOOL_PATH, "passwd", path}, {}, true);
        child.write((current.empty() ? "" : current + "\n") + next + "\n");
        child.closeInput();
        const auto start = std::chrono::steady_clock::now();
        if (round == 0) {
            // One full run first: how long a change takes, for the moments to kill at.
            ASSERT_EQ(child.wait(), 0) << child.readAll();
            fullMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        } else {
            std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(
                std::uniform_real_distribution<double>(0, fullMs * 1.1)(rng)));
            child.kill(SIGKILL);
            child.wait();
        }
        // Which table is there: protected or not, and by which password.
        const bool isProtected = readBytes(path).rfind(std::string("tableengine\0prot", 16), 0) == 0;
        std::vector<engine::Record> records;
        engine::Status s;
        std::string now;
        if (!isProtected) {
            now = "";
            s = openReadCheck(path, {}, &records);
        } else {
            now = openReadCheck(path, {current}).ok() && !current.empty() ? current : next;
            s = openReadCheck(path, {now}, &records);
        }
        ASSERT_TRUE(s.ok()) << "round " << round << ": " << s.stack.front().text;
        ASSERT_TRUE(now == current || now == next) << "round " << round;
        EXPECT_EQ(records, expected) << "round " << round;
        (now == current ? olds : news)++;
        current = now;
    }
    std::printf("passwd killed: %d rounds left the old table, %d the new\n", olds, news);
}

// --- A damaged log: the WAL of a killed writer, damaged before the next opener replays it ---

/// Offsets of the frames of a WAL's log that end a commit (their header's commit field is set).
std::vector<std::size_t> commitFrames(const std::string& wal) {
    const std::string bytes = readBytes(wal);
    std::vector<std::size_t> at;
    for (std::size_t f = 32; f < walLogEnd(wal); f += kFrame)
        if (bytes.compare(f + 4, 4, std::string(4, '\0')) != 0) at.push_back(f);
    return at;
}

struct LogDamageCase {
    const char* name;
    bool encrypted;
    bool reported;  // Corrupt; otherwise the torn end is dropped and the rest opens
    std::function<void(const std::string& wal)> damage;
};

class LogDamage : public PageTest, public testing::WithParamInterface<LogDamageCase> {};

TEST_P(LogDamage, BreakBeforeLaterCommitsIsCorruptTornTailIsDropped) {
    const LogDamageCase& c = GetParam();
    const std::string path = makeNotes("L.DB", c.encrypted ? "pw" : "");
    ASSERT_TRUE(session_->addPassword("pw").ok());
    // 30 posts committed into the log; then the table and its WAL as a killed writer leaves
    // them (no -shm), copied while the writer still has them open.
    const std::string copy = file("C.DB");
    {
        auto writer = open(path);
        for (int i = 1; i <= 30; ++i) {
            ASSERT_TRUE(writer->setSeqNo(i).ok());
            engine::Record r = notesRecord(i);
            r[1] = "post-" + std::to_string(i);
            ASSERT_TRUE(writer->modify(r).ok());
        }
        std::filesystem::copy_file(path, copy);
        std::filesystem::copy_file(path + "-wal", copy + "-wal");
    }
    ASSERT_GE(commitFrames(copy + "-wal").size(), 30u);
    c.damage(copy + "-wal");
    std::vector<engine::Record> seen;
    const engine::Status s = openReadCheck(copy, {"pw"}, &seen);
    if (c.reported) {
        ASSERT_EQ(s.code, engine::Corrupt);
        EXPECT_EQ(s.stack.front().text, "Corrupt table.");
        EXPECT_TRUE(namesTable(s, copy));
        return;
    }
    ASSERT_TRUE(s.ok()) << s.stack.front().text;
    int posts = 0;
    for (const auto& r : seen) posts += show(r[1]).rfind("post-", 0) == 0;
    EXPECT_EQ(posts, 29) << "only the torn last post is dropped";
}

/// Flips a bit `into` bytes into the frame that ends commit number `n` (from 1; 0 = the last).
std::function<void(const std::string&)> flipInCommit(int n, std::size_t into) {
    return [=](const std::string& wal) {
        const auto commits = commitFrames(wal);
        ASSERT_GE(commits.size(), static_cast<std::size_t>(n));
        flipBit(wal, (n == 0 ? commits.back() : commits[static_cast<std::size_t>(n - 1)]) + into);
    };
}

void flipWalHeader(const std::string& wal) { flipBit(wal, 13); }  // the checkpoint sequence

/// Cuts the log in the middle of its last frame's page, as a crash during the last write does.
void tearLastFrame(const std::string& wal) {
    ASSERT_EQ(::truncate(wal.c_str(), static_cast<off_t>(walLogEnd(wal) - 2000)), 0);
}

INSTANTIATE_TEST_SUITE_P(, LogDamage,
                         testing::Values(LogDamageCase{"Header", false, true, flipWalHeader},
                                         LogDamageCase{"FrameHeader", false, true, flipInCommit(5, 17)},
                                         LogDamageCase{"Page", false, true, flipInCommit(5, 24 + 2000)},
                                         LogDamageCase{"LastFrameTorn", false, false, tearLastFrame},
                                         LogDamageCase{"EncryptedHeader", true, true, flipWalHeader},
                                         LogDamageCase{"EncryptedFrameHeader", true, true, flipInCommit(5, 17)},
                                         LogDamageCase{"EncryptedPage", true, true, flipInCommit(5, 24 + 2000)},
                                         LogDamageCase{"EncryptedLastFrameTorn", true, false, tearLastFrame}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PageTest, ReaderOfALogWithoutItsIndexSaysSoOrMakesIt) {
    const std::string path = makeNotes("L.DB");
    const std::string copy = file("C.DB");
    {
        auto writer = open(path);
        ASSERT_TRUE(writer->setSeqNo(3).ok());
        engine::Record r = notesRecord(3);
        r[1] = std::string("in-the-log");
        ASSERT_TRUE(writer->modify(r).ok());
        std::filesystem::copy_file(path, copy);
        std::filesystem::copy_file(path + "-wal", copy + "-wal");
    }
    if (::geteuid() == 0) {
        // Another user who may read the table but not write it cannot merge the log.
        ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
        ASSERT_EQ(::chmod(copy.c_str(), 0644), 0);
        ASSERT_EQ(::chmod((copy + "-wal").c_str(), 0644), 0);
        const int result = asUser(65534, 65534, [&] {
            auto session = std::unique_ptr<engine::Session>(tableEngineCreateSession(engine::kApiVersion, nullptr));
            std::unique_ptr<engine::Cursor> c;
            const engine::Status s =
                session->openTable("", copy, engine::OpenMode::Shared, engine::Access::ReadOnly, &c);
            if (s.ok()) return 1;
            return s.stack.front().text == "The table's latest changes cannot be read." ? 0 : 2;
        });
        EXPECT_EQ(result, 0);
    }
    // Its owner, reading only, makes the index and sees the log's commit.
    std::unique_ptr<engine::Cursor> c;
    ASSERT_TRUE(session_->openTable("", copy, engine::OpenMode::Shared, engine::Access::ReadOnly, &c).ok());
    std::vector<engine::Record> seen;
    ASSERT_TRUE(readAll(*c, &seen).ok());
    ASSERT_EQ(seen.size(), 30u);
    EXPECT_EQ(show(seen[2][1]), "in-the-log");
}

// A rewrite (check --rewrite, passwd) puts a new file in the table's place: it keeps the table's
// owner, group and mode (as root), or is refused before anything changes (as a member of the
// table's group, who could give the copy neither).
TEST_F(PageTest, RewriteKeepsOwnerGroupAndModeOrIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as other users";
    constexpr uid_t kOwner = 65534;  // nobody
    constexpr gid_t kGroup = 1;  // daemon's group; daemon (uid 1) is the group member
    ASSERT_EQ(::chmod(dir_.c_str(), 0777), 0);
    const std::string path = makeNotes("R.DB");
    ASSERT_EQ(::chown(path.c_str(), kOwner, kGroup), 0);
    ASSERT_EQ(::chmod(path.c_str(), 0660), 0);
    using Change = std::function<engine::Status(engine::Session&)>;
    const std::vector<std::pair<const char*, Change>> changes = {
        {"rewrite", [&](engine::Session& s) { return s.rewriteTable(path); }},
        {"passwd", [&](engine::Session& s) { return s.setTablePassword(path, ""); }}};
    for (const auto& [name, changeOf] : changes) {
        SCOPED_TRACE(name);
        const Change& change = changeOf;  // a plain reference, which lambdas may capture
        for (const char* suffix : {".lck", "-wal", "-shm"}) ::unlink((path + suffix).c_str());
        struct stat before, after;
        ASSERT_EQ(::stat(path.c_str(), &before), 0);
        const int member = asUser(1, kGroup, [&] {
            auto s = std::unique_ptr<engine::Session>(tableEngineCreateSession(engine::kApiVersion, nullptr));
            const engine::Status st = change(*s);
            if (st.ok()) return 1;
            return st.stack.front().text == "The table cannot be rewritten by this user." ? 0 : 2;
        });
        EXPECT_EQ(member, 0);
        ASSERT_EQ(::stat(path.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino) << "the table stands as it was";
        EXPECT_EQ(after.st_uid, kOwner);
        EXPECT_FALSE(std::filesystem::exists(path + ".rewrite"));

        ASSERT_TRUE(change(*session_).ok()) << "root";
        ASSERT_EQ(::stat(path.c_str(), &after), 0);
        EXPECT_NE(after.st_ino, before.st_ino) << "rewritten";
        EXPECT_EQ(after.st_uid, kOwner);
        EXPECT_EQ(after.st_gid, kGroup);
        EXPECT_EQ(after.st_mode & 07777, 0660u);
        for (const char* suffix : {".lck", "-wal", "-shm"}) ::unlink((path + suffix).c_str());
        const int owner = asUser(kOwner, kOwner, [&] {
            auto s = std::unique_ptr<engine::Session>(tableEngineCreateSession(engine::kApiVersion, nullptr));
            std::unique_ptr<engine::Cursor> c;
            if (!s->openTable("", path, engine::OpenMode::Shared, engine::Access::ReadWrite, &c).ok()) return 1;
            return c->canModify() ? 0 : 2;
        });
        EXPECT_EQ(owner, 0) << "the owner still writes the table";
    }
}

}  // namespace
}  // namespace engine_test
