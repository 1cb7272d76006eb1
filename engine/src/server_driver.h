// server_driver.h — the server driver lives in a module of its own (libtableengine_pgsql.so,
// the only part of the engine that links the database client library), loaded from the library
// folder the first time a session opens a server table, so that processes working only on
// table files never pay for loading the client library and all it pulls in.
//
// The module uses the shared engine library's common code (values, texts, the error stack,
// quoting, schemas), which it links. It offers two C entry points, looked up by name.
#pragma once

#include "store.h"

#include <cstdint>
#include <memory>

namespace engine::detail {

/// The module's file name, looked for in the library folder: the folder the engine library was
/// loaded from, or ../lib/browse from a program's folder for an engine linked into the program.
inline constexpr const char* kServerDriverFile = "libtableengine_pgsql.so";
/// Names of the module's entry points (ServerStoreFactory, RoundTripCounter).
inline constexpr const char* kServerStoreEntry = "tableEngineServerStore";
inline constexpr const char* kRoundTripsEntry = "tableEngineServerRoundTrips";
/// Version of the interface between the engine and the module (this header and store.h); a
/// module built for another refuses to make a store.
inline constexpr int kServerDriverVersion = 3;

/// A new server store reading `passwords` and tying its cursors to `ties` (both outlive it),
/// or null with *status filled. Never throws.
using ServerStoreFactory = Store* (*)(int version, const PasswordList* passwords, const SessionTies* ties,
                                      Status* status);
/// The round trips to any server since the module was loaded.
using RoundTripCounter = std::uint64_t (*)();

/// A server store from the module, loaded on the first call (and kept for the life of the
/// process). A module that is missing or cannot be loaded is InitFailed naming its file and
/// the loader's reason.
Status makeServerStore(const PasswordList& passwords, const SessionTies& ties, std::unique_ptr<Store>* out);

/// The round trips to any server so far (for measurements); 0 while no server table was
/// opened.
std::uint64_t serverRoundTrips() noexcept;

}  // namespace engine::detail
