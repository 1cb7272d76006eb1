// file_store.h — the SQLite driver's Store: each table one SQLite file in WAL mode, with its
// lock file and SQLite's companion files beside it.
#pragma once

#include "store.h"

#include <memory>

namespace engine::detail {

/// Prepares SQLite and the page layer for the file store, once per process. InitFailed when
/// the SQLite library is too old or the page layer cannot be registered.
Status initFileStore();

/// A file store that reads `passwords` (the session's list, which outlives it) and ties its
/// cursors to the session's `ties` (which outlive it too).
std::unique_ptr<Store> makeFileStore(const PasswordList& passwords, const SessionTies& ties);

}  // namespace engine::detail
