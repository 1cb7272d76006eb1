// round_trips.h — the engine's count of round trips to database servers, for the tests and
// benchmarks that count what an action costs. The count is an internal diagnostic of the
// server driver, found by its entry point's name in the loaded module (the program reaches
// the engine only through the dataset layer, which loads it at run time).
#pragma once

#include <cstdint>

namespace test_pg {

/// Round trips made by this process's server connections so far; 0 while no server driver
/// is loaded.
std::uint64_t serverRoundTrips();

}  // namespace test_pg
