// file_io.h — the few direct file operations the file store needs beside SQLite: reading a
// file's first bytes and syncing a file or folder to disk.
#pragma once

#include "engine/engine.h"

#include <sys/types.h>

#include <cstddef>
#include <string>

namespace engine::detail {

/// Reads up to n bytes from the start of the file at path into buf. Returns the number read,
/// or -1 with errno set.
ssize_t readFileHead(const std::string& path, void* buf, std::size_t n);

/// Writes the file or folder at path through to disk. IoError naming it on failure.
Status syncPath(const std::string& path);

}  // namespace engine::detail
