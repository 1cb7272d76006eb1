// page_vfs.cpp — the page-checking and page-encrypting file shim over SQLite's unix files.
//
// SQLite never looks at a page's reserved bytes, so whatever it holds there in memory is
// zero: every page handed up is zeroed there after its check. That keeps the WAL's own
// frame checksums (computed by SQLite over the page as it holds it) true for the frames as
// this layer hands them back when SQLite rebuilds its WAL index.
#include "page_vfs.h"

#include "companion_file.h"
#include "crypto.h"
#include "protected_header.h"
#include "texts.h"

#define XXH_INLINE_ALL  // the page hash is compiled in: no library to load at start-up
#include <xxhash.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <vector>

namespace engine::detail {

const char* pageFormatName(PageFormat f) {
    switch (f) {
    case PageFormat::Checksummed: return "xxh3";
    case PageFormat::Encrypted: return "xchacha20poly1305";
    default: return "plain";
    }
}

namespace {

constexpr unsigned char kSqliteMagic[16] = {'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f',
                                            'o', 'r', 'm', 'a', 't', ' ', '3', 0};
constexpr int kWalHeaderSize = 32;
constexpr int kFrameHeaderSize = 24;
// How far ahead of its log a WAL's file is written: kWalFirst bytes with its header (enough
// for a few posts, and cheap for a command that posts once), then in steps of kWalAhead.
// The zeros go in writes of kZeroWrite bytes (the unix files take writes below 128 KiB).
constexpr std::int64_t kWalFirst = 64 * 1024;
constexpr std::int64_t kWalAhead = 256 * 1024;
constexpr std::int64_t kZeroWrite = 64 * 1024;

enum class Kind { Main, Wal, Other };

struct PageFile {
    sqlite3_file base;  // first: SQLite sees a PageFile as its sqlite3_file
    sqlite3_file* real = nullptr;
    Kind kind = Kind::Other;
    const char* name = nullptr;
    PageFormat format = PageFormat::Plain;
    int pageSize = 0;
    int reserve = 0;
    TableKey key{};
    const Sodium* crypto = nullptr;  // set with the table's key: null means no key
    PageFile* main = nullptr;  // a WAL's table file
    std::vector<unsigned char> scratch;
    std::int64_t lastHeaderOffset = -1;  // a WAL's last frame header written, and its page number
    std::uint32_t lastHeaderPgno = 0;
    unsigned char noncePrefix[16] = {};
    std::uint64_t nonceCounter = 0;
    bool failedCheck = false;  // a page of this table (or its WAL) failed its check
    std::int64_t walWritten = -1;  // a WAL: how far the file has been written (zeros ahead); -1 unknown
    bool readOnly = false;  // a table file opened read-only: its companions are not made here
    bool shmChecked = false;  // a table file whose -shm has passed its check
    Status refusal;  // a table file: why one of its companions was refused

    unsigned char* buffer(std::size_t n) {
        if (scratch.size() < n) scratch.resize(n);
        return scratch.data();
    }
    /// The file whose format and key apply to this file's pages.
    const PageFile* owner() const { return kind == Kind::Wal ? main : this; }
    bool transforms() const {
        const PageFile* o = owner();
        return o && (o->format == PageFormat::Checksummed || o->format == PageFormat::Encrypted);
    }
};

constexpr std::size_t kRealOffset = (sizeof(PageFile) + 15) & ~std::size_t(15);

sqlite3_vfs* g_base = nullptr;
sqlite3_vfs g_vfs;
std::mutex g_mutex;
std::map<std::uint64_t, TableKey> g_grants;
std::uint64_t g_nextToken = 1;
std::vector<PageFile*> g_mains;

PageFile* pf(sqlite3_file* f) { return reinterpret_cast<PageFile*>(f); }
sqlite3_file* realOf(sqlite3_file* f) {
    return reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(f) + kRealOffset);
}

std::uint32_t getBe32(const unsigned char* p) {
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

/// Takes format, page size and reserved bytes from the start of a SQLite page 1.
void learnFromPage1(PageFile* f, const unsigned char* p, int n) {
    if (n < 100 || std::memcmp(p, kSqliteMagic, sizeof kSqliteMagic) != 0) return;
    int size = (p[16] << 8) | p[17];
    if (size == 1) size = 65536;
    f->pageSize = size;
    f->reserve = p[20];
    f->format = f->reserve >= kChecksumReserve ? PageFormat::Checksummed : PageFormat::Plain;
}

/// Stamps a page (a copy of SQLite's) for storage: its checksum, or its encryption.
void sealPage(PageFile* writer, const PageFile* owner, unsigned char* page, std::uint32_t pgno) {
    const int size = owner->pageSize;
    if (owner->format == PageFormat::Checksummed) {
        std::memset(page + size - owner->reserve, 0, static_cast<std::size_t>(owner->reserve - kChecksumReserve));
        const std::uint64_t h = XXH3_64bits_withSeed(page, static_cast<std::size_t>(size - kChecksumReserve), pgno);
        for (int i = 0; i < 8; ++i) page[size - kChecksumReserve + i] = static_cast<unsigned char>(h >> (8 * i));
        return;
    }
    const int usable = size - kCipherReserve;
    unsigned char* nonce = page + usable;
    std::memcpy(nonce, writer->noncePrefix, 16);
    const std::uint64_t n = writer->nonceCounter++;
    for (int i = 0; i < 8; ++i) nonce[16 + i] = static_cast<unsigned char>(n >> (8 * i));
    unsigned char ad[4];
    for (int i = 0; i < 4; ++i) ad[i] = static_cast<unsigned char>(pgno >> (8 * i));
    owner->crypto->seal(page, nonce + 24, nullptr, page, static_cast<unsigned long long>(usable), ad, sizeof ad,
                        nullptr, nonce, owner->key.data());
}

/// Checks (and decrypts) a stored page in place; its reserved bytes are zero afterwards.
/// False when the page fails its check.
bool openPage(const PageFile* owner, unsigned char* page, std::uint32_t pgno) {
    const int size = owner->pageSize;
    if (owner->format == PageFormat::Checksummed) {
        std::uint64_t stored = 0;
        for (int i = 7; i >= 0; --i) stored = (stored << 8) | page[size - kChecksumReserve + i];
        if (XXH3_64bits_withSeed(page, static_cast<std::size_t>(size - kChecksumReserve), pgno) != stored) return false;
        std::memset(page + size - owner->reserve, 0, static_cast<std::size_t>(owner->reserve));
        return true;
    }
    const int usable = size - kCipherReserve;
    unsigned char ad[4];
    for (int i = 0; i < 4; ++i) ad[i] = static_cast<unsigned char>(pgno >> (8 * i));
    if (!owner->crypto ||
        owner->crypto->unseal(page, nullptr, page, static_cast<unsigned long long>(usable), page + usable + 24, ad,
                              sizeof ad, page + usable, owner->key.data()) != 0)
        return false;
    std::memset(page + usable, 0, kCipherReserve);
    return true;
}

/// Records that a page failed its check and returns the code that says so.
int damaged(PageFile* f) {
    PageFile* table = f->kind == Kind::Wal ? f->main : f;
    if (table) table->failedCheck = true;
    return SQLITE_IOERR_DATA;
}

std::int64_t shift(const PageFile* f) { return f->format == PageFormat::Encrypted ? kProtectedHeaderSize : 0; }

/// A short read of a page that the file holds only part of is a cut page, not a page past
/// the end (which SQLite reads as zeros).
int shortRead(PageFile* f, std::int64_t realOffset) {
    sqlite3_int64 size = 0;
    if (f->real->pMethods->xFileSize(f->real, &size) == SQLITE_OK && size > realOffset) return damaged(f);
    return SQLITE_IOERR_SHORT_READ;
}

int mainRead(PageFile* f, unsigned char* buf, int amt, sqlite3_int64 off) {
    sqlite3_file* real = f->real;
    const int size = f->pageSize;
    if (amt == size && off % size == 0) {
        const int rc = real->pMethods->xRead(real, buf, amt, off + shift(f));
        if (rc == SQLITE_IOERR_SHORT_READ) return shortRead(f, off + shift(f));
        if (rc != SQLITE_OK) return rc;
        return openPage(f, buf, static_cast<std::uint32_t>(off / size + 1)) ? SQLITE_OK : damaged(f);
    }
    if (f->format == PageFormat::Checksummed) return real->pMethods->xRead(real, buf, amt, off);
    // Part of an encrypted page (SQLite's 100-byte header): decrypt the whole page.
    if (off / size != (off + amt - 1) / size) return SQLITE_IOERR_READ;
    const std::int64_t pageOff = off - off % size;
    unsigned char* page = f->buffer(static_cast<std::size_t>(size));
    int rc = real->pMethods->xRead(real, page, size, pageOff + shift(f));
    if (rc == SQLITE_IOERR_SHORT_READ) {
        std::memset(buf, 0, static_cast<std::size_t>(amt));
        return shortRead(f, pageOff + shift(f));
    }
    if (rc != SQLITE_OK) return rc;
    if (!openPage(f, page, static_cast<std::uint32_t>(pageOff / size + 1))) return damaged(f);
    std::memcpy(buf, page + (off - pageOff), static_cast<std::size_t>(amt));
    return SQLITE_OK;
}

/// SQLite's WAL checksum: two 32-bit sums over pairs of words, in big-endian order when the
/// WAL's magic number says so and little-endian otherwise, carried on from *sums.
void walChecksum(bool bigEndian, const unsigned char* p, std::size_t n, std::uint32_t sums[2]) {
    auto word = [bigEndian](const unsigned char* w) {
        return bigEndian
            ? getBe32(w)
            : (std::uint32_t(w[3]) << 24) | (std::uint32_t(w[2]) << 16) | (std::uint32_t(w[1]) << 8) | w[0];
    };
    std::uint32_t s1 = sums[0], s2 = sums[1];
    for (std::size_t i = 0; i + 8 <= n; i += 8) {
        s1 += word(p + i) + s2;
        s2 += word(p + i + 4) + s1;
    }
    sums[0] = s1;
    sums[1] = s2;
}

/// Whether the whole log of a WAL holds together, checked before SQLite rebuilds its index from
/// it. SQLite ends the log at the first frame that breaks its checksum chain, as the torn end
/// of a write cut short by a crash. That is only true when no commit of the same log (frames
/// with the header's salts) follows: a transaction after the broken one was written only once
/// the broken one's commit had been synced, so the break is damage to an acknowledged write,
/// and SQLite would drop every commit from there on without a word. A frame after the break
/// counts as the log's when it carries the header's salts and either its page passes this
/// layer's check (the page checksum or tag, bound to the page number) or it continues SQLite's
/// chain from the frame before it. A header that fails its own checksum ahead of a frame whose
/// page passes its check is damage too. Damage found here is reported as SQLITE_IOERR_DATA.
/// (A table of the plain format has no page checks: its frames are judged by the chain alone.)
int checkWalLog(PageFile* f) {
    sqlite3_file* real = f->real;
    const PageFile* owner = f->main;
    if (!owner || owner->pageSize <= 0) return SQLITE_OK;
    if (owner->format == PageFormat::Encrypted && !owner->crypto) return SQLITE_OK;  // no page of it reads anyway
    sqlite3_int64 size = 0;
    if (const int rc = real->pMethods->xFileSize(real, &size); rc != SQLITE_OK) return rc;
    const int pageSize = owner->pageSize;
    const std::int64_t frameSize = kFrameHeaderSize + pageSize;
    if (size < kWalHeaderSize + frameSize) return SQLITE_OK;
    const bool checked = owner->format == PageFormat::Checksummed || owner->format == PageFormat::Encrypted;
    unsigned char header[kWalHeaderSize];
    if (const int rc = real->pMethods->xRead(real, header, kWalHeaderSize, 0); rc != SQLITE_OK) return rc;
    const std::uint32_t magic = getBe32(header);
    const bool bigEndian = (magic & 1) != 0;
    std::vector<unsigned char> frame(static_cast<std::size_t>(frameSize));
    std::vector<unsigned char> page(static_cast<std::size_t>(pageSize));
    const std::int64_t frames = (size - kWalHeaderSize) / frameSize;
    // Reads frame i (from 0) into `frame`; whether its page passes its check (clear in `page`).
    auto readFrame = [&](std::int64_t i, bool* pageOk) {
        *pageOk = false;
        if (real->pMethods->xRead(real, frame.data(), static_cast<int>(frameSize), kWalHeaderSize + i * frameSize) !=
            SQLITE_OK)
            return false;
        std::memcpy(page.data(), frame.data() + kFrameHeaderSize, static_cast<std::size_t>(pageSize));
        const std::uint32_t pgno = getBe32(frame.data());
        *pageOk = pgno != 0 && (!checked || openPage(owner, page.data(), pgno));
        return true;
    };
    auto sameSalts = [&] { return std::memcmp(frame.data() + 8, header + 16, 8) == 0; };
    // Whether the frame read continues the chain from `sums`.
    auto chains = [&](std::uint32_t sums[2]) {
        walChecksum(bigEndian, frame.data(), 8, sums);
        walChecksum(bigEndian, page.data(), static_cast<std::size_t>(pageSize), sums);
        return sums[0] == getBe32(frame.data() + 16) && sums[1] == getBe32(frame.data() + 20);
    };
    std::uint32_t sums[2] = {0, 0};
    walChecksum(bigEndian, header, 24, sums);
    bool pageOk = false;
    if ((magic & 0xFFFFFFFEu) != 0x377F0682u || sums[0] != getBe32(header + 24) || sums[1] != getBe32(header + 28))
        return checked && readFrame(0, &pageOk) && pageOk ? damaged(f) : SQLITE_OK;
    // The log as SQLite will take it: up to the first frame off the chain.
    std::int64_t brk = 0;
    for (; brk < frames; ++brk) {
        if (!readFrame(brk, &pageOk) || !sameSalts() || !pageOk || !chains(sums)) break;
    }
    if (brk == frames) return SQLITE_OK;
    // The broken frame's transaction ends at the first frame from it that says it commits.
    std::int64_t end = brk;
    for (; end < frames; ++end) {
        if (!readFrame(end, &pageOk)) return SQLITE_OK;
        if (sameSalts() && getBe32(frame.data() + 4) != 0) break;
    }
    std::uint32_t before[2] = {getBe32(frame.data() + 16), getBe32(frame.data() + 20)};
    for (std::int64_t i = end + 1; i < frames; ++i) {
        if (!readFrame(i, &pageOk)) break;
        std::uint32_t from[2] = {before[0], before[1]};
        before[0] = getBe32(frame.data() + 16);
        before[1] = getBe32(frame.data() + 20);
        if (sameSalts() && getBe32(frame.data()) != 0 && (pageOk && (checked || chains(from)))) return damaged(f);
    }
    return SQLITE_OK;
}

int walRead(PageFile* f, unsigned char* buf, int amt, sqlite3_int64 off) {
    sqlite3_file* real = f->real;
    const PageFile* owner = f->main;
    const int size = owner->pageSize;
    const std::int64_t frame = kFrameHeaderSize + size;
    const std::int64_t within = off >= kWalHeaderSize ? (off - kWalHeaderSize) % frame : -1;
    if (amt == size && within == kFrameHeaderSize) {
        // A page alone: read its frame header with it for the page number.
        unsigned char* f2 = f->buffer(static_cast<std::size_t>(frame));
        const int rc = real->pMethods->xRead(real, f2, static_cast<int>(frame), off - kFrameHeaderSize);
        if (rc == SQLITE_IOERR_SHORT_READ) return damaged(f);
        if (rc != SQLITE_OK) return rc;
        if (!openPage(owner, f2 + kFrameHeaderSize, getBe32(f2))) return damaged(f);
        std::memcpy(buf, f2 + kFrameHeaderSize, static_cast<std::size_t>(size));
        return SQLITE_OK;
    }
    const int rc = real->pMethods->xRead(real, buf, amt, off);
    if (rc != SQLITE_OK || amt != frame || within != 0) return rc;
    // A whole frame, while SQLite rebuilds its WAL index: a page that fails its check stays
    // as stored, and SQLite's frame checksum then ends the log there.
    const std::uint32_t pgno = getBe32(buf);
    if (pgno == 0) return SQLITE_OK;
    unsigned char* page = f->buffer(static_cast<std::size_t>(size));
    std::memcpy(page, buf + kFrameHeaderSize, static_cast<std::size_t>(size));
    if (openPage(owner, page, pgno)) std::memcpy(buf + kFrameHeaderSize, page, static_cast<std::size_t>(size));
    return SQLITE_OK;
}

int xRead(sqlite3_file* file, void* buf, int amt, sqlite3_int64 off) {
    PageFile* f = pf(file);
    // SQLite reads a WAL's header alone when it is about to rebuild its index from the log.
    if (f->kind == Kind::Wal && off == 0 && amt == kWalHeaderSize)
        if (const int rc = checkWalLog(f); rc != SQLITE_OK) return rc;
    if (!f->transforms()) return f->real->pMethods->xRead(f->real, buf, amt, off);
    auto* p = static_cast<unsigned char*>(buf);
    return f->kind == Kind::Wal ? walRead(f, p, amt, off) : mainRead(f, p, amt, off);
}

/// Keeps a WAL's file written (with zeros) ahead of its log, so that a commit overwrites
/// space the file already has: the commit's sync then flushes the data alone, where an append
/// would also have to commit the file's new size and blocks through the file system's journal.
/// The zeros are never taken for frames (they match neither the WAL's salts nor its
/// checksums), and SQLite deletes the WAL as usual when the last connection closes.
///
/// Other connections (in this process or others) write the same WAL, so what this connection
/// remembers of its size may be stale: before writing zeros it asks the file for its size and
/// starts there. Zeros written from a remembered size would overwrite frames another writer
/// has committed since. The writer holds the WAL's write lock here, so the size cannot move
/// under it.
int keepWalAhead(PageFile* f, std::int64_t end) {
    sqlite3_file* real = f->real;
    if (end <= f->walWritten) return SQLITE_OK;
    sqlite3_int64 size = 0;
    if (const int rc = real->pMethods->xFileSize(real, &size); rc != SQLITE_OK) return rc;
    f->walWritten = size;
    if (end <= f->walWritten) return SQLITE_OK;
    static unsigned char zeros[kZeroWrite];  // never written: its pages stay the kernel's shared zero page
    const std::int64_t target = end <= kWalFirst ? kWalFirst : (end + kWalAhead - 1) / kWalAhead * kWalAhead;
    for (std::int64_t at = f->walWritten; at < target;) {
        const int n = static_cast<int>(std::min<std::int64_t>(target - at, kZeroWrite));
        if (const int rc = real->pMethods->xWrite(real, zeros, n, at); rc != SQLITE_OK) return rc;
        at += n;
    }
    f->walWritten = target;
    return SQLITE_OK;
}

int xWrite(sqlite3_file* file, const void* buf, int amt, sqlite3_int64 off) {
    PageFile* f = pf(file);
    sqlite3_file* real = f->real;
    if (f->kind == Kind::Wal)
        if (const int rc = keepWalAhead(f, off + amt); rc != SQLITE_OK) return rc;
    const auto* p = static_cast<const unsigned char*>(buf);
    if (f->kind == Kind::Main && f->format == PageFormat::Unknown && off == 0) learnFromPage1(f, p, amt);
    // A new table whose first page 1 goes into the WAL takes its format from that page.
    if (f->kind == Kind::Wal && f->main && f->main->format == PageFormat::Unknown && f->lastHeaderPgno == 1 &&
        f->lastHeaderOffset == off - kFrameHeaderSize)
        learnFromPage1(f->main, p, amt);
    if (!f->transforms()) return real->pMethods->xWrite(real, buf, amt, off);
    const PageFile* owner = f->owner();
    const int size = owner->pageSize;
    std::uint32_t pgno = 0;
    std::int64_t at = off;
    if (f->kind == Kind::Main) {
        if (amt != size || off % size != 0) return SQLITE_IOERR_WRITE;
        // Page 1 must describe the pages as this layer stamps them.
        if (off == 0 && (p[20] != owner->reserve || ((p[16] << 8) | p[17]) != (size == 65536 ? 1 : size)))
            return SQLITE_IOERR_WRITE;
        pgno = static_cast<std::uint32_t>(off / size + 1);
        at = off + shift(f);
    } else {
        const std::int64_t frame = kFrameHeaderSize + size;
        const std::int64_t within = off >= kWalHeaderSize ? (off - kWalHeaderSize) % frame : -1;
        if (within < 0 || (amt == kFrameHeaderSize && within == 0)) {
            if (within == 0) {
                f->lastHeaderOffset = off;
                f->lastHeaderPgno = getBe32(p);
            }
            return real->pMethods->xWrite(real, buf, amt, off);
        }
        if (amt != size || within != kFrameHeaderSize) return SQLITE_IOERR_WRITE;
        if (f->lastHeaderOffset == off - kFrameHeaderSize) {
            pgno = f->lastHeaderPgno;
        } else {
            unsigned char header[kFrameHeaderSize];
            if (const int rc = real->pMethods->xRead(real, header, kFrameHeaderSize, off - kFrameHeaderSize);
                rc != SQLITE_OK)
                return rc == SQLITE_IOERR_SHORT_READ ? SQLITE_IOERR_WRITE : rc;
            pgno = getBe32(header);
        }
    }
    if (owner->format == PageFormat::Encrypted && !owner->crypto)
        return SQLITE_IOERR_WRITE;  // never sealed without the key
    unsigned char* page = f->buffer(static_cast<std::size_t>(size));
    std::memcpy(page, p, static_cast<std::size_t>(size));
    sealPage(f, owner, page, pgno);
    return real->pMethods->xWrite(real, page, size, at);
}

int xClose(sqlite3_file* file) {
    PageFile* f = pf(file);
    const int rc = f->real->pMethods ? f->real->pMethods->xClose(f->real) : SQLITE_OK;
    if (f->kind == Kind::Main) {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_mains.erase(std::remove(g_mains.begin(), g_mains.end(), f), g_mains.end());
    }
    wipe(f->key.data(), f->key.size());
    if (!f->scratch.empty()) wipe(f->scratch.data(), f->scratch.size());
    f->~PageFile();
    return rc;
}

int xTruncate(sqlite3_file* file, sqlite3_int64 size) {
    PageFile* f = pf(file);
    if (f->kind == Kind::Wal) f->walWritten = -1;
    return f->real->pMethods->xTruncate(f->real, f->kind == Kind::Main ? size + shift(f) : size);
}
int xSync(sqlite3_file* file, int flags) { return pf(file)->real->pMethods->xSync(pf(file)->real, flags); }
int xFileSize(sqlite3_file* file, sqlite3_int64* size) {
    PageFile* f = pf(file);
    const int rc = f->real->pMethods->xFileSize(f->real, size);
    if (rc == SQLITE_OK && f->kind == Kind::Main) *size = std::max<sqlite3_int64>(0, *size - shift(f));
    return rc;
}
int xLock(sqlite3_file* file, int level) { return pf(file)->real->pMethods->xLock(pf(file)->real, level); }
int xUnlock(sqlite3_file* file, int level) { return pf(file)->real->pMethods->xUnlock(pf(file)->real, level); }
int xCheckReservedLock(sqlite3_file* file, int* out) {
    return pf(file)->real->pMethods->xCheckReservedLock(pf(file)->real, out);
}
int xFileControl(sqlite3_file* file, int op, void* arg) {
    PageFile* f = pf(file);
    if (op == SQLITE_FCNTL_SIZE_HINT && f->kind == Kind::Main) {
        sqlite3_int64 hint = *static_cast<sqlite3_int64*>(arg) + shift(f);
        return f->real->pMethods->xFileControl(f->real, op, &hint);
    }
    return f->real->pMethods->xFileControl(f->real, op, arg);
}
int xSectorSize(sqlite3_file* file) { return pf(file)->real->pMethods->xSectorSize(pf(file)->real); }
int xDeviceCharacteristics(sqlite3_file* file) {
    // Page writes must reach this layer whole: no WAL padding split at sector boundaries,
    // no batched atomic writes.
    const int dc = pf(file)->real->pMethods->xDeviceCharacteristics(pf(file)->real);
    return (dc | SQLITE_IOCAP_POWERSAFE_OVERWRITE) & ~SQLITE_IOCAP_BATCH_ATOMIC;
}
/// Checks the companion at `path` of the table file `main` before SQLite opens it, making it
/// when missing (unless the table file is read-only); *before gets what was found. False, with
/// the reason kept on `main` for sqlFailure, when it may not be used.
bool guardCompanion(PageFile* main, const std::string& path, struct stat* before) {
    struct stat table;
    Status s;
    if (::stat(main->name, &table) != 0)
        s = fail(IoError, text::kIo, "File: " + std::string(main->name)).with(std::strerror(errno));
    if (s) s = checkCompanion(path, table, !main->readOnly, before);
    if (s && before->st_ino == 0 && !main->readOnly && createCompanion(path, table))
        s = checkCompanion(path, table, true, before);
    if (!s) main->refusal = s;
    return s.ok();
}

/// After SQLite opened the companion at `path`: the file there passes the checks now. It need
/// not be the file guardCompanion saw: another process's last connection removes the log when
/// it closes, and this one's open then makes it anew; a file that passes is as good as the first.
bool companionUnchanged(PageFile* main, const std::string& path) {
    struct stat table, now;
    if (::stat(main->name, &table) != 0) return false;
    const Status s = checkCompanion(path, table, !main->readOnly, &now);
    if (!s) main->refusal = s;
    return s.ok();
}

int xShmMap(sqlite3_file* file, int page, int size, int extend, void volatile** out) {
    PageFile* f = pf(file);
    if (f->shmChecked || f->kind != Kind::Main || !f->name)
        return f->real->pMethods->xShmMap(f->real, page, size, extend, out);
    const std::string path = std::string(f->name) + "-shm";
    struct stat before;
    if (!guardCompanion(f, path, &before)) return SQLITE_CANTOPEN;
    const int rc = f->real->pMethods->xShmMap(f->real, page, size, extend, out);
    if (rc != SQLITE_OK && rc != SQLITE_READONLY) return rc;
    if (!companionUnchanged(f, path)) {
        f->real->pMethods->xShmUnmap(f->real, 0);
        *out = nullptr;
        return SQLITE_CANTOPEN;
    }
    f->shmChecked = true;
    return rc;
}
int xShmLock(sqlite3_file* file, int offset, int n, int flags) {
    return pf(file)->real->pMethods->xShmLock(pf(file)->real, offset, n, flags);
}
void xShmBarrier(sqlite3_file* file) { pf(file)->real->pMethods->xShmBarrier(pf(file)->real); }
int xShmUnmap(sqlite3_file* file, int deleteFlag) {
    return pf(file)->real->pMethods->xShmUnmap(pf(file)->real, deleteFlag);
}

// Version 2: shared memory for the WAL, but no memory-mapped reads, which would bypass the
// page checks.
const sqlite3_io_methods g_methods = {2,
                                      xClose,
                                      xRead,
                                      xWrite,
                                      xTruncate,
                                      xSync,
                                      xFileSize,
                                      xLock,
                                      xUnlock,
                                      xCheckReservedLock,
                                      xFileControl,
                                      xSectorSize,
                                      xDeviceCharacteristics,
                                      xShmMap,
                                      xShmLock,
                                      xShmBarrier,
                                      xShmUnmap,
                                      nullptr,
                                      nullptr};

/// Reads the format of a table file being opened from its first bytes.
int detectFormat(PageFile* f) {
    unsigned char head[128];
    sqlite3_int64 size = 0;
    int rc = f->real->pMethods->xFileSize(f->real, &size);
    if (rc != SQLITE_OK) return rc;
    if (size == 0) {
        // A new file: checksummed when its creator says so (pages may then reach the file
        // before page 1 does), else as its first page 1 says.
        f->format = PageFormat::Unknown;
        const char* pages = f->name ? sqlite3_uri_parameter(f->name, "pages") : nullptr;
        if (pages && std::strcmp(pages, pageFormatName(PageFormat::Checksummed)) == 0) {
            f->format = PageFormat::Checksummed;
            f->pageSize = static_cast<int>(sqlite3_uri_int64(f->name, "page_size", 4096));
            f->reserve = static_cast<int>(sqlite3_uri_int64(f->name, "reserve", kChecksumReserve));
        }
        return SQLITE_OK;
    }
    const int n = static_cast<int>(std::min<sqlite3_int64>(size, sizeof head));
    rc = f->real->pMethods->xRead(f->real, head, n, 0);
    if (rc != SQLITE_OK && rc != SQLITE_IOERR_SHORT_READ) return rc;
    if (isProtectedFile(head, static_cast<std::size_t>(n))) {
        // Without a valid layout or a key the file opens, but no page of it reads.
        f->format = PageFormat::Encrypted;
        if (!protectedLayout(head, static_cast<std::size_t>(n), &f->pageSize, &f->reserve)) {
            f->pageSize = 4096;
            f->reserve = kCipherReserve;
        }
        return SQLITE_OK;
    }
    f->format = PageFormat::Plain;
    learnFromPage1(f, head, n);
    return SQLITE_OK;
}

int vfsOpen(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags) {
    PageFile* f = new (file) PageFile();
    f->base.pMethods = nullptr;
    f->real = realOf(file);
    // A WAL belongs to a table file this layer has open, and passes its companion checks
    // before SQLite opens it.
    PageFile* walOf = nullptr;
    struct stat walBefore = {};
    if ((flags & SQLITE_OPEN_WAL) && name) {
        const char* db = sqlite3_filename_database(name);
        std::lock_guard<std::mutex> lock(g_mutex);
        for (PageFile* m : g_mains)
            if (m->name == db) walOf = m;
    }
    int rc = SQLITE_OK;
    if (flags & SQLITE_OPEN_WAL) {
        // A WAL whose table file is not known here could not be read or written right.
        if (!walOf || !guardCompanion(walOf, name, &walBefore)) rc = SQLITE_CANTOPEN;
    }
    if (rc == SQLITE_OK)
        rc = randomBytes(f->noncePrefix, sizeof f->noncePrefix) ? g_base->xOpen(g_base, name, f->real, flags, outFlags)
                                                                : SQLITE_CANTOPEN;
    if (rc != SQLITE_OK) {
        f->~PageFile();
        file->pMethods = nullptr;
        return rc;
    }
    f->base.pMethods = &g_methods;
    f->name = name;
    if (flags & SQLITE_OPEN_MAIN_DB) {
        f->kind = Kind::Main;
        f->readOnly = (flags & SQLITE_OPEN_READONLY) != 0;
        rc = detectFormat(f);
        const char* token = name ? sqlite3_uri_parameter(name, "key") : nullptr;
        {
            std::lock_guard<std::mutex> lock(g_mutex);
            if (token) {
                // A grant exists only for a key derived through libsodium, so it is loaded.
                if (auto it = g_grants.find(std::strtoull(token, nullptr, 10)); it != g_grants.end()) {
                    f->key = it->second;
                    f->crypto = sodium();
                }
            }
            g_mains.push_back(f);
        }
        // SQLite reads its header from an encrypted page 1 while opening, and passes a failure
        // there up as a plain I/O error: check that page here, where damage can be named.
        sqlite3_int64 size = 0;
        if (rc == SQLITE_OK && f->format == PageFormat::Encrypted &&
            f->real->pMethods->xFileSize(f->real, &size) == SQLITE_OK && size > kProtectedHeaderSize) {
            unsigned char* page = f->buffer(static_cast<std::size_t>(f->pageSize));
            const int read = mainRead(f, page, f->pageSize, 0);
            if (read == SQLITE_IOERR_DATA)
                rc = SQLITE_CORRUPT;
            else if (read != SQLITE_OK && read != SQLITE_IOERR_SHORT_READ)
                rc = read;
        }
    } else if (flags & SQLITE_OPEN_WAL) {
        f->kind = Kind::Wal;
        f->main = walOf;
        if (!companionUnchanged(walOf, name)) rc = SQLITE_CANTOPEN;
    }
    if (rc != SQLITE_OK) {
        xClose(file);
        file->pMethods = nullptr;
    }
    return rc;
}

// The rest of the VFS is the unix one's.
int vfsDelete(sqlite3_vfs*, const char* name, int syncDir) { return g_base->xDelete(g_base, name, syncDir); }
int vfsAccess(sqlite3_vfs*, const char* name, int flags, int* out) { return g_base->xAccess(g_base, name, flags, out); }
int vfsFullPathname(sqlite3_vfs*, const char* name, int n, char* out) {
    return g_base->xFullPathname(g_base, name, n, out);
}
void* vfsDlOpen(sqlite3_vfs*, const char* name) { return g_base->xDlOpen(g_base, name); }
void vfsDlError(sqlite3_vfs*, int n, char* out) { g_base->xDlError(g_base, n, out); }
void (*vfsDlSym(sqlite3_vfs*, void* h, const char* sym))(void) { return g_base->xDlSym(g_base, h, sym); }
void vfsDlClose(sqlite3_vfs*, void* h) { g_base->xDlClose(g_base, h); }
int vfsRandomness(sqlite3_vfs*, int n, char* out) { return g_base->xRandomness(g_base, n, out); }
int vfsSleep(sqlite3_vfs*, int us) { return g_base->xSleep(g_base, us); }
int vfsCurrentTime(sqlite3_vfs*, double* out) { return g_base->xCurrentTime(g_base, out); }
int vfsGetLastError(sqlite3_vfs*, int n, char* out) { return g_base->xGetLastError(g_base, n, out); }
int vfsCurrentTimeInt64(sqlite3_vfs*, sqlite3_int64* out) { return g_base->xCurrentTimeInt64(g_base, out); }

}  // namespace

int registerPageVfs() {
    static const int rc = [] {
        g_base = sqlite3_vfs_find("unix");
        if (!g_base) return SQLITE_ERROR;
        g_vfs = sqlite3_vfs{};
        g_vfs.iVersion = 2;
        g_vfs.szOsFile = static_cast<int>(kRealOffset) + g_base->szOsFile;
        g_vfs.mxPathname = g_base->mxPathname;
        g_vfs.zName = kVfsName;
        g_vfs.xOpen = vfsOpen;
        g_vfs.xDelete = vfsDelete;
        g_vfs.xAccess = vfsAccess;
        g_vfs.xFullPathname = vfsFullPathname;
        g_vfs.xDlOpen = vfsDlOpen;
        g_vfs.xDlError = vfsDlError;
        g_vfs.xDlSym = vfsDlSym;
        g_vfs.xDlClose = vfsDlClose;
        g_vfs.xRandomness = vfsRandomness;
        g_vfs.xSleep = vfsSleep;
        g_vfs.xCurrentTime = vfsCurrentTime;
        g_vfs.xGetLastError = vfsGetLastError;
        g_vfs.xCurrentTimeInt64 = vfsCurrentTimeInt64;
        return sqlite3_vfs_register(&g_vfs, 0);
    }();
    return rc;
}

KeyGrant::KeyGrant(const TableKey& key) {
    std::lock_guard<std::mutex> lock(g_mutex);
    token_ = g_nextToken++;
    g_grants[token_] = key;
}

KeyGrant::~KeyGrant() {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (auto it = g_grants.find(token_); it != g_grants.end()) {
        wipe(it->second.data(), it->second.size());
        g_grants.erase(it);
    }
}

std::string newChecksummedFileParameters(int pageSize, int reserve) {
    return std::string("pages=") + pageFormatName(PageFormat::Checksummed) + "&page_size=" + std::to_string(pageSize) +
        "&reserve=" + std::to_string(reserve);
}

std::string KeyGrant::uriParameter() const { return "key=" + std::to_string(token_); }

Status companionRefusal(sqlite3* db) {
    sqlite3_file* file = nullptr;
    if (sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &file) == SQLITE_OK && file &&
        file->pMethods == &g_methods)
        return pf(file)->refusal;
    return {};
}

bool pageCheckFailed(sqlite3* db) {
    sqlite3_file* file = nullptr;
    return sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &file) == SQLITE_OK && file &&
        file->pMethods == &g_methods && pf(file)->failedCheck;
}

PageFormat pageFormatOf(sqlite3* db) {
    sqlite3_file* file = nullptr;
    if (sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK || !file ||
        file->pMethods != &g_methods)
        return PageFormat::Unknown;
    return pf(file)->format;
}

struct PageReader::Impl {
    PageFile file;  // format, page size, reserve and key; no SQLite file under it
    int fd = -1;
    std::uint32_t pages = 0;
};

PageReader::PageReader() : impl_(std::make_unique<Impl>()) {}

PageReader::~PageReader() {
    if (impl_->fd >= 0) ::close(impl_->fd);
    wipe(impl_->file.key.data(), impl_->file.key.size());
}

int PageReader::pageSize() const { return impl_->file.pageSize; }
int PageReader::usableSize() const { return impl_->file.pageSize - impl_->file.reserve; }
std::uint32_t PageReader::pageCount() const { return impl_->pages; }

bool PageReader::read(std::uint32_t pgno, std::vector<unsigned char>* out) {
    const PageFile& f = impl_->file;
    if (pgno == 0 || pgno > impl_->pages) return false;
    out->resize(static_cast<std::size_t>(f.pageSize));
    const off_t at = shift(&f) + static_cast<off_t>(pgno - 1) * f.pageSize;
    if (::pread(impl_->fd, out->data(), out->size(), at) != static_cast<ssize_t>(out->size())) return false;
    return f.format == PageFormat::Plain || openPage(&f, out->data(), pgno);
}

bool PageReader::open(const std::string& path, const TableKey* key) {
    PageFile& f = impl_->file;
    impl_->fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st;
    if (impl_->fd < 0 || ::fstat(impl_->fd, &st) != 0) return false;
    unsigned char head[128] = {};
    const ssize_t n = ::pread(impl_->fd, head, sizeof head, 0);
    if (n <= 0) return false;
    if (isProtectedFile(head, static_cast<std::size_t>(n))) {
        if (!key || !protectedLayout(head, static_cast<std::size_t>(n), &f.pageSize, &f.reserve)) return false;
        f.format = PageFormat::Encrypted;
        f.key = *key;
        f.crypto = sodium();
        if (!f.crypto) return false;
    } else {
        learnFromPage1(&f, head, static_cast<int>(n));
        if (f.pageSize == 0) {
            // Page 1's header is gone: the layout under which page 2 passes its check.
            f.format = PageFormat::Checksummed;
            std::vector<unsigned char> page;
            bool found = false;
            for (const int reserve : {kChecksumReserve, kCipherReserve}) {
                if (found) break;
                for (int size = 512; size <= 65536 && !found; size *= 2) {
                    f.pageSize = size;
                    f.reserve = reserve;
                    impl_->pages = 2;
                    found = read(2, &page);
                }
            }
            if (!found) {
                f.format = PageFormat::Plain;  // unchecked pages: SQLite's usual layout
                f.pageSize = 4096;
                f.reserve = 0;
            }
        }
    }
    impl_->pages = static_cast<std::uint32_t>(std::max<off_t>(0, st.st_size - shift(&f)) / f.pageSize);
    return true;
}

}  // namespace engine::detail
