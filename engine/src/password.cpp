// password.cpp — Argon2id password hashes through libsodium.
#include "password.h"

#include "texts.h"

#include <sodium.h>

namespace engine::detail {

bool verifyPassword(const std::string& hash, const std::string& password) {
    return crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

Status hashPassword(const std::string& password, std::string* hash) {
    char out[crypto_pwhash_STRBYTES] = {};
    if (crypto_pwhash_str(out, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
        return fail(Internal, text::kOutOfMemory);
    *hash = out;
    return {};
}

}  // namespace engine::detail
