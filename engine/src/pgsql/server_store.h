// server_store.h — the database-server driver's Store: tables on a PostgreSQL server, at the
// locations server_map.h describes.
#pragma once

#include "store.h"

#include <memory>

namespace engine::detail {

/// A server store that reads `passwords` (the session's list, which outlives it) and ties
/// its cursors to the session's `ties` (which outlive it too).
std::unique_ptr<Store> makeServerStore(const PasswordList& passwords, const SessionTies& ties);

}  // namespace engine::detail
