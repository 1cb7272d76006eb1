// protected_header.cpp — reading, writing and checking a protected table's clear header.
#include "protected_header.h"

#include "crypto.h"
#include "texts.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace engine::detail {
namespace {

// Builds and checks the clear bytes that let a password be tested before any page is decrypted.
// For a new table, newProtectedHeader fills the fields, derives the key from them and seals a
// check block. Opening one needs the order checkProtectedHeader, deriveTableKey, keyOpensHeader:
// the getters return whatever the bytes say, so the limits must be checked before they drive the
// key derivation.
constexpr unsigned char kMagic[16] = {'t', 'a', 'b', 'l', 'e', 'e', 'n', 'g', 'i', 'n', 'e', 0, 'p', 'r', 'o', 't'};
constexpr std::uint32_t kHeaderVersion = 1;
constexpr std::uint32_t kArgon2id = 2;
constexpr std::size_t kAdSize = 64;
constexpr std::size_t kNonceAt = 64, kCheckAt = 88, kTagAt = 120, kCheckSize = 32;

// Starts at the highest byte, whatever the machine's own byte order: 00 10 00 00 gives 0, 0, 0x10,
// then 0x1000 = 4096. The caller ensures that n bytes are there, with n at most 8.
std::uint64_t getLe(const unsigned char* p, int n) {
    std::uint64_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

void putLe(unsigned char* p, std::uint64_t v, int n) {
    for (int i = 0; i < n; ++i, v >>= 8) p[i] = static_cast<unsigned char>(v);
}

// A power of two shares no bit with its predecessor: 4096 & 4095 is 0, but 1536 & 1535 is 1024.
// Zero would pass that test too; the lower bound stops it.
bool validPageSize(std::uint64_t n) { return n >= 512 && n <= 65536 && (n & (n - 1)) == 0; }

}  // namespace

int ProtectedHeader::pageSize() const { return static_cast<int>(getLe(bytes.data() + 20, 4)); }
std::uint64_t ProtectedHeader::opsLimit() const { return getLe(bytes.data() + 32, 8); }
std::uint64_t ProtectedHeader::memLimit() const { return getLe(bytes.data() + 40, 8); }

bool isProtectedFile(const unsigned char* head, std::size_t n) {
    return n >= sizeof kMagic && std::memcmp(head, kMagic, sizeof kMagic) == 0;
}

bool protectedLayout(const unsigned char* head, std::size_t n, int* pageSize, int* reserve) {
    // The length is tested first, so the reads below stay inside `head`.
    if (n < kAdSize || !isProtectedFile(head, n) || getLe(head + 16, 4) != kHeaderVersion) return false;
    const std::uint64_t size = getLe(head + 20, 4), res = getLe(head + 24, 4);
    // The outputs are set only after both values pass; on false they keep what the caller had.
    if (!validPageSize(size) || res != static_cast<std::uint64_t>(kCipherReserve)) return false;
    *pageSize = static_cast<int>(size);
    *reserve = static_cast<int>(res);
    return true;
}

Status checkProtectedHeader(const ProtectedHeader& header, std::size_t n) {
    const ProtectedHeader* out = &header;
    int pageSize = 0, reserve = 0;
    if (n != out->bytes.size() || !protectedLayout(out->bytes.data(), out->bytes.size(), &pageSize, &reserve) ||
        getLe(out->bytes.data() + 28, 4) != kArgon2id)
        return fail(NotATable, text::kNotATable).with("The protected table's header is damaged.");
    const std::uint64_t ops = out->opsLimit(), mem = out->memLimit();
    // The limits come from the file and are not authenticated until a key opens the check block.
    // Without the upper bounds, a damaged field could demand huge time or memory just to test a
    // password.
    if (ops < crypto_pwhash_OPSLIMIT_MIN || ops > crypto_pwhash_OPSLIMIT_SENSITIVE ||
        mem < crypto_pwhash_MEMLIMIT_MIN || mem > crypto_pwhash_MEMLIMIT_SENSITIVE)
        return fail(NotATable, text::kNotATable)
            .with("The protected table's header asks for an unsupported key derivation.");
    return {};
}

Status deriveTableKey(const ProtectedHeader& header, const std::string& password, TableKey* key) {
    Status failure;
    const Sodium* crypto = sodium(&failure);
    if (!crypto) return failure;
    if (crypto->pwhash(key->data(), key->size(), password.data(), password.size(), header.salt(), header.opsLimit(),
                       static_cast<std::size_t>(header.memLimit()), crypto_pwhash_ALG_ARGON2ID13) != 0)
        return fail(Internal, text::kOutOfMemory).with("The table key could not be derived.");
    return {};
}

bool keyOpensHeader(const ProtectedHeader& header, const TableKey& key) {
    const Sodium* crypto = sodium();  // loaded already: the key came through it
    if (!crypto) return false;
    unsigned char plain[kCheckSize];
    const unsigned char* h = header.bytes.data();
    // The tag decides, so the decrypted zeros need no comparison. A changed salt, limit or page
    // size fails here even with the right password.
    const bool ok =
        crypto->unseal(plain, nullptr, h + kCheckAt, kCheckSize, h + kTagAt, h, kAdSize, h + kNonceAt, key.data()) == 0;
    wipe(plain, sizeof plain);
    return ok;
}

Status newProtectedHeader(int pageSize, const std::string& password, ProtectedHeader* header, TableKey* key) {
    // A negative size turns into a huge unsigned number in the cast and fails the upper bound.
    if (!validPageSize(static_cast<std::uint64_t>(pageSize)))
        return fail(Internal, text::kInternal).with("Bad page size.");
    header->bytes.fill(0);
    unsigned char* h = header->bytes.data();
    std::memcpy(h, kMagic, sizeof kMagic);
    putLe(h + 16, kHeaderVersion, 4);
    putLe(h + 20, static_cast<std::uint64_t>(pageSize), 4);
    putLe(h + 24, kCipherReserve, 4);
    putLe(h + 28, kArgon2id, 4);
    putLe(h + 32, crypto_pwhash_OPSLIMIT_INTERACTIVE, 8);
    putLe(h + 40, crypto_pwhash_MEMLIMIT_INTERACTIVE, 8);
    // The salt and limits must be in place before deriveTableKey, which reads them from the
    // header.
    if (!randomBytes(h + 48, 16)) return fail(IoError, text::kIo).with("No random bytes for the key's salt.");
    if (Status s = deriveTableKey(*header, password, key); !s) return s;
    if (!randomBytes(h + kNonceAt, 24)) return fail(IoError, text::kIo).with("No random bytes for the header's nonce.");
    const unsigned char zeros[kCheckSize] = {};
    // Sealing comes last: it authenticates the first 64 bytes, so changing one of them afterwards
    // would make keyOpensHeader fail. The successful derivation above shows that sodium() is
    // available.
    sodium()->seal(h + kCheckAt, h + kTagAt, nullptr, zeros, kCheckSize, h, kAdSize, nullptr, h + kNonceAt,
                   key->data());
    return {};
}

}  // namespace engine::detail
