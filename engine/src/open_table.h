// open_table.h — opening a table file: the checks and steps before a cursor can exist.
//
// Order: the folder and the file exist (PathNotFound, TableNotFound); writability is decided
// (Access::ReadOnly, or the file or its folder not writable); SQLite opens the file, read-only
// when not writable; the table description is read (NotATable, Corrupt); the lock file is
// opened and the open lock taken (TableBusy); the password is checked (InsufficientRights);
// a writable open takes a user slot for its record locks.
#pragma once

#include "engine/engine.h"
#include "lock_file.h"
#include "sql.h"
#include "table_format.h"

#include <functional>
#include <memory>
#include <string>

namespace engine::detail {

struct OpenedTable {
    std::string path;  ///< host path of the table file
    Db db;
    TableMeta meta;
    bool writable = false;
    std::unique_ptr<LockFile> lock;
};

/// Tells whether one of the session's passwords matches a stored hash.
using PasswordCheck = std::function<bool(const std::string& hash)>;

/// Opens the table at hostPath. Errors as listed in the header comment; IoError when the
/// operating system refuses. The caller adds the table's path to a failed status.
Status openTableFile(const std::string& hostPath, OpenMode mode, Access access,
                     const PasswordCheck& passwords, OpenedTable* out);

/// The SQLite URI of a file path, read-only and immutable as asked.
std::string fileUri(const std::string& path, bool readOnly, bool immutable);

/// The context entries naming a table: "Table: <as written>" and, when it differs,
/// "File: <host path>".
Status tableContext(Status s, const std::string& shownPath, const std::string& hostPath);

}  // namespace engine::detail
