// process_test.cpp — several processes on one table: a record lock names its holder and dies
// with the holder's process (SIGKILL too), a change made by another process is detected at
// post, exclusive and shared opens exclude each other, and a process killed in the middle of
// a stream of posts leaves a sound table holding every acknowledged post; on each driver.
#include "test_support.h"

#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <iostream>
#include <map>

namespace engine_test {
namespace {

using engine::Status;

std::string userName() { return ::getpwuid(::geteuid())->pw_name; }
std::string hostName() {
    char buf[256] = {};
    ::gethostname(buf, sizeof buf - 1);
    return buf;
}

using ProcessTest = DriverTest;

// The holder is named by user, machine and process, its machine's name shown as the text it
// is (letters beyond ASCII, markup, '|' and '%' as they stand, a control character as '?')
// and whole, however long; the lock dies with its process.
TEST_P(ProcessTest, LockHeldByAnotherProcessNamesItAndDiesWithIt) {
    struct Case {
        std::string machine;  // "" for this one
        std::string shown;
    };
    const std::string longest = "workstation-42.second-floor.accounting.branch-office.example.org";  // 64 bytes
    const std::string farAway = "Büro-Ärztehaus-Überlingen-Süd-Zweigstelle";
    const std::vector<Case> cases = {
        {"", hostName()}, {"Büro-2 <b>x</b>\t|y%41", "Büro-2 <b>x</b>?|y%41"}, {longest, longest}, {farAway, farAway}};
    const std::string path = createTable("K.DB", keyedSchema());
    auto c = open(path);
    ASSERT_TRUE(c->insertBatch({rec(1, "a"), rec(2, "b")}).ok());
    for (const Case& k : cases) {
        SCOPED_TRACE(k.shown);
        if (!k.machine.empty() && ::geteuid() != 0) {
            std::cout << "another machine's name is tested as root only\n";
            continue;
        }
        std::vector<std::string> argv = {HELPER_PATH, "hold", path, "2"};
        if (!k.machine.empty()) argv.push_back(k.machine);
        Child holder(argv);
        ASSERT_EQ(holder.readLine(), "locked");
        ASSERT_TRUE(c->setSeqNo(2).ok());
        const Status s = c->lockRecord();
        EXPECT_EQ(s.code, engine::RecordLocked);
        EXPECT_EQ(s.stack.front().text, "Record locked by another user.");
        EXPECT_EQ(s.stack.back().context,
                  "User: " + userName() + " on " + k.shown + " (pid " + std::to_string(holder.pid()) + ")" +
                      (GetParam() == Driver::Server ? ", database role browse_user" : ""));
        EXPECT_EQ(c->remove().code, engine::RecordLocked);
        ASSERT_TRUE(c->first().ok());
        EXPECT_TRUE(c->lockRecord().ok()) << "only record 2 is locked";

        holder.kill(SIGKILL);
        EXPECT_EQ(holder.wait(), 128 + SIGKILL);
        ASSERT_TRUE(c->setSeqNo(2).ok());
        EXPECT_TRUE(c->lockRecord().ok()) << "the lock died with its process";
        ASSERT_TRUE(c->modify(rec(2, "mine")).ok());
    }
}

TEST_P(ProcessTest, ChangeByAnotherProcessIsDetectedAtPost) {
    const std::string path = createTable("K.DB", keyedSchema());
    auto c = open(path);
    ASSERT_TRUE(c->insertBatch({rec(1, "a"), rec(2, "b")}).ok());
    ASSERT_TRUE(c->first().ok());
    std::string out;
    ASSERT_EQ(run({TABLETOOL_PATH, "set", path, "1", "Name=theirs"}, &out), 0) << out;
    const Status s = c->modify(rec(1, "mine"));
    EXPECT_EQ(s.code, engine::RecordChanged);
    EXPECT_EQ(s.stack.front().text, "Record changed by another user.");
    EXPECT_EQ(column(*c, 1), (std::vector<std::string>{"theirs", "b"}));
}

TEST_P(ProcessTest, ExclusiveOpenInAnotherProcess) {
    const std::string path = createTable("K.DB", keyedSchema());
    {
        Child exclusive({HELPER_PATH, "exclusive", path});
        ASSERT_EQ(exclusive.readLine(), "open");
        std::unique_ptr<engine::Cursor> c;
        const Status s = session_->openTable("", path, engine::OpenMode::Shared, engine::Access::ReadOnly, &c);
        EXPECT_EQ(s.code, engine::TableBusy);
        exclusive.closeInput();
        EXPECT_EQ(exclusive.wait(), 0);
    }
    auto shared = open(path);
    Child exclusive({HELPER_PATH, "exclusive", path});
    const std::string line = exclusive.readLine();
    EXPECT_EQ(line.rfind("error 2207 Table is busy. |", 0), 0u) << line;
    EXPECT_NE(line.find("| Table: " + path), std::string::npos) << line;
    EXPECT_EQ(exclusive.wait(), 1);
}

TEST_P(ProcessTest, KilledWriterLosesNoAcknowledgedPost) {
    const std::string path = createTable("P.DB", plainSchema());
    Child writer({HELPER_PATH, "posts", path});
    std::int64_t acknowledged = 0;
    for (std::string line; acknowledged < 300 && !(line = writer.readLine()).empty();) acknowledged = std::stoll(line);
    ASSERT_EQ(acknowledged, 300);
    writer.kill(SIGKILL);
    ASSERT_EQ(writer.wait(), 128 + SIGKILL);
    for (std::string line; !(line = writer.readLine(1000)).empty();) acknowledged = std::stoll(line);

    const Status check = session_->checkTable(path);
    EXPECT_TRUE(check.ok()) << (check.stack.size() > 1 ? check.stack[1].text : "");
    auto c = open(path);
    std::map<std::int64_t, std::string> text;
    engine::Record r;
    for (Status s = c->first(); s.ok(); s = c->next()) {
        ASSERT_TRUE(c->read(&r).ok());
        text[std::get<std::int64_t>(r[0])] = show(r[1]);
    }
    std::int64_t count = 0;
    ASSERT_TRUE(c->recordCount(&count).ok());
    EXPECT_EQ(count, static_cast<std::int64_t>(text.size()));
    for (std::int64_t n = 1; n <= acknowledged; ++n) ASSERT_EQ(text[n], "done " + std::to_string(n));
    EXPECT_LE(count, acknowledged + 1) << "at most one unacknowledged insert";
}

INSTANTIATE_FOR_EACH_DRIVER(ProcessTest);

}  // namespace
}  // namespace engine_test
