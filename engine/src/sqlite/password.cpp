// password.cpp — Argon2id password hashes through libsodium.
#include "password.h"

#include "texts.h"

#include <sodium.h>

namespace engine::detail {

bool verifyPassword(const std::string& hash, const std::string& password) {
    return crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

}  // namespace engine::detail
