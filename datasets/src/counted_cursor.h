// counted_cursor.h — the dataset's adapter over the engine's cursor: forwards every call and
// counts the calls that reach the engine, by name, so that what an action costs in engine
// calls can be measured (TDataSet::engineCalls()). The accessors of what was read at open
// (schema, path, canModify) and the change stamp (no I/O, or a look without a round trip:
// watchChanges) are not counted.
#pragma once

#include <engine/engine.h>

#include <array>
#include <cstddef>
#include <memory>
#include <utility>

namespace dataset_detail {

class CountedCursor final : public engine::Cursor {
public:
    enum Call {
        SetToBegin, SetToEnd, First, Last, Next, Prior, Read, RecordCount, SeqNo, SetSeqNo,
        PrepareNumbering, Refresh, Bookmark, GotoBookmark, LockRecord, UnlockRecord, Modify,
        Insert, Remove, InsertBatch, AppendRecords, CallKinds
    };
    static constexpr std::array<const char*, CallKinds> kNames = {
        "setToBegin", "setToEnd", "first", "last", "next", "prior", "read", "recordCount",
        "seqNo", "setSeqNo", "prepareNumbering", "refresh", "bookmark", "gotoBookmark",
        "lockRecord", "unlockRecord", "modify", "insert", "remove", "insertBatch", "appendRecords"};

    explicit CountedCursor(std::unique_ptr<engine::Cursor> inner) : inner_(std::move(inner)) {}

    /// Calls of each kind since the cursor was made.
    const std::array<long long, CallKinds>& counts() const { return counts_; }

    const engine::Schema& schema() const noexcept override { return inner_->schema(); }
    const std::string& path() const noexcept override { return inner_->path(); }
    bool canModify() const noexcept override { return inner_->canModify(); }
    std::uint64_t changeStamp() const noexcept override { return inner_->changeStamp(); }
    std::uint64_t watchChanges() noexcept override { return inner_->watchChanges(); }

    engine::Status setToBegin() noexcept override { return count(SetToBegin, inner_->setToBegin()); }
    engine::Status setToEnd() noexcept override { return count(SetToEnd, inner_->setToEnd()); }
    engine::Status first() noexcept override { return count(First, inner_->first()); }
    engine::Status last() noexcept override { return count(Last, inner_->last()); }
    engine::Status next() noexcept override { return count(Next, inner_->next()); }
    engine::Status prior() noexcept override { return count(Prior, inner_->prior()); }
    engine::Status read(engine::Record* out) noexcept override { return count(Read, inner_->read(out)); }
    engine::Status recordCount(std::int64_t* out) noexcept override {
        return count(RecordCount, inner_->recordCount(out));
    }
    engine::Status seqNo(std::int64_t* out) noexcept override { return count(SeqNo, inner_->seqNo(out)); }
    engine::Status setSeqNo(std::int64_t n) noexcept override { return count(SetSeqNo, inner_->setSeqNo(n)); }
    engine::Status prepareNumbering() noexcept override {
        return count(PrepareNumbering, inner_->prepareNumbering());
    }
    engine::Status refresh() noexcept override { return count(Refresh, inner_->refresh()); }
    engine::Status bookmark(std::string* out) noexcept override { return count(Bookmark, inner_->bookmark(out)); }
    engine::Status gotoBookmark(const std::string& mark) noexcept override {
        return count(GotoBookmark, inner_->gotoBookmark(mark));
    }
    engine::Status lockRecord() noexcept override { return count(LockRecord, inner_->lockRecord()); }
    engine::Status unlockRecord() noexcept override { return count(UnlockRecord, inner_->unlockRecord()); }
    engine::Status modify(const engine::Record& rec) noexcept override { return count(Modify, inner_->modify(rec)); }
    engine::Status insert(const engine::Record& rec) noexcept override { return count(Insert, inner_->insert(rec)); }
    engine::Status remove() noexcept override { return count(Remove, inner_->remove()); }
    engine::Status insertBatch(const std::vector<engine::Record>& recs) noexcept override {
        return count(InsertBatch, inner_->insertBatch(recs));
    }
    engine::Status appendRecords(engine::RecordSource& source, std::int64_t* added) noexcept override {
        return count(AppendRecords, inner_->appendRecords(source, added));
    }

private:
    engine::Status count(Call call, engine::Status status) noexcept {
        ++counts_[call];
        return status;
    }

    std::unique_ptr<engine::Cursor> inner_;
    std::array<long long, CallKinds> counts_{};
};

}  // namespace dataset_detail
