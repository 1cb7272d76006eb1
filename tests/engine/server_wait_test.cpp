// server_wait_test.cpp — a server call that waits tells the session's wait handler and can be
// cancelled: a statement held up by another connection's lock fails with Cancelled and
// writes nothing; a commit held up by a synchronous standby that is not there is saved by the
// server when its wait is cancelled, and the call says so by succeeding.
#include "test_support.h"

#include "pg_server.h"

#include <libpq-fe.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace engine_test {
namespace {

using Clock = std::chrono::steady_clock;

/// Records what the engine told it and asks for a cancel once a wait lasted `after`.
class CancellingHandler final : public engine::WaitHandler {
public:
    explicit CancellingHandler(std::chrono::milliseconds after) : after_(after) {}
    void waitBegin() noexcept override {
        ++begun;
        start_ = Clock::now();
    }
    bool waitPoll() noexcept override {
        ++polls;
        return Clock::now() - start_ >= after_;
    }
    void waitEnd() noexcept override { ++ended; }
    int begun = 0, polls = 0, ended = 0;

private:
    std::chrono::milliseconds after_;
    Clock::time_point start_;
};

class ServerWait : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        useDriver(Driver::Server);
        // The test server commits without waiting for anything; its connections from now on
        // wait for the synchronous standbys, when any are named.
        test_pg::sharedServer().sql(std::string("ALTER ROLE ") + test_pg::kUser + " SET synchronous_commit = on");
    }
    void TearDown() override {
        standbys("");
        test_pg::sharedServer().sql(std::string("ALTER ROLE ") + test_pg::kUser + " RESET synchronous_commit");
        EngineTest::TearDown();
    }
    /// Sets the synchronous standbys the server waits for at commit ("": none).
    static void standbys(const std::string& names) {
        test_pg::sharedServer().sql("ALTER SYSTEM SET synchronous_standby_names = '" + names + "'");
        test_pg::sharedServer().sql("SELECT pg_reload_conf()");
        // The server's processes take the setting up in their own time.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
};

// Each way a write is held up on the server, and what a cancel then leaves.
TEST_F(ServerWait, CancelledWaitsEndAsTheServerLeftThem) {
    struct Case {
        const char* what;
        const char* hold;  // SQL on a connection of the test's that holds the write up
            // ({T}: the records' table), or null
        const char* standbys;  // else the synchronous standbys the commit waits for
        std::uint16_t code;  // the write's status after the cancel
        const char* stored;  // the record's name afterwards
    };
    const Case cases[] = {
        {"a lock held by another connection", "BEGIN; LOCK TABLE {T} IN ACCESS EXCLUSIVE MODE", nullptr,
         engine::Cancelled, "a"},
        {"a synchronous standby that is not there", nullptr, "absent", engine::Ok, "new"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = "W" + std::to_string(++n) + ".DB";
        const std::string path = createTable(name, keyedSchema());
        auto cursor = open(path);
        ASSERT_TRUE(cursor->insert(rec(1, "a")).ok());
        ASSERT_TRUE(cursor->first().ok());
        ASSERT_TRUE(cursor->lockRecord().ok());

        PGconn* holder = nullptr;
        if (c.hold) {
            std::string hold = c.hold;
            hold.replace(hold.find("{T}"), 3, "\"" + schema_ + "\".\"W" + std::to_string(n) + "\"");
            holder = PQconnectdb(test_pg::sharedServer().connectionString(test_pg::kAdmin).c_str());
            ASSERT_EQ(PQstatus(holder), CONNECTION_OK);
            PQclear(PQexec(holder, hold.c_str()));
        } else {
            standbys(c.standbys);
        }

        CancellingHandler handler(std::chrono::milliseconds(300));
        session_->setWaitHandler(&handler);
        const Clock::time_point start = Clock::now();
        const engine::Status s = cursor->modify(rec(1, "new"));
        const auto took = Clock::now() - start;
        session_->setWaitHandler(nullptr);
        if (holder) PQfinish(holder);
        standbys("");

        EXPECT_EQ(s.code, c.code) << (s.stack.empty() ? "" : s.stack.front().text + " / " + s.stack.back().text);
        if (c.code == engine::Cancelled) {
            EXPECT_EQ(s.stack.front().text, "The operation was cancelled; nothing of it was saved.");
        }
        EXPECT_GE(handler.begun, 1);
        EXPECT_EQ(handler.begun, handler.ended);
        EXPECT_GE(handler.polls, 2);
        EXPECT_LT(took, std::chrono::seconds(4)) << "the cancel ended the wait";
        auto other = std::unique_ptr<engine::Session>(tableEngineCreateSession(engine::kApiVersion, nullptr));
        EXPECT_EQ(column(*open(path, other.get()), 1), std::vector<std::string>{c.stored});
        // The connection serves the next call as usual, no handler told.
        ASSERT_TRUE(cursor->refresh().ok());
        ASSERT_TRUE(cursor->modify(rec(1, "again")).ok());
        EXPECT_EQ(column(*cursor, 1), std::vector<std::string>{"again"});
    }
}

// A connection that takes long to be made is cancelled as well (a server that accepts the
// connection and then says nothing), without waiting for libpq's connect_timeout.
TEST_F(ServerWait, SlowConnectIsCancelled) {
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    socklen_t len = sizeof a;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
    const std::string location =
        "server \"public\".\"T\" at host=127.0.0.1 port=" + std::to_string(ntohs(a.sin_port)) + " dbname=x user=x";
    CancellingHandler handler(std::chrono::milliseconds(300));
    session_->setWaitHandler(&handler);
    std::unique_ptr<engine::Cursor> c;
    const Clock::time_point start = Clock::now();
    const engine::Status s = session_->openTable("", location, engine::OpenMode::Shared, engine::Access::ReadWrite, &c);
    const auto took = Clock::now() - start;
    session_->setWaitHandler(nullptr);
    ::close(listener);
    EXPECT_EQ(s.code, engine::Cancelled);
    EXPECT_LT(took, std::chrono::seconds(3));
    EXPECT_EQ(handler.begun, 1);
    EXPECT_EQ(handler.ended, 1);
}

}  // namespace
}  // namespace engine_test
