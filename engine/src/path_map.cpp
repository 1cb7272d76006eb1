// path_map.cpp — DOS paths to host paths, with case-insensitive component matching.
#include "path_map.h"

#include "texts.h"

#include <dirent.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <vector>

namespace engine::detail {
namespace {

// The colon is enough: "C:" alone and "C:A" both count, and mapPath() then reads "C:A" from the
// drive's root.
bool isDrivePath(const std::string& p) {
    return p.size() >= 2 && p[1] == ':' && ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z'));
}

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

bool sameIgnoringCase(const std::string& a, const char* b) {
    std::size_t i = 0;
    for (; i < a.size() && b[i]; ++i)
        if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
    // Both strings must end together: "ab" against "abc" leaves the loop at i = 2 with 'c' still
    // unread, so a mere prefix is no match.
    return i == a.size() && !b[i];
}

bool exists(const std::string& p) {
    struct stat st;
    // lstat does not follow links, so a symbolic link whose target is gone still counts as an
    // existing entry.
    return ::lstat(p.c_str(), &st) == 0;
}

/// The entry of `dir` that matches `component`: itself when it exists, else the first
/// case-insensitive match in directory order, else the component as written.
std::string matchComponent(const std::string& dir, const std::string& component) {
    if (exists(dir + "/" + component)) return component;
    DIR* d = ::opendir(dir.c_str());
    // A folder that cannot be opened, for instance because it does not exist yet, leaves the
    // component as written, so paths still to be created can be mapped too.
    if (!d) return component;
    std::string found = component;
    while (const dirent* e = ::readdir(d)) {
        if (sameIgnoringCase(component, e->d_name)) {
            found = e->d_name;
            break;
        }
    }
    ::closedir(d);
    return found;
}

std::vector<std::string> splitComponents(const std::string& rest) {
    std::vector<std::string> parts;
    std::string cur;
    for (char c : rest) {
        if (c == '\\' || c == '/') {
            // Empty pieces are dropped, so leading, trailing and doubled separators vanish:
            // "\A\\B/" gives "A" and "B".
            if (!cur.empty()) parts.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    if (!cur.empty()) parts.push_back(cur);
    return parts;
}

}  // namespace

std::string dataHome() {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg && xdg[0] == '/') return std::string(xdg) + "/browse";
    const char* home = std::getenv("HOME");
    std::string h = home && home[0] ? home : "";
    if (h.empty()) {
        // Without a usable HOME, the home folder comes from the password database entry of the
        // effective user; /tmp is the last resort.
        if (const passwd* pw = ::getpwuid(::geteuid()); pw && pw->pw_dir) h = pw->pw_dir;
    }
    if (h.empty()) h = "/tmp";
    return h + "/.local/share/browse";
}

std::string mapPath(const std::string& path) {
    std::string base, rest;
    if (isDrivePath(path)) {
        base = dataHome() + "/drive_" + lowerAscii(path[0]);
        rest = path.substr(2);
    } else if (!path.empty() && path[0] == '\\' && (path.size() < 2 || path[1] != '\\')) {
        // Two leading backslashes do not count as drive C:. Such a path, if it holds no '/', gets
        // only its separators turned by the next branch: "\\S\T" becomes "//S/T".
        base = dataHome() + "/drive_c";
        rest = path;
    } else if (path.find('/') == std::string::npos && path.find('\\') != std::string::npos) {
        std::string out = path;
        for (char& c : out)
            if (c == '\\') c = '/';
        return out;
    } else {
        return path;
    }
    // As on a drive, ".." at the root stays at the root: the path never leaves the drive's folder.
    std::vector<std::string> kept;
    std::string out = base;
    for (const std::string& component : splitComponents(rest)) {
        if (component == ".") continue;
        if (component == "..") {
            if (!kept.empty()) {
                // Cuts the last component and its slash: after "A\Docs", ".." removes 4 + 1 bytes
                // and leaves the path ending in "/A". This works on the text alone, without asking
                // whether the folder exists.
                out.resize(out.size() - kept.back().size() - 1);
                kept.pop_back();
            }
            continue;
        }
        // The lookup runs in the folder resolved so far, so each component must be appended in its
        // on-disk spelling before the next is matched.
        kept.push_back(matchComponent(out, component));
        out += "/" + kept.back();
    }
    return out;
}

std::string joinTablePath(const std::string& dir, const std::string& name) {
    const bool nameAbsolute = isDrivePath(name) || (!name.empty() && (name[0] == '/' || name[0] == '\\'));
    if (nameAbsolute || dir.empty()) return name;
    const char last = dir.back();
    const bool dosDir = isDrivePath(dir) || dir.find('\\') != std::string::npos;
    std::string joined = dir;
    // After a bare drive no separator is needed: "C:" and "T" give "C:T", which mapPath() places
    // in the drive's root.
    if (last != '\\' && last != '/' && last != ':') joined += dosDir ? '\\' : '/';
    return joined + name;
}

Status checkNameLength(const std::string& hostPath) {
    // The limit is the file system's where the path will be: that of its nearest existing folder.
    std::string existing = parentDir(hostPath);
    // The climb ends because parentDir() shortens the path until it reaches "/" or ".", where the
    // loop stops even if stat fails.
    struct stat st;
    while (::stat(existing.c_str(), &st) != 0 && existing != "/" && existing != ".") existing = parentDir(existing);
    const long limit = ::pathconf(existing.c_str(), _PC_NAME_MAX);
    // pathconf returns -1 both for no limit and for an error; the compile-time NAME_MAX stands in
    // for either.
    const std::size_t nameMax = limit > 0 ? static_cast<std::size_t>(limit) : NAME_MAX;
    auto refuse = [&](const std::string& what, std::size_t length, std::size_t most) {
        return fail(InvalidArgument, "Name too long for the file system.")
            .with(what + " has " + std::to_string(length) + " bytes; at most " + std::to_string(most) + " fit here.");
    };
    // PATH_MAX includes the terminating NUL, hence >=. With a PATH_MAX of 4096, a path of 4075
    // bytes passes (4075 + 20 = 4095) and one of 4076 is refused.
    if (hostPath.size() + kLongestSuffix >= PATH_MAX)
        return refuse("The path", hostPath.size(), PATH_MAX - 1 - kLongestSuffix);
    const auto slash = hostPath.find_last_of('/');
    const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    if (hostPath.size() - nameStart + kLongestSuffix > nameMax)
        return refuse("The table's file name", hostPath.size() - nameStart, nameMax - kLongestSuffix);
    // Folder names get the full limit, since the suffix goes only on the file name. nameStart lies
    // just past the last slash, so find() always succeeds here; a leading slash merely yields an
    // empty name.
    for (std::size_t start = 0; start < nameStart;) {
        const std::size_t end = hostPath.find('/', start);
        if (end - start > nameMax) return refuse("A folder name", end - start, nameMax);
        start = end + 1;
    }
    return {};
}

std::string parentDir(const std::string& hostPath) {
    const auto slash = hostPath.find_last_of('/');
    if (slash == std::string::npos) return ".";
    // The root's slash is kept, as cutting at position 0 would give an empty string: "/x" has the
    // parent "/", while "a/b" has "a".
    if (slash == 0) return "/";
    return hostPath.substr(0, slash);
}

}  // namespace engine::detail
