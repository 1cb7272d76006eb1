// table_names.h — the names the engine keeps for its own files beside a table, and the
// leftovers of builds that were killed.
//
// Beside NAME the engine and SQLite keep NAME-wal, NAME-shm, NAME-journal, NAME.lck,
// NAME.rewrite (a rewrite's copy) and NAME.new-PID (a table being built by process PID, with
// its own companions; NAME.lck.new-PID is a lock file being replaced). No table may have such
// a name, so that no table is ever taken for another's companion, deleted as one or written
// as one; and a file that is a table is never used as a companion or lock file either.
#pragma once

#include "engine/engine.h"

#include <string>

namespace engine::detail {

/// InvalidArgument "Reserved table name." naming the path when its file name is one the
/// engine keeps for its own files; else Ok.
Status checkTableName(const std::string& hostPath);

/// Whether the file at path starts as a table file does (a SQLite or a protected table).
bool isTableFile(const std::string& path);

/// Removes the leftovers of builds killed in folder `dir`: NAME.new-PID files (and their
/// companions) of this user's (anyone's, as root) whose process is gone and whose build holds
/// no lock on them.
void removeKilledBuilds(const std::string& dir);

}  // namespace engine::detail
