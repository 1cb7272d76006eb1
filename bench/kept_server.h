// kept_server.h — the benchmarks' PostgreSQL server: started on a cluster kept between runs
// in a folder of the caller's, holding copies of the demo tables (made once with `tabletool
// copy`, kept in schema b<N> as table DEMO), and an engine configuration in a temporary
// folder mapping C:\B<N> to schema b<N> over loopback TCP (and, with a relay, C:\R<N> to the same
// schema through it). For the benchmarks only.
#pragma once

#include "pg_server.h"

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace bench_server {

/// Runs argv to its end, its output with the caller's errors (off any report); its exit status.
inline int runProgram(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(2, 1);
        execv(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

/// The demo tables named by arguments argv[first..argc) of the form N=FILE (FILE holding N
/// records). Throws std::runtime_error on another form.
inline std::vector<std::pair<std::string, std::string>> tablesFromArgs(int first, int argc, char** argv) {
    std::vector<std::pair<std::string, std::string>> tables;
    for (int i = first; i < argc; ++i) {
        const std::string a = argv[i];
        const auto eq = a.find('=');
        if (eq == std::string::npos) throw std::runtime_error("expected N=FILE, got " + a);
        tables.emplace_back(a.substr(0, eq), a.substr(eq + 1));
    }
    return tables;
}

class KeptServer {
public:
    /// Starts the server on `cluster`, points this process (and so its children) at the
    /// configuration, and makes the copies of `tables` (N, demo table file of N records) that
    /// are missing or incomplete with `tool` (tabletool). Throws std::runtime_error saying
    /// what failed.
    KeptServer(const std::string& cluster, const std::string& tool,
               const std::vector<std::pair<std::string, std::string>>& tables)
        : server_(std::make_unique<test_pg::Server>(cluster)) {
        char home[] = "/tmp/bench-server-XXXXXX";
        if (!mkdtemp(home)) throw std::runtime_error("cannot make a configuration folder");
        home_ = home;
        std::filesystem::create_directories(home_ + "/browse");
        for (const auto& [n, file] : tables) sizes_.push_back(n);
        writeConfiguration();
        useHere();
        try {
            for (const auto& [n, file] : tables) ensureCopy(cluster, tool, n, file);
        } catch (...) {
            removeHome();  // no destructor runs for an object whose constructor threw
            throw;
        }
    }
    ~KeptServer() { removeHome(); }
    KeptServer(const KeptServer&) = delete;
    KeptServer& operator=(const KeptServer&) = delete;

    test_pg::Server& server() { return *server_; }
    /// The engine's path of the copy with N records.
    static std::string table(const std::string& n) { return "C:\\B" + n + "\\DEMO.DB"; }
    /// Reaches the same copies also through loopback port `relayPort` (a DelayProxy in front
    /// of the server), as relayedTable(N).
    void addRelay(int relayPort) {
        relayPort_ = relayPort;
        writeConfiguration();
    }
    /// The engine's path of the copy with N records through the relay.
    static std::string relayedTable(const std::string& n) { return "C:\\R" + n + "\\DEMO.DB"; }
    /// Its records table on the server, for plain SQL.
    static std::string records(const std::string& n) { return "b" + n + ".\"DEMO\""; }

private:
    void writeConfiguration() const {
        std::ofstream conf(home_ + "/browse/engine.conf");
        for (const std::string& n : sizes_) {
            conf << "[C:\\B" << n << "]\nserver = " << server_->tcpConnectionString() << "\nschema = b" << n << "\n";
            if (relayPort_ > 0)
                conf << "[C:\\R" << n << "]\nserver = " << server_->tcpConnectionStringVia(relayPort_) << "\nschema = b"
                     << n << "\n";
        }
    }
    void removeHome() const {
        std::error_code ec;
        std::filesystem::remove_all(home_, ec);
    }
    /// Points this process's engine, and its children's, at the configuration (and at no
    /// system-wide one).
    void useHere() const {
        ::setenv("XDG_CONFIG_HOME", home_.c_str(), 1);
        ::setenv("XDG_CONFIG_DIRS", (home_ + "/none").c_str(), 1);
    }
    void ensureCopy(const std::string& cluster, const std::string& tool, const std::string& n,
                    const std::string& file) {
        // A copy is there when its description counts all its records; anything else (a copy
        // cut short) is made again.
        const std::string schema = "b" + n;
        std::string have;
        if (server_->sql("SELECT to_regclass('" + schema + ".te_tables') IS NOT NULL") == "t")
            have = server_->sql("SELECT count::text FROM " + schema + ".te_tables WHERE lname = 'demo'");
        if (have == n) return;
        std::fprintf(stderr, "Copying the demo table with %s records to the server (once; kept in %s)...\n", n.c_str(),
                     cluster.c_str());
        server_->sql("DROP SCHEMA IF EXISTS " + schema + " CASCADE; CREATE SCHEMA " + schema + " AUTHORIZATION " +
                     test_pg::kUser);
        const auto start = std::chrono::steady_clock::now();
        if (runProgram({tool, "copy", file, table(n)}) != 0)
            throw std::runtime_error("copying " + file + " to the server failed");
        server_->sql("VACUUM ANALYZE " + records(n));
        std::fprintf(stderr, "  done in %.1f s\n",
                     std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }

    std::unique_ptr<test_pg::Server> server_;
    std::string home_;
    std::vector<std::string> sizes_;
    int relayPort_ = 0;  // 0: no relay
};

}  // namespace bench_server
