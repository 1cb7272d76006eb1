// password.cpp — Argon2id password hashes through libsodium.
#include "password.h"

#include "crypto.h"
#include "texts.h"

namespace engine::detail {

// A null table from sodium() gives false, so the caller cannot tell an unavailable library from a
// wrong password.
bool verifyPassword(const std::string& hash, const std::string& password) {
    const Sodium* crypto = sodium();
    return crypto && crypto->pwhashStrVerify(hash.c_str(), password.data(), password.size()) == 0;
}

Status hashPassword(const std::string& password, std::string* hash) {
    Status failure;
    const Sodium* crypto = sodium(&failure);
    if (!crypto) return failure;
    // libsodium writes a NUL-terminated string that carries its own salt and cost settings, so
    // verifyPassword() needs nothing but this string.
    char out[crypto_pwhash_STRBYTES] = {};
    if (crypto->pwhashStr(out, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
        return fail(Internal, text::kOutOfMemory);
    *hash = out;
    return {};
}

}  // namespace engine::detail
