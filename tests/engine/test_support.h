// test_support.h — what the engine tests share: a private data folder per test (also set as
// XDG_DATA_HOME, so DOS paths map inside it), small tables, and child processes.
#pragma once

#include "engine/engine.h"

#include <gtest/gtest.h>

#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace engine_test {

/// The storage drivers every behaviour test runs on: table files, and a database server
/// (a real one the test process starts, test_pg::sharedServer()).
enum class Driver { File, Server };

/// A fixture with a fresh folder (removed afterwards), XDG_DATA_HOME pointing into it, and
/// an engine session.
class EngineTest : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    /// A host path inside the test's folder.
    std::string file(const std::string& name) const { return dir_ + "/" + name; }
    /// Where a table of that file name lives in this test: a host path inside the test's
    /// folder, or (on the server) the location of a table in the test's own schema.
    std::string where(const std::string& name) const;
    /// Puts the test's tables where `driver` keeps them (the default: files).
    void useDriver(Driver driver);
    /// Creates a table (asserting success) and returns its host path.
    std::string createTable(const std::string& name, const engine::Schema& schema);
    /// Opens a table shared and read-write, asserting success.
    std::unique_ptr<engine::Cursor> open(const std::string& path, engine::Session* session = nullptr);

    std::string dir_;
    std::string server_;  ///< the server's connection string when the test's tables live there
    std::string schema_;  ///< and the test's schema on it
    std::unique_ptr<engine::Session> session_;
};

/// A fixture whose tables live where the test's parameter says; each test on the server has a
/// schema of its own.
class DriverTest : public EngineTest, public testing::WithParamInterface<Driver> {
protected:
    void SetUp() override;
};

/// Names the test cases of a DriverTest instantiation after their driver.
std::string driverName(const testing::TestParamInfo<Driver>& info);
inline const char* driverLabel(Driver d) { return d == Driver::File ? "File" : "Server"; }
#define INSTANTIATE_FOR_EACH_DRIVER(suite) \
    INSTANTIATE_TEST_SUITE_P(, suite, testing::Values(Driver::File, Driver::Server), driverName)

/// Ends every connection of the engine's to the shared server (as a restart or a failover
/// does) and waits until they are gone.
void endEngineConnections();

engine::FieldDesc field(const char* name, engine::FieldType type, int size = 0, bool required = false,
                        bool readOnly = false);
/// "Id long key, Name alpha(20) required": the smallest keyed table.
engine::Schema keyedSchema();
/// "Seq long, Text alpha(20)": no key, insertion order.
engine::Schema plainSchema();
engine::Record rec(std::int64_t id, const std::string& name);

/// The values of one field over all records in record order (first to last).
std::vector<std::string> column(engine::Cursor& c, int field);
/// A value as text, for compact comparisons: null "-", integers, text, bytes as hex.
std::string show(const engine::Value& v);

/// A child process running a program with its standard input and output on pipes.
class Child {
public:
    /// Starts argv[0] (a path) with extra environment entries "NAME=value"; with
    /// mergeStderr its standard error goes into the same pipe as its output.
    Child(const std::vector<std::string>& argv, const std::vector<std::string>& env = {}, bool mergeStderr = false);
    ~Child();
    /// The next line of the child's output without its line break; "" at end of output or
    /// after `timeoutMs`.
    std::string readLine(int timeoutMs = 10000);
    void write(const std::string& text);
    void closeInput();
    /// Everything the child writes until it closes its output.
    std::string readAll();
    void kill(int sig);
    /// Waits for the child; its exit status, or 128+signal.
    int wait();
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    int in_ = -1, out_ = -1;
    std::string buffer_;
    bool waited_ = false;
    int status_ = 0;
};

/// Runs `body` in a forked child as user `uid` with group `gid` (and no other groups) and
/// returns its exit status (100 + signal when killed). Needs root; 99 when switching failed.
int asUser(uid_t uid, gid_t gid, const std::function<int()>& body);

/// Runs a program to its end with `input` on its standard input; returns the exit status and
/// fills *out with its output and error output.
int run(const std::vector<std::string>& argv, std::string* out = nullptr, const std::string& input = {});

}  // namespace engine_test
