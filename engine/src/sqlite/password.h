// password.h — the password hashes (Argon2id, libsodium) that tables written before pages
// were encrypted keep in te_meta; a protected table now checks its password by its key.
#pragma once

#include "engine/engine.h"

#include <string>

namespace engine::detail {

/// Whether `password` matches `hash`.
bool verifyPassword(const std::string& hash, const std::string& password);

}  // namespace engine::detail
