// counted_cursor.h — the dataset's adapter over the engine's cursor: forwards every call and
// counts the calls that reach the engine, by name, so that what an action costs in engine
// calls can be measured (TDataSet::engineCalls()). The accessors of what was read at open
// (schema, path, canModify) and the change stamp (no I/O, or a look without a round trip:
// watchChanges, takeChanges, changeDescriptor) are not counted. A call made while another
// waits on a server is refused (TSession::waiting).
#pragma once

#include <datasets/session.h>
#include <datasets/texts.h>
#include <engine/engine.h>

#include <array>
#include <cstddef>
#include <memory>
#include <utility>

namespace dataset_detail {

// Owns the engine's cursor and stands in for it. Most operations pass through count(), which first
// checks the session, then counts, then forwards. The methods that bypass it stay usable from the
// event loop that runs inside a waiting call, so moving one of them into count() would make it
// fail there with TableBusy.
class CountedCursor final : public engine::Cursor {
public:
    // Each value is an index into both counts_ and kNames: Read is 6, so its calls are in
    // counts_[6] and its name is the seventh string. A new kind has to go in at the same place in
    // both lists.
    enum Call {
        SetToBegin,
        SetToEnd,
        First,
        Last,
        Next,
        Prior,
        Read,
        RecordCount,
        SeqNo,
        SetSeqNo,
        RequestSeqNo,
        SettleRequest,
        PrepareNumbering,
        Refresh,
        RefreshAt,
        Bookmark,
        GotoBookmark,
        LockRecord,
        LockRecordAt,
        BeginLockAt,
        LockOutcome,
        UnlockRecord,
        Modify,
        Insert,
        Remove,
        InsertBatch,
        AppendRecords,
        // Must stay last: as the number of kinds above it, here 27, it sizes both arrays.
        CallKinds
    };
    // The order must follow Call exactly. The compiler rejects too many names but not too few: a
    // forgotten one shifts those after it and leaves a null pointer at the end.
    static constexpr std::array<const char*, CallKinds> kNames = {"setToBegin",
                                                                  "setToEnd",
                                                                  "first",
                                                                  "last",
                                                                  "next",
                                                                  "prior",
                                                                  "read",
                                                                  "recordCount",
                                                                  "seqNo",
                                                                  "setSeqNo",
                                                                  "requestSeqNo",
                                                                  "settleRequest",
                                                                  "prepareNumbering",
                                                                  "refresh",
                                                                  "refreshAt",
                                                                  "bookmark",
                                                                  "gotoBookmark",
                                                                  "lockRecord",
                                                                  "lockRecordAt",
                                                                  "beginLockAt",
                                                                  "lockOutcome",
                                                                  "unlockRecord",
                                                                  "modify",
                                                                  "insert",
                                                                  "remove",
                                                                  "insertBatch",
                                                                  "appendRecords"};

    // Takes over the cursor. It must not be null, because the forwarding methods use it unchecked.
    explicit CountedCursor(std::unique_ptr<engine::Cursor> inner) : inner_(std::move(inner)) {}

    /// Calls of each kind since the cursor was made.
    const std::array<long long, CallKinds>& counts() const { return counts_; }

    // The reference comes from the inner cursor, so it must not be used after this adapter is
    // destroyed.
    const engine::Schema& schema() const noexcept override { return inner_->schema(); }
    const std::string& path() const noexcept override { return inner_->path(); }
    bool canModify() const noexcept override { return inner_->canModify(); }
    std::uint64_t changeStamp() const noexcept override { return inner_->changeStamp(); }
    // Neither refused nor counted, so changes can be looked for even while another call waits.
    std::uint64_t watchChanges() noexcept override { return inner_->watchChanges(); }
    void takeChanges(engine::OthersChanges* out) noexcept override { inner_->takeChanges(out); }
    int changeDescriptor() const noexcept override { return inner_->changeDescriptor(); }

    engine::Status setToBegin() noexcept override {
        // The lambda runs only if count() lets the call through, and before count() returns, so
        // capturing by reference is sound. The methods below follow the same pattern.
        return count(SetToBegin, [&] { return inner_->setToBegin(); });
    }
    engine::Status setToEnd() noexcept override {
        return count(SetToEnd, [&] { return inner_->setToEnd(); });
    }
    engine::Status first() noexcept override {
        return count(First, [&] { return inner_->first(); });
    }
    engine::Status last() noexcept override {
        return count(Last, [&] { return inner_->last(); });
    }
    engine::Status next() noexcept override {
        return count(Next, [&] { return inner_->next(); });
    }
    engine::Status prior() noexcept override {
        return count(Prior, [&] { return inner_->prior(); });
    }
    /// Reads what the last move fetched (no I/O): never refused.
    engine::Status read(engine::Record* out) noexcept override {
        // Counted by hand, since count() would refuse it during a wait. The record already fetched
        // can thus still be read, for instance when the event loop repaints.
        ++counts_[Read];
        return inner_->read(out);
    }
    engine::Status recordCount(std::int64_t* out) noexcept override {
        // A refused call never reaches the inner cursor and leaves *out as it was, so callers must
        // check the status before using the number. The same holds for seqNo() and bookmark().
        return count(RecordCount, [&] { return inner_->recordCount(out); });
    }
    engine::Status seqNo(std::int64_t* out) noexcept override {
        return count(SeqNo, [&] { return inner_->seqNo(out); });
    }
    engine::Status setSeqNo(std::int64_t n) noexcept override {
        return count(SetSeqNo, [&] { return inner_->setSeqNo(n); });
    }
    engine::Status requestSeqNo(std::int64_t n) noexcept override {
        // A refusal means no request was made at all, so there is nothing to collect for it later.
        return count(RequestSeqNo, [&] { return inner_->requestSeqNo(n); });
    }
    /// Reads what arrived without waiting: not counted, never refused.
    bool requestArrived() noexcept override { return inner_->requestArrived(); }
    engine::Status settleRequest() noexcept override {
        // Unlike requestArrived(), this one is refused during a wait, so code run from the event
        // loop may ask whether an answer came but cannot settle it there.
        return count(SettleRequest, [&] { return inner_->settleRequest(); });
    }
    engine::Status prepareNumbering() noexcept override {
        return count(PrepareNumbering, [&] { return inner_->prepareNumbering(); });
    }
    engine::Status refresh() noexcept override {
        return count(Refresh, [&] { return inner_->refresh(); });
    }
    engine::Status refreshAt(const std::string& mark, int before, int after) noexcept override {
        return count(RefreshAt, [&] { return inner_->refreshAt(mark, before, after); });
    }
    engine::Status bookmark(std::string* out) noexcept override {
        return count(Bookmark, [&] { return inner_->bookmark(out); });
    }
    engine::Status gotoBookmark(const std::string& mark) noexcept override {
        return count(GotoBookmark, [&] { return inner_->gotoBookmark(mark); });
    }
    engine::Status lockRecord() noexcept override {
        return count(LockRecord, [&] { return inner_->lockRecord(); });
    }
    engine::Status lockRecordAt(const std::string& mark) noexcept override {
        return count(LockRecordAt, [&] { return inner_->lockRecordAt(mark); });
    }
    engine::Status beginLockAt(const std::string& mark) noexcept override {
        // Starts what lockOutcome() later reports on. If it is refused, no lock has been asked
        // for.
        return count(BeginLockAt, [&] { return inner_->beginLockAt(mark); });
    }
    /// A look that does not wait is only put off while another call waits on a server (not
    /// answered yet), never refused.
    engine::Status lockOutcome(bool wait, bool* answered) noexcept override {
        // Only the look that does not wait is put off. With wait true the call goes on to count()
        // and is refused there like the others.
        if (!wait && Session().waiting()) {
            *answered = false;
            // A status without the TableBusy error, together with *answered false, lets a polling
            // caller simply ask again later. The put-off look is not counted, as it never reached
            // the engine.
            return {};
        }
        return count(LockOutcome, [&] { return inner_->lockOutcome(wait, answered); });
    }
    engine::Status unlockRecord() noexcept override {
        return count(UnlockRecord, [&] { return inner_->unlockRecord(); });
    }
    engine::Status modify(const engine::Record& rec) noexcept override {
        // When count() refuses a write, the engine has not seen the record, so nothing was stored.
        return count(Modify, [&] { return inner_->modify(rec); });
    }
    engine::Status insert(const engine::Record& rec) noexcept override {
        return count(Insert, [&] { return inner_->insert(rec); });
    }
    engine::Status remove() noexcept override {
        return count(Remove, [&] { return inner_->remove(); });
    }
    engine::Status insertBatch(const std::vector<engine::Record>& recs) noexcept override {
        // Counts as one call however many records it carries: a batch of 500 adds 1 to InsertBatch
        // and nothing to Insert.
        return count(InsertBatch, [&] { return inner_->insertBatch(recs); });
    }
    engine::Status appendRecords(engine::RecordSource& source, std::int64_t* added) noexcept override {
        // One call for the whole source. When refused, the source has not been read and *added is
        // not set.
        return count(AppendRecords, [&] { return inner_->appendRecords(source, added); });
    }

private:
    /// Counts and makes a call; refuses it while another call of the session waits on a
    /// server (the host's event loop runs inside that one, and nothing may start meanwhile).
    template <class F>
    engine::Status count(Call call, F&& f) noexcept {
        // The test covers the whole session, so a wait begun by another table's cursor refuses
        // calls here too. It stands before the counter, which keeps refused calls out of the
        // counts.
        if (Session().waiting()) return engine::Status::error(engine::TableBusy, texts::kServerBusy);
        // Counted before the call is made, so calls that the engine answers with an error are
        // included.
        ++counts_[call];
        // Nothing may throw here: this function is noexcept, so an escaping exception would end
        // the process. The inner methods are noexcept as well and report failure through the
        // status.
        return f();
    }

    std::unique_ptr<engine::Cursor> inner_;
    // Starts at zero and is never reset, so the cost of one action is a difference: 12 calls of
    // Next before it and 15 after it mean it took 3.
    std::array<long long, CallKinds> counts_{};
};

}  // namespace dataset_detail
