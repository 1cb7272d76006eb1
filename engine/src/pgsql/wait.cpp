// wait.cpp — waiting for a server on its socket, with the session's wait handler (see wait.h).
#include "wait.h"

#include "texts.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace engine::detail {
namespace {

using Clock = std::chrono::steady_clock;

/// How long a wait runs before the handler hears of it: an answer that comes sooner (nearly
/// all of them) costs the host nothing.
constexpr std::chrono::milliseconds kQuiet{40};
/// How often the handler is asked while a wait lasts.
constexpr int kPollMs = 25;

/// Sends the server a cancel request for what `conn` runs, from a thread of its own: the
/// request is a connection of its own, which a server that is gone would hold up.
void requestCancel(PGconn* conn) {
    PGcancel* cancel = PQgetCancel(conn);
    if (!cancel) return;
    std::thread([cancel] {
        char error[256];
        (void)PQcancel(cancel, error, sizeof error);  // a failed request: the grace ends the wait
        PQfreeCancel(cancel);
    }).detach();
}

}  // namespace

bool ServerWait::poll(WaitHandler* handler, bool* begun, Clock::time_point start) {
    const Clock::time_point now = Clock::now();
    if (!handler || now - start < kQuiet || now < nextPoll_) return false;
    nextPoll_ = now + std::chrono::milliseconds(kPollMs);
    if (!*begun) {
        handler->waitBegin();
        *begun = true;
    }
    return handler->waitPoll();
}

template <class Step>
void ServerWait::wait(PGconn* conn, Step&& step) {
    WaitHandler* handler = ties_ ? ties_->waitHandler() : nullptr;
    const Clock::time_point start = Clock::now();
    Clock::time_point cancelAt{};
    bool begun = false, asked = false;
    for (short events = step(); events != 0; events = step()) {
        pollfd p{PQsocket(conn), events, 0};
        if (p.fd < 0) break;
        // Without a handler nothing but the socket can end the wait (the keepalives end a
        // lost server's), unless the user asked for a cancel.
        const int n = ::poll(&p, 1, handler || cancelAsked_ ? kPollMs : -1);
        if (n < 0 && errno != EINTR) break;
        // Once the user asked, the rest of the call (the later statements of a pipeline) is
        // cancelled as well, without asking again.
        const bool cancel = cancelAsked_ ? Clock::now() - start >= kQuiet : poll(handler, &begun, start);
        if (!asked && cancel) {
            asked = cancelAsked_ = true;
            cancelAt = Clock::now();
            requestCancel(conn);
        }
        if (asked && Clock::now() - cancelAt > kCancelGrace) {
            // No answer to the cancel either: the connection goes, and with it whatever the
            // server had not committed; the caller sees a lost connection.
            ::shutdown(p.fd, SHUT_RDWR);
            asked = false;
        }
    }
    if (begun) handler->waitEnd();
}

PGresult* ServerWait::result(PGconn* conn) {
    wait(conn, [conn]() -> short {
        const int unsent = PQflush(conn);
        // A failure (the connection lost, say) leaves the result to PQgetResult, which then
        // reports it without waiting. A result read with an earlier one costs no system call.
        if (unsent < 0 || (unsent == 0 && !PQisBusy(conn))) return 0;
        if (!PQconsumeInput(conn)) return 0;
        if (unsent == 0 && !PQisBusy(conn)) return 0;
        return static_cast<short>(POLLIN | (unsent ? POLLOUT : 0));
    });
    return PQgetResult(conn);
}

PGresult* ServerWait::lastResult(PGconn* conn) {
    PGresult* last = nullptr;
    while (PGresult* r = result(conn)) {
        PQclear(last);
        last = r;
        const ExecStatusType st = PQresultStatus(r);
        if (st == PGRES_COPY_IN || st == PGRES_COPY_OUT || st == PGRES_COPY_BOTH) break;
        if (PQstatus(conn) != CONNECTION_OK) break;
    }
    return last;
}

bool ServerWait::flush(PGconn* conn) {
    int unsent = 0;
    wait(conn, [&]() -> short {
        unsent = PQflush(conn);
        // Reading as well: a server that refused the data early must not stall on a full socket.
        if (unsent <= 0 || !PQconsumeInput(conn)) return 0;
        return POLLIN | POLLOUT;
    });
    return unsent == 0 && PQstatus(conn) == CONNECTION_OK;
}

PGconn* ServerWait::connect(const std::vector<const char*>& keys, const std::vector<const char*>& values) {
    // The thread gets copies; it finishes the connection itself when nobody waits for it.
    struct Attempt {
        std::vector<std::string> keys, values;
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false, abandoned = false;
        PGconn* conn = nullptr;
    };
    auto attempt = std::make_shared<Attempt>();
    for (std::size_t i = 0; i < keys.size() && keys[i]; ++i) {
        attempt->keys.emplace_back(keys[i]);
        attempt->values.emplace_back(values[i] ? values[i] : "");
    }
    std::thread([attempt] {
        std::vector<const char*> k, v;
        for (std::size_t i = 0; i < attempt->keys.size(); ++i) {
            k.push_back(attempt->keys[i].c_str());
            v.push_back(attempt->values[i].c_str());
        }
        k.push_back(nullptr);
        v.push_back(nullptr);
        PGconn* conn = PQconnectdbParams(k.data(), v.data(), 1);
        std::lock_guard<std::mutex> lock(attempt->mutex);
        if (attempt->abandoned) {
            PQfinish(conn);
            return;
        }
        attempt->conn = conn;
        attempt->finished = true;
        attempt->done.notify_all();
    }).detach();

    WaitHandler* handler = ties_ ? ties_->waitHandler() : nullptr;
    const Clock::time_point start = Clock::now();
    bool begun = false;
    std::unique_lock<std::mutex> lock(attempt->mutex);
    while (!attempt->finished) {
        attempt->done.wait_for(lock, std::chrono::milliseconds(kPollMs));
        if (attempt->finished) break;
        lock.unlock();
        const bool cancel = poll(handler, &begun, start);
        lock.lock();
        if (cancel && !attempt->finished) {
            cancelAsked_ = attempt->abandoned = true;
            break;
        }
    }
    PGconn* conn = attempt->abandoned ? nullptr : attempt->conn;
    lock.unlock();
    if (begun) handler->waitEnd();
    // Sending queues only; flush() and the waits here send.
    if (conn && PQstatus(conn) == CONNECTION_OK) PQsetnonblocking(conn, 1);
    return conn;
}

Status ServerWait::cancelStatus(const std::string& sqlState, const std::string& context) const {
    if (!cancelAsked_ || sqlState != "57014") return {};
    return fail(Cancelled, "The operation was cancelled; nothing of it was saved.").with({}, context);
}

}  // namespace engine::detail
