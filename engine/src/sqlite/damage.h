// damage.h — what the engine has seen damaged: once a table file showed damage (at open, in a
// page SQLite or the engine read, in its numbering), every write to it is refused, in every
// session of this process and, through the lock file's damage mark, in other processes too.
// A table file is known by its device and inode, so a new table under the same name is not.
// The damage is also written on the table file itself, as its extended attribute
// kDamageAttribute, by any process that may write the file; every later open reads it, so a
// process that comes when no lock file is left still refuses to write. A check that finds the
// table sound removes it. (On a file system without user attributes only the lock file's mark
// and this process's record remain.)
#pragma once

#include "engine/engine.h"

#include <sys/stat.h>

#include <string>

namespace engine::detail {

inline constexpr const char* kDamageAttribute = "user.tableengine.damaged";

/// Notes that the table file `file`, at hostPath, is damaged (here and on the file).
void noteDamage(const struct stat& file, const std::string& hostPath);
/// Notes damage in the table file at hostPath (when it can be found).
void noteDamage(const std::string& hostPath);
/// Forgets the damage of `file`, at hostPath (a full check found none), here and on the file.
void forgetDamage(const struct stat& file, const std::string& hostPath);
/// Takes over the damage written on the table file `file` at hostPath, if any (at open).
void recallDamage(const struct stat& file, const std::string& hostPath);
/// Whether damage was noted for `file` in this process.
bool isDamaged(const struct stat& file);

/// The refusal of a write to a damaged table: Corrupt, naming the table.
Status damagedTable(const std::string& hostPath);

}  // namespace engine::detail
