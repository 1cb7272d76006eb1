// server_cursor_move.cpp — opening, moving, record numbers, refresh and bookmarks of a
// ServerCursor (see server_cursor.h).
#include "server_cursor.h"

#include "password.h"
#include "values.h"

#include <charconv>
#include <limits>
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
    Status s = takeOpenLock(true);
    seenTrips_ = connectionRoundTrips();
    return s;
}

Status ServerCursor::takeOpenLock(bool firstPage) {
    // With the lock, in the same statement: whether this server is a standby, and what this
    // role may do with the table. A role that may read but not write it, or a standby, opens
    // it read-only, as a file this user cannot write: no record locks, every change refused up
    // front. Row-level security or rights on some columns only would hide records or fields,
    // which the numbering and the record reads cannot work with: refused.
    const char* fn = mode_ == OpenMode::Exclusive ? "pg_try_advisory_lock" : "pg_try_advisory_lock_shared";
    const std::string blocks = info_.meta + "te_blocks", tables = info_.meta + "te_tables";
    auto lacks = [](const std::string& what, const char* right, const std::string& object) {
        return "CASE WHEN NOT " + what + "(" + object + ", '" + right + "') THEN '" + right + " on ' || " + object +
            " END";
    };
    // The rights to write that the role lacks, the records, te_tables and te_blocks being
    // parameters `at`, `at` + 1 and `at` + 2.
    auto missing = [&](int at) {
        const std::string rec = "$" + std::to_string(at) + "::text", tab = "$" + std::to_string(at + 1) + "::text",
                          blk = "$" + std::to_string(at + 2) + "::text";
        return "concat_ws(', ', " + lacks("has_table_privilege", "INSERT", rec) + ", " +
            lacks("has_table_privilege", "UPDATE", rec) + ", " + lacks("has_table_privilege", "DELETE", rec) + ", " +
            lacks("has_table_privilege", "UPDATE", tab) + ", " + lacks("has_table_privilege", "INSERT", blk) + ", " +
            lacks("has_table_privilege", "UPDATE", blk) + ", " + lacks("has_table_privilege", "DELETE", blk) + ", " +
            lacks("has_sequence_privilege", "USAGE", "pg_get_serial_sequence(" + rec + ", '_rid')") + ")";
    };
    const PgStatement lock = {std::string("SELECT ") + fn +
                                  "($1::bigint), pg_is_in_recovery(), has_table_privilege($2::text, 'SELECT'),"
                                  " row_security_active($2::text), " +
                                  missing(2) + ", has_table_privilege($2::text, 'INSERT, UPDATE, DELETE')",
                              {std::to_string(info_.oid), info_.records, tables, blocks}};
    // One round trip: the listening first, so that every commit after the reads that follow
    // it is announced; then the lock; then, where the application name cut the holder's name,
    // the whole of it beside it, for a refused lock to name this holder in full (only where
    // the role may write the table: as it is written below); then the record count and the
    // first page. A standby takes no LISTEN (nor any write): other clients' commits are not
    // seen as they happen there, and the failures of those statements are its answer.
    std::vector<PgStatement> statements = {{"LISTEN " + quoteName(info_.channel()), {}}, lock};
    const bool holders = access_ == Access::ReadWrite && conn_.holderName() != conn_.applicationName();
    if (holders) {
        const std::string table = info_.meta + "te_holders";
        statements.push_back(
            {"WITH ok AS (SELECT 1 WHERE NOT pg_is_in_recovery() AND " + missing(3) + " = ''), gone AS (DELETE FROM " +
                 table +
                 " h WHERE EXISTS (SELECT 1 FROM ok) AND pid <> pg_backend_pid() AND NOT EXISTS (SELECT 1 FROM"
                 " pg_stat_activity a WHERE a.pid = h.pid AND a.application_name = h.appname)) INSERT INTO " +
                 table +
                 " SELECT pg_backend_pid(), $1, $2 FROM ok ON CONFLICT (pid) DO UPDATE SET appname = excluded.appname,"
                 " holder = excluded.holder",
             {conn_.applicationName(), conn_.holderName(), info_.records, tables, blocks}});
    }
    const std::size_t reads = statements.size();
    if (firstPage) {
        statements.push_back({"SELECT count FROM " + tables + " WHERE id = $1", {std::to_string(info_.id)}});
        statements.push_back({"SELECT " + selectList() + " FROM " + info_.records + " ORDER BY _ord LIMIT $1",
                              {std::to_string(kPaging.maxJump)}});
    }
    std::vector<PgResult> results;
    const std::vector<Status> done = conn_.pipeline(statements, &results);
    if (!done[1]) return done[1];
    for (std::size_t i = reads; i < done.size(); ++i)
        if (done[i].code == Cancelled) return done[i];  // the user's cancel ends the open
    PgResult r = std::move(results[1]);
    for (int attempt = 1; !r.boolean(0, 0); ++attempt) {
        // A holder whose process just ended keeps its locks a moment: tried again. What was read
        // before the lock was granted is not kept.
        firstPage = false;
        if (attempt == kLockAttempts) {
            conn_.close();
            return fail(TableBusy, text::kBusy);
        }
        std::this_thread::sleep_for(kLockRetryDelay);
        if (Status s = conn_.exec(lock.sql, lock.params, &r); !s) return s;
    }
    if (!r.boolean(0, 2) || r.boolean(0, 3)) {
        conn_.close();
        return fail(InsufficientRights, text::kRights,
                    !r.boolean(0, 2)
                        ? "Missing: SELECT on " + info_.records + " (rights on some of its columns are not enough)"
                        : "Row-level security hides records of " + info_.records + " from this role.");
    }
    const bool standby = r.boolean(0, 1);
    if (!standby && !done[0]) return done[0];
    readOnlyWhy_ = standby     ? "The database server is a standby: it takes no changes."
        : r.text(0, 4).empty() ? ""
                               : "Missing: " + r.text(0, 4);
    writable_ = access_ == Access::ReadWrite && readOnlyWhy_.empty();
    // A role given some of the rights to write but not all: a missing grant, told as such.
    missingGrant_ = access_ == Access::ReadWrite && !standby && !readOnlyWhy_.empty() && r.boolean(0, 5);
    // The reads' failures are the open's.
    for (std::size_t i = reads; firstPage && i < done.size(); ++i)
        if (!done[i]) return done[i];
    if (firstPage && results[reads].rows() == 1) {
        count_ = results[reads].integer(0, 0);
        countFromOpen_ = true;
        const PgResult& page = results[reads + 1];
        firstPage_.emplace();
        for (int i = 0; i < page.rows(); ++i) firstPage_->push_back(rowFrom(page, i));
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
    const std::uint64_t changes = changes_;
    pageCurrent_ = connectionRoundTrips() == seenTrips_ && stale_ == Stale::Nothing;
    if (!pageCurrent_) {
        // Another connection of this process made a round trip since this cursor's last
        // operation (or a commit was counted and not yet acted on): what may have changed
        // without an announcement yet is read again.
        firstPage_.reset();
        forgetEnds();
        if (countFromOpen_) count_ = -1;
        countFromOpen_ = false;
    }
    pollChanges();
    if (changes_ != changes) pageCurrent_ = false;
    if (!conn_.isConnected() || conn_.generation() != generation_) {
        pageCurrent_ = false;
        const std::int64_t relock = lockedRid_;  // the record in edit, its lock gone with the connection
        if (!conn_.isConnected())
            if (Status s = conn_.connect(); !s) return s;
        dropCaches();
        ++changes_;  // what happened meanwhile is unknown
        seen_.unknown = true;
        if (Status s = takeOpenLock(false); !s) return s;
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
        // Notifications behind answers still owed come off the socket with those answers.
        if (readSocket) conn_.readArrived();
        std::vector<std::string> payloads;
        const int n = conn_.takeNotifications(info_.channel(), readSocket, &payloads);
        if (n <= 0) return;
        changes_ += static_cast<std::uint64_t>(n);
        dropAhead();  // the rows read ahead may hold any record named, or be past it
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
    // Between calls answers may still be on their way (a read ahead, a lock, a requested
    // move): what came of them is read first, without waiting, for the notifications behind.
    takeNotes(true);
    return changes_;
}

void ServerCursor::dropCaches() {
    dropAhead();
    count_ = -1;
    countFromOpen_ = false;
    firstPage_.reset();
    forgetEnds();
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

void ServerCursor::noteEnds(const std::vector<ServerRow>& rows, std::size_t from, int limit, bool backwards,
                            const std::string& edge) {
    if (rows.size() - from >= static_cast<std::size_t>(limit)) return;
    if (backwards)
        noneBefore_ = rows.size() > from ? rows[from].ord : edge;
    else
        noneAfter_ = rows.size() > from ? rows.back().ord : edge;
}

Status ServerCursor::fetchFirst(int limit, std::vector<Row>* rows) {
    std::optional<std::vector<ServerRow>> page = std::move(firstPage_);
    firstPage_.reset();
    const std::size_t from = rows->size();
    // The page read with the open lock serves when it holds as many rows, or the whole table.
    if (page && (static_cast<int>(page->size()) >= limit || static_cast<int>(page->size()) < kPaging.maxJump)) {
        const std::size_t n = std::min(page->size(), static_cast<std::size_t>(limit));
        rows->insert(rows->end(), std::make_move_iterator(page->begin()),
                     std::make_move_iterator(page->begin() + static_cast<std::ptrdiff_t>(n)));
    } else if (Status s = readRows("ORDER BY _ord LIMIT $1", {std::to_string(limit)}, false, rows); !s) {
        return s;
    }
    noteEnds(*rows, from, limit, false, {});
    noteEnds(*rows, from, std::numeric_limits<int>::max(), true, {});  // nothing before the first
    return {};
}

Status ServerCursor::fetchLast(int limit, std::vector<Row>* rows) {
    // The last record's number is the record count: read with the rows when it is not known.
    const std::size_t from = rows->size();
    if (count_ < 0) {
        std::vector<PgResult> results;
        const std::vector<Status> done =
            conn_.pipeline({{"SELECT count FROM " + info_.meta + "te_tables WHERE id = $1", {std::to_string(info_.id)}},
                            {"SELECT " + selectList() + " FROM " + info_.records + " ORDER BY _ord DESC LIMIT $1",
                             {std::to_string(limit)}}},
                           &results);
        if (!done[1]) return done[1];
        if (done[0] && results[0].rows() == 1) {
            count_ = results[0].integer(0, 0);
            countFromOpen_ = false;
        }
        for (int i = results[1].rows() - 1; i >= 0; --i) rows->push_back(rowFrom(results[1], i));
    } else if (Status s = readRows("ORDER BY _ord DESC LIMIT $1", {std::to_string(limit)}, true, rows); !s) {
        return s;
    }
    noteEnds(*rows, from, limit, true, {});
    noteEnds(*rows, from, std::numeric_limits<int>::max(), false, {});  // nothing after the last
    return {};
}

Status ServerCursor::fetchAfter(const Row& row, int limit, std::vector<Row>* rows) {
    if (noneAfter_ && row.ord >= *noneAfter_) return {};  // the table ends there
    if (takeAhead(row, true, rows)) return {};
    const std::size_t from = rows->size();
    if (Status s = readRows("WHERE _ord > $1 ORDER BY _ord LIMIT $2", {byteaParam(row.ord), std::to_string(limit)},
                            false, rows);
        !s)
        return s;
    noteEnds(*rows, from, limit, false, row.ord);
    return {};
}

Status ServerCursor::fetchBefore(const Row& row, int limit, std::vector<Row>* rows) {
    if (noneBefore_ && row.ord <= *noneBefore_) return {};  // the table starts there
    if (takeAhead(row, false, rows)) return {};
    const std::size_t from = rows->size();
    if (Status s = readRows("WHERE _ord < $1 ORDER BY _ord DESC LIMIT $2", {byteaParam(row.ord), std::to_string(limit)},
                            true, rows);
        !s)
        return s;
    noteEnds(*rows, from, limit, true, row.ord);
    return {};
}

void ServerCursor::readAhead(const Row& row, bool forward, int limit) {
    dropAhead();
    if (forward ? noneAfter_ && row.ord >= *noneAfter_ : noneBefore_ && row.ord <= *noneBefore_)
        return;  // nothing lies that way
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
    // it: they are read again, and the next operation drops what else the commits touched.
    const std::uint64_t seen = changes_;
    takeNotes(false);
    if (changes_ != seen) return false;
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
    countFromOpen_ = false;
    return {};
}

Status ServerCursor::recordCount(std::int64_t* out) noexcept {
    return onOwnThread([&] {
        if (Status s = ready(); !s) return s;
        if (Status s = loadCount(); !s) return s;
        *out = count_;
        return Status{};
    });
}

namespace {

Status numberingCorrupt(const char* why) { return fail(Corrupt, text::kCorrupt).with(why); }

}  // namespace

Status ServerCursor::seqNo(std::int64_t* out) noexcept {
    return onOwnThread([&] {
        if (!window_.onRecord()) return fail(NoCurrentRecord, text::kNoRecord);
        if (Status s = ready(); !s) return s;
        if (window_.seq() == 0) {
            // One statement: the block holding the record, the counts of the blocks before it
            // and the records of its own before it.
            const std::string blocks = info_.meta + "te_blocks";
            PgResult r;
            if (Status s =
                    conn_.exec("SELECT p.total, p.least, (SELECT count(*) FROM " + info_.records +
                                   " WHERE _ord >= b.lo AND _ord < $2) FROM (SELECT lo FROM " + blocks +
                                   " WHERE tbl = $1 AND lo <= $2 ORDER BY lo DESC LIMIT 1) b, LATERAL (SELECT"
                                   " coalesce(sum(cnt::integer), 0) AS total, coalesce(min(cnt), 0) AS least FROM " +
                                   blocks + " WHERE tbl = $1 AND lo < b.lo) p",
                               {std::to_string(info_.id), byteaParam(cur().ord)}, &r);
                !s)
                return s;
            if (r.rows() != 1) return numberingCorrupt("The record numbering has no first block.");
            if (r.integer(0, 1) < 0) return numberingCorrupt("A numbering block has a negative count.");
            window_.setSeq(r.integer(0, 0) + r.integer(0, 2) + 1);
        }
        *out = window_.seq();
        return Status{};
    });
}

Status ServerCursor::setSeqNo(std::int64_t n) noexcept {
    return onOwnThread([&] {
        if (Status s = jumpBegins(n); !s) return s;
        const int page = window_.jumpPage();
        const PgStatement jump = jumpStatement(n, page);
        PgResult r;
        if (Status s = conn_.exec(jump.sql, jump.params, &r); !s) return s;
        return placeJump(n, page, r);
    });
}

Status ServerCursor::jumpBegins(std::int64_t n) {
    if (Status s = ready(); !s) return s;  // (drops an earlier request's answer)
    if (Status s = releaseLock(); !s) return s;
    if (n < 1) {
        window_.placeOff(Position::BeforeFirst);
        return signal(AtBeginning);
    }
    return {};
}

PgStatement ServerCursor::jumpStatement(std::int64_t n, int page) const {
    // One statement: the running sums of the block counts find the block holding record n
    // ($2) and the records before it, summed from the nearer end of the table (the record
    // count $1's row holds, which every write keeps with the blocks), so that the server
    // goes over half the blocks at most; a page around the record is read from the block's
    // start, with a few records before it ($3 at most) when its block has them. Beside
    // each row: the record count and the records before the block; one row of those alone
    // when no record is read.
    const std::string blocks = info_.meta + "te_blocks";
    const std::string total = "(SELECT total FROM c)";
    return {
        "WITH c AS (SELECT count AS total FROM " + info_.meta +
            "te_tables WHERE id = $1), a AS (SELECT lo, upto - cnt AS before FROM (SELECT lo, cnt,"
            " sum(cnt::integer) OVER (ORDER BY lo ROWS UNBOUNDED PRECEDING) AS upto FROM " +
            blocks + " WHERE tbl = $1) s WHERE upto >= $2::bigint LIMIT 1), d AS (SELECT lo, " + total +
            " - after AS before FROM (SELECT lo, sum(cnt::integer) OVER (ORDER BY lo DESC ROWS UNBOUNDED"
            " PRECEDING) AS after FROM " +
            blocks + " WHERE tbl = $1) s WHERE " + total +
            " - after < $2::bigint LIMIT 1), b AS (SELECT * FROM a WHERE $2::bigint <= " + total +
            " / 2 UNION ALL SELECT * FROM d WHERE $2::bigint > " + total +
            " / 2) SELECT c.total, b.before, r.* FROM c LEFT JOIN b ON true LEFT JOIN LATERAL (SELECT " + selectList() +
            " FROM " + info_.records +
            " WHERE _ord >= b.lo ORDER BY _ord OFFSET greatest($2::bigint - 1 - b.before - $3::bigint, 0)"
            " LIMIT $4::bigint) r ON true",
        {std::to_string(info_.id), std::to_string(n), std::to_string(kJumpBefore), std::to_string(kJumpBefore + page)}};
}

Status ServerCursor::placeJump(std::int64_t n, int page, const PgResult& r) {
    if (r.rows() < 1) return fail(TableNotFound, text::kTableNotFound).with("The table was dropped on the server.");
    count_ = r.integer(0, 0);
    countFromOpen_ = false;
    if (n > count_) {
        window_.placeOff(Position::AfterLast);
        return signal(AtEnd);
    }
    constexpr int kFirstCol = 2;
    if (r.isNull(0, 1) || r.isNull(0, kFirstCol))
        return numberingCorrupt("The record numbering does not match the records.");
    const std::int64_t skip = n - 1 - r.integer(0, 1);  // n's place in its block
    const auto before = static_cast<std::size_t>(std::min<std::int64_t>(skip, kJumpBefore));
    std::vector<ServerRow> rows;
    for (int i = 0; i < r.rows(); ++i) rows.push_back(rowFrom(r, i, kFirstCol));
    if (rows.size() <= before) return numberingCorrupt("The record numbering does not match the records.");
    noteEnds(rows, 0, kJumpBefore + page, false, {});
    if (skip == static_cast<std::int64_t>(before) && r.integer(0, 1) == 0) noneBefore_ = rows.front().ord;
    window_.placeOn(std::move(rows), before, n);
    return Status{};
}

Status ServerCursor::requestSeqNo(std::int64_t n) noexcept {
    return onOwnThread([&] {
        if (Status s = jumpBegins(n); !s) return s;
        if (count_ >= 0 && n > count_) {  // past the known count: no round trip to learn it
            window_.placeOff(Position::AfterLast);
            return signal(AtEnd);
        }
        request_.page = window_.jumpPage();
        request_.ticket = conn_.sendAhead({jumpStatement(n, request_.page)});
        request_.n = n;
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
        return placeJump(asked.n, asked.page, results.front());
    });
}

Status ServerCursor::prepareNumbering() noexcept {
    // The numbering stays on the server: what a number needs is the record count.
    return onOwnThread([&] {
        if (Status s = ready(); !s) return s;
        return loadCount();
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
