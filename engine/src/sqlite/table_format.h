// table_format.h — the native table format: what one SQLite file holds, and reading and
// writing its description.
//
// A table file holds
//   te_meta(name, value)   format "tableengine", version, key_count, password (an Argon2id
//                          hash or NULL), next_autoinc, gen (bumped by every change of the
//                          record numbering, so other connections know to reload te_blocks),
//                          count (the record count, kept with te_blocks so that opening a
//                          table need not read the blocks; tables written before it existed
//                          gain it on their next write), optionally block_target (records
//                          per numbering block), pages (how each page is stamped: "xxh3"
//                          checksums or "xchacha20poly1305" encryption, see page_vfs.h; no
//                          row in tables written before pages were checked), optionally
//                          blocks_intact (leading numbering blocks still as built, see
//                          order_blocks.h; no row: none)
//
// Version 2 differs from version 1 only in that blocks_intact is kept by every writer. A
// version 1 table may carry the row, written by a binary that kept it while binaries that
// predate it (and accept only version 1) wrote to the same file without lowering it, so in
// a version 1 table the row is never trusted. Binaries that predate version 2 refuse a
// version 2 table as of an unknown format rather than write past its row. Version 1 tables
// are read and written as they are, never upgraded in place: another process may hold the
// same file open with an older binary.
//   te_fields(pos, name, type, size, required, readonly)   the fields, in order
//   data(_rid, _ver, <one column per field, named after it>)
//                          _rid: INTEGER PRIMARY KEY AUTOINCREMENT, never reused, so record
//                          locks and bookmarks name one record for ever; _ver: bumped by
//                          every modify, for change detection at post
//   data_key               UNIQUE index over the key fields, when there is a key
//   te_blocks(bid, cnt, s0..)   the record-numbering blocks (see order_blocks.h)
#pragma once

#include "engine/engine.h"
#include "schema.h"
#include "sql.h"

#include <string>

namespace engine::detail {

inline constexpr const char* kFormatName = "tableengine";
inline constexpr int kFormatVersion = 2;
inline constexpr int kOldestFormatVersion = 1;  ///< still opened and written

/// What te_meta and te_fields say about a table.
struct TableMeta {
    Schema schema;
    std::string passwordHash;  ///< empty when the table is not protected
    std::int64_t blockTarget = 0;  ///< 0: the default
    std::string pages = "plain";  ///< te_meta's "pages": how the file's pages are stamped
    int version = kFormatVersion;  ///< te_meta's "version"
};

/// Writes a new, empty table of `schema` into the fresh database `db` (one transaction), its
/// pages checksummed (db must be opened through the page layer, as Db::open does).
Status writeNewTable(Db& db, const Schema& schema);

/// Reads and checks the table description. NotATable when the file is not a table of this
/// engine (no te_meta, other format, unknown version), Corrupt when the description is
/// inconsistent with itself, with the data table's columns or with the file's page format.
Status readTableMeta(Db& db, TableMeta* meta);

}  // namespace engine::detail
