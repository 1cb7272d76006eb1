// table_sql.h — the prepared statements one open table uses, built from its schema.
//
// Record order is the "order key": the key fields when the table has a key, else _rid
// (insertion order). Every seek is a keyset seek on it ("WHERE K > (?) ORDER BY K LIMIT n"),
// which the unique key index (or the rowid b-tree) answers without scanning.
// Rows are selected as (_rid, _ver, field 1, ..., field n).
#pragma once

#include "engine/engine.h"
#include "sql.h"

namespace engine::detail {

struct TableSql {
    /// Builds every statement for `schema` on `db` (`writable`: the writes too). Only ROLLBACK
    /// is prepared now; the rest is prepared on first use.
    Status prepare(Db& db, const Schema& schema, bool writable);

    int keyWidth = 1;  ///< number of values in an order key

    Stmt begin, beginWrite, commit, rollback, dataVersion;
    Stmt readGen, writeGen, readAutoInc, writeAutoInc;
    Stmt readCount;  ///< te_meta's record count; no row in tables written before it
    Stmt writeCount;  ///< ?1 = record count

    Stmt firstPage;  ///< ?1 = limit
    Stmt lastPage;  ///< ?1 = limit; descending
    Stmt afterPage;  ///< key ?1..?k, ?k+1 = limit
    Stmt beforePage;  ///< key ?1..?k, ?k+1 = limit; descending
    Stmt byRid;  ///< ?1 = rid
    Stmt pageFrom;  ///< records with K >= ?1..?k, ?k+1 = limit
    Stmt countBetween;  ///< records with ?1..?k <= K < ?k+1..?2k
    Stmt countBelow;  ///< records with K < ?1..?k
    Stmt keyAt;  ///< order key of the record at offset ?k+1 from key ?1..?k
    Stmt keyAt0;  ///< order key of the record at offset ?1 from the first
    Stmt countAll;  ///< SELECT count(*) (checks only)

    Stmt insertRow;  ///< ?1..?n = fields; returns nothing, rid via last_insert_rowid
    Stmt updateRow;  ///< ?1..?n = fields (read-only ones unused), ?n+1 = rid, ?n+2 = version
    Stmt deleteRow;  ///< ?1 = rid
    Stmt rowVersion;  ///< ?1 = rid

    Stmt countBlocks;  ///< number of numbering blocks
    Stmt loadBlocks;  ///< bid, cnt, s0.., in storage order
    Stmt insertBlock;  ///< ?1 = cnt, ?2.. = start
    Stmt deleteBlock;  ///< ?1 = bid
    Stmt setBlockCount;  ///< ?1 = cnt, ?2 = bid
    Stmt blockByBid;  ///< cnt, s0.. of block ?1
    Stmt readIntact;  ///< te_meta.blocks_intact (order_blocks.h); no row in older tables
    Stmt writeIntact;  ///< ?1 = blocks_intact
};

}  // namespace engine::detail
