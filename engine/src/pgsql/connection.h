// connection.h — one connection to a database server through libpq: connecting (the
// server's password from libpq's own sources, else from the session's list), statements with
// parameters, failures as engine statuses naming the server, notifications seen without a
// round trip, and a count of round trips.
//
// Each cursor has a connection of its own: the server keeps a connection's locks until the
// connection ends, which is what releases a killed client's locks. TCP keepalives are asked
// for in both directions (idle 10 s, then 3 probes 5 s apart), so a vanished machine's
// connection, and its locks, end about 25 s after it went silent.
#pragma once

#include "engine/engine.h"
#include "quote.h"  // quoteName, for the statements built with this connection
#include "store.h"
#include "wait.h"

#include <libpq-fe.h>

#include <atomic>
#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace engine::detail {

/// The round trips to any server since the driver was loaded (for measurements).
std::uint64_t connectionRoundTrips() noexcept;

/// A statement's result; owns the PGresult.
class PgResult {
public:
    PgResult() = default;
    explicit PgResult(PGresult* r) : r_(r) {}
    ~PgResult() { PQclear(r_); }
    PgResult(PgResult&& o) noexcept : r_(o.r_) { o.r_ = nullptr; }
    PgResult& operator=(PgResult&& o) noexcept {
        std::swap(r_, o.r_);
        return *this;
    }
    PGresult* get() const { return r_; }
    int rows() const { return r_ ? PQntuples(r_) : 0; }
    bool isNull(int row, int col) const { return PQgetisnull(r_, row, col) != 0; }
    std::string text(int row, int col) const {
        return std::string(PQgetvalue(r_, row, col), PQgetlength(r_, row, col));
    }
    std::int64_t integer(int row, int col) const { return std::stoll(PQgetvalue(r_, row, col)); }
    bool boolean(int row, int col) const { return PQgetvalue(r_, row, col)[0] == 't'; }
    /// A bytea column in hex text form ("\x0a0b"), decoded.
    std::string bytes(int row, int col) const;

private:
    PGresult* r_ = nullptr;
};

/// A statement parameter in text form; nullopt is SQL NULL.
using PgParam = std::optional<std::string>;

/// One statement of a pipeline: its text and its parameters.
struct PgStatement {
    std::string sql;
    std::vector<PgParam> params;
};

/// Bytes as a bytea parameter's text ("\x..." hex).
std::string byteaParam(const std::string& bytes);
/// Appends a value to a row of COPY's text form: NULL as \N, anything else with backslash,
/// tab, line feed and carriage return escaped, so that no value can end a field or a row.
/// `first`: no tab before it.
void appendCopyField(std::string* row, const PgParam& value, bool first);

/// The holder a connection's application name names ("User: ann on desk2 (pid 4711)"): the
/// engine's connections name their user, process and machine in it; "User: unknown" for
/// another program's. Also reads the uncut form (ServerConnection::holderName).
std::string holderOfApplicationName(const std::string& name);

class ServerConnection {
public:
    /// `ties` (may be null) gives the session's wait handler to the connection's waits.
    ServerConnection(std::string conninfo, const PasswordList& passwords, const SessionTies* ties = nullptr)
        : conninfo_(std::move(conninfo)), passwords_(passwords), wait_(ties) {}
    ~ServerConnection();
    ServerConnection(const ServerConnection&) = delete;
    ServerConnection& operator=(const ServerConnection&) = delete;

    /// Connects (again, after a lost connection). When the server asks for a password that
    /// libpq's own sources do not supply, each of the session's passwords is tried;
    /// InsufficientRights when none fits. IoError naming the server otherwise.
    Status connect();
    bool isConnected() const { return conn_ && PQstatus(conn_) == CONNECTION_OK; }
    /// Drops the connection (the server then releases its locks).
    void close();

    /// Runs one statement with parameters and waits for its result (one round trip).
    /// Ok: *out holds the rows (out may be null). A failure carries the server's text, the
    /// SQLSTATE in sqlState(), and the server named in its context; a lost connection is
    /// IoError "The connection to the database server was lost." (nothing of the statement
    /// is committed unless the server had committed it before the loss).
    Status exec(const std::string& sql, const std::vector<PgParam>& params = {}, PgResult* out = nullptr);
    /// Sends the statements at once and reads their results: one round trip for all. Each
    /// runs in a transaction of its own, in order, and each runs whatever became of those
    /// before it (a later one may test what an earlier one wrote). Returns each one's status
    /// as exec would (results in *out, one per statement): Ok only once the server confirmed
    /// the statement's commit (a commit it refuses fails the statement with its text). A lost
    /// connection fails every statement whose commit was not confirmed. sqlState() is the
    /// first failure's.
    std::vector<Status> pipeline(const std::vector<PgStatement>& statements, std::vector<PgResult>* out);

    /// Statements sent ahead: sendAhead() puts them on the wire as pipeline() does and returns
    /// at once, with a ticket naming them; take() reads their answers, waiting (as pipeline()
    /// waits) only for what has not arrived yet. The server answers in the order it was asked,
    /// so every later call reads the answers still owed before its own, keeping them for take():
    /// a statement sent behind them costs no more than its own round trip. 0 is never a ticket.
    using Ticket = std::uint64_t;
    Ticket sendAhead(const std::vector<PgStatement>& statements);
    /// Whether every answer of `ticket` is in: reads what the socket holds, never waits. True
    /// for a ticket already taken or unknown.
    bool arrived(Ticket ticket);
    /// The statuses and results of the statements `ticket` sent, as pipeline() returns them.
    /// A ticket already taken or dropped: every status is Internal.
    std::vector<Status> take(Ticket ticket, std::vector<PgResult>* out);
    /// The answers of `ticket` are not wanted: read and dropped as they come.
    void drop(Ticket ticket);
    /// Reads whatever answers have come for statements sent ahead, never waiting: what the
    /// server sent unasked behind them (notifications) can then be taken.
    void readArrived() {
        while (readAnswer(false)) {}
    }
    /// Whether answers are still owed for statements sent ahead (taken or not).
    bool answersOwed() const;
    /// The SQLSTATE of the last failed statement ("" when it did not reach the server).
    const std::string& sqlState() const { return sqlState_; }
    /// Whether the last call lost the connection after sending a statement and before the
    /// server confirmed its commit: whether it took effect is not known (the status says so).
    bool outcomeUnknown() const { return outcomeUnknown_; }
    /// The line of a COPY's data the last failure was in (1 for the first row); 0 when none.
    long failedCopyLine() const { return copyLine_; }

    /// A bulk write: copyBegin starts `sql` (a COPY ... FROM STDIN in text form), copyRows
    /// sends rows made with appendCopyField (at any size), copyEnd finishes it and returns the
    /// server's verdict as exec does; copyEnd(reason) abandons it, making the COPY fail. The
    /// whole COPY costs a round trip or two, whatever its size.
    Status copyBegin(const std::string& sql);
    Status copyRows(const std::string& rows);
    Status copyEnd(const char* abandon = nullptr);

    /// Reads what the server sent unasked, without a round trip, and returns the number of
    /// notifications on `channel` from other connections; a connection the server ended is
    /// closed then (isConnected() false). With `readSocket` false, only those
    /// that came in with earlier answers, without a system call. Their payloads, in the order
    /// sent, are appended to *payloads when it is given.
    int takeNotifications(const std::string& channel, bool readSocket = true,
                          std::vector<std::string>* payloads = nullptr);
    /// The connection's socket (-1 when not connected): readable when the server sent
    /// something, a notification or an answer to a statement sent ahead.
    int socket() const { return conn_ ? PQsocket(conn_) : -1; }

    /// Counts the connections made: a cursor that sees it change knows that the server
    /// released what the old connection held (locks, listening) and takes them again.
    int generation() const { return generation_; }

    /// The application name the connection showed the server: the user's, when the connection
    /// string gives one, else "te|user|pid|machine" (at most 63 bytes, the names cut when they
    /// do not fit); and the latter never cut, which the holders' table keeps when the two differ.
    const std::string& applicationName() const { return applicationName_; }
    const std::string& holderName() const { return holderName_; }

    /// "Server: <connection>", for errors' context (never a password).
    std::string serverContext() const;
    PGconn* get() { return conn_; }
    const PasswordList& passwords() const { return passwords_; }

private:
    Status failure(const char* message, const std::string& detail);
    /// A statement's result as a status; Ok moves the rows to *out (out may be null).
    Status outcome(PgResult r, PgResult* out);
    /// Closes the lost connection; the status saying so. `sent`: a statement was sent and
    /// its commit not confirmed (outcomeUnknown()).
    Status lost(bool sent);

    /// A statement in flight: sent, its answer not yet taken by the caller.
    struct InFlight {
        Ticket ticket = 0;
        int phase = 0;  // reading: 0 its first result, 1 the rest of them, 2 up to its sync
        int nulls = 0;  // phase 2: the ends of results met before the sync
        bool dropped = false, done = false, unknown = false;
        PgResult first, refused;  // its result, and a refused commit's error
        Status status;  // once done
        PgResult result;
        std::string sqlState;
    };
    /// Reads the next answer owed to the oldest statement in flight (waiting for it through
    /// wait_ when `mayWait`); false when nothing is owed or (not `mayWait`) nothing has come.
    bool readAnswer(bool mayWait);
    bool readOne(bool mayWait);  // readAnswer, before the tidying
    /// Reads every answer owed (waiting for them).
    void settleFlight();
    /// Every statement in flight whose answer is owed fails with `s` (its outcome unknown).
    void failFlight(const Status& s);
    /// Drops the answers no one will take, and leaves pipeline mode when nothing is owed.
    void tidyFlight();

    std::deque<InFlight> flight_;  // in the order sent
    Ticket nextTicket_ = 1;

    std::string conninfo_;
    const PasswordList& passwords_;
    ServerWait wait_;  // every wait for the server goes through it (wait.h)
    PGconn* conn_ = nullptr;
    std::string password_;  // the session password that let us in, for reconnecting; wiped
    std::string sqlState_;
    std::string applicationName_, holderName_;
    long copyLine_ = 0;
    bool outcomeUnknown_ = false;
    int generation_ = 0;
};

}  // namespace engine::detail
