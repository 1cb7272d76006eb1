// engine_bench.cpp — timing the table engine against the plain-SQLite way on one table.
//   engine_bench engine PATH   the engine: open, first, last, 1000 x next, 1000 x prior,
//                              record count, current record number, move to the middle
//                              record number, modify-and-post one record, peak memory; and
//                              the disk's fdatasync of a 4 KiB write beside the table
//   engine_bench naive PATH    the same done as a developer would with plain SQLite
//                              queries on the same file: count(*), LIMIT/OFFSET
//   engine_bench report DIR N...  prints the table of DIR/engine_N.txt and DIR/naive_N.txt
//   engine_bench formats DIR N    prints the engine's figures on the three page formats of one
//                              table side by side: DIR/engine_plain_N.txt (no page checks),
//                              DIR/engine_checked_N.txt and DIR/engine_encrypted_N.txt
// The engine run takes a protected table's password from BENCH_PASSWORD.
// Each measuring run is its own process, so its peak memory is its own. Results are lines
// "name microseconds" (memory: "peak_kib KiB").
#include "bench_points.h"
#include "engine/engine.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double micros(Clock::time_point from) { return std::chrono::duration<double, std::micro>(Clock::now() - from).count(); }

/// The fastest of `runs` calls of f (each call gets its run index): on a shared machine the
/// least disturbed by other processes.
double fastest(int runs, const std::function<void(int)>& f) {
    std::vector<double> t;
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        f(i);
        t.push_back(micros(start));
    }
    return *std::min_element(t.begin(), t.end());
}

long peakKiB() {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

void result(const char* name, double value) { std::printf("%s %.1f\n", name, value); }

[[noreturn]] void die(const std::string& what, const engine::Status& s) {
    std::fprintf(stderr, "engine_bench: %s: %s\n", what.c_str(), s.stack.empty() ? "?" : s.stack.front().text.c_str());
    std::exit(1);
}

void check(const engine::Status& s, const char* what) {
    if (!s.ok()) die(what, s);
}

/// The disk's own cost of a durable write, the yardstick for a post: 4 KiB written over the
/// same place of a file in the table's folder, then fdatasync. Taken between the posts, so
/// that both see the disk at the same moments.
class SyncProbe {
public:
    explicit SyncProbe(const std::string& dir)
        : path_(dir + "/.fdatasync-probe"),
          fd_(::open(path_.c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0600)),
          page_(4096, 'x') {
        ok_ = fd_ >= 0 && write();
    }
    ~SyncProbe() {
        if (fd_ >= 0) ::close(fd_);
        ::unlink(path_.c_str());
    }
    SyncProbe(const SyncProbe&) = delete;
    SyncProbe& operator=(const SyncProbe&) = delete;
    /// One write and sync; its microseconds, or -1 when the file cannot be written.
    double once() {
        ++page_[0];
        const auto start = Clock::now();
        ok_ = ok_ && write();
        return ok_ ? micros(start) : -1;
    }

private:
    bool write() { return ::pwrite(fd_, page_.data(), page_.size(), 0) == 4096 && ::fdatasync(fd_) == 0; }
    std::string path_;
    int fd_;
    std::vector<char> page_;
    bool ok_ = false;
};

double median(std::vector<double> v) {
    std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
    return v[v.size() / 2];
}

int runEngine(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    SyncProbe probe(slash == std::string::npos ? "." : path.substr(0, slash));
    engine::Status s;
    std::unique_ptr<engine::Session> session(tableEngineCreateSession(engine::kApiVersion, &s));
    if (!session) die("session", s);
    if (const char* password = std::getenv("BENCH_PASSWORD")) check(session->addPassword(password), "password");
    std::unique_ptr<engine::Cursor> c;
    auto start = Clock::now();
    check(session->openTable("", path, engine::OpenMode::Shared, engine::Access::ReadWrite, &c), "open");
    result("open", micros(start));

    result("first", fastest(21, [&](int) { check(c->first(), "first"); }));
    result("last", fastest(21, [&](int) { check(c->last(), "last"); }));
    std::int64_t count = 0;
    result("record_count", fastest(21, [&](int) { check(c->recordCount(&count), "count"); }));
    const bench::MiddleRecords mid(count);
    const std::int64_t middle = mid.middle;

    // 1000 moves from the middle record; the fastest of five runs (the first of which also
    // brings the pages into the operating system's cache).
    std::vector<double> nexts, priors;
    for (int run = 0; run < 5; ++run) {
        check(c->setSeqNo(middle), "setSeqNo");
        start = Clock::now();
        for (int i = 0; i < 1000; ++i) check(c->next(), "next");
        nexts.push_back(micros(start));
        start = Clock::now();
        for (int i = 0; i < 1000; ++i) check(c->prior(), "prior");
        priors.push_back(micros(start));
    }
    result("next_1000", *std::min_element(nexts.begin(), nexts.end()));
    result("prior_1000", *std::min_element(priors.begin(), priors.end()));

    // Record numbers of records reached without knowing their number (by bookmark).
    const std::vector<std::string> marks = bench::bookmarksNearMiddle(*c, mid, check);
    std::int64_t n = 0;
    std::vector<double> t;
    for (const std::string& m : marks) {
        check(c->gotoBookmark(m), "gotoBookmark");
        start = Clock::now();
        check(c->seqNo(&n), "seqNo");
        t.push_back(micros(start));
    }
    result("current_recno", *std::min_element(t.begin(), t.end()));
    result("goto_middle_recno", fastest(21, [&](int i) { check(c->setSeqNo(mid.near(i)), "setSeqNo"); }));

    // Lock, read and post one record near the middle (the move there untimed); the median
    // of 21, each beside one of the disk's yardstick (its median of 21 too).
    engine::Record rec;
    std::vector<double> posts, syncs;
    for (int i = 0; i < 21; ++i) {
        syncs.push_back(probe.once());
        check(c->setSeqNo(middle + i), "setSeqNo");
        start = Clock::now();
        check(c->lockRecord(), "lockRecord");
        check(c->read(&rec), "read");
        rec[1] = std::string("Bench Post ") + std::to_string(i);
        check(c->modify(rec), "modify");
        posts.push_back(micros(start));
    }
    result("modify_post", median(posts));
    result("fsync_4k", median(syncs));
    c.reset();
    std::printf("peak_kib %ld\n", peakKiB());
    return 0;
}

struct Sql {
    sqlite3* db = nullptr;
    sqlite3_stmt* prepare(const std::string& sql) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
            std::fprintf(stderr, "engine_bench: %s: %s\n", sql.c_str(), sqlite3_errmsg(db));
            std::exit(1);
        }
        return st;
    }
    /// Steps once, reads every column (as a browser would) and resets.
    std::int64_t row(sqlite3_stmt* st) {
        std::int64_t first = -1;
        if (sqlite3_step(st) == SQLITE_ROW) {
            first = sqlite3_column_int64(st, 0);
            for (int i = 0; i < sqlite3_column_count(st); ++i) sqlite3_column_blob(st, i);
        }
        sqlite3_reset(st);
        return first;
    }
};

int runNaive(const std::string& path) {
    Sql q;
    auto start = Clock::now();
    // Through the engine's file layer (registered by creating a session), so that the
    // table's page checksums stay true when this run posts.
    std::unique_ptr<engine::Session> session(tableEngineCreateSession(engine::kApiVersion, nullptr));
    if (sqlite3_open_v2(path.c_str(), &q.db, SQLITE_OPEN_READWRITE, "tableengine") != SQLITE_OK) return 1;
    sqlite3_busy_timeout(q.db, 5000);
    sqlite3_exec(q.db, "PRAGMA synchronous = FULL", nullptr, nullptr, nullptr);
    sqlite3_stmt* firstSt = q.prepare("SELECT * FROM data ORDER BY Id LIMIT 1");
    result("open", micros(start));
    sqlite3_stmt* lastSt = q.prepare("SELECT * FROM data ORDER BY Id DESC LIMIT 1");
    sqlite3_stmt* countSt = q.prepare("SELECT count(*) FROM data");
    sqlite3_stmt* atSt = q.prepare("SELECT * FROM data ORDER BY Id LIMIT 1 OFFSET ?1");
    sqlite3_stmt* recnoSt = q.prepare("SELECT count(*) + 1 FROM data WHERE Id < ?1");
    sqlite3_stmt* updateSt = q.prepare("UPDATE data SET Name = ?1, _ver = _ver + 1 WHERE Id = ?2");

    result("first", fastest(21, [&](int) { q.row(firstSt); }));
    result("last", fastest(21, [&](int) { q.row(lastSt); }));
    std::int64_t count = 0;
    result("record_count", fastest(3, [&](int) { count = q.row(countSt); }));
    const bench::MiddleRecords mid(count);
    const std::int64_t middle = mid.middle;
    // A cursor kept as a row index, each move a LIMIT 1 OFFSET query. On a large table a
    // thousand of them would take many minutes: after a time budget the rest is estimated
    // from the moves made (marked in the report).
    auto moves = [&](const char* name, int direction) {
        const auto begin = Clock::now();
        int done = 0;
        for (; done < 1000 && (done < 10 || micros(begin) < 3e6); ++done) {
            sqlite3_bind_int64(atSt, 1, middle - 1 + direction * (done + 1));
            q.row(atSt);
        }
        result(name, micros(begin) * 1000.0 / done);
        if (done < 1000) std::printf("%s_estimated 1\n", name);
    };
    moves("next_1000", 1);
    moves("prior_1000", -1);
    result("current_recno", fastest(3, [&](int i) {
               sqlite3_bind_int64(recnoSt, 1, mid.near(i * 7));
               q.row(recnoSt);
           }));
    result("goto_middle_recno", fastest(3, [&](int i) {
               sqlite3_bind_int64(atSt, 1, mid.near(i * 7) - 1);
               q.row(atSt);
           }));
    result("modify_post", fastest(3, [&](int i) {
               sqlite3_bind_int64(atSt, 1, middle + i - 1);
               const std::int64_t id = q.row(atSt);
               sqlite3_bind_text(updateSt, 1, "Naive Post", -1, SQLITE_STATIC);
               sqlite3_bind_int64(updateSt, 2, id);
               sqlite3_step(updateSt);
               sqlite3_reset(updateSt);
           }));
    for (sqlite3_stmt* st : {firstSt, lastSt, countSt, atSt, recnoSt, updateSt}) sqlite3_finalize(st);
    sqlite3_close(q.db);
    std::printf("peak_kib %ld\n", peakKiB());
    return 0;
}

std::map<std::string, double> readResults(const std::string& file) {
    std::map<std::string, double> out;
    std::ifstream in(file);
    std::string name;
    double v;
    while (in >> name >> v) out[name] = v;
    return out;
}

std::string fmt(double us, bool memory) {
    char buf[32];
    if (us < 0) return "-";
    if (memory)
        std::snprintf(buf, sizeof buf, "%.1f MiB", us / 1024.0);
    else if (us >= 1e6)
        std::snprintf(buf, sizeof buf, "%.2f s", us / 1e6);
    else if (us >= 1e3)
        std::snprintf(buf, sizeof buf, "%.2f ms", us / 1e3);
    else
        std::snprintf(buf, sizeof buf, "%.1f us", us);
    return buf;
}

int report(const std::string& dir, const std::vector<std::string>& sizes) {
    const char* ops[][2] = {{"open", "open (incl. warm-up)"},
                            {"first", "first"},
                            {"last", "last"},
                            {"next_1000", "1000 x next"},
                            {"prior_1000", "1000 x prior"},
                            {"record_count", "record count"},
                            {"current_recno", "current record number"},
                            {"goto_middle_recno", "move to middle record number"},
                            {"modify_post", "modify and post one record"},
                            {"fsync_4k", "yardstick: fdatasync of 4 KiB"},
                            {"peak_kib", "peak memory (process)"}};
    std::vector<std::map<std::string, double>> eng, naive;
    for (const auto& n : sizes) {
        eng.push_back(readResults(dir + "/engine_" + n + ".txt"));
        naive.push_back(readResults(dir + "/naive_" + n + ".txt"));
    }
    std::ostringstream out;
    auto cell = [&](const std::string& s, int w) {
        out << s;
        for (int i = static_cast<int>(s.size()); i < w; ++i) out << ' ';
    };
    auto get = [](const std::map<std::string, double>& m, const char* k) {
        const auto it = m.find(k);
        return it == m.end() ? -1.0 : it->second;
    };
    cell("operation", 32);
    for (const auto& n : sizes) cell("engine " + n, 17);
    cell("big/small", 11);
    for (const auto& n : sizes) cell("naive " + n, 17);
    cell("naive/engine (largest)", 0);
    out << "\n";
    for (const auto& op : ops) {
        const bool memory = std::strcmp(op[0], "peak_kib") == 0;
        cell(op[1], 32);
        for (const auto& m : eng) cell(fmt(get(m, op[0]), memory), 17);
        const double small = get(eng.front(), op[0]), big = get(eng.back(), op[0]);
        char ratio[32] = "-";
        if (small > 0 && big >= 0) std::snprintf(ratio, sizeof ratio, "%.2fx", big / small);
        cell(ratio, 11);
        for (const auto& m : naive)
            cell((get(m, (std::string(op[0]) + "_estimated").c_str()) > 0 ? "~" : "") + fmt(get(m, op[0]), memory), 17);
        const double nb = get(naive.back(), op[0]);
        char speed[32] = "-";
        if (big > 0 && nb >= 0 && !memory)
            std::snprintf(speed, sizeof speed, nb / big < 10 ? "%.2fx" : "%.0fx", nb / big);
        cell(speed, 0);
        out << "\n";
    }
    out << "(each figure the fastest of several runs, but modify-and-post and fdatasync: the median of 21;\n"
           " ~: estimated from the moves made within a 3 s budget; us = microseconds)\n";
    std::fputs(out.str().c_str(), stdout);
    return 0;
}

int formats(const std::string& dir, const std::string& n) {
    const char* ops[][2] = {{"open", "open (incl. warm-up)"},
                            {"first", "first"},
                            {"last", "last"},
                            {"next_1000", "1000 x next"},
                            {"prior_1000", "1000 x prior"},
                            {"goto_middle_recno", "move to middle record number"},
                            {"modify_post", "modify and post one record"},
                            {"fsync_4k", "yardstick: fdatasync of 4 KiB"}};
    const auto plain = readResults(dir + "/engine_plain_" + n + ".txt");
    const auto checked = readResults(dir + "/engine_checked_" + n + ".txt");
    const auto encrypted = readResults(dir + "/engine_encrypted_" + n + ".txt");
    auto get = [](const std::map<std::string, double>& m, const char* k) {
        const auto it = m.find(k);
        return it == m.end() ? -1.0 : it->second;
    };
    auto ratio = [](double a, double b) {
        char buf[32] = "-";
        if (a > 0 && b > 0) std::snprintf(buf, sizeof buf, "%.2fx", a / b);
        return std::string(buf);
    };
    std::printf("%-32s%-15s%-15s%-15s%-18s%s\n", ("page formats, " + n + " records").c_str(), "plain", "checksummed",
                "encrypted", "checksummed/plain", "encrypted/plain");
    for (const auto& op : ops) {
        const double p = get(plain, op[0]), c = get(checked, op[0]), e = get(encrypted, op[0]);
        std::printf("%-32s%-15s%-15s%-15s%-18s%s\n", op[1], fmt(p, false).c_str(), fmt(c, false).c_str(),
                    fmt(e, false).c_str(), ratio(c, p).c_str(), ratio(e, p).c_str());
    }
    std::printf(
        "(plain: a table of the format before pages were checked; the three hold the same pages in the same\n"
        " places. Targets: checksummed within 1.1x, encrypted within 1.3x of plain for browsing and posting;\n"
        " a post waits for the disk, so compare its ratio with the yardstick's, measured beside it)\n");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && std::strcmp(argv[1], "engine") == 0) return runEngine(argv[2]);
    if (argc >= 3 && std::strcmp(argv[1], "naive") == 0) return runNaive(argv[2]);
    if (argc >= 4 && std::strcmp(argv[1], "formats") == 0) return formats(argv[2], argv[3]);
    if (argc >= 4 && std::strcmp(argv[1], "report") == 0)
        return report(argv[2], std::vector<std::string>(argv + 3, argv + argc));
    std::fprintf(stderr, "usage: engine_bench engine|naive PATH | report DIR SIZE... | formats DIR SIZE\n");
    return 2;
}
