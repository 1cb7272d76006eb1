// page_vfs.h — the engine's SQLite file layer: a shim over the default unix files that
// checks (and, for protected tables, encrypts) every page of a table file and of its WAL.
//
// Every connection of the engine goes through it (Db::open names it). What it does with a
// file depends on the file's page format, read from the file itself at open:
//   Plain        SQLite's own format, no reserved bytes: passed through unchanged (tables
//                written before pages were checked).
//   Checksummed  a SQLite file whose pages reserve kChecksumReserve or more bytes at their
//                end; the last 8 hold a 64-bit XXH3 hash of the rest of the page (further
//                reserved bytes zero), seeded with the page number. (A table rewritten from
//                an encrypted one keeps that one's larger reserve: SQLite copies never shrink it.)
//   Encrypted    a protected table: kProtectedHeaderSize clear bytes (protected_header.h)
//                before SQLite's page 1, then every page encrypted with
//                XChaCha20-Poly1305; the last kCipherReserve bytes of each page hold the
//                nonce and the tag, and the page number is the associated data.
// The format is fixed when the file is created: an empty file is Checksummed when its URI
// says "pages=xxh3" (with "page_size" and "reserve"; newChecksummedFileParameters), is
// Encrypted when the engine wrote a protected header into it first, and otherwise takes the
// format of the first page 1 written into it (its reserved-byte count). The WAL's pages take the format of their table file; the
// frame headers stay clear, since SQLite needs them to find pages.
// A page that fails its check is reported as SQLITE_IOERR_DATA and remembered for its table
// file (pageCheckFailed), so that sqlFailure maps the I/O error SQLite passes up to Corrupt. While SQLite rebuilds its WAL index from the WAL (after a crash), a frame whose
// page fails its check is left undecoded, so SQLite's own frame checksum rejects it as the
// torn end of the log, as it does with any frame cut short by a crash.
#pragma once

#include "engine/engine.h"

#include <sqlite3.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace engine::detail {

inline constexpr const char* kVfsName = "tableengine";
inline constexpr int kChecksumReserve = 8;
inline constexpr int kCipherReserve = 40;  // 24-byte nonce + 16-byte tag
inline constexpr std::int64_t kProtectedHeaderSize = 4096;
inline constexpr int kNewTablePageSize = 4096;

enum class PageFormat { Unknown, Plain, Checksummed, Encrypted };

/// The name te_meta's "pages" row gives a format ("plain" when the row is absent).
const char* pageFormatName(PageFormat f);

using TableKey = std::array<unsigned char, 32>;

/// Registers the VFS with SQLite (once per process; later calls return the first result).
int registerPageVfs();

/// A table key made available to the VFS while this object lives, for the files opened
/// with uriParameter() in their URI. The VFS copies the key into each file it opens; both
/// copies are wiped when no longer needed.
class KeyGrant {
public:
    explicit KeyGrant(const TableKey& key);
    ~KeyGrant();
    KeyGrant(const KeyGrant&) = delete;
    KeyGrant& operator=(const KeyGrant&) = delete;
    /// "key=<token>", to append to a file: URI.
    std::string uriParameter() const;

private:
    std::uint64_t token_;
};

/// The URI parameters that make a new, empty file checksummed from its first write:
/// "pages=xxh3&page_size=N&reserve=R".
std::string newChecksummedFileParameters(int pageSize, int reserve);

/// Why a companion file (-wal, -shm) of the main file of connection `db` was refused when
/// SQLite came to open it (companion_file.h); Ok when none was.
Status companionRefusal(sqlite3* db);

/// Whether a page of the main file of connection `db`, or of its WAL, has failed its check.
bool pageCheckFailed(sqlite3* db);

/// The page format of the main file of connection `db` (Unknown when it does not go through
/// this VFS or has no page yet).
PageFormat pageFormatOf(sqlite3* db);

/// A table file's pages read straight from the file, each checked (and decrypted) as the
/// VFS checks SQLite's reads: for salvage, when SQLite cannot open the file. The layout comes
/// from the protected header, else page 1's header, else (page 1 damaged) from the first
/// page size and reserve under which page 2 passes its check.
class PageReader {
public:
    PageReader();
    ~PageReader();
    PageReader(const PageReader&) = delete;
    PageReader& operator=(const PageReader&) = delete;
    /// Opens the file at path; `key` for a protected table. False when it cannot be read.
    bool open(const std::string& path, const TableKey* key);
    int pageSize() const;
    /// The bytes of a page SQLite uses (its size less the reserved bytes).
    int usableSize() const;
    std::uint32_t pageCount() const;
    /// Reads page `pgno` (from 1) into *out; false when it cannot be read or fails its check.
    bool read(std::uint32_t pgno, std::vector<unsigned char>* out);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace engine::detail
