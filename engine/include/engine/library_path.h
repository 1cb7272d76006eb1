// library_path.h — where a library lies beside the binary that loads it: the one rule by which
// a program finds the engine library and the engine finds its server driver module.
//
// Header-only, so that a program can use it before the engine is loaded; it needs only the C
// library's loader interface (libdl), no Qt.
#pragma once

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

namespace engine {

/// The folder of the binary — a program, or a library it loaded — that holds `code` (the
/// address of a function of that binary), by the system's own record of where it was loaded
/// from: never the current directory, PATH, argv[0] or the environment, so nothing outside
/// the installation can make the binary load other code. Empty when the system does not say.
inline std::string binaryFolder(const void* code) {
    Dl_info info{};
    link_map* map = nullptr;
    if (dladdr1(code, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) == 0 || !map) return {};
    char path[PATH_MAX + 1] = {};
    if (map->l_name[0] == '\0') {
        // The program itself, which the loader knows by no file name: the kernel's record.
        const ssize_t n = ::readlink("/proc/self/exe", path, PATH_MAX);
        if (n <= 0 || path[0] != '/') return {};
        path[n] = '\0';
        *std::strrchr(path, '/') = '\0';
        return path;
    }
    // A library: the loader made its folder absolute when it loaded it.
    if (dlinfo(map, RTLD_DI_ORIGIN, path) != 0 || path[0] != '/') return {};
    return path;
}

/// The path of the library `file` in `folder` (relative to the folder of the binary holding
/// `code`, e.g. "." or "../lib/browse"), with "bin/../lib" and "/." resolved when the folder
/// exists, so that an error names the file plainly. Empty when the binary's folder is unknown.
inline std::string libraryBeside(const void* code, const std::string& folder, const std::string& file) {
    const std::string binary = binaryFolder(code);
    if (binary.empty()) return {};
    const std::string joined = binary + "/" + folder;
    char resolved[PATH_MAX + 1] = {};
    return (::realpath(joined.c_str(), resolved) ? std::string(resolved) : joined) + "/" + file;
}

}  // namespace engine
