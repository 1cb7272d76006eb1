// order_blocks.h — record numbers at any table size: an order-statistic side structure.
//
// The records, in record order, are cut into blocks of consecutive records. te_blocks holds
// one row per block: its first order key at the time it was cut (NULL for the first block,
// which starts before everything) and its record count. A block covers the keys from its
// start up to the next block's start. Every insert and delete adjusts one count in the same
// transaction; a block above 2*target records is split at its middle record, one below
// target/4 is merged into a neighbour. The target is kDefaultTarget unless te_meta says
// otherwise (block_target). In memory the blocks are kept in order, their counts in the
// engine's BlockCounts (block_counts.h), so
//   record count            = sum of counts                               O(1)
//   number of a record      = records before its block + count within it  O(target)
//   record at a number      = binary search + OFFSET inside one block     O(log blocks + target)
// Memory is proportional to the number of blocks: about 80 bytes each (more for long text
// keys), some 400 KB at ten million records.
// The in-memory copy is reloaded when te_meta.gen shows that another connection changed it.
//
// Intact blocks: a table built in one go (TableCursor::buildFrom) stores its blocks in key
// order as bids 1, 2, ..., target records each but the last. te_meta.blocks_intact counts
// the leading blocks (in key order) still exactly so: every change to a block's count, a
// split or a merge lowers it to that block's place, in the same transaction. Record number
// n inside them is in block (n - 1) / target, found from that block's row alone, without
// reading the others (findIntact); appends at the end of the key order keep the prefix.
// Without the row (tables written before it) no block counts as intact, and where the
// table's format does not promise that every writer keeps the row (table_format.h) it is
// not trusted: no block counts as intact, and the first write of the numbering lowers the
// row to 0, so that no reader trusts it afterwards.
#pragma once

#include "block_counts.h"
#include "sql.h"
#include "table_sql.h"
#include "values.h"

#include <algorithm>
#include <vector>

namespace engine::detail {

class OrderBlocks {
public:
    static constexpr std::int64_t kDefaultTarget = 2048;

    /// Sets the block size aimed at (te_meta.block_target; at least 2).
    void setTarget(std::int64_t target) { target_ = target < 2 ? 2 : target; }
    std::int64_t target() const { return target_; }
    /// Whether te_meta.blocks_intact may be believed (the table's format keeps it); default no.
    void setIntactTrusted(bool trusted) { intactTrusted_ = trusted; }
    bool intactTrusted() const { return intactTrusted_; }

    /// Reads te_blocks (call inside a read or write transaction) and records `generation`.
    /// Corrupt when the blocks are inconsistent.
    Status load(Db& db, TableSql& sql, std::int64_t generation);
    /// Forgets the in-memory copy (after a rolled-back write): the next use reloads.
    void invalidate() {
        blocks_.clear();
        counts_.clear();
        starts_.clear();
        intact_ = storedIntact_ = 0;
        generation_ = -1;
    }
    bool isLoaded() const { return generation_ >= 0; }
    std::int64_t generation() const { return generation_; }
    void setGeneration(std::int64_t g) { generation_ = g; }

    std::int64_t total() const { return counts_.total(); }
    std::size_t size() const { return blocks_.size(); }
    std::int64_t count(std::size_t b) const { return counts_.count(b); }
    /// Block b's start key (keyWidth values; nulls for the first block, which has none).
    const Value* start(std::size_t b) const { return &starts_[b * width_]; }
    /// The block whose range holds `key`.
    std::size_t find(const Key& key) const;
    /// Records in the blocks before block b.
    std::int64_t before(std::size_t b) const { return counts_.before(b); }
    /// The block holding record number n (1..total) and n's offset inside it.
    std::size_t locate(std::int64_t n, std::int64_t* offset) const { return counts_.locate(n, offset); }

    /// Inside a write transaction, after a record with `key` was inserted / deleted: adjusts
    /// the count of its block, splitting or merging as needed.
    Status added(Db& db, TableSql& sql, const Key& key);
    Status removed(Db& db, TableSql& sql, const Key& key);
    /// Writes the changed counts (and the lowered intact prefix). Call before committing.
    Status flush(Db& db, TableSql& sql);

    /// Number of leading blocks that are still as the build cut them.
    std::int64_t intact() const { return intact_; }

    /// Where record number n (1..the record count) is, from the intact blocks alone, inside
    /// a read or write transaction and without loading: on Ok with *found, the record is at
    /// *offset from *start (the first record when *start is empty). *found is false when n
    /// lies beyond the intact blocks (load the blocks instead). Corrupt when the intact
    /// block's row disagrees with what the prefix promises.
    Status findIntact(Db& db, TableSql& sql, std::int64_t n, bool* found, Key* start, std::int64_t* offset) const;

private:
    struct Block {
        std::int64_t bid = 0;
        bool dirty = false;  ///< count changed since the last flush
    };

    Status split(Db& db, TableSql& sql, std::size_t b);
    Status mergeSmall(Db& db, TableSql& sql, std::size_t b);
    /// Block b's count or place changed: it and the blocks after it are no longer intact.
    void touched(std::size_t b) { intact_ = std::min(intact_, static_cast<std::int64_t>(b)); }

    std::vector<Block> blocks_;
    BlockCounts counts_;  // one per block, in block order
    std::vector<Value> starts_;  // width_ values per block, in block order
    std::size_t width_ = 1;
    std::int64_t generation_ = -1;
    std::int64_t target_ = kDefaultTarget;
    std::int64_t intact_ = 0;  // leading blocks as the build cut them
    std::int64_t storedIntact_ = 0;  // te_meta.blocks_intact as last read or written
    bool intactTrusted_ = false;
};

}  // namespace engine::detail
