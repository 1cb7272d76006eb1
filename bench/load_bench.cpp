// load_bench.cpp — many clients posting to one table at once, each in a process and session
// of its own: half of them on the same few records, the others each on records of their own.
// Every post adds one to a record's counter, so afterwards each counter must equal the posts
// the clients saw succeed on it (no lost update, none counted twice); every refusal must be a
// clear "Record locked by another user.", "Record changed by another user." or, when the
// wait for the write lock runs out on a loaded machine, "Table is busy."; and the table's
// check must find it sound. Prints posts per second and the refusals; exits 1 when any of
// that fails.
//
//   load_bench [--clients N] [--seconds S] [--hot H] [--server [--outages]]
//
// The table is made fresh in a temporary folder, or with --server on a PostgreSQL server the
// program starts itself (the test harness's), reached through an engine configuration that
// maps a DOS directory to it. Both are removed at the end.
//
// With --outages the server commits durably and has a synchronous hot standby, reached by a
// connection string naming both (target_session_attrs=read-write); mid-run it is restarted
// fast, then immediately (as a crash), then stopped as by a crash with the standby promoted.
// A post the engine acknowledged must be stored all the same. While the server is away a
// post fails with a lost or refused connection; one whose commit went unconfirmed says that
// its outcome is not known (the engine settles it on reconnecting when it can), and only such
// a post may have been stored without being counted.
#include "engine/engine.h"
#include "pg_server.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr std::int64_t kOwnRecords = 100;  // records of each client of its own

std::string describe(const engine::Status& s) {
    std::string out;
    for (const engine::ErrorEntry& e : s.stack)
        out += (out.empty() ? "" : " / ") + e.text + (e.context.empty() ? "" : " [" + e.context + "]");
    return out;
}

std::unique_ptr<engine::Session> newSession() {
    engine::Status s;
    std::unique_ptr<engine::Session> session(tableEngineCreateSession(engine::kApiVersion, &s));
    if (!session) {
        std::cerr << "load_bench: no engine session: " << describe(s) << "\n";
        std::exit(1);
    }
    return session;
}

/// Records 1..count, "Id long key, Hits long required, Who alpha(20)", every counter 0.
class CounterSource final : public engine::RecordSource {
public:
    explicit CounterSource(std::int64_t count) : count_(count) {}
    engine::Status next(std::vector<engine::Record>* batch) override {
        for (; done_ < count_ && batch->size() < 1000; ++done_)
            batch->push_back({engine::Value{done_ + 1}, engine::Value{std::int64_t{0}}, engine::Value{std::string()}});
        return {};
    }

private:
    std::int64_t count_, done_ = 0;
};

bool mentions(const engine::Status& s, const char* text) {
    for (const engine::ErrorEntry& e : s.stack)
        if (e.text == text) return true;
    return false;
}

/// One client: posts until the deadline, then writes "posts locked changed busy unclear outages"
/// and one line "id posts unknown" per record it posted to (unknown: the posts whose outcome it
/// was not told), on `out`.
int client(const std::string& table, int index, bool hot, std::int64_t hotCount, double seconds, FILE* out) {
    auto session = newSession();
    std::unique_ptr<engine::Cursor> c;
    if (engine::Status s = session->openTable("", table, engine::OpenMode::Shared, engine::Access::ReadWrite, &c); !s) {
        std::fprintf(out, "0 0 0 1\n");
        std::cerr << "client " << index << ": " << describe(s) << "\n";
        return 1;
    }
    std::mt19937_64 random(static_cast<std::uint64_t>(index) * 7919 + 1);
    const std::int64_t first = hot ? 1 : hotCount + index * kOwnRecords + 1;
    const std::int64_t span = hot ? hotCount : kOwnRecords;
    std::map<std::int64_t, std::int64_t> posted, unknown;
    std::int64_t posts = 0, locked = 0, changed = 0, busy = 0, unclear = 0, outages = 0;
    const std::string who = "client " + std::to_string(index);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    engine::Record rec;
    while (std::chrono::steady_clock::now() < deadline) {
        const std::int64_t id = first + static_cast<std::int64_t>(random() % static_cast<std::uint64_t>(span));
        engine::Status s = c->setSeqNo(id);  // the key is Id and no record comes or goes: number = Id
        if (s) s = c->read(&rec);
        if (s && std::get<std::int64_t>(rec[0]) != id) {
            std::cerr << who << ": record number " << id << " holds Id " << std::get<std::int64_t>(rec[0]) << "\n";
            ++unclear;
            continue;
        }
        if (s) {
            rec[1] = std::get<std::int64_t>(rec[1]) + 1;
            rec[2] = who;
            s = c->modify(rec);
        }
        if (s) {
            ++posts;
            ++posted[id];
        } else if (s.code == engine::IoError &&
                   s.stack.front().text.rfind("The connection to the database server was lost.", 0) == 0) {
            ++outages;  // away: told so, with whether a post sent may have been stored
            if (mentions(s, "The server did not confirm the commit: whether the change was saved is not known."))
                ++unknown[id];
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        } else if (s.code == engine::IoError && s.stack.front().text == "Cannot connect to the database server.") {
            ++outages;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        } else if (s.code == engine::RecordLocked && s.stack.front().text == "Record locked by another user.") {
            ++locked;
        } else if (s.code == engine::RecordChanged && s.stack.front().text == "Record changed by another user.") {
            ++changed;
        } else if (s.code == engine::TableBusy && s.stack.front().text == "Table is busy.") {
            ++busy;  // the wait for the table's write lock ran out: a loaded machine, told clearly
        } else {
            if (unclear++ < 5) std::cerr << who << ": " << describe(s) << "\n";
        }
    }
    std::fprintf(out, "%lld %lld %lld %lld %lld %lld\n", static_cast<long long>(posts), static_cast<long long>(locked),
                 static_cast<long long>(changed), static_cast<long long>(busy), static_cast<long long>(unclear),
                 static_cast<long long>(outages));
    for (const auto& [id, n] : posted) unknown[id] += 0;
    for (const auto& [id, n] : unknown)
        std::fprintf(out, "%lld %lld %lld\n", static_cast<long long>(id), static_cast<long long>(posted[id]),
                     static_cast<long long>(n));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    int clients = 32;
    double seconds = 30;
    std::int64_t hot = 100;
    bool server = false, outages = false;
    int clientIndex = -1;  // --client I TABLE: run as client I (a process of its own)
    std::string clientTable;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--client" && i + 2 < argc) {
            clientIndex = std::atoi(argv[++i]);
            clientTable = argv[++i];
        } else if (a == "--clients" && i + 1 < argc)
            clients = std::atoi(argv[++i]);
        else if (a == "--seconds" && i + 1 < argc)
            seconds = std::atof(argv[++i]);
        else if (a == "--hot" && i + 1 < argc)
            hot = std::atoll(argv[++i]);
        else if (a == "--server")
            server = true;
        else if (a == "--outages")
            outages = server = true;
        else {
            std::cerr << "usage: load_bench [--clients N] [--seconds S] [--hot H] [--server [--outages]]\n";
            return 2;
        }
    }
    if (clients < 1 || seconds <= 0 || hot < 1) {
        std::cerr << "load_bench: clients, seconds and hot records must be positive\n";
        return 2;
    }
    if (clientIndex >= 0) return client(clientTable, clientIndex, clientIndex % 2 == 0, hot, seconds, stdout);
    char folderName[] = "/tmp/load-bench-XXXXXX";
    if (!mkdtemp(folderName)) return 1;
    const std::string folder = folderName;
    std::unique_ptr<test_pg::Server> pg, standby;
    std::string table = folder + "/LOAD.DB";
    if (server) {
        pg = outages ? std::make_unique<test_pg::Server>(test_pg::Server::Durable{})
                     : std::make_unique<test_pg::Server>();
        const std::string schema = pg->freshSchema();
        std::string connection = pg->tcpConnectionString();
        if (outages) {
            standby = pg->standby(true);
            connection = "host=127.0.0.1,127.0.0.1 port=" + std::to_string(pg->port()) + "," +
                std::to_string(standby->port()) + " dbname=" + test_pg::kDatabase + " user=" + test_pg::kUser +
                " target_session_attrs=read-write";
        }
        test_pg::writeEngineConf(folder + "/config", "C:\\LOAD", connection, schema);
        ::setenv("XDG_CONFIG_HOME", (folder + "/config").c_str(), 1);
        ::setenv("XDG_CONFIG_DIRS", (folder + "/xdg").c_str(), 1);
        ::setenv("XDG_DATA_HOME", folder.c_str(), 1);
        table = "C:\\LOAD\\LOAD.DB";
    }
    int status = 0;
    const std::int64_t records = hot + clients * kOwnRecords;
    {
        auto session = newSession();
        engine::Schema schema;
        schema.fields = {{"Id", engine::FieldType::Long, 0, true, false},
                         {"Hits", engine::FieldType::Long, 0, true, false},
                         {"Who", engine::FieldType::Alpha, 20, false, false}};
        schema.keyFieldCount = 1;
        CounterSource source(records);
        std::string where;
        if (engine::Status s = session->buildTable(table, schema, source, nullptr); !s) {
            std::cerr << "load_bench: cannot make the table: " << describe(s) << "\n";
            status = 1;
        } else if (session->mapPath(table, &where)) {
            std::cout << "Table: " << where << "\n";
        }
    }  // no session of ours lives on in the clients

    // The clients: even ones on the hot records, odd ones each on records of their own.
    std::vector<std::pair<pid_t, FILE*>> running;
    for (int i = 0; status == 0 && i < clients; ++i) {
        int pipeFds[2];
        if (pipe(pipeFds) != 0) return 1;
        std::fflush(nullptr);
        const std::string index = std::to_string(i), hotText = std::to_string(hot),
                          secondsText = std::to_string(seconds);
        const pid_t pid = fork();
        if (pid == 0) {  // a fresh process, as another program or machine would be
            close(pipeFds[0]);
            dup2(pipeFds[1], 1);
            execl("/proc/self/exe", "load_bench", "--hot", hotText.c_str(), "--seconds", secondsText.c_str(),
                  "--client", index.c_str(), table.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        close(pipeFds[1]);
        running.emplace_back(pid, fdopen(pipeFds[0], "r"));
    }
    if (outages && status == 0) {
        // The server goes away three times while the clients post, a few seconds apart.
        const auto pause = std::chrono::duration<double>(seconds / 4);
        std::this_thread::sleep_for(pause);
        std::cout << "Restart (fast)" << std::endl;
        pg->stop(test_pg::StopMode::Fast);
        pg->start();
        std::this_thread::sleep_for(pause);
        std::cout << "Restart (immediate)" << std::endl;
        pg->stop(test_pg::StopMode::Immediate);
        pg->start();
        std::this_thread::sleep_for(pause);
        std::cout << "Failover to the standby" << std::endl;
        pg->stop(test_pg::StopMode::Immediate);
        standby->promote();
    }
    std::map<std::int64_t, std::int64_t> expected, unsure;
    long long posts = 0, locked = 0, changed = 0, busy = 0, unclear = 0, away = 0;
    for (auto& [pid, in] : running) {
        long long p = 0, l = 0, c = 0, b = 0, u = 0, o = 0, id = 0, n = 0, k = 0;
        if (std::fscanf(in, "%lld %lld %lld %lld %lld %lld", &p, &l, &c, &b, &u, &o) != 6) u = 1;
        posts += p, locked += l, changed += c, busy += b, unclear += u, away += o;
        while (std::fscanf(in, "%lld %lld %lld", &id, &n, &k) == 3) {
            expected[id] += n;
            unsure[id] += k;
        }
        std::fclose(in);
        int st = 0;
        waitpid(pid, &st, 0);
        if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) ++unclear;
    }

    if (status == 0) {
        // Every counter as the clients saw their posts succeed.
        auto session = newSession();
        std::int64_t lost = 0, checked = 0;
        std::unique_ptr<engine::Cursor> c;
        engine::Status s = session->openTable("", table, engine::OpenMode::Shared, engine::Access::ReadOnly, &c);
        if (!s) std::cerr << "load_bench: cannot open the table: " << describe(s) << "\n";
        engine::Record rec;
        for (s = s ? c->first() : s; s && c->read(&rec).ok(); s = c->next()) {
            ++checked;
            const std::int64_t id = std::get<std::int64_t>(rec[0]), hits = std::get<std::int64_t>(rec[1]);
            // Every acknowledged post stored; beyond them only posts whose outcome was not told.
            if ((hits < expected[id] || hits > expected[id] + unsure[id]) && lost++ < 5)
                std::cerr << "record " << id << ": counter " << hits << ", posts seen " << expected[id]
                          << ", of unknown outcome " << unsure[id] << "\n";
        }
        c.reset();
        const engine::Status check = session->checkTable(table);
        std::cout << "Clients: " << clients << " (" << (clients + 1) / 2 << " on the same " << hot << " records), "
                  << seconds << " s" << (server ? ", server on loopback" : ", file") << "\n"
                  << "Posts: " << posts << " (" << static_cast<long long>(posts / seconds) << " per second)\n"
                  << "Refused: " << locked << " locked, " << changed << " changed, " << busy
                  << " busy; unclear failures: " << unclear << "\n"
                  << "Failed while the server was away: " << away << " (of unknown outcome: " <<
            [&] {
                long long n = 0;
                for (const auto& [id, k] : unsure) n += k;
                return n;
            }() << ")\n"
                  << "Records checked: " << checked << " of " << records
                  << "; counters not matching the posts: " << lost << "\n"
                  << "Check: " << (check ? "ok" : describe(check)) << "\n";
        if (unclear || lost || checked != records || !check || posts == 0) status = 1;
    }
    standby.reset();
    pg.reset();
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    return status;
}
