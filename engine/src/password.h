// password.h — table passwords: only a slow salted hash (Argon2id, libsodium) is stored.
#pragma once

#include "engine/engine.h"

#include <string>

namespace engine::detail {

/// Hashes `password` with Argon2id at libsodium's interactive limits.
Status hashPassword(const std::string& password, std::string* hash);
/// Whether `password` matches `hash`.
bool verifyPassword(const std::string& hash, const std::string& password);

}  // namespace engine::detail
