// server_bench.cpp — timing the table engine on a PostgreSQL server against plain SQL on the
// same server and tables, with the round trips each operation costs.
//   server_bench CLUSTER TABLETOOL N=FILE...
// starts a server whose cluster is kept in CLUSTER (made there once), copies each demo table
// FILE (N records) to the server once with `TABLETOOL copy` (kept in schema b<N>), then measures
// for each size: open, first, last, 1000 x next, 1000 x prior, record count, current record
// number, move to the middle record number, a page of grid rows after a jump, moves within
// that page, lock+read+modify of one record and the post alone; and the same done with plain
// SQL on one libpq connection (count(*), LIMIT/OFFSET over the records' ordered index, one
// UPDATE by primary key). The clients reach the server over loopback TCP.
// Round trips are the engine's own count of the statements and connections it sent.
#include "bench_points.h"
#include "engine/engine.h"
#include "kept_server.h"
#include "server_driver.h"

#include <libpq-fe.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double micros(Clock::time_point from) { return std::chrono::duration<double, std::micro>(Clock::now() - from).count(); }

/// One measured figure: microseconds and round trips (-1: not counted).
struct Figure {
    double us = -1;
    double trips = -1;
    bool estimated = false;
};
using Figures = std::map<std::string, Figure>;

/// Stops the benchmark: thrown up to main, so that the server is stopped and the temporary
/// configuration removed on the way (std::exit would leave both behind).
[[noreturn]] void die(const std::string& what) { throw std::runtime_error(what); }

void check(const engine::Status& s, const char* what) {
    if (!s.ok()) die(std::string(what) + ": " + (s.stack.empty() ? "?" : s.stack.front().text));
}

std::uint64_t trips() { return engine::detail::serverRoundTrips(); }

/// The fastest of `runs` calls of f, and the most round trips any call took (on a shared
/// machine the fastest is the least disturbed; the most trips is the promise to check).
Figure fastest(int runs, const std::function<void(int)>& f) {
    Figure out;
    for (int i = 0; i < runs; ++i) {
        const std::uint64_t before = trips();
        const auto start = Clock::now();
        f(i);
        const double us = micros(start);
        out.us = out.us < 0 ? us : std::min(out.us, us);
        out.trips = std::max(out.trips, static_cast<double>(trips() - before));
    }
    return out;
}

double median(std::vector<double> v) {
    std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
    return v[v.size() / 2];
}

Figures runEngine(const std::string& table) {
    Figures out;
    engine::Status s;
    std::unique_ptr<engine::Session> session(tableEngineCreateSession(engine::kApiVersion, &s));
    if (!session) check(s, "session");
    std::unique_ptr<engine::Cursor> c;
    std::uint64_t before = trips();
    auto start = Clock::now();
    check(session->openTable("", table, engine::OpenMode::Shared, engine::Access::ReadWrite, &c), "open");
    out["open"] = {micros(start), static_cast<double>(trips() - before)};

    out["first"] = fastest(21, [&](int) { check(c->first(), "first"); });
    out["last"] = fastest(21, [&](int) { check(c->last(), "last"); });
    std::int64_t count = 0;
    // The first call reads the count from the server; later ones know it (no round trip).
    out["record_count"] = fastest(1, [&](int) { check(c->recordCount(&count), "count"); });
    const bench::MiddleRecords mid(count);
    const std::int64_t middle = mid.middle;

    // 1000 moves from the middle record; the fastest of five runs, with its round trips.
    Figure next{-1, 0}, prior{-1, 0};
    for (int run = 0; run < 5; ++run) {
        check(c->setSeqNo(middle), "setSeqNo");
        for (auto [fig, forward] : {std::pair{&next, true}, std::pair{&prior, false}}) {
            before = trips();
            start = Clock::now();
            for (int i = 0; i < 1000; ++i) check(forward ? c->next() : c->prior(), "move");
            const double us = micros(start);
            if (fig->us < 0 || us < fig->us) *fig = {us, static_cast<double>(trips() - before)};
        }
    }
    out["next_1000"] = next;
    out["prior_1000"] = prior;

    // Record numbers of records reached without knowing their number (by bookmark).
    const std::vector<std::string> marks = bench::bookmarksNearMiddle(*c, mid, check);
    std::int64_t n = 0;
    Figure recno;
    for (const std::string& m : marks) {
        check(c->gotoBookmark(m), "gotoBookmark");
        const Figure f = fastest(1, [&](int) { check(c->seqNo(&n), "seqNo"); });
        recno.us = recno.us < 0 ? f.us : std::min(recno.us, f.us);
        recno.trips = std::max(recno.trips, f.trips);
    }
    out["current_recno"] = recno;
    out["goto_middle_recno"] = fastest(21, [&](int i) { check(c->setSeqNo(mid.near(i)), "setSeqNo"); });

    // What a grid of 30 rows does: a jump, the rows under it read, then moves among them.
    engine::Record rec;
    out["grid_page"] = fastest(21, [&](int i) {
        check(c->setSeqNo(mid.near(i)), "setSeqNo");
        for (int row = 0; row < 30; ++row) {
            check(c->read(&rec), "read");
            if (row < 29) check(c->next(), "next");
        }
    });
    out["within_page"] = fastest(21, [&](int) {
        for (int row = 0; row < 29; ++row) check(c->prior(), "prior");
        for (int row = 0; row < 29; ++row) check(c->next(), "next");
    });

    // Lock, read and post one record near the middle (the move there untimed): the median of
    // 21; and the post alone, its round trips the most any of them took.
    std::vector<double> posts, alone;
    double postTrips = 0, aloneTrips = 0;
    for (int i = 0; i < 21; ++i) {
        check(c->setSeqNo(middle + i), "setSeqNo");
        before = trips();
        start = Clock::now();
        check(c->lockRecord(), "lockRecord");
        check(c->read(&rec), "read");
        rec[1] = std::string("Bench Post ") + std::to_string(i);
        const std::uint64_t locked = trips();
        const auto postStart = Clock::now();
        check(c->modify(rec), "modify");
        alone.push_back(micros(postStart));
        posts.push_back(micros(start));
        postTrips = std::max(postTrips, static_cast<double>(trips() - before));
        aloneTrips = std::max(aloneTrips, static_cast<double>(trips() - locked));
    }
    out["modify_post"] = {median(posts), postTrips};
    out["post_alone"] = {median(alone), aloneTrips};
    return out;
}

/// Plain SQL on one connection, each query one round trip.
class Naive {
public:
    explicit Naive(const std::string& conninfo) : c_(PQconnectdb(conninfo.c_str())) {
        if (PQstatus(c_) != CONNECTION_OK) die(std::string("naive connect: ") + PQerrorMessage(c_));
    }
    ~Naive() { PQfinish(c_); }
    Naive(const Naive&) = delete;
    Naive& operator=(const Naive&) = delete;
    /// Runs sql with text parameters and reads every column of every row (as a browser
    /// would); the first column of the first row ("" when none).
    std::string run(const std::string& sql, const std::vector<std::string>& params = {}) {
        std::vector<const char*> values;
        for (const auto& p : params) values.push_back(p.c_str());
        PGresult* r =
            PQexecParams(c_, sql.c_str(), static_cast<int>(values.size()), nullptr, values.data(), nullptr, nullptr, 0);
        const ExecStatusType st = PQresultStatus(r);
        if (st != PGRES_TUPLES_OK && st != PGRES_COMMAND_OK) die(sql + ": " + PQresultErrorMessage(r));
        std::string first;
        for (int row = 0; row < PQntuples(r); ++row)
            for (int col = 0; col < PQnfields(r); ++col) {
                const char* v = PQgetvalue(r, row, col);
                if (row == 0 && col == 0) first = v;
            }
        PQclear(r);
        return first;
    }

private:
    PGconn* c_;
};

Figures runNaive(const std::string& conninfo, const std::string& records) {
    Figures out;
    auto start = Clock::now();
    Naive q(conninfo);
    q.run("SELECT * FROM " + records + " ORDER BY _ord LIMIT 1");
    out["open"] = {micros(start), 2};
    auto timed = [&](int runs, const std::function<void(int)>& f, double perRun) {
        Figure fig;
        for (int i = 0; i < runs; ++i) {
            start = Clock::now();
            f(i);
            const double us = micros(start);
            fig.us = fig.us < 0 ? us : std::min(fig.us, us);
        }
        fig.trips = perRun;
        return fig;
    };
    const std::string at = "SELECT * FROM " + records + " ORDER BY _ord LIMIT 1 OFFSET $1";
    out["first"] = timed(
        21, [&](int) { q.run("SELECT * FROM " + records + " ORDER BY _ord LIMIT 1"); }, 1);
    out["last"] = timed(
        21, [&](int) { q.run("SELECT * FROM " + records + " ORDER BY _ord DESC LIMIT 1"); }, 1);
    std::int64_t count = 0;
    out["record_count"] = timed(
        3, [&](int) { count = std::stoll(q.run("SELECT count(*) FROM " + records)); }, 1);
    const bench::MiddleRecords mid(count);
    const std::int64_t middle = mid.middle;
    // A cursor kept as a row index, each move a LIMIT 1 OFFSET query; on a large table the
    // rest of a thousand is estimated from the moves made within 3 s.
    auto moves = [&](int direction) {
        const auto begin = Clock::now();
        int done = 0;
        for (; done < 1000 && (done < 10 || micros(begin) < 3e6); ++done)
            q.run(at, {std::to_string(middle - 1 + direction * (done + 1))});
        return Figure{micros(begin) * 1000.0 / done, 1000, done < 1000};
    };
    out["next_1000"] = moves(1);
    out["prior_1000"] = moves(-1);
    out["current_recno"] = timed(
        3,
        [&](int i) {
            const std::string ord = q.run("SELECT _ord FROM " + records + " ORDER BY _ord LIMIT 1 OFFSET $1",
                                          {std::to_string(mid.near(i * 7) - 1)});
            start = Clock::now();  // the record's key is known: only the count is timed
            q.run("SELECT count(*) + 1 FROM " + records + " WHERE _ord < $1::bytea", {ord});
        },
        1);
    out["goto_middle_recno"] = timed(
        3, [&](int i) { q.run(at, {std::to_string(mid.near(i * 7) - 1)}); }, 1);
    out["grid_page"] = timed(
        3,
        [&](int i) {
            q.run("SELECT * FROM " + records + " ORDER BY _ord LIMIT 30 OFFSET $1",
                  {std::to_string(mid.near(i * 7) - 1)});
        },
        1);
    const std::string rid =
        q.run("SELECT _rid FROM " + records + " ORDER BY _ord LIMIT 1 OFFSET $1", {std::to_string(middle)});
    out["post_alone"] = timed(
        21,
        [&](int i) {
            q.run("UPDATE " + records + " SET \"Name\" = $1, _ver = _ver + 1 WHERE _rid = $2",
                  {"Naive Post " + std::to_string(i), rid});
        },
        1);
    return out;
}

std::string fmt(double us) {
    char buf[32];
    if (us < 0) return "-";
    if (us >= 1e6)
        std::snprintf(buf, sizeof buf, "%.2f s", us / 1e6);
    else if (us >= 1e3)
        std::snprintf(buf, sizeof buf, "%.2f ms", us / 1e3);
    else
        std::snprintf(buf, sizeof buf, "%.1f us", us);
    return buf;
}

std::string cellOf(const Figure& f) {
    if (f.us < 0) return "-";
    std::string s = (f.estimated ? "~" : "") + fmt(f.us);
    if (f.trips >= 0) s += " (" + std::to_string(static_cast<long long>(f.trips)) + ")";
    return s;
}

void report(const std::vector<std::string>& sizes, const std::vector<Figures>& eng, const std::vector<Figures>& naive) {
    const char* ops[][2] = {{"open", "open (incl. connecting)"},
                            {"first", "first"},
                            {"last", "last"},
                            {"next_1000", "1000 x next"},
                            {"prior_1000", "1000 x prior"},
                            {"record_count", "record count"},
                            {"current_recno", "current record number"},
                            {"goto_middle_recno", "move to middle record number"},
                            {"grid_page", "jump + 30 rows read (a grid page)"},
                            {"within_page", "29 x prior + 29 x next in it"},
                            {"modify_post", "lock + read + modify one record"},
                            {"post_alone", "the post alone (modify)"}};
    auto cell = [](const std::string& s, int w) {
        std::printf("%s", s.c_str());
        for (int i = static_cast<int>(s.size()); i < w; ++i) std::printf(" ");
    };
    auto get = [](const Figures& m, const char* k) {
        const auto it = m.find(k);
        return it == m.end() ? Figure{} : it->second;
    };
    cell("operation", 36);
    for (const auto& n : sizes) cell("engine " + n, 22);
    cell("big/small", 11);
    for (const auto& n : sizes) cell("naive " + n, 22);
    cell("naive/engine (largest)", 0);
    std::printf("\n");
    for (const auto& op : ops) {
        cell(op[1], 36);
        for (const auto& m : eng) cell(cellOf(get(m, op[0])), 22);
        const double small = get(eng.front(), op[0]).us, big = get(eng.back(), op[0]).us;
        char ratio[32] = "-";
        if (small > 0 && big >= 0) std::snprintf(ratio, sizeof ratio, "%.2fx", big / small);
        cell(ratio, 11);
        for (const auto& m : naive) cell(cellOf(get(m, op[0])), 22);
        const double nb = get(naive.back(), op[0]).us;
        char speed[32] = "-";
        if (big > 0 && nb >= 0) std::snprintf(speed, sizeof speed, nb / big < 10 ? "%.2fx" : "%.0fx", nb / big);
        cell(speed, 0);
        std::printf("\n");
    }
    std::printf(
        "(in brackets: round trips to the server; each figure the fastest of several runs, but the posts: the\n"
        " median of 21; ~: estimated from the moves made within a 3 s budget; us = microseconds. Targets:\n"
        " 10M within 2x of 10k, a move to a record number >= 100x faster than OFFSET, at most one round trip\n"
        " for a page of rows or a jump, none for moves among rows already read, a post in one.)\n");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: server_bench CLUSTER TABLETOOL N=FILE...\n");
        return 2;
    }
    try {
        const std::string tool = argv[2];
        const auto tables = bench_server::tablesFromArgs(3, argc, argv);
        bench_server::KeptServer kept(argv[1], tool, tables);
        std::vector<std::string> sizes;
        std::vector<Figures> eng, naive;
        for (const auto& [n, file] : tables) {
            std::fprintf(stderr, "Server benchmark, %s records...\n", n.c_str());
            sizes.push_back(n);
            eng.push_back(runEngine(bench_server::KeptServer::table(n)));
            naive.push_back(runNaive(kept.server().tcpConnectionString(), bench_server::KeptServer::records(n)));
        }
        report(sizes, eng, naive);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "server_bench: %s\n", e.what());
        return 1;
    }
}
