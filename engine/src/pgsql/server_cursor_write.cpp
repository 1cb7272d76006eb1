// server_cursor_write.cpp — record locks and writes of a ServerCursor: insert, modify and
// remove each one statement (the record, its numbering block, the record count and the
// announcement to other clients together, so a lost connection leaves all or nothing),
// change detection by the record's version in the statement itself, and batches in one
// transaction.
#include "server_cursor.h"

#include "values.h"

#include <chrono>
#include <thread>
#include <utility>

namespace engine::detail {
namespace {

bool isUniqueViolation(const std::string& state) { return state == "23505"; }

}  // namespace

Status ServerCursor::refuseWrite() const {
    if (missingGrant_) return fail(InsufficientRights, text::kRights, readOnlyWhy_);
    if (!writable_) return fail(ReadOnlyTable, text::kReadOnlyTable, readOnlyWhy_);
    return {};
}

Status ServerCursor::keyViolation() const {
    std::string names;
    for (int i = 0; i < info_.schema.keyFieldCount; ++i) names += (i ? ", " : "") + info_.schema.fields[i].name;
    return fail(KeyViolation, text::kKeyViolation, "Key: " + names);
}

Status ServerCursor::lockedBy(std::int64_t rid) {
    // The holder's connection names itself in its application name, and in full beside it
    // when that cut the name (a schema made before the table for it has only the former).
    const std::vector<PgParam> params = {std::to_string(info_.oid), std::to_string(static_cast<std::uint32_t>(rid))};
    const std::string holder = " FROM pg_locks l JOIN pg_stat_activity a ON a.pid = l.pid";
    const std::string where =
        " WHERE l.locktype = 'advisory' AND l.classid = $1::bigint::oid AND l.objid = $2::bigint::oid"
        " AND l.objsubid = 2 AND l.granted LIMIT 1";
    // The database role too: people sharing a machine's account log in as roles of their own.
    PgResult r;
    Status s = conn_.exec("SELECT coalesce(h.holder, a.application_name), a.usename" + holder + " LEFT JOIN " +
                              info_.meta + "te_holders h ON h.pid = a.pid AND h.appname = a.application_name" + where,
                          params, &r);
    if (!s && conn_.sqlState() == "42P01")
        s = conn_.exec("SELECT a.application_name, a.usename" + holder + where, params, &r);
    if (!s) return s;
    std::string who = holderOfApplicationName(r.rows() == 1 ? r.text(0, 0) : "");
    if (r.rows() == 1 && !r.isNull(0, 1)) who += ", database role " + r.text(0, 1);
    return fail(RecordLocked, text::kLocked, who);
}

Status ServerCursor::releaseLock() {
    if (lockedRid_ == 0) return {};
    const std::int64_t rid = lockedRid_;
    lockedRid_ = 0;
    if (!conn_.isConnected() || conn_.generation() != generation_) return {};  // gone with the connection
    return conn_.exec("SELECT pg_advisory_unlock($1::int, $2::int)",
                      {std::to_string(lockKey()), std::to_string(static_cast<std::int32_t>(rid))});
}

PgStatement ServerCursor::releaseAfter(const std::string& condition, std::vector<PgParam> params) const {
    // The current record's lock: held, or taken earlier in the same pipeline.
    params.insert(params.begin(), {std::to_string(lockKey()), std::to_string(static_cast<std::int32_t>(cur().rid))});
    return {"SELECT pg_advisory_unlock($1::int, $2::int) WHERE " + condition, std::move(params)};
}

void ServerCursor::noteReleased(const Status& s, const PgResult& r) {
    if (s && r.rows() == 1 && r.boolean(0, 0)) lockedRid_ = 0;
}

std::vector<PgStatement> ServerCursor::neighbourReads(const std::string& at, const std::vector<PgParam>& params) const {
    const std::string n = std::to_string(kMaxPage / 2);
    const std::string from = "SELECT " + selectList() + " FROM " + info_.records;
    return {{from + " WHERE _ord < " + at + " ORDER BY _ord DESC LIMIT " + n, params},
            {from + " WHERE _ord > " + at + " ORDER BY _ord LIMIT " + n, params}};
}

bool ServerCursor::placeAmong(const PgResult& before, std::vector<ServerRow> written, const PgResult& after,
                              std::int64_t seq) {
    std::vector<ServerRow> rows;
    for (int i = before.rows() - 1; i >= 0; --i) rows.push_back(rowFrom(before, i));
    std::size_t at = rows.size();
    for (ServerRow& row : written) rows.push_back(std::move(row));
    for (int i = 0; i < after.rows(); ++i) rows.push_back(rowFrom(after, i));
    if (rows.empty()) return false;
    // A side read short reaches the table's end.
    if (before.rows() < kMaxPage / 2) noneBefore_ = rows.front().ord;
    if (after.rows() < kMaxPage / 2) noneAfter_ = rows.back().ord;
    if (at == rows.size()) {  // removed the last record: on the one before its place
        --at;
        seq = 0;
    }
    window_.placeOn(std::move(rows), at, seq);
    return true;
}

Status ServerCursor::holdLock(bool* took) {
    *took = lockedRid_ != cur().rid;
    if (!*took) return {};
    if (Status s = releaseLock(); !s) return s;
    // Tried a few times: a holder that just ended may still hold it for a moment.
    for (int attempt = 0;; ++attempt) {
        PgResult r;
        if (Status s =
                conn_.exec("SELECT pg_try_advisory_lock($1::int, $2::int)",
                           {std::to_string(lockKey()), std::to_string(static_cast<std::int32_t>(cur().rid))}, &r);
            !s)
            return s;
        if (r.boolean(0, 0)) break;
        if (attempt == kLockAttempts - 1) {
            *took = false;
            return lockedBy(cur().rid);
        }
        std::this_thread::sleep_for(kLockRetryDelay);
    }
    lockedRid_ = cur().rid;
    return {};
}

Status ServerCursor::staleRecord(std::int64_t rid) {
    PgResult r;
    if (Status s = conn_.exec("SELECT 1 FROM " + info_.records + " WHERE _rid = $1", {std::to_string(rid)}, &r); !s)
        return s;
    return r.rows() ? fail(RecordChanged, text::kChanged) : fail(RecordDeleted, text::kDeleted);
}

Status ServerCursor::storedAfterLoss(const Status& lost, const std::string& tail, const std::vector<PgParam>& params,
                                     std::vector<ServerRow>* now) {
    // Reconnecting takes the open lock again; a record lock went with the old connection.
    Status s = ready();
    if (s) s = readRows(tail, params, false, now);
    return s ? Status{} : lost;
}

Status ServerCursor::notSaved(Status lost) {
    for (ErrorEntry& e : lost.stack)
        if (e.text == text::kUnconfirmed) e.text = text::kNotSaved;
    return lost;
}

bool ServerCursor::holds(const ServerRow& row, const std::vector<const Value*>& wrote) const {
    for (std::size_t i = 0; i < wrote.size(); ++i)
        if (static_cast<int>(i) != autoIncField_ && !(row.values[i] == *wrote[i])) return false;
    return true;
}

std::vector<PgStatement> ServerCursor::lockAndRead(std::int64_t rid) const {
    // The read is its own statement, so it sees every post committed before the lock was granted.
    return {{"SELECT pg_try_advisory_lock($1::int, $2::int)",
             {std::to_string(lockKey()), std::to_string(static_cast<std::int32_t>(rid))}},
            {"SELECT " + selectList() + " FROM " + info_.records + " WHERE _rid = $1", {std::to_string(rid)}}};
}

std::vector<Status> ServerCursor::tryLockAndRead(std::int64_t rid, std::vector<PgResult>* results) {
    return conn_.pipeline(lockAndRead(rid), results);
}

Status ServerCursor::lockRecord() noexcept {
    return onOwnThread([&] {
        if (!window_.onRecord()) return fail(NoCurrentRecord, text::kNoRecord);
        if (Status s = refuseWrite(); !s) return s;
        if (Status s = ready(); !s) return s;
        const std::int64_t rid = cur().rid;
        bool took = lockedRid_ != rid;
        std::vector<ServerRow> rows;
        Status s;
        if (took && lockedRid_ == 0) {
            std::vector<PgResult> results;
            const std::vector<Status> done = tryLockAndRead(rid, &results);
            if (!done[0]) return done[0];
            if (results[0].boolean(0, 0)) {
                lockedRid_ = rid;
                s = done[1];
                if (s)
                    for (int i = 0; i < results[1].rows(); ++i) rows.push_back(rowFrom(results[1], i));
            } else {
                took = false;  // refused: held by another, or by a holder that is just going
            }
        }
        if (lockedRid_ != rid) {
            if (s = holdLock(&took); !s) return s;
            s = fetchRid(rid, &rows);
        } else if (!took) {
            s = fetchRid(rid, &rows);
        }
        if (s && rows.empty()) s = fail(RecordDeleted, text::kDeleted);
        if (!s) {
            if (took) (void)releaseLock();
            return s;
        }
        window_.cur() = std::move(rows.front());
        return Status{};
    });
}

Status ServerCursor::lockRecordAt(const std::string& mark) noexcept {
    // A malformed bookmark, another record's lock held, or no right to lock: the move, then
    // the lock as usual.
    const std::int64_t rid = window_.bookmarkId(mark);
    if (rid == 0 || lockedRid_ != 0 || !refuseWrite().ok()) return Cursor::lockRecordAt(mark);
    return onOwnThread([&] {
        if (Status s = ready(); !s) return s;
        // The read after the lock stands for the move.
        std::vector<PgResult> results;
        const std::vector<Status> done = tryLockAndRead(rid, &results);
        if (done[0] && results[0].boolean(0, 0)) lockedRid_ = rid;
        Status s = !done[0] ? done[0] : done[1];
        if (s && results[1].rows() == 0) s = fail(RecordDeleted, text::kDeleted);
        if (!s) {
            (void)releaseLock();
            return s;
        }
        // A record of the page keeps its neighbours, while they are as current as the page.
        if (!pageCurrent_ || !window_.placeInPage(rowFrom(results[1], 0)))
            window_.placeOn({rowFrom(results[1], 0)}, 0, 0);
        if (lockedRid_ == rid) return Status{};
        // Refused: on the record now; the lock is tried as lockRecord tries it (a holder that
        // is just going lets go within a few attempts).
        return lockRecord();
    });
}

Status ServerCursor::beginLockAt(const std::string& mark) noexcept {
    if (pendingLock_ != 0) {  // an earlier one not yet told: settled first, its outcome dropped
        bool answered = true;
        (void)lockOutcome(true, &answered);
    }
    // What lockRecordAt would not do in one round trip, it does now, waiting.
    const std::int64_t rid = window_.bookmarkId(mark);
    if (rid == 0 || lockedRid_ != 0 || !refuseWrite().ok()) return lockRecordAt(mark);
    return onOwnThread([&] {
        if (Status s = ready(); !s) return s;
        lockResult_.reset();
        pendingLock_ = rid;
        lockTries_ = 1;
        lockTicket_ = conn_.sendAhead(lockAndRead(rid));
        return Status{};
    });
}

bool ServerCursor::advanceLock(bool wait) {
    auto finish = [&](Status s) {
        pendingLock_ = 0;
        lockTicket_ = 0;
        lockResult_ = std::move(s);
        return true;
    };
    while (pendingLock_ != 0) {
        const std::int64_t rid = pendingLock_;
        if (lockTicket_ == 0) {  // refused before: the next attempt once its delay passed
            if (std::chrono::steady_clock::now() < retryAt_) {
                if (!wait) return false;
                std::this_thread::sleep_until(retryAt_);
            }
            if (Status s = ready(); !s) return finish(s);
            lockTicket_ = conn_.sendAhead(lockAndRead(rid));
            ++lockTries_;
        }
        if (!wait && !conn_.arrived(lockTicket_)) return false;
        std::vector<PgResult> results;
        const std::vector<Status> done = conn_.take(std::exchange(lockTicket_, 0), &results);
        if (done[0] && results[0].boolean(0, 0)) lockedRid_ = rid;
        Status s = !done[0] ? done[0] : done[1];
        if (s && results[1].rows() == 0) s = fail(RecordDeleted, text::kDeleted);
        if (!s) {
            (void)releaseLock();
            return finish(s);
        }
        // On the record as it is stored now, whether the lock was granted or not.
        window_.placeOn({rowFrom(results[1], 0)}, 0, 0);
        if (lockedRid_ == rid) return finish({});
        // Refused: held by another, or by a holder that is just going, which lets go within
        // a few attempts.
        if (lockTries_ >= kLockAttempts) return finish(lockedBy(rid));
        retryAt_ = std::chrono::steady_clock::now() + kLockRetryDelay;
    }
    return true;
}

Status ServerCursor::lockOutcome(bool wait, bool* answered) noexcept {
    assert(mark_.onOwnThread());
    *answered = true;
    return guarded([&] {
        if (pendingLock_ != 0 && !advanceLock(wait)) {
            *answered = false;
            return Status{};
        }
        Status s = lockResult_.value_or(Status{});
        lockResult_.reset();
        return s;
    });
}

Status ServerCursor::unlockRecord() noexcept {
    assert(mark_.onOwnThread());
    return guarded([&] {
        if (pendingLock_ != 0) {
            // Given up before its outcome: the release goes right behind the attempt in flight
            // (run only when the lock was granted), so waiting for that attempt's answer is
            // all it costs; no further attempt is made.
            if (lockTicket_ != 0) {
                const std::string rid = std::to_string(static_cast<std::uint32_t>(pendingLock_));
                conn_.drop(conn_.sendAhead(
                    {{"SELECT pg_advisory_unlock($1::int, $2::int) FROM pg_locks WHERE locktype = 'advisory'"
                      " AND pid = pg_backend_pid() AND classid = $3::bigint::oid AND objid = $4::bigint::oid"
                      " AND objsubid = 2 AND granted",
                      {std::to_string(lockKey()), std::to_string(static_cast<std::int32_t>(pendingLock_)),
                       std::to_string(info_.oid), rid}}}));
                std::vector<PgResult> results;
                const std::vector<Status> done = conn_.take(std::exchange(lockTicket_, 0), &results);
                if (done[0] && done[1] && results[1].rows() == 1) window_.placeOn({rowFrom(results[1], 0)}, 0, 0);
            }
            pendingLock_ = 0;
            lockResult_.reset();
            return Status{};
        }
        (void)releaseLock();  // a lock whose release did not reach the server ends with its connection
        return Status{};
    });
}

Status ServerCursor::checkRecord(const Record& rec, bool forInsert, std::vector<const Value*>* use) {
    return checkRecordFields(info_.schema, autoIncField_, rec, forInsert ? nullptr : &cur().values, &scratch_, use,
                             toServerForm);
}

Status ServerCursor::lockBlocks() {
    // A write statement takes its lock on te_blocks before it takes its snapshot, so once
    // this transaction ends every write sees the blocks as it left them: none adds a record
    // to a block that was split or dropped after the write chose it.
    return conn_.exec("LOCK TABLE " + info_.meta + "te_blocks IN EXCLUSIVE MODE");
}

Status ServerCursor::splitBlock(const std::string& lo) {
    // A block of twice the target splits at its middle record, in a transaction of its own:
    // the numbering stays right whether or not it happens.
    const std::string tbl = std::to_string(info_.id);
    auto run = [&]() -> Status {
        if (Status s = lockBlocks(); !s) return s;
        PgResult r;
        if (Status s = conn_.exec("SELECT cnt FROM " + info_.meta + "te_blocks WHERE tbl = $1 AND lo = $2",
                                  {tbl, byteaParam(lo)}, &r);
            !s)
            return s;
        if (r.rows() != 1) return {};
        const std::int64_t cnt = r.integer(0, 0);
        if (cnt <= 2 * info_.blockTarget) return {};
        const std::int64_t keep = cnt / 2;
        if (Status s =
                conn_.exec("SELECT _ord FROM " + info_.records + " WHERE _ord >= $1 ORDER BY _ord OFFSET $2 LIMIT 1",
                           {byteaParam(lo), std::to_string(keep)}, &r);
            !s)
            return s;
        if (r.rows() != 1) return {};
        const std::string mid = r.bytes(0, 0);
        if (Status s = conn_.exec("UPDATE " + info_.meta + "te_blocks SET cnt = $3 WHERE tbl = $1 AND lo = $2",
                                  {tbl, byteaParam(lo), std::to_string(keep)});
            !s)
            return s;
        return conn_.exec("INSERT INTO " + info_.meta + "te_blocks VALUES($1, $2, $3)",
                          {tbl, byteaParam(mid), std::to_string(cnt - keep)});
    };
    if (Status s = conn_.exec("BEGIN"); !s) return s;
    Status s = run();
    return s ? conn_.exec("COMMIT") : ((void)conn_.exec("ROLLBACK"), s);
}

Status ServerCursor::insert(const Record& rec) noexcept {
    return onOwnThread([&] {
        if (Status s = refuseWrite(); !s) return s;
        if (Status s = ready(); !s) return s;
        std::vector<const Value*> use;
        if (Status s = checkRecord(rec, true, &use); !s) return s;
        // The new record may lie past what the reads told of the table's ends.
        firstPage_.reset();
        forgetEnds();
        const Schema& schema = info_.schema;
        const std::string tbl = std::to_string(info_.id);
        // The autoinc value is taken from the table's counter in the insert's own statement:
        // the counter's row is locked until the insert commits, so concurrent inserters get
        // distinct values, and a value goes with a record committed or with none.
        const std::string next = "(SELECT next FROM tot)";
        if (autoIncField_ >= 0) scratch_[static_cast<std::size_t>(autoIncField_)] = std::int64_t{0};  // a placeholder
        std::vector<PgParam> params = {tbl, info_.channel()};
        std::string cols, values;
        if (schema.keyFieldCount > 0) {
            params.push_back(byteaParam(orderKey(schema, use)));
            cols = "_ord";
            values = "$3";
            if (autoIncField_ >= 0 && autoIncField_ < schema.keyFieldCount) {
                // The placeholder's 9 bytes in the order key replaced by the value's.
                const std::size_t at = orderKey(schema, use, autoIncField_).size();
                values = "overlay($3::bytea placing '\\x02'::bytea || int8send(" + next +
                    " # (-9223372036854775808)::bigint) from " + std::to_string(at + 1) + " for 9)";
            }
        }
        for (std::size_t i = 0; i < schema.fields.size(); ++i) {
            cols += (cols.empty() ? "" : ", ") + quoteName(schema.fields[i].name);
            if (static_cast<int>(i) == autoIncField_) {
                values += (values.empty() ? "" : ", ") + next;
                continue;
            }
            params.push_back(valueParam(schema.fields[i], *use[i]));
            values += (values.empty() ? "$" : ", $") + std::to_string(params.size());
        }
        // The counter's row is locked first, then the numbering block's, as a removal does:
        // two writers never wait for each other the other way round.
        const std::string blocks = info_.meta + "te_blocks";
        // The records around the new one go with it (one round trip): the new record is the
        // one the session's _rid sequence gave last.
        std::vector<PgStatement> statements = {
            {"WITH tot AS (UPDATE " + info_.meta + "te_tables SET count = count + 1" +
                 (autoIncField_ >= 0 ? ", next_autoinc = next_autoinc + 1" : "") +
                 " WHERE id = $1 RETURNING count, next_autoinc - 1 AS next), ins AS (INSERT INTO " + info_.records +
                 "(" + cols + ") VALUES(" + values + ") RETURNING " + selectList() + "), blk AS (UPDATE " + blocks +
                 " SET cnt = cnt + 1 WHERE tbl = $1 AND lo = (SELECT lo FROM " + blocks +
                 " WHERE tbl = $1 AND lo <= (SELECT _ord FROM ins) ORDER BY lo DESC LIMIT 1) RETURNING lo, cnt),"
                 " note AS (SELECT pg_notify($2, 'i' || (SELECT _rid FROM ins)) AS x) SELECT ins.*, blk.lo, blk.cnt, "
                 "tot.count FROM ins, blk, "
                 "tot, note",
             params}};
        for (PgStatement& read : neighbourReads("(SELECT _ord FROM " + info_.records + " WHERE _rid = lastval())", {}))
            statements.push_back(std::move(read));
        std::vector<PgResult> results;
        const std::vector<Status> done = conn_.pipeline(statements, &results);
        Status s = done[0];
        const PgResult& r = results[0];
        if (!s && conn_.outcomeUnknown()) {
            // The commit went unconfirmed: a record under the key with the values written is
            // this insert's. Without a key (or with an assigned one) nothing tells, and the
            // error says so.
            if (schema.keyFieldCount == 0 || (autoIncField_ >= 0 && autoIncField_ < schema.keyFieldCount)) return s;
            std::vector<ServerRow> now;
            if (Status r = storedAfterLoss(s, "WHERE _ord = $1", {params[2]}, &now); !r) return r;
            if (now.empty()) return notSaved(s);
            if (!holds(now.front(), use)) return s;
            window_.placeOn(std::move(now), 0, 0);
            return Status{};
        }
        if (!s && isUniqueViolation(conn_.sqlState())) return keyViolation();
        if (!s && autoIncField_ >= 0 && conn_.sqlState() == "22003")  // the counter is past the field's range
            return fail(ValueOutOfRange, text::kOutOfRange,
                        "Field: " + schema.fields[static_cast<std::size_t>(autoIncField_)].name);
        if (!s) return s;
        if (r.rows() != 1) return fail(Corrupt, text::kCorrupt).with("The record numbering has no block for a record.");
        const int extra = 3 + static_cast<int>(schema.fields.size());
        const std::string lo = r.bytes(0, extra);
        const std::int64_t cnt = r.integer(0, extra + 1);
        // Committed: what follows cannot undo it, so no failure of theirs is the insert's (a
        // lock not released goes with its connection; an unsplit block stays sound).
        (void)releaseLock();
        if (!done[1] || !done[2] || !placeAmong(results[1], {rowFrom(r, 0)}, results[2], 0))
            window_.placeOn({rowFrom(r, 0)}, 0, 0);
        if (count_ >= 0) count_ = r.integer(0, extra + 2);
        countFromOpen_ = false;
        if (cnt > 2 * info_.blockTarget) (void)splitBlock(lo);
        return Status{};
    });
}

Status ServerCursor::modify(const Record& rec) noexcept {
    return onOwnThread([&] {
        if (!window_.onRecord()) return fail(NoCurrentRecord, text::kNoRecord);
        if (Status s = refuseWrite(); !s) return s;
        if (Status s = ready(); !s) return s;
        std::vector<const Value*> use;
        if (Status s = checkRecord(rec, false, &use); !s) return s;
        const Schema& schema = info_.schema;
        const ServerRow was = cur();
        const std::string ord = schema.keyFieldCount > 0 ? orderKey(schema, use) : was.ord;
        firstPage_.reset();
        if (ord != was.ord) forgetEnds();  // the record may move past what the reads told of the ends
        bool took = false;
        if (Status s = holdLock(&took); !s) return s;
        // $1 the channel, $2 and $3 the record and the version it was read at.
        std::vector<PgParam> params = {info_.channel(), std::to_string(was.rid), std::to_string(was.version)};
        std::string sets = "_ver = _ver + 1";
        if (schema.keyFieldCount > 0) {
            params.push_back(byteaParam(ord));
            sets += ", _ord = $4";
        }
        // Only the fields that changed: the version check guarantees that the others hold
        // what was read, and a large value left alone is not sent again.
        for (std::size_t i = 0; i < schema.fields.size(); ++i) {
            if (static_cast<int>(i) == autoIncField_) continue;  // assigned on insert, never changed
            if (*use[i] == was.values[i]) continue;
            params.push_back(valueParam(schema.fields[i], *use[i]));
            sets += ", " + quoteName(schema.fields[i].name) + " = $" + std::to_string(params.size());
        }
        const std::string blocks = info_.meta + "te_blocks";
        std::string sql = "WITH upd AS (UPDATE " + info_.records + " SET " + sets +
            " WHERE _rid = $2 AND _ver = $3 RETURNING " + selectList() + ")";
        if (ord != was.ord) {
            // The record moves in the order: one record out of its old block, into its new one.
            params.push_back(std::to_string(info_.id));
            const std::string tbl = "$" + std::to_string(params.size());
            params.push_back(byteaParam(was.ord));
            const std::string old = "$" + std::to_string(params.size());
            sql += ", ob AS (SELECT lo FROM " + blocks + " WHERE tbl = " + tbl + " AND lo <= " + old +
                " ORDER BY lo DESC LIMIT 1), nb AS (SELECT lo FROM " + blocks + " WHERE tbl = " + tbl +
                " AND lo <= $4 ORDER BY lo DESC LIMIT 1), blk AS (UPDATE " + blocks +
                " SET cnt = cnt + (CASE WHEN lo = (SELECT lo FROM nb) THEN 1 ELSE 0 END)"
                " - (CASE WHEN lo = (SELECT lo FROM ob) THEN 1 ELSE 0 END) WHERE tbl = " +
                tbl + " AND lo IN ((SELECT lo FROM ob), (SELECT lo FROM nb)) AND EXISTS (SELECT 1 FROM upd))";
        }
        // Others learn which record changed, and whether it moved in the order (ids only).
        sql += std::string(", note AS (SELECT pg_notify($1, '") + (ord != was.ord ? "k" : "m") +
            "' || _rid) AS x FROM upd) SELECT upd.*, (SELECT count(*) FROM note) FROM upd";
        // The lock's release goes with the post (one round trip), run after its commit and only
        // when the record is at the version the post wrote.
        // A record that moves takes the records around its new place with it.
        std::vector<PgStatement> statements = {
            {sql, params},
            releaseAfter("EXISTS (SELECT 1 FROM " + info_.records + " WHERE _rid = $3 AND _ver = $4)",
                         {std::to_string(was.rid), std::to_string(was.version + 1)})};
        if (ord != was.ord)
            for (PgStatement& read : neighbourReads("$1", {byteaParam(ord)})) statements.push_back(std::move(read));
        std::vector<PgResult> results;
        const std::vector<Status> done = conn_.pipeline(statements, &results);
        Status s = done[0];
        const PgResult& r = results[0];
        noteReleased(done[1], results[1]);
        if (!s && conn_.outcomeUnknown()) {
            // The commit went unconfirmed: the record's version tells whether it was stored.
            std::vector<ServerRow> now;
            if (Status r = storedAfterLoss(s, "WHERE _rid = $1", {std::to_string(was.rid)}, &now); !r) return r;
            if (now.empty()) return fail(RecordDeleted, text::kDeleted);
            if (now.front().version == was.version) return notSaved(s);
            // Another's post took the version this one would have: this one was not stored.
            if (now.front().version == was.version + 1 && !holds(now.front(), use))
                return fail(RecordChanged, text::kChanged);
            if (now.front().version != was.version + 1) return s;  // stored and changed since, or not: not known
            window_.placeOn(std::move(now), 0, 0);
            return Status{};
        }
        if (!s && isUniqueViolation(conn_.sqlState())) s = keyViolation();
        if (s && r.rows() == 0) s = staleRecord(was.rid);
        if (!s) {
            if (took) (void)releaseLock();
            return s;
        }
        (void)releaseLock();  // committed; a lock not released goes with its connection
        if (ord == was.ord) {
            // In its place: the page around it stays as it was read.
            window_.cur() = rowFrom(r, 0);
        } else if (!done[2] || !done[3] || !placeAmong(results[2], {rowFrom(r, 0)}, results[3], 0)) {
            window_.placeOn({rowFrom(r, 0)}, 0, 0);
        }
        return Status{};
    });
}

Status ServerCursor::remove() noexcept {
    return onOwnThread([&] {
        if (!window_.onRecord()) return fail(NoCurrentRecord, text::kNoRecord);
        if (Status s = refuseWrite(); !s) return s;
        if (Status s = ready(); !s) return s;
        const ServerRow was = cur();
        const std::int64_t seq = window_.seq();
        firstPage_.reset();  // a removal leaves the table's ends as the reads told them
        const std::string blocks = info_.meta + "te_blocks";
        const std::string rid32 = std::to_string(static_cast<std::int32_t>(was.rid));
        // Without a record lock held, the record's lock goes first in the same round trip, and
        // the removal runs only when this session got it; refused, the lock is taken as for a
        // post (tried again while a holder goes) and the removal sent after it.
        bool took = false;
        bool pipelinedLock = lockedRid_ == 0;
        if (!pipelinedLock)
            if (Status s = holdLock(&took); !s) return s;
        // The lock's release and the records around the removed one's place go with the removal
        // (one round trip), each run after the removal's commit; the release only when the
        // record is gone. The counter's row is locked before the numbering block's, as an
        // insert does.
        const std::vector<PgStatement> around = neighbourReads("$1", {byteaParam(was.ord)});
        std::vector<PgResult> results;
        std::vector<Status> done;
        for (;;) {
            std::vector<PgStatement> statements;
            std::vector<PgParam> params = {std::to_string(info_.id), info_.channel(), std::to_string(was.rid),
                                           std::to_string(was.version)};
            std::string held;
            if (pipelinedLock) {
                statements.push_back(
                    {"SELECT pg_try_advisory_lock($1::int, $2::int)", {std::to_string(lockKey()), rid32}});
                params.insert(params.end(),
                              {std::to_string(info_.oid), std::to_string(static_cast<std::uint32_t>(was.rid))});
                held =
                    " AND EXISTS (SELECT 1 FROM pg_locks WHERE locktype = 'advisory' AND pid = pg_backend_pid()"
                    " AND classid = $5::bigint::oid AND objid = $6::bigint::oid AND objsubid = 2 AND granted)";
            }
            statements.push_back(
                {"WITH del AS (DELETE FROM " + info_.records + " WHERE _rid = $3 AND _ver = $4" + held +
                     " RETURNING _ord, _rid), tot AS (UPDATE " + info_.meta +
                     "te_tables SET count = count - 1 WHERE id = $1 AND EXISTS (SELECT 1 FROM del) RETURNING count),"
                     " blk AS (UPDATE " +
                     blocks + " SET cnt = cnt - 1 WHERE tbl = $1 AND lo = (SELECT lo FROM " + blocks +
                     " WHERE tbl = $1 AND lo <= (SELECT _ord FROM del) ORDER BY lo DESC LIMIT 1) AND EXISTS (SELECT 1 "
                     "FROM tot)"
                     " RETURNING lo, cnt), note AS (SELECT pg_notify($2, 'd' || _rid) AS x FROM del) SELECT blk.lo, "
                     "blk.cnt, "
                     "tot.count"
                     " FROM blk, tot WHERE (SELECT count(*) FROM note) = 1",
                 params});
            statements.push_back(releaseAfter("NOT EXISTS (SELECT 1 FROM " + info_.records + " WHERE _rid = $3)",
                                              {std::to_string(was.rid)}));
            statements.push_back(around[0]);
            statements.push_back(around[1]);
            done = conn_.pipeline(statements, &results);
            if (!pipelinedLock) break;
            // A connection lost with the pipeline leaves the removal's outcome to be found out
            // as for any write.
            if (!done[0] && !conn_.outcomeUnknown()) return done[0];
            if (!done[0] || results[0].boolean(0, 0)) {
                if (done[0]) lockedRid_ = was.rid;
                took = done[0].ok();
                done.erase(done.begin());
                results.erase(results.begin());
                break;
            }
            pipelinedLock = false;  // held by another, or by a holder that is just going
            if (Status s = holdLock(&took); !s) return s;
        }
        Status s = done[0];
        const PgResult& r = results[0];
        noteReleased(done[1], results[1]);
        if (!s && conn_.outcomeUnknown()) {
            // The commit went unconfirmed: the record's absence tells that it was removed.
            std::vector<ServerRow> now;
            if (Status r = storedAfterLoss(s, "WHERE _rid = $1", {std::to_string(was.rid)}, &now); !r) return r;
            if (now.empty()) return window_.settleAfterLoss(was, 0);
            if (now.front().version == was.version) return notSaved(s);
            return fail(RecordChanged, text::kChanged);
        }
        if (s && r.rows() == 0) s = staleRecord(was.rid);
        if (!s) {
            if (took) (void)releaseLock();
            return s;
        }
        (void)releaseLock();  // committed; a lock not released goes with its connection
        if (count_ >= 0) count_ = r.integer(0, 2);
        countFromOpen_ = false;
        const std::string lo = r.bytes(0, 0);
        if (r.integer(0, 1) == 0 && !lo.empty()) {
            // An emptied block goes (the first stays, as the lower bound of every key). Left
            // in place by a lost connection, it is still a sound, empty block.
            if (Status d = conn_.exec("BEGIN"); !d) return d;
            Status d = lockBlocks();
            if (d)
                d = conn_.exec("DELETE FROM " + blocks + " WHERE tbl = $1 AND lo = $2 AND cnt = 0",
                               {std::to_string(info_.id), byteaParam(lo)});
            if (d)
                d = conn_.exec("COMMIT");
            else
                (void)conn_.exec("ROLLBACK");
            if (!d) return window_.settleAfterLoss(was, seq);  // the removal stands whatever became of this
        }
        if (done[2] && done[3] && placeAmong(results[2], {}, results[3], seq)) return Status{};
        return window_.settleAfterLoss(was, seq);
    });
}

Status ServerCursor::insertRows(const Record* recs, std::size_t count, const char* label, std::int64_t first,
                                std::int64_t* added, RecordSource* source) {
    const Schema& schema = info_.schema;
    const std::string tbl = std::to_string(info_.id);
    PgResult r;
    if (Status s =
            conn_.exec("SELECT next_autoinc FROM " + info_.meta + "te_tables WHERE id = $1 FOR UPDATE", {tbl}, &r);
        !s)
        return s;
    std::int64_t nextAuto = r.integer(0, 0);
    // The records go as one COPY in text form (every value escaped, none spliced into SQL),
    // sent in chunks as they come; the numbering is rebuilt once at the end.
    std::string cols = schema.keyFieldCount > 0 ? "_ord" : "";
    for (const FieldDesc& f : schema.fields) cols += (cols.empty() ? "" : ", ") + quoteName(f.name);
    if (Status s = conn_.copyBegin("COPY " + info_.records + "(" + cols + ") FROM STDIN"); !s) return s;
    std::int64_t done = 0;
    std::string rows;
    constexpr std::size_t kChunk = 256 * 1024;
    auto addOne = [&](const Record& rec) -> Status {
        std::vector<const Value*> use;
        Status s = checkRecord(rec, true, &use);
        if (s && autoIncField_ >= 0) {
            const auto at = static_cast<std::size_t>(autoIncField_);
            const FieldDesc& f = schema.fields[at];
            if (keepAutoInc_ && !isNull(rec[at])) {
                bool replaced = false;
                s = checkValue(f, rec[at], &scratch_[at], &replaced);
                if (s && !replaced) scratch_[at] = rec[at];
                if (s) nextAuto = std::max(nextAuto, std::get<std::int64_t>(scratch_[at]) + 1);
            } else if (nextAuto > kLongHigh) {
                s = fail(ValueOutOfRange, text::kOutOfRange, "Field: " + f.name);
            } else {
                scratch_[at] = nextAuto++;
            }
        }
        if (!s) return s.with({}, std::string(label) + std::to_string(first + done));
        if (schema.keyFieldCount > 0) appendCopyField(&rows, byteaParam(orderKey(schema, use)), true);
        for (std::size_t i = 0; i < schema.fields.size(); ++i)
            appendCopyField(&rows, valueParam(schema.fields[i], *use[i]), i == 0 && schema.keyFieldCount == 0);
        rows += '\n';
        ++done;
        if (rows.size() >= kChunk) {
            Status sent = conn_.copyRows(rows);
            rows.clear();
            return sent;
        }
        return {};
    };
    // A refused row names its place among the records written.
    auto refused = [&](Status s) {
        if (isUniqueViolation(conn_.sqlState())) {
            s = keyViolation();
            if (conn_.failedCopyLine() > 0)
                s.with({}, std::string(label) + std::to_string(first + conn_.failedCopyLine() - 1));
        }
        return s;
    };
    Status s;
    for (std::size_t i = 0; s && i < count; ++i) s = addOne(recs[i]);
    std::vector<Record> batch;
    while (s && source) {
        batch.clear();
        if (s = nextBatch(*source, &batch); !s || batch.empty()) break;
        for (const Record& rec : batch)
            if (s = addOne(rec); !s) break;
    }
    if (!s) {
        // The COPY is abandoned (when the server has not ended it already): nothing of it stays.
        if (conn_.isConnected() && conn_.sqlState().empty()) (void)conn_.copyEnd("abandoned");
        return conn_.sqlState().empty() ? s : refused(s);
    }
    if (!rows.empty()) s = conn_.copyRows(rows);
    if (s) s = conn_.copyEnd();
    if (!s) return refused(s);
    // The numbering, rebuilt once: blocks of the target size in record order.
    const std::string blocks = info_.meta + "te_blocks";
    const std::pair<std::string, std::vector<PgParam>> steps[] = {
        {"DELETE FROM " + blocks + " WHERE tbl = $1", {tbl}},
        {"INSERT INTO " + blocks +
             " SELECT $1, CASE WHEN b = 0 THEN '\\x'::bytea ELSE (array_agg(_ord ORDER BY _ord))[1] END,"
             " count(*) FROM (SELECT _ord, (row_number() OVER (ORDER BY _ord) - 1) / $2 AS b FROM " +
             info_.records + ") s GROUP BY b",
         {tbl, std::to_string(info_.blockTarget)}},
        {"INSERT INTO " + blocks + " SELECT $1, '\\x'::bytea, 0 WHERE NOT EXISTS (SELECT 1 FROM " + blocks +
             " WHERE tbl = $1)",
         {tbl}},
        {"UPDATE " + info_.meta + "te_tables SET count = (SELECT count(*) FROM " + info_.records +
             "), next_autoinc = $2"
             " WHERE id = $1",
         {tbl, std::to_string(nextAuto)}},
        {"SELECT pg_notify($1, '*')", {info_.channel()}},  // many records: not named
    };
    for (const auto& [sql, params] : steps)
        if (Status s = conn_.exec(sql, params); !s) return s;
    if (added) *added = done;
    return {};
}

Status ServerCursor::insertBatch(const std::vector<Record>& recs) noexcept {
    return onOwnThread([&] {
        if (Status s = refuseWrite(); !s) return s;
        if (Status s = ready(); !s) return s;
        if (Status s = releaseLock(); !s) return s;
        if (Status s = conn_.exec("BEGIN"); !s) return s;
        Status s = insertRows(recs.data(), recs.size(), "Batch index: ", 0, nullptr, nullptr);
        s = s ? conn_.exec("COMMIT") : ((void)conn_.exec("ROLLBACK"), s);
        dropCaches();
        window_.placeOff(Position::BeforeFirst);
        return s;
    });
}

Status ServerCursor::appendRecords(RecordSource& source, std::int64_t* added) noexcept {
    return onOwnThread([&] {
        if (added) *added = 0;
        if (Status s = refuseWrite(); !s) return s;
        if (Status s = ready(); !s) return s;
        if (Status s = releaseLock(); !s) return s;
        if (Status s = conn_.exec("BEGIN"); !s) return s;
        std::int64_t n = 0;
        Status s = insertRows(nullptr, 0, "Record ", 1, &n, &source);
        s = s ? conn_.exec("COMMIT") : ((void)conn_.exec("ROLLBACK"), s);
        if (s && added) *added = n;
        dropCaches();
        window_.placeOff(Position::BeforeFirst);
        return s;
    });
}

}  // namespace engine::detail
