// companion_file.h — SQLite's companion files beside a table (NAME-wal, NAME-shm) and the
// checks they pass before anything of the table is read from or written into them.
//
// A companion holds the table's latest commits (the WAL) or the index to them (the -shm), so
// it gets the lock file's checks: it is used only when it is a regular file with one name,
// owned by this user, the table's owner or another user who may write the table, and
// openable by nobody who may not read the table (its group bits only when its group is the
// table's). One that is this user's (or any, as root) and merely too wide is narrowed in
// place; any other is refused, naming it and its owner. A missing one is made here, with the
// table's owner (as root), group and mode, never by following a link.
//
// Nothing here opens a -shm for reading or writing: closing such a descriptor would drop the
// byte-range locks SQLite's connections in this process hold on it.
//
// The checks run twice: when a table is opened (openTableFile, for the message) and inside
// the file layer just before SQLite opens the file (page_vfs.cpp), where the file found is
// also compared with the one SQLite then holds, so a file swapped in meanwhile is refused too.
#pragma once

#include "engine/engine.h"

#include <sys/stat.h>

#include <string>

namespace engine::detail {

/// Ok when the companion at `path` is missing or safe to use beside the table `table`; *found
/// gets its stat (st_ino 0 when missing). `writer`: this process will write it, so it must be
/// able to. Else IoError "Cannot use the table's companion file." naming it and its owner.
Status checkCompanion(const std::string& path, const struct stat& table, bool writer, struct stat* found);

/// Makes a missing companion (exclusively, following no link) with the table's owner (as
/// root), group and mode. False when it exists already or cannot be made.
bool createCompanion(const std::string& path, const struct stat& table);

/// Whether *a and *b are the same file.
inline bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace engine::detail
