// row_feed.h — rows held in memory, read by SQL as a table: a bulk build inserts a chunk of
// checked records with one INSERT … SELECT over it, so that no value passes through a
// statement parameter (no binding, clearing or copying of parameters per value).
#pragma once

#include "sql.h"

#include <cstdint>

namespace engine::detail {

class RowFeed {
public:
    /// The table's name in SQL: `SELECT * FROM row_feed` gives the rows (rid, field 1, ...).
    static constexpr const char* kName = "row_feed";

    /// Registers the table on `db` alone, for `fieldCount` fields after the rid; it stays
    /// registered until the feed is destroyed. It cannot be created under another name, nor
    /// used by a view or trigger stored in the file.
    RowFeed(Db& db, std::size_t fieldCount);
    ~RowFeed();
    RowFeed(const RowFeed&) = delete;
    RowFeed& operator=(const RowFeed&) = delete;

    /// The registration's outcome: not Ok when the table could not be registered.
    const Status& status() const { return status_; }

    /// Sets the rows the next scan gives: `rows` rows of fieldCount values each, laid out row
    /// after row; their rids are firstRid, firstRid + 1, .... The values must stay in place
    /// until the scan has ended.
    void setRows(const Value* values, std::size_t rows, std::int64_t firstRid) {
        values_ = values;
        rows_ = rows;
        firstRid_ = firstRid;
    }

    std::size_t fieldCount() const { return fieldCount_; }
    const Value& value(std::size_t row, std::size_t field) const { return values_[row * fieldCount_ + field]; }
    std::size_t rows() const { return rows_; }
    std::int64_t firstRid() const { return firstRid_; }

private:
    Db& db_;
    std::size_t fieldCount_;
    const Value* values_ = nullptr;
    std::size_t rows_ = 0;
    std::int64_t firstRid_ = 1;
    Status status_;
};

}  // namespace engine::detail
