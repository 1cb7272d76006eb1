// read_ahead_test.cpp — a server cursor moving one way reads the rows past its window ahead,
// so that a run of moves at a held key's pace never waits for the server, even across a
// relay that puts 100 ms between them; what it read ahead is never shown once another
// client's commit came in, and moves that turn back read every record in its place. A jump
// by record number can be requested without waiting: a newer request drops the older one.
#include "test_support.h"

#include "delay_proxy.h"
#include "pg_server.h"
#include "server_driver.h"

#include <chrono>
#include <thread>

namespace engine_test {
namespace {

using namespace std::chrono_literals;

/// Counts the waits for the server the engine told of (each one lasting 40 ms or more).
class WaitCounter final : public engine::WaitHandler {
public:
    void waitBegin() noexcept override { ++begun; }
    bool waitPoll() noexcept override { return false; }
    void waitEnd() noexcept override {}
    int begun = 0;
};

class ReadAhead : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        useDriver(Driver::Server);
        relay_ = std::make_unique<test_pg::DelayProxy>(test_pg::sharedServer().port(), 50ms);
    }
    void TearDown() override {
        session_->setWaitHandler(nullptr);
        relay_.reset();
        EngineTest::TearDown();
    }
    /// A table of `count` records (ids 1.., names "n<id>"), made over loopback.
    std::string filled(const std::string& name, int count) {
        const std::string path = createTable(name, keyedSchema());
        std::vector<engine::Record> recs;
        for (int i = 1; i <= count; ++i) recs.push_back(rec(i, "n" + std::to_string(i)));
        EXPECT_TRUE(open(path)->insertBatch(recs).ok());
        return path;
    }
    /// The table at `path` opened through the relay (100 ms round trip).
    std::unique_ptr<engine::Cursor> openFar(const std::string& path) {
        std::string far =
            path.substr(0, path.find(" at ") + 4) + test_pg::sharedServer().tcpConnectionStringVia(relay_->port());
        return open(far);
    }
    static std::int64_t id(engine::Cursor& c) {
        engine::Record r;
        return c.read(&r).ok() ? std::stoll(show(r[0])) : -1;
    }
    static std::string name(engine::Cursor& c) {
        engine::Record r;
        return c.read(&r).ok() ? show(r[1]) : "none";
    }

    std::unique_ptr<test_pg::DelayProxy> relay_;
};

// A held key's pace (a record every 10 ms, 100 per second) over a 100 ms round trip, from a
// jump: each page is read while the one before is being stepped through, so no move waits;
// every record is shown in its turn, and the reads cost a round trip per page read ahead.
TEST_F(ReadAhead, MovesOneWayAtAHeldKeysPaceNeverWait) {
    constexpr int kCount = 400;
    auto c = openFar(filled("R.DB", kCount));
    for (bool forward : {true, false}) {
        SCOPED_TRACE(forward ? "next" : "prior");
        ASSERT_TRUE((forward ? c->first() : c->last()).ok());
        WaitCounter waits;
        session_->setWaitHandler(&waits);
        const std::uint64_t trips = engine::detail::serverRoundTrips();
        for (int i = 1; i < kCount; ++i) {
            std::this_thread::sleep_for(10ms);
            ASSERT_TRUE((forward ? c->next() : c->prior()).ok()) << i;
            ASSERT_EQ(id(*c), forward ? i + 1 : kCount - i);
        }
        session_->setWaitHandler(nullptr);
        EXPECT_EQ(waits.begun, 0);
        EXPECT_LE(engine::detail::serverRoundTrips() - trips, 5u) << "a page of 128 ahead at a time";
        EXPECT_EQ((forward ? c->next() : c->prior()).code, forward ? engine::AtEnd : engine::AtBeginning);
    }
}

// Another client's commit comes in while the cursor stands on its window's last record, the
// rows past it read ahead before the commit: the records shown next are the new ones.
TEST_F(ReadAhead, AnothersCommitDropsWhatWasReadAhead) {
    const std::string path = filled("C.DB", 200);
    auto c = openFar(path);
    auto other = open(path);
    // Where the cursor stands when its next move takes what was read ahead: a first walk over
    // loopback finds it (moving on from there sends the next read ahead, a round trip of its
    // own; the first move that cost one sent the first), the cursor through the relay goes
    // there.
    std::int64_t edge = 0;
    {
        auto probe = open(path);
        ASSERT_TRUE(probe->first().ok());
        for (int costly = 0; costly < 2;) {
            edge = id(*probe);
            const std::uint64_t before = engine::detail::serverRoundTrips();
            ASSERT_TRUE(probe->next().ok());
            if (engine::detail::serverRoundTrips() > before) ++costly;
        }
    }
    ASSERT_TRUE(c->first().ok());
    while (id(*c) < edge) ASSERT_TRUE(c->next().ok());
    std::this_thread::sleep_for(500ms);  // the read ahead is in
    for (std::int64_t i = edge + 1; i <= 200; ++i) {
        ASSERT_TRUE(other->setSeqNo(i).ok());
        ASSERT_TRUE(other->modify(rec(i, "new")).ok());
    }
    std::this_thread::sleep_for(500ms);  // and the notifications of the commits
    for (std::int64_t i = edge + 1; i <= 200; ++i) {
        ASSERT_TRUE(c->next().ok());
        ASSERT_EQ(id(*c), i);
        ASSERT_EQ(name(*c), "new") << i;
    }
}

// Moves that turn back and forth, over windows read ahead each way or not yet read: every
// record in its place.
TEST_F(ReadAhead, TurningBackReadsEachRecordInItsPlace) {
    auto c = openFar(filled("T.DB", 300));
    struct Leg {
        int moves;  // > 0: next, < 0: prior
        std::int64_t lands;
    };
    const Leg legs[] = {{40, 41}, {-5, 36}, {200, 236}, {-150, 86}, {3, 89}, {-88, 1}, {299, 300}};
    ASSERT_TRUE(c->first().ok());
    for (const Leg& leg : legs) {
        SCOPED_TRACE(leg.moves);
        const std::int64_t start = id(*c);
        for (int i = 1; i <= std::abs(leg.moves); ++i) {
            ASSERT_TRUE((leg.moves > 0 ? c->next() : c->prior()).ok());
            ASSERT_EQ(id(*c), start + (leg.moves > 0 ? i : -i));
        }
        EXPECT_EQ(id(*c), leg.lands);
        std::this_thread::sleep_for(150ms);  // what was read ahead arrives before the turn
    }
}

// Jumps requested one after another without waiting (a dragged thumb): the cursor ends on the
// last one asked for, with its neighbours, never on an earlier one's; requests past either end
// say so at once.
TEST_F(ReadAhead, RequestedJumpsEndOnTheLastOne) {
    auto c = openFar(filled("J.DB", 500));
    ASSERT_TRUE(c->prepareNumbering().ok());
    ASSERT_TRUE(c->first().ok());
    const std::uint64_t trips = engine::detail::serverRoundTrips();
    for (std::int64_t n : {100, 250, 400, 321}) ASSERT_TRUE(c->requestSeqNo(n).ok());
    EXPECT_EQ(id(*c), 1) << "nothing moved before the request is settled";
    for (int i = 0; i < 200 && !c->requestArrived(); ++i) std::this_thread::sleep_for(5ms);
    EXPECT_TRUE(c->requestArrived());
    ASSERT_TRUE(c->settleRequest().ok());
    EXPECT_EQ(engine::detail::serverRoundTrips() - trips, 4u) << "one round trip a request";
    EXPECT_EQ(id(*c), 321);
    std::int64_t n = 0;
    ASSERT_TRUE(c->seqNo(&n).ok());
    EXPECT_EQ(n, 321);
    ASSERT_TRUE(c->next().ok());
    EXPECT_EQ(id(*c), 322);
    EXPECT_TRUE(c->settleRequest().ok()) << "none pending";

    ASSERT_TRUE(c->requestSeqNo(50).ok());
    ASSERT_TRUE(c->prior().ok()) << "another call abandons the request";
    EXPECT_EQ(id(*c), 321);
    EXPECT_EQ(c->requestSeqNo(501).code, engine::AtEnd);
    EXPECT_EQ(c->requestSeqNo(0).code, engine::AtBeginning);
}

}  // namespace
}  // namespace engine_test
