// table_format.cpp — creating a table file's structure and reading its description back.
#include "table_format.h"

#include "page_vfs.h"
#include "texts.h"
#include "values.h"

#include <set>

namespace engine::detail {
namespace {

// Used by readTableMeta until the format name and version are recognized; from then on a defect
// counts as damage and goes through corrupt.
Status notATable(const std::string& why) { return fail(NotATable, text::kNotATable).with(why); }

Status corrupt(const std::string& why) { return fail(Corrupt, text::kCorrupt).with(why); }

// A row and the end of the results both count as success. The statement is left as it stands; the
// Query resets it when it goes out of scope.
Status step(Db& db, Query& q) {
    const int rc = q.step();
    return rc == SQLITE_DONE || rc == SQLITE_ROW ? Status{} : sqlFailure(db.get(), rc);
}

// Accepts several statements in one string and stops at the first that fails. If a BEGIN ran
// before it, the transaction may still be open and the caller must roll back.
Status execSql(Db& db, const std::string& sql) {
    const int rc = sqlite3_exec(db.get(), sql.c_str(), nullptr, nullptr, nullptr);
    return rc == SQLITE_OK ? Status{} : sqlFailure(db.get(), rc);
}

}  // namespace

// Sets the page layout first, then creates all tables and their first rows in one transaction, so
// a failure leaves no half-made table. The column order and the te_meta names written here are
// what readTableMeta checks.
Status writeNewTable(Db& db, const Schema& schema) {
    // AUTOINCREMENT keeps SQLite from giving a deleted record's id to a new one. The two leading
    // columns shift the fields: field i is column i + 2 of data.
    std::string dataSql = "CREATE TABLE data(_rid INTEGER PRIMARY KEY AUTOINCREMENT, _ver INTEGER NOT NULL DEFAULT 1";
    for (const FieldDesc& f : schema.fields)
        dataSql += ", " + quoteName(f.name) + " " + storageClass(fieldTypeInfo(f.type).kind).columnType;
    dataSql += ")";
    std::string keyCols, blockCols, blockStarts;
    for (int i = 0; i < schema.keyFieldCount; ++i) keyCols += (i ? ", " : "") + quoteName(schema.fields[i].name);
    // A table without key fields still gets one start column. With two key fields blockCols is ",
    // s0, s1" and blockStarts is "s0, s1"; with none they are ", s0" and "s0".
    const int startCount = schema.keyFieldCount > 0 ? schema.keyFieldCount : 1;
    for (int i = 0; i < startCount; ++i) {
        blockCols += ", s" + std::to_string(i);
        blockStarts += (i ? ", s" : "s") + std::to_string(i);
    }
    // Every page keeps room for its checksum; only possible before the first page exists.
    int reserve = kChecksumReserve;
    // The page size can only be chosen freely while the file is still empty, so this precedes the
    // first CREATE. No transaction is open yet, so a failure here or in the next step returns
    // without a rollback.
    if (Status s = execSql(db, "PRAGMA page_size = " + std::to_string(kNewTablePageSize)); !s) return s;
    // SQLite writes the previous setting back through the pointer, which is why reserve is a plain
    // local variable and not the constant.
    if (const int rc = sqlite3_file_control(db.get(), "main", SQLITE_FCNTL_RESERVE_BYTES, &reserve); rc != SQLITE_OK)
        return sqlFailure(db.get(), rc);
    std::string sql =
        "BEGIN;"
        "CREATE TABLE te_meta(name TEXT PRIMARY KEY, value) WITHOUT ROWID;"
        "CREATE TABLE te_fields(pos INTEGER PRIMARY KEY, name TEXT NOT NULL, type TEXT NOT NULL,"
        " size INTEGER NOT NULL, required INTEGER NOT NULL, readonly INTEGER NOT NULL);" +
        dataSql + ";";
    // This unique index is what makes a duplicate key fail with SQLITE_CONSTRAINT_UNIQUE, which
    // sqlFailure reports as KeyViolation. Without key fields there is no index, and duplicates are
    // allowed.
    if (!keyCols.empty()) sql += "CREATE UNIQUE INDEX data_key ON data(" + keyCols + ");";
    // The start columns have no declared type, so they take key values of differing kinds
    // unchanged. The numbering begins with one block, bid 1, holding 0 records.
    sql += "CREATE TABLE te_blocks(bid INTEGER PRIMARY KEY, cnt INTEGER NOT NULL" + blockCols +
        ");"
        "CREATE INDEX te_blocks_start ON te_blocks(" +
        blockStarts +
        ");"
        "INSERT INTO te_blocks(bid, cnt) VALUES(1, 0);";
    if (Status s = execSql(db, sql); !s) {
        // The status was already built from SQLite's message, which the ROLLBACK may overwrite.
        // Its own result is ignored, since SQLite may have ended the transaction by itself.
        db.exec("ROLLBACK");
        return s;
    }
    Stmt meta, field;
    // Can only be prepared now, because preparing looks up the tables created above.
    if (meta.prepare(db.get(), "INSERT INTO te_meta(name, value) VALUES(?1, ?2)") != SQLITE_OK ||
        field.prepare(db.get(), "INSERT INTO te_fields VALUES(?1, ?2, ?3, ?4, ?5, ?6)") != SQLITE_OK) {
        // Either prepare may have failed and neither code was kept, so the connection's last error
        // is asked for, before ROLLBACK replaces it.
        Status s = sqlFailure(db.get(), sqlite3_errcode(db.get()));
        db.exec("ROLLBACK");
        return s;
    }
    // Text is bound without a copy, so name and v must live until the step has run; temporaries in
    // the call do. The Query resets the statement on return, ready for the next row.
    auto putMeta = [&](const char* name, const Value& v) {
        Query q(meta);
        q.bindText(1, name).bindValue(2, v);
        return step(db, q);
    };
    // Starts as ok; after the first failure the remaining steps are skipped and the ROLLBACK at
    // the end runs.
    Status s;
    if (s) s = putMeta("format", std::string(kFormatName));
    if (s) s = putMeta("version", std::int64_t{kFormatVersion});
    if (s) s = putMeta("key_count", std::int64_t{schema.keyFieldCount});
    // Null stands for no password; readTableMeta turns it into an empty passwordHash.
    if (s) s = putMeta("password", std::monostate{});
    if (s) s = putMeta("next_autoinc", std::int64_t{1});
    if (s) s = putMeta("gen", std::int64_t{0});
    if (s) s = putMeta("count", std::int64_t{0});
    if (s) s = putMeta("pages", std::string(pageFormatName(PageFormat::Checksummed)));
    // Positions run from 0 without gaps, which readTableMeta insists on.
    for (std::size_t i = 0; s && i < schema.fields.size(); ++i) {
        const FieldDesc& f = schema.fields[i];
        Query q(field);
        q.bind(1, static_cast<std::int64_t>(i)).bindText(2, f.name).bindText(3, fieldTypeName(f.type));
        q.bind(4, f.size).bind(5, f.required).bind(6, f.readOnly);
        s = step(db, q);
    }
    if (s) s = execSql(db, "COMMIT");
    // Also covers a COMMIT that failed, which can leave the transaction open.
    if (!s) db.exec("ROLLBACK");
    return s;
}

// Needs a fresh TableMeta: fields are appended to its schema and their positions compared with its
// size. The checks go from the description to the field list, the data table and the block table.
// After a failure *meta may be partly filled.
Status readTableMeta(Db& db, TableMeta* meta) {
    Stmt probe;
    int rc = probe.prepare(db.get(), "SELECT name, value FROM te_meta");
    if (rc != SQLITE_OK) {
        // SQLITE_ERROR from preparing means that the table or a column does not exist, so this is
        // some other database. Other codes are real read failures and keep their own mapping.
        if ((rc & 0xff) == SQLITE_ERROR) return notATable("The file holds no table description.");
        return sqlFailure(db.get(), rc);
    }
    std::string format;
    std::int64_t version = -1, keyCount = -1;
    bool haveNext = false, haveGen = false;
    {
        Query q(probe);
        while ((rc = q.step()) == SQLITE_ROW) {
            const std::string name = q.columnText(0);
            // Names not listed here are skipped. For next_autoinc and gen only their presence is
            // noted, and block_target is optional: writeNewTable does not write it, and without it
            // meta->blockTarget keeps its value.
            if (name == "format")
                format = q.columnText(1);
            else if (name == "version")
                version = q.columnInt(1);
            else if (name == "key_count")
                keyCount = q.columnInt(1);
            else if (name == "password")
                meta->passwordHash = q.columnIsNull(1) ? std::string() : q.columnText(1);
            else if (name == "next_autoinc")
                haveNext = true;
            else if (name == "gen")
                haveGen = true;
            else if (name == "block_target")
                meta->blockTarget = q.columnInt(1);
            else if (name == "pages")
                meta->pages = q.columnText(1);
        }
        // The loop ends on any code but SQLITE_ROW, so an error midway must be told apart from the
        // end of the rows.
        if (rc != SQLITE_DONE) return sqlFailure(db.get(), rc);
    }
    if (format != kFormatName) return notATable("The file holds no table description.");
    if (version < kOldestFormatVersion || version > kFormatVersion)
        return notATable("Unknown table format version " + std::to_string(version) + ".");
    meta->version = static_cast<int>(version);
    if (!haveNext || !haveGen) return corrupt("The table description is incomplete.");
    // The description and the file must agree on how pages are stamped: a table whose pages
    // were checked must not be read unchecked because one byte of its header changed.
    if (const PageFormat f = pageFormatOf(db.get()); f != PageFormat::Unknown && meta->pages != pageFormatName(f))
        return corrupt("The table's pages are not stored as its description says.");

    Stmt fields;
    if ((rc = fields.prepare(
             db.get(), "SELECT pos, name, type, size, required, readonly FROM te_fields ORDER BY pos")) != SQLITE_OK)
        return (rc & 0xff) == SQLITE_ERROR ? corrupt("The field list is missing.") : sqlFailure(db.get(), rc);
    {
        Query q(fields);
        while ((rc = q.step()) == SQLITE_ROW) {
            FieldDesc f;
            f.name = q.columnText(1);
            // Each position must equal the number of fields read so far: with rows 0, 1, 3 the
            // third finds two fields, not three, and the list is refused.
            if (q.columnInt(0) != static_cast<std::int64_t>(meta->schema.fields.size()) ||
                !fieldTypeFromName(q.columnText(2), &f.type))
                return corrupt("The field list is damaged.");
            f.size = static_cast<int>(q.columnInt(3));
            f.required = q.columnInt(4) != 0;
            f.readOnly = q.columnInt(5) != 0;
            meta->schema.fields.push_back(std::move(f));
        }
        if (rc != SQLITE_DONE) return sqlFailure(db.get(), rc);
    }
    meta->schema.keyFieldCount = static_cast<int>(keyCount);
    // validateSchema takes a pointer to a schema it may change, so it gets a copy and meta keeps
    // the schema as read.
    Schema check = meta->schema;
    if (!validateSchema(&check)) return corrupt("The field list is damaged.");

    // The data table must have exactly the described columns, in order. Preparing SELECT *
    // names them as SQLite declared them without running anything: half the cost of the
    // table_info pragma, on every open.
    Stmt columns;
    if ((rc = columns.prepare(db.get(), "SELECT * FROM data")) != SQLITE_OK)
        return (rc & 0xff) == SQLITE_ERROR ? corrupt("The data table does not match the field list.")
                                           : sqlFailure(db.get(), rc);
    std::vector<std::string> names;
    for (int i = 0, n = sqlite3_column_count(columns.get()); i < n; ++i) {
        const char* name = sqlite3_column_name(columns.get(), i);
        // SQLite returns a null column name only when it runs out of memory.
        if (!name) return sqlFailure(db.get(), SQLITE_NOMEM);
        names.emplace_back(name);
    }
    // The 2 stands for _rid and _ver: three fields require five columns. The size is tested first,
    // so names[0], names[1] and the names[i + 2] below are within range.
    if (names.size() != meta->schema.fields.size() + 2 || names[0] != "_rid" || names[1] != "_ver")
        return corrupt("The data table does not match the field list.");
    for (std::size_t i = 0; i < meta->schema.fields.size(); ++i)
        if (names[i + 2] != meta->schema.fields[i].name)
            return corrupt("The data table does not match the field list.");
    Stmt blocks;
    // Preparing is enough to show that the table and both columns exist; the statement is never
    // stepped.
    if ((rc = blocks.prepare(db.get(), "SELECT bid, cnt FROM te_blocks LIMIT 1")) != SQLITE_OK)
        return (rc & 0xff) == SQLITE_ERROR ? corrupt("The record numbering is missing.") : sqlFailure(db.get(), rc);
    return {};
}

}  // namespace engine::detail
