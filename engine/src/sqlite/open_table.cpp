// open_table.cpp — opening a table file: existence, writability, the SQLite connection, the
// table description, the open lock, the password, and a user slot for record locks.
#include "open_table.h"

#include "companion_file.h"
#include "crypto.h"
#include "damage.h"
#include "file_io.h"
#include "path_map.h"
#include "table_names.h"
#include "texts.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace engine::detail {
OpenedTable::~OpenedTable() { wipe(key.data(), key.size()); }

std::string fileUri(const std::string& path, bool readOnly, bool immutable, const std::string& extra) {
    std::string uri = "file:";
    for (unsigned char c : path) {
        if (c == '?' || c == '#' || c == '%' || c < 0x20) {
            static const char* hex = "0123456789ABCDEF";
            uri += '%';
            uri += hex[c >> 4];
            uri += hex[c & 15];
        } else {
            uri += static_cast<char>(c);
        }
    }
    char sep = '?';
    auto param = [&](const std::string& p) {
        uri += sep;
        uri += p;
        sep = '&';
    };
    if (readOnly) param("mode=ro");
    if (immutable) param("immutable=1");
    if (!extra.empty()) param(extra);
    return uri;
}

namespace {

/// Whether this process can really write `path`: access(2) first (which also sees a
/// read-only mount), then an actual open for writing, since access(2) and the open can
/// disagree (root bypasses permission bits but not a read-only mount or an immutable file).
bool canWriteFile(const std::string& path) {
    if (::access(path.c_str(), W_OK) != 0) return false;
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

}  // namespace

namespace {

/// Checks SQLite's companion files (-wal, -shm) before SQLite uses them (companion_file.h);
/// a writer makes missing ones, so that every user who may write the table can use them
/// (SQLite would give them the creator's group).
Status prepareCompanions(const std::string& hostPath, const struct stat& table, bool writer) {
    for (const char* suffix : {"-wal", "-shm"}) {
        const std::string path = hostPath + suffix;
        struct stat found;
        if (Status s = checkCompanion(path, table, writer, &found); !s) return s;
        if (found.st_ino == 0 && writer) createCompanion(path, table);
    }
    return {};
}

}  // namespace

int configureConnection(Db& db, bool isProtected) {
    if (const int rc = db.setCacheKiB(pageCacheKiB(isProtected)); rc != SQLITE_OK) return rc;
    return isProtected ? db.exec("PRAGMA temp_store = MEMORY") : SQLITE_OK;
}

bool holdsLog(const std::string& walPath) {
    struct stat st;
    if (::stat(walPath.c_str(), &st) != 0 || st.st_size < 32) return false;
    unsigned char magic[4];
    if (readFileHead(walPath, magic, sizeof magic) != static_cast<ssize_t>(sizeof magic))
        return true;  // cannot tell: assume so
    const std::uint32_t m =
        (std::uint32_t(magic[0]) << 24) | (std::uint32_t(magic[1]) << 16) | (std::uint32_t(magic[2]) << 8) | magic[3];
    return (m & 0xFFFFFFFEu) == 0x377F0682u;
}

bool hasCompanions(const std::string& hostPath) {
    return ::access((hostPath + "-wal").c_str(), F_OK) == 0 && ::access((hostPath + "-shm").c_str(), F_OK) == 0;
}

Status openTableFile(const std::string& hostPath, OpenMode mode, Access access, const PasswordCheck& passwords,
                     OpenedTable* out) {
    const std::string dir = parentDir(hostPath);
    struct stat st;
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return fail(PathNotFound, text::kPathNotFound);
    if (::stat(hostPath.c_str(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return fail(TableNotFound, text::kTableNotFound);
        return fail(IoError, text::kIo).with(std::strerror(errno));
    }
    if (!S_ISREG(st.st_mode)) return fail(NotATable, text::kNotATable);
    if (::access(hostPath.c_str(), R_OK) != 0) return fail(IoError, text::kIo).with(std::strerror(errno));

    out->path = hostPath;
    out->file = st;
    recallDamage(st, hostPath);  // damage found by an earlier process (damage.h)
    // SQLite must be able to create its -wal and -shm files beside the table to write it.
    const bool folderWritable = ::access(dir.c_str(), W_OK) == 0;
    out->writable = access == Access::ReadWrite && folderWritable && canWriteFile(hostPath);

    if (out->writable) removeKilledBuilds(dir);
    if (Status s = prepareCompanions(hostPath, st, out->writable); !s) return s;

    // A protected table: its key first, from the session's passwords.
    std::unique_ptr<KeyGrant> grant;
    Status failure;
    {
        const ssize_t n = readFileHead(hostPath, out->header.bytes.data(), out->header.bytes.size());
        if (n < 0) return fail(IoError, text::kIo).with(std::strerror(errno));
        if (n > 0 && isProtectedFile(out->header.bytes.data(), static_cast<std::size_t>(n))) {
            if (Status s = checkProtectedHeader(out->header, static_cast<std::size_t>(n)); !s) return s;
            if (!sodium(&failure)) return failure;  // its key needs the cryptography library
            if (!passwords.findKey(out->header, &out->key)) return fail(InsufficientRights, text::kRights);
            out->isProtected = true;
            grant = std::make_unique<KeyGrant>(out->key);
        }
    }
    const std::string keyParam = grant ? grant->uriParameter() : std::string();

    // An open that will not write leaves no file behind: with SQLite's -wal and -shm in place
    // (a writer has the table open) it reads through them; otherwise it reads the table file
    // as it stands, without locks or companion files, until a writer comes (TableCursor
    // watches for that and reopens).
    out->immutable = !out->writable && !hasCompanions(hostPath);
    if (out->immutable && holdsLog(hostPath + "-wal")) {
        // A log without its index (its last writer was killed, or the index was removed): the
        // table file alone lacks the log's commits. A reader who may write the table makes the
        // index, as a writer would, and SQLite rebuilds it from the log; one who may not cannot
        // merge the log and says so, rather than show the table without its latest commits.
        const std::string shm = hostPath + "-shm";
        if (!folderWritable || !canWriteFile(hostPath) ||
            (!createCompanion(shm, st) && ::access(shm.c_str(), F_OK) != 0))
            return fail(IoError, "The table's latest changes cannot be read.", "File: " + hostPath + "-wal")
                .with("Its index (" + shm +
                      ") is missing and this user may not make it; a user who may write the table "
                      "must open it first.");
        out->immutable = false;
    }
    int rc = out->db.open(fileUri(hostPath, !out->writable, out->immutable, keyParam),
                          out->writable ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY);
    if (rc != SQLITE_OK) return sqlFailure(out->db.get(), rc);
    if (Status s = readTableMeta(out->db, &out->meta); !s) return s;
    if (configureConnection(out->db, out->isProtected) != SQLITE_OK)
        return sqlFailure(out->db.get(), sqlite3_errcode(out->db.get()));
    if (out->writable) {
        if (out->db.exec("PRAGMA synchronous = FULL") != SQLITE_OK)
            return sqlFailure(out->db.get(), sqlite3_errcode(out->db.get()));
        Stmt journal;
        if ((rc = journal.prepare(out->db.get(), "PRAGMA journal_mode")) != SQLITE_OK)
            return sqlFailure(out->db.get(), rc);
        bool wal = true;
        {
            Query q(journal);
            wal = q.step() == SQLITE_ROW && q.columnText(0) == "wal";
        }
        if (!wal && out->db.exec("PRAGMA journal_mode = WAL") != SQLITE_OK)
            return sqlFailure(out->db.get(), sqlite3_errcode(out->db.get()));
    }

    out->lock = std::make_unique<LockFile>();
    if (Status ls = out->lock->open(hostPath, st, out->writable, mode == OpenMode::Exclusive); !ls) return ls;
    if (!out->meta.passwordHash.empty()) {
        if (!sodium(&failure)) return failure;  // checking the hash needs the cryptography library
        if (!passwords.matchesHash(out->meta.passwordHash)) return fail(InsufficientRights, text::kRights);
    }
    if (out->writable) {
        if (Status ls = out->lock->takeSlot(); !ls) return ls;
    }
    return {};
}

}  // namespace engine::detail
