// drivers.cpp — the drivers the engine has, listed once: a server table's location (a
// directory the engine configuration maps to a server, server_map.h) goes to the server
// driver, a module loaded on first use (server_driver.h); everything else is a host path and
// goes to the SQLite file driver (sqlite/file_store.h).
#include "drivers.h"

#include "path_map.h"
#include "server_driver.h"
#include "server_map.h"
#include "sqlite/file_store.h"

namespace engine::detail {
namespace {

constexpr Driver kDrivers[] = {
    {
        .claim = [](const std::string& shownPath) -> std::optional<std::string> {
            if (std::optional<ServerTable> table = serverTableFor(shownPath)) return serverLocation(*table);
            return std::nullopt;
        },
        .holds = [](const std::string& location) { return parseServerLocation(location).has_value(); },
        .check = nullptr,
        .init = nullptr,
        .make = makeServerStore,
        .onServer = true,
        .hasFolders = false,
    },
    {
        .claim = nullptr,
        .holds = [](const std::string&) { return true; },
        .check = checkNameLength,
        .init = initFileStore,
        .make =
            [](const PasswordList& passwords, const SessionTies& ties, std::unique_ptr<Store>* out) {
                *out = makeFileStore(passwords, ties);
                return Status{};
            },
        .onServer = false,
        .hasFolders = true,
    },
};

}  // namespace

std::span<const Driver, kDriverCount> drivers() { return kDrivers; }

}  // namespace engine::detail
