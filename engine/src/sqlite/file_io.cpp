// file_io.cpp — reading a file's first bytes; syncing a file or folder to disk.
#include "file_io.h"

#include "texts.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace engine::detail {

// Reads a file's first bytes and forces a file or folder to disk, each through its own short-lived
// read-only descriptor.
ssize_t readFileHead(const std::string& path, void* buf, std::size_t n) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    const ssize_t got = ::pread(fd, buf, n, 0);
    const int err = errno;
    ::close(fd);
    errno = err;
    return got;
}

Status syncPath(const std::string& path) {
    // Read-only because a folder cannot be opened for writing; syncing a folder makes names newly
    // linked into it durable.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(IoError, text::kIo).with("Cannot open " + path + ": " + std::strerror(errno));
    const int rc = ::fsync(fd);
    const int err = errno;
    ::close(fd);
    return rc == 0 ? Status{} : fail(IoError, text::kIo).with("Cannot sync " + path + ": " + std::strerror(err));
}

}  // namespace engine::detail
