// server_driver.cpp — loading the server driver module on first use, from the library folder of
// the binary that holds the engine, and reaching its entry points.
#include "server_driver.h"

#include "engine/library_path.h"
#include "texts.h"

#include <dlfcn.h>

#include <atomic>
#include <mutex>
#include <string>

namespace engine::detail {
namespace {

std::mutex loadMutex;
ServerStoreFactory factory = nullptr;  // set once, under loadMutex
std::atomic<RoundTripCounter> roundTrips{nullptr};  // set once; read without the lock

/// Loads the module and looks up its entry points (under loadMutex). On failure nothing is
/// kept, so a later open tries again (after the module was installed, say).
Status load() {
    // The folder of the binary holding this code: the engine library, or a program the engine
    // is linked into, with the module in TABLEENGINE_SERVER_DRIVER_DIR from there.
    const std::string path =
        libraryBeside(reinterpret_cast<const void*>(&load), TABLEENGINE_SERVER_DRIVER_DIR, kServerDriverFile);
    if (path.empty()) return fail(InitFailed, text::kNoServerDriver, "The engine's folder is unknown.");
    auto failed = [&](const char* why) {
        return withContext(fail(InitFailed, text::kNoServerDriver, "Driver: " + path), why ? why : "unknown reason");
    };
    // Never unloaded: the client library keeps thread-local and process-wide state.
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (!module) return failed(dlerror());
    auto make = reinterpret_cast<ServerStoreFactory>(dlsym(module, kServerStoreEntry));
    if (!make) return failed(dlerror());
    auto trips = reinterpret_cast<RoundTripCounter>(dlsym(module, kRoundTripsEntry));
    if (!trips) return failed(dlerror());
    factory = make;
    roundTrips.store(trips, std::memory_order_release);
    return {};
}

}  // namespace

Status makeServerStore(const PasswordList& passwords, const SessionTies& ties, std::unique_ptr<Store>* out) {
    ServerStoreFactory make = nullptr;
    {
        std::lock_guard<std::mutex> lock(loadMutex);
        if (!factory) {
            Status s = load();
            if (!s) return s;
        }
        make = factory;
    }
    Status s;
    Store* store = make(kServerDriverVersion, &passwords, &ties, &s);
    if (!store) return s.ok() ? fail(InitFailed, text::kNoServerDriver) : s;
    out->reset(store);
    return {};
}

std::uint64_t serverRoundTrips() noexcept {
    const RoundTripCounter trips = roundTrips.load(std::memory_order_acquire);
    return trips ? trips() : 0;
}

}  // namespace engine::detail
