// names_test.cpp — the names the engine keeps for its own files beside a table: refused as
// table names, never deleted or written over when a table has them, and the leftovers of
// killed builds removed by the next writer in their folder or by a check.
#include "test_support.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace enginetest {
namespace {

using engine::Status;

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

bool hasEntry(const Status& s, const std::string& text) {
    for (const auto& e : s.stack)
        if (e.text == text || e.context == text) return true;
    return false;
}

/// A process id no process has: a child's, after it ended and was reaped.
pid_t deadPid() {
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(0);
    ::waitpid(pid, nullptr, 0);
    return pid;
}

class ReservedName : public EngineTest, public testing::WithParamInterface<const char*> {};

TEST_P(ReservedName, NamesNoTable) {
    const std::string path = file(GetParam());
    const Status created = session_->createTable(path, keyedSchema());
    EXPECT_EQ(created.code, engine::InvalidArgument);
    ASSERT_FALSE(created.stack.empty());
    EXPECT_EQ(created.stack.front().text, "Reserved table name.");
    EXPECT_TRUE(hasEntry(created, "Table: " + path));
    EXPECT_FALSE(std::filesystem::exists(path)) << "nothing was made";
    // A table given such a name from outside is not opened as one either.
    std::filesystem::copy_file(createTable("PLAIN.DB", keyedSchema()), path);
    std::unique_ptr<engine::Cursor> c;
    EXPECT_EQ(session_->openTable("", path, engine::OpenMode::Shared, engine::Access::ReadWrite, &c).code,
              engine::InvalidArgument);
}

INSTANTIATE_TEST_SUITE_P(, ReservedName,
                         testing::Values("X.DB-wal", "X.DB-shm", "X.DB-journal", "Z.DB.lck", "R.DB.rewrite", "NEW.DB.new-4242",
                                         "NEW.DB.new-4242-wal", "Z.DB.LCK", "L.DB.lck.new-17"),
                         [](const auto& info) {
                             std::string n = info.param;
                             for (char& ch : n)
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return n;
                         });

// Tables that have a companion's name (made before such names were refused, or copied in):
// a new table beside them and a writer of the table they seem to belong to leave them alone.
TEST_F(EngineTest, TableWithACompanionsNameIsNeitherDeletedNorUsed) {
    const std::string model = createTable("MODEL.DB", keyedSchema());
    ASSERT_TRUE(open(model)->insert(rec(1, "kept")).ok());
    for (const char* suffix : {"-wal", "-shm", ".lck"}) {
        SCOPED_TRACE(suffix);
        const std::string base = file(std::string("T") + (suffix + 1) + ".DB");
        const std::string victim = base + suffix;
        std::filesystem::copy_file(model, victim);
        const std::string before = readAll(victim);
        if (std::string(suffix) == ".lck") {
            createTable(base.substr(dir_.size() + 1), keyedSchema());
            std::unique_ptr<engine::Cursor> c;
            const Status s = session_->openTable("", base, engine::OpenMode::Shared, engine::Access::ReadWrite, &c);
            EXPECT_EQ(s.code, engine::IoError);
            EXPECT_TRUE(hasEntry(s, "It is a table, not a lock file."));
        } else {
            const Status s = session_->createTable(base, keyedSchema());
            EXPECT_FALSE(s.ok()) << "the new table would take the table beside it for its companion";
            EXPECT_TRUE(hasEntry(s, "File: " + victim));
            EXPECT_FALSE(std::filesystem::exists(base));
        }
        EXPECT_EQ(readAll(victim), before) << "the table with the companion's name is untouched";
    }
}

TEST_F(EngineTest, KilledBuildsLeftoversAreRemovedByTheNextWriterOrCheck) {
    const std::string table = createTable("T.DB", keyedSchema());
    for (const bool byCheck : {false, true}) {
        SCOPED_TRACE(byCheck ? "check" : "open");
        const std::string dead = file("NEW.DB.new-" + std::to_string(deadPid()));
        const std::string live = file("LIVE.DB.new-" + std::to_string(::getppid()));
        for (const std::string& f : {dead, dead + "-wal", live}) std::filesystem::copy_file(table, f);
        if (byCheck) {
            EXPECT_TRUE(session_->checkTable(table).ok());
        } else {
            ASSERT_TRUE(open(table));
        }
        EXPECT_FALSE(std::filesystem::exists(dead)) << "the killed build's table";
        EXPECT_FALSE(std::filesystem::exists(dead + "-wal")) << "and its companion";
        EXPECT_TRUE(std::filesystem::exists(live)) << "a build whose process runs is kept";
        std::filesystem::remove(live);
    }
}

}  // namespace
}  // namespace enginetest
