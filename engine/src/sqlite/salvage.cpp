// salvage.cpp — salvageTable's copy: reads the records of a damaged table by record id,
// steps past pages that cannot be read, and adds what it read to a fresh table.
//
// Reading goes through the record-id tree alone (not the key index or the numbering, which
// may be damaged too). A read that fails leaves the records after the last good id unread;
// the copy then looks ever further ahead (1, 2, 4, ... ids) for a place it can read from
// again, and fetches the ids in the gap one by one, so a damaged page loses only its own
// records.
#include "salvage.h"

#include "cursor.h"
#include "texts.h"

#include <limits>

namespace engine::detail {
namespace {

constexpr int kBatch = 512;
constexpr std::int64_t kGapProbe = 1 << 16;  // gaps up to this many ids are fetched id by id

class Reader {
public:
    Reader(OpenedTable& source) : db_(source.db), schema_(source.meta.schema) {}

    Status prepare() {
        std::string cols = "_rid";
        for (const FieldDesc& f : schema_.fields) cols += ", " + quoteName(f.name);
        if (int rc = after_.prepare(db_.get(), "SELECT " + cols + " FROM data WHERE _rid > ?1 ORDER BY _rid LIMIT ?2");
            rc != SQLITE_OK)
            return sqlFailure(db_.get(), rc);
        if (int rc = one_.prepare(db_.get(), "SELECT " + cols + " FROM data WHERE _rid = ?1"); rc != SQLITE_OK)
            return sqlFailure(db_.get(), rc);
        return {};
    }

    /// Reads up to `limit` records after id `rid`. True when the read ended cleanly;
    /// *rows holds whatever was read before a failure too.
    bool readAfter(std::int64_t rid, int limit, std::vector<std::pair<std::int64_t, Record>>* rows) {
        Query q(after_);
        q.bind(1, rid).bind(2, limit);
        return collect(q, rows);
    }
    /// Reads the record with id `rid`, if it exists and can be read.
    void readOne(std::int64_t rid, std::vector<std::pair<std::int64_t, Record>>* rows) {
        Query q(one_);
        q.bind(1, rid);
        collect(q, rows);
    }

private:
    bool collect(Query& q, std::vector<std::pair<std::int64_t, Record>>* rows) {
        int rc;
        while ((rc = q.step()) == SQLITE_ROW) {
            Record r;
            r.reserve(schema_.fields.size());
            for (std::size_t i = 0; i < schema_.fields.size(); ++i)
                r.push_back(q.columnAs(static_cast<int>(i) + 1, fieldTypeInfo(schema_.fields[i].type).kind));
            rows->emplace_back(q.columnInt(0), std::move(r));
        }
        return rc == SQLITE_DONE;
    }

    Db& db_;
    const Schema& schema_;
    Stmt after_, one_;
};

/// Adds the rows to the target; a batch the target refuses is added record by record,
/// counting the records it refuses.
Status add(TableCursor& target, std::vector<std::pair<std::int64_t, Record>>* rows, Session::SalvageResult* result) {
    if (rows->empty()) return {};
    std::vector<Record> batch;
    batch.reserve(rows->size());
    for (auto& row : *rows) batch.push_back(std::move(row.second));
    rows->clear();
    Status s = target.insertBatch(batch);
    if (s) {
        result->copied += static_cast<std::int64_t>(batch.size());
        return s;
    }
    for (const Record& r : batch) {
        s = target.insert(r);
        if (s) ++result->copied;
        else if (s.code == IoError || s.code == Internal || s.code == TableBusy) return s;  // the target's own trouble
        else ++result->refused;
    }
    return {};
}

}  // namespace

Status salvageRecords(OpenedTable& source, TableCursor& target, Session::SalvageResult* result) {
    Reader reader(source);
    if (Status s = reader.prepare(); !s) return s;
    target.keepAutoIncValues(true);
    std::vector<std::pair<std::int64_t, Record>> rows;
    std::int64_t last = 0;
    for (;;) {
        const bool clean = reader.readAfter(last, kBatch, &rows);
        if (!rows.empty()) last = rows.back().first;
        const bool atEnd = clean && rows.size() < static_cast<std::size_t>(kBatch);
        if (Status s = add(target, &rows, result); !s) return s;
        if (atEnd) return {};
        if (clean) continue;
        result->unreadable = true;
        // Find the nearest id from which the tree can be read again.
        std::int64_t jump = 1;
        for (;; jump *= 2) {
            if (jump > std::numeric_limits<std::int64_t>::max() / 4 || last > std::numeric_limits<std::int64_t>::max() - jump)
                return {};
            std::vector<std::pair<std::int64_t, Record>> probe;
            if (reader.readAfter(last + jump, 1, &probe)) break;
        }
        if (jump <= kGapProbe)
            for (std::int64_t rid = last + 1; rid <= last + jump; ++rid) reader.readOne(rid, &rows);
        last += jump;
        if (Status s = add(target, &rows, result); !s) return s;
    }
}

}  // namespace engine::detail
