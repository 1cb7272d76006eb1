// pg_server.cpp — starting, stopping and removing the tests' PostgreSQL server (pg_server.h).
#include "pg_server.h"

#include <libpq-fe.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace test_pg {
namespace {

// Bumped whenever what the cached cluster holds changes, so an old cache is not reused.
constexpr int kCacheFormat = 2;

// Being [[noreturn]], it can close a function that must return a value, as in startServer() and
// Server::standby(). The std::runtime_error it throws is the type Server::start() catches to try
// again.
[[noreturn]] void failWith(const std::string& what) { throw std::runtime_error("test server: " + what); }

// Only an absolute TMPDIR counts; unset, empty or relative gives /tmp. Folders made here also
// serve as the libpq host, and libpq takes a host that begins with a slash as a socket directory.
std::string tempRoot() {
    const char* t = std::getenv("TMPDIR");
    return (t && *t == '/') ? t : "/tmp";
}

/// The folder of the server's programs: the newest /usr/lib/postgresql/N/bin holding
/// `postgres`, else what pg_config reports.
std::string binDir() {
    // The search runs once per process and its result is kept. If it throws, the static stays
    // uninitialised and the next call searches again.
    static const std::string dir = [] {
        std::vector<std::pair<int, std::string>> found;
        std::error_code ec;
        // With ec given, a missing folder yields an empty loop instead of an exception, and the
        // search goes on to pg_config.
        for (const auto& e : fs::directory_iterator("/usr/lib/postgresql", ec)) {
            const std::string name = e.path().filename();
            if (!name.empty() && std::all_of(name.begin(), name.end(), ::isdigit) &&
                fs::exists(e.path() / "bin" / "postgres"))
                found.emplace_back(std::stoi(name), (e.path() / "bin").string());
        }
        // Pairs compare by number first, so 15 beats 9; compared as text, "9" would come out above
        // "15".
        if (!found.empty()) return std::max_element(found.begin(), found.end())->second;
        if (FILE* p = popen("pg_config --bindir 2>/dev/null", "r")) {
            char line[512] = {};
            std::string out = fgets(line, sizeof line, p) ? line : "";
            pclose(p);
            while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
            if (fs::exists(out + "/postgres")) return out;
        }
        failWith("no PostgreSQL server installed (scripts/deps.sh installs it)");
    }();
    return dir;
}

/// The server's major version, from the folder it lives in (".../postgresql/15/bin").
std::string majorVersion() { return fs::path(binDir()).parent_path().filename().string(); }

/// Whom the server runs as: "nobody" when we are root (the server refuses root), else us.
struct RunAs {
    bool switchUser = false;
    uid_t uid = 0;
    gid_t gid = 0;
};
// The ids are copied out because getpwnam() returns static storage that a later lookup may
// overwrite. When we are not root, switchUser stays false and uid and gid are not to be used for a
// switch.
RunAs runAs() {
    RunAs r;
    if (geteuid() != 0) return r;
    const passwd* pw = getpwnam("nobody");
    if (!pw) failWith("running as root, but there is no user \"nobody\" to run the server as");
    r.switchUser = true;
    r.uid = pw->pw_uid;
    r.gid = pw->pw_gid;
    return r;
}

// A folder made by root would be closed to the server running as nobody, so it changes hands here.
// Mode 0700 keeps other users away from the socket and data in it.
void ownFolder(const std::string& path) {
    const RunAs r = runAs();
    if (r.switchUser && chown(path.c_str(), r.uid, r.gid) != 0) failWith("cannot hand " + path + " to nobody");
    chmod(path.c_str(), 0700);
}

std::string makeFolder(const std::string& prefix) {
    // mkdtemp() replaces the six X characters in place, so templ holds the real path afterwards.
    std::string templ = tempRoot() + "/" + prefix + "XXXXXX";
    if (!mkdtemp(templ.data())) failWith("cannot make a folder under " + tempRoot() + ": " + strerror(errno));
    ownFolder(templ);
    return templ;
}

/// Starts argv as the server's user with output to `logFile`; the child dies with us.
pid_t spawn(const std::vector<std::string>& argv, const std::string& logFile) {
    // The user lookup and the argument list are done before fork(): a missing user is then thrown
    // in the parent, and the child needs little more than system calls before execv().
    const RunAs r = runAs();
    const pid_t parent = getpid();
    std::vector<char*> args;
    // The pointers borrow argv's strings, which outlive the execv() call; the cast only satisfies
    // its signature, since execv() does not change them.
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const pid_t pid = fork();
    if (pid < 0) failWith("fork failed");
    if (pid == 0) {
        // Opened before the change of user, while our own rights still apply; the descriptor stays
        // usable after it. O_APPEND lets programs run one after another share a log, as initdb and
        // the server do in templateCluster().
        const int log = open(logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        const int null = open("/dev/null", O_RDONLY);
        if (log >= 0) {
            dup2(log, 1);
            dup2(log, 2);
        }
        if (null >= 0) dup2(null, 0);
        setsid();  // out of the test's process group: a Ctrl+C stops the tests, we stop the server
        // The order matters: once setuid() has given up root, the process may no longer change its
        // groups. Codes 125 to 127 tell the child's own failures apart: parent gone, user not
        // changed, program not executed.
        if (r.switchUser && (setgroups(0, nullptr) != 0 || setgid(r.gid) != 0 || setuid(r.uid) != 0)) _exit(126);
        // Set after the change of user, which clears it. SIGQUIT: the server's immediate stop.
        prctl(PR_SET_PDEATHSIG, SIGQUIT);
        // A parent that died before prctl() took effect would never trigger the signal. The child
        // then has another parent, which this comparison notices, so no orphaned server is
        // started.
        if (getppid() != parent) _exit(125);
        execv(args[0], args.data());
        _exit(127);
    }
    return pid;
}

// A wait interrupted by a signal is repeated. A death by signal is reported as 128 plus its
// number, so SIGKILL (9) gives 137.
int waitExit(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A log that cannot be read gives an empty text, so the caller's own message still gets out. Of a
// longer log only the last 2000 bytes are kept, where the reason for a failure usually stands.
std::string logTail(const std::string& logFile) {
    std::ifstream in(logFile);
    std::stringstream ss;
    ss << in.rdbuf();
    std::string text = ss.str();
    if (text.size() > 2000) text = "..." + text.substr(text.size() - 2000);
    return text;
}

/// Runs a program as the server's user to its end; throws with its output on failure.
void runToEnd(const std::vector<std::string>& argv, const std::string& logFile) {
    const int rc = waitExit(spawn(argv, logFile));
    if (rc != 0) failWith(argv[0] + " failed (" + std::to_string(rc) + "):\n" + logTail(logFile));
}

// Binding with port 0 lets the kernel choose, and getsockname() reads the choice back. The port is
// released again before the server binds it, so it is a likely free port and not a reserved one;
// Server::start() retries for that reason.
int freePort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        if (fd >= 0) close(fd);
        failWith("no free loopback port");
    }
    close(fd);
    return ntohs(addr.sin_port);
}

// Each byte becomes two digits, so 0xa7 gives "a7" and randomHex(12) gives 24 characters. Hex
// digits need no escaping in the SQL literal that launch() builds.
std::string randomHex(int bytes) {
    std::ifstream in("/dev/urandom", std::ios::binary);
    std::string out;
    static const char* digits = "0123456789abcdef";
    for (int i = 0; i < bytes; ++i) {
        const unsigned char c = static_cast<unsigned char>(in.get());
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Values are joined unquoted, so none of them, the host folder included, may hold spaces, quotes
// or backslashes.
std::string conninfo(const std::string& host, int port, const std::string& db, const std::string& user) {
    return "host=" + host + " port=" + std::to_string(port) + " dbname=" + db + " user=" + user;
}

using Conn = std::unique_ptr<PGconn, decltype(&PQfinish)>;

// Statements sent in one string share one implicit transaction unless they control it themselves,
// so a failure undoes the earlier ones. Commands that refuse a transaction therefore need a call
// of their own. The Conn closes the connection on each way out, throws included.
std::string runSql(const std::string& info, const std::string& statements) {
    Conn c(PQconnectdb(info.c_str()), &PQfinish);
    if (PQstatus(c.get()) != CONNECTION_OK) failWith("cannot connect: " + std::string(PQerrorMessage(c.get())));
    if (!PQsendQuery(c.get(), statements.c_str())) failWith(PQerrorMessage(c.get()));
    std::string value, error;
    // Results are read until null, one per statement. The first error is kept, and the value of
    // the last statement that returned rows; "SELECT 1; SELECT 2" gives "2". The text is copied
    // before PQclear() frees it.
    while (PGresult* r = PQgetResult(c.get())) {
        const ExecStatusType st = PQresultStatus(r);
        if (st == PGRES_FATAL_ERROR && error.empty()) error = PQresultErrorMessage(r);
        if (st == PGRES_TUPLES_OK) value = PQntuples(r) > 0 && PQnfields(r) > 0 ? PQgetvalue(r, 0, 0) : "";
        PQclear(r);
    }
    if (!error.empty()) failWith("SQL failed: " + error);
    return value;
}

/// Starts the server of `data` and waits until it accepts connections (30 s at most).
pid_t startServer(const std::string& data, const std::string& socketDir, int port, bool tcp, const std::string& logFile,
                  const std::vector<std::string>& settings = {}) {
    // An empty listen_addresses turns TCP off. The port still matters then, because the socket
    // file's name in socketDir contains it and clients must give the same number.
    std::vector<std::string> argv = {binDir() + "/postgres", "-D", data, "-k", socketDir, "-p", std::to_string(port),
                                     "-c", std::string("listen_addresses=") + (tcp ? "127.0.0.1" : ""),
                                     // A throwaway cluster: nothing needs to survive a crash of the machine.
                                     "-c", "fsync=off", "-c", "synchronous_commit=off", "-c", "full_page_writes=off",
                                     "-c", "max_connections=100", "-c", "shared_buffers=32MB"};
    argv.insert(argv.end(), settings.begin(), settings.end());  // later ones win
    const pid_t pid = spawn(argv, logFile);
    // The timeout of 2 s keeps a single hanging attempt from using up the whole 30 s.
    const std::string ping = conninfo(socketDir, port, "postgres", kAdmin) + " connect_timeout=2";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        if (PQping(ping.c_str()) == PQPING_OK) return pid;
        int status = 0;
        // A server that exits early, for instance because its port is taken, is noticed here at
        // once instead of at the deadline. This waitpid() also reaps it, so nothing is left to
        // kill.
        if (waitpid(pid, &status, WNOHANG) == pid) failWith("the server did not start:\n" + logTail(logFile));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The child is killed and reaped before the throw, since the caller never receives its pid and
    // could not stop it.
    kill(pid, SIGKILL);
    waitExit(pid);
    failWith("the server did not accept connections within 30 s:\n" + logTail(logFile));
}

// The pid must be a child of this process that has not been reaped yet, because waitpid() reports
// only on those. SIGINT asks PostgreSQL for a fast shutdown, SIGQUIT for an immediate one; SIGKILL
// follows if 500 waits of 20 ms were not enough.
void stopServer(pid_t pid, int signal) {
    kill(pid, signal);
    for (int i = 0; i < 500; ++i) {  // 10 s for a fast shutdown, then no more waiting
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(pid, SIGKILL);
    waitExit(pid);
}

/// The cluster every server copies: made once per machine, server version and user, under
/// a lock so that test processes started together make it once.
std::string templateCluster() {
    // With format 2, server 15 and user 1000 under /tmp this is
    // /tmp/browse-pg-cache-2-pg15-uid1000. The user is part of the name because the files belong
    // to whomever the server runs as.
    const std::string cache = tempRoot() + "/browse-pg-cache-" + std::to_string(kCacheFormat) + "-pg" + majorVersion() +
        "-uid" + std::to_string(geteuid());
    const std::string data = cache + "/data";
    // The lock file lies beside the cache folder, which is itself removed and replaced below.
    // O_CLOEXEC matters because a flock() lasts while any copy of the descriptor is open, and a
    // started server would otherwise keep it.
    const int lock = open((cache + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock < 0 || flock(lock, LOCK_EX) != 0) failWith("cannot lock " + cache + ".lock");
    struct Unlock {
        int fd;
        ~Unlock() { close(fd); }
    } unlock{lock};
    // Both files must be there; "complete" is written last, so a cluster without it is rebuilt.
    if (fs::exists(data + "/PG_VERSION") && fs::exists(cache + "/complete")) return data;

    std::error_code ec;
    fs::remove_all(cache, ec);
    // The cluster is built in a work folder under the same root, so the final rename() stays
    // within one file system and the cache appears whole or not at all.
    const std::string work = makeFolder("browse-pg-cache-work-");
    const std::string log = work + "/log";
    try {
        runToEnd({binDir() + "/initdb", "-D", work + "/data", "-U", kAdmin, "--auth=trust", "--no-sync", "--no-locale",
                  "-E", "UTF8"},
                 log);
    } catch (...) {
        fs::remove_all(work, ec);
        throw;
    }
    {
        // The first matching line decides, so the lines of the password role must come before
        // those for all. Truncating initdb's file instead of replacing it keeps its owner, which
        // the server needs to read it.
        std::ofstream hba(work + "/data/pg_hba.conf", std::ios::trunc);
        hba << "# the tests' server: one role needs its password, every other is trusted\n"
               "local all "
            << kSecretUser
            << " scram-sha-256\n"
               "host  all "
            << kSecretUser
            << " 127.0.0.1/32 scram-sha-256\n"
               "local all all trust\n"
               "host  all all 127.0.0.1/32 trust\n";
    }
    const int port = freePort();
    const pid_t pid = startServer(work + "/data", work, port, false, log);
    try {
        const std::string admin = conninfo(work, port, "postgres", kAdmin);
        // The password role is a member of the trusted one, so it reaches the same tables.
        runSql(admin,
               std::string("CREATE ROLE ") + kUser + " LOGIN; CREATE ROLE " + kSecretUser + " LOGIN IN ROLE " + kUser);
        runSql(admin, std::string("CREATE DATABASE ") + kDatabase + " OWNER " + kUser);  // alone: no transaction
        runSql(admin, std::string("GRANT ALL ON DATABASE ") + kDatabase + " TO " + kSecretUser);
        // Schemas belong to one database, so this grant needs a connection to kDatabase, not to
        // postgres.
        runSql(conninfo(work, port, kDatabase, kAdmin), std::string("GRANT ALL ON SCHEMA public TO ") + kSecretUser);
    } catch (...) {
        stopServer(pid, SIGINT);
        fs::remove_all(work, ec);
        throw;
    }
    // The server has to be down before its files are moved and copied. After a clean shutdown the
    // copies also start without crash recovery.
    stopServer(pid, SIGINT);
    fs::remove(work + "/data/postmaster.opts", ec);
    fs::remove(log, ec);
    std::ofstream(work + "/complete") << "made by initdb for the tests\n";
    fs::rename(work, cache);
    return data;
}

/// Removes the folders of servers whose test process is gone (crashed before its clean-up).
void removeAbandoned() {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(tempRoot(), ec)) {
        const std::string name = e.path().filename();
        const std::string prefix = "browse-pg-run-";
        if (name.rfind(prefix, 0) != 0) continue;
        // atol() stops at the dash after the number: "browse-pg-run-1234-AbCdEf" gives 1234.
        const pid_t owner = static_cast<pid_t>(std::atol(name.c_str() + prefix.size()));
        // Signal 0 only asks whether the process exists. ESRCH means it is gone; EPERM would mean
        // it lives under another user, and its folder stays.
        if (owner > 0 && kill(owner, 0) != 0 && errno == ESRCH) {
            struct stat st {};
            if (stat(e.path().c_str(), &st) == 0 && (st.st_uid == geteuid() || st.st_uid == runAs().uid))
                fs::remove_all(e.path(), ec);
        }
    }
}

}  // namespace

Server::Server() { startIn(templateCluster()); }

Server::Server(Durable) {
    // Non-empty settings_ also mark the server as durable: startIn() then admits replication, and
    // standby() insists on it. Given after the usual options, this one overrides
    // synchronous_commit=off.
    settings_ = {"-c", "synchronous_commit=on"};
    startIn(templateCluster());
}

void Server::startIn(const std::string& cluster) {
    removeAbandoned();
    folder_ = makeFolder("browse-pg-run-" + std::to_string(getpid()) + "-");
    try {
        // The copy runs as the server's user, so the new files belong to it. The target does not
        // exist yet, which makes cp create it as the copy instead of putting the cluster inside
        // it.
        runToEnd({"/bin/cp", "-a", cluster, folder_ + "/data"}, folder_ + "/log");
        if (!settings_.empty()) {
            // Standbys connect for replication as the superuser, over the socket or loopback.
            std::ofstream hba(folder_ + "/data/pg_hba.conf", std::ios::app);
            // The word all in the database column does not cover replication connections, so they
            // need lines of their own.
            hba << "local replication " << kAdmin << " trust\nhost replication " << kAdmin << " 127.0.0.1/32 trust\n";
        }
        port_ = freePort();
        start();
    } catch (...) {
        // The destructor does not run when a constructor throws, so the folder is removed here.
        std::error_code ec;
        fs::remove_all(folder_, ec);
        throw;
    }
}

Server::Server(Standby, const Server& primary)
    : password_(primary.password_), settings_(primary.settings_), standby_(true) {
    // The standby keeps the primary's settings but waits for no standby of its own, and
    // follows a restarted primary again at once.
    settings_.insert(settings_.end(), {"-c", "synchronous_standby_names=", "-c", "wal_retrieve_retry_interval=100ms"});
    removeAbandoned();
    folder_ = makeFolder("browse-pg-run-" + std::to_string(getpid()) + "-");
    try {
        // -R writes the standby's signal file and its connection to the primary, so the copy
        // follows it once started. -X stream fetches the log written during the copy, and -c fast
        // avoids waiting for a spread-out checkpoint.
        runToEnd({binDir() + "/pg_basebackup", "-D", folder_ + "/data", "-R", "-X", "stream", "-c", "fast", "-N", "-d",
                  conninfo(primary.folder_, primary.port_, "postgres", kAdmin)},
                 folder_ + "/log");
        port_ = freePort();
        start();
    } catch (...) {
        std::error_code ec;
        fs::remove_all(folder_, ec);
        throw;
    }
}

std::unique_ptr<Server> Server::standby(bool synchronous) {
    if (settings_.empty()) failWith("a standby follows a durable server only");
    // The constructor is private, which std::make_unique could not reach.
    std::unique_ptr<Server> s(new Server(Standby{}, *this));
    if (synchronous) {
        // Set only once the standby runs, as commits here would otherwise wait for one that does
        // not exist yet. ALTER SYSTEM refuses a transaction, hence the separate calls; the reload
        // applies it without a restart.
        sql("ALTER SYSTEM SET synchronous_standby_names = '*'");
        sql("SELECT pg_reload_conf()");
    }
    for (int i = 0; i < 1500; ++i) {  // 30 s at most
        if (sql("SELECT count(*) FROM pg_stat_replication WHERE state = 'streaming'" +
                std::string(synchronous ? " AND sync_state = 'sync'" : "")) != "0")
            return s;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The log is read while building the message; the throw then destroys s, which stops the
    // standby and removes its folder.
    failWith("the standby did not stream within 30 s:\n" + logTail(s->folder_ + "/log"));
}

void Server::promote() {
    sql("SELECT pg_promote(true, 30)");
    // From now on launch() sets the role's password here again, as on any writable server.
    standby_ = false;
}

Server::Server(const std::string& keptFolder) : folder_(fs::absolute(keptFolder).lexically_normal().string()) {
    keptLock_ = open((folder_ + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    // LOCK_NB fails at once when the folder is in use, whereas templateCluster() waits: there the
    // other holder finishes soon, here it may run for long.
    if (keptLock_ < 0 || flock(keptLock_, LOCK_EX | LOCK_NB) != 0) {
        if (keptLock_ >= 0) close(keptLock_);
        failWith("cannot lock " + folder_ + ".lock (is another server using the folder?)");
    }
    try {
        // The marker is written only after cp has succeeded, so an interrupted copy is thrown away
        // and made anew, while a finished one is kept with its data.
        if (!fs::exists(folder_ + "/data/PG_VERSION") || !fs::exists(folder_ + "/complete")) {
            std::error_code ec;
            fs::remove_all(folder_, ec);  // a copy cut short
            fs::create_directories(folder_);
            ownFolder(folder_);
            runToEnd({"/bin/cp", "-a", templateCluster(), folder_ + "/data"}, folder_ + "/log");
            std::ofstream(folder_ + "/complete") << "copied from the cached initdb cluster\n";
        }
        port_ = freePort();
        start();
    } catch (...) {
        // Only the lock is given up; the folder stays, as it may hold the caller's data.
        close(keptLock_);
        throw;
    }
}

Server::~Server() {
    // The server stops before the lock is released, so the next holder never finds it still
    // running on the same data.
    if (pid_ > 0) stopServer(pid_, SIGINT);
    if (keptLock_ >= 0) {
        close(keptLock_);
        return;
    }
    std::error_code ec;
    fs::remove_all(folder_, ec);
}

void Server::launch() {
    pid_ = startServer(folder_ + "/data", folder_, port_, true, folder_ + "/log", settings_);
    // Drawn once per object, so a restart keeps the password. A kept folder may hold an older one,
    // which the ALTER ROLE below replaces.
    if (password_.empty()) password_ = randomHex(12);
    if (standby_) return;  // read-only; the primary's password reaches it
    sql(std::string("ALTER ROLE ") + kSecretUser + " PASSWORD '" + password_ + "'");
}

void Server::start() {
    if (pid_ > 0) return;
    // The port was free when chosen; another program may have taken it while we were stopped.
    for (int attempt = 0;; ++attempt) {
        try {
            launch();
            return;
        } catch (const std::runtime_error&) {
            // Attempts 0 and 1 each lead to a new port; the third failure goes to the caller.
            if (attempt == 2) throw;
            port_ = freePort();
        }
    }
}

void Server::stop(StopMode how) {
    if (pid_ <= 0) return;
    stopServer(pid_, how == StopMode::Fast ? SIGINT : SIGQUIT);
    // This lets start() launch again and keeps the destructor from signalling a pid that has been
    // reaped and may be reused.
    pid_ = -1;
}

std::string Server::connectionString(const std::string& user) const {
    return conninfo(folder_, port_, kDatabase, user);
}

std::string Server::tcpConnectionString(const std::string& user) const {
    return conninfo("127.0.0.1", port_, kDatabase, user);
}

std::string Server::tcpConnectionStringVia(int relayPort, const std::string& user) const {
    return conninfo("127.0.0.1", relayPort, kDatabase, user);
}

std::string Server::sql(const std::string& statements) const { return runSql(connectionString(kAdmin), statements); }

std::string Server::freshSchema() {
    const std::string name = "t" + std::to_string(++schemas_);
    sql("CREATE SCHEMA " + name + " AUTHORIZATION " + kUser + "; GRANT ALL ON SCHEMA " + name + " TO " + kSecretUser);
    return name;
}

void writeEngineConf(const std::string& configHome, const std::string& dosDir, const std::string& connection,
                     const std::string& schema) {
    fs::create_directories(configHome + "/browse");
    // Truncating drops any earlier mapping, so the file holds exactly one section.
    std::ofstream out(configHome + "/browse/engine.conf", std::ios::trunc);
    out << "[" << dosDir << "]\nserver = " << connection << "\nschema = " << schema << "\n";
    if (!out) failWith("cannot write " + configHome + "/browse/engine.conf");
}

}  // namespace test_pg
