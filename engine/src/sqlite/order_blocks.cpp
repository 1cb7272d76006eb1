// order_blocks.cpp — loading, searching, splitting and merging the record-numbering blocks.
#include "order_blocks.h"

#include "texts.h"

#include <algorithm>
#include <iterator>

namespace engine::detail {
namespace {

Status corrupt(const std::string& why) { return fail(Corrupt, text::kCorrupt).with(why); }

/// te_meta.blocks_intact; 0 without the row.
Status readIntact(Db& db, TableSql& sql, std::int64_t* out) {
    Query q(sql.readIntact);
    const int rc = q.step();
    if (rc == SQLITE_DONE)
        *out = 0;
    else if (rc == SQLITE_ROW)
        *out = q.columnInt(0);
    else
        return sqlFailure(db.get(), rc);
    return *out < 0 ? corrupt("The record numbering is damaged.") : Status{};
}

int compareToStart(const Key& key, const Value* start) {
    for (std::size_t i = 0; i < key.size(); ++i)
        if (const int c = compareValues(key[i], start[i])) return c;
    return 0;
}

}  // namespace

Status OrderBlocks::load(Db& db, TableSql& sql, std::int64_t generation) {
    invalidate();
    const std::size_t width = static_cast<std::size_t>(sql.keyWidth);
    std::int64_t expected = 0;
    {
        Query q(sql.countBlocks);
        if (const int rc = q.step(); rc != SQLITE_ROW) return sqlFailure(db.get(), rc);
        expected = q.columnInt(0);
    }
    // The blocks are read in storage order, which is one pass over the table, and put in
    // key order here: reading them through the start index would look each one up twice.
    // Sized once and sorted in place, so that loading needs no more memory than the result.
    // Read with its count, which goes to the BlockCounts once the blocks are in order.
    struct Loaded {
        std::int64_t bid = 0;
        std::int64_t count = 0;
    };
    std::vector<Loaded> blocks;
    std::vector<Value> starts;
    blocks.reserve(static_cast<std::size_t>(std::max<std::int64_t>(expected, 0)));
    starts.reserve(blocks.capacity() * width);
    Query q(sql.loadBlocks);
    int rc;
    std::size_t firstBlocks = 0;
    while ((rc = q.step()) == SQLITE_ROW) {
        Loaded b;
        b.bid = q.columnInt(0);
        b.count = q.columnInt(1);
        const bool first = q.columnIsNull(2);
        for (std::size_t i = 0; i < width; ++i)
            starts.push_back(first ? Value{} : q.columnValue(2 + static_cast<int>(i)));
        if (b.count < 0) return corrupt("The record numbering is damaged.");
        if (first) ++firstBlocks;
        blocks.push_back(b);
    }
    if (rc != SQLITE_DONE) return sqlFailure(db.get(), rc);
    if (blocks.empty()) return corrupt("The record numbering is missing.");
    // Exactly one block, the first, has no start.
    if (firstBlocks != 1) return corrupt("The record numbering is damaged.");

    std::vector<std::uint32_t> order(blocks.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<std::uint32_t>(i);
    auto startOf = [&](std::size_t i) { return &starts[i * width]; };
    auto isFirst = [&](std::size_t i) { return width > 0 && std::holds_alternative<std::monostate>(startOf(i)[0]); };
    auto before = [&](std::uint32_t a, std::uint32_t b) {
        if (isFirst(a) != isFirst(b)) return isFirst(a);
        for (std::size_t i = 0; i < width; ++i)
            if (const int c = compareValues(startOf(a)[i], startOf(b)[i])) return c < 0;
        return false;
    };
    // A table built in one go stores its blocks in key order already: one pass says so.
    if (!std::is_sorted(order.begin(), order.end(), before)) std::sort(order.begin(), order.end(), before);
    // Apply the order in place, one cycle of the permutation at a time.
    for (std::size_t i = 0; i < order.size(); ++i) {
        if (order[i] == i) continue;
        std::size_t hole = i;
        Loaded held = blocks[i];
        std::vector<Value> heldStart(std::make_move_iterator(startOf(i)), std::make_move_iterator(startOf(i) + width));
        while (order[hole] != i) {
            const std::size_t from = order[hole];
            blocks[hole] = blocks[from];
            std::move(startOf(from), startOf(from) + width, startOf(hole));
            order[hole] = static_cast<std::uint32_t>(hole);
            hole = from;
        }
        blocks[hole] = held;
        std::move(heldStart.begin(), heldStart.end(), startOf(hole));
        order[hole] = static_cast<std::uint32_t>(hole);
    }
    std::int64_t stored = 0;
    if (Status s = readIntact(db, sql, &stored); !s) return s;
    // An untrusted row promises nothing; it is only remembered so that flush lowers it.
    const std::int64_t intact = intactTrusted_ ? stored : 0;
    // The intact prefix promises bids 1, 2, ... in key order, full blocks but the last.
    if (intact > static_cast<std::int64_t>(blocks.size())) return corrupt("The record numbering is damaged.");
    for (std::size_t b = 0; b < static_cast<std::size_t>(intact); ++b)
        if (blocks[b].bid != static_cast<std::int64_t>(b) + 1 ||
            (blocks[b].count != target_ && b + 1 < blocks.size()) || blocks[b].count > target_)
            return corrupt("The record numbering is damaged.");
    starts.shrink_to_fit();
    blocks_.reserve(blocks.size());
    for (const Loaded& b : blocks) {
        blocks_.push_back({b.bid, false});
        counts_.push(b.count);
    }
    starts_ = std::move(starts);
    width_ = width;
    intact_ = intact;
    storedIntact_ = stored;
    generation_ = generation;
    return {};
}

std::size_t OrderBlocks::find(const Key& key) const {
    // The last block whose start is <= key; the first block starts before everything.
    std::size_t lo = 1, hi = blocks_.size();  // answer in [lo - 1, hi - 1]
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        if (compareToStart(key, start(mid)) < 0)
            hi = mid;
        else
            lo = mid + 1;
    }
    return lo - 1;
}

Status OrderBlocks::findIntact(Db& db, TableSql& sql, std::int64_t n, bool* found, Key* start,
                               std::int64_t* offset) const {
    *found = false;
    if (!intactTrusted_) return {};
    std::int64_t intact = 0;
    if (Status s = readIntact(db, sql, &intact); !s) return s;
    const std::int64_t b = (n - 1) / target_;
    if (n < 1 || b >= intact) return {};
    Query q(sql.blockByBid);
    q.bind(1, b + 1);
    const int rc = q.step();
    if (rc == SQLITE_DONE) return corrupt("The record numbering is damaged.");
    if (rc != SQLITE_ROW) return sqlFailure(db.get(), rc);
    const std::int64_t count = q.columnInt(0);
    *offset = n - 1 - b * target_;
    // Every intact block but the last holds target records, and only the first has no start.
    if (count > target_ || *offset >= count || q.columnIsNull(1) != (b == 0))
        return corrupt("The record numbering is damaged.");
    start->clear();
    for (int i = 0; b > 0 && i < sql.keyWidth; ++i) start->push_back(q.columnValue(1 + i));
    *found = true;
    return {};
}

Status OrderBlocks::added(Db& db, TableSql& sql, const Key& key) {
    const std::size_t b = find(key);
    touched(b);
    counts_.set(b, counts_.count(b) + 1);
    blocks_[b].dirty = true;
    return counts_.count(b) > 2 * target_ ? split(db, sql, b) : Status{};
}

Status OrderBlocks::removed(Db& db, TableSql& sql, const Key& key) {
    const std::size_t b = find(key);
    if (counts_.count(b) <= 0) return corrupt("The record numbering is damaged.");
    touched(b);
    counts_.set(b, counts_.count(b) - 1);
    blocks_[b].dirty = true;
    return counts_.count(b) < target_ / 4 && blocks_.size() > 1 ? mergeSmall(db, sql, b) : Status{};
}

Status OrderBlocks::split(Db& db, TableSql& sql, std::size_t b) {
    touched(b);
    const std::int64_t keep = counts_.count(b) / 2;
    Key middle;
    {
        const bool first = b == 0;
        Query q(first ? sql.keyAt0 : sql.keyAt);
        for (std::size_t i = 0; !first && i < width_; ++i) q.bindValue(static_cast<int>(i) + 1, start(b)[i]);
        q.bind(first ? 1 : sql.keyWidth + 1, keep);
        const int rc = q.step();
        if (rc == SQLITE_DONE) return corrupt("The record numbering is damaged.");
        if (rc != SQLITE_ROW) return sqlFailure(db.get(), rc);
        for (std::size_t i = 0; i < width_; ++i) middle.push_back(q.columnValue(static_cast<int>(i)));
    }
    Block fresh;
    const std::int64_t freshCount = counts_.count(b) - keep;
    {
        Query q(sql.insertBlock);
        q.bind(1, freshCount);
        for (std::size_t i = 0; i < width_; ++i) q.bindValue(static_cast<int>(i) + 2, middle[i]);
        if (const int rc = q.step(); rc != SQLITE_DONE) return sqlFailure(db.get(), rc);
    }
    fresh.bid = sqlite3_last_insert_rowid(db.get());
    counts_.set(b, keep);
    blocks_[b].dirty = true;
    blocks_.insert(blocks_.begin() + static_cast<std::ptrdiff_t>(b) + 1, fresh);
    counts_.insert(b + 1, freshCount);
    starts_.insert(starts_.begin() + static_cast<std::ptrdiff_t>((b + 1) * width_),
                   std::make_move_iterator(middle.begin()), std::make_move_iterator(middle.end()));
    return {};
}

Status OrderBlocks::mergeSmall(Db& db, TableSql& sql, std::size_t b) {
    // Fold block b into the one before it; the first block instead absorbs the second.
    const std::size_t into = b > 0 ? b - 1 : 0;
    const std::size_t gone = b > 0 ? b : 1;
    touched(into);
    {
        Query q(sql.deleteBlock);
        q.bind(1, blocks_[gone].bid);
        if (const int rc = q.step(); rc != SQLITE_DONE) return sqlFailure(db.get(), rc);
    }
    counts_.set(into, counts_.count(into) + counts_.count(gone));
    blocks_[into].dirty = true;
    blocks_.erase(blocks_.begin() + static_cast<std::ptrdiff_t>(gone));
    counts_.erase(gone);
    const auto first = starts_.begin() + static_cast<std::ptrdiff_t>(gone * width_);
    starts_.erase(first, first + static_cast<std::ptrdiff_t>(width_));
    return counts_.count(into) > 2 * target_ ? split(db, sql, into) : Status{};
}

Status OrderBlocks::flush(Db& db, TableSql& sql) {
    for (std::size_t i = 0; i < blocks_.size(); ++i) {
        Block& b = blocks_[i];
        if (!b.dirty) continue;
        Query q(sql.setBlockCount);
        q.bind(1, counts_.count(i)).bind(2, b.bid);
        if (const int rc = q.step(); rc != SQLITE_DONE) return sqlFailure(db.get(), rc);
        b.dirty = false;
    }
    if (intact_ < storedIntact_) {
        Query q(sql.writeIntact);
        q.bind(1, intact_);
        if (const int rc = q.step(); rc != SQLITE_DONE) return sqlFailure(db.get(), rc);
        storedIntact_ = intact_;
    }
    return {};
}

}  // namespace engine::detail
