// server_wait_test.cpp — a post whose wait on a database server the user cancels: a write the
// server cancelled leaves the record in edit state with the typed values; a commit the server
// made all the same (a synchronous standby that is not there) leaves the stored record shown
// and the user told that the change was saved. Each wait is forwarded to the host's handler.
#include "test_util.h"

#include "pg_server.h"

#include <datasets/errors.h>
#include <datasets/session.h>
#include <datasets/table.h>

#include <gtest/gtest.h>

#include <libpq-fe.h>

#include <QTemporaryDir>

#include <chrono>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

/// The host's handler: asks for a cancel once a wait lasted 300 ms.
class CancelSoon final : public engine::WaitHandler {
public:
    void waitBegin() noexcept override {
        start = Clock::now();
        ++begun;
    }
    bool waitPoll() noexcept override { return Clock::now() - start >= std::chrono::milliseconds(300); }
    void waitEnd() noexcept override { ++ended; }
    Clock::time_point start;
    int begun = 0, ended = 0;
};

void standbys(const std::string& names) {
    test_pg::sharedServer().sql("ALTER SYSTEM SET synchronous_standby_names = '" + names + "'");
    test_pg::sharedServer().sql("SELECT pg_reload_conf()");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // taken up by the server's processes in time
}

TEST(ServerWait, CancelledPostKeepsTheEditOrTellsTheChangeWasSaved) {
    struct Case {
        const char* what;
        bool lockTable;  // else: commit waits for a missing synchronous standby
        TDataSetState after;
        const char* stored;
        bool told;  // the user is told that the change was saved
    };
    const Case cases[] = {
        {"a lock held by another connection", true, dsEdit, "Anna", false},
        {"a synchronous standby that is not there", false, dsBrowse, "Dora", true},
    };
    DataHome home;
    QTemporaryDir config;
    test_pg::Server& server = test_pg::sharedServer();
    server.sql(std::string("ALTER ROLE ") + test_pg::kUser + " SET synchronous_commit = on");
    const std::string schema = server.freshSchema();
    test_pg::writeEngineConf(config.path().toStdString(), "C:\\TEMP", server.connectionString(), schema);
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());

    QStringList notices;
    CancelSoon handler;
    Session().setWaitHandler(&handler);
    Session().setNotice([&](const QString& text) { notices << text; });
    engine::Schema layout;
    layout.fields = {{"Name", engine::FieldType::Alpha, 20}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        notices.clear();
        const std::string name = "T" + std::to_string(++n);
        ASSERT_TRUE(Session().engine().createTable("C:\\TEMP\\" + name + ".DB", layout).ok());
        TTable table(nullptr);
        table.setDatabaseName("C:\\TEMP");
        table.setTableName(QString::fromStdString(name + ".DB"));
        table.open();
        table.insert();
        table.field(0)->setText("Anna");
        table.post();
        table.edit();
        table.field(0)->setText("Dora");

        PGconn* holder = nullptr;
        if (c.lockTable) {
            holder = PQconnectdb(server.connectionString(test_pg::kAdmin).c_str());
            PQclear(PQexec(holder,
                           ("BEGIN; LOCK TABLE \"" + schema + "\".\"" + name + "\" IN ACCESS EXCLUSIVE MODE").c_str()));
        } else {
            standbys("absent");
        }
        std::string error;
        try {
            table.post();
        } catch (const EDBEngineError& e) {
            error = e.message().toStdString();
            EXPECT_EQ(e.errorCode(), engine::Cancelled);
        }
        if (holder) PQfinish(holder);
        standbys("");

        EXPECT_EQ(table.state(), c.after);
        EXPECT_EQ(table.field(0)->asString(), "Dora") << "the typed value, or the stored record";
        EXPECT_EQ(error.empty(), c.told) << error;
        ASSERT_EQ(notices.size(), c.told ? 1 : 0);
        if (c.told) {
            EXPECT_TRUE(notices.front().startsWith("The change was saved")) << notices.front().toStdString();
        }
        EXPECT_GE(handler.begun, 1);
        EXPECT_EQ(handler.begun, handler.ended);
        EXPECT_FALSE(Session().waiting());
        std::unique_ptr<engine::Cursor> check;
        ASSERT_TRUE(Session()
                        .engine()
                        .openTable("C:\\TEMP", name + ".DB", engine::OpenMode::Shared, engine::Access::ReadOnly, &check)
                        .ok());
        ASSERT_TRUE(check->first().ok());
        engine::Record row;
        ASSERT_TRUE(check->read(&row).ok());
        EXPECT_EQ(std::get<std::string>(row[0]), c.stored);
        check.reset();
        if (table.state() == dsEdit) table.post();  // the edit goes on: posting again writes it
        table.close();
    }
    Session().setWaitHandler(nullptr);
    Session().setNotice({});
    server.sql(std::string("ALTER ROLE ") + test_pg::kUser + " RESET synchronous_commit");
    qunsetenv("XDG_CONFIG_HOME");
    Session().close();
}

}  // namespace
