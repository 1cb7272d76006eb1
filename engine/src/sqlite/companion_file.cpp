// companion_file.cpp — checking and making SQLite's companion files (see companion_file.h).
#include "companion_file.h"

#include "lock_file.h"
#include "table_names.h"
#include "texts.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace engine::detail {
namespace {

/// The permission bits a companion of `table` may have when its group is `gid`: at most what
/// the table gives (its owner always reads and writes it), and nothing for another group.
mode_t allowedMode(const struct stat& table, gid_t gid) {
    mode_t mode = (table.st_mode & 0666) | S_IRUSR | S_IWUSR;
    if (gid != table.st_gid) mode &= ~static_cast<mode_t>(S_IRWXG);
    return mode;
}

Status refused(const std::string& path, const std::string& why, uid_t owner) {
    return fail(IoError, "Cannot use the table's companion file.", "File: " + path)
        .with(why + " Owner: " + ownerName(owner) + ".");
}

/// Narrows the mode of the file at `path` (still the file *st) to `mode`. False when the file
/// could not be reached as that file or changed. The file is reached through a path-only
/// descriptor: closing a descriptor that can read or write a file would drop the byte-range
/// locks SQLite's connections in this process hold on it (the -shm's among them).
bool narrow(const std::string& path, const struct stat& st, mode_t mode) {
    const int fd = ::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat now;
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    const bool ok =
        ::fstat(fd, &now) == 0 && sameFile(now, st) && S_ISREG(now.st_mode) && ::chmod(self.c_str(), mode) == 0;
    ::close(fd);
    return ok;
}

/// Whether the companion at path is a WAL, whose content may be read here: SQLite locks no
/// byte of it (it does lock the -shm, which is never opened here for that reason).
bool isWal(const std::string& path) { return path.size() >= 4 && path.compare(path.size() - 4, 4, "-wal") == 0; }

/// Whether the companion at `path` is no longer there: another process's last connection
/// removes the log and its index when it closes, also between two looks of this check. Then
/// *st is cleared, as for a companion that was never there.
bool gone(const std::string& path, struct stat* st) {
    struct stat now;
    if (::lstat(path.c_str(), &now) == 0 || errno != ENOENT) return false;
    *st = {};
    return true;
}

}  // namespace

Status checkCompanion(const std::string& path, const struct stat& table, bool writer, struct stat* found) {
    struct stat& st = *found;
    st = {};
    if (::lstat(path.c_str(), &st) != 0) {
        st = {};
        return {};
    }
    if (S_ISLNK(st.st_mode)) return refused(path, "It is a symbolic link.", st.st_uid);
    if (!S_ISREG(st.st_mode)) return refused(path, "It is not a regular file.", st.st_uid);
    if (st.st_nlink != 1) return refused(path, "It has more than one name (a hard link).", st.st_uid);
    const uid_t me = ::geteuid();
    if (st.st_uid != me && st.st_uid != table.st_uid && !mayWrite(st.st_uid, table))
        return refused(path, "It was made by a user who may not write the table.", st.st_uid);
    if (isWal(path) && isTableFile(path)) return refused(path, "It is a table, not a companion file.", st.st_uid);
    const mode_t allowed = allowedMode(table, st.st_gid);
    if ((st.st_mode & 07777) & ~allowed) {
        if ((st.st_uid != me && me != 0) || !narrow(path, st, st.st_mode & allowed)) {
            if (gone(path, &st)) return {};
            return refused(path, "Users who may not read the table can open it.", st.st_uid);
        }
        st.st_mode &= ~static_cast<mode_t>(07777) | allowed;
    }
    if (writer && ::faccessat(AT_FDCWD, path.c_str(), R_OK | W_OK, AT_EACCESS) != 0) {
        if (gone(path, &st)) return {};
        return refused(path, "This user may not write it.", st.st_uid);
    }
    return {};
}

bool createCompanion(const std::string& path, const struct stat& table) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    mode_t mode = table.st_mode & 0666;
    if (::geteuid() == 0) {
        if (::fchown(fd, table.st_uid, table.st_gid) != 0) {}
    } else if (::fchown(fd, static_cast<uid_t>(-1), table.st_gid) != 0) {
        mode &= ~static_cast<mode_t>(S_IRWXG);  // another group: it gets nothing
    }
    if (::fchmod(fd, mode | S_IRUSR | S_IWUSR) != 0) {}
    ::close(fd);
    return true;
}

}  // namespace engine::detail
