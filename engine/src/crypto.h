// crypto.h — the engine's cryptography. Wiping secrets and random bytes come from the C
// library and the kernel. Key derivation (Argon2id) and authenticated encryption come from
// libsodium, which is loaded the first time a password or a protected table needs it: a
// process that only works on plain tables (a one-record `tabletool set`, say) never pays for
// loading and initialising it.
#pragma once

#include "engine/engine.h"

#include <sodium.h>  // the functions' signatures and the constants only: the library is loaded at run time

#include <cstddef>

namespace engine::detail {

/// Overwrites `n` bytes of a secret at `p` with zeros, in a way the compiler cannot drop.
void wipe(void* p, std::size_t n) noexcept;

/// Fills `out` with `n` random bytes from the kernel. False only when the kernel gives none.
[[nodiscard]] bool randomBytes(void* out, std::size_t n) noexcept;

/// The libsodium functions the engine uses, with libsodium's own signatures.
struct Sodium {
    decltype(&::crypto_pwhash) pwhash = nullptr;
    decltype(&::crypto_pwhash_str) pwhashStr = nullptr;
    decltype(&::crypto_pwhash_str_verify) pwhashStrVerify = nullptr;
    decltype(&::crypto_aead_xchacha20poly1305_ietf_encrypt_detached) seal = nullptr;
    decltype(&::crypto_aead_xchacha20poly1305_ietf_decrypt_detached) unseal = nullptr;
};

/// libsodium, loaded and initialised on the first call and kept for the life of the process.
/// Null when it cannot be loaded, with *failure (when given) InitFailed saying why; a later
/// call tries again.
const Sodium* sodium(Status* failure = nullptr) noexcept;

}  // namespace engine::detail
