// connection.cpp — a libpq connection with the engine's statuses (see connection.h).
#include "connection.h"

#include "crypto.h"
#include "holder.h"
#include "texts.h"

#include <unistd.h>
#include <cstring>

#include <algorithm>
#include <cctype>

namespace engine::detail {
namespace {

std::atomic<std::uint64_t> roundTrips{0};

/// `text` with '%', '|' and bytes outside printable ASCII written as %XX, in at most `room`
/// bytes: cut before the first character that does not fit whole.
std::string encodePart(const std::string& text, std::size_t room) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    std::size_t start = 0;  // where the current character began in `out`
    for (unsigned char c : text) {
        if ((c & 0xC0) != 0x80) start = out.size();
        const bool plain = c >= 0x20 && c < 0x7f && c != '%' && c != '|';
        if (out.size() + (plain ? 1 : 3) > room) {
            out.resize(start);
            break;
        }
        if (plain) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

/// The name the connection shows the server and other clients: who this is, so that a
/// refused lock can name its holder. "te|user|pid|machine", the names encoded by
/// encodePart() (the server keeps printable ASCII only), in the server's 63 bytes: when user
/// and machine do not both fit, the user keeps at most 16 bytes and the machine the rest.
/// With `whole`, the same never cut (holderName()).
std::string connectionName(bool whole) {
    const std::string pid = std::to_string(::getpid());
    const std::size_t room = whole ? std::string::npos : 63 - 5 - pid.size();  // "te|" and two separators
    std::string user = encodePart(userName(), room), host = encodePart(hostName(), room);
    if (!whole && user.size() + host.size() > room) {
        user = encodePart(userName(), std::max<std::size_t>(16, room - std::min(host.size(), room)));
        host = encodePart(hostName(), room - user.size());
    }
    return "te|" + user + "|" + pid + "|" + host;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 0;
}

}  // namespace

std::string holderOfApplicationName(const std::string& name) {
    if (name.rfind("te|", 0) != 0) return describeHolder({}, {}, {});
    std::string parts[3];
    std::size_t i = 0;
    for (std::size_t at = 3; at < name.size(); ++at) {
        const char c = name[at];
        if (c == '|' && i < 2) {
            ++i;
        } else if (c == '%' && at + 2 < name.size() && std::isxdigit(static_cast<unsigned char>(name[at + 1])) &&
                   std::isxdigit(static_cast<unsigned char>(name[at + 2]))) {
            parts[i] += static_cast<char>(hexDigit(name[at + 1]) * 16 + hexDigit(name[at + 2]));
            at += 2;
        } else {
            parts[i] += c;
        }
    }
    return describeHolder(parts[0], parts[2], parts[1]);
}

std::uint64_t connectionRoundTrips() noexcept { return roundTrips.load(std::memory_order_relaxed); }

std::string PgResult::bytes(int row, int col) const {
    const char* v = PQgetvalue(r_, row, col);
    const int n = PQgetlength(r_, row, col);
    std::string out;
    if (n < 2 || v[0] != '\\' || v[1] != 'x') return out;
    out.reserve(static_cast<std::size_t>(n - 2) / 2);
    for (int i = 2; i + 1 < n; i += 2) out += static_cast<char>(hexDigit(v[i]) * 16 + hexDigit(v[i + 1]));
    return out;
}

std::string byteaParam(const std::string& bytes) {
    static const char kHex[] = "0123456789abcdef";
    std::string out = "\\x";
    out.reserve(2 + bytes.size() * 2);
    for (unsigned char c : bytes) {
        out += kHex[c >> 4];
        out += kHex[c & 15];
    }
    return out;
}

void appendCopyField(std::string* row, const PgParam& value, bool first) {
    if (!first) *row += '\t';
    if (!value) {
        *row += "\\N";
        return;
    }
    for (char c : *value) {
        switch (c) {
        case '\\': *row += "\\\\"; break;
        case '\t': *row += "\\t"; break;
        case '\n': *row += "\\n"; break;
        case '\r': *row += "\\r"; break;
        default: *row += c;
        }
    }
}

ServerConnection::~ServerConnection() {
    close();
    wipe(password_.data(), password_.size());
}

void ServerConnection::close() {
    if (answersOwed()) {
        failFlight(fail(IoError, "The connection to the database server was lost.").with(text::kUnconfirmed));
        tidyFlight();
    }
    if (conn_) PQfinish(conn_);
    conn_ = nullptr;
}

std::string ServerConnection::serverContext() const {
    char* err = nullptr;
    PQconninfoOption* opts = PQconninfoParse(conninfo_.c_str(), &err);
    if (err) PQfreemem(err);
    if (!opts) return "Server: (a connection string libpq cannot read)";
    std::string shown;
    for (PQconninfoOption* o = opts; o->keyword; ++o) {
        if (!o->val || std::string_view(o->keyword) == "password") continue;
        shown += (shown.empty() ? "" : " ") + std::string(o->keyword) + "=" + o->val;
    }
    PQconninfoFree(opts);
    return "Server: " + shown;
}

Status ServerConnection::failure(const char* message, const std::string& detail) {
    std::string text = detail;
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    Status s = fail(IoError, message);
    if (!text.empty()) s.with(text);
    return s.with({}, serverContext());
}

Status ServerConnection::connect() {
    close();
    sqlState_.clear();
    wait_.reset();
    // What the user wrote in the connection string stays; the engine's own settings fill in
    // what it leaves out. Its application name, when it gives one, is kept too: the holder's
    // name then goes beside it in the holders' table only (holderName()).
    std::vector<std::pair<std::string, std::string>> given;
    {
        char* err = nullptr;
        PQconninfoOption* opts = PQconninfoParse(conninfo_.c_str(), &err);
        if (err) PQfreemem(err);
        for (PQconninfoOption* o = opts; o && o->keyword; ++o)
            if (o->val) given.emplace_back(o->keyword, o->val);
        PQconninfoFree(opts);
    }
    auto userValue = [&](const char* key) -> const std::string* {
        for (const auto& [k, v] : given)
            if (k == key) return &v;
        return nullptr;
    };
    holderName_ = connectionName(true);
    const std::string* userName = userValue("application_name");
    applicationName_ = userName ? *userName : connectionName(false);
    // The server's keepalives end a vanished client's connection (and its locks) 10 s + 3 x 5 s
    // after it fell silent; the client's own notice a vanished server as soon. Keepalives do
    // not probe while sent data waits for its acknowledgement (a notification sent to the
    // vanished machine, say): the user timeout ends the connection after the same 25 s then.
    // The user's options come after those (a later setting wins), and ISO dates and exact
    // doubles in text results, which the engine reads, after them.
    const std::string* userOptions = userValue("options");
    const std::string options =
        "-c tcp_keepalives_idle=10 -c tcp_keepalives_interval=5 -c tcp_keepalives_count=3"
        " -c tcp_user_timeout=25000 " +
        (userOptions ? *userOptions + " " : std::string()) + "-c datestyle=ISO -c extra_float_digits=3";
    std::vector<std::pair<const char*, const char*>> defaults = {{"application_name", applicationName_.c_str()},
                                                                 {"client_encoding", "UTF8"},
                                                                 {"keepalives", "1"},
                                                                 {"keepalives_idle", "10"},
                                                                 {"keepalives_interval", "5"},
                                                                 {"keepalives_count", "3"},
                                                                 {"tcp_user_timeout", "25000"},
                                                                 {"connect_timeout", "10"}};
    auto attempt = [&](const std::string* password) {
        std::vector<const char*> keys = {"dbname", "options"};
        std::vector<const char*> values = {conninfo_.c_str(), options.c_str()};
        for (const auto& [key, value] : defaults)
            if (!userValue(key)) {
                keys.push_back(key);
                values.push_back(value);
            }
        if (password) {
            keys.push_back("password");
            values.push_back(password->c_str());
        }
        keys.push_back(nullptr);
        values.push_back(nullptr);
        close();
        conn_ = wait_.connect(keys, values);
        ++roundTrips;
        return conn_ && PQstatus(conn_) == CONNECTION_OK;
    };
    bool ok = password_.empty() ? attempt(nullptr) : attempt(&password_);
    // A password refused: the server said so (a host that was down, or a standby where a
    // writable server was asked for, is no password's fault).
    auto refusedPassword = [&] {
        return conn_ && PQconnectionUsedPassword(conn_) && std::strstr(PQerrorMessage(conn_), "authentication failed");
    };
    if (!ok && conn_ && (PQconnectionNeedsPassword(conn_) || refusedPassword())) {
        // The server wants a password its own sources lack (or the remembered one no longer
        // fits): each of the session's is tried.
        wipe(password_.data(), password_.size());
        password_.clear();
        bool refused = true;
        for (const std::string& p : passwords_) {
            if (attempt(&p)) {
                ok = true;
                password_ = p;
                break;
            }
            if (!refusedPassword()) {
                refused = false;  // failed for another reason
                break;
            }
        }
        if (!ok && refused) {
            close();
            return fail(InsufficientRights, text::kRights)
                .with("The database server asks for a password.", serverContext());
        }
    }
    if (!ok) {
        if (wait_.cancelled()) return fail(Cancelled, "The connection was cancelled.").with({}, serverContext());
        const std::string why = conn_ ? PQerrorMessage(conn_) : "out of memory";
        close();
        return failure("Cannot connect to the database server.", why);
    }
    // The engine reads and writes text as UTF-8: a connection string that asks for another
    // client encoding would have the server convert every value wrongly, so it is refused.
    if (const std::string encoding = pg_encoding_to_char(PQclientEncoding(conn_)); encoding != "UTF8") {
        close();
        return failure("Cannot connect to the database server.",
                       "client_encoding " + encoding + " is refused: the engine reads and writes text as UTF-8.");
    }
    PQsetNoticeProcessor(
        conn_, [](void*, const char*) {}, nullptr);  // notices are not errors
    ++generation_;
    return {};
}

Status ServerConnection::exec(const std::string& sql, const std::vector<PgParam>& params, PgResult* out) {
    sqlState_.clear();
    outcomeUnknown_ = false;
    if (answersOwed()) {
        // Behind statements sent ahead: in their pipeline, their answers read first.
        std::vector<PgResult> results;
        Status s = std::move(pipeline({{sql, params}}, &results).front());
        if (s && out) *out = std::move(results.front());
        return s;
    }
    if (!isConnected())
        if (Status s = connect(); !s) return s;
    std::vector<const char*> values;
    values.reserve(params.size());
    for (const PgParam& p : params) values.push_back(p ? p->c_str() : nullptr);
    wait_.reset();
    PgResult r(PQsendQueryParams(conn_, sql.c_str(), static_cast<int>(values.size()), nullptr, values.data(), nullptr,
                                 nullptr, 0)
                   ? wait_.lastResult(conn_)
                   : nullptr);
    ++roundTrips;
    return outcome(std::move(r), out);
}

Status ServerConnection::lost(bool sent) {
    const std::string why = conn_ ? PQerrorMessage(conn_) : "";
    Status s = failure("The connection to the database server was lost.", why);
    if (sent) s.with(text::kUnconfirmed);
    failFlight(s);  // whatever else was in flight went with it
    close();  // the next statement connects afresh
    outcomeUnknown_ = sent;
    return s;
}

Status ServerConnection::outcome(PgResult r, PgResult* out) {
    const ExecStatusType st = r.get() ? PQresultStatus(r.get()) : PGRES_FATAL_ERROR;
    if (st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK) {
        if (out) *out = std::move(r);
        return {};
    }
    const char* state = r.get() ? PQresultErrorField(r.get(), PG_DIAG_SQLSTATE) : nullptr;
    // The server going down (a shutdown, a crash, a lost link) ends the connection: what was
    // under way may have been committed (a commit that waited for a standby, say).
    if (PQstatus(conn_) != CONNECTION_OK ||
        (state && (std::strncmp(state, "57P", 3) == 0 || std::strncmp(state, "08", 2) == 0)))
        return lost(true);
    sqlState_ = state ? state : "";
    if (Status s = wait_.cancelStatus(sqlState_, serverContext()); !s) return s;
    // A COPY's failure says where in its data: "COPY name, line N[, column ...]".
    const char* where = r.get() ? PQresultErrorField(r.get(), PG_DIAG_CONTEXT) : nullptr;
    const char* line = where ? std::strstr(where, ", line ") : nullptr;
    copyLine_ = line && std::strncmp(where, "COPY ", 5) == 0 ? std::strtol(line + 7, nullptr, 10) : 0;
    const char* message = r.get() ? PQresultErrorField(r.get(), PG_DIAG_MESSAGE_PRIMARY) : nullptr;
    // A right the role lacks: the server's text names the object.
    Status s = sqlState_ == "42501" ? fail(InsufficientRights, text::kRights) : fail(Internal, text::kInternal);
    s.stack.front().nativeCode = sqlState_.size() == 5 ? static_cast<int>(std::stoi(sqlState_, nullptr, 36)) : 0;
    s.with(message ? message : PQerrorMessage(conn_));
    return s.with({}, serverContext());
}

std::vector<Status> ServerConnection::pipeline(const std::vector<PgStatement>& statements, std::vector<PgResult>* out) {
    return take(sendAhead(statements), out);
}

ServerConnection::Ticket ServerConnection::sendAhead(const std::vector<PgStatement>& statements) {
    const Ticket ticket = nextTicket_++;
    wait_.reset();
    sqlState_.clear();
    outcomeUnknown_ = false;
    auto settled = [&](Status s, PgResult r = {}) {
        InFlight f;
        f.ticket = ticket;
        f.done = true;
        f.unknown = outcomeUnknown_;
        f.sqlState = sqlState_;
        f.status = std::move(s);
        f.result = std::move(r);
        flight_.push_back(std::move(f));
    };
    if (!isConnected())
        if (Status s = connect(); !s) {
            for (std::size_t i = 0; i < statements.size(); ++i) settled(s);
            return ticket;
        }
    if (PQpipelineStatus(conn_) == PQ_PIPELINE_OFF && !PQenterPipelineMode(conn_)) {
        // No pipelines (cannot happen with the servers we speak to): one at a time, now.
        for (const PgStatement& st : statements) {
            PgResult r;
            Status s = exec(st.sql, st.params, &r);
            settled(std::move(s), std::move(r));
        }
        return ticket;
    }
    std::size_t sent = 0;
    for (const PgStatement& st : statements) {
        std::vector<const char*> values;
        values.reserve(st.params.size());
        for (const PgParam& p : st.params) values.push_back(p ? p->c_str() : nullptr);
        // A sync after each: each statement its own transaction, a failure aborting no other.
        if (!PQsendQueryParams(conn_, st.sql.c_str(), static_cast<int>(values.size()), nullptr, values.data(), nullptr,
                               nullptr, 0) ||
            !PQpipelineSync(conn_))
            break;
        InFlight f;
        f.ticket = ticket;
        flight_.push_back(std::move(f));
        ++sent;
    }
    ++roundTrips;
    (void)PQflush(conn_);  // what does not go now goes with the next read or wait
    if (sent < statements.size()) {
        // The connection failed while sending: the statements sent may have run.
        const Status gone = lost(sent > 0);
        for (std::size_t i = sent; i < statements.size(); ++i) settled(gone);
    }
    return ticket;
}

bool ServerConnection::readAnswer(bool mayWait) {
    const bool read = readOne(mayWait);
    tidyFlight();
    return read;
}

bool ServerConnection::readOne(bool mayWait) {
    auto it = std::find_if(flight_.begin(), flight_.end(), [](const InFlight& f) { return !f.done; });
    if (it == flight_.end()) return false;
    InFlight& f = *it;
    if (!isConnected()) {
        failFlight(lost(true));
        return true;
    }
    PGresult* next = nullptr;
    if (mayWait) {
        next = wait_.result(conn_);
    } else {
        if (PQflush(conn_) < 0 || !PQconsumeInput(conn_)) {
            failFlight(lost(true));
            return true;
        }
        if (PQisBusy(conn_)) return false;
        next = PQgetResult(conn_);
    }
    PgResult r(next);
    if (PQstatus(conn_) != CONNECTION_OK) {
        failFlight(lost(true));
        return true;
    }
    switch (f.phase) {
    case 0:  // its first result
        if (!r.get()) {
            failFlight(lost(true));
            return true;
        }
        f.first = std::move(r);
        f.phase = 1;
        return true;
    case 1:  // the rest of its results, up to their end
        if (!r.get()) f.phase = 2;
        return true;
    default: break;
    }
    // Its sync: the server commits the statement's implicit transaction there, and a commit it
    // refuses (a deferred constraint) is an error before the sync's result. The statement
    // counts as done only once the sync confirmed the commit.
    if (!r.get()) {
        if (++f.nulls >= 2) failFlight(lost(true));  // lost before the commit was confirmed
        return true;
    }
    if (PQresultStatus(r.get()) == PGRES_FATAL_ERROR && !f.refused.get()) {
        f.refused = std::move(r);
        return true;
    }
    if (PQresultStatus(r.get()) != PGRES_PIPELINE_SYNC) return true;
    sqlState_.clear();
    outcomeUnknown_ = false;
    f.status = outcome(f.refused.get() && PQresultStatus(f.first.get()) != PGRES_FATAL_ERROR ? std::move(f.refused)
                                                                                             : std::move(f.first),
                       &f.result);
    f.sqlState = sqlState_;
    f.unknown = outcomeUnknown_;
    f.done = true;  // (outcome() may have failed those behind it: a lost connection)
    return true;
}

void ServerConnection::failFlight(const Status& s) {
    for (InFlight& f : flight_)
        if (!f.done) {
            f.done = true;
            f.unknown = true;
            f.status = s;
            f.sqlState.clear();
        }
}

void ServerConnection::tidyFlight() {
    flight_.erase(std::remove_if(flight_.begin(), flight_.end(), [](const InFlight& f) { return f.done && f.dropped; }),
                  flight_.end());
    if (conn_ && !answersOwed() && PQpipelineStatus(conn_) != PQ_PIPELINE_OFF) PQexitPipelineMode(conn_);
}

void ServerConnection::settleFlight() {
    while (readAnswer(true)) {}
}

bool ServerConnection::answersOwed() const {
    return std::any_of(flight_.begin(), flight_.end(), [](const InFlight& f) { return !f.done; });
}

bool ServerConnection::arrived(Ticket ticket) {
    while (
        std::any_of(flight_.begin(), flight_.end(), [&](const InFlight& f) { return f.ticket == ticket && !f.done; }))
        if (!readAnswer(false)) return false;
    return true;
}

std::vector<Status> ServerConnection::take(Ticket ticket, std::vector<PgResult>* out) {
    wait_.reset();
    while (
        std::any_of(flight_.begin(), flight_.end(), [&](const InFlight& f) { return f.ticket == ticket && !f.done; }))
        readAnswer(true);
    std::vector<Status> each;
    out->clear();
    sqlState_.clear();
    outcomeUnknown_ = false;
    for (auto it = flight_.begin(); it != flight_.end();) {
        if (it->ticket != ticket) {
            ++it;
            continue;
        }
        if (!it->status && sqlState_.empty()) sqlState_ = it->sqlState;
        outcomeUnknown_ = outcomeUnknown_ || (!it->status && it->unknown);
        each.push_back(std::move(it->status));
        out->push_back(std::move(it->result));
        it = flight_.erase(it);
    }
    return each;
}

void ServerConnection::drop(Ticket ticket) {
    for (InFlight& f : flight_)
        if (f.ticket == ticket) f.dropped = true;
    tidyFlight();
}

Status ServerConnection::copyBegin(const std::string& sql) {
    sqlState_.clear();
    outcomeUnknown_ = false;
    copyLine_ = 0;
    settleFlight();  // a COPY runs outside a pipeline: the answers owed are read first
    if (!isConnected())
        if (Status s = connect(); !s) return s;
    wait_.reset();
    PgResult r(PQsendQuery(conn_, sql.c_str()) ? wait_.lastResult(conn_) : nullptr);
    ++roundTrips;
    if (r.get() && PQresultStatus(r.get()) == PGRES_COPY_IN) return {};
    return outcome(std::move(r), nullptr);
}

Status ServerConnection::copyRows(const std::string& rows) {
    if (!conn_) return lost(false);
    if (PQputCopyData(conn_, rows.data(), static_cast<int>(rows.size())) == 1 && wait_.flush(conn_)) return {};
    if (PQstatus(conn_) != CONNECTION_OK) return lost(false);
    // The server ended the COPY early, refusing a row: its verdict.
    PgResult r(wait_.result(conn_));
    ++roundTrips;
    while (PGresult* more = wait_.result(conn_)) PQclear(more);
    return outcome(std::move(r), nullptr);
}

Status ServerConnection::copyEnd(const char* abandon) {
    if (!conn_ || PQputCopyEnd(conn_, abandon) != 1 || !wait_.flush(conn_)) return lost(false);
    PgResult r(wait_.result(conn_));
    ++roundTrips;
    while (PGresult* more = wait_.result(conn_)) PQclear(more);
    return outcome(std::move(r), nullptr);
}

int ServerConnection::takeNotifications(const std::string& channel, bool readSocket,
                                        std::vector<std::string>* payloads) {
    if (!isConnected()) return 0;
    // Read twice: a connection the server ended sends its last words, and only the read after
    // them meets the end of the stream, which closes it here (the caller then reconnects).
    if (readSocket && (!PQconsumeInput(conn_) || !PQconsumeInput(conn_))) return 0;
    int n = 0;
    const int self = PQbackendPID(conn_);
    while (PGnotify* note = PQnotifies(conn_)) {
        if (note->be_pid != self && channel == note->relname) {
            ++n;
            if (payloads) payloads->emplace_back(note->extra ? note->extra : "");
        }
        PQfreemem(note);
    }
    return n;
}

}  // namespace engine::detail
