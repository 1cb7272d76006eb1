// order_blocks.cpp — loading, searching, splitting and merging the record-numbering blocks.
#include "order_blocks.h"

#include "texts.h"

#include <algorithm>

namespace engine::detail {
namespace {

Status corrupt(const std::string& why) { return fail(Corrupt, text::kCorrupt).with(why); }

}  // namespace

// Rows are gathered in a local list and assigned to the members only after the whole scan
// succeeds, so a damaged table does not leave half a numbering behind.
Status OrderBlocks::load(Db& db, TableSql& sql, std::int64_t generation) {
    invalidate();
    std::vector<Block> blocks;
    std::int64_t total = 0;
    Query q(sql.loadBlocks);
    int rc;
    while ((rc = q.step()) == SQLITE_ROW) {
        Block b;
        b.bid = q.columnInt(0);
        b.count = q.columnInt(1);
        const bool first = q.columnIsNull(2);
        if (!first) {
            for (int i = 0; i < sql.keyWidth; ++i) b.start.push_back(q.columnValue(2 + i));
        }
        // Exactly the first row must lack a start key: a later row without one, or a first row
        // with one, is damage.
        if (first != blocks.empty() || b.count < 0) return corrupt("The record numbering is damaged.");
        total += b.count;
        blocks.push_back(std::move(b));
    }
    if (rc != SQLITE_DONE) return sqlFailure(db.get(), rc);
    // The searches rely on at least one block; find() starts at begin() + 1.
    if (blocks.empty()) return corrupt("The record numbering is missing.");
    blocks_ = std::move(blocks);
    total_ = total;
    generation_ = generation;
    changed();
    return {};
}

// With starts (none), 10, 20, key 15 gives block 1, key 20 gives block 2 because a start belongs
// to its own block, and key 5 falls to block 0.
std::size_t OrderBlocks::find(const Key& key) const {
    // The last block whose start is <= key; the first block starts before everything.
    auto it = std::upper_bound(blocks_.begin() + 1, blocks_.end(), key,
                               [](const Key& k, const Block& b) { return compareKeys(k, b.start) < 0; });
    return static_cast<std::size_t>(it - blocks_.begin()) - 1;
}

// Returns how many records precede block b, from running sums rebuilt when prefixValid_ is false.
// Counts 3, 5, 4 give 0, 3, 8, 12; the extra last entry is the total.
std::int64_t OrderBlocks::before(std::size_t b) const {
    if (!prefixValid_) {
        prefix_.resize(blocks_.size() + 1);
        prefix_[0] = 0;
        for (std::size_t i = 0; i < blocks_.size(); ++i) prefix_[i + 1] = prefix_[i] + blocks_[i].count;
        prefixValid_ = true;
    }
    return prefix_[b];
}

std::size_t OrderBlocks::locate(std::int64_t n, std::int64_t* offset) const {
    // Called for its side effect of bringing prefix_ up to date.
    before(0);
    // The first block whose end (prefix_[b + 1]) reaches n.
    auto it = std::lower_bound(prefix_.begin() + 1, prefix_.end(), n);
    // Record numbers start at 1 and offsets at 0. With counts 3, 5, 4, record 3 is block 0 offset
    // 2, and record 4 is block 1 offset 0.
    std::size_t b = static_cast<std::size_t>(it - prefix_.begin()) - 1;
    // A number past the end lands in the last block, with an offset at or beyond that block's
    // count.
    if (b >= blocks_.size()) b = blocks_.size() - 1;
    *offset = n - 1 - prefix_[b];
    return b;
}

// The new count stays in memory, marked dirty, until flush() writes it; a split inserts its new
// block's row at once.
Status OrderBlocks::added(Db& db, TableSql& sql, const Key& key) {
    const std::size_t b = find(key);
    ++blocks_[b].count;
    blocks_[b].dirty = true;
    ++total_;
    changed();
    return blocks_[b].count > 2 * kTarget ? split(db, sql, b) : Status{};
}

Status OrderBlocks::removed(Db& db, TableSql& sql, const Key& key) {
    const std::size_t b = find(key);
    // A key that falls in a block counted as empty shows that counts and records disagree.
    if (blocks_[b].count <= 0) return corrupt("The record numbering is damaged.");
    --blocks_[b].count;
    blocks_[b].dirty = true;
    --total_;
    changed();
    return blocks_[b].count < kTarget / 4 && blocks_.size() > 1 ? mergeSmall(db, sql, b) : Status{};
}

// Cuts block b in two: a count of 9 keeps 4 and gives the new block 5, whose start is the key
// looked up at offset 4.
Status OrderBlocks::split(Db& db, TableSql& sql, std::size_t b) {
    Block& old = blocks_[b];
    const std::int64_t keep = old.count / 2;
    Key middle;
    {
        // The first block has no start key to bind, so it uses a query whose only parameter is the
        // offset.
        const bool first = b == 0;
        Query q(first ? sql.keyAt0 : sql.keyAt);
        for (int i = 0; !first && i < sql.keyWidth; ++i) q.bindValue(i + 1, old.start[i]);
        q.bind(first ? 1 : sql.keyWidth + 1, keep);
        const int rc = q.step();
        if (rc == SQLITE_DONE) return corrupt("The record numbering is damaged.");
        if (rc != SQLITE_ROW) return sqlFailure(db.get(), rc);
        for (int i = 0; i < sql.keyWidth; ++i) middle.push_back(q.columnValue(i));
    }
    Block fresh;
    fresh.count = old.count - keep;
    fresh.start = std::move(middle);
    {
        Query q(sql.insertBlock);
        q.bind(1, fresh.count);
        for (int i = 0; i < sql.keyWidth; ++i) q.bindValue(i + 2, fresh.start[i]);
        if (const int rc = q.step(); rc != SQLITE_DONE) return sqlFailure(db.get(), rc);
    }
    // Read before any other insert on this connection replaces it; flush() and mergeSmall()
    // address the row by this id.
    fresh.bid = sqlite3_last_insert_rowid(db.get());
    // `old` refers into blocks_, and the insert below may move its elements, so it must be updated
    // first.
    old.count = keep;
    old.dirty = true;
    blocks_.insert(blocks_.begin() + static_cast<std::ptrdiff_t>(b) + 1, std::move(fresh));
    changed();
    return {};
}

// Needs at least two blocks, which removed() checks. The surviving block keeps its start and takes
// over the range of the one after it, so block 0 remains the one without a start.
Status OrderBlocks::mergeSmall(Db& db, TableSql& sql, std::size_t b) {
    // Fold block b into the one before it; the first block instead absorbs the second.
    const std::size_t into = b > 0 ? b - 1 : 0;
    const std::size_t gone = b > 0 ? b : 1;
    {
        Query q(sql.deleteBlock);
        // The row goes first, so a failed delete leaves the list in memory unchanged.
        q.bind(1, blocks_[gone].bid);
        if (const int rc = q.step(); rc != SQLITE_DONE) return sqlFailure(db.get(), rc);
    }
    blocks_[into].count += blocks_[gone].count;
    blocks_[into].dirty = true;
    blocks_.erase(blocks_.begin() + static_cast<std::ptrdiff_t>(gone));
    changed();
    // A small block joined to a nearly full neighbour can exceed the limit, so the result may be
    // split again.
    return blocks_[into].count > 2 * kTarget ? split(db, sql, into) : Status{};
}

Status OrderBlocks::flush(Db& db, TableSql& sql) {
    for (Block& b : blocks_) {
        if (!b.dirty) continue;
        Query q(sql.setBlockCount);
        q.bind(1, b.count).bind(2, b.bid);
        if (const int rc = q.step(); rc != SQLITE_DONE) return sqlFailure(db.get(), rc);
        // Cleared only once the row is written, so after an error this block and the later changed
        // ones are still marked for the next flush.
        b.dirty = false;
    }
    return {};
}

}  // namespace engine::detail
