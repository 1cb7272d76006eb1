// server_driver.cpp — loading the server driver module on first use, from the library folder of
// the binary that holds the engine, and reaching its entry points.
#include "server_driver.h"

#include "texts.h"

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace engine::detail {
namespace {

std::mutex loadMutex;
ServerStoreFactory factory = nullptr;               // set once, under loadMutex
std::atomic<RoundTripCounter> roundTrips{nullptr};  // set once; read without the lock

/// The folder of the binary holding this code (the engine library, or a program the engine is
/// linked into), by the system's own record of where it was loaded from: never the current
/// directory, PATH, argv[0] or the environment, so nothing outside the installation can make
/// the engine load other code.
std::string binaryFolder() {
    Dl_info info{};
    link_map* map = nullptr;
    if (dladdr1(reinterpret_cast<void*>(&binaryFolder), &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) == 0 ||
        !map)
        return {};
    char path[PATH_MAX + 1] = {};
    if (map->l_name[0] == '\0') {
        // The program itself, which the loader knows by no file name: the kernel's record.
        const ssize_t n = ::readlink("/proc/self/exe", path, PATH_MAX);
        if (n <= 0 || path[0] != '/') return {};
        path[n] = '\0';
        *std::strrchr(path, '/') = '\0';
        return path;
    }
    // A library: the loader made its folder absolute when it loaded it.
    if (dlinfo(map, RTLD_DI_ORIGIN, path) != 0 || path[0] != '/') return {};
    return path;
}

/// The folder the module is looked for in: TABLEENGINE_SERVER_DRIVER_DIR from binaryFolder().
std::string moduleFolder() {
    const std::string binary = binaryFolder();
    if (binary.empty()) return {};
    const std::string folder = binary + "/" TABLEENGINE_SERVER_DRIVER_DIR;
    // Without "bin/../lib" or "/.", so that an error names the file plainly.
    char resolved[PATH_MAX + 1] = {};
    return ::realpath(folder.c_str(), resolved) ? resolved : folder;
}

/// Loads the module and looks up its entry points (under loadMutex). On failure nothing is
/// kept, so a later open tries again (after the module was installed, say).
Status load() {
    const std::string folder = moduleFolder();
    if (folder.empty()) return fail(InitFailed, text::kNoServerDriver, "The engine's folder is unknown.");
    const std::string path = folder + "/" + kServerDriverFile;
    auto failed = [&](const char* why) {
        return withContext(fail(InitFailed, text::kNoServerDriver, "Driver: " + path),
                           why ? why : "unknown reason");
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
