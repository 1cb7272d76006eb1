// crypto.cpp — wiping, random bytes, and loading libsodium on first use.
#include "crypto.h"

#include "texts.h"

#include <dlfcn.h>
#include <sys/random.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <type_traits>

namespace engine::detail {

void wipe(void* p, std::size_t n) noexcept { ::explicit_bzero(p, n); }

bool randomBytes(void* out, std::size_t n) noexcept {
    auto* at = static_cast<unsigned char*>(out);
    while (n > 0) {
        const ssize_t got = ::getrandom(at, n, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        at += got;
        n -= static_cast<std::size_t>(got);
    }
    return true;
}

namespace {

// The library's file as its package installs it (libsodium.so.N), found where the dynamic
// loader finds the libraries a program links.
constexpr const char* kSodiumSoname = TABLEENGINE_SODIUM_SONAME;

std::mutex loadMutex;
Sodium loaded;  // filled once, under loadMutex
std::atomic<const Sodium*> ready{nullptr};  // &loaded once it is complete; read without the lock

/// Loads the library by its soname, as the dynamic loader would have at start-up, looks up
/// the functions and initialises it (under loadMutex). On failure nothing is kept.
Status load() {
    auto failed = [](const char* why) {
        return withContext(fail(InitFailed, text::kNoCryptoLibrary, std::string("Library: ") + kSodiumSoname),
                           why ? why : "unknown reason");
    };
    // Never unloaded: the library keeps process-wide state once initialised.
    void* lib = dlopen(kSodiumSoname, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (!lib) return failed(dlerror());
    auto find = [&](const char* name, auto* out) {
        *out = reinterpret_cast<std::remove_pointer_t<decltype(out)>>(dlsym(lib, name));
        return *out != nullptr;
    };
    int (*init)() = nullptr;
    Sodium s;
    if (!find("sodium_init", &init) || !find("crypto_pwhash", &s.pwhash) || !find("crypto_pwhash_str", &s.pwhashStr) ||
        !find("crypto_pwhash_str_verify", &s.pwhashStrVerify) ||
        !find("crypto_aead_xchacha20poly1305_ietf_encrypt_detached", &s.seal) ||
        !find("crypto_aead_xchacha20poly1305_ietf_decrypt_detached", &s.unseal))
        return failed(dlerror());
    if (init() < 0) return failed("It could not be initialised.");
    loaded = s;
    return {};
}

}  // namespace

const Sodium* sodium(Status* failure) noexcept {
    if (const Sodium* s = ready.load(std::memory_order_acquire)) return s;
    std::lock_guard<std::mutex> lock(loadMutex);
    if (const Sodium* s = ready.load(std::memory_order_relaxed)) return s;
    Status s;
    try {
        s = load();
    } catch (...) {
        s = fail(InitFailed, text::kOutOfMemory);
    }
    if (!s) {
        if (failure) *failure = s;
        return nullptr;
    }
    ready.store(&loaded, std::memory_order_release);
    return &loaded;
}

}  // namespace engine::detail
