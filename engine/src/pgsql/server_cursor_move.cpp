// server_cursor_move.cpp — opening, moving, record numbers, refresh and bookmarks of a
// ServerCursor (see server_cursor.h).
#include "server_cursor.h"

#include "password.h"
#include "values.h"

#include <charconv>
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
    // Reading what the server sent unasked also shows a connection it ended (a restart, a
    // failover): reconnecting then is silent, not the operation's failure.
    pollChanges();
    if (!conn_.isConnected() || conn_.generation() != generation_) {
        const std::int64_t relock = lockedRid_;  // the record in edit, its lock gone with the connection
        if (!conn_.isConnected())
            if (Status s = conn_.connect(); !s) return s;
        dropCaches();
        ++changes_;  // what happened meanwhile is unknown
        seen_.unknown = true;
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
    takeNotes(true);
    // Records modified in place leave the count and the numbering as they were; the rows
    // held go only when one of them changed.
    if (stale_ == Stale::All)
        dropCaches();
    else if (stale_ == Stale::Rows)
        window_.forgetNeighbours(true);
    stale_ = Stale::Nothing;
}

void ServerCursor::takeNotes(bool readSocket) noexcept {
    try {
        std::vector<std::string> payloads;
        const int n = conn_.takeNotifications(info_.channel(), readSocket, &payloads);
        if (n <= 0) return;
        changes_ += static_cast<std::uint64_t>(n);
        for (const std::string& p : payloads) noteChange(p);
    } catch (...) {
        // Out of memory with notifications taken: a commit was seen, which is not known.
        ++changes_;
        seen_.unknown = true;
        stale_ = Stale::All;
    }
}

void ServerCursor::noteChange(std::string_view payload) {
    // The payload only decides what to read again; a malformed one means anything changed.
    std::int64_t rid = 0;
    const char kind = payload.empty() ? '\0' : payload.front();
    if (payload.size() > 1) {
        const char* end = payload.data() + payload.size();
        const auto [at, ec] = std::from_chars(payload.data() + 1, end, rid);
        if (ec != std::errc() || at != end || rid <= 0) rid = 0;
    }
    if (kind == 'm' && rid != 0) {
        if (seen_.modified.size() < kMaxNamed) {
            seen_.modified.push_back("s" + std::to_string(rid));
        } else {
            seen_.unknown = true;
        }
        if (stale_ == Stale::Nothing && window_.holds(rid)) stale_ = Stale::Rows;
        return;
    }
    if ((kind == 'k' || kind == 'i' || kind == 'd') && rid != 0)
        seen_.reordered = true;
    else
        seen_.unknown = true;
    stale_ = Stale::All;
}

void ServerCursor::takeChanges(OthersChanges* out) noexcept {
    *out = std::move(seen_);
    seen_ = OthersChanges{};
    if (out->unknown) out->modified.clear();
}

std::uint64_t ServerCursor::changeStamp() const noexcept {
    // The server sends a notification of a commit before it answers a later statement, so
    // those that came in with the last operation's answers are counted here: the stamp after
    // a call that asked the server tells every commit made before the call. Nothing is read
    // from the socket; the caches go at the next operation (ServerCursor is never const).
    const_cast<ServerCursor*>(this)->takeNotes(false);
    return changes_;
}

std::uint64_t ServerCursor::watchChanges() noexcept {
    // Between calls nothing is in flight: what the socket holds is notifications only.
    takeNotes(true);
    return changes_;
}

void ServerCursor::dropCaches() {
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
    return readRows("WHERE _ord > $1 ORDER BY _ord LIMIT $2", {byteaParam(row.ord), std::to_string(limit)}, false,
                    rows);
}

Status ServerCursor::fetchBefore(const Row& row, int limit, std::vector<Row>* rows) {
    return readRows("WHERE _ord < $1 ORDER BY _ord DESC LIMIT $2", {byteaParam(row.ord), std::to_string(limit)}, true,
                    rows);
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
            // The block holding record n, and n's place in it.
            std::int64_t skip = 0;
            const std::size_t b = blockCounts_.locate(n, &skip);
            // A page around the record: a few before it when its block has them.
            const std::int64_t before = std::min<std::int64_t>(skip, kMinPage / 2);
            std::vector<ServerRow> rows;
            const int page = window_.jumpPage();
            if (Status s =
                    readRows("WHERE _ord >= $1 ORDER BY _ord OFFSET $2 LIMIT $3",
                             {byteaParam(blockLo_[b]), std::to_string(skip - before), std::to_string(before + page)},
                             false, &rows);
                !s)
                return s;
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

Status ServerCursor::refreshAt(const std::string& mark, int before, int after) noexcept {
    return onOwnThread([&] {
        const std::int64_t rid = window_.bookmarkId(mark);
        if (rid == 0) return fail(InvalidArgument, "Invalid bookmark.");
        // Others' commits were announced (ready() dropped what they made stale): the record,
        // the records around it, the count and the record's number (from the numbering
        // blocks' counts before its block and the records before it in its block) are read
        // in one round trip, so that the window then steps through rows at hand.
        if (Status s = ready(); !s) return s;
        const std::string id = std::to_string(rid);
        const std::string tbl = std::to_string(info_.id);
        const std::string from = "SELECT " + selectList() + " FROM " + info_.records;
        const std::string at = "(SELECT _ord FROM " + info_.records + " WHERE _rid = $1)";
        const std::string blocks = info_.meta + "te_blocks";
        const auto page = [](int n) { return std::to_string(std::clamp(n, 1, 4 * kMaxPage)); };
        const std::vector<PgStatement> statements = {
            {from + " WHERE _rid = $1", {id}},
            {from + " WHERE _ord < " + at + " ORDER BY _ord DESC LIMIT $2", {id, page(before)}},
            {from + " WHERE _ord > " + at + " ORDER BY _ord LIMIT $2", {id, page(after)}},
            {"SELECT count FROM " + info_.meta + "te_tables WHERE id = $1", {tbl}},
            {"SELECT ((SELECT coalesce(sum(cnt), 0) FROM " + blocks +
                 " WHERE tbl = $2 AND lo < b.lo) + (SELECT count(*) FROM " + info_.records +
                 " WHERE _ord >= b.lo AND _ord < o.ord) + 1)::bigint FROM (SELECT _ord AS ord FROM " + info_.records +
                 " WHERE _rid = $1) o, LATERAL (SELECT lo FROM " + blocks +
                 " WHERE tbl = $2 AND lo <= o.ord ORDER BY lo DESC LIMIT 1) b",
             {id, tbl}},
        };
        std::vector<PgResult> results;
        const std::vector<Status> done = conn_.pipeline(statements, &results);
        for (const Status& s : done)
            if (!s) return s;
        if (results[0].rows() != 1) return fail(RecordDeleted, text::kDeleted);
        if (lockedRid_ != rid)
            if (Status s = releaseLock(); !s) return s;
        // Read in statements of their own, the parts may disagree when another commit came
        // between them: then the record alone, its number unknown (that commit's
        // notification brings another re-read).
        ServerRow row = rowFrom(results[0], 0);
        const std::int64_t seq = results[4].rows() == 1 ? results[4].integer(0, 0) : 0;
        if (results[3].rows() == 1) count_ = results[3].integer(0, 0);
        if (seq <= 0 || seq > count_ || !placeAmong(results[1], {std::move(row)}, results[2], seq))
            window_.placeOn({rowFrom(results[0], 0)}, 0, 0);
        return Status{};
    });
}

Status ServerCursor::bookmark(std::string* out) noexcept {
    return onOwnThread([&] { return window_.bookmark(out); });
}

Status ServerCursor::gotoBookmark(const std::string& mark) noexcept {
    return onOwnThread([&] { return window_.gotoBookmark(mark); });
}

}  // namespace engine::detail
