// order_blocks.h — record numbers at any table size: an order-statistic side structure.
//
// The records, in record order, are cut into blocks of consecutive records. te_blocks holds
// one row per block: its first order key at the time it was cut (NULL for the first block,
// which starts before everything) and its record count. A block covers the keys from its
// start up to the next block's start. Every insert and delete adjusts one count in the same
// transaction; a block above 2*target records is split at its middle record, one below
// target/4 is merged into a neighbour. The target is kDefaultTarget unless te_meta says
// otherwise (block_target). In memory the blocks are kept in order with prefix
// sums of their counts, so
//   record count            = sum of counts                               O(1)
//   number of a record      = records before its block + count within it  O(target)
//   record at a number      = binary search + OFFSET inside one block     O(log blocks + target)
// Memory is proportional to the number of blocks: about 80 bytes each (more for long text
// keys), some 400 KB at ten million records.
// The in-memory copy is reloaded when te_meta.gen shows that another connection changed it.
#pragma once

#include "sql.h"
#include "table_sql.h"
#include "values.h"

#include <vector>

namespace engine::detail {

class OrderBlocks {
public:
    static constexpr std::int64_t kDefaultTarget = 2048;

    /// Sets the block size aimed at (te_meta.block_target; at least 2).
    void setTarget(std::int64_t target) { target_ = target < 2 ? 2 : target; }

    /// Reads te_blocks (call inside a read or write transaction) and records `generation`.
    /// Corrupt when the blocks are inconsistent.
    Status load(Db& db, TableSql& sql, std::int64_t generation);
    /// Forgets the in-memory copy (after a rolled-back write): the next use reloads.
    void invalidate() {
        blocks_.clear();
        starts_.clear();
        generation_ = -1;
    }
    bool isLoaded() const { return generation_ >= 0; }
    std::int64_t generation() const { return generation_; }
    void setGeneration(std::int64_t g) { generation_ = g; }

    std::int64_t total() const { return total_; }
    std::size_t size() const { return blocks_.size(); }
    std::int64_t count(std::size_t b) const { return blocks_[b].count; }
    /// Block b's start key (keyWidth values; nulls for the first block, which has none).
    const Value* start(std::size_t b) const { return &starts_[b * width_]; }
    /// The block whose range holds `key`.
    std::size_t find(const Key& key) const;
    /// Records in the blocks before block b.
    std::int64_t before(std::size_t b) const;
    /// The block holding record number n (1..total) and n's offset inside it.
    std::size_t locate(std::int64_t n, std::int64_t* offset) const;

    /// Inside a write transaction, after a record with `key` was inserted / deleted: adjusts
    /// the count of its block, splitting or merging as needed.
    Status added(Db& db, TableSql& sql, const Key& key);
    Status removed(Db& db, TableSql& sql, const Key& key);
    /// Writes the changed counts. Call before committing.
    Status flush(Db& db, TableSql& sql);

private:
    struct Block {
        std::int64_t bid = 0;
        std::int64_t count = 0;
        bool dirty = false;  ///< count changed since the last flush
    };

    Status split(Db& db, TableSql& sql, std::size_t b);
    Status mergeSmall(Db& db, TableSql& sql, std::size_t b);
    void changed() { prefixValid_ = false; }

    std::vector<Block> blocks_;
    std::vector<Value> starts_;  // width_ values per block, in block order
    std::size_t width_ = 1;
    std::int64_t total_ = 0;
    std::int64_t generation_ = -1;
    std::int64_t target_ = kDefaultTarget;
    mutable std::vector<std::int64_t> prefix_;
    mutable bool prefixValid_ = false;
};

}  // namespace engine::detail
