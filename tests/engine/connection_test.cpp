// connection_test.cpp — statements sent ahead on a server connection: their answers are read
// when taken, in the order the server gives them, whatever was asked behind them; an answer
// not yet in is told without waiting; dropped answers go unseen; a connection lost with
// answers owed fails them as of unknown outcome and the next call connects afresh.
#include "connection.h"

#include "pg_server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace engine_test {
namespace {

using engine::detail::PgResult;
using engine::detail::ServerConnection;

class SentAhead : public ::testing::Test {
protected:
    engine::detail::PasswordList passwords_;
    ServerConnection conn_{test_pg::sharedServer().connectionString(), passwords_};

    /// The first column of each result, "!" for a failed statement.
    static std::vector<std::string> firsts(const std::vector<engine::Status>& each,
                                           const std::vector<PgResult>& results) {
        std::vector<std::string> out;
        for (std::size_t i = 0; i < each.size(); ++i) out.push_back(each[i] ? results[i].text(0, 0) : "!");
        return out;
    }
};

TEST_F(SentAhead, AnswersComeToWhoAskedWhateverRanBehind) {
    ASSERT_TRUE(conn_.connect());
    const auto a = conn_.sendAhead({{"SELECT 'a1'", {}}, {"SELECT 1/0", {}}, {"SELECT $1::text", {"a3"}}});
    const auto b = conn_.sendAhead({{"SELECT 'b1' FROM pg_sleep(0.05)", {}}});
    EXPECT_TRUE(conn_.answersOwed());
    // A statement behind them runs in their pipeline, each in a transaction of its own: the
    // failure ahead aborts nothing else.
    PgResult r;
    ASSERT_TRUE(conn_.exec("SELECT 'c'", {}, &r));
    EXPECT_EQ(r.text(0, 0), "c");
    EXPECT_FALSE(conn_.answersOwed());
    std::vector<PgResult> results;
    EXPECT_EQ(firsts(conn_.take(b, &results), results), std::vector<std::string>{"b1"});
    EXPECT_EQ(firsts(conn_.take(a, &results), results), (std::vector<std::string>{"a1", "!", "a3"}));
    EXPECT_EQ(conn_.sqlState(), "22012");  // division by zero: the ticket's first failure
    // Taken once only.
    EXPECT_TRUE(conn_.take(a, &results).empty());
}

TEST_F(SentAhead, ArrivedNeverWaitsAndDroppedAnswersGoUnseen) {
    ASSERT_TRUE(conn_.connect());
    const auto slow = conn_.sendAhead({{"SELECT 'slow' FROM pg_sleep(0.3)", {}}});
    EXPECT_FALSE(conn_.arrived(slow));  // not yet: the server sleeps
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!conn_.arrived(slow) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(conn_.arrived(slow));
    EXPECT_FALSE(conn_.answersOwed());
    std::vector<PgResult> results;
    EXPECT_EQ(firsts(conn_.take(slow, &results), results), std::vector<std::string>{"slow"});

    const auto unwanted = conn_.sendAhead({{"SELECT 'unwanted'", {}}, {"SELECT 1/0", {}}});
    conn_.drop(unwanted);
    PgResult r;
    ASSERT_TRUE(conn_.exec("SELECT 'after'", {}, &r));
    EXPECT_EQ(r.text(0, 0), "after");
    EXPECT_TRUE(conn_.take(unwanted, &results).empty());
    // A COPY behind answers owed: they are read first, and the COPY runs.
    const auto before = conn_.sendAhead({{"CREATE TEMP TABLE t(x int)", {}}});
    ASSERT_TRUE(conn_.copyBegin("COPY t FROM STDIN"));
    ASSERT_TRUE(conn_.copyRows("1\n2\n"));
    ASSERT_TRUE(conn_.copyEnd());
    EXPECT_EQ(conn_.take(before, &results).size(), 1u);
    ASSERT_TRUE(conn_.exec("SELECT count(*) FROM t", {}, &r));
    EXPECT_EQ(r.text(0, 0), "2");
}

TEST_F(SentAhead, LostConnectionFailsWhatIsOwedAsUnknownAndReconnects) {
    ASSERT_TRUE(conn_.connect());
    PgResult pid;
    ASSERT_TRUE(conn_.exec("SELECT pg_backend_pid()", {}, &pid));
    const auto owed = conn_.sendAhead({{"SELECT pg_sleep(5)", {}}, {"SELECT 2", {}}});
    test_pg::sharedServer().sql("SELECT pg_terminate_backend(" + pid.text(0, 0) + ")");
    std::vector<PgResult> results;
    const auto each = conn_.take(owed, &results);
    ASSERT_EQ(each.size(), 2u);
    for (const engine::Status& s : each) {
        EXPECT_EQ(s.code, engine::IoError);
        ASSERT_FALSE(s.stack.empty());
        EXPECT_EQ(s.stack.front().text, "The connection to the database server was lost.");
    }
    EXPECT_TRUE(conn_.outcomeUnknown());
    EXPECT_FALSE(conn_.isConnected());
    PgResult r;
    ASSERT_TRUE(conn_.exec("SELECT 'again'", {}, &r));  // connects afresh
    EXPECT_EQ(r.text(0, 0), "again");
}

}  // namespace
}  // namespace engine_test
