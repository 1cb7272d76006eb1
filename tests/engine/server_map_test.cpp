// server_map_test.cpp — the engine configuration: which DOS directories' tables live on a
// server, as Session::mapPath and Session::locate report it, and the clear errors of a
// malformed file (a password in it above all).
#include "server_map.h"
#include "test_support.h"

#include <libpq-fe.h>

#include <filesystem>
#include <fstream>
#include <map>

namespace engine_test {
namespace {

struct MapCase {
    const char* name;
    const char* userConf;  // the user's engine.conf ("" for none)
    const char* systemConf;  // the system-wide one ("" for none)
    const char* path;
    const char* expected;  // the location, or "~" + a host path below the data home's browse folder
};

struct BadCase {
    const char* name;
    const char* userConf;
    const char* systemConf;
    bool inSystemFile;  // the error names the system-wide file (else the user's)
    int line;
    const char* detail;  // the error's explanation
};

class ServerMapTest : public EngineTest {
protected:
    void writeConfs(const char* user, const char* system) {
        for (auto [text, folder] :
             {std::pair{user, dir_ + "/config/browse"}, std::pair{system, dir_ + "/xdg/browse"}}) {
            if (!*text) continue;
            std::filesystem::create_directories(folder);
            std::ofstream(folder + "/engine.conf") << text;
        }
    }
    std::string userFile() const { return dir_ + "/config/browse/engine.conf"; }
    std::string systemFile() const { return dir_ + "/xdg/browse/engine.conf"; }
};

class ServerMap : public ServerMapTest, public testing::WithParamInterface<MapCase> {};

TEST_P(ServerMap, Locates) {
    const MapCase& c = GetParam();
    writeConfs(c.userConf, c.systemConf);
    std::string out;
    const engine::Status s = session_->mapPath(c.path, &out);
    ASSERT_TRUE(s.ok()) << s.stack.front().text;
    const bool inFile = c.expected[0] == '~' || c.expected[0] == '/';
    EXPECT_EQ(out, c.expected[0] == '~' ? dir_ + "/browse/" + (c.expected + 1) : c.expected);
    // The same place with what it is, so that no caller reads that from the text.
    engine::LocationInfo where;
    ASSERT_TRUE(session_->locate(c.path, &where).ok());
    EXPECT_EQ(where.text, out);
    EXPECT_EQ(where.onServer, !inFile);
    EXPECT_EQ(where.hasFolders, inFile);
}

constexpr const char* kTemp = "[C:\\TEMP]\nserver = host=/run/pg dbname=office\nschema = browse\n";

INSTANTIATE_TEST_SUITE_P(
    , ServerMap,
    testing::Values(
        MapCase{"Mapped", kTemp, "", "C:\\TEMP\\DATA.DB", R"(server "browse"."DATA" at host=/run/pg dbname=office)"},
        MapCase{"DirectoryWithoutRegardToCase", kTemp, "", "c:\\temp\\Data.db",
                R"(server "browse"."Data" at host=/run/pg dbname=office)"},
        MapCase{"SectionInAnyCaseAndSeparator", "[c:/Temp\\]\nserver=host=h\n", "", "C:\\TEMP\\X.DB",
                R"(server "public"."X" at host=h)"},
        MapCase{"DotsResolved", kTemp, "", "C:\\TEMP\\SUB\\..\\.\\DATA.DB",
                R"(server "browse"."DATA" at host=/run/pg dbname=office)"},
        MapCase{"NoDriveMeansC", kTemp, "", "\\TEMP\\DATA.DB",
                R"(server "browse"."DATA" at host=/run/pg dbname=office)"},
        MapCase{"OnlyTheLastExtensionGoes", kTemp, "", "C:\\TEMP\\my.data.DB",
                R"(server "browse"."my.data" at host=/run/pg dbname=office)"},
        MapCase{"NoExtension", kTemp, "", "C:\\TEMP\\DATA", R"(server "browse"."DATA" at host=/run/pg dbname=office)"},
        MapCase{"BareNameIsAService", "# office server\n[C:\\TEMP]\n  server = office  \n", "", "C:\\TEMP\\A.DB",
                R"(server "public"."A" at service=office)"},
        MapCase{"SubdirectoryStaysAFile", kTemp, "", "C:\\TEMP\\SUB\\DATA.DB", "~drive_c/TEMP/SUB/DATA.DB"},
        MapCase{"OtherDriveStaysAFile", kTemp, "", "D:\\TEMP\\DATA.DB", "~drive_d/TEMP/DATA.DB"},
        MapCase{"HostPathStaysAFile", kTemp, "", "/var/tmp/DATA.DB", "/var/tmp/DATA.DB"},
        MapCase{"SystemWide", "", kTemp, "C:\\TEMP\\DATA.DB",
                R"(server "browse"."DATA" at host=/run/pg dbname=office)"},
        MapCase{"UserFileWins", "[C:\\TEMP]\nserver = mine\n", kTemp, "C:\\TEMP\\DATA.DB",
                R"(server "public"."DATA" at service=mine)"},
        MapCase{"FilesAddUp", "[D:\\]\nserver = mine\n", kTemp, "D:\\T.DB", R"(server "public"."T" at service=mine)"},
        MapCase{"OddSchemaNameQuoted", "[C:\\TEMP]\nserver = a\nschema = my.\"odd\n", "", "C:\\TEMP\\T.DB",
                R"(server "my.""odd"."T" at service=a)"},
        MapCase{"NoFiles", "", "", "C:\\TEMP\\DATA.DB", "~drive_c/TEMP/DATA.DB"},
        MapCase{"LocationLeadsToItself", "", "", R"(server "browse"."DATA" at host=/run/pg dbname=office)",
                R"(server "browse"."DATA" at host=/run/pg dbname=office)"}),
    [](const auto& info) { return std::string(info.param.name); });

class BadServerMap : public ServerMapTest, public testing::WithParamInterface<BadCase> {};

TEST_P(BadServerMap, IsAClearErrorForEveryTable) {
    const BadCase& c = GetParam();
    writeConfs(c.userConf, c.systemConf);
    const std::string where = (c.inSystemFile ? systemFile() : userFile()) + ", line " + std::to_string(c.line);
    std::string out;
    std::unique_ptr<engine::Cursor> cursor;
    // The mapping and every call on a table fail alike, whichever directory the table is in.
    for (const engine::Status& s :
         {session_->mapPath("C:\\TEMP\\DATA.DB", &out),
          session_->openTable("D:\\ELSE", "X.DB", engine::OpenMode::Shared, engine::Access::ReadWrite, &cursor),
          session_->createTable("C:\\TEMP\\NEW.DB", keyedSchema())}) {
        ASSERT_FALSE(s.ok());
        EXPECT_EQ(s.code, engine::InvalidArgument);
        EXPECT_EQ(s.stack.front().text, "Invalid engine configuration.");
        EXPECT_EQ(s.stack.front().context, "File: " + where);
        bool explained = false;
        for (const engine::ErrorEntry& e : s.stack) {
            explained |= e.text.find(c.detail) != std::string::npos;
            EXPECT_EQ(e.text.find("secret"), std::string::npos) << "a password shown: " << e.text;
            EXPECT_EQ(e.context.find("secret"), std::string::npos) << "a password shown: " << e.context;
        }
        EXPECT_TRUE(explained) << "no entry says: " << c.detail;
    }
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/browse/drive_c/TEMP/NEW.DB"));
}

constexpr const char* kPasswordHere = "A password may not be kept in this file";

INSTANTIATE_TEST_SUITE_P(
    , BadServerMap,
    testing::Values(
        BadCase{"PasswordKey", "[C:\\TEMP]\nserver = office\npassword = secret\n", "", false, 3, kPasswordHere},
        BadCase{"PasswordKeyAnyCase", "[C:\\TEMP]\nPassWord=secret\n", "", false, 2, kPasswordHere},
        BadCase{"PasswordInConnection", "[C:\\TEMP]\nserver = host=h password=secret dbname=d\n", "", false, 2,
                kPasswordHere},
        BadCase{"PasswordInConnectionSpaced", "[C:\\TEMP]\nserver = host=h PASSWORD =  'secret'\n", "", false, 2,
                kPasswordHere},
        BadCase{"PasswordInUri", "[C:\\TEMP]\nserver = postgresql://ann:secret@db.example/office\n", "", false, 2,
                kPasswordHere},
        BadCase{"PasswordInUriQuery", "[C:\\TEMP]\nserver = postgres://db/office?user=ann&password=secret\n", "", false,
                2, kPasswordHere},
        BadCase{"PasswordKeyPercentEncoded", "[C:\\TEMP]\nserver = postgresql://ann@host/office?pass%77ord=secret\n",
                "", false, 2, kPasswordHere},
        BadCase{"PasswordKeyWhollyEncoded", "[C:\\TEMP]\nserver = postgres://h/d?%70%61%73%73%77%6F%72%64=secret\n", "",
                false, 2, kPasswordHere},
        BadCase{"PasswordInUriWithoutUser", "[C:\\TEMP]\nserver = postgresql://:secret@host/office\n", "", false, 2,
                kPasswordHere},
        BadCase{"PasswordAfterOtherBlank", "[C:\\TEMP]\nserver = host=h\vpassword=secret\n", "", false, 2,
                kPasswordHere},
        BadCase{"PasswordAfterQuotedValue", "[C:\\TEMP]\nserver = host='h'password=secret\n", "", false, 2,
                kPasswordHere},
        BadCase{"KeyPassword", "[C:\\TEMP]\nserver = host=h sslpassword=secret\n", "", false, 2, kPasswordHere},
        BadCase{"UnreadableConnection", "[C:\\TEMP]\nserver = host='secret\n", "", false, 2,
                "The connection string cannot be read: A quoted value is not closed."},
        BadCase{"UnreadableUri", "[C:\\TEMP]\nserver = postgresql://h/db?user=secret%zz\n", "", false, 2,
                "The connection string cannot be read"},
        BadCase{"NotAnAssignment", "[C:\\TEMP]\nserver = office\nschema browse\n", "", false, 3,
                "Expected \"[directory]\" or \"name = value\"."},
        BadCase{"UnclosedSection", "\n[C:\\TEMP\nserver = office\n", "", false, 2, "must end with ']'"},
        BadCase{"KeyBeforeSection", "server = office\n[C:\\TEMP]\n", "", false, 1, "comes before any directory"},
        BadCase{"UnknownKey", "[C:\\TEMP]\nsever = office\n", "", false, 2, "Unknown name \"sever\""},
        BadCase{"NoServer", "[C:\\TEMP]\nschema = s\n[D:\\]\nserver = x\n", "", false, 1, "mapped to no server"},
        BadCase{"NoServerAtEnd", "[D:\\]\nserver = x\n\n[C:\\TEMP]\n", "", false, 4, "mapped to no server"},
        BadCase{"EmptyValue", "[C:\\TEMP]\nserver =\n", "", false, 2, "has no value"},
        BadCase{"KeyTwice", "[C:\\TEMP]\nserver = a\nserver = b\n", "", false, 3, "given twice"},
        BadCase{"DirectoryTwice", "[C:\\TEMP]\nserver = a\n[c:\\temp\\]\nserver = b\n", "", false, 3, "mapped twice"},
        BadCase{"HostDirectory", "[/srv/tables]\nserver = a\n", "", false, 1, "Only a DOS directory"},
        BadCase{"SystemFileToo", kTemp, "[C:\\TEMP]\npassword=secret\n", true, 2, kPasswordHere}),
    [](const auto& info) { return std::string(info.param.name); });

// The engine reads a connection string as libpq does (it links no libpq itself, so it cannot
// ask libpq): for each form and spelling, the same settings, or a refusal where libpq refuses.
TEST(ConnectionString, ReadsAsLibpqDoes) {
    const char* const cases[] = {
        "host=h dbname=d",
        "host = h  dbname = 'my db' user=ann",
        "dbname='it\\'s' host=a\\ b",
        "host=h host=h2",
        "options='-c x=1' application_name=",
        "password=secret host=h",
        "host=h\vsslpassword=pw",
        "host='h'port=1",
        "host=h\\",
        "host='h",
        "host='h\\",
        "host dbname=x",
        "host=h dbname",
        "postgresql://",
        "postgresql://ann@db.example/office",
        "postgresql://ann:secret@db.example:5433/office?connect_timeout=5",
        "postgres://db/office?user=ann&pass%77ord=secret",
        "postgresql://ann%3Asecret@host/db",
        "postgresql://a:@host",
        "postgresql://:secret@host",
        "postgresql://[::1]:5432,h2:5433/db",
        "postgresql://h1,h2,/db",
        "postgresql:///db?host=/run/pg",
        "postgresql://host?password=x@y/z",
        "postgresql://h/db?ssl=true",
        "postgresql://%2Frun%2Fpg/d%20b",
        "postgresql://h/db?user=a&",
        "postgresql://h:5432?dbname=x",
        "postgresql://[::1/db",
        "postgresql://[]/db",
        "postgresql://[::1]x/db",
        "postgresql://h/db?user",
        "postgresql://h/db?a=b=c",
        "postgresql://h/%zz",
        "postgresql://h/db?user=%00",
        "postgresql://h/db?&user=a",
        "postgresql://h/db?user=%4",
        "postgresql://u%zz@h",
    };
    for (const char* c : cases) {
        SCOPED_TRACE(c);
        std::map<std::string, std::string> ours, theirs;
        std::string why;
        const bool read = engine::detail::parseConnectionString(c, &ours, &why);
        char* error = nullptr;
        PQconninfoOption* options = PQconninfoParse(c, &error);
        const bool libpqRead = options != nullptr;
        if (error) PQfreemem(error);
        for (PQconninfoOption* o = options; o && o->keyword; ++o)
            if (o->val) theirs[o->keyword] = o->val;
        PQconninfoFree(options);
        EXPECT_EQ(read, libpqRead) << why;
        if (read) {
            EXPECT_EQ(ours, theirs);
        }
        EXPECT_EQ(why.find("secret"), std::string::npos) << "the reason quotes the string";
    }
}

TEST_F(ServerMapTest, UnreadableFileIsAnError) {
    std::filesystem::create_directories(userFile());  // a folder where the file should be
    std::string out;
    const engine::Status s = session_->mapPath("C:\\TEMP\\DATA.DB", &out);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.code, engine::IoError);
    EXPECT_EQ(s.stack.front().text, "Cannot read the engine configuration.");
    EXPECT_EQ(s.stack.front().context, "File: " + userFile());
}

}  // namespace
}  // namespace engine_test
