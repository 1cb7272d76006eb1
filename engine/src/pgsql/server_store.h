// server_store.h — the database-server driver's Store: tables on a PostgreSQL server, at the
// locations server_map.h describes.
#pragma once

#include "store.h"

#include <memory>

namespace engine::detail {

std::unique_ptr<Store> makeServerStore(const PasswordList& passwords);

}  // namespace engine::detail
