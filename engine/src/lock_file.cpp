// lock_file.cpp — open, slot and record locks on the companion lock file (see lock_file.h).
#include "lock_file.h"

#include "texts.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <thread>

namespace engine::detail {
namespace {

// The fallback covers a user id with no passwd entry, so the first field of the slot text is not
// left empty for want of a login name.
std::string userName() {
    if (const passwd* pw = ::getpwuid(::geteuid()); pw && pw->pw_name) return pw->pw_name;
    return "uid " + std::to_string(::geteuid());
}

std::string hostName() {
    // The buffer is zeroed and its last byte withheld from gethostname(), so a name that is cut
    // short still ends in a zero.
    char buf[256] = {};
    if (::gethostname(buf, sizeof buf - 1) != 0) return {};
    return buf;
}

}  // namespace

LockFile::~LockFile() {
    // A mapping outlives the descriptor it was made from, so closing fd_ would not release it.
    if (map_) ::munmap(map_, kMappedSize);
    if (fd_ >= 0) ::close(fd_);  // releases every lock held through this descriptor
}

// Failure here is not an error: counter_ stays null and hasCounter() reports it. A read-only
// descriptor cannot grow the file, so a file shorter than kMappedSize goes unmapped, since
// touching a page past its end would raise SIGBUS.
void LockFile::mapCounter() {
    struct stat st;
    if (::fstat(fd_, &st) != 0) return;
    // Grow (never shrink) the file so the mapped page is backed; others may do the same.
    if (st.st_size < kMappedSize && (!writable_ || ::ftruncate(fd_, kMappedSize) != 0)) return;
    void* p = ::mmap(nullptr, kMappedSize, writable_ ? PROT_READ | PROT_WRITE : PROT_READ, MAP_SHARED, fd_, 0);
    if (p == MAP_FAILED) return;
    map_ = p;
    counter_ = reinterpret_cast<std::uint64_t*>(static_cast<char*>(p) + kCounterOffset);
}

Status LockFile::open(const std::string& tablePath, mode_t mode, bool create) {
    const std::string path = tablePath + ".lck";
    fd_ = ::open(path.c_str(), O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0), 0600);
    if (fd_ >= 0) {
        writable_ = true;
        // Everyone who may write the table must be able to lock in this file too.
        struct stat st;
        // The file is created 0600 and only its owner may change that. The mask drops execute and
        // special bits: a table with mode 0755 gives a lock file with 0644.
        if (::fstat(fd_, &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & 07777) != (mode & 0666))
            ::fchmod(fd_, mode & 0666);
        mapCounter();
        return {};
    }
    // Without write access the file can still be read and read-locked, but writable_ stays false,
    // so no slot is taken and lockRecord() refuses.
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ >= 0) mapCounter();
    if (fd_ >= 0 || !create) return {};
    return fail(IoError, text::kIo, "File: " + path).with(std::strerror(errno));
}

bool LockFile::setLock(short type, off_t start, off_t len) {
    // Zeroing matters beyond tidiness: the F_OFD_ commands require l_pid to be 0.
    struct flock fl = {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = start;
    fl.l_len = len;
    return ::fcntl(fd_, F_OFD_SETLK, &fl) == 0;
}

Status LockFile::lockTable(bool exclusive) {
    if (fd_ < 0) return {};
    // The kernel grants a write lock only on a descriptor open for writing, so a read-only one
    // takes the shared lock whatever `exclusive` says.
    if (!setLock(exclusive && writable_ ? F_WRLCK : F_RDLCK, 0, 1)) return fail(TableBusy, text::kBusy);
    return {};
}

Status LockFile::takeSlot() {
    if (!writable_) return {};
    for (int s = 0; s < kSlots; ++s) {
        // The lock attempt is itself the test for a free slot, so two sessions cannot both get the
        // same one.
        if (!setLock(F_WRLCK, 1 + s, 1)) continue;
        slot_ = s;
        std::string who = userName() + "\n" + hostName() + "\n" + std::to_string(::getpid()) + "\n";
        // Fixing the length at kInfoSize cuts long text and pads short text with zeros, which
        // overwrites whatever a previous holder of the slot left there.
        who.resize(kInfoSize, '\0');
        if (::pwrite(fd_, who.data(), who.size(), kInfoBase + s * kInfoSize) != static_cast<ssize_t>(who.size()))
            return fail(IoError, text::kIo).with(std::strerror(errno));
        return {};
    }
    return fail(TableBusy, text::kBusy).with("Too many users.");
}

// Parses what takeSlot() wrote: "ann\ndesk2\n4711\n" becomes "User: ann on desk2 (pid 4711)",
// without the host when it is this machine. The extra buffer byte keeps the text terminated even
// when all kInfoSize bytes are used.
std::string LockFile::holderOf(int slot) const {
    char buf[kInfoSize + 1] = {};
    const ssize_t n = ::pread(fd_, buf, kInfoSize, kInfoBase + slot * kInfoSize);
    std::string info(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
    info.resize(std::strlen(info.c_str()));
    std::string fields[3];
    std::size_t i = 0;
    for (char c : info) {
        if (c == '\n') { if (++i == 3) break; } else if (i < 3) fields[i] += c;
    }
    if (fields[0].empty()) return "User: unknown";
    std::string who = "User: " + fields[0];
    if (!fields[1].empty() && fields[1] != hostName()) who += " on " + fields[1];
    if (!fields[2].empty()) who += " (pid " + fields[2] + ")";
    return who;
}

Status LockFile::lockRecord(std::int64_t rid) {
    if (!writable_ || slot_ < 0) return fail(ReadOnlyTable, text::kReadOnlyTable);
    // The bound keeps base + kSlots within off_t for the arithmetic below.
    if (rid < 0 || rid > (std::numeric_limits<off_t>::max() - kRecordBase) / kSlots - 1)
        return fail(InvalidArgument, "Record number out of range.");
    // With rid 3 and slot 5, base is 1048576 + 3 * 256 = 1049344 and the byte kept is 1049349; the
    // shrink frees the 5 bytes before it and the 250 after.
    const off_t base = kRecordBase + static_cast<off_t>(rid) * kSlots;
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (setLock(F_WRLCK, base, kSlots)) {
            // Shrink the lock to this slot's byte: the range lock made the claim atomic.
            if (slot_ > 0) setLock(F_UNLCK, base, slot_);
            if (slot_ < kSlots - 1) setLock(F_UNLCK, base + slot_ + 1, kSlots - slot_ - 1);
            return {};
        }
        // EAGAIN and EACCES both mean a conflicting lock; other errors are real failures.
        if (errno != EAGAIN && errno != EACCES) return fail(IoError, text::kIo).with(std::strerror(errno));
        struct flock fl = {};
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
        fl.l_start = base;
        fl.l_len = kSlots;
        if (::fcntl(fd_, F_OFD_GETLK, &fl) != 0) return fail(IoError, text::kIo).with(std::strerror(errno));
        if (fl.l_type == F_UNLCK) continue;  // released meanwhile: try again
        // A one-byte lock is a finished claim, and its distance from base is the holder's slot. A
        // longer one is a claim not yet shrunk, whose start does not identify the slot.
        if (fl.l_len == 1) return fail(RecordLocked, text::kLocked, holderOf(static_cast<int>(fl.l_start - base)));
        std::this_thread::sleep_for(std::chrono::microseconds(100));  // another session is mid-claim
    }
    // After 100 attempts the record is still contended but no holder could be pinned down.
    return fail(RecordLocked, text::kLocked, "User: unknown");
}

void LockFile::unlockRecord(std::int64_t rid) {
    if (!writable_ || slot_ < 0) return;
    setLock(F_UNLCK, kRecordBase + static_cast<off_t>(rid) * kSlots + slot_, 1);
}

}  // namespace engine::detail
