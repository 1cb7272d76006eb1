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

namespace enginetest {

/// A fixture with a fresh folder (removed afterwards), XDG_DATA_HOME pointing into it, and
/// an engine session.
class EngineTest : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    /// A host path inside the test's folder.
    std::string file(const std::string& name) const { return dir_ + "/" + name; }
    /// Creates a table (asserting success) and returns its host path.
    std::string createTable(const std::string& name, const engine::Schema& schema);
    /// Opens a table shared and read-write, asserting success.
    std::unique_ptr<engine::Cursor> open(const std::string& path, engine::Session* session = nullptr);

    std::string dir_;
    std::unique_ptr<engine::Session> session_;
};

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

}  // namespace enginetest
