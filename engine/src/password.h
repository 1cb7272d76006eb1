// password.h — password hashes (Argon2id, libsodium): what tables written before pages were
// encrypted keep in te_meta (a protected table file now checks its password by its key), and
// what a protected table on a server keeps in its description.
#pragma once

#include "engine/engine.h"

#include <string>

namespace engine::detail {

/// Whether `password` matches `hash`.
bool verifyPassword(const std::string& hash, const std::string& password);
/// A new hash of `password` (salted, so two hashes of one password differ). Internal when
/// memory runs out.
Status hashPassword(const std::string& password, std::string* hash);

}  // namespace engine::detail
