// row_feed.h — records held in memory, read by SQL as a table: a bulk build inserts a batch
// of checked records with one INSERT … SELECT over it, so that no value passes through a
// statement parameter (no binding, clearing or copying of parameters per value).
#pragma once

#include "sql.h"

#include <cstdint>

namespace engine::detail {

class RowFeed {
public:
    /// The table's name in SQL: `SELECT * FROM row_feed` gives the rows (rid, version, field 1,
    /// ...), column for column as the data table holds them, so that an INSERT … SELECT naming
    /// every column in order moves each value straight into the new record.
    static constexpr const char* kName = "row_feed";
    /// The version every fed row has: that of a record never modified.
    static constexpr std::int64_t kVersion = 1;

    /// Registers the table on `db` alone, for `fieldCount` fields after the rid; it stays
    /// registered until the feed is destroyed. It cannot be created under another name, nor
    /// used by a view or trigger stored in the file.
    RowFeed(Db& db, std::size_t fieldCount);
    ~RowFeed();
    RowFeed(const RowFeed&) = delete;
    RowFeed& operator=(const RowFeed&) = delete;

    /// The registration's outcome: not Ok when the table could not be registered.
    const Status& status() const { return status_; }

    /// Sets the rows the next scan gives: `count` records of fieldCount values each, their
    /// rids firstRid, firstRid + 1, .... The records must stay in place until the scan ends.
    void setRows(const Record* rows, std::size_t count, std::int64_t firstRid) {
        records_ = rows;
        rows_ = count;
        firstRid_ = firstRid;
    }

    std::size_t fieldCount() const { return fieldCount_; }
    const Value& value(std::size_t row, std::size_t field) const { return records_[row][field]; }
    std::size_t rows() const { return rows_; }
    std::int64_t firstRid() const { return firstRid_; }

private:
    Db& db_;
    std::size_t fieldCount_;
    const Record* records_ = nullptr;
    std::size_t rows_ = 0;
    std::int64_t firstRid_ = 1;
    Status status_;
};

}  // namespace engine::detail
