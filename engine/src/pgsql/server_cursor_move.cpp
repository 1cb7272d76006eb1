// server_cursor_move.cpp — opening, moving, record numbers, refresh and bookmarks of a
// ServerCursor (see server_cursor.h).
#include "server_cursor.h"

#include "password.h"
#include "values.h"

#include <thread>

namespace engine::detail {

ServerCursor::ServerCursor(std::string location, ServerTable table, const PasswordList& passwords,
                           const SessionTies& ties, OpenMode mode, Access access)
    : location_(std::move(location)),
      table_(std::move(table)),
      conn_(table_.connection, passwords, &ties),
      mode_(mode),
      access_(access),
      writable_(access == Access::ReadWrite),
      mark_(ties) {}

ServerCursor::~ServerCursor() = default;  // closing the connection releases its locks

Status ServerCursor::open() {
    if (Status s = conn_.connect(); !s) return s;
    if (Status s = readServerTable(conn_, table_, &info_); !s) return s;
    if (!info_.passwordHash.empty()) {
        // The session's list is read through the connection's reference to it.
        bool fits = false;
        for (const std::string& p : conn_.passwords())
            if ((fits = verifyPassword(info_.passwordHash, p))) break;
        if (!fits) return fail(InsufficientRights, text::kRights);
    }
    autoIncField_ = assignedField(info_.schema);
    scratch_.resize(info_.schema.fields.size());
    return takeOpenLock();
}

Status ServerCursor::takeOpenLock() {
    // With the lock, in the same statement: whether this server is a standby, and what this
    // role may do with the table. A role that may read but not write it, or a standby, opens
    // it read-only, as a file this user cannot write: no record locks, every change refused up
    // front. Row-level security or rights on some columns only would hide records or fields,
    // which the numbering and the record reads cannot work with: refused.
    PgResult r;
    const char* fn = mode_ == OpenMode::Exclusive ? "pg_try_advisory_lock" : "pg_try_advisory_lock_shared";
    const std::string blocks = info_.meta + "te_blocks", tables = info_.meta + "te_tables";
    auto lacks = [](const std::string& what, const char* right, const std::string& object) {
        return "CASE WHEN NOT " + what + "(" + object + ", '" + right + "') THEN '" + right + " on ' || " + object +
            " END";
    };
    const std::string missing = "concat_ws(', ', " + lacks("has_table_privilege", "INSERT", "$2::text") + ", " +
        lacks("has_table_privilege", "UPDATE", "$2::text") + ", " + lacks("has_table_privilege", "DELETE", "$2::text") +
        ", " + lacks("has_table_privilege", "UPDATE", "$3::text") + ", " +
        lacks("has_table_privilege", "INSERT", "$4::text") + ", " + lacks("has_table_privilege", "UPDATE", "$4::text") +
        ", " + lacks("has_table_privilege", "DELETE", "$4::text") + ", " +
        lacks("has_sequence_privilege", "USAGE", "pg_get_serial_sequence($2::text, '_rid')") + ")";
    for (int attempt = 0;; ++attempt) {
        if (Status s = conn_.exec(std::string("SELECT ") + fn +
                                      "($1::bigint), pg_is_in_recovery(), has_table_privilege($2::text, 'SELECT'),"
                                      " row_security_active($2::text), " +
                                      missing + ", has_table_privilege($2::text, 'INSERT, UPDATE, DELETE')",
                                  {std::to_string(info_.oid), info_.records, tables, blocks}, &r);
            !s)
            return s;
        if (r.boolean(0, 0)) break;
        if (attempt == kLockAttempts - 1) {
            conn_.close();
            return fail(TableBusy, text::kBusy);
        }
        std::this_thread::sleep_for(kLockRetryDelay);
    }
    if (!r.boolean(0, 2) || r.boolean(0, 3)) {
        conn_.close();
        return fail(InsufficientRights, text::kRights,
                    !r.boolean(0, 2)
                        ? "Missing: SELECT on " + info_.records + " (rights on some of its columns are not enough)"
                        : "Row-level security hides records of " + info_.records + " from this role.");
    }
    const bool standby = r.boolean(0, 1);
    readOnlyWhy_ = standby     ? "The database server is a standby: it takes no changes."
        : r.text(0, 4).empty() ? ""
                               : "Missing: " + r.text(0, 4);
    writable_ = access_ == Access::ReadWrite && readOnlyWhy_.empty();
    // A role given some of the rights to write but not all: a missing grant, told as such.
    missingGrant_ = access_ == Access::ReadWrite && !standby && !readOnlyWhy_.empty() && r.boolean(0, 5);
    if (standby) {
        // A standby takes no LISTEN: other clients' commits are not seen as they happen.
    } else if (conn_.holderName() == conn_.applicationName() || !writable_) {
        if (Status s = conn_.exec("LISTEN " + quoteName(info_.channel())); !s) return s;
    } else {
        // The application name cut the holder's name: the whole of it goes beside it, with
        // the listening (one round trip), for a refused lock to name this holder in full. A
        // schema made before the table for it, or a user without the right to write it,
        // keeps the cut name.
        const std::string holders = info_.meta + "te_holders";
        std::vector<PgResult> results;
        const std::vector<Status> done = conn_.pipeline(
            {{"LISTEN " + quoteName(info_.channel()), {}},
             {"WITH gone AS (DELETE FROM " + holders +
                  " h WHERE pid <> pg_backend_pid() AND NOT EXISTS (SELECT 1 FROM"
                  " pg_stat_activity a WHERE a.pid = h.pid AND a.application_name = h.appname)) INSERT INTO " +
                  holders +
                  " VALUES(pg_backend_pid(), $1, $2) ON CONFLICT (pid) DO UPDATE SET appname = excluded.appname,"
                  " holder = excluded.holder",
              {conn_.applicationName(), conn_.holderName()}}},
            &results);
        if (!done[0]) return done[0];
    }
    generation_ = conn_.generation();
    lockedRid_ = 0;
    return {};
}

Status ServerCursor::ready() {
    if (request_.ticket != 0) {
        conn_.drop(request_.ticket);
        request_ = {};
    }
    // Reading what the server sent unasked also shows a connection it ended (a restart, a
    // failover): reconnecting then is silent, not the operation's failure.
    pollChanges();
    if (!conn_.isConnected() || conn_.generation() != generation_) {
        const std::int64_t relock = lockedRid_;  // the record in edit, its lock gone with the connection
        if (!conn_.isConnected())
            if (Status s = conn_.connect(); !s) return s;
        dropCaches();
        ++changes_;  // what happened meanwhile is unknown
        if (Status s = takeOpenLock(); !s) return s;
        if (relock != 0 && writable_) {
            // Before anything else, the record's lock again: held by another now, the edit
            // cannot go on (and the post's version check guards the record either way).
            PgResult r;
            if (Status s =
                    conn_.exec("SELECT pg_try_advisory_lock($1::int, $2::int)",
                               {std::to_string(lockKey()), std::to_string(static_cast<std::int32_t>(relock))}, &r);
                !s)
                return s;
            if (!r.boolean(0, 0)) return lockedBy(relock);
            lockedRid_ = relock;
        }
        pollChanges();
    }
    return {};
}

void ServerCursor::pollChanges() {
    // Notifications that came in behind a read ahead are read with its answer.
    if (ahead_.ticket != 0) (void)conn_.arrived(ahead_.ticket);
    const int n = conn_.takeNotifications(info_.channel());
    if (n > 0 || unseen_) {
        changes_ += static_cast<std::uint64_t>(n);
        unseen_ = false;
        dropCaches();
    }
}

std::uint64_t ServerCursor::changeStamp() const noexcept {
    // The server sends a notification of a commit before it answers a later statement, so
    // those that came in with the last operation's answers are counted here: the stamp after
    // a call that asked the server tells every commit made before the call. Nothing is read
    // from the socket; the caches go at the next operation (ServerCursor is never const).
    auto* self = const_cast<ServerCursor*>(this);
    if (const int n = self->conn_.takeNotifications(info_.channel(), false); n > 0) {
        self->changes_ += static_cast<std::uint64_t>(n);
        self->unseen_ = true;
    }
    return changes_;
}

std::uint64_t ServerCursor::watchChanges() noexcept {
    // Between calls only a read ahead may be in flight: its answer is read first (without
    // waiting), for the notifications behind it.
    if (ahead_.ticket != 0) (void)conn_.arrived(ahead_.ticket);
    if (const int n = conn_.takeNotifications(info_.channel()); n > 0) {
        changes_ += static_cast<std::uint64_t>(n);
        unseen_ = true;
    }
    return changes_;
}

void ServerCursor::dropCaches() {
    dropAhead();
    count_ = -1;
    blocksLoaded_ = false;
    window_.forgetNeighbours();
}

std::string ServerCursor::selectList() const {
    std::string cols = "_rid, _ver, _ord";
    for (const FieldDesc& f : info_.schema.fields) cols += ", " + quoteName(f.name);
    return cols;
}

ServerRow ServerCursor::rowFrom(const PgResult& r, int row, int firstCol) const {
    ServerRow out;
    out.rid = r.integer(row, firstCol);
    out.version = r.integer(row, firstCol + 1);
    out.ord = r.bytes(row, firstCol + 2);
    out.values.reserve(info_.schema.fields.size());
    for (std::size_t i = 0; i < info_.schema.fields.size(); ++i)
        out.values.push_back(valueFromResult(info_.schema.fields[i], r, row, firstCol + 3 + static_cast<int>(i)));
    return out;
}

Status ServerCursor::readRows(const std::string& tail, const std::vector<PgParam>& params, bool backwards,
                              std::vector<ServerRow>* rows) {
    PgResult r;
    if (Status s = conn_.exec("SELECT " + selectList() + " FROM " + info_.records + " " + tail, params, &r); !s)
        return s;
    const std::size_t from = rows->size();
    for (int i = 0; i < r.rows(); ++i) rows->push_back(rowFrom(r, i));
    if (backwards) std::reverse(rows->begin() + static_cast<std::ptrdiff_t>(from), rows->end());
    return {};
}

Status ServerCursor::fetchRid(std::int64_t rid, std::vector<ServerRow>* rows) {
    return readRows("WHERE _rid = $1", {std::to_string(rid)}, false, rows);
}

Status ServerCursor::fetchFirst(int limit, std::vector<Row>* rows) {
    return readRows("ORDER BY _ord LIMIT $1", {std::to_string(limit)}, false, rows);
}

Status ServerCursor::fetchLast(int limit, std::vector<Row>* rows) {
    return readRows("ORDER BY _ord DESC LIMIT $1", {std::to_string(limit)}, true, rows);
}

Status ServerCursor::fetchAfter(const Row& row, int limit, std::vector<Row>* rows) {
    if (takeAhead(row, true, rows)) return {};
    return readRows("WHERE _ord > $1 ORDER BY _ord LIMIT $2", {byteaParam(row.ord), std::to_string(limit)}, false,
                    rows);
}

Status ServerCursor::fetchBefore(const Row& row, int limit, std::vector<Row>* rows) {
    if (takeAhead(row, false, rows)) return {};
    return readRows("WHERE _ord < $1 ORDER BY _ord DESC LIMIT $2", {byteaParam(row.ord), std::to_string(limit)}, true,
                    rows);
}

void ServerCursor::readAhead(const Row& row, bool forward, int limit) {
    dropAhead();
    const std::string tail =
        forward ? "WHERE _ord > $1 ORDER BY _ord LIMIT $2" : "WHERE _ord < $1 ORDER BY _ord DESC LIMIT $2";
    ahead_.ticket = conn_.sendAhead({{"SELECT " + selectList() + " FROM " + info_.records + " " + tail,
                                      {byteaParam(row.ord), std::to_string(limit)}}});
    ahead_.forward = forward;
    ahead_.from = row.ord;
}

void ServerCursor::dropAhead() {
    if (ahead_.ticket != 0) conn_.drop(ahead_.ticket);
    ahead_ = {};
}

bool ServerCursor::takeAhead(const Row& row, bool forward, std::vector<Row>* rows) {
    if (ahead_.ticket == 0 || ahead_.forward != forward || ahead_.from != row.ord) {
        dropAhead();
        return false;
    }
    std::vector<PgResult> results;
    const std::vector<Status> done = conn_.take(ahead_.ticket, &results);
    ahead_ = {};
    // A commit announced before the rows were taken may have come before their read or after
    // it: they are read again, and the next operation drops what else was read before it.
    if (const int n = conn_.takeNotifications(info_.channel(), false); n > 0) {
        changes_ += static_cast<std::uint64_t>(n);
        unseen_ = true;
        return false;
    }
    if (done.empty() || !done.front()) return false;  // read again, failing as a read does
    const PgResult& r = results.front();
    const std::size_t from = rows->size();
    for (int i = 0; i < r.rows(); ++i) rows->push_back(rowFrom(r, i));
    if (!forward) std::reverse(rows->begin() + static_cast<std::ptrdiff_t>(from), rows->end());
    return true;
}

Status ServerCursor::setToBegin() noexcept {
    return onOwnThread([&] { return window_.setToBegin(); });
}

Status ServerCursor::setToEnd() noexcept {
    return onOwnThread([&] { return window_.setToEnd(); });
}

Status ServerCursor::first() noexcept {
    return onOwnThread([&] { return window_.first(); });
}

Status ServerCursor::last() noexcept {
    return onOwnThread([&] { return window_.last(); });
}

Status ServerCursor::next() noexcept {
    return onOwnThread([&] { return window_.next(); });
}

Status ServerCursor::prior() noexcept {
    return onOwnThread([&] { return window_.prior(); });
}

Status ServerCursor::read(Record* out) noexcept {
    return onOwnThread([&] { return window_.read(out); });
}

Status ServerCursor::loadCount() {
    if (count_ >= 0) return {};
    PgResult r;
    if (Status s =
            conn_.exec("SELECT count FROM " + info_.meta + "te_tables WHERE id = $1", {std::to_string(info_.id)}, &r);
        !s)
        return s;
    if (r.rows() != 1) return fail(TableNotFound, text::kTableNotFound).with("The table was dropped on the server.");
    count_ = r.integer(0, 0);
    return {};
}

Status ServerCursor::loadBlocks() {
    if (blocksLoaded_) return {};
    PgResult r;
    if (Status s = conn_.exec("SELECT lo, cnt FROM " + info_.meta + "te_blocks WHERE tbl = $1 ORDER BY lo",
                              {std::to_string(info_.id)}, &r);
        !s)
        return s;
    blockLo_.clear();
    blockCounts_.clear();
    for (int i = 0; i < r.rows(); ++i) {
        blockLo_.push_back(r.bytes(i, 0));
        const std::int64_t cnt = r.integer(i, 1);
        if (cnt < 0) return fail(Corrupt, text::kCorrupt).with("A numbering block has a negative count.");
        blockCounts_.push(cnt);
    }
    if (blockLo_.empty() || !blockLo_.front().empty())
        return fail(Corrupt, text::kCorrupt).with("The record numbering has no first block.");
    count_ = blockCounts_.total();
    blocksLoaded_ = true;
    return {};
}

std::size_t ServerCursor::blockOf(const std::string& ord) const {
    // The last block whose lo is <= ord; the first block's lo is empty, so there is one.
    const auto it = std::upper_bound(blockLo_.begin(), blockLo_.end(), ord);
    return static_cast<std::size_t>(it - blockLo_.begin()) - 1;
}

void ServerCursor::noteBlockCount(const std::string& lo, std::int64_t cnt) {
    if (!blocksLoaded_) return;
    const auto it = std::lower_bound(blockLo_.begin(), blockLo_.end(), lo);
    if (it == blockLo_.end() || *it != lo) {
        blocksLoaded_ = false;
        return;
    }
    blockCounts_.set(static_cast<std::size_t>(it - blockLo_.begin()), cnt);
}

Status ServerCursor::recordCount(std::int64_t* out) noexcept {
    return onOwnThread([&] {
        if (Status s = ready(); !s) return s;
        if (Status s = loadCount(); !s) return s;
        *out = count_;
        return Status{};
    });
}

Status ServerCursor::seqNo(std::int64_t* out) noexcept {
    return onOwnThread([&] {
        if (!window_.onRecord()) return fail(NoCurrentRecord, text::kNoRecord);
        if (Status s = ready(); !s) return s;
        if (window_.seq() == 0) {
            if (Status s = loadBlocks(); !s) return s;
            const std::size_t b = blockOf(cur().ord);
            PgResult r;
            if (Status s = conn_.exec("SELECT count(*) FROM " + info_.records + " WHERE _ord >= $1 AND _ord < $2",
                                      {byteaParam(blockLo_[b]), byteaParam(cur().ord)}, &r);
                !s)
                return s;
            window_.setSeq(blockCounts_.before(b) + r.integer(0, 0) + 1);
        }
        *out = window_.seq();
        return Status{};
    });
}

Status ServerCursor::setSeqNo(std::int64_t n) noexcept {
    return onOwnThread([&] {
        if (Status s = ready(); !s) return s;
        if (Status s = releaseLock(); !s) return s;
        if (n < 1) {
            window_.placeOff(Position::BeforeFirst);
            return signal(AtBeginning);
        }
        // Twice at most: blocks read before another client's commit was announced may point
        // past the records; read afresh, they match.
        for (int attempt = 0; attempt < 2; ++attempt) {
            if (Status s = loadBlocks(); !s) return s;
            if (n > count_) {
                window_.placeOff(Position::AfterLast);
                return signal(AtEnd);
            }
            std::int64_t before = 0;
            std::vector<ServerRow> rows;
            const PgStatement read = pageAt(n, &before);
            if (Status s = readRows(read.sql, read.params, false, &rows); !s) return s;
            if (static_cast<std::int64_t>(rows.size()) > before) {
                window_.placeOn(std::move(rows), static_cast<std::size_t>(before), n);
                return Status{};
            }
            blocksLoaded_ = false;
            count_ = -1;
        }
        return fail(Corrupt, text::kCorrupt).with("The record numbering does not match the records.");
    });
}

PgStatement ServerCursor::pageAt(std::int64_t n, std::int64_t* before) {
    // The block holding record n, and n's place in it.
    std::int64_t skip = 0;
    const std::size_t b = blockCounts_.locate(n, &skip);
    // A page around the record: a few before it when its block has them.
    *before = std::min<std::int64_t>(skip, kMinPage / 2);
    const int page = window_.jumpPage();
    return {"WHERE _ord >= $1 ORDER BY _ord OFFSET $2 LIMIT $3",
            {byteaParam(blockLo_[b]), std::to_string(skip - *before), std::to_string(*before + page)}};
}

Status ServerCursor::requestSeqNo(std::int64_t n) noexcept {
    return onOwnThread([&] {
        if (Status s = ready(); !s) return s;  // drops an earlier request's answer
        if (Status s = releaseLock(); !s) return s;
        if (n < 1) {
            window_.placeOff(Position::BeforeFirst);
            return signal(AtBeginning);
        }
        if (Status s = loadBlocks(); !s) return s;
        if (n > count_) {
            window_.placeOff(Position::AfterLast);
            return signal(AtEnd);
        }
        std::int64_t before = 0;
        PgStatement read = pageAt(n, &before);
        read.sql = "SELECT " + selectList() + " FROM " + info_.records + " " + read.sql;
        request_.ticket = conn_.sendAhead({std::move(read)});
        request_.n = n;
        request_.before = before;
        return Status{};
    });
}

bool ServerCursor::requestArrived() noexcept {
    assert(mark_.onOwnThread());
    return request_.ticket == 0 || conn_.arrived(request_.ticket);
}

Status ServerCursor::settleRequest() noexcept {
    return onOwnThread([&] {
        if (request_.ticket == 0) return Status{};
        const Request asked = request_;
        request_ = {};
        std::vector<PgResult> results;
        const std::vector<Status> done = conn_.take(asked.ticket, &results);
        if (done.empty() || !done.front()) return done.empty() ? fail(Internal, text::kInternal) : done.front();
        const PgResult& r = results.front();
        if (r.rows() <= asked.before) {
            // Numbering read before another client's commit was announced: the move made again
            // as setSeqNo makes it, with the numbering read afresh.
            blocksLoaded_ = false;
            count_ = -1;
            return setSeqNo(asked.n);
        }
        std::vector<ServerRow> rows;
        for (int i = 0; i < r.rows(); ++i) rows.push_back(rowFrom(r, i));
        window_.placeOn(std::move(rows), static_cast<std::size_t>(asked.before), asked.n);
        return Status{};
    });
}

Status ServerCursor::prepareNumbering() noexcept {
    return onOwnThread([&] {
        if (Status s = ready(); !s) return s;
        return loadBlocks();
    });
}

Status ServerCursor::refresh() noexcept {
    return onOwnThread([&] {
        if (Status s = ready(); !s) return s;
        dropCaches();
        return window_.reread();
    });
}

Status ServerCursor::bookmark(std::string* out) noexcept {
    return onOwnThread([&] { return window_.bookmark(out); });
}

Status ServerCursor::gotoBookmark(const std::string& mark) noexcept {
    return onOwnThread([&] { return window_.gotoBookmark(mark); });
}

}  // namespace engine::detail
