// test_support.cpp — temp folders, small tables and child processes for the engine tests.
#include "test_support.h"

#include "pg_server.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace engine_test {

void EngineTest::SetUp() {
    // Memory-backed when possible: every post syncs to disk, and tests post a lot.
    std::string tmpl = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm/engine-test-XXXXXX" : "/tmp/engine-test-XXXXXX";
    // mkdtemp replaces the X characters in place, so it needs the string's own writable buffer,
    // and tmpl holds the real folder name afterwards.
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    ::setenv("XDG_DATA_HOME", dir_.c_str(), 1);
    // The engine configuration comes from the test's folder only, never from the machine's.
    ::setenv("XDG_CONFIG_HOME", (dir_ + "/config").c_str(), 1);
    ::setenv("XDG_CONFIG_DIRS", (dir_ + "/xdg").c_str(), 1);
    engine::Status s;
    session_.reset(tableEngineCreateSession(engine::kApiVersion, &s));
    ASSERT_TRUE(session_) << s.stack.front().text;
}

void EngineTest::TearDown() {
    // The session goes first, so its destructor still finds the folder and the files in it.
    session_.reset();
    std::error_code ec;
    // With an error_code the removal reports failure instead of throwing, and a failed cleanup
    // does not fail the test.
    std::filesystem::remove_all(dir_, ec);
}

std::string EngineTest::where(const std::string& name) const {
    if (server_.empty()) return file(name);
    // The location string a server directory's table has (the engine's server_map.h).
    const std::string table = name.substr(0, name.rfind('.'));
    // Only the last extension is cut: with schema_ "t1", "a.b.db" becomes server "t1"."a.b" at the
    // connection string. A name without a dot is kept whole, since substr then gets npos.
    return "server \"" + schema_ + "\".\"" + table + "\" at " + server_;
}

void EngineTest::useDriver(Driver driver) {
    // An empty server_ is what makes where() return file paths, so clearing both members first
    // lets a test switch back to Driver::File.
    server_.clear();
    schema_.clear();
    if (driver == Driver::Server) {
        test_pg::Server& server = test_pg::sharedServer();
        server_ = server.connectionString();
        schema_ = server.freshSchema();
    }
}

void DriverTest::SetUp() {
    EngineTest::SetUp();
    useDriver(GetParam());
}

void endEngineConnections() {
    test_pg::Server& server = test_pg::sharedServer();
    // Both queries share this filter: it leaves out the backend that runs the query and matches
    // only application names starting with "te|".
    const std::string engines = " FROM pg_stat_activity WHERE pid <> pg_backend_pid() AND application_name LIKE 'te|%'";
    // The process ids are collected before the termination, because ended backends drop out of
    // pg_stat_activity and could no longer be listed.
    std::istringstream pids(server.sql("SELECT string_agg(pid::text, ' ')" + engines));
    server.sql("SELECT pg_terminate_backend(pid)" + engines);
    // A server process leaves pg_stat_activity before it exits and its socket closes: each
    // is waited for until it has gone (or only its exit status is left), so that the clients
    // see the end of their connections, as after a restart.
    auto running = [](const std::string& pid) {
        std::ifstream stat("/proc/" + pid + "/stat");
        std::string line;
        if (!std::getline(stat, line)) return false;
        // The process name stands in parentheses and may itself contain spaces or parentheses, so
        // the search is for the last one. In "412 (postgres) S 1" it is at index 13 and the state
        // letter at 15; Z marks a zombie.
        const std::size_t state = line.rfind(')');
        return state != std::string::npos && state + 2 < line.size() && line[state + 2] != 'Z';
    };
    // Each process gets at most 250 waits of 20 ms, about 5 seconds; after that the loop moves on
    // without reporting anything.
    for (std::string pid; pids >> pid;)
        for (int i = 0; i < 250 && running(pid); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

std::string driverName(const testing::TestParamInfo<Driver>& info) { return driverLabel(info.param); }

std::string EngineTest::createTable(const std::string& name, const engine::Schema& schema) {
    const std::string path = where(name);
    const engine::Status s = session_->createTable(path, schema);
    EXPECT_TRUE(s.ok()) << (s.stack.empty() ? "" : s.stack.front().text);
    return path;
}

std::unique_ptr<engine::Cursor> EngineTest::open(const std::string& path, engine::Session* session) {
    std::unique_ptr<engine::Cursor> c;
    // Without a session argument the fixture's own is used. A failed open is recorded but does not
    // stop the test, so the caller still receives whatever c holds.
    const engine::Status s = (session ? session : session_.get())
                                 ->openTable("", path, engine::OpenMode::Shared, engine::Access::ReadWrite, &c);
    EXPECT_TRUE(s.ok()) << (s.stack.empty() ? "" : s.stack.front().text);
    return c;
}

engine::FieldDesc field(const char* name, engine::FieldType type, int size, bool required, bool readOnly) {
    engine::FieldDesc f;
    f.name = name;
    f.type = type;
    f.size = size;
    f.required = required;
    f.readOnly = readOnly;
    return f;
}

engine::Schema keyedSchema() {
    engine::Schema s;
    s.fields = {field("Id", engine::FieldType::Long), field("Name", engine::FieldType::Alpha, 20, true)};
    s.keyFieldCount = 1;
    return s;
}

engine::Schema plainSchema() {
    engine::Schema s;
    s.fields = {field("Seq", engine::FieldType::Long), field("Text", engine::FieldType::Alpha, 20)};
    return s;
}

engine::Record rec(std::int64_t id, const std::string& name) { return {id, name}; }

std::string show(const engine::Value& v) {
    // The case numbers follow the order of the alternatives in engine::Value; if that order
    // changes, std::get throws on the mismatched type.
    switch (v.index()) {
    case 0: return "-";
    case 1: return std::to_string(std::get<std::int64_t>(v));
    case 2: {
        char buf[64];
        // %g keeps six significant digits, so 1234567.0 shows as 1.23457e+06.
        std::snprintf(buf, sizeof buf, "%g", std::get<double>(v));
        return buf;
    }
    case 3: return std::get<std::string>(v);
    default: {
        std::string out;
        char buf[4];
        for (auto b : std::get<engine::Bytes>(v)) {
            std::snprintf(buf, sizeof buf, "%02x", b);
            out += buf;
        }
        return out;
    }
    }
}

std::vector<std::string> column(engine::Cursor& c, int field) {
    std::vector<std::string> out;
    engine::Record r;
    // This moves the caller's cursor, and the walk stops at the first status that is not ok.
    for (engine::Status s = c.first(); s.ok(); s = c.next()) {
        EXPECT_TRUE(c.read(&r).ok());
        out.push_back(show(r[field]));
    }
    return out;
}

Child::Child(const std::vector<std::string>& argv, const std::vector<std::string>& env, bool mergeStderr) {
    int toChild[2], fromChild[2];
    // Close-on-exec keeps the original pipe ends out of the started program, while the dup2 copies
    // on 0, 1 and 2 stay open. Otherwise the child would hold the write end of its own input and
    // never see it end.
    if (::pipe2(toChild, O_CLOEXEC) != 0 || ::pipe2(fromChild, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
        ::dup2(toChild[0], 0);
        ::dup2(fromChild[1], 1);
        if (mergeStderr) ::dup2(fromChild[1], 2);
        // putenv stores the pointer rather than a copy, which works because env lives until execv;
        // only the forked process's environment changes.
        for (const std::string& e : env) ::putenv(const_cast<char*>(e.c_str()));
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    ::close(toChild[0]);
    ::close(fromChild[1]);
    in_ = toChild[1];
    out_ = fromChild[0];
}

Child::~Child() {
    closeInput();
    if (out_ >= 0) ::close(out_);
    // The waited_ check avoids signalling a process id that was already reaped and may have been
    // reused.
    if (pid_ > 0 && !waited_) {
        ::kill(pid_, SIGKILL);
        wait();
    }
}

std::string Child::readLine(int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // Buffered text is served before reading more: after "ab\ncd" arrives, this call returns
        // "ab" and "cd" stays for the next one.
        if (const auto nl = buffer_.find('\n'); nl != std::string::npos) {
            std::string line = buffer_.substr(0, nl);
            buffer_.erase(0, nl + 1);
            return line;
        }
        // The remaining time is recomputed each round, so output trickling in without a line break
        // cannot extend the timeout. On a timeout the partial line stays in buffer_.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return {};
        pollfd p{out_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return {};
        char buf[4096];
        const ssize_t n = ::read(out_, buf, sizeof buf);
        // At end of output a last line without a break is still returned; later calls then give
        // "".
        if (n <= 0) {
            std::string rest = std::move(buffer_);
            buffer_.clear();
            return rest;
        }
        buffer_.append(buf, static_cast<std::size_t>(n));
    }
}

void Child::closeInput() {
    if (in_ >= 0) ::close(in_);
    // The -1 makes a second close harmless and turns later write() calls into no-ops.
    in_ = -1;
}

void Child::kill(int sig) { ::kill(pid_, sig); }

int Child::wait() {
    // A child can be reaped only once, so the status is kept for repeated calls and for the
    // destructor. Exit code 3 gives 3, SIGKILL (9) gives 137.
    if (!waited_) {
        int st = 0;
        ::waitpid(pid_, &st, 0);
        waited_ = true;
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    }
    return status_;
}

void Child::write(const std::string& text) {
    if (in_ >= 0 && !text.empty()) (void)!::write(in_, text.data(), text.size());
}

std::string Child::readAll() {
    // Text that readLine() had already taken from the pipe comes first, so nothing is lost when
    // the two are mixed.
    std::string all = std::move(buffer_);
    buffer_.clear();
    char buf[4096];
    // There is no timeout here: the loop blocks until every write end of the pipe is closed.
    for (ssize_t n; (n = ::read(out_, buf, sizeof buf)) > 0;) all.append(buf, static_cast<std::size_t>(n));
    return all;
}

int asUser(uid_t uid, gid_t gid, const std::function<int()>& body) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        // The user id changes last, because giving up root also gives up the right to change
        // groups.
        if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) ::_exit(99);
        ::_exit(body());
    }
    int st = 0;
    ::waitpid(pid, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : 100 + WTERMSIG(st);
}

int run(const std::vector<std::string>& argv, std::string* out, const std::string& input) {
    Child child(argv, {}, true);
    child.write(input);  // small inputs fit in the pipe's buffer
    // A program that reads to the end of its input would otherwise never finish, and readAll()
    // would block. Output is drained before wait(), since a child facing a full pipe could not
    // exit.
    child.closeInput();
    const std::string all = child.readAll();
    if (out) *out = all;
    return child.wait();
}

}  // namespace engine_test
