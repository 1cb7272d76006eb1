// table_sql.cpp — building and preparing an open table's statements.
#include "table_sql.h"

namespace engine::detail {
namespace {

// Numbers `count` parameters from ?first in the shape of the key they are compared with. Several
// become a row value and one stays bare, as keyTuple does in prepare(): params(1, 1) gives "?1"
// and params(3, 2) gives "(?3, ?4)".
std::string params(int first, int count) {
    std::string out = count > 1 ? "(" : "";
    for (int i = 0; i < count; ++i) out += (i ? ", ?" : "?") + std::to_string(first + i);
    return out + (count > 1 ? ")" : "");
}

}  // namespace

// Builds the SQL text first and hands it to the statements in one loop at the end. Only ROLLBACK
// can fail here; a mistake in another statement's text shows when that statement is first used.
Status TableSql::prepare(Db& db, const Schema& schema, bool writable) {
    const int n = static_cast<int>(schema.fields.size());
    // A table without a key is ordered by _rid alone, so the width is 1 and never 0, and te_blocks
    // then has the single start column s0.
    const int k = schema.keyFieldCount > 0 ? schema.keyFieldCount : 1;
    keyWidth = k;
    std::string keyList, keyTuple, ascending, descending;
    for (int i = 0; i < k; ++i) {
        // The key is the first keyFieldCount fields of the schema, in order, so the key fields
        // must stand before the others.
        const std::string col = schema.keyFieldCount > 0 ? quoteName(schema.fields[i].name) : "_rid";
        keyList += (i ? ", " : "") + col;
        ascending += (i ? ", " : "") + col;
        // DESC applies to one column only, so it is repeated for each. "a, b DESC" would sort a
        // upwards, and lastPage and beforePage would return the wrong records.
        descending += (i ? ", " : "") + col + " DESC";
    }
    // Row values compare from left to right: (a, b) > (1, 5) holds for (1, 6) and for (2, 0).
    keyTuple = k > 1 ? "(" + keyList + ")" : keyList;
    std::string rowCols = "_rid, _ver";
    for (const FieldDesc& f : schema.fields) rowCols += ", " + quoteName(f.name);
    const std::string select = "SELECT " + rowCols + " FROM data";
    // The leading comma lets the list follow "cnt" directly; a width of 2 gives ", s0, s1".
    std::string startCols;
    for (int i = 0; i < k; ++i) startCols += ", s" + std::to_string(i);

    struct Item {
        Stmt* stmt;
        std::string sql;
    };
    // The limit or offset takes the number after the key's. With key a, b, afterPage filters on
    // (a, b) > (?1, ?2) and ends in LIMIT ?3. countBetween leaves out its upper key, so adjoining
    // ranges count no record twice.
    std::vector<Item> items = {
        {&begin, "BEGIN"},
        {&commit, "COMMIT"},
        {&rollback, "ROLLBACK"},
        {&dataVersion, "PRAGMA data_version"},
        {&readGen, "SELECT value FROM te_meta WHERE name = 'gen'"},
        {&readCount, "SELECT value FROM te_meta WHERE name = 'count'"},
        {&readAutoInc, "SELECT value FROM te_meta WHERE name = 'next_autoinc'"},
        {&firstPage, select + " ORDER BY " + ascending + " LIMIT ?1"},
        {&lastPage, select + " ORDER BY " + descending + " LIMIT ?1"},
        {&afterPage,
         select + " WHERE " + keyTuple + " > " + params(1, k) + " ORDER BY " + ascending + " LIMIT ?" +
             std::to_string(k + 1)},
        {&beforePage,
         select + " WHERE " + keyTuple + " < " + params(1, k) + " ORDER BY " + descending + " LIMIT ?" +
             std::to_string(k + 1)},
        {&byRid, select + " WHERE _rid = ?1"},
        {&pageFrom,
         select + " WHERE " + keyTuple + " >= " + params(1, k) + " ORDER BY " + ascending + " LIMIT ?" +
             std::to_string(k + 1)},
        {&countBetween,
         "SELECT count(*) FROM data WHERE " + keyTuple + " >= " + params(1, k) + " AND " + keyTuple + " < " +
             params(k + 1, k)},
        {&countBelow, "SELECT count(*) FROM data WHERE " + keyTuple + " < " + params(1, k)},
        {&keyAt,
         "SELECT " + keyList + " FROM data WHERE " + keyTuple + " >= " + params(1, k) + " ORDER BY " + ascending +
             " LIMIT 1 OFFSET ?" + std::to_string(k + 1)},
        {&keyAt0, "SELECT " + keyList + " FROM data ORDER BY " + ascending + " LIMIT 1 OFFSET ?1"},
        {&countAll, "SELECT count(*) FROM data"},
        {&rowVersion, "SELECT _ver FROM data WHERE _rid = ?1"},
        {&countBlocks, "SELECT count(*) FROM te_blocks"},
        {&loadBlocks, "SELECT bid, cnt" + startCols + " FROM te_blocks"},
        {&blockByBid, "SELECT cnt" + startCols + " FROM te_blocks WHERE bid = ?1"},
        {&readIntact, "SELECT value FROM te_meta WHERE name = 'blocks_intact'"},
    };
    // Without `writable` the statements below get no SQL, so they must not be run on such a table.
    if (writable) {
        // A new row's _ver is the literal 1, not a parameter, so that field i is bound at ?i+1
        // here and in updateRow alike.
        std::string insertCols = "_ver", insertParams = "1", sets;
        for (int i = 0; i < n; ++i) {
            const FieldDesc& f = schema.fields[i];
            insertCols += ", " + quoteName(f.name);
            insertParams += ", ?" + std::to_string(i + 1);
            // A read-only field is skipped but its number is not reused. With fields a, b (read
            // only), c the update reads "a = ?1, c = ?3, _ver = _ver + 1 WHERE _rid = ?4 AND _ver
            // = ?5". The trailing comma is always followed by the _ver assignment, even when no
            // field can be set.
            if (!f.readOnly) sets += quoteName(f.name) + " = ?" + std::to_string(i + 1) + ", ";
        }
        std::string blockParams;
        // Start values begin at ?2, since ?1 is the block's cnt.
        for (int i = 0; i < k; ++i) blockParams += ", ?" + std::to_string(i + 2);
        items.insert(items.end(),
                     {
                         {&beginWrite, "BEGIN IMMEDIATE"},
                         {&writeGen, "UPDATE te_meta SET value = ?1 WHERE name = 'gen'"},
                         {&writeCount, "INSERT OR REPLACE INTO te_meta(name, value) VALUES('count', ?1)"},
                         {&writeAutoInc, "UPDATE te_meta SET value = ?1 WHERE name = 'next_autoinc'"},
                         {&insertRow, "INSERT INTO data(" + insertCols + ") VALUES(" + insertParams + ")"},
                         {&updateRow,
                          "UPDATE data SET " + sets + "_ver = _ver + 1 WHERE _rid = ?" + std::to_string(n + 1) +
                              " AND _ver = ?" + std::to_string(n + 2)},
                         {&deleteRow, "DELETE FROM data WHERE _rid = ?1"},
                         {&insertBlock, "INSERT INTO te_blocks(cnt" + startCols + ") VALUES(?1" + blockParams + ")"},
                         {&deleteBlock, "DELETE FROM te_blocks WHERE bid = ?1"},
                         {&setBlockCount, "UPDATE te_blocks SET cnt = ?1 WHERE bid = ?2"},
                         {&writeIntact, "INSERT OR REPLACE INTO te_meta(name, value) VALUES('blocks_intact', ?1)"},
                     });
    }
    // Every statement is prepared when first used, but ROLLBACK: a failure path must be able
    // to end its transaction without preparing anything. The table's columns were checked
    // against its description when it was opened.
    for (Item& item : items) {
        if (item.stmt != &rollback) {
            item.stmt->prepareLater(db.get(), std::move(item.sql));
        } else if (const int rc = item.stmt->prepare(db.get(), item.sql); rc != SQLITE_OK) {
            return sqlFailure(db.get(), rc);
        }
    }
    return {};
}

}  // namespace engine::detail
