// order_blocks.h — record numbers at any table size: an order-statistic side structure.
//
// The records, in record order, are cut into blocks of consecutive records. te_blocks holds
// one row per block: its first order key at the time it was cut (NULL for the first block,
// which starts before everything) and its record count. A block covers the keys from its
// start up to the next block's start. Every insert and delete adjusts one count in the same
// transaction; a block above 2*kTarget records is split at its middle record, one below
// kTarget/4 is merged into a neighbour. In memory the blocks are kept in order with prefix
// sums of their counts, so
//   record count            = sum of counts                               O(1)
//   number of a record      = records before its block + count within it  O(kTarget)
//   record at a number      = binary search + OFFSET inside one block     O(log blocks + kTarget)
// Memory is proportional to the number of blocks (a few thousand at ten million records).
// The in-memory copy is reloaded when te_meta.gen shows that another connection changed it.
#pragma once

#include "sql.h"
#include "table_sql.h"
#include "values.h"

#include <vector>

namespace engine::detail {

class OrderBlocks {
public:
    static constexpr std::int64_t kTarget = 1024;

    struct Block {
        std::int64_t bid = 0;
        std::int64_t count = 0;
        Key start;           ///< empty for the first block
        bool dirty = false;  ///< count changed since the last flush
    };

    /// Reads te_blocks (call inside a read or write transaction) and records `generation`.
    /// Corrupt when the blocks are inconsistent.
    Status load(Db& db, TableSql& sql, std::int64_t generation);
    /// Forgets the in-memory copy (after a rolled-back write): the next use reloads.
    void invalidate() { blocks_.clear(); generation_ = -1; }
    bool isLoaded() const { return generation_ >= 0; }
    std::int64_t generation() const { return generation_; }
    void setGeneration(std::int64_t g) { generation_ = g; }

    std::int64_t total() const { return total_; }
    std::size_t size() const { return blocks_.size(); }
    const Block& at(std::size_t b) const { return blocks_[b]; }
    /// The block whose range holds `key`.
    std::size_t find(const Key& key) const;
    /// Records in the blocks before block b.
    std::int64_t before(std::size_t b) const;
    /// The block holding record number n (1..total) and n's offset inside it.
    std::size_t locate(std::int64_t n, std::int64_t* offset) const;

    /// Inside a write transaction, after a record with `key` was inserted / before... after
    /// one was deleted: adjusts the count of its block, splitting or merging as needed.
    Status added(Db& db, TableSql& sql, const Key& key);
    Status removed(Db& db, TableSql& sql, const Key& key);
    /// Writes the changed counts. Call before committing.
    Status flush(Db& db, TableSql& sql);

private:
    Status split(Db& db, TableSql& sql, std::size_t b);
    Status mergeSmall(Db& db, TableSql& sql, std::size_t b);
    void changed() { prefixValid_ = false; }

    std::vector<Block> blocks_;
    std::int64_t total_ = 0;
    std::int64_t generation_ = -1;
    mutable std::vector<std::int64_t> prefix_;
    mutable bool prefixValid_ = false;
};

}  // namespace engine::detail
