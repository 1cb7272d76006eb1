// block_counts.h — record numbers from blocks of counts, the same for every driver.
//
// The records, in record order, are cut into blocks of consecutive records; a driver keeps
// where each block starts in its own store and form, and here only how many records each
// holds, in block order. Running sums of the counts, worked out again on first need after a
// change, turn them into record numbers:
//   record count                = sum of counts                          O(1)
//   records before a block      = its running sum                        O(1)
//   block holding record n      = binary search over the running sums    O(log blocks)
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

namespace engine::detail {

class BlockCounts {
public:
    void clear() {
        counts_.clear();
        total_ = 0;
        changed();
    }
    /// Adds a block after the others.
    void push(std::int64_t count) {
        counts_.push_back(count);
        total_ += count;
        changed();
    }
    /// Adds a block at place b (the blocks from b on move up one).
    void insert(std::size_t b, std::int64_t count) {
        counts_.insert(counts_.begin() + static_cast<std::ptrdiff_t>(b), count);
        total_ += count;
        changed();
    }
    void erase(std::size_t b) {
        total_ -= counts_[b];
        counts_.erase(counts_.begin() + static_cast<std::ptrdiff_t>(b));
        changed();
    }
    /// Block b now holds `count` records.
    void set(std::size_t b, std::int64_t count) {
        total_ += count - counts_[b];
        counts_[b] = count;
        changed();
    }

    std::size_t size() const { return counts_.size(); }
    std::int64_t count(std::size_t b) const { return counts_[b]; }
    std::int64_t total() const { return total_; }
    /// Records in the blocks before block b.
    std::int64_t before(std::size_t b) const {
        sums();
        return prefix_[b];
    }
    /// The block holding record number n (1..total()) and n's offset inside it.
    std::size_t locate(std::int64_t n, std::int64_t* offset) const {
        sums();
        // The first block whose end (prefix_[b + 1]) reaches n.
        const auto it = std::lower_bound(prefix_.begin() + 1, prefix_.end(), n);
        std::size_t b = static_cast<std::size_t>(it - prefix_.begin()) - 1;
        if (b >= counts_.size()) b = counts_.size() - 1;
        *offset = n - 1 - prefix_[b];
        return b;
    }

private:
    void changed() { prefixValid_ = false; }
    void sums() const {
        if (prefixValid_) return;
        prefix_.resize(counts_.size() + 1);
        prefix_[0] = 0;
        for (std::size_t i = 0; i < counts_.size(); ++i) prefix_[i + 1] = prefix_[i] + counts_[i];
        prefixValid_ = true;
    }

    std::vector<std::int64_t> counts_;
    std::int64_t total_ = 0;
    mutable std::vector<std::int64_t> prefix_;  // prefix_[b]: records before block b
    mutable bool prefixValid_ = false;
};

}  // namespace engine::detail
