// protected_header.h — the clear header of a protected table file and its key.
//
// A protected table file begins with kProtectedHeaderSize clear bytes, then SQLite's pages,
// each encrypted (page_vfs.h). The header holds only what opening needs before any page can
// be read; all integers little-endian:
//   0   16  magic "tableengine\0prot"
//   16   4  header version (1)
//   20   4  page size            24   4  reserved bytes per page (kCipherReserve)
//   28   4  key derivation: 2 = Argon2id 1.3
//   32   8  Argon2id operations  40   8  Argon2id memory in bytes
//   48  16  salt
//   64  24  nonce of the check block
//   88  32  check block: 32 zero bytes encrypted with the table key (XChaCha20-Poly1305),
//           bytes 0..63 of the header as associated data
//   120 16  the check block's tag
//   the rest zero.
// The key is Argon2id(password, salt). A key that opens the check block is the table's key,
// and the header it was checked with is the one written with it: a wrong password and a
// changed header fail alike (InsufficientRights), and nothing in the header opens a page.
#pragma once

#include "engine/engine.h"
#include "page_vfs.h"

#include <array>
#include <cstdint>
#include <string>

namespace engine::detail {

struct ProtectedHeader {
    std::array<unsigned char, kProtectedHeaderSize> bytes{};

    int pageSize() const;
    std::uint64_t opsLimit() const;
    std::uint64_t memLimit() const;
    const unsigned char* salt() const { return bytes.data() + 48; }
};

/// Whether `head` (the first n bytes of a file) starts with a protected table's magic.
bool isProtectedFile(const unsigned char* head, std::size_t n);
/// Page size and reserved bytes of a protected file's header; false when it is not one or
/// the values are impossible.
bool protectedLayout(const unsigned char* head, std::size_t n, int* pageSize, int* reserve);

/// Checks a protected table's header, of which `n` bytes could be read into header.bytes.
/// NotATable when it is short or malformed or asks for key derivation beyond libsodium's
/// "sensitive" limits.
Status checkProtectedHeader(const ProtectedHeader& header, std::size_t n);

/// Derives the key for `password` under `header`'s salt and limits (slow by design).
Status deriveTableKey(const ProtectedHeader& header, const std::string& password, TableKey* key);
/// Whether `key` opens the header's check block.
bool keyOpensHeader(const ProtectedHeader& header, const TableKey& key);

/// A new header for pages of pageSize bytes with a fresh salt, and the key it takes from
/// `password`.
Status newProtectedHeader(int pageSize, const std::string& password, ProtectedHeader* header, TableKey* key);

}  // namespace engine::detail
