// server_test.cpp — what only tables on a database server meet: a server that asks for a
// password the session's list supplies, and a connection lost in the middle of a session.
#include "test_support.h"

#include "pg_server.h"

namespace enginetest {
namespace {

using engine::Status;

std::string contextOf(const Status& s) {
    std::string all;
    for (const auto& e : s.stack) all += e.text + " | " + e.context + "\n";
    return all;
}

class ServerOnly : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        useDriver(Driver::Server);
    }
    /// The location of table `name` in the test's schema as `user` reaches it.
    std::string as(const std::string& user, const std::string& name) {
        const std::string mine = where(name);
        return mine.substr(0, mine.find(" at ") + 4) + testpg::sharedServer().connectionString(user);
    }
};

// The server asks for a password that libpq's own sources do not have: the open fails with
// InsufficientRights (so the program asks for one), and succeeds once the session's list
// holds it; the password appears in no error.
TEST_F(ServerOnly, ServerPasswordComesFromTheSessionsList) {
    ASSERT_TRUE(open(createTable("K.DB", keyedSchema()))->insert(rec(1, "a")).ok());
    const std::string path = as(testpg::kSecretUser, "K.DB");
    std::unique_ptr<engine::Cursor> c;
    Status s = session_->openTable("", path, engine::OpenMode::Shared, engine::Access::ReadWrite, &c);
    ASSERT_EQ(s.code, engine::InsufficientRights) << contextOf(s);
    EXPECT_EQ(s.stack.front().text, "Insufficient table rights.");
    ASSERT_TRUE(session_->addPassword("not it").ok());
    EXPECT_EQ(session_->openTable("", path, engine::OpenMode::Shared, engine::Access::ReadWrite, &c).code,
              engine::InsufficientRights);
    const std::string password = testpg::sharedServer().password();
    ASSERT_TRUE(session_->addPassword(password).ok());
    s = session_->openTable("", path, engine::OpenMode::Shared, engine::Access::ReadWrite, &c);
    ASSERT_TRUE(s.ok()) << contextOf(s);
    EXPECT_EQ(column(*c, 1), (std::vector<std::string>{"a"}));
    EXPECT_EQ(contextOf(s).find(password), std::string::npos);
}

// The server ends a client's connection (a restart, a network cut): the operation that meets
// it fails with a clear error naming the server, the lock held on it is gone, nothing is
// half written, and the next operation reconnects.
TEST_F(ServerOnly, LostConnectionFailsOnceThenReconnects) {
    const std::string path = createTable("K.DB", keyedSchema());
    auto other = std::unique_ptr<engine::Session>(tableEngineCreateSession(engine::kApiVersion, nullptr));
    auto mine = open(path);
    auto theirs = open(path, other.get());
    ASSERT_TRUE(mine->insertBatch({rec(1, "a"), rec(2, "b")}).ok());
    ASSERT_TRUE(mine->first().ok());
    ASSERT_TRUE(mine->lockRecord().ok());
    testpg::sharedServer().sql("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE pid <> pg_backend_pid()"
                               " AND application_name LIKE 'te|%' AND query NOT LIKE '%pg_terminate_backend%'");
    ASSERT_TRUE(theirs->first().ok() || theirs->first().ok()) << "the other session reconnects too";
    EXPECT_TRUE(theirs->lockRecord().ok()) << "the lock ended with its connection";
    ASSERT_TRUE(theirs->unlockRecord().ok());

    const Status lost = mine->modify(rec(1, "mine"));
    ASSERT_EQ(lost.code, engine::IoError) << contextOf(lost);
    EXPECT_EQ(lost.stack.front().text, "The connection to the database server was lost.");
    EXPECT_EQ(lost.stack.back().context.rfind("Server: ", 0), 0u) << contextOf(lost);
    ASSERT_TRUE(mine->refresh().ok());
    ASSERT_TRUE(mine->modify(rec(1, "mine")).ok());
    EXPECT_EQ(column(*theirs, 1), (std::vector<std::string>{"mine", "b"}));
    EXPECT_TRUE(session_->checkTable(path).ok());
}

}  // namespace
}  // namespace enginetest
