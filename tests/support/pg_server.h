// pg_server.h — a real PostgreSQL server for the tests, started by the test itself.
//
// The server's cluster lives in a temporary folder of its own; the server listens on a Unix
// socket in that folder and on a free loopback port, and runs as an unprivileged user
// ("nobody") when the tests run as root, since it refuses to run as root. Start-up copies a
// cluster made once by initdb and kept in a cache folder (made under a lock, so parallel test
// processes share it), which takes well under a second; the first run on a machine pays for
// initdb. A Server's destructor stops it and removes its folder; the server also dies with
// the test process (parent-death signal), and a folder left by a crashed process is removed
// by the next start. A server may instead keep its cluster in a folder of the caller's
// (Server(folder)): the benchmarks keep their big tables there between runs.
//
// Every cluster has a database `kDatabase` and three roles: `kAdmin` (superuser, trusted),
// `kUser` (owns the database, trusted) and `kSecretUser` (a member of kUser, so it reaches
// the same tables, but may log in only with password(),
// which is drawn at random for each Server; for the wrong-password tests).
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

namespace test_pg {

inline constexpr const char* kDatabase = "browse";
inline constexpr const char* kAdmin = "browse_admin";
inline constexpr const char* kUser = "browse_user";
inline constexpr const char* kSecretUser = "browse_secret";

/// How a server stops: Fast cuts the sessions and shuts down cleanly; Immediate is as a crash
/// (the next start recovers from the server's log).
enum class StopMode { Fast, Immediate };

class Server {
public:
    /// Makes the cluster and starts the server. Throws std::runtime_error saying what failed
    /// (with the end of the server's log) when it could not.
    Server();
    /// A server whose commits are acknowledged only once written to its log (so they survive
    /// its crash, though not the machine's) and which standbys may follow (standbyOf).
    struct Durable {};
    explicit Server(Durable);
    /// The same, but the cluster lives in `keptFolder` and outlives the server: made there
    /// (from the cached initdb cluster) when missing, reused as it is when present. The
    /// folder is locked while the server runs, so two processes never share it.
    explicit Server(const std::string& keptFolder);
    /// Stops the server (when running) and removes its folder (a kept folder stays).
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    /// Stops the server at once (as when it goes down under its clients: sessions are cut).
    /// The cluster is kept for start().
    void stop(StopMode how = StopMode::Fast);
    /// Starts the stopped server again on the same socket folder and port.
    void start();
    bool isRunning() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }

    /// A hot standby of this durable server (pg_basebackup -R), running in a folder of its
    /// own and streaming from it; with `synchronous`, this server's commits wait for it.
    /// Returns once it streams.
    std::unique_ptr<Server> standby(bool synchronous);
    /// Makes a standby the primary (pg_promote); returns once it accepts writes.
    void promote();

    const std::string& folder() const { return folder_; }
    int port() const { return port_; }
    /// The password of kSecretUser for this run.
    const std::string& password() const { return password_; }

    /// A libpq connection string for `user` over the Unix socket (no password in it).
    std::string connectionString(const std::string& user = kUser) const;
    /// The same over TCP on the loopback port.
    std::string tcpConnectionString(const std::string& user = kUser) const;
    /// The same through another loopback port that relays to this server's (a DelayProxy's).
    std::string tcpConnectionStringVia(int relayPort, const std::string& user = kUser) const;

    /// Runs SQL as the superuser; the first column of the last result's first row ("" when
    /// none). Throws std::runtime_error with the server's message on failure.
    std::string sql(const std::string& statements) const;
    /// Creates a new, empty schema owned by kUser, named uniquely within this server.
    std::string freshSchema();

private:
    struct Standby {};
    Server(Standby, const Server& primary);
    void launch();
    void startIn(const std::string& cluster);

    std::string folder_;
    int port_ = 0;
    pid_t pid_ = -1;
    std::string password_;
    int schemas_ = 0;
    int keptLock_ = -1;  // the lock on a kept folder; -1 when the folder is temporary
    std::vector<std::string> settings_;  // the server's options beyond the tests' usual ones
    bool standby_ = false;
};

/// The test process's one server, started at first use and stopped and removed when the
/// tests end (also when tests failed).
Server& sharedServer();

/// Writes an engine configuration under `configHome` (as XDG_CONFIG_HOME):
/// configHome/browse/engine.conf mapping DOS directory `dosDir` to `connection` and `schema`.
void writeEngineConf(const std::string& configHome, const std::string& dosDir, const std::string& connection,
                     const std::string& schema);

}  // namespace test_pg
