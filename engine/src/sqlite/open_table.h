// open_table.h — opening a table file: the checks and steps before a cursor can exist.
//
// Order: the folder and the file exist (PathNotFound, TableNotFound); writability is decided
// (Access::ReadOnly, or the file or its folder not writable); a writer checks (or creates)
// SQLite's companion files (IoError naming one it cannot use); a protected table's key is found
// (InsufficientRights), since no page of it can be read without it; SQLite opens the file,
// read-only when not writable, and then immutable unless a writer's companion files are there;
// the table description is read (NotATable, Corrupt); the lock file is opened and the open lock
// taken (IoError for an unsafe one, TableBusy); the password is checked (InsufficientRights); a
// writable open takes a user slot for its record locks.
#pragma once

#include "engine/engine.h"
#include "lock_file.h"
#include "page_vfs.h"
#include "protected_header.h"
#include "sql.h"
#include "table_format.h"

#include <sys/stat.h>
#include <functional>
#include <memory>
#include <string>

namespace engine::detail {

struct OpenedTable {
    OpenedTable() = default;
    OpenedTable(OpenedTable&&) = default;
    OpenedTable& operator=(OpenedTable&&) = default;
    ~OpenedTable();

    std::string path;  ///< host path of the table file
    Db db;
    TableMeta meta;
    struct stat file = {};  ///< the table file as found at open (its identity for the damage mark)
    bool writable = false;
    bool immutable = false;  ///< read without locks or companion files (no writer had it open)
    std::unique_ptr<LockFile> lock;
    bool isProtected = false;  ///< encrypted pages: header and key below
    ProtectedHeader header;
    TableKey key{};  ///< wiped on destruction
};

/// What a session knows of passwords: whether one matches a stored hash (tables whose
/// pages are not encrypted), and the key of a protected table's header.
struct PasswordCheck {
    std::function<bool(const std::string& hash)> matchesHash;
    std::function<bool(const ProtectedHeader& header, TableKey* key)> findKey;
};

/// Opens the table at hostPath. Errors as listed in the header comment; IoError when the
/// operating system refuses. The caller adds the table's path to a failed status.
Status openTableFile(const std::string& hostPath, OpenMode mode, Access access, const PasswordCheck& passwords,
                     OpenedTable* out);

/// The page cache of a connection to a table, in KiB. A cursor keeps its own page of records
/// and reads a few pages per move, so for a table read straight from the file a small cache
/// serves best: a larger one only fills with pages that a jump through a large table never
/// reads again, each one fresh memory to allocate (measured on the grid: thumb drags and Page
/// Down through ten million records are faster with it). Each page of a protected table read
/// from the file is decrypted, which costs more than reading it: its larger cache keeps the
/// inner pages of its trees, which every jump passes through, decrypted once.
inline constexpr int kPageCacheKiB = 128;
inline constexpr int kProtectedPageCacheKiB = 8 * 1024;
inline constexpr int pageCacheKiB(bool isProtected) { return isProtected ? kProtectedPageCacheKiB : kPageCacheKiB; }

/// Sets what every connection to a table takes: its page cache (pageCacheKiB) and, for a
/// protected table, temporary files (sorts, statement journals) kept in memory, since they would
/// hold its pages in clear. SQLite's code on failure.
int configureConnection(Db& db, bool isProtected);

/// Whether the file at walPath is a WAL that may hold commits (it starts with SQLite's WAL
/// magic number, or exists with content this process cannot read).
bool holdsLog(const std::string& walPath);

/// Whether SQLite's -wal and -shm files are beside the table (some writer has it open).
bool hasCompanions(const std::string& hostPath);

/// The SQLite URI of a file path, read-only and immutable as asked, with `extra`
/// ("name=value") as a further parameter when given.
std::string fileUri(const std::string& path, bool readOnly, bool immutable, const std::string& extra = {});

}  // namespace engine::detail
