// rewrite.h — rewriting a whole table file into a new page format (checksummed, or
// encrypted under a new or the same key), safe against a crash at any moment.
//
// Steps, with the table open exclusively (no other session of the engine has it open):
//   1. every commit in the WAL is copied into the table file and the WAL emptied, so the
//      table file alone is the table (a crash from here on leaves the old table whole);
//   2. the table is copied page by page into NAME.rewrite beside it (VACUUM INTO through the
//      page layer, with the new format's reserved bytes and, encrypted, behind the new
//      header), and its description updated there; the copy is synced to disk;
//   3. the old connection is closed, the empty companion files removed, and the copy renamed
//      over the table (atomic), then the folder synced.
// Killed before the rename, the old table stands (a stray NAME.rewrite is removed by the next
// rewrite); after it, the new one.
#pragma once

#include "engine/engine.h"
#include "open_table.h"
#include "page_vfs.h"
#include "protected_header.h"

namespace engine::detail {

struct RewriteTarget {
    PageFormat format = PageFormat::Checksummed;  ///< Checksummed or Encrypted
    const ProtectedHeader* header = nullptr;  ///< Encrypted: the new file's header
    const TableKey* key = nullptr;  ///< Encrypted: its key
    bool dropPasswordHash = false;  ///< clear a stored password hash in the copy
};

/// The page size of the table open on `db`.
Status pageSizeOf(Db& db, int* pageSize);

/// Rewrites `table` (opened exclusively and writable) into `target`'s format. Closes the
/// table's connection; the caller releases its lock afterwards. ReadOnlyTable when the table
/// is not writable; TableBusy when a process outside the engine keeps the WAL in use; IoError
/// when the copy cannot be written. On any error the table is unchanged.
Status rewriteTableFile(OpenedTable& table, const RewriteTarget& target);

}  // namespace engine::detail
