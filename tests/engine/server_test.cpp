// server_test.cpp — what only tables on a database server meet: a server that asks for a
// password the session's list supplies, a connection lost in the middle of a session, and the
// keepalive settings that end a vanished machine's connection.
#include "test_support.h"

#include "delay_proxy.h"
#include "pg_server.h"
#include "server_driver.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <iostream>

namespace engine_test {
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
        return mine.substr(0, mine.find(" at ") + 4) + test_pg::sharedServer().connectionString(user);
    }
};

// The server asks for a password that libpq's own sources do not have: the open fails with
// InsufficientRights (so the program asks for one), and succeeds once the session's list
// holds it; the password appears in no error.
TEST_F(ServerOnly, ServerPasswordComesFromTheSessionsList) {
    ASSERT_TRUE(open(createTable("K.DB", keyedSchema()))->insert(rec(1, "a")).ok());
    const std::string path = as(test_pg::kSecretUser, "K.DB");
    std::unique_ptr<engine::Cursor> c;
    Status s = session_->openTable("", path, engine::OpenMode::Shared, engine::Access::ReadWrite, &c);
    ASSERT_EQ(s.code, engine::InsufficientRights) << contextOf(s);
    EXPECT_EQ(s.stack.front().text, "Insufficient table rights.");
    ASSERT_TRUE(session_->addPassword("not it").ok());
    EXPECT_EQ(session_->openTable("", path, engine::OpenMode::Shared, engine::Access::ReadWrite, &c).code,
              engine::InsufficientRights);
    const std::string password = test_pg::sharedServer().password();
    ASSERT_TRUE(session_->addPassword(password).ok());
    s = session_->openTable("", path, engine::OpenMode::Shared, engine::Access::ReadWrite, &c);
    ASSERT_TRUE(s.ok()) << contextOf(s);
    EXPECT_EQ(column(*c, 1), (std::vector<std::string>{"a"}));
    EXPECT_EQ(contextOf(s).find(password), std::string::npos);
}

// The server ends a client's connections (a restart, a failover): the next operation
// reconnects without a word, and a record in edit takes its lock again before anything else;
// held by another meanwhile, the edit is refused clearly, and the record's version still
// guards the post.
TEST_F(ServerOnly, ReconnectIsSilentAndTakesTheLockOfTheRecordInEditAgain) {
    const std::string path = createTable("K.DB", keyedSchema());
    auto other = std::unique_ptr<engine::Session>(tableEngineCreateSession(engine::kApiVersion, nullptr));
    auto mine = open(path);
    auto theirs = open(path, other.get());
    ASSERT_TRUE(mine->insertBatch({rec(1, "a"), rec(2, "b")}).ok());
    ASSERT_TRUE(mine->first().ok());
    ASSERT_TRUE(mine->lockRecord().ok());
    endEngineConnections();

    // Silent: the first action after the reconnect does what it was asked; the lock is back.
    std::int64_t count = 0;
    Status s = mine->recordCount(&count);
    ASSERT_TRUE(s.ok()) << contextOf(s);
    ASSERT_TRUE(theirs->first().ok());
    EXPECT_EQ(theirs->lockRecord().code, engine::RecordLocked);
    s = mine->modify(rec(1, "mine"));
    ASSERT_TRUE(s.ok()) << contextOf(s);

    // Held by another after the reconnect: refused, and the post goes through once free.
    ASSERT_TRUE(mine->lockRecord().ok());
    endEngineConnections();
    ASSERT_TRUE(theirs->first().ok());
    ASSERT_TRUE(theirs->lockRecord().ok()) << "the lock ended with its connection";
    s = mine->modify(rec(1, "again"));
    ASSERT_EQ(s.code, engine::RecordLocked) << contextOf(s);
    EXPECT_EQ(s.stack.front().text, "Record locked by another user.");
    ASSERT_TRUE(theirs->modify(rec(1, "theirs")).ok());
    s = mine->modify(rec(1, "again"));
    EXPECT_EQ(s.code, engine::RecordChanged) << "the version check guards the post: " << contextOf(s);
    EXPECT_EQ(column(*theirs, 1), (std::vector<std::string>{"theirs", "b"}));
    EXPECT_TRUE(session_->checkTable(path).ok());
}

/// The TCP peer port of socket `fd` on 127.0.0.1 (-1 when it is no such socket); `local` for
/// its own port instead.
int loopbackPort(int fd, bool local = false) {
    sockaddr_in a{};
    socklen_t n = sizeof a;
    const int r = local ? ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n)
                        : ::getpeername(fd, reinterpret_cast<sockaddr*>(&a), &n);
    if (r != 0 || a.sin_family != AF_INET || a.sin_addr.s_addr != htonl(INADDR_LOOPBACK)) return -1;
    return ntohs(a.sin_port);
}

/// "keepalive 1, idle 10 s, every 5 s, 3 probes, user timeout 25000 ms" for a socket.
std::string keepalives(int fd) {
    int on = 0, idle = 0, interval = 0, count = 0;
    unsigned timeout = 0;
    socklen_t n = sizeof(int);
    ::getsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, &n);
    ::getsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, &n);
    ::getsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, &n);
    ::getsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, &n);
    n = sizeof timeout;
    ::getsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &timeout, &n);
    return "keepalive " + std::to_string(on) + ", idle " + std::to_string(idle) + " s, every " +
        std::to_string(interval) + " s, " + std::to_string(count) + " probes, user timeout " + std::to_string(timeout) +
        " ms";
}

// A table's connection over TCP probes a silent peer at both ends: the client's socket, and
// the server process's (which ends a vanished machine's connection and so its locks) after
// 10 s + 3 probes 5 s apart, or 25 s of unacknowledged data.
TEST_F(ServerOnly, ConnectionEndsAVanishedPeerWithin25Seconds) {
    test_pg::Server& server = test_pg::sharedServer();
    const std::string path = createTable("K.DB", keyedSchema());
    const std::string tcp = path.substr(0, path.find(" at ") + 4) + server.tcpConnectionString();
    auto c = open(tcp);
    ASSERT_TRUE(c);
    ASSERT_TRUE(c->insert(rec(1, "a")).ok());
    const std::string expected = "keepalive 1, idle 10 s, every 5 s, 3 probes, user timeout 25000 ms";

    int clientPort = -1;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        const int fd = std::stoi(entry.path().filename());
        if (loopbackPort(fd) != server.port()) continue;
        EXPECT_EQ(keepalives(fd), expected) << "the client's end";
        clientPort = loopbackPort(fd, true);
    }
    ASSERT_NE(clientPort, -1) << "no connection to the server's port";

    // The server process's end, taken from it (needs the right to trace it: root).
    const std::string backend =
        server.sql("SELECT pid FROM pg_stat_activity WHERE client_port = " + std::to_string(clientPort));
    ASSERT_FALSE(backend.empty());
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, std::stoi(backend), 0));
    ASSERT_GE(pidfd, 0) << std::strerror(errno);
    bool seen = false;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + backend + "/fd")) {
        const int fd = static_cast<int>(::syscall(SYS_pidfd_getfd, pidfd, std::stoi(entry.path().filename()), 0));
        if (fd < 0 && (errno == EPERM || errno == ENOSYS)) {
            std::cout << "the server's end is not tested: " << std::strerror(errno) << "\n";
            seen = true;
            break;
        }
        if (fd < 0) continue;
        if (loopbackPort(fd) == clientPort) {
            EXPECT_EQ(keepalives(fd), expected) << "the server's end";
            seen = true;
        }
        ::close(fd);
    }
    ::close(pidfd);
    EXPECT_TRUE(seen) << "no socket of the server process leads to the client";
}

/// One step of a round-trip count: what it does, its round trips, its outcome.
struct TripStep {
    const char* what;
    std::function<Status()> op;
    std::uint64_t trips;
    engine::Code code = engine::Ok;
};

/// Takes the steps in order: each must end as it says, at its count of round trips.
void countTrips(const std::vector<TripStep>& steps) {
    for (const TripStep& step : steps) {
        SCOPED_TRACE(step.what);
        const std::uint64_t before = engine::detail::serverRoundTrips();
        const Status s = step.op();
        EXPECT_EQ(engine::detail::serverRoundTrips() - before, step.trips);
        if (s.code != step.code) {
            ADD_FAILURE() << "ended with " << s.code << ": " << contextOf(s);
            return;  // the steps after it stand on it
        }
    }
}

/// Writes `name` into the current record's second field (a modify).
Status postName(engine::Cursor& c, const char* name) {
    engine::Record r;
    if (Status s = c.read(&r); !s) return s;
    r[1] = std::string(name);
    return c.modify(r);
}

// What each step costs in round trips to the server: a post, a removal, a lock, a jump each
// one; moves among the records already read none. (Counted by the engine, so a step that
// slips into a second statement fails here.)
TEST_F(ServerOnly, RoundTripsOfLocksPostsAndMoves) {
    const std::string path = createTable("K.DB", keyedSchema());
    auto c = open(path);
    std::vector<engine::Record> recs;
    for (int i = 1; i <= 40; ++i) recs.push_back(rec(i, "n" + std::to_string(i)));
    ASSERT_TRUE(c->insertBatch(recs).ok());
    ASSERT_TRUE(c->prepareNumbering().ok());
    auto post = [&](const char* name) { return postName(*c, name); };
    countTrips({
        {"jump to a record number", [&] { return c->setSeqNo(20); }, 1},
        {"next among the records read", [&] { return c->next(); }, 0},
        {"prior among the records read", [&] { return c->prior(); }, 0},
        {"lock (and read afresh)", [&] { return c->lockRecord(); }, 1},
        {"post with the lock held", [&] { return post("locked"); }, 1},
        {"post without a lock: lock, then post", [&] { return post("unlocked"); }, 2},
        {"lock again", [&] { return c->lockRecord(); }, 1},
        {"remove with the lock held", [&] { return c->remove(); }, 1},
        {"next after the removal", [&] { return c->next(); }, 0},
        {"remove without a lock (taken in the same round trip)", [&] { return c->remove(); }, 1},
        {"prior after the removal", [&] { return c->prior(); }, 0},
    });
    ASSERT_FALSE(HasFailure());
    engine::Record r;
    const std::vector<std::string> names = column(*c, 1);
    EXPECT_EQ(names.size(), 38u);
    EXPECT_EQ(std::count(names.begin(), names.end(), "unlocked"), 0);
    std::int64_t n = 0;
    ASSERT_TRUE(c->setSeqNo(20).ok());
    ASSERT_TRUE(c->read(&r).ok());
    EXPECT_EQ(show(r[1]), "n21") << "the posted record removed, the next one took its number";
    ASSERT_TRUE(c->seqNo(&n).ok());
    EXPECT_EQ(n, 20);
    EXPECT_TRUE(session_->checkTable(path).ok());
}

// What opening and the moves at the table's ends cost in round trips: the open two after
// connecting (the description; then the lock, the rights, the listening, the record count and
// the first page), and the first window, its numbers and the record count none after it; a
// jump or Ctrl+End one; a post at the last record, an append and an insert at the first one,
// and a step past the end they reached none; a removal after moving one, with the record
// taken from the cursor's records, unless another connection of the process made a round trip
// since (its commit may not have been announced yet).
TEST_F(ServerOnly, RoundTripsOfTheOpenAndOfWritesAtTheEnds) {
    const std::string path = createTable("K.DB", keyedSchema());
    std::vector<engine::Record> recs;
    for (int i = 1; i <= 40; ++i) recs.push_back(rec(i * 10, "n" + std::to_string(i)));
    auto other = open(path);
    ASSERT_TRUE(other->insertBatch(recs).ok());
    const std::uint64_t before = engine::detail::serverRoundTrips();
    auto c = open(path);
    EXPECT_EQ(engine::detail::serverRoundTrips() - before, 1u + 2u) << "connecting, then two";
    std::int64_t n = 0;
    std::string mark;
    auto number = [&](std::int64_t want) {
        return [&, want] {
            const Status s = c->seqNo(&n);
            EXPECT_EQ(n, want);
            return s;
        };
    };
    auto post = [&](const char* name) { return postName(*c, name); };
    countTrips({
        {"the first window", [&] { return c->first(); }, 0},
        {"its next records", [&] { return c->next().ok() ? c->next() : c->next(); }, 0},
        {"their numbers", number(3), 0},
        {"the record count", [&] { return c->recordCount(&n); }, 0},
        {"jump to a record number", [&] { return c->setSeqNo(20); }, 1},
        {"its number", number(20), 0},
        {"refresh, which forgets the count", [&] { return c->refresh(); }, 1},
        {"Ctrl+End, the count read with it", [&] { return c->last(); }, 1},
        {"the last record's number", number(40), 0},
        {"lock at the last record", [&] { return c->lockRecord(); }, 1},
        {"post at the last record", [&] { return post("last"); }, 1},
        {"step past the end", [&] { return c->next(); }, 0, engine::AtEnd},
        {"back on the last", [&] { return c->prior(); }, 0},
        {"append", [&] { return c->insert(rec(1000, "appended")); }, 1},
        {"step past the new end", [&] { return c->next(); }, 0, engine::AtEnd},
        {"first", [&] { return c->first(); }, 1},
        {"insert at the first", [&] { return c->insert(rec(1, "first")); }, 1},
        {"step before the new first", [&] { return c->prior(); }, 0, engine::AtBeginning},
        {"jump", [&] { return c->setSeqNo(10); }, 1},
        {"bookmark", [&] { return c->bookmark(&mark); }, 0},
        {"move on", [&] { return c->next().ok() ? c->next() : c->next(); }, 0},
        {"back to the bookmark", [&] { return c->gotoBookmark(mark); }, 0},
        {"remove it", [&] { return c->remove(); }, 1},
        {"its follower's number", number(10), 0},
        {"bookmark again", [&] { return c->bookmark(&mark).ok() ? c->next() : c->next(); }, 0},
        {"another connection's round trip", [&] { return other->first(); }, 1},
        {"the bookmark is read afresh", [&] { return c->gotoBookmark(mark); }, 1},
    });
    ASSERT_FALSE(HasFailure());
    std::vector<std::string> names = column(*c, 1);
    ASSERT_EQ(names.size(), 41u);
    EXPECT_EQ(names.front(), "first");
    EXPECT_EQ(names[9], "n10") << "the tenth record (n9) removed";
    EXPECT_EQ(names[39], "last");
    EXPECT_EQ(names.back(), "appended");
    EXPECT_TRUE(session_->checkTable(path).ok());
}

// Record numbers on a table of many small numbering blocks, after single inserts (which split
// blocks) and removals (which empty some): each number and each jump, on the writing cursor and
// on a fresh one, is the record's place in the keys, one round trip each.
TEST_F(ServerOnly, NumbersAcrossManySmallBlocksFollowInsertsAndRemovals) {
    const std::string path = createTable("K.DB", keyedSchema());
    test_pg::sharedServer().sql("UPDATE " + schema_ + ".te_tables SET block_target = 3");
    auto c = open(path);
    std::vector<std::int64_t> keys;
    for (std::int64_t k = 0; k < 60; ++k) keys.push_back((k * 37) % 60 * 2);  // each even key once, scattered
    for (std::int64_t k : keys) ASSERT_TRUE(c->insert(rec(k, "x")).ok());
    std::sort(keys.begin(), keys.end());
    for (std::int64_t n : {60, 31, 30, 1, 12, 13}) {  // removals by number, each one at a time
        ASSERT_TRUE(c->setSeqNo(n).ok());
        ASSERT_TRUE(c->remove().ok());
        keys.erase(keys.begin() + (n - 1));
    }
    for (std::int64_t k : {1, 59, 61, 25}) {
        ASSERT_TRUE(c->insert(rec(k, "y")).ok());
        keys.insert(std::upper_bound(keys.begin(), keys.end(), k), k);
    }
    EXPECT_GT(std::stoi(test_pg::sharedServer().sql("SELECT count(*) FROM " + schema_ + ".te_blocks")), 12);
    const auto count = static_cast<std::int64_t>(keys.size());
    auto fresh = open(path);
    // The record numbers to look at: both ends, a block's edges and the middle.
    const std::int64_t cases[] = {1, 2, 3, 4, 7, count / 2, count - 1, count};
    for (engine::Cursor* cur : {c.get(), fresh.get()}) {
        for (std::int64_t want : cases) {
            SCOPED_TRACE("record " + std::to_string(want));
            engine::Record r;
            std::uint64_t before = engine::detail::serverRoundTrips();
            ASSERT_TRUE(cur->setSeqNo(want).ok());
            EXPECT_EQ(engine::detail::serverRoundTrips() - before, 1u);
            ASSERT_TRUE(cur->read(&r).ok());
            EXPECT_EQ(std::get<std::int64_t>(r[0]), keys[want - 1]);
            std::string mark;
            ASSERT_TRUE(cur->bookmark(&mark).ok());
            // The number worked out afresh: from a record read by its bookmark.
            ASSERT_TRUE(cur->refresh().ok());
            std::int64_t n = 0;
            before = engine::detail::serverRoundTrips();
            ASSERT_TRUE(cur->seqNo(&n).ok());
            EXPECT_EQ(engine::detail::serverRoundTrips() - before, 1u);
            EXPECT_EQ(n, want);
        }
        EXPECT_EQ(cur->setSeqNo(count + 1).code, engine::AtEnd);
        std::int64_t n = 0;
        ASSERT_TRUE(cur->recordCount(&n).ok());
        EXPECT_EQ(n, count);
    }
    EXPECT_TRUE(session_->checkTable(path).ok());
}

// The move to a bookmarked record goes with its lock in one round trip; a record locked by
// another is refused with the cursor on it, a deleted one with the cursor where it was.
TEST_F(ServerOnly, LockAtABookmarkMovesWithTheLock) {
    const std::string path = createTable("K.DB", keyedSchema());
    auto c = open(path);
    auto other = open(path);
    ASSERT_TRUE(c->insertBatch({rec(1, "a"), rec(2, "b"), rec(3, "c")}).ok());
    std::string a, b;
    ASSERT_TRUE(c->first().ok() && c->bookmark(&a).ok() && c->next().ok() && c->bookmark(&b).ok() && c->last().ok());
    auto name = [&] {
        engine::Record r;
        return c->read(&r).ok() ? show(r[1]) : "none";
    };
    const std::uint64_t before = engine::detail::serverRoundTrips();
    Status s = c->lockRecordAt(a);
    ASSERT_TRUE(s.ok()) << contextOf(s);
    EXPECT_EQ(engine::detail::serverRoundTrips() - before, 1u);
    EXPECT_EQ(name(), "a");
    EXPECT_EQ(other->lockRecordAt(a).code, engine::RecordLocked) << "the lock is held";
    ASSERT_TRUE(c->unlockRecord().ok());
    ASSERT_TRUE(other->lockRecordAt(b).ok());
    s = c->lockRecordAt(b);
    EXPECT_EQ(s.code, engine::RecordLocked) << contextOf(s);
    EXPECT_EQ(name(), "b");
    ASSERT_TRUE(other->remove().ok());
    ASSERT_TRUE(c->first().ok());
    EXPECT_EQ(c->lockRecordAt(b).code, engine::RecordDeleted);
    EXPECT_EQ(name(), "a");
    EXPECT_TRUE(c->lockRecordAt(a).ok()) << "nothing held from the refused attempts";
}

// A lock begun without waiting: beginLockAt sends the lock and the record's read and returns
// (through a relay holding each direction 100 ms, the answer cannot be in yet); the answer
// comes with that one round trip, and the lock then holds against others. A post or a cancel
// made before the answer was taken waits for it first: the post writes over the record as the
// lock read it, the cancel leaves nothing held. Refused, the outcome names the holder after the
// usual attempts, and a post of the record writes nothing.
TEST_F(ServerOnly, LockBegunWithoutWaiting) {
    const std::string path = createTable("K.DB", keyedSchema());
    auto other = open(path);
    ASSERT_TRUE(other->insertBatch({rec(1, "a"), rec(2, "b"), rec(3, "c")}).ok());
    test_pg::DelayProxy relay(test_pg::sharedServer().port(), std::chrono::milliseconds(100));
    auto far =
        open(path.substr(0, path.find(" at ") + 4) + test_pg::sharedServer().tcpConnectionStringVia(relay.port()));
    std::string a, b, c;
    ASSERT_TRUE(far->first().ok() && far->bookmark(&a).ok() && far->next().ok() && far->bookmark(&b).ok() &&
                far->next().ok() && far->bookmark(&c).ok());
    auto name = [](engine::Cursor& cursor) {
        engine::Record r;
        return cursor.read(&r).ok() ? show(r[1]) : "none";
    };
    bool answered = false;

    const std::uint64_t before = engine::detail::serverRoundTrips();
    ASSERT_TRUE(far->beginLockAt(a).ok());
    ASSERT_TRUE(far->lockOutcome(false, &answered).ok());
    EXPECT_FALSE(answered) << "returned before the answer";
    Status s = far->lockOutcome(true, &answered);
    ASSERT_TRUE(s.ok()) << contextOf(s);
    EXPECT_TRUE(answered);
    EXPECT_EQ(engine::detail::serverRoundTrips() - before, 1u);
    EXPECT_EQ(name(*far), "a");
    ASSERT_TRUE(other->first().ok());
    EXPECT_EQ(other->lockRecord().code, engine::RecordLocked) << "held once answered";
    ASSERT_TRUE(far->unlockRecord().ok());

    // Changed by another since it was read: the post right after the begin writes over the
    // record as the lock re-read it, on the record the lock is for.
    ASSERT_TRUE(other->next().ok() && other->modify(rec(2, "theirs")).ok());
    ASSERT_TRUE(far->beginLockAt(b).ok());
    s = far->modify(rec(2, "mine"));
    ASSERT_TRUE(s.ok()) << contextOf(s);
    ASSERT_TRUE(far->lockOutcome(false, &answered).ok());
    EXPECT_TRUE(answered);
    EXPECT_EQ(column(*other, 1), (std::vector<std::string>{"a", "mine", "c"}));

    // Cancelled before the answer: nothing stays held.
    ASSERT_TRUE(far->beginLockAt(c).ok());
    ASSERT_TRUE(far->unlockRecord().ok());
    ASSERT_TRUE(other->lockRecordAt(c).ok()) << "released";

    // Refused: the holder named, the cursor on the record, and its post writes nothing.
    ASSERT_TRUE(far->beginLockAt(c).ok());
    s = far->lockOutcome(true, &answered);
    ASSERT_EQ(s.code, engine::RecordLocked) << contextOf(s);
    EXPECT_EQ(s.stack.front().text, "Record locked by another user.");
    EXPECT_NE(s.stack.front().context.find("User: "), std::string::npos) << contextOf(s);
    EXPECT_EQ(name(*far), "c");
    EXPECT_EQ(far->modify(rec(3, "mine")).code, engine::RecordLocked);
    EXPECT_EQ(column(*other, 1), (std::vector<std::string>{"a", "mine", "c"}));
}

// A post sends only the fields that changed: a large value left alone does not travel again.
// Triggers on the columns named in each UPDATE's SET list tell which were sent.
TEST_F(ServerOnly, PostSendsOnlyTheChangedFields) {
    engine::Schema schema = keyedSchema();
    schema.fields.push_back(field("Photo", engine::FieldType::Blob));
    const std::string path = createTable("P.DB", schema);
    const std::string ns = "\"" + schema_ + "\".";
    test_pg::sharedServer().sql("CREATE TABLE " + ns + "sent(col text); GRANT ALL ON " + ns + "sent TO " +
                                test_pg::kUser +
                                ";"
                                " CREATE FUNCTION " +
                                ns +
                                "note_sent() RETURNS trigger LANGUAGE plpgsql AS"
                                " $$ BEGIN INSERT INTO " +
                                ns +
                                "sent VALUES (TG_ARGV[0]); RETURN NULL; END $$;"
                                " CREATE TRIGGER name_sent AFTER UPDATE OF \"Name\" ON " +
                                ns + "\"P\" FOR EACH ROW EXECUTE FUNCTION " + ns +
                                "note_sent('Name');"
                                " CREATE TRIGGER photo_sent AFTER UPDATE OF \"Photo\" ON " +
                                ns + "\"P\" FOR EACH ROW EXECUTE FUNCTION " + ns + "note_sent('Photo')");
    auto c = open(path);
    const engine::Bytes photo(100000, 7);
    ASSERT_TRUE(c->insert({std::int64_t{1}, std::string("a"), photo}).ok());
    struct Case {
        const char* what;
        const char* name;
        std::uint8_t fill;
        const char* sent;
    };
    const Case cases[] = {{"the name", "b", 7, "Name"},
                          {"the photo", "b", 8, "Photo"},
                          {"both", "c", 9, "Name,Photo"},
                          {"neither", "c", 9, ""}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        test_pg::sharedServer().sql("DELETE FROM " + ns + "sent");
        ASSERT_TRUE(c->lockRecord().ok());
        const Status s = c->modify({std::int64_t{1}, std::string(k.name), engine::Bytes(100000, k.fill)});
        ASSERT_TRUE(s.ok()) << contextOf(s);
        EXPECT_EQ(
            test_pg::sharedServer().sql("SELECT coalesce(string_agg(col, ',' ORDER BY col), '') FROM " + ns + "sent"),
            k.sent);
        ASSERT_TRUE(c->refresh().ok());
        engine::Record r;
        ASSERT_TRUE(c->read(&r).ok());
        EXPECT_EQ(show(r[1]), k.name);
        EXPECT_TRUE(r[2] == engine::Value(engine::Bytes(100000, k.fill)));
    }
    EXPECT_TRUE(session_->checkTable(path).ok());
}

// An insert into a table with an autoinc field is one round trip: the value is taken in the
// insert's own statement, and lands in the record's order key where the field is a key field
// (the same bytes as the engine's own encoding, which a post writes). A counter past
// the field's range refuses the insert and writes nothing.
TEST_F(ServerOnly, AutoIncInsertIsOneRoundTripWhereverTheFieldIs) {
    using engine::FieldType;
    struct Case {
        const char* what;
        std::vector<engine::FieldDesc> fields;
        int keys;
    };
    const Case cases[] = {
        {"the key", {field("Id", FieldType::AutoInc), field("Name", FieldType::Alpha, 10)}, 1},
        {"second in the key", {field("Name", FieldType::Alpha, 10), field("Id", FieldType::AutoInc)}, 2},
        {"not in the key", {field("Name", FieldType::Alpha, 10), field("Id", FieldType::AutoInc)}, 1},
        {"no key", {field("Id", FieldType::AutoInc), field("Name", FieldType::Alpha, 10)}, 0},
    };
    int n = 0;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        engine::Schema schema;
        schema.fields = k.fields;
        schema.keyFieldCount = k.keys;
        const std::string table = "A" + std::to_string(++n);
        const std::string path = createTable(table + ".DB", schema);
        auto c = open(path);
        const int id = schema.fields[0].name == "Id" ? 0 : 1, name = 1 - id;
        for (const char* who : {"b", "c", "a"}) {
            engine::Record r(2);
            r[static_cast<std::size_t>(name)] = std::string(who);
            const std::uint64_t before = engine::detail::serverRoundTrips();
            const Status s = c->insert(r);
            ASSERT_TRUE(s.ok()) << contextOf(s);
            EXPECT_EQ(engine::detail::serverRoundTrips() - before, 1u) << who;
        }
        std::vector<std::string> got;
        ASSERT_TRUE(c->first().ok());
        do {
            engine::Record r;
            ASSERT_TRUE(c->read(&r).ok());
            got.push_back(show(r[static_cast<std::size_t>(name)]) + show(r[static_cast<std::size_t>(id)]));
            if (k.keys > 0) {
                // A post computes the order key from the values itself: it leaves the key the
                // insert wrote as it was.
                auto ord = [&] {
                    return test_pg::sharedServer().sql("SELECT _ord FROM \"" + schema_ + "\".\"" + table +
                                                       "\" WHERE \"Id\" = " + show(r[static_cast<std::size_t>(id)]));
                };
                const std::string before = ord();
                ASSERT_TRUE(c->modify(r).ok());
                EXPECT_EQ(ord(), before) << got.back();
            }
        } while (c->next().ok());
        const std::vector<std::string> expected = k.keys == 0 || id == 0 ? std::vector<std::string>{"b1", "c2", "a3"}
                                                                         : std::vector<std::string>{"a3", "b1", "c2"};
        EXPECT_EQ(got, expected);
        EXPECT_TRUE(session_->checkTable(path).ok());
    }

    // The counter at the field's last value: one more insert, then a clear refusal each time.
    test_pg::sharedServer().sql("UPDATE \"" + schema_ + "\".te_tables SET next_autoinc = 2147483647 WHERE name = 'A1'");
    auto c = open(where("A1.DB"));
    ASSERT_TRUE(c->insert({std::monostate{}, std::string("last")}).ok());
    engine::Record r;
    ASSERT_TRUE(c->read(&r).ok());
    EXPECT_EQ(show(r[0]), "2147483647");
    for (int attempt = 0; attempt < 2; ++attempt) {
        const Status s = c->insert({std::monostate{}, std::string("over")});
        EXPECT_EQ(s.code, engine::ValueOutOfRange) << contextOf(s);
        EXPECT_EQ(s.stack.back().context, "Field: Id");
    }
    std::int64_t count = 0;
    ASSERT_TRUE(c->recordCount(&count).ok());
    EXPECT_EQ(count, 4);
    EXPECT_TRUE(session_->checkTable(where("A1.DB")).ok());
}

// A schema made before holders' whole names were kept beside their application names (no
// te_holders): a refused lock still names its holder, the machine's name as far as the
// server's 63 bytes of application name hold it.
TEST_F(ServerOnly, RefusedLockNamesItsHolderWithoutTheHoldersTable) {
    if (::geteuid() != 0) GTEST_SKIP() << "another machine's name is tested as root only";
    const std::string path = createTable("K.DB", keyedSchema());
    auto c = open(path);
    ASSERT_TRUE(c->insertBatch({rec(1, "a"), rec(2, "b")}).ok());
    test_pg::sharedServer().sql("DROP TABLE \"" + schema_ + "\".te_holders");
    Child holder({HELPER_PATH, "hold", path, "2", "workstation-42.second-floor.accounting.branch-office.example.org"});
    ASSERT_EQ(holder.readLine(), "locked");
    ASSERT_TRUE(c->setSeqNo(2).ok());
    const Status s = c->lockRecord();
    EXPECT_EQ(s.code, engine::RecordLocked);
    const std::string& context = s.stack.back().context;
    EXPECT_EQ(context.rfind("User: " + std::string(::getpwuid(::geteuid())->pw_name) + " on workstation-42.second", 0),
              0u)
        << context;
    EXPECT_NE(context.find(" (pid " + std::to_string(holder.pid()) + ")"), std::string::npos) << context;
}

// The user's own connection settings stay (the engine's fill in only what they leave out),
// and a refused lock names its holder's database role beside user, machine and process.
TEST_F(ServerOnly, UsersConnectionSettingsStayAndARefusedLockNamesTheRole) {
    const std::string path = createTable("K.DB", keyedSchema());
    const std::string mine = as(test_pg::kUser, "K.DB") +
        " application_name=office_app connect_timeout=7"
        " options='-c statement_timeout=99000'";
    auto c = open(mine);
    ASSERT_TRUE(c->insert(rec(1, "a")).ok());
    ASSERT_TRUE(c->lockRecord().ok());
    EXPECT_EQ(
        test_pg::sharedServer().sql("SELECT count(*) FROM pg_stat_activity WHERE application_name = 'office_app'"),
        "1");
    auto other = std::unique_ptr<engine::Session>(tableEngineCreateSession(engine::kApiVersion, nullptr));
    auto theirs = open(path, other.get());
    ASSERT_TRUE(theirs->first().ok());
    const Status s = theirs->lockRecord();
    ASSERT_EQ(s.code, engine::RecordLocked) << contextOf(s);
    const std::string& who = s.stack.back().context;
    EXPECT_EQ(who.rfind("User: " + std::string(::getpwuid(::geteuid())->pw_name) + " on ", 0), 0u) << who;
    EXPECT_NE(who.find(" (pid " + std::to_string(::getpid()) + "), database role " + test_pg::kUser), std::string::npos)
        << who;
    // A client encoding other than UTF-8 would garble every text value, so it is refused.
    std::unique_ptr<engine::Cursor> latin1;
    const Status refused = session_->openTable("", as(test_pg::kUser, "K.DB") + " client_encoding=LATIN1",
                                               engine::OpenMode::Shared, engine::Access::ReadWrite, &latin1);
    EXPECT_FALSE(refused.ok());
    EXPECT_NE(contextOf(refused).find("client_encoding LATIN1 is refused"), std::string::npos) << contextOf(refused);
}

// What another role may do follows its grants: SELECT only opens the table read-only (no
// record lock taken, every change refused up front as for a file this user cannot write); a
// grant missing among the rights to write names the right and the object; row-level security
// and rights on some columns only are refused at open, clearly.
TEST_F(ServerOnly, AnotherRolesRightsDecideWhatItMayDo) {
    const std::string path = createTable("K.DB", keyedSchema());
    ASSERT_TRUE(open(path)->insertBatch({rec(1, "a"), rec(2, "b")}).ok());
    test_pg::Server& server = test_pg::sharedServer();
    const std::string ns = "\"" + schema_ + "\"", records = ns + ".\"K\"";
    const std::string everything = "GRANT USAGE ON SCHEMA " + ns +
        " TO %; GRANT SELECT, INSERT, UPDATE, DELETE ON ALL TABLES IN SCHEMA " + ns +
        " TO %; GRANT USAGE ON ALL SEQUENCES IN SCHEMA " + ns + " TO %";
    struct Case {
        const char* role;
        std::string grants;  // % the role
        engine::Code code;  // of the open, else of an edit
        bool opens;
        std::string context;  // the refusal's detail begins so
    };
    const Case cases[] = {
        {"reader", "GRANT USAGE ON SCHEMA " + ns + " TO %; GRANT SELECT ON ALL TABLES IN SCHEMA " + ns + " TO %",
         engine::ReadOnlyTable, true, "Missing: INSERT on " + records},
        {"no_sequence", everything + "; REVOKE USAGE ON ALL SEQUENCES IN SCHEMA " + ns + " FROM %",
         engine::InsufficientRights, true, "Missing: USAGE on " + schema_ + ".\"K__rid_seq\""},
        {"no_blocks", everything + "; REVOKE DELETE ON " + ns + ".te_blocks FROM %", engine::InsufficientRights, true,
         "Missing: DELETE on " + ns + ".te_blocks"},
        {"columns",
         "GRANT USAGE ON SCHEMA " + ns + " TO %; GRANT SELECT ON " + ns + ".te_tables, " + ns +
             ".te_fields TO %;"
             " GRANT SELECT (\"Id\") ON " +
             records + " TO %",
         engine::InsufficientRights, false, "Missing: SELECT on " + records},
        {"rls",
         everything + "; ALTER TABLE " + records + " ENABLE ROW LEVEL SECURITY; CREATE POLICY mine ON " + records +
             " USING (\"Name\" = 'a')",
         engine::InsufficientRights, false, "Row-level security hides records of " + records},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.role);
        const std::string role = k.role + schema_;
        std::string grants = "CREATE ROLE " + role + " LOGIN; " + k.grants;
        for (std::size_t at; (at = grants.find('%')) != std::string::npos;) grants.replace(at, 1, role);
        server.sql(grants);
        std::unique_ptr<engine::Cursor> c;
        Status s = session_->openTable("", as(role, "K.DB"), engine::OpenMode::Shared, engine::Access::ReadWrite, &c);
        if (k.opens) {
            ASSERT_TRUE(s.ok()) << contextOf(s);
            EXPECT_FALSE(c->canModify());
            EXPECT_EQ(column(*c, 1), (std::vector<std::string>{"a", "b"})) << "browsing works";
            ASSERT_TRUE(c->first().ok());
            s = c->lockRecord();
            EXPECT_EQ(test_pg::sharedServer().sql(
                          "SELECT count(*) FROM pg_locks WHERE locktype = 'advisory' AND objsubid = 2"),
                      "0")
                << "no record lock taken";
        } else {
            EXPECT_EQ(session_->checkTable(as(role, "K.DB")).code, k.code) << "no false \"Corrupt table\"";
        }
        EXPECT_EQ(s.code, k.code) << contextOf(s);
        EXPECT_EQ(s.stack.front().text,
                  k.code == engine::ReadOnlyTable ? "Table is read only." : "Insufficient table rights.");
        ASSERT_GE(s.stack.size(), 2u);
        EXPECT_EQ(s.stack[1].context.rfind(k.context, 0), 0u) << contextOf(s);
        if (std::string(k.role) == "rls") server.sql("ALTER TABLE " + records + " DISABLE ROW LEVEL SECURITY");
    }
}

// A hot standby opens a table read-only: browsing works (it takes no LISTEN), changes are
// refused up front. When no server named takes writes, the error names each host and its
// reason, and asks for no password.
TEST_F(ServerOnly, HotStandbyOpensReadOnlyAndRefusingHostsAreNamed) {
    test_pg::Server primary(test_pg::Server::Durable{});
    const std::string schema = primary.freshSchema();
    const std::string table = "server \"" + schema + "\".\"K\" at ";
    std::unique_ptr<engine::Cursor> c;
    ASSERT_TRUE(session_->createTable(table + primary.connectionString(), keyedSchema()).ok());
    ASSERT_TRUE(
        session_
            ->openTable("", table + primary.connectionString(), engine::OpenMode::Shared, engine::Access::ReadWrite, &c)
            .ok());
    ASSERT_TRUE(c->insertBatch({rec(1, "a"), rec(2, "b")}).ok());
    c.reset();
    auto standby = primary.standby(false);
    for (int i = 0; i < 250 && standby->sql("SELECT count(*) FROM \"" + schema + "\".\"K\"") != "2"; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));

    Status s = session_->openTable("", table + standby->connectionString(), engine::OpenMode::Shared,
                                   engine::Access::ReadWrite, &c);
    ASSERT_TRUE(s.ok()) << contextOf(s);
    EXPECT_FALSE(c->canModify());
    EXPECT_EQ(column(*c, 1), (std::vector<std::string>{"a", "b"}));
    ASSERT_TRUE(c->first().ok());
    s = c->lockRecord();
    EXPECT_EQ(s.code, engine::ReadOnlyTable) << contextOf(s);
    EXPECT_EQ(s.stack.back().context, "The database server is a standby: it takes no changes.");
    c.reset();

    primary.stop(test_pg::StopMode::Immediate);
    s = session_->openTable("",
                            table + "host=127.0.0.1,127.0.0.1 port=" + std::to_string(standby->port()) + "," +
                                std::to_string(primary.port()) + " dbname=" + test_pg::kDatabase +
                                " user=" + test_pg::kUser + " target_session_attrs=read-write",
                            engine::OpenMode::Shared, engine::Access::ReadWrite, &c);
    EXPECT_EQ(s.code, engine::IoError) << "no password asked for: " << contextOf(s);
    for (int port : {standby->port(), primary.port()})
        EXPECT_NE(contextOf(s).find("port " + std::to_string(port) + " failed"), std::string::npos) << contextOf(s);
}

// Each field type is stored in a column of the server's own type for it, so that the
// server's ranges, sorting and tools see the values as they are.
TEST_F(ServerOnly, EachFieldTypeHasItsServerColumnType) {
    using engine::FieldType;
    struct Case {
        FieldType type;
        int size;
        const char* column;
    };
    const Case cases[] = {
        {FieldType::Alpha, 12, "character varying(12)"},
        {FieldType::Number, 0, "double precision"},
        {FieldType::Money, 0, "double precision"},
        {FieldType::Short, 0, "smallint"},
        {FieldType::Long, 0, "integer"},
        {FieldType::AutoInc, 0, "integer"},
        {FieldType::Logical, 0, "boolean"},
        {FieldType::Date, 0, "date"},
        {FieldType::Time, 0, "time without time zone"},
        {FieldType::Timestamp, 0, "timestamp without time zone"},
        {FieldType::BCD, 2, "numeric"},
        {FieldType::Bytes, 4, "bytea"},
        {FieldType::Memo, 0, "text"},
        {FieldType::FmtMemo, 0, "text"},
        {FieldType::Graphic, 0, "bytea"},
        {FieldType::Blob, 0, "bytea"},
        {FieldType::Ole, 0, "bytea"},
    };
    ASSERT_EQ(std::size(cases), static_cast<std::size_t>(engine::kFieldTypeCount));
    engine::Schema schema;
    std::string expected;
    for (const Case& c : cases) {
        schema.fields.push_back({engine::fieldTypeName(c.type), c.type, c.size});
        expected += std::string(expected.empty() ? "" : ", ") + engine::fieldTypeName(c.type) + " " + c.column;
    }
    createTable("Types.DB", schema);
    const std::string columns = test_pg::sharedServer().sql(
        "SELECT string_agg(attname || ' ' || format_type(atttypid, atttypmod), ', ' ORDER BY attnum)"
        " FROM pg_attribute WHERE attrelid = '\"" +
        schema_ +
        "\".\"Types\"'::regclass AND attnum > 0"
        " AND attname NOT LIKE '\\_%'");
    EXPECT_EQ(columns, expected);
}

}  // namespace
}  // namespace engine_test
