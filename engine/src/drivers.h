// drivers.h — the registry of storage drivers: the one table that says which driver holds the
// tables at a location, and how a session makes that driver's store. drivers.cpp lists the
// drivers; the session goes through this table only and names none of them.
#pragma once

#include "store.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace engine::detail {

/// A storage driver as the session sees it.
struct Driver {
    /// Where a path as the user wrote it leads when the driver's own configuration claims the
    /// path (nullopt when it does not), before the common path mapping (path_map.h) is tried.
    /// Null for a driver that claims no paths. May throw the engine's error.
    std::optional<std::string> (*claim)(const std::string& shownPath);
    /// Whether a location — what a claim or the path mapping gave — is one of the driver's.
    bool (*holds)(const std::string& location);
    /// Refuses a location the driver cannot use before any call on it; null for none.
    Status (*check)(const std::string& location);
    /// Prepares the driver, once per process, when a session is created; null for nothing.
    /// Its failure fails the session's creation.
    Status (*init)();
    /// A store for one session, made on the session's first call on one of the driver's
    /// tables, reading the session's `passwords` and tying its cursors to its `ties` (both
    /// outlive the store).
    Status (*make)(const PasswordList& passwords, const SessionTies& ties, std::unique_ptr<Store>* out);
    bool onServer;  ///< as LocationInfo::onServer (engine.h)
    bool hasFolders;  ///< as LocationInfo::hasFolders
};

/// How many drivers there are (a session keeps a store for each).
inline constexpr std::size_t kDriverCount = 2;

/// Every driver, in the order a path is offered to their claims and a location to their
/// holds; the last holds every location.
std::span<const Driver, kDriverCount> drivers();

}  // namespace engine::detail
