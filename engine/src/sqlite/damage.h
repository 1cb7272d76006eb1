// damage.h — what the engine has seen damaged: once a table file showed damage (at open, in a
// page SQLite or the engine read, in its numbering), every write to it is refused, in every
// session of this process and, through the lock file's damage mark, in other processes too.
// A table file is known by its device and inode, so a new table under the same name is not.
#pragma once

#include "engine/engine.h"

#include <sys/stat.h>

#include <string>

namespace engine::detail {

/// Notes that the table file `file` is damaged.
void noteDamage(const struct stat& file);
/// Notes damage in the table file at hostPath (when it can be found).
void noteDamage(const std::string& hostPath);
/// Forgets the damage of `file` (a full check found none).
void forgetDamage(const struct stat& file);
/// Whether damage was noted for `file` in this process.
bool isDamaged(const struct stat& file);

/// The refusal of a write to a damaged table: Corrupt, naming the table.
Status damagedTable(const std::string& hostPath);

}  // namespace engine::detail
