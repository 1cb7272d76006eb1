// server_cursor.h — ServerCursor, the engine's Cursor over one table on a database server.
//
// Position and the records around it: the row window (row_window.h), which this cursor feeds
// as its RowSource: a page (values, _rid, _ver, _ord) is read with one keyset query, so that
// next/prior within it need no round trip. Other clients' commits arrive as notifications on the table's channel; they are
// read off the socket without a round trip before each operation (pollChanges), or taken
// from the answers already read when changeStamp() is asked; they are counted in changes_
// (the change stamp). Each names its record and what became of it (noteChange): a record
// modified in place drops the rows held only when they hold it; inserts, deletes and moves
// drop the neighbours, the record count and what was learned of the table's ends. What they
// named is kept for takeChanges, so that a window re-reads only what others changed.
// Record numbers: the numbering blocks (lo, cnt) stay on the server, which works out their
// running sums in the statement that needs them: record n is one query that finds its block
// and reads the records from the block's lo, skipping fewer than a block's worth; the current
// record's number is one query too (the counts of the blocks before its own, plus a count
// within it). Each sends back a page or a number, whatever the table's size.
// Opening costs two round trips after connecting: the description, then the open lock, the
// rights, the listening, the record count and the first page in one pipeline, so that the
// first window needs no round trip of its own.
// The table's ends: a read that came back short tells that no record lies beyond its last
// row (noneAfter_, noneBefore_), so a step onto the end of the table reads nothing; what
// others commit drops that with the other caches. That, the first page and the count read
// with the open lock are kept only while no other connection of this process made a round
// trip: a commit it made and returned from may not have been announced to this connection
// yet, and a call made after it must see it.
// The connection is the cursor's own: its advisory locks are the table's open lock (shared
// or exclusive) and the record lock held in lockedRid_. When it is lost, the next operation
// reconnects and takes the open lock again; a record lock is then gone with the old
// connection, and a post checks the record's version as always.
// Reads ahead: once moves one way read past a page the window asks for the next (readAhead),
// sent without waiting (ServerConnection::sendAhead); the refill from that edge takes it, read
// by then. Dropped, and never shown, when a notification came in before it was taken (another
// client's commit may be in it or not), at a jump, a write, a refresh or a move the other way
// (the window's doing). A jump by record number can be requested the same way (requestSeqNo):
// a newer request drops the older one's answer.
// Files: server_cursor_move.cpp (moves, numbers, refresh, bookmarks), server_cursor_write.cpp
// (locks, insert, modify, remove, batches).
#pragma once

#include "connection.h"
#include "row_window.h"
#include "server_table.h"
#include "store.h"
#include "texts.h"

#include <algorithm>
#include <cassert>
#include <chrono>
#include <memory>
#include <optional>
#include <vector>

namespace engine::detail {

using ServerRow = Row;

class ServerCursor final : public Cursor, private RowSource {
public:
    /// A cursor of the session whose `ties` it holds (store.h) until it is destroyed.
    ServerCursor(std::string location, ServerTable table, const PasswordList& passwords, const SessionTies& ties,
                 OpenMode mode, Access access);
    ~ServerCursor() override;
    /// Connects, reads the description, checks the password and takes the open lock.
    /// Errors as Session::openTable.
    Status open();

    const Schema& schema() const noexcept override { return info_.schema; }
    const std::string& path() const noexcept override { return location_; }
    bool canModify() const noexcept override { return writable_; }

    Status setToBegin() noexcept override;
    Status setToEnd() noexcept override;
    Status first() noexcept override;
    Status last() noexcept override;
    Status next() noexcept override;
    Status prior() noexcept override;
    Status read(Record* out) noexcept override;
    Status recordCount(std::int64_t* out) noexcept override;
    Status seqNo(std::int64_t* out) noexcept override;
    Status setSeqNo(std::int64_t n) noexcept override;
    Status requestSeqNo(std::int64_t n) noexcept override;
    bool requestArrived() noexcept override;
    Status settleRequest() noexcept override;
    Status prepareNumbering() noexcept override;
    Status refresh() noexcept override;
    Status refreshAt(const std::string& mark, int before, int after) noexcept override;
    Status bookmark(std::string* out) noexcept override;
    Status gotoBookmark(const std::string& mark) noexcept override;
    Status lockRecord() noexcept override;
    Status lockRecordAt(const std::string& mark) noexcept override;
    Status beginLockAt(const std::string& mark) noexcept override;
    Status lockOutcome(bool wait, bool* answered) noexcept override;
    Status unlockRecord() noexcept override;
    Status modify(const Record& rec) noexcept override;
    Status insert(const Record& rec) noexcept override;
    Status remove() noexcept override;
    Status insertBatch(const std::vector<Record>& recs) noexcept override;
    Status appendRecords(RecordSource& source, std::int64_t* added) noexcept override;

    /// Bulk writes keep the AutoInc values they are given (a copied table's), the counter
    /// moving past the largest; without a value one is assigned as usual.
    void keepAutoIncValues(bool keep) { keepAutoInc_ = keep; }

    /// The commits counted at the last operation's look at the notifications, and those whose
    /// notifications came in with its answers (no I/O).
    std::uint64_t changeStamp() const noexcept override;
    std::uint64_t watchChanges() noexcept override;
    void takeChanges(OthersChanges* out) noexcept override;
    int changeDescriptor() const noexcept override { return conn_.socket(); }
    const ServerTableInfo& info() const { return info_; }
    ServerConnection& connection() { return conn_; }

private:
    // Rows read per round trip: a jump reads 96 (a grid's window and the next few pages, so
    // that moving on from it has a round trip's time to read ahead before it needs a read),
    // kJumpBefore of them before the record when its block has them; moving on in one
    // direction 8, doubling up to 64 (64 at once after moves one way, and then 128 at a time
    // read ahead); a write reads the records around its place in its own round trip,
    // kMaxPage / 2 on each side. Others' notifications may still be on their way at a look: a
    // bookmark reads its record, unless no other connection of this process made a round trip
    // since this cursor's last operation and nothing was announced (pageIsCurrent).
    // A holder whose process just ended holds its locks until its server process has seen the
    // connection end, a few milliseconds: a refused lock (the open lock or a record's) is tried
    // again a few times before it is reported.
    static constexpr int kLockAttempts = 4;
    static constexpr std::chrono::milliseconds kLockRetryDelay{25};
    static constexpr int kMinPage = 8;
    static constexpr int kMaxPage = 64;
    static constexpr int kJumpBefore = kMinPage / 2;
    // A read ahead: at a held Page Down's pace (about 750 records a second) 128 records last
    // about 170 ms, several round trips to a server across a city.
    static constexpr int kAhead = 128;
    static constexpr int kJump = 96;
    static constexpr Paging kPaging{.minJump = kJump,
                                    .maxJump = kJump,
                                    .firstRun = kMinPage,
                                    .maxRun = kMaxPage,
                                    .ahead = kAhead,
                                    .bookmarkPrefix = "s",
                                    .bookmarksFromPage = false};

    /// Runs a public operation on the thread of the cursor's session (asserted), guarded
    /// (texts.h), once a record lock begun without waiting has its outcome (kept for
    /// lockOutcome).
    template <class F>
    Status onOwnThread(F&& f) noexcept {
        assert(mark_.onOwnThread());
        Status s = guarded([&] {
            if (pendingLock_ != 0) (void)advanceLock(true);
            return f();
        });
        seenTrips_ = connectionRoundTrips();
        return s;
    }

    /// Before each operation: abandons a requested move not settled, reconnects when the
    /// connection was lost (taking the open lock and the table's channel again), then reads
    /// pending notifications.
    Status ready();
    /// With `firstPage`, the record count and the first page are read in the same round trip,
    /// for the window's first read (fetchFirst) to take.
    Status takeOpenLock(bool firstPage);
    void pollChanges();
    /// Takes the notifications on the table's channel (reading the socket when `readSocket`)
    /// and counts them; what they name goes into seen_ and stale_.
    void takeNotes(bool readSocket) noexcept;
    /// One notification's payload: a kind and the record's id ("m12" modified in place, "k12"
    /// modified and moved in the order, "i12" inserted, "d12" deleted), or "*" for many
    /// records. Anything else, or more records than are worth naming, makes it unknown.
    void noteChange(std::string_view payload);
    void dropCaches();

    const ServerRow& cur() const { return window_.cur(); }
    std::string selectList() const;
    /// Runs a query whose columns are selectList() and appends its rows (reversed when the
    /// query read backwards).
    Status readRows(const std::string& tail, const std::vector<PgParam>& params, bool backwards,
                    std::vector<ServerRow>* rows);
    ServerRow rowFrom(const PgResult& r, int row, int firstCol = 0) const;
    // The window's reads (RowSource); each page in ascending order.
    Status look() override { return ready(); }
    Status fetchFirst(int limit, std::vector<Row>* rows) override;
    Status fetchLast(int limit, std::vector<Row>* rows) override;
    Status fetchAfter(const Row& row, int limit, std::vector<Row>* rows) override;
    Status fetchBefore(const Row& row, int limit, std::vector<Row>* rows) override;
    Status fetchById(std::int64_t rid, std::vector<Row>* rows) override { return fetchRid(rid, rows); }
    std::int64_t knownCount() const override { return count_; }
    std::int64_t lockedId() const override { return lockedRid_; }
    bool pageIsCurrent() const override { return pageCurrent_; }
    Status unlock() override { return releaseLock(); }
    void readAhead(const Row& row, bool forward, int limit) override;
    void dropAhead() override;
    /// The rows of the read ahead from `row` that way into *rows, when there is one, it
    /// succeeded and no notification came in before it was taken; else false, the read ahead
    /// gone either way.
    bool takeAhead(const Row& row, bool forward, std::vector<Row>* rows);
    /// The start of a jump to record n (setSeqNo, requestSeqNo): the look before an operation,
    /// the record lock released; AtBeginning when n < 1.
    Status jumpBegins(std::int64_t n);
    /// The one statement of a jump to record n: the record count, and a page of `page` records
    /// around n (kJumpBefore before it at most) found by the numbering's running sums.
    PgStatement jumpStatement(std::int64_t n, int page) const;
    /// The window placed on record n from the answer of jumpStatement(n, page); AtEnd past the
    /// last record.
    Status placeJump(std::int64_t n, int page, const PgResult& r);
    Status loadCount();
    /// After rows were read in order (ascending, as they stand in *rows from `from` on) by a
    /// query that asked for `limit` rows: when it came back short, no record lies beyond the
    /// last (forwards) or before the first (backwards); `edge` is where the read started.
    void noteEnds(const std::vector<ServerRow>& rows, std::size_t from, int limit, bool backwards,
                  const std::string& edge);
    /// What the reads told of the table's ends, dropped when a write may add records there.
    void forgetEnds() {
        noneAfter_.reset();
        noneBefore_.reset();
    }
    Status fetchRid(std::int64_t rid, std::vector<ServerRow>* rows);

    // Writes.
    Status releaseLock();
    /// The record lock's release as a statement to pipeline after a write: run only when
    /// `condition` holds ($3 on: `params`).
    PgStatement releaseAfter(const std::string& condition, std::vector<PgParam> params) const;
    /// After that statement: the lock is released when it said so.
    void noteReleased(const Status& s, const PgResult& r);
    /// Two statements to pipeline after a write: the records before and after order key `at`
    /// (an SQL expression over `params`), kMaxPage / 2 of each at most, read once the write
    /// committed, so that the window around the written place needs no round trip of its own.
    std::vector<PgStatement> neighbourReads(const std::string& at, const std::vector<PgParam>& params) const;
    /// After a write whose neighbourReads' answers are `before` and `after` (both succeeded):
    /// on `written`, between them; without one (a removal), on the first record after, else
    /// the last before. False, and nothing changed, when there is no record to stand on.
    bool placeAmong(const PgResult& before, std::vector<ServerRow> written, const PgResult& after, std::int64_t seq);
    Status holdLock(bool* took);
    /// The record's lock tried and the record read after it, in one round trip: the statuses
    /// and answers of the two.
    std::vector<Status> tryLockAndRead(std::int64_t rid, std::vector<PgResult>* results);
    std::vector<PgStatement> lockAndRead(std::int64_t rid) const;
    /// Moves on the lock beginLockAt began: takes its answer when it came (with `wait`,
    /// waiting for it), and after a refusal sends the next attempt once the delay passed.
    /// True when the outcome is known: then it is in lockResult_ and nothing is pending.
    bool advanceLock(bool wait);
    Status lockedBy(std::int64_t rid);
    Status refuseWrite() const;
    Status checkRecord(const Record& rec, bool forInsert, std::vector<const Value*>* use);
    Status staleRecord(std::int64_t rid);
    /// After a write whose commit went unconfirmed (`lost`, the connection gone): reconnects
    /// and reads the records `tail` selects as stored now into *now; `lost` when the server
    /// cannot be reached, the outcome still unknown.
    Status storedAfterLoss(const Status& lost, const std::string& tail, const std::vector<PgParam>& params,
                           std::vector<ServerRow>* now);
    /// `lost` saying the change was not committed (the stored record shows it).
    static Status notSaved(Status lost);
    /// Whether `row` holds the values written (the assigned field aside).
    bool holds(const ServerRow& row, const std::vector<const Value*>& wrote) const;
    Status keyViolation() const;
    /// Inside a transaction: keeps every other write off the numbering blocks until it ends.
    Status lockBlocks();
    Status splitBlock(const std::string& lo);
    Status insertRows(const Record* recs, std::size_t count, const char* label, std::int64_t first, std::int64_t* added,
                      RecordSource* source);
    std::int32_t lockKey() const { return static_cast<std::int32_t>(info_.oid); }

    std::string location_;
    ServerTable table_;
    ServerConnection conn_;
    ServerTableInfo info_;
    OpenMode mode_;
    Access access_;
    bool writable_;  // asked for, and allowed by the role and the server
    std::string readOnlyWhy_;  // why not allowed: a standby, the rights missing
    bool missingGrant_ = false;  // some rights to write given, not all
    int generation_ = 0;  // the connection generation the open lock was taken on
    int autoIncField_ = -1;  // the field the store assigns (assignedField), or -1
    bool keepAutoInc_ = false;

    RowWindow window_{*this, kPaging};
    std::int64_t count_ = -1;  // -1: not known
    std::optional<std::vector<ServerRow>> firstPage_;  // read with the open lock, for the first fetchFirst
    std::optional<std::string> noneAfter_;  // no record's order key is greater than this
    std::optional<std::string> noneBefore_;  // nor less than this
    bool countFromOpen_ = false;  // count_ was read with the open lock
    bool pageCurrent_ = false;  // at the last ready(): nothing seen that the window's page may lack
    // The process's round trips when this cursor's last operation ended: any made since were
    // another connection's, whose commits this cursor may not have been told of yet.
    std::uint64_t seenTrips_ = 0;
    std::int64_t lockedRid_ = 0;
    // A record lock begun without waiting (beginLockAt): the record (0: none), the attempt in
    // flight (0: none, the next one due at retryAt_), the attempts made, and the outcome not
    // yet told by lockOutcome.
    std::int64_t pendingLock_ = 0;
    ServerConnection::Ticket lockTicket_ = 0;
    int lockTries_ = 0;
    std::chrono::steady_clock::time_point retryAt_;
    std::optional<Status> lockResult_;
    std::uint64_t changes_ = 0;
    // What counted commits made stale, for the next operation to drop (changeStamp() counts
    // without dropping): only the rows held
    // (records modified in place: the count and numbering hold), or everything.
    enum class Stale : std::uint8_t { Nothing, Rows, All };
    Stale stale_ = Stale::Nothing;
    OthersChanges seen_;  // what others changed since takeChanges last handed it over
    static constexpr std::size_t kMaxNamed = 256;  // records named in seen_ before it says unknown
    std::vector<Value> scratch_;
    struct Ahead {
        ServerConnection::Ticket ticket = 0;
        bool forward = true;
        std::string from;  // the order key of the row it reads from
    } ahead_;
    struct Request {
        ServerConnection::Ticket ticket = 0;
        std::int64_t n = 0;  // the record asked for
        int page = 0;  // the records read from its page
    } request_;
    SessionTies::Mark mark_;
};

}  // namespace engine::detail
