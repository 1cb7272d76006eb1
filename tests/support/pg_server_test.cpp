// pg_server_test.cpp — the tests' PostgreSQL server really serves: over its socket and its
// loopback port, with a trusted role and a role that needs its password; it stops, starts
// again, runs unprivileged, and leaves nothing behind. The delay proxy in front of it holds
// each direction for its delay, keeps the bytes in order and ends its connections on stop.
#include "pg_server.h"
#include "delay_proxy.h"

#include <libpq-fe.h>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

namespace {

using Conn = std::unique_ptr<PGconn, decltype(&PQfinish)>;

Conn connect(const std::string& info) { return Conn(PQconnectdb(info.c_str()), &PQfinish); }

/// The first value of a one-row query, or "error: <message>".
std::string query(PGconn* c, const char* sql) {
    PGresult* r = PQexec(c, sql);
    std::string out =
        PQresultStatus(r) == PGRES_TUPLES_OK ? PQgetvalue(r, 0, 0) : std::string("error: ") + PQerrorMessage(c);
    PQclear(r);
    return out;
}

TEST(PgServer, AnswersOverSocketAndLoopback) {
    test_pg::Server& server = test_pg::sharedServer();
    for (const std::string& info : {server.connectionString(), server.tcpConnectionString()}) {
        SCOPED_TRACE(info);
        Conn c = connect(info);
        ASSERT_EQ(PQstatus(c.get()), CONNECTION_OK) << PQerrorMessage(c.get());
        EXPECT_EQ(query(c.get(), "SELECT 1"), "1");
        EXPECT_EQ(query(c.get(), "SELECT current_user || '@' || current_database()"),
                  std::string(test_pg::kUser) + "@" + test_pg::kDatabase);
    }
    EXPECT_EQ(server.sql("SELECT count(*) FROM pg_roles WHERE rolname = 'browse_secret'"), "1");
}

TEST(PgServer, PasswordRoleNeedsItsPassword) {
    test_pg::Server& server = test_pg::sharedServer();
    struct Case {
        const char* name;
        std::string password;
        bool accepted;
    };
    const Case cases[] = {
        {"none", "", false}, {"wrong", "not-" + server.password(), false}, {"right", server.password(), true}};
    for (const std::string& base :
         {server.connectionString(test_pg::kSecretUser), server.tcpConnectionString(test_pg::kSecretUser)}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(base + " / " + c.name);
            Conn conn = connect(base + (c.password.empty() ? "" : " password=" + c.password));
            EXPECT_EQ(PQstatus(conn.get()) == CONNECTION_OK, c.accepted) << PQerrorMessage(conn.get());
            if (!c.accepted && !c.password.empty()) {
                EXPECT_NE(std::string(PQerrorMessage(conn.get())).find("password authentication failed"),
                          std::string::npos);
            }
        }
    }
}

TEST(PgServer, StopsCuttingSessionsAndStartsAgain) {
    test_pg::Server& server = test_pg::sharedServer();
    const int port = server.port();
    Conn before = connect(server.connectionString());
    ASSERT_EQ(PQstatus(before.get()), CONNECTION_OK);
    server.stop();
    EXPECT_FALSE(server.isRunning());
    EXPECT_EQ(PQping(server.tcpConnectionString().c_str()), PQPING_NO_RESPONSE);
    EXPECT_EQ(query(before.get(), "SELECT 1").rfind("error: ", 0), 0u);
    server.start();
    EXPECT_EQ(server.port(), port);
    Conn after = connect(server.tcpConnectionString());
    ASSERT_EQ(PQstatus(after.get()), CONNECTION_OK) << PQerrorMessage(after.get());
    EXPECT_EQ(query(after.get(), "SELECT 1"), "1");
}

TEST(PgServer, FreshSchemasBelongToTheTestUser) {
    test_pg::Server& server = test_pg::sharedServer();
    const std::string a = server.freshSchema(), b = server.freshSchema();
    EXPECT_NE(a, b);
    Conn c = connect(server.connectionString());
    ASSERT_EQ(PQstatus(c.get()), CONNECTION_OK);
    const std::string create = "CREATE TABLE " + a + ".x (n int); INSERT INTO " + a + ".x VALUES (7)";
    PQclear(PQexec(c.get(), create.c_str()));
    EXPECT_EQ(query(c.get(), ("SELECT n FROM " + a + ".x").c_str()), "7");
    // The role with a password reaches what the trusted one made.
    Conn secret = connect(server.connectionString(test_pg::kSecretUser) + " password=" + server.password());
    ASSERT_EQ(PQstatus(secret.get()), CONNECTION_OK) << PQerrorMessage(secret.get());
    EXPECT_EQ(query(secret.get(), ("SELECT n FROM " + a + ".x").c_str()), "7");
}

TEST(PgServer, RunsUnprivilegedAndLeavesNothingBehind) {
    std::string folder;
    pid_t pid = -1;
    {
        test_pg::Server server;
        folder = server.folder();
        pid = server.pid();
        struct stat st {};
        ASSERT_EQ(stat(("/proc/" + std::to_string(pid)).c_str(), &st), 0);
        EXPECT_NE(st.st_uid, 0u);  // never root, whoever runs the tests
        EXPECT_TRUE(std::filesystem::exists(folder + "/data/PG_VERSION"));
    }
    EXPECT_FALSE(std::filesystem::exists(folder));
    EXPECT_TRUE(kill(pid, 0) != 0 && errno == ESRCH);
}

TEST(DelayProxy, HoldsEachDirectionAndKeepsTheBytesInOrder) {
    test_pg::Server& server = test_pg::sharedServer();
    const auto oneWay = std::chrono::milliseconds(25);
    test_pg::DelayProxy proxy(server.port(), oneWay);
    Conn c = connect(server.tcpConnectionStringVia(proxy.port()));
    ASSERT_EQ(PQstatus(c.get()), CONNECTION_OK) << PQerrorMessage(c.get());
    EXPECT_EQ(proxy.connections(), 1);
    // A megabyte of varied text there and back: what returns is what went, byte for byte.
    std::string sent(1 << 20, ' ');
    unsigned x = 12345;
    for (char& ch : sent) ch = static_cast<char>('a' + (x = x * 1103515245u + 12345u) % 26);
    const char* values[] = {sent.c_str()};
    for (int round = 0; round < 3; ++round) {
        const auto start = std::chrono::steady_clock::now();
        PGresult* r = PQexecParams(c.get(), "SELECT $1::text", 1, nullptr, values, nullptr, nullptr, 0);
        const auto took = std::chrono::steady_clock::now() - start;
        ASSERT_EQ(PQresultStatus(r), PGRES_TUPLES_OK) << PQerrorMessage(c.get());
        EXPECT_TRUE(PQgetvalue(r, 0, 0) == sent);
        PQclear(r);
        // The question and its answer were each held for the delay, at least.
        EXPECT_GE(took, 2 * oneWay);
    }
    proxy.stop();  // returns with the relay gone: the session is cut
    EXPECT_EQ(query(c.get(), "SELECT 1").rfind("error: ", 0), 0u);
    EXPECT_NE(PQping(server.tcpConnectionStringVia(proxy.port()).c_str()), PQPING_OK);
}

}  // namespace
