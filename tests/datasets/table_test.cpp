// table_test.cpp — TTable over the real engine: the open (directory connection, table type
// and file name, password retry with a scripted answer, failures and their messages), the
// engine library missing, and two processes on one table (record locks, a change made by
// another program while a record is being edited, close discarding an edit), others'
// writes showing in an open window by themselves, and what a post costs in round trips to a
// server.
#include "pg_server.h"
#include "round_trips.h"
#include "test_util.h"

#include <datasets/errors.h>
#include <datasets/session.h>
#include <datasets/table.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QThread>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <tuple>

#include <libpq-fe.h>
#include <pwd.h>
#include <unistd.h>

namespace {

std::string binDir() { return std::filesystem::read_symlink("/proc/self/exe").parent_path().string(); }

/// A fresh drive C: with "C:\TEMP\DATA.DB" holding Id (key), Name (required), Qty, Note:
/// (1, "A", 10), (2, "B", 20), (3, "C", 30).
class TableTest : public testing::Test {
protected:
    void SetUp() override {
        Session().removeAllPasswords();
        Session().setPasswordPrompt({});
        engine::Schema schema;
        schema.fields = {{"Id", engine::FieldType::Long, 0, true, false},
                         {"Name", engine::FieldType::Alpha, 20, true, false},
                         {"Qty", engine::FieldType::Short, 0, false, false},
                         {"Note", engine::FieldType::Memo, 0, false, false}};
        schema.keyFieldCount = 1;
        engine::Session& engine = Session().engine();
        check(engine.mapPath("C:\\TEMP\\DATA.DB", &path));
        check(engine.createTable(path, schema));
        std::unique_ptr<engine::Cursor> cursor;
        check(engine.openTable("", path, engine::OpenMode::Shared, engine::Access::ReadWrite, &cursor));
        check(cursor->insertBatch({{std::int64_t{1}, std::string("A"), std::int64_t{10}, std::string("note")},
                                   {std::int64_t{2}, std::string("B"), std::int64_t{20}, {}},
                                   {std::int64_t{3}, std::string("C"), std::int64_t{30}, {}}}));
    }
    void TearDown() override {
        Session().removeAllPasswords();
        Session().setPasswordPrompt({});
    }

    static void bind(TTable& table, const char* directory = "C:\\TEMP", const char* name = "DATA.DB") {
        table.setDatabaseName(directory);
        table.setTableName(name);
    }
    /// Runs tabletool with these arguments; returns its exit code and puts stderr in *err.
    static int tabletool(const QStringList& args, QString* err = nullptr) {
        QProcess p;
        p.start(QString::fromStdString(binDir() + "/tabletool"), args);
        p.closeWriteChannel();
        p.waitForFinished(60000);
        if (err) *err = QString::fromLocal8Bit(p.readAllStandardError()).trimmed();
        return p.exitCode();
    }
    static std::string names(TTable& table) {
        std::string s;
        table.first();
        while (!table.eof()) {
            s += table.fieldByName("Name")->asString().toStdString();
            table.next();
        }
        return s;
    }

    DataHome home;
    std::string path;
};

}  // namespace

TEST_F(TableTest, OpensTheTableInADirectory) {
    TTable table(nullptr);
    bind(table);
    table.open();
    EXPECT_EQ(table.state(), dsBrowse);
    EXPECT_TRUE(table.canModify());
    ASSERT_EQ(table.fieldCount(), 4);
    const char* expected[] = {"Id", "Name", "Qty", "Note"};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(table.field(i)->fieldName(), expected[i]);
    EXPECT_EQ(table.field(3)->dataType(), ftMemo);
    EXPECT_TRUE(table.field(1)->required());
    EXPECT_EQ(table.fieldByName("Name")->asString(), "A");
    EXPECT_EQ(table.field(3)->displayText(), "(MEMO)");
    EXPECT_EQ(table.recordCount(), 3);
    EXPECT_EQ(table.tableFileName(), "C:\\TEMP\\DATA.DB");
    ASSERT_FALSE(Session().databases().empty());
    EXPECT_EQ(Session().openDatabase("c:\\temp").directory(), "C:\\TEMP");
}

TEST_F(TableTest, LowerCaseNameAndTrailingDelimiterFindTheSameTable) {
    TTable table(nullptr);
    bind(table, "c:\\temp\\", "data.db");
    EXPECT_EQ(table.resolvedTableType(), ttNative);
    EXPECT_EQ(table.tableFileName(), "c:\\temp\\data.db");
    table.open();
    EXPECT_EQ(names(table), "ABC");
}

TEST_F(TableTest, HostDirectoryPathOpensToo) {
    TTable table(nullptr);
    const QString dir = home.tempDir();
    table.setDatabaseName(dir);
    table.setTableName("DATA.DB");
    EXPECT_EQ(table.tableFileName(), dir + "/DATA.DB");
    table.open();
    EXPECT_EQ(names(table), "ABC");
}

TEST_F(TableTest, EditPostAndReopen) {
    {
        TTable table(nullptr);
        bind(table);
        table.open();
        table.next();
        table.edit();
        table.fieldByName("Name")->setText("Bee");
        table.fieldByName("Qty")->setText("21");
        table.post();
        table.append();
        table.fieldByName("Id")->setText("4");
        table.fieldByName("Name")->setText("D");
        table.post();
        table.first();
        table.deleteRecord();
    }
    TTable table(nullptr);
    bind(table);
    table.open();
    EXPECT_EQ(names(table), "BeeCD");
    table.first();
    EXPECT_EQ(table.fieldByName("Qty")->asInteger(), 21);
}

struct TypeCase {
    const char* name;
    const char* tableName;
    TTableType type;
    const char* companion;  // file created beside the table first, or null
    TTableType resolved;
    const char* fileName;
};

class TableTypes : public TableTest, public testing::WithParamInterface<TypeCase> {};

TEST_P(TableTypes, ResolveFromTheExtension) {
    const TypeCase& c = GetParam();
    if (c.companion) {
        QFile f(home.tempDir() + "/" + c.companion);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    TTable table(nullptr);
    bind(table, "C:\\TEMP", c.tableName);
    table.setTableType(c.type);
    EXPECT_EQ(table.resolvedTableType(), c.resolved);
    EXPECT_EQ(table.tableFileName().toStdString(), c.fileName);
}

INSTANTIATE_TEST_SUITE_P(
    , TableTypes,
    testing::Values(TypeCase{"Native", "DATA.DB", ttDefault, nullptr, ttNative, "C:\\TEMP\\DATA.DB"},
                    TypeCase{"NativeLowerCase", "data.db", ttDefault, nullptr, ttNative, "C:\\TEMP\\data.db"},
                    TypeCase{"NoExtension", "DATA", ttDefault, nullptr, ttDefault, "C:\\TEMP\\DATA.DB"},
                    TypeCase{"XBase", "PARTS.DBF", ttDefault, nullptr, ttXBase, "C:\\TEMP\\PARTS.DBF"},
                    TypeCase{"XBaseWithMemo", "parts.dbf", ttDefault, "PARTS.FPT", ttXBaseCdx, "C:\\TEMP\\parts.dbf"},
                    TypeCase{"XBaseWithIndex", "PARTS.DBF", ttDefault, "parts.cdx", ttXBaseCdx, "C:\\TEMP\\PARTS.DBF"},
                    TypeCase{"XBaseDefaultExtension", "PARTS", ttXBase, nullptr, ttXBase, "C:\\TEMP\\PARTS.DBF"},
                    TypeCase{"Ascii", "LIST.TXT", ttDefault, nullptr, ttASCII, "C:\\TEMP\\LIST.TXT"},
                    TypeCase{"AsciiDefaultExtension", "LIST", ttASCII, nullptr, ttASCII, "C:\\TEMP\\LIST.TXT"},
                    TypeCase{"Other", "DATA.XYZ", ttDefault, nullptr, ttDefault, "C:\\TEMP\\DATA.XYZ"}),
    [](const auto& i) { return std::string(i.param.name); });

TEST_F(TableTest, OpenFailuresLeaveTheTableClosed) {
    struct Case {
        const char* directory;
        const char* table;
        const char* firstLine;
    };
    const Case cases[] = {
        {"C:\\TEMP", "NONE.DB", "Table does not exist."},
        {"C:\\NOWHERE", "DATA.DB", "Path not found."},
    };
    for (const Case& c : cases) {
        TTable table(nullptr);
        bind(table, c.directory, c.table);
        try {
            table.open();
            ADD_FAILURE() << "opened " << c.table;
        } catch (const EDBEngineError& e) {
            EXPECT_EQ(e.message().section('\n', 0, 0).toStdString(), c.firstLine);
            EXPECT_TRUE(e.message().contains(QString::fromLatin1(c.directory).mid(3), Qt::CaseInsensitive))
                << e.message().toStdString();  // the table's path is named
            EXPECT_FALSE(e.message().endsWith('\n'));
        }
        EXPECT_EQ(table.state(), dsInactive);
        EXPECT_EQ(table.fieldCount(), 0);
    }
}

TEST_F(TableTest, ForeignTableTypeIsRefusedByTheEngine) {
    QFile f(home.tempDir() + "/PARTS.DBF");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("\x03not a table of ours", 20);
    f.close();
    TTable table(nullptr);
    bind(table, "C:\\TEMP", "PARTS.DBF");
    try {
        table.open();
        FAIL() << "opened a foreign file";
    } catch (const EDBEngineError& e) {
        EXPECT_TRUE(e.errorCode() == engine::NotATable || e.errorCode() == engine::Corrupt) << e.errorCode();
        EXPECT_FALSE(e.message().isEmpty());
    }
    EXPECT_FALSE(table.active());
}

TEST_F(TableTest, UnknownDatabaseName) {
    TTable table(nullptr);
    bind(table, "SALES", "DATA.DB");
    EXPECT_EQ(messageOf<EDatabaseError>([&] { table.open(); }), "Database 'SALES' not found");
}

TEST_F(TableTest, ReadOnlyAndExclusiveAreHonoured) {
    TTable reader(nullptr);
    bind(reader);
    reader.setReadOnly(true);
    reader.open();
    EXPECT_FALSE(reader.canModify());
    EXPECT_EQ(messageOf<EDatabaseError>([&] { reader.edit(); }), "Cannot modify a read-only dataset");
    EXPECT_EQ(messageOf<EDatabaseError>([&] { reader.setReadOnly(false); }),
              "Cannot perform this operation on an open dataset");
    reader.close();

    TTable owner(nullptr);
    bind(owner);
    owner.setExclusive(true);
    owner.open();
    TTable other(nullptr);
    bind(other);
    EXPECT_THROW(other.open(), EDBEngineError);
    EXPECT_FALSE(other.active());
}

TEST_F(TableTest, PasswordPromptIsAskedUntilTheTableOpens) {
    check(Session().engine().setTablePassword(path, "secret"));
    Session().removeAllPasswords();  // setting it put it in the list
    QStringList answers = {"wrong", "secret"};
    int asked = 0;
    Session().setPasswordPrompt([&](TSession& session) {
        ++asked;
        session.addPassword(answers.takeFirst());
        return true;
    });
    TTable table(nullptr);
    bind(table);
    table.open();
    EXPECT_EQ(asked, 2);
    EXPECT_TRUE(table.active());
    EXPECT_EQ(table.fieldByName("Name")->asString(), "A");
}

TEST_F(TableTest, CancelledPasswordPromptRaisesTheEnginesError) {
    check(Session().engine().setTablePassword(path, "secret"));
    Session().removeAllPasswords();  // setting it put it in the list
    int asked = 0;
    Session().setPasswordPrompt([&](TSession&) {
        ++asked;
        return false;
    });
    TTable table(nullptr);
    bind(table);
    try {
        table.open();
        FAIL() << "opened a protected table";
    } catch (const EDBEngineError& e) {
        EXPECT_EQ(e.errorCode(), engine::InsufficientRights);
        EXPECT_EQ(e.message().section('\n', 0, 0), "Insufficient table rights.");
    }
    EXPECT_EQ(asked, 1);
    EXPECT_FALSE(table.active());
}

TEST(Session, MissingEngineLibrary) {
    TSession session("Other");
    session.setEngineLibraryPath("/nonexistent/libtableengine.so");
    try {
        session.start();
        FAIL() << "started without an engine";
    } catch (const EDBEngineError& e) {
        EXPECT_EQ(e.message(), "An error occurred while attempting to initialize the database engine (error $2108)");
        EXPECT_EQ(e.errorCode(), 0x2108);
    }
    EXPECT_FALSE(session.active());
}

// The engine looks for its server driver in the folder it was loaded from, also when the
// program named the engine by a relative path and has since moved to another directory.
TEST(Session, ServerDriverIsLookedForBesideTheEngineLoadedByARelativePath) {
    struct Case {
        const char* name;
        bool moduleInstalled;
        const char* expected;  // in the open's error ("$MODULE": the module's path)
    };
    const Case cases[] = {{"missing", false, "$MODULE"}, {"installed", true, "nobody/.s.PGSQL"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const std::filesystem::path root = std::filesystem::canonical(dir.path().toStdString());
        const std::filesystem::path built = std::filesystem::path(binDir()) / BROWSE_LIBDIR_FROM_BIN;
        const std::filesystem::path inst = root / c.name;  // named apart: the loader knows a loaded relative name
        std::filesystem::create_directories(inst / "lib");
        std::filesystem::copy_file(built / "libtableengine.so", inst / "lib/libtableengine.so");
        if (c.moduleInstalled)
            std::filesystem::copy_file(built / "libtableengine_pgsql.so", inst / "lib/libtableengine_pgsql.so");
        std::filesystem::create_directories(root / "config/browse");
        std::ofstream(root / "config/browse/engine.conf")
            << "[C:\\SRV]\nserver = host=" << root.string() << "/nobody dbname=office connect_timeout=2\nschema = s\n";
        const bool hadConfig = qEnvironmentVariableIsSet("XDG_CONFIG_HOME");
        const QByteArray previousConfig = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString((root / "config").string()));

        const std::filesystem::path previousDir = std::filesystem::current_path();
        std::filesystem::current_path(root);
        TSession session(QString("Relative") + c.name);
        session.setEngineLibraryPath(QString(c.name) + "/lib/libtableengine.so");
        session.start();
        std::filesystem::current_path(previousDir);

        std::unique_ptr<engine::Cursor> cursor;
        const engine::Status s = session.engine().openTable("C:\\SRV", "DATA.DB", engine::OpenMode::Shared,
                                                            engine::Access::ReadOnly, &cursor);
        if (hadConfig)
            qputenv("XDG_CONFIG_HOME", previousConfig);
        else
            qunsetenv("XDG_CONFIG_HOME");
        ASSERT_FALSE(s.ok());
        std::string text;
        for (const auto& entry : s.stack) text += entry.text + "\n" + entry.context + "\n";
        const std::string expected =
            std::string(c.expected) == "$MODULE" ? (inst / "lib/libtableengine_pgsql.so").string() : c.expected;
        EXPECT_NE(text.find(expected), std::string::npos) << text;
        EXPECT_EQ(text.find("could not be loaded") != std::string::npos, !c.moduleInstalled) << text;
    }
}

TEST(Session, DefaultSessionExistsFromTheStart) { EXPECT_EQ(Session().sessionName(), "Default"); }

TEST(Session, DirectoryNamesSkipTrailBytes) {
    // A double-byte character set where 0x81 leads a two-byte character.
    auto lead = [](unsigned char b) { return b == 0x81; };
    struct Case {
        QByteArray name;
        bool directory;
    };
    const Case cases[] = {
        {"", true},         {"C:\\TEMP", true},  {"TEMP\\X", true}, {"D:", true},
        {"SALES", false},   {"/srv/data", true}, {"\x81\\", false},  // the backslash is the second byte of a character
        {"\x81\\\\", true},  // ... but the next one is a real backslash
        {"A\x81:", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TDatabase::isDirectoryName(c.name, lead), c.directory) << c.name.toHex().toStdString();
    EXPECT_TRUE(TDatabase::isDirectoryName("\x81\\"));  // single-byte: a plain backslash
}

TEST_F(TableTest, AnotherProgramCannotChangeTheRecordBeingEdited) {
    TTable table(nullptr);
    bind(table);
    table.open();
    table.edit();
    QString err;
    EXPECT_NE(tabletool({"set", "C:\\TEMP\\DATA.DB", "1", "Name=Zed"}, &err), 0);
    EXPECT_TRUE(err.contains("Record locked by another user.")) << err.toStdString();
    EXPECT_TRUE(err.contains(QString("pid %1").arg(QCoreApplication::applicationPid())) ||
                err.contains(QString::number(getpid())))
        << err.toStdString();
    table.cancel();  // releases the lock
    EXPECT_EQ(tabletool({"set", "C:\\TEMP\\DATA.DB", "1", "Name=Zed"}, &err), 0) << err.toStdString();
    table.refresh();
    EXPECT_EQ(table.fieldByName("Name")->asString(), "Zed");
}

TEST_F(TableTest, EditRefusedWhileAnotherProgramEditsTheRecord) {
    QProcess holder;
    holder.start(QString::fromStdString(binDir() + "/hold_lock"), {"C:\\TEMP", "DATA.DB", "2"});
    ASSERT_TRUE(holder.waitForReadyRead(30000)) << holder.readAllStandardError().toStdString();
    ASSERT_EQ(holder.readLine().trimmed(), "locked");

    TTable table(nullptr);
    bind(table);
    table.open();
    table.next();
    try {
        table.edit();
        FAIL() << "edit succeeded";
    } catch (const EDBEngineError& e) {
        EXPECT_EQ(e.errorCode(), engine::RecordLocked);
        EXPECT_EQ(e.message().section('\n', 0, 0), "Record locked by another user.");
        EXPECT_TRUE(e.message().contains(QString("pid %1").arg(holder.processId()))) << e.message().toStdString();
    }
    EXPECT_EQ(table.state(), dsBrowse);
    table.first();  // other records stay editable
    table.edit();
    EXPECT_EQ(table.state(), dsEdit);
    table.cancel();

    holder.closeWriteChannel();
    ASSERT_TRUE(holder.waitForFinished(30000));
    table.next();
    table.edit();  // the lock went with the edit
    EXPECT_EQ(table.state(), dsEdit);
}

// An open refused because someone else has the table names who, as a refused record lock
// does: an exclusive holder to a shared open, and each shared holder to an exclusive one.
TEST_F(TableTest, BusyTableNamesItsHolder) {
    char host[256] = {};
    ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
    const passwd* user = getpwuid(geteuid());
    ASSERT_NE(user, nullptr);
    const QString holder = QString("User: %1 on %2 (pid %3)").arg(user->pw_name, host).arg(getpid());
    for (const bool holderExclusive : {true, false}) {
        TTable first(nullptr);
        bind(first);
        first.setExclusive(holderExclusive);
        first.open();
        TTable second(nullptr);
        bind(second);
        second.setExclusive(!holderExclusive);
        try {
            second.open();
            ADD_FAILURE() << "opened beside an exclusive open";
        } catch (const EDBEngineError& e) {
            EXPECT_EQ(e.errorCode(), engine::TableBusy);
            EXPECT_EQ(e.message().section('\n', 0, 1).toStdString(), ("Table is busy.\n" + holder).toStdString());
        }
        EXPECT_EQ(second.state(), dsInactive);
    }
}

TEST_F(TableTest, ChangeByAnotherProgramDuringAnEditFailsThePost) {
    TTable table(nullptr);
    bind(table);
    table.open();
    table.edit();
    table.fieldByName("Id")->setText("99");
    // Meanwhile another program gives record 3 that key.
    QString err;
    ASSERT_EQ(tabletool({"set", "C:\\TEMP\\DATA.DB", "3", "Id=99"}, &err), 0) << err.toStdString();
    try {
        table.post();
        FAIL() << "post succeeded";
    } catch (const EDBEngineError& e) {
        EXPECT_EQ(e.errorCode(), engine::KeyViolation);
        EXPECT_EQ(e.message().section('\n', 0, 0), "Key violation.");
    }
    EXPECT_EQ(table.state(), dsEdit);
    EXPECT_EQ(table.fieldByName("Id")->asString(), "99");
    table.fieldByName("Id")->setText("98");
    table.post();
    EXPECT_EQ(table.state(), dsBrowse);
}

TEST_F(TableTest, RequiredFieldIsCheckedBeforeTheEngine) {
    TTable table(nullptr);
    bind(table);
    table.open();
    table.insert();
    table.fieldByName("Id")->setText("7");
    EXPECT_EQ(messageOf<EDatabaseError>([&] { table.post(); }), "Field 'Name' must have a value");
    EXPECT_EQ(table.state(), dsInsert);
}

TEST_F(TableTest, ClosingDuringAnEditDiscardsItAndFreesTheRecord) {
    const QByteArray before = [&] {
        QProcess p;
        p.start(QString::fromStdString(binDir() + "/tabletool"), {"export", "C:\\TEMP\\DATA.DB"});
        p.waitForFinished(60000);
        return p.readAllStandardOutput();
    }();
    {
        TTable table(nullptr);
        bind(table);
        table.open();
        table.edit();
        table.fieldByName("Name")->setText("Lost");
        table.fieldByName("Qty")->setText("1");
    }  // destroyed while editing
    QProcess p;
    p.start(QString::fromStdString(binDir() + "/tabletool"), {"export", "C:\\TEMP\\DATA.DB"});
    p.waitForFinished(60000);
    EXPECT_EQ(p.readAllStandardOutput(), before);
    QString err;
    EXPECT_EQ(tabletool({"set", "C:\\TEMP\\DATA.DB", "1", "Qty=5"}, &err), 0) << err.toStdString();
}

TEST_F(TableTest, SessionCloseClosesItsTables) {
    TTable table(nullptr);
    bind(table);
    table.open();
    table.edit();
    Session().close();
    EXPECT_FALSE(table.active());
    EXPECT_FALSE(Session().active());
    table.open();  // the session starts again on demand
    EXPECT_EQ(table.fieldByName("Name")->asString(), "A");
}

// --- a live table: others' writes show in an open window by themselves --------------------

namespace {

/// TableTest on a file or, when onServer(), with C:\TEMP on the tests' PostgreSQL server; with
/// an event loop, so that an open table's timer runs, and a window of three rows on DATA.DB.
class LiveTable : public TableTest {
protected:
    virtual bool onServer() const = 0;
    void SetUp() override {
        if (onServer()) {
            // The engine configuration comes from the test's folder only.
            const std::string config = home.path().toStdString() + "/config";
            setEnv("XDG_CONFIG_HOME", config);
            setEnv("XDG_CONFIG_DIRS", home.path().toStdString() + "/xdg");
            test_pg::Server& server = test_pg::sharedServer();
            serverSchema = server.freshSchema();
            test_pg::writeEngineConf(config, "C:\\TEMP", server.connectionString(), serverSchema);
        }
        TableTest::SetUp();
        engine::LocationInfo where;
        check(Session().engine().locate(path, &where));
        ASSERT_EQ(where.onServer, onServer()) << path;
        source.setDataSet(&shown);
        link.setBufferCount(3);
        link.setDataSource(&source);
        bind(shown);
        shown.open();
    }
    void TearDown() override {
        shown.close();
        TableTest::TearDown();
        for (auto& [name, value] : savedEnv) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }
    void setEnv(const std::string& name, const std::string& value) {
        const char* old = std::getenv(name.c_str());
        savedEnv.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        ::setenv(name.c_str(), value.c_str(), 1);
    }
    /// Runs the event loop (and nothing else) until `done` holds or `ms` passed.
    static bool waitFor(const std::function<bool()>& done, int ms = 1000) {
        QElapsedTimer clock;
        clock.start();
        while (!done()) {
            if (clock.elapsed() > ms) return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            QThread::msleep(5);
        }
        return true;
    }
    /// "Name:Qty" of the rows in the window, the current one in brackets; reads only what
    /// the window holds.
    std::string view() {
        std::string s;
        const int old = link.activeRecord();
        for (int i = 0; i < link.recordCount(); ++i) {
            link.setActiveRecord(i);
            const std::string row =
                (shown.fieldByName("Name")->asString() + ":" + shown.fieldByName("Qty")->asString()).toStdString();
            s += (s.empty() ? "" : " ") + (i == old ? "[" + row + "]" : row);
        }
        link.setActiveRecord(old);
        return s;
    }
    /// What view() shows, as a fresh read of the table shows it: the records from the
    /// window's first on.
    std::string tableView() {
        TTable fresh(nullptr);
        bind(fresh);
        fresh.open();
        fresh.setRecNo(shown.recNo() - link.activeRecord());
        std::string s;
        for (int i = 0; i < link.recordCount() && !fresh.eof(); ++i, fresh.next()) {
            const std::string row =
                (fresh.fieldByName("Name")->asString() + ":" + fresh.fieldByName("Qty")->asString()).toStdString();
            s += (s.empty() ? "" : " ") + (i == link.activeRecord() ? "[" + row + "]" : row);
        }
        return s;
    }
    /// Appends records n10, n12 .. n<last> (Id and Qty the number) from another dataset, and
    /// reads the window again.
    void appendNumbered(int last) {
        {
            TTable more(nullptr);
            bind(more);
            more.open();
            for (int id = 10; id <= last; id += 2) {
                more.append();
                more.fieldByName("Id")->setAsInteger(id);
                more.fieldByName("Name")->setAsString(QStringLiteral("n%1").arg(id));
                more.fieldByName("Qty")->setAsInteger(id);
                more.post();
            }
        }
        shown.refresh();
    }

    std::vector<std::pair<std::string, std::optional<std::string>>> savedEnv;
    std::string serverSchema;  ///< on a server: the schema C:\TEMP maps to
    int argc = 1;
    char name[11] = "table_test";
    char* argv[1] = {name};
    QCoreApplication app{argc, argv};
    TTable shown{nullptr};
    TDataSource source{nullptr};
    RecordingLink link;
};

std::string driverName(bool server) { return server ? "Server" : "File"; }

class LiveTableTest : public LiveTable, public testing::WithParamInterface<bool> {
protected:
    bool onServer() const override { return GetParam(); }
};

}  // namespace

TEST_P(LiveTableTest, OthersPostsInsertsAndDeletesShowByThemselves) {
    QString err;
    ASSERT_EQ(tabletool({"set", "C:\\TEMP\\DATA.DB", "1", "Qty=11"}, &err), 0) << err.toStdString();
    EXPECT_TRUE(waitFor([&] { return view() == "[A:11] B:20 C:30"; })) << view();
    EXPECT_EQ(shown.recNo(), 1);
    EXPECT_EQ(shown.recordCount(), 3);
    EXPECT_TRUE(shown.bof());  // still on the first record
    shown.next();  // on B, record 2
    // Another program posts a change to the current record.
    ASSERT_EQ(tabletool({"set", "C:\\TEMP\\DATA.DB", "2", "Qty=21"}, &err), 0) << err.toStdString();
    EXPECT_TRUE(waitFor([&] { return view() == "A:11 [B:21] C:30"; })) << view();
    // Another session inserts a record before it and deletes one after it: the current record
    // stays current, and the count and number follow.
    TTable other(nullptr);
    bind(other);
    other.open();
    other.insert();
    other.fieldByName("Id")->setAsInteger(0);
    other.fieldByName("Name")->setAsString("Z");
    other.post();
    EXPECT_TRUE(waitFor([&] { return shown.recordCount() == 4; })) << view();
    EXPECT_EQ(view(), "A:11 [B:21] C:30");
    EXPECT_EQ(shown.recNo(), 3);
    other.last();
    other.deleteRecord();
    EXPECT_TRUE(waitFor([&] { return view() == "Z: A:11 [B:21]"; })) << view();
    EXPECT_EQ(shown.recordCount(), 3);
    EXPECT_EQ(shown.recNo(), 3);
    EXPECT_EQ(shown.state(), dsBrowse);
    // When the current record is deleted, the window moves on to its nearest neighbour.
    other.first();
    other.next();
    other.next();
    other.deleteRecord();
    EXPECT_TRUE(waitFor([&] { return view() == "Z: [A:11]"; })) << view();
}

INSTANTIATE_TEST_SUITE_P(, LiveTableTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) { return driverName(info.param); });

namespace {

/// While it lives (or until release()), another connection holds the schema's table of
/// tables locked, so that the server's answer to whatever reads it (a jump) waits: what the
/// dataset does while an answer is on its way is then seen whatever the machine's speed.
class HeldAnswers {
public:
    explicit HeldAnswers(const std::string& schema)
        : conn_(PQconnectdb(test_pg::sharedServer().connectionString().c_str())) {
        PGresult* r =
            PQexec(conn_, ("BEGIN; LOCK TABLE \"" + schema + "\".te_tables IN ACCESS EXCLUSIVE MODE").c_str());
        EXPECT_EQ(PQresultStatus(r), PGRES_COMMAND_OK) << PQerrorMessage(conn_);
        PQclear(r);
    }
    ~HeldAnswers() { PQfinish(conn_); }
    void release() { PQclear(PQexec(conn_, "COMMIT")); }
    HeldAnswers(const HeldAnswers&) = delete;
    HeldAnswers& operator=(const HeldAnswers&) = delete;

private:
    PGconn* conn_;
};

}  // namespace

// Record numbers asked for one after another without waiting, as a dragged scroll bar thumb
// asks for them: the window ends on the last one with its rows. On a server one move is on its
// way at a time (its answer held back here): it is shown when its answer comes, then the
// latest asked for meanwhile goes, and the positions passed never; let go, the latest goes at
// once. Another operation makes a pending move first. A file table moves at once each time.
TEST_P(LiveTableTest, RequestedRecordNumbersEndOnTheLastOne) {
    std::vector<engine::Record> more;
    for (std::int64_t id = 4; id <= 103; ++id) more.push_back({id, "R" + std::to_string(id), id, {}});
    std::unique_ptr<engine::Cursor> writer;
    check(Session().engine().openTable("", path, engine::OpenMode::Shared, engine::Access::ReadWrite, &writer));
    check(writer->insertBatch(more));
    shown.refresh();
    ASSERT_EQ(shown.recordCount(), 103);
    const auto changes = [&] { return std::count(link.events.begin(), link.events.end(), "change"); };
    {
        std::optional<HeldAnswers> held;
        if (onServer()) held.emplace(serverSchema);
        link.clearEvents();
        for (long long n : {20, 70, 45, 90}) shown.requestRecNo(n);
        EXPECT_EQ(shown.recNoPending(), onServer());
        EXPECT_EQ(changes(), onServer() ? 0 : 4) << "no window shown before its answer";
        if (held) held->release();
        ASSERT_TRUE(waitFor([&] { return !shown.recNoPending(); }));
        EXPECT_EQ(changes(), onServer() ? 2 : 4) << "20, then 90";
        EXPECT_EQ(view(), "R89:89 [R90:90] R91:91");
        EXPECT_EQ(shown.recNo(), 90);
    }
    {
        // Let go (a drag's end): the latest goes at once, the answer on its way is never shown.
        std::optional<HeldAnswers> held;
        if (onServer()) held.emplace(serverSchema);
        link.clearEvents();
        for (long long n : {20, 70}) shown.requestRecNo(n);
        shown.hurryRecNo();
        if (held) held->release();
        ASSERT_TRUE(waitFor([&] { return !shown.recNoPending(); }));
        EXPECT_EQ(changes(), onServer() ? 1 : 2);
        EXPECT_EQ(shown.recNo(), 70);
    }

    shown.requestRecNo(10);
    shown.next();
    EXPECT_FALSE(shown.recNoPending());
    EXPECT_EQ(shown.recNo(), 11);
    EXPECT_EQ(shown.fieldByName("Name")->asString(), "R11");
}

namespace {

/// An edit or insert in progress is left alone while another program writes; the post then
/// writes it, and the window shows both.
struct LiveEditCase {
    const char* name;
    bool inserting;
    const char* record;  ///< the record the other program changes
    bool refused;  ///< the other program's write is refused (the record is locked)
    const char* after;  ///< the window after the post
};

void PrintTo(const LiveEditCase& c, std::ostream* os) { *os << c.name; }

class LiveEdit : public LiveTable, public testing::WithParamInterface<std::tuple<bool, LiveEditCase>> {
protected:
    bool onServer() const override { return std::get<0>(GetParam()); }
};

}  // namespace

TEST_P(LiveEdit, SurvivesOthersWriteAndPosts) {
    const LiveEditCase& c = std::get<1>(GetParam());
    shown.next();
    if (c.inserting) {
        shown.insert();
        shown.fieldByName("Id")->setAsInteger(4);
        shown.fieldByName("Name")->setAsString("D");
    } else {
        shown.edit();
    }
    shown.fieldByName("Qty")->setAsString("77");
    QString err;
    const int code = tabletool({"set", "C:\\TEMP\\DATA.DB", c.record, "Qty=5"}, &err);
    if (c.refused)
        EXPECT_TRUE(err.contains("Record locked by another user.")) << err.toStdString();
    else
        EXPECT_EQ(code, 0) << err.toStdString();
    // Several ticks pass: the edit stays as typed.
    waitFor([] { return false; }, 600);
    EXPECT_EQ(shown.state(), c.inserting ? dsInsert : dsEdit);
    EXPECT_EQ(shown.fieldByName("Qty")->asString(), "77");
    shown.post();
    EXPECT_EQ(shown.state(), dsBrowse);
    EXPECT_EQ(view(), c.after);
}

INSTANTIATE_TEST_SUITE_P(
    , LiveEdit,
    testing::Combine(testing::Bool(),
                     testing::Values(LiveEditCase{"EditSameRecord", false, "2", true, "A:10 [B:77] C:30"},
                                     LiveEditCase{"EditOtherRecord", false, "3", false, "A:10 [B:77] C:5"},
                                     LiveEditCase{"Insert", true, "2", false, "B:5 C:30 [D:77]"})),
    [](const testing::TestParamInfo<std::tuple<bool, LiveEditCase>>& info) {
        return driverName(std::get<0>(info.param)) + std::get<1>(info.param).name;
    });

namespace {

/// One action on the window of five rows in the middle of 40 records, and the round trips
/// to the server it may cost.
struct ActionStep {
    const char* what;
    std::function<void(TTable&)> act;
    std::uint64_t trips;
    const char* current;  ///< "Name:Qty" of the current record afterwards
};

/// Takes the step on `shown`: its round trips (counted on a server) and the current record
/// afterwards as the step says.
void takeStep(TTable& shown, const ActionStep& step, bool onServer) {
    const std::uint64_t before = test_pg::serverRoundTrips();
    step.act(shown);
    const std::uint64_t trips = test_pg::serverRoundTrips() - before;
    if (onServer) {
        EXPECT_EQ(trips, step.trips);
    }
    const QString current = shown.fieldByName("Name")->asString() + ":" + shown.fieldByName("Qty")->asString();
    EXPECT_EQ(current.toStdString(), step.current);
}

}  // namespace

// A post is one round trip to a server, the window around the written record included, and
// so is the first key's lock, the move to the record included: the
// write carries its unlock and the records around a new place, and a record that keeps its
// place needs no re-read at all. Afterwards the window shows what a fresh read of the table
// at its record numbers shows; on a file the same steps leave the same window.
TEST_P(LiveTableTest, PostsCostOneRoundTripAndLeaveTheWindowAsTheTableIs) {
    appendNumbered(82);  // A, B, C, then n10..n82: 40 records
    link.setBufferCount(5);
    shown.setRecNo(20);  // n42
    ASSERT_EQ(shown.fieldByName("Name")->asString(), "n42");
    auto put = [](TTable& t, const char* field, int value) { t.fieldByName(field)->setAsInteger(value); };
    const std::uint64_t lockStart = test_pg::serverRoundTrips();
    shown.edit();
    const std::uint64_t lockTrips = test_pg::serverRoundTrips() - lockStart;
    RecordProperty("lock_round_trips", static_cast<int>(lockTrips));
    // After a jump the cursor stands at the window's end: the move to the record goes with
    // the lock.
    std::printf("the edit's lock: %llu round trip(s)\n", static_cast<unsigned long long>(lockTrips));
    if (onServer()) {
        EXPECT_EQ(lockTrips, 1u);
    }
    const ActionStep steps[] = {
        {"modify-post",
         [&](TTable& t) {
             put(t, "Qty", 99);
             t.post();
         },
         1, "n42:99"},
        {"insert-post",
         [&](TTable& t) {
             t.insert();
             put(t, "Id", 43);
             t.fieldByName("Name")->setAsString("new");
             put(t, "Qty", 7);
             t.post();
         },
         1, "new:7"},
        {"delete", [](TTable& t) { t.deleteRecord(); }, 1, "n44:44"},
        {"edit moving the record",
         [&](TTable& t) {
             t.edit();
             put(t, "Id", 61);
         },
         1, "n44:44"},
        {"its post", [](TTable& t) { t.post(); }, 1, "n44:44"},
    };
    for (const ActionStep& step : steps) {
        SCOPED_TRACE(step.what);
        takeStep(shown, step, onServer());
        EXPECT_EQ(shown.state(), step.what == std::string("edit moving the record") ? dsEdit : dsBrowse);
        if (shown.state() != dsBrowse) continue;
        EXPECT_EQ(view(), tableView());
    }
    EXPECT_EQ(shown.recordCount(), 40);
    EXPECT_EQ(shown.recNo(), 29);  // Id 61 follows 1, 2, 3 and the 25 others up to 60
}

// An edit begun without waiting for its record's lock (as the data-aware controls begin theirs)
// on a record another program holds. On a server the dataset is in edit state at once; the
// refusal comes with the lock's outcome, here taken by the post, which writes nothing and keeps
// the edit with what was typed. A file's lock is answered at once: the begin is refused as
// edit() is. Once the other lets go, the same begin edits and posts.
TEST_P(LiveTableTest, AnEditBegunWithoutWaitingOnARecordAnotherHolds) {
    QProcess holder;
    holder.start(QString::fromStdString(binDir() + "/hold_lock"), {"C:\\TEMP", "DATA.DB", "2"});
    ASSERT_TRUE(holder.waitForReadyRead(30000)) << holder.readAllStandardError().toStdString();
    ASSERT_EQ(holder.readLine().trimmed(), "locked");
    auto refused = [&](const std::function<void()>& action) {
        try {
            action();
        } catch (const EDBEngineError& e) {
            EXPECT_EQ(e.errorCode(), engine::RecordLocked);
            EXPECT_EQ(e.message().section('\n', 0, 0), "Record locked by another user.");
            EXPECT_TRUE(e.message().contains(QString("pid %1").arg(holder.processId()))) << e.message().toStdString();
            return true;
        }
        return false;
    };
    shown.next();
    if (onServer()) {
        EXPECT_FALSE(refused([&] { shown.beginEdit(); }));
        ASSERT_EQ(shown.state(), dsEdit);
        shown.fieldByName("Name")->setAsString("typed");
        EXPECT_TRUE(refused([&] { shown.post(); }));
        EXPECT_EQ(shown.state(), dsEdit);
        EXPECT_EQ(shown.fieldByName("Name")->asString(), "typed");
        shown.cancel();
    } else {
        EXPECT_TRUE(refused([&] { shown.beginEdit(); }));
    }
    EXPECT_EQ(shown.state(), dsBrowse);
    EXPECT_EQ(view(), "A:10 [B:20] C:30");
    {
        TTable stored(nullptr);
        bind(stored);
        stored.open();
        EXPECT_EQ(names(stored), "ABC") << "nothing written";
    }

    holder.closeWriteChannel();
    ASSERT_TRUE(holder.waitForFinished(30000));
    shown.beginEdit();
    shown.fieldByName("Name")->setAsString("mine");
    shown.post();
    EXPECT_EQ(view(), "A:10 [mine:20] C:30");
}

// At the table's ends and after scrolling a post or a removal is one round trip as well: a
// step onto an end needs no read to learn that the table ends there, and the record to remove
// is taken from what the cursor read while scrolling. (The window is compared with a fresh
// read at the end only: another connection's round trips make the cursor read a bookmarked
// record afresh.)
TEST_P(LiveTableTest, PostsAtTheEndsAndARemovalAfterScrollingCostOneRoundTrip) {
    appendNumbered(40);  // A, B, C, then n10..n40: 19 records
    link.setBufferCount(5);
    auto put = [](TTable& t, const char* field, int value) { t.fieldByName(field)->setAsInteger(value); };
    const ActionStep steps[] = {
        {"Ctrl+End", [](TTable& t) { t.last(); }, 1, "n40:40"},
        {"edit at the last record", [](TTable& t) { t.edit(); }, 1, "n40:40"},
        {"its post",
         [&](TTable& t) {
             put(t, "Qty", 41);
             t.post();
         },
         1, "n40:41"},
        {"append", [](TTable& t) { t.append(); }, 1, ":"},
        {"the appended record's post",
         [&](TTable& t) {
             put(t, "Id", 50);
             t.fieldByName("Name")->setAsString("n50");
             put(t, "Qty", 50);
             t.post();
         },
         1, "n50:50"},
        {"Ctrl+Home", [](TTable& t) { t.first(); }, 1, "A:10"},
        {"edit at the first record", [](TTable& t) { t.edit(); }, 1, "A:10"},
        {"its post",
         [&](TTable& t) {
             put(t, "Qty", 11);
             t.post();
         },
         1, "A:11"},
        {"scroll down past the window, over records read", [](TTable& t) { t.moveBy(8); }, 0, "n20:20"},
        {"back up inside the window", [](TTable& t) { t.moveBy(-3); }, 0, "n14:14"},
        {"delete", [](TTable& t) { t.deleteRecord(); }, 1, "n16:16"},
    };
    for (const ActionStep& step : steps) {
        SCOPED_TRACE(step.what);
        takeStep(shown, step, onServer());
    }
    EXPECT_EQ(shown.recordCount(), 19);
    EXPECT_EQ(shown.recNo(), 6);  // A, B, C, n10, n12, then n16
    EXPECT_EQ(view(), tableView());
    TTable fresh(nullptr);
    bind(fresh);
    fresh.open();
    fresh.last();
    EXPECT_EQ(fresh.fieldByName("Name")->asString().toStdString(), "n50");
}

namespace {

/// Another session's write while the window shows records 1 to 3 of 8, and what the window
/// reads for it: nothing when only a record out of view changed in place (a server names the
/// records; a file table does not), else the window and the figures in one round trip.
struct OthersWriteCase {
    const char* name;
    /// On the other session's table, on record 6; none: a malformed announcement on the
    /// table's channel instead (a server only), which the window takes as any change.
    std::function<void(TTable&)> write;
    bool reread;  ///< the window reads anything from the table
    long long count;  ///< the record count the window shows afterwards
    const char* view;  ///< the window afterwards
};

void PrintTo(const OthersWriteCase& c, std::ostream* os) { *os << c.name; }

class OthersWrite : public LiveTable, public testing::WithParamInterface<std::tuple<bool, OthersWriteCase>> {
protected:
    bool onServer() const override { return std::get<0>(GetParam()); }
};

long long totalCalls(const TDataSet& t) {
    long long n = 0;
    for (const auto& [name, calls] : t.engineCalls()) n += calls;
    return n;
}

}  // namespace

TEST_P(OthersWrite, ReadsOnlyWhatTheWindowShows) {
    const OthersWriteCase& c = std::get<1>(GetParam());
    if (!c.write && !onServer()) GTEST_SKIP() << "a file table has no announcements";
    // A file table learns that others wrote, not what: its window reads again every time.
    const bool reread = c.reread || !onServer();
    TTable other(nullptr);
    bind(other);
    other.open();
    for (int id = 4; id <= 8; ++id) {
        other.append();
        other.fieldByName("Id")->setAsInteger(id);
        other.fieldByName("Name")->setAsString(QStringLiteral("n%1").arg(id));
        other.post();
    }
    ASSERT_TRUE(waitFor([&] { return shown.recordCount() == 8; })) << shown.recordCount();
    waitFor([] { return false; }, 300);  // the window's looks take in those inserts
    ASSERT_EQ(view(), "[A:10] B:20 C:30");
    ASSERT_EQ(shown.recordCount(), 8);  // the figures known before the write
    ASSERT_EQ(shown.recNo(), 1);
    other.setRecNo(6);
    const long long calls = totalCalls(shown);
    const std::uint64_t trips = test_pg::serverRoundTrips();
    QElapsedTimer clock;
    clock.start();
    if (c.write) {
        c.write(other);
    } else {
        other.close();  // its window would read too
        test_pg::sharedServer().sql("SELECT pg_notify('te_' || c.oid, 'm12x') FROM " + serverSchema +
                                    ".te_tables t JOIN pg_class c ON c.relname = t.name AND c.relnamespace = '" +
                                    serverSchema + "'::regnamespace");
    }
    const std::uint64_t tripsAfterWrite = test_pg::serverRoundTrips();
    if (reread) {
        EXPECT_TRUE(waitFor([&] { return totalCalls(shown) != calls && view() == c.view; })) << view();
        const std::uint64_t rereadTrips = test_pg::serverRoundTrips() - tripsAfterWrite;
        std::printf("%s: shown after %lld ms, %lld engine call(s), %llu round trip(s)\n", c.name,
                    static_cast<long long>(clock.elapsed()), totalCalls(shown) - calls,
                    static_cast<unsigned long long>(rereadTrips));
        // The window, the count and the current record's number in one round trip.
        if (onServer()) {
            EXPECT_EQ(rereadTrips, 1u);
        }
    } else {
        waitFor([] { return false; }, 500);  // several looks at the table
        EXPECT_EQ(view(), c.view);
    }
    EXPECT_EQ(shown.recordCount(), c.count);
    EXPECT_EQ(shown.recNo(), 1);
    if (!reread) {
        EXPECT_EQ(totalCalls(shown), calls);
        if (onServer()) {
            EXPECT_EQ(test_pg::serverRoundTrips(), tripsAfterWrite) << "from " << trips;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    , OthersWrite,
    testing::Combine(testing::Bool(),
                     testing::Values(OthersWriteCase{"ModifyOutOfView",
                                                     [](TTable& t) {
                                                         t.edit();
                                                         t.fieldByName("Qty")->setAsInteger(66);
                                                         t.post();
                                                     },
                                                     false, 8, "[A:10] B:20 C:30"},
                                     OthersWriteCase{"ModifyInView",
                                                     [](TTable& t) {
                                                         t.setRecNo(2);
                                                         t.edit();
                                                         t.fieldByName("Qty")->setAsInteger(22);
                                                         t.post();
                                                     },
                                                     true, 8, "[A:10] B:22 C:30"},
                                     OthersWriteCase{"InsertOutOfView",
                                                     [](TTable& t) {
                                                         t.append();
                                                         t.fieldByName("Id")->setAsInteger(9);
                                                         t.fieldByName("Name")->setAsString("n9");
                                                         t.post();
                                                     },
                                                     true, 9, "[A:10] B:20 C:30"},
                                     OthersWriteCase{"DeleteOutOfView", [](TTable& t) { t.deleteRecord(); }, true, 7,
                                                     "[A:10] B:20 C:30"},
                                     OthersWriteCase{"MalformedAnnouncement", nullptr, true, 8, "[A:10] B:20 C:30"})),
    [](const testing::TestParamInfo<std::tuple<bool, OthersWriteCase>>& info) {
        return driverName(std::get<0>(info.param)) + std::get<1>(info.param).name;
    });
