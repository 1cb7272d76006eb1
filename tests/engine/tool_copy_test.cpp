// tool_copy_test.cpp — tabletool copy (a table with its structure and records to a new one,
// autoinc values kept; refused, leaving nothing, when it cannot be done) on each driver and
// between them, and tabletool locate for a table on a server.
#include "tool_support.h"

#include <filesystem>
#include <fstream>

namespace engine_test {
namespace {

/// "Id autoinc key, Name alpha(10) required, Note memo" with records 1 "Ann", 3 "Cy" (2
/// deleted, so the ids have a gap a renumbering copy would close), at `path`.
std::string makeSource(engine::Session& session, const std::string& path) {
    engine::Schema schema;
    schema.fields = {field("Id", engine::FieldType::AutoInc, 0, false, true),
                     field("Name", engine::FieldType::Alpha, 10, true), field("Note", engine::FieldType::Memo)};
    schema.keyFieldCount = 1;
    EXPECT_TRUE(session.createTable(path, schema).ok());
    std::unique_ptr<engine::Cursor> c;
    EXPECT_TRUE(session.openTable("", path, engine::OpenMode::Shared, engine::Access::ReadWrite, &c).ok());
    for (const char* n : {"Ann", "Bo", "Cy"})
        EXPECT_TRUE(c->insert({engine::Value{}, std::string(n), std::string("note ") + n}).ok());
    EXPECT_TRUE(c->setSeqNo(2).ok());
    EXPECT_TRUE(c->remove().ok());
    return path;
}

class TabletoolCopy : public Tabletool {
protected:
    /// The source table `name` in C:\\DB (its folder made when it is one).
    std::string source(const std::string& name) {
        if (server_.empty()) std::filesystem::create_directories(dir_ + "/browse/drive_c/DB");
        return makeSource(*session_, table(name));
    }
};

TEST_P(TabletoolCopy, CopiesStructureRecordsAndAutoincValues) {
    const std::string from = source("A.DB");
    std::string out, exported;
    ASSERT_EQ(tool({"copy", from, table("B.DB")}, &out), 0) << out;
    EXPECT_EQ(out, "Copied 2 records to " + table("B.DB") + ".\n");
    for (const char* command : {"export", "info"}) {
        ASSERT_EQ(tool({command, from}, &exported), 0);
        ASSERT_EQ(tool({command, "c:\\db\\b.db"}, &out), 0);
        // info's first line names the table; the rest (fields, key, count) must be the same.
        if (std::string(command) == "info") {
            out.erase(0, out.find('\n'));
            exported.erase(0, exported.find('\n'));
        }
        EXPECT_EQ(out, exported) << command;
    }
    ASSERT_EQ(tool({"check", table("B.DB")}, &out), 0) << out;
    // The counter goes on after the largest value copied.
    auto copy = open(table("B.DB"));
    ASSERT_TRUE(copy->insert({engine::Value{}, std::string("Di"), engine::Value{}}).ok());
    EXPECT_EQ(column(*copy, 0), (std::vector<std::string>{"1", "3", "4"}));
}

TEST_P(TabletoolCopy, RefusesAndLeavesNothingBehind) {
    const std::string from = source("A.DB");
    std::string out;
    ASSERT_EQ(tool({"copy", from, table("Taken.DB")}, &out), 0) << out;
    struct Case {
        const char* name;
        std::string from, to;
        const char* error;
    };
    const Case cases[] = {
        {"TargetExists", from, table("Taken.DB"), "tabletool: Table already exists."},
        {"NoSource", table("None.DB"), "C:\\X\\Y\\Z.DB", "tabletool: Table does not exist."},
        {"SourceInUse", from, "C:\\X\\Y\\Z.DB", "tabletool: Table is busy."},
    };
    auto holder = open(from);  // the source open elsewhere: a copy would not be one state of it
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (std::string(c.name) != "SourceInUse")
            holder.reset();
        else
            holder = open(from);
        EXPECT_EQ(tool({"copy", c.from, c.to}, &out), 1);
        EXPECT_EQ(out.rfind(c.error, 0), 0u) << out;
        EXPECT_FALSE(std::filesystem::exists(dir_ + "/browse/drive_c/X")) << "folders left behind";
    }
    ASSERT_EQ(tool({"info", table("Taken.DB")}, &out), 0);
    EXPECT_NE(out.find("Records:   2\n"), std::string::npos) << out;
}

TEST_P(TabletoolCopy, ProtectedSourceAsksForItsPasswordAndTheCopyHasNone) {
    const std::string from = source("P.DB");
    ASSERT_TRUE(session_->setTablePassword(from, "pw1").ok());
    std::string out;
    EXPECT_EQ(tool({"copy", from, table("Q.DB")}, &out, "wrong\n"), 1);
    EXPECT_NE(out.find("Insufficient table rights."), std::string::npos) << out;
    EXPECT_FALSE(exists("Q.DB"));
    ASSERT_EQ(tool({"copy", from, table("Q.DB")}, &out, "pw1\n"), 0) << out;
    EXPECT_NE(out.find("The copy has no password"), std::string::npos) << out;
    ASSERT_EQ(tool({"export", table("Q.DB")}, &out, ""), 0) << out;
    EXPECT_EQ(out, "Id,Name,Note\n1,Ann,note Ann\n3,Cy,note Cy\n");
}

INSTANTIATE_FOR_EACH_DRIVER(TabletoolCopy);

using TabletoolCopyBetween = EngineTest;

TEST_F(TabletoolCopyBetween, CopiesFileToServerAndBack) {
    test_pg::Server& server = test_pg::sharedServer();
    test_pg::writeEngineConf(dir_ + "/config", "C:\\OFFICE", server.connectionString(), server.freshSchema());
    const std::string from = makeSource(*session_, file("A.DB"));
    std::string out, original;
    ASSERT_EQ(tool({"copy", from, "C:\\OFFICE\\SHARED.DB"}, &out), 0) << out;
    ASSERT_EQ(tool({"copy", "c:\\office\\shared.db", file("BACK.DB")}, &out), 0) << out;
    for (const std::string& copy : {std::string("C:\\OFFICE\\SHARED.DB"), file("BACK.DB")}) {
        SCOPED_TRACE(copy);
        ASSERT_EQ(tool({"export", from}, &original), 0);
        ASSERT_EQ(tool({"export", copy}, &out), 0) << out;
        EXPECT_EQ(out, original);
        ASSERT_EQ(tool({"check", copy}, &out), 0) << out;
    }
    EXPECT_EQ(tool({"copy", from, "C:\\OFFICE\\SHARED.DB"}, &out), 1);  // never over an existing table
}

TEST_F(TabletoolCopyBetween, LocateNamesTheServerTableWithoutAPassword) {
    std::filesystem::create_directories(dir_ + "/config/browse");
    std::ofstream(dir_ + "/config/browse/engine.conf")
        << "[C:\\TEMP]\nserver = host=/run/pg port=5433 dbname=office\nschema = browse\n";
    std::string out;
    ASSERT_EQ(tool({"locate", "c:\\temp\\Data.DB"}, &out), 0) << out;
    EXPECT_EQ(out, "server \"browse\".\"Data\" at host=/run/pg port=5433 dbname=office\n");
    ASSERT_EQ(tool({"locate", "C:\\OTHER\\DATA.DB"}, &out), 0) << out;
    EXPECT_EQ(out, dir_ + "/browse/drive_c/OTHER/DATA.DB\n");
    std::ofstream(dir_ + "/config/browse/engine.conf") << "[C:\\TEMP]\nserver = host=h password=hunter2\n";
    EXPECT_EQ(tool({"locate", "C:\\TEMP\\DATA.DB"}, &out), 1);
    EXPECT_EQ(
        out.rfind("tabletool: Invalid engine configuration.\n  File: " + dir_ + "/config/browse/engine.conf, line 2\n",
                  0),
        0u)
        << out;
    EXPECT_EQ(out.find("hunter2"), std::string::npos) << out;
}

}  // namespace
}  // namespace engine_test
