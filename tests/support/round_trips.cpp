// round_trips.cpp — finds the server driver's round-trip counter among the loaded modules.
#include "round_trips.h"

#include <dlfcn.h>
#include <link.h>

namespace test_pg {
namespace {

using TripCounter = std::uint64_t (*)();

TripCounter findTripCounter() {
    TripCounter found = nullptr;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* out) {
            if (!info->dlpi_name || !*info->dlpi_name) return 0;
            void* lib = dlopen(info->dlpi_name, RTLD_LAZY | RTLD_NOLOAD);
            if (!lib) return 0;
            void* f = dlsym(lib, "tableEngineServerRoundTrips");
            dlclose(lib);
            if (!f) return 0;
            *static_cast<TripCounter*>(out) = reinterpret_cast<TripCounter>(f);
            return 1;
        },
        &found);
    return found;
}

}  // namespace

std::uint64_t serverRoundTrips() {
    // Looked up at each call: a session that ends may unload the driver, and the next one
    // loads it afresh, with a counter of its own.
    const TripCounter counter = findTripCounter();
    return counter ? counter() : 0;
}

}  // namespace test_pg
