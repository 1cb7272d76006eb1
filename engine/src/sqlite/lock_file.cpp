// lock_file.cpp — open, slot and record locks on the companion lock file (see lock_file.h).
#include "lock_file.h"

#include "holder.h"
#include "table_names.h"
#include "texts.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <thread>
#include <vector>

namespace engine::detail {
namespace {

constexpr std::uint64_t kDamageMagic = 0x44414d4147454421;  // "DAMAGED!"

}  // namespace

LockFile::~LockFile() {
    if (map_) ::munmap(map_, kMappedSize);
    if (fd_ >= 0) ::close(fd_);  // releases every lock held through this descriptor
}

mode_t LockFile::modeFor(mode_t tableMode) {
    mode_t mode = 0;
    if (tableMode & S_IWUSR) mode |= S_IRUSR | S_IWUSR;
    if (tableMode & S_IWGRP) mode |= S_IRGRP | S_IWGRP;
    if (tableMode & S_IWOTH) mode |= S_IROTH | S_IWOTH;
    return mode;
}

std::string ownerName(uid_t uid) {
    if (const passwd* pw = ::getpwuid(uid); pw && pw->pw_name) return pw->pw_name;
    return "uid " + std::to_string(uid);
}

/// Whether user `uid` may write a file with the table's owner, group and mode, by its
/// permission bits (root always may).
bool mayWrite(uid_t uid, const struct stat& table) {
    if (uid == 0) return true;
    if (uid == table.st_uid) return table.st_mode & S_IWUSR;
    bool member = false;
    if (const passwd* pw = ::getpwuid(uid)) {
        member = pw->pw_gid == table.st_gid;
        int count = 64;
        std::vector<gid_t> groups(static_cast<std::size_t>(count));
        if (!member && ::getgrouplist(pw->pw_name, pw->pw_gid, groups.data(), &count) < 0 && count > 64) {
            groups.resize(static_cast<std::size_t>(count));
            ::getgrouplist(pw->pw_name, pw->pw_gid, groups.data(), &count);
        }
        for (int i = 0; !member && i < count && i < static_cast<int>(groups.size()); ++i)
            member = groups[static_cast<std::size_t>(i)] == table.st_gid;
    }
    return member ? table.st_mode & S_IWGRP : table.st_mode & S_IWOTH;
}

namespace {

Status unsafe(const std::string& path, const std::string& why) {
    return fail(IoError, "Unsafe lock file.", "File: " + path).with(why);
}

}  // namespace

void LockFile::mapCounter() {
    struct stat st;
    if (::fstat(fd_, &st) != 0) return;
    // Grow (never shrink) the file so the mapped page is backed; others may do the same.
    if (st.st_size < kMappedSize && ::ftruncate(fd_, kMappedSize) != 0) return;
    void* p = ::mmap(nullptr, kMappedSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
    if (p == MAP_FAILED) return;
    map_ = p;
    counter_ = reinterpret_cast<std::uint64_t*>(static_cast<char*>(p) + kCounterOffset);
}

int LockFile::createFresh(const std::string& path, const struct stat& table) {
    // Private at first; widened below, through this descriptor, once owner and group are right.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    mode_t mode = modeFor(table.st_mode);
    if (::geteuid() == 0) {
        // Root creates it for the table's owner and group, who would otherwise be locked out.
        if (::fchown(fd, table.st_uid, table.st_gid) != 0) {}
    } else if (::fchown(fd, static_cast<uid_t>(-1), table.st_gid) != 0) {
        // Not a member of the table's group: the file's group is another one, which gets nothing.
    }
    struct stat st = {};
    if (::fstat(fd, &st) != 0 || st.st_gid != table.st_gid) mode &= ~static_cast<mode_t>(S_IRWXG);
    if (st.st_uid != table.st_uid) mode |= S_IRUSR | S_IWUSR;  // its creator may write the table
    if (::fchmod(fd, mode) != 0) {
        const int err = errno;
        ::close(fd);
        ::unlink(path.c_str());
        errno = err;
        return -1;
    }
    return fd;
}

Status LockFile::checkSafe(const std::string& path, const struct stat& table, bool* replaceable) {
    *replaceable = false;
    struct stat st;
    if (::fstat(fd_, &st) != 0) return fail(IoError, text::kIo, "File: " + path).with(std::strerror(errno));
    if (!S_ISREG(st.st_mode)) return unsafe(path, "It is not a regular file.");
    if (st.st_nlink != 1) return unsafe(path, "It has more than one name (a hard link).");
    if (isTableFile(path)) return unsafe(path, "It is a table, not a lock file.");
    const uid_t me = ::geteuid();
    if (st.st_uid != me && st.st_uid != table.st_uid && !mayWrite(st.st_uid, table))
        return unsafe(path, "It belongs to " + ownerName(st.st_uid) + ", who may not write the table.");
    // Nobody who may not write the table may open it: group and others get at most what the
    // table gives them for writing, and the group only when it is the table's.
    mode_t allowed = modeFor(table.st_mode);
    if (st.st_gid != table.st_gid) allowed &= ~static_cast<mode_t>(S_IRWXG);
    if ((st.st_mode & (S_IRWXG | S_IRWXO)) & ~allowed) {
        *replaceable = st.st_uid == me || me == 0;
        return unsafe(path, "Users who may not write the table can open it (owner " + ownerName(st.st_uid) + ").");
    }
    return {};
}

bool LockFile::replace(const std::string& path, const struct stat& table) {
    // A write lock over the whole file is granted only while nobody holds any lock in it;
    // whoever opens the old file meanwhile finds it replaced after taking the open lock.
    if (!setLock(F_WRLCK, 0, 0)) return false;
    const std::string fresh = path + ".new-" + std::to_string(::getpid());
    ::unlink(fresh.c_str());
    const int fd = createFresh(fresh, table);
    if (fd < 0) return false;
    ::close(fd);
    if (::rename(fresh.c_str(), path.c_str()) != 0) {
        ::unlink(fresh.c_str());
        return false;
    }
    return true;
}

Status LockFile::openFile(const std::string& path, const struct stat& table, bool writer) {
    for (int attempt = 0; attempt < 8; ++attempt) {
        struct stat st;
        if (::lstat(path.c_str(), &st) == 0) {
            if (S_ISLNK(st.st_mode)) return unsafe(path, "It is a symbolic link.");
            if (!S_ISREG(st.st_mode)) return unsafe(path, "It is not a regular file.");
        }
        // O_NONBLOCK: whatever replaced the file since lstat, opening it must not wait.
        fd_ = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd_ < 0) {
            const int err = errno;
            if (err == ELOOP) return unsafe(path, "It is a symbolic link.");
            if (err == ENOENT && writer) {
                fd_ = createFresh(path, table);
                if (fd_ >= 0) return {};
                if (errno == EEXIST) continue;  // another session created it meanwhile
                return fail(IoError, "Cannot create the lock file.", "File: " + path).with(std::strerror(errno));
            }
            if (!writer) return {};  // a reader goes without: it takes no locks
            std::string owner;
            if (::lstat(path.c_str(), &st) == 0) owner = " (owner " + ownerName(st.st_uid) + ")";
            return fail(IoError, "Cannot use the lock file.", "File: " + path).with(std::strerror(err) + owner);
        }
        bool replaceable = false;
        Status s = checkSafe(path, table, &replaceable);
        if (s) return s;
        const bool replaced = replaceable && replace(path, table);
        ::close(fd_);
        fd_ = -1;
        if (!replaced) return s;
    }
    return fail(TableBusy, text::kBusy, "File: " + path);
}

Status LockFile::open(const std::string& tablePath, const struct stat& table, bool writer, bool exclusive) {
    const std::string path = tablePath + ".lck";
    for (int attempt = 0; attempt < 8; ++attempt) {
        if (Status s = openFile(path, table, writer); !s || fd_ < 0) return s;
        if (!setLock(exclusive ? F_WRLCK : F_RDLCK, 0, 1)) {
            Status busy = tableBusy();
            ::close(fd_);
            fd_ = -1;
            return busy;
        }
        // The file may have been replaced between opening and locking: use the one in place.
        struct stat held, now;
        if (::fstat(fd_, &held) == 0 && ::lstat(path.c_str(), &now) == 0 && held.st_dev == now.st_dev &&
            held.st_ino == now.st_ino) {
            mapCounter();
            return {};
        }
        ::close(fd_);
        fd_ = -1;
    }
    return fail(TableBusy, text::kBusy, "File: " + path);
}

bool LockFile::isMarkedDamaged(const struct stat& table) const {
    if (fd_ < 0) return false;
    std::uint64_t mark[3] = {};
    if (::pread(fd_, mark, sizeof mark, kDamageOffset) != static_cast<ssize_t>(sizeof mark)) return false;
    return mark[0] == static_cast<std::uint64_t>(table.st_dev) && mark[1] == static_cast<std::uint64_t>(table.st_ino) &&
        mark[2] == kDamageMagic;
}

void LockFile::markDamaged(const struct stat& table, bool damaged) {
    if (fd_ < 0) return;
    std::uint64_t mark[3] = {};
    if (damaged) {
        mark[0] = static_cast<std::uint64_t>(table.st_dev);
        mark[1] = static_cast<std::uint64_t>(table.st_ino);
        mark[2] = kDamageMagic;
    } else if (!isMarkedDamaged(table)) {
        return;
    }
    if (::pwrite(fd_, mark, sizeof mark, kDamageOffset) != static_cast<ssize_t>(sizeof mark)) {}
}

bool LockFile::setLock(short type, off_t start, off_t len) {
    struct flock fl = {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = start;
    fl.l_len = len;
    return ::fcntl(fd_, F_OFD_SETLK, &fl) == 0;
}

Status LockFile::takeSlot() {
    if (fd_ < 0) return {};
    for (int s = 0; s < kSlots; ++s) {
        if (!setLock(F_WRLCK, 1 + s, 1)) continue;
        slot_ = s;
        std::string who = userName() + "\n" + hostName() + "\n" + std::to_string(::getpid()) + "\n";
        who.resize(kInfoSize, '\0');
        if (::pwrite(fd_, who.data(), who.size(), kInfoBase + s * kInfoSize) != static_cast<ssize_t>(who.size()))
            return fail(IoError, text::kIo).with(std::strerror(errno));
        return {};
    }
    return fail(TableBusy, text::kBusy).with("Too many users.");
}

std::string LockFile::holderOf(int slot) const {
    char buf[kInfoSize + 1] = {};
    const ssize_t n = ::pread(fd_, buf, kInfoSize, kInfoBase + slot * kInfoSize);
    std::string info(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
    info.resize(std::strlen(info.c_str()));
    std::string fields[3];
    std::size_t i = 0;
    for (char c : info) {
        if (c == '\n') {
            if (++i == 3) break;
        } else if (i < 3)
            fields[i] += c;
    }
    return describeHolder(fields[0], fields[1], fields[2]);
}

Status LockFile::tableBusy() const {
    // Who has the table open holds a user slot; the open lock itself does not say whose it is.
    Status busy;
    for (int s = 0; s < kSlots; ++s) {
        struct flock fl = {};
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
        fl.l_start = 1 + s;
        fl.l_len = 1;
        if (::fcntl(fd_, F_OFD_GETLK, &fl) != 0 || fl.l_type == F_UNLCK) continue;
        if (busy.ok())
            busy = fail(TableBusy, text::kBusy, holderOf(s));
        else
            busy.with({}, holderOf(s));
    }
    return busy.ok() ? fail(TableBusy, text::kBusy, describeHolder({}, {}, {})) : busy;
}

Status LockFile::lockRecord(std::int64_t rid) {
    if (fd_ < 0 || slot_ < 0) return fail(ReadOnlyTable, text::kReadOnlyTable);
    if (rid < 0 || rid > (std::numeric_limits<off_t>::max() - kRecordBase) / kSlots - 1)
        return fail(InvalidArgument, "Record number out of range.");
    const off_t base = kRecordBase + static_cast<off_t>(rid) * kSlots;
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (setLock(F_WRLCK, base, kSlots)) {
            // Shrink the lock to this slot's byte: the range lock made the claim atomic.
            if (slot_ > 0) setLock(F_UNLCK, base, slot_);
            if (slot_ < kSlots - 1) setLock(F_UNLCK, base + slot_ + 1, kSlots - slot_ - 1);
            return {};
        }
        if (errno != EAGAIN && errno != EACCES) return fail(IoError, text::kIo).with(std::strerror(errno));
        struct flock fl = {};
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
        fl.l_start = base;
        fl.l_len = kSlots;
        if (::fcntl(fd_, F_OFD_GETLK, &fl) != 0) return fail(IoError, text::kIo).with(std::strerror(errno));
        if (fl.l_type == F_UNLCK) continue;  // released meanwhile: try again
        if (fl.l_len == 1) return fail(RecordLocked, text::kLocked, holderOf(static_cast<int>(fl.l_start - base)));
        std::this_thread::sleep_for(std::chrono::microseconds(100));  // another session is mid-claim
    }
    return fail(RecordLocked, text::kLocked, describeHolder({}, {}, {}));
}

void LockFile::unlockRecord(std::int64_t rid) {
    if (fd_ < 0 || slot_ < 0) return;
    setLock(F_UNLCK, kRecordBase + static_cast<off_t>(rid) * kSlots + slot_, 1);
}

}  // namespace engine::detail
