// wait.h — how a call on a server connection waits: never inside libpq's blocking calls, but
// on the connection's socket (poll), sending what libpq holds (PQflush) and reading what
// arrives (PQconsumeInput) until the result is there, while telling the session's wait handler
// (engine.h: WaitHandler) and asking it whether the user wants out. A cancel sends the server
// a cancel request (from a thread of its own, so that a server that is gone cannot hold the
// caller); a statement the server cancels fails with Cancelled, and so does every later wait
// of the same call (the rest of a pipeline) that lasts. A server that answers neither
// within kCancelGrace of the request loses its connection. A lost server ends the wait through
// the connection's keepalives and TCP user timeout.
//
// The connection runs in libpq's nonblocking mode: the calls that send (PQsend*, PQputCopy*)
// only queue, and flush() or a wait here sends.
#pragma once

#include "store.h"

#include <libpq-fe.h>

#include <chrono>
#include <string>
#include <vector>

namespace engine::detail {

class ServerWait {
public:
    explicit ServerWait(const SessionTies* ties) : ties_(ties) {}

    /// The next result, as PQgetResult, after waiting for it here.
    PGresult* result(PGconn* conn);
    /// The last result of a statement sent with PQsendQuery*/PQsendQueryParams, as PQexec
    /// returns it: the results up to the end of the statement or the start of a COPY.
    PGresult* lastResult(PGconn* conn);
    /// Sends what libpq holds (a COPY's rows, say). False when the connection failed.
    bool flush(PGconn* conn);
    /// A connection made by PQconnectdbParams (expand_dbname set), on a thread of its own so
    /// that libpq's own rules hold (connect_timeout for each host, several hosts, the session
    /// attributes asked for) while the caller waits here. Null when out of memory or cancelled
    /// (cancelled() says which); a cancelled connection is finished on its thread.
    PGconn* connect(const std::vector<const char*>& keys, const std::vector<const char*>& values);

    /// Starts a new call: forgets a cancel asked during an earlier one.
    void reset() { cancelAsked_ = false; }
    /// Whether the user asked for a cancel since reset().
    bool cancelled() const { return cancelAsked_; }
    /// A statement's failure: Cancelled when the server cancelled it after the user asked
    /// (SQLSTATE 57014), else Ok (the failure is another).
    Status cancelStatus(const std::string& sqlState, const std::string& context) const;

    /// How long a server has to answer after a cancel request before its connection is dropped.
    static constexpr std::chrono::seconds kCancelGrace{5};

private:
    /// Waits until `step` returns no poll events (it does the work: flushing, reading), on
    /// `socket` for the events it returns, telling the handler; asks the server to cancel when
    /// the handler says so, and drops the connection when it does not answer within kCancelGrace.
    template <class Step>
    void wait(PGconn* conn, Step&& step);
    /// Tells the handler of a wait in progress (after kQuiet, then every kPollMs); true when
    /// the user asked for a cancel now.
    bool poll(WaitHandler* handler, bool* begun, std::chrono::steady_clock::time_point start);

    const SessionTies* ties_;
    bool cancelAsked_ = false;
    std::chrono::steady_clock::time_point nextPoll_{};  // the handler is asked again from then on
};

}  // namespace engine::detail
