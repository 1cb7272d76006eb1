// lock_file.h — the companion lock file beside a table ("NAME.lck"): who has the table open
// and how, and which records are being edited by whom.
//
// Only those who may write the table can open the file at all: its permission bits give read
// and write to exactly the classes (owner, group, others) that may write the table, and to no
// one else. So a process that may only read the table can take no lock in it (a read lock needs
// a readable descriptor) and cannot block a writer; such a process reads the table without it.
// The file is opened without following links and used only when it is a regular file with one
// name, owned by this user, the table's owner, root or someone else who may write the table,
// and openable by no one who may not; a lock file that breaks this is refused, naming it. One
// that is ours and unused is replaced instead (lock files of older versions were readable by all).
//
// All locks are open-file-description byte-range locks (F_OFD_SETLK), so they belong to this
// object's descriptor and vanish when it is closed or the process dies, even on SIGKILL.
// Layout of the file:
//   byte 0                       open lock: read lock for a shared open, write lock for an exclusive one
//   bytes 64..71 (content)       change counter: every writer adds one after each commit; mapped
//                                into memory, so a reader sees "nothing changed" without a system call
//   bytes 72..95 (content)       damage mark: the table file's device and inode and a magic number,
//                                written when the engine sees damage in that table file
//   bytes 1..kSlots              user slots: a session holds a write lock on its slot's byte
//   kInfoBase + slot*kInfoSize   the slot holder's identity, "user\nhost\npid\n" (written, not locked)
//   kRecordBase + rid*kSlots + slot
//                                record lock: one byte per (record, slot); a write lock means
//                                that slot's holder edits that record
// Taking a record lock first write-locks the record's whole slot range (which fails when any
// slot holds it) and then shrinks the lock to the own slot's byte; F_OFD_GETLK over the range
// then tells which slot, hence who, holds a record.
#pragma once

#include "engine/engine.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <string>

namespace engine::detail {

/// The name of user `uid` ("uid N" when it has none).
std::string ownerName(uid_t uid);
/// Whether user `uid` may write a file with the table's owner, group and mode, by its
/// permission bits (root always may).
bool mayWrite(uid_t uid, const struct stat& table);

class LockFile {
public:
    static constexpr int kSlots = 256;
    static constexpr off_t kInfoBase = 4096;
    static constexpr off_t kInfoSize = 128;
    static constexpr off_t kRecordBase = off_t(1) << 20;
    static constexpr off_t kCounterOffset = 64;
    static constexpr off_t kDamageOffset = 72;
    static constexpr off_t kMappedSize = 4096;

    LockFile() = default;
    ~LockFile();
    LockFile(const LockFile&) = delete;
    LockFile& operator=(const LockFile&) = delete;

    /// The permission bits a table with `tableMode` gives its lock file: read and write for
    /// each class that may write the table, nothing for the others.
    static mode_t modeFor(mode_t tableMode);

    /// Opens the lock file of the table at tablePath (whose stat is `table`) and takes the
    /// open lock. `writer`: this process means to write the table; it creates the file when
    /// missing, and a lock file it cannot open is an error naming the file and its owner.
    /// Otherwise a lock file that cannot be opened leaves this object without one (Ok).
    /// IoError "Unsafe lock file." naming it for a link, a non-regular file, a foreign owner
    /// or a file others may open. TableBusy when another session has the table open in a way
    /// that excludes `exclusive` (an exclusive open elsewhere, or any open when exclusive),
    /// with "User: NAME on HOST (pid N)" as context for each holder (as lockRecord names one).
    Status open(const std::string& tablePath, const struct stat& table, bool writer, bool exclusive);
    bool isOpen() const { return fd_ >= 0; }
    bool isWritable() const { return fd_ >= 0; }

    /// Takes a free user slot and writes this process's identity into it. TableBusy when all
    /// slots are taken.
    Status takeSlot();

    /// Takes this slot's lock on record `rid`. RecordLocked, with "User: NAME on HOST (pid N)" as
    /// context, when another slot holds it.
    Status lockRecord(std::int64_t rid);
    void unlockRecord(std::int64_t rid);

    /// Whether the change counter is available (the file could be mapped).
    bool hasCounter() const { return counter_ != nullptr; }
    /// The change counter's current value (0 without a counter).
    std::uint64_t changeCount() const { return counter_ ? __atomic_load_n(counter_, __ATOMIC_ACQUIRE) : 0; }
    /// Adds one to the change counter after a commit; returns the value before.
    std::uint64_t bumpChangeCount() { return counter_ ? __atomic_fetch_add(counter_, 1, __ATOMIC_ACQ_REL) : 0; }

    /// Whether a session marked the table file (device, inode) as damaged. False without a file.
    bool isMarkedDamaged(const struct stat& table) const;
    /// Marks the table file as damaged / clears the mark (after a check found nothing).
    void markDamaged(const struct stat& table, bool damaged);

private:
    bool setLock(short type, off_t start, off_t len);
    std::string holderOf(int slot) const;
    /// TableBusy naming the holders of the taken user slots ("User: unknown" when none is).
    Status tableBusy() const;
    /// Opens (or creates) the file; on Ok fd_ is open on a regular file, or -1 when a
    /// non-writer could not open it.
    Status openFile(const std::string& path, const struct stat& table, bool writer);
    /// Ok when the open file is safe to use; else why not.
    Status checkSafe(const std::string& path, const struct stat& table, bool* replaceable);
    /// Creates a fresh lock file at `path` (O_EXCL) with the table's owner, group and mode;
    /// -1 with errno set on failure.
    static int createFresh(const std::string& path, const struct stat& table);
    /// Replaces the unused lock file open in fd_ by a fresh one. False when it is in use.
    bool replace(const std::string& path, const struct stat& table);

    void mapCounter();

    int fd_ = -1;
    void* map_ = nullptr;
    std::uint64_t* counter_ = nullptr;
    int slot_ = -1;
};

}  // namespace engine::detail
