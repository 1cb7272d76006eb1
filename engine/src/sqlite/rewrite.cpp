// rewrite.cpp — copying a table into a new page format beside it and renaming it into place.
#include "rewrite.h"

#include "file_io.h"
#include "lock_file.h"

#include "path_map.h"
#include "table_format.h"
#include "texts.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace engine::detail {
namespace {

// Replaces a table file with a copy of itself in another page format. rewriteTableFile empties the
// log, has createCopy make the target file, fills it with VACUUM INTO, lets describeCopy update
// its description, then renames it over the table. From createCopy on, one Status carries the
// outcome: each stage runs only while it is Ok, and the first failure falls through to the cleanup
// at the end.
constexpr const char* kCompanions[] = {"-wal", "-shm", "-journal"};

// Reads errno, so call it straight after the failed system call, before another one can overwrite
// it.
Status osFailure(const std::string& what) { return fail(IoError, text::kIo).with(what + ": " + std::strerror(errno)); }

// Results are ignored because a missing file is a normal case here.
void removeWithCompanions(const std::string& path) {
    ::unlink(path.c_str());
    for (const char* suffix : kCompanions) ::unlink((path + suffix).c_str());
}

Status execute(Db& db, const char* sql) {
    return db.exec(sql) == SQLITE_OK ? Status{} : sqlFailure(db.get(), sqlite3_extended_errcode(db.get()));
}

/// Creates the empty copy with the table's owner, group and permission bits, and the clear
/// header of an encrypted copy. The copy takes the table's place, so a process that cannot
/// give it the table's owner and group (only root can give a file away; others can give it
/// only a group they are in) is refused here, before anything is copied.
Status createCopy(const std::string& path, const std::string& tmp, const struct stat& original,
                  const RewriteTarget& target) {
    // O_EXCL refuses a name that already exists, so the caller clears leftovers first. Mode 0600
    // keeps other users out until the owner and group are settled.
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return osFailure("Cannot create " + tmp);
    Status s;
    struct stat made = {};
    // An id of -1 leaves the owner as it is, so for a non-root user fchown can succeed on a file
    // with the wrong owner. The fstat comparison catches that.
    if (::fchown(fd, ::geteuid() == 0 ? original.st_uid : static_cast<uid_t>(-1), original.st_gid) != 0 ||
        ::fstat(fd, &made) != 0 || made.st_uid != original.st_uid || made.st_gid != original.st_gid) {
        const group* g = ::getgrgid(original.st_gid);
        s = fail(IoError, "The table cannot be rewritten by this user.", "Table: " + path)
                .with("A rewritten table would lose its owner (" + ownerName(original.st_uid) + ") or group (" +
                      (g && g->gr_name ? std::string(g->gr_name) : "gid " + std::to_string(original.st_gid)) +
                      "): only its owner, in that group, or root can rewrite it.");
    }
    // The mode is set after fchown, since a change of owner can clear the set-user-ID and
    // set-group-ID bits. The mask drops the file type: 0100640 becomes 0640.
    if (s && ::fchmod(fd, original.st_mode & 07777) != 0) s = osFailure("Cannot set the mode of " + tmp);
    if (s && target.format == PageFormat::Encrypted) {
        const auto& bytes = target.header->bytes;
        if (::pwrite(fd, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size()))
            s = osFailure("Cannot write " + tmp);
    }
    ::close(fd);
    return s;
}

/// Marks the copy's format in its description, and drops a stored password hash when asked.
Status describeCopy(const std::string& uri, const RewriteTarget& target) {
    Db copy;
    if (const int rc = copy.open(uri, SQLITE_OPEN_READWRITE); rc != SQLITE_OK) return sqlFailure(copy.get(), rc);
    if (target.format == PageFormat::Encrypted) {
        if (Status s = execute(copy, "PRAGMA temp_store = MEMORY"); !s) return s;
    }
    // WAL mode is recorded in the database file, so it stays in force after the rename. From here
    // on, changes go to the copy's own log first.
    if (Status s = execute(copy, "PRAGMA journal_mode = WAL"); !s) return s;
    Stmt put;
    int rc = put.prepare(copy.get(), "INSERT OR REPLACE INTO te_meta(name, value) VALUES('pages', ?1)");
    if (rc == SQLITE_OK) {
        Query q(put);
        q.bindText(1, pageFormatName(target.format));
        rc = q.step();
    }
    if (rc != SQLITE_DONE) return sqlFailure(copy.get(), rc);
    if (target.dropPasswordHash) {
        // The row stays, with a NULL value.
        if (Status s = execute(copy, "UPDATE te_meta SET value = NULL WHERE name = 'password'"); !s) return s;
    }
    TableMeta meta;
    // The values read are not used; the read itself proves that the description is still readable
    // before the copy can replace the table.
    if (Status s = readTableMeta(copy, &meta); !s) return s;
    // Only the main file is synced and renamed, so the updates above must leave the copy's log;
    // otherwise they would be lost with it.
    return execute(copy, "PRAGMA wal_checkpoint(TRUNCATE)");
}

}  // namespace

Status pageSizeOf(Db& db, int* pageSize) {
    Stmt stmt;
    int rc = stmt.prepare(db.get(), "PRAGMA page_size");
    if (rc != SQLITE_OK) return sqlFailure(db.get(), rc);
    Query q(stmt);
    if ((rc = q.step()) != SQLITE_ROW) return sqlFailure(db.get(), rc);
    *pageSize = static_cast<int>(q.columnInt(0));
    return {};
}

Status rewriteTableFile(OpenedTable& table, const RewriteTarget& target) {
    if (!table.writable) return fail(ReadOnlyTable, text::kReadOnlyTable);
    struct stat original;
    if (::stat(table.path.c_str(), &original) != 0) return osFailure("Cannot read " + table.path);
    Db& db = table.db;

    // 1. The table file alone is the table.
    {
        // The block ends this statement before VACUUM INTO, which SQLite refuses while another
        // statement is running.
        Stmt checkpoint;
        int rc = checkpoint.prepare(db.get(), "PRAGMA wal_checkpoint(TRUNCATE)");
        if (rc != SQLITE_OK) return sqlFailure(db.get(), rc);
        Query q(checkpoint);
        if ((rc = q.step()) != SQLITE_ROW) return sqlFailure(db.get(), rc);
        // A blocked checkpoint still returns a row rather than an error; its first column is then
        // 1.
        if (q.columnInt(0) != 0) return fail(TableBusy, text::kBusy).with("The table's log is in use elsewhere.");
    }

    // 2. The copy, in the new format.
    const std::string tmp = table.path + ".rewrite";
    // Besides freeing the name for O_EXCL, this keeps an old log or journal from being taken for
    // the new copy's.
    removeWithCompanions(tmp);
    int pageSize = 0;
    if (Status s = pageSizeOf(db, &pageSize); !s) return s;
    // A copy never has fewer reserved bytes than its table.
    int reserve = -1;
    // A negative value only asks: SQLite replaces it with the current setting and changes nothing.
    sqlite3_file_control(db.get(), "main", SQLITE_FCNTL_RESERVE_BYTES, &reserve);
    reserve = std::max(reserve, target.format == PageFormat::Encrypted ? kCipherReserve : kChecksumReserve);
    // protectedLayout accepts exactly kCipherReserve, so a table that already reserves more cannot
    // be encrypted this way. Returning here needs no cleanup, as no copy exists yet.
    if (target.format == PageFormat::Encrypted && reserve != kCipherReserve)
        return fail(Internal, text::kInternal).with("The table's pages cannot hold their encryption.");
    Status s = createCopy(table.path, tmp, original, target);
    // Lives until the function returns, because VACUUM INTO and describeCopy both open the copy
    // through the URI built from it.
    std::unique_ptr<KeyGrant> grant;
    if (target.format == PageFormat::Encrypted) grant = std::make_unique<KeyGrant>(*target.key);
    const std::string uri =
        fileUri(tmp, false, false, grant ? grant->uriParameter() : newChecksummedFileParameters(pageSize, reserve));
    if (s) {
        // Sets the reserve that VACUUM INTO will use. SQLite writes the previous setting back into
        // `reserve`, so the URI has to be built before this call.
        int rc = sqlite3_file_control(db.get(), "main", SQLITE_FCNTL_RESERVE_BYTES, &reserve);
        Stmt vacuum;
        if (rc == SQLITE_OK) rc = vacuum.prepare(db.get(), "VACUUM INTO ?1");
        if (rc == SQLITE_OK) {
            Query q(vacuum);
            q.bindText(1, uri);
            rc = q.step();
        }
        if (rc != SQLITE_DONE && rc != SQLITE_OK) s = sqlFailure(db.get(), rc);
    }
    if (s) s = describeCopy(uri, target);
    // The copy's content must reach the disk before the rename; otherwise a crash could leave the
    // table's name on an incomplete file.
    if (s) s = syncPath(tmp);

    // 3. Into place.
    if (s) {
        // Closing the last connection normally removes the log, so one that still has content
        // belongs to another process. A missing or empty log passes; one of 4152 bytes (32 header,
        // 24 frame header, one 4096-byte page) gives TableBusy.
        db.close();
        struct stat wal;
        if (::stat((table.path + "-wal").c_str(), &wal) == 0 && wal.st_size > 0)
            s = fail(TableBusy, text::kBusy).with("The table's log is in use elsewhere.");
    }
    // The old log and its index go before the rename, so that the new file never stands beside
    // companions of the old one.
    if (s) {
        ::unlink((table.path + "-wal").c_str());
        ::unlink((table.path + "-shm").c_str());
        if (::rename(tmp.c_str(), table.path.c_str()) != 0)
            s = osFailure("Cannot rename " + tmp);
        else
            s = syncPath(parentDir(table.path));
        // The rename moved only the main file; companions under the temporary name would otherwise
        // stay behind.
        if (s)
            for (const char* suffix : kCompanions) ::unlink((tmp + suffix).c_str());
    }
    if (!s) removeWithCompanions(tmp);
    return s;
}

}  // namespace engine::detail
