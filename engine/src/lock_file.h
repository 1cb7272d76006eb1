// lock_file.h — the companion lock file beside a table ("NAME.lck"): who has the table open
// and how, and which records are being edited by whom.
//
// All locks are open-file-description byte-range locks (F_OFD_SETLK), so they belong to this
// object's descriptor and vanish when it is closed or the process dies, even on SIGKILL.
// Layout of the file:
//   byte 0                       open lock: read lock for a shared open, write lock for an exclusive one
//   bytes 64..71 (content)       change counter: every writer adds one after each commit; mapped
//                                into memory, so a reader sees "nothing changed" without a system call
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

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace engine::detail {

class LockFile {
public:
    static constexpr int kSlots = 256;
    static constexpr off_t kInfoBase = 4096;
    static constexpr off_t kInfoSize = 128;
    static constexpr off_t kRecordBase = off_t(1) << 20;
    static constexpr off_t kCounterOffset = 64;
    static constexpr off_t kMappedSize = 4096;

    LockFile() = default;
    ~LockFile();
    LockFile(const LockFile&) = delete;
    LockFile& operator=(const LockFile&) = delete;

    /// Opens (creating it when `create`, with the table file's permission bits `mode`) the
    /// lock file of the table at hostPath, for writing when possible. Ok with no file when it
    /// neither exists nor can be created and !create: a read-only open then goes unlocked.
    Status open(const std::string& tablePath, mode_t mode, bool create);
    bool isOpen() const { return fd_ >= 0; }
    bool isWritable() const { return writable_; }

    /// Takes the open lock. TableBusy when another session has the table open in a way that
    /// excludes `exclusive` (an exclusive open elsewhere, or any open when exclusive).
    Status lockTable(bool exclusive);
    /// Takes a free user slot and writes this process's identity into it. TableBusy when all
    /// slots are taken.
    Status takeSlot();

    /// Takes this slot's lock on record `rid`. RecordLocked, with "User: NAME (pid N)" as
    /// context, when another slot holds it.
    Status lockRecord(std::int64_t rid);
    void unlockRecord(std::int64_t rid);

    /// Whether the change counter is available (the file could be mapped).
    bool hasCounter() const { return counter_ != nullptr; }
    /// The change counter's current value (0 without a counter).
    std::uint64_t changeCount() const { return counter_ ? __atomic_load_n(counter_, __ATOMIC_ACQUIRE) : 0; }
    /// Adds one to the change counter after a commit; returns the value before.
    std::uint64_t bumpChangeCount() { return counter_ && writable_ ? __atomic_fetch_add(counter_, 1, __ATOMIC_ACQ_REL) : 0; }

private:
    bool setLock(short type, off_t start, off_t len);
    std::string holderOf(int slot) const;

    void mapCounter();

    int fd_ = -1;
    bool writable_ = false;
    void* map_ = nullptr;
    std::uint64_t* counter_ = nullptr;
    int slot_ = -1;
};

}  // namespace engine::detail
