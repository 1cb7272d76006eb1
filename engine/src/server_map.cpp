// server_map.cpp — reading the engine configuration (which DOS directories' tables live on a
// database server) and the location strings of server tables (server_map.h).
//
// The file's format, line by line (blank lines and lines starting with '#' or ';' ignored):
//
//     [C:\TEMP]                          a DOS directory: the section's tables live on a server
//     server = service=office            a libpq connection string or service name (required)
//     schema = browse                    the schema the directory's tables are in (default public)
//
// Spaces around names and values are ignored. Anything else — a key outside a section, an
// unknown key, a key or directory given twice, a section without `server`, a directory that
// is not a DOS one — is an error naming the file and line. So is a password, as a key or
// inside the connection string: passwords come from libpq's own sources (~/.pgpass, the
// service file) or the session's password list, never from this file.
#include "server_map.h"

#include "quote.h"
#include "texts.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string_view>
#include <map>
#include <vector>

namespace engine::detail {
namespace {

// A location: server "<schema>"."<table>" at <connection>. Schema and table are quoted as SQL
// quotes names (a quote inside doubled), so any name reads back unchanged; the connection is
// the rest of the string.
constexpr std::string_view kLocationPrefix = "server ";
constexpr std::string_view kAt = " at ";


/// Reads a quoted name at *pos into *out and moves *pos past it; false when there is none.
bool readQuoted(const std::string& s, std::size_t* pos, std::string* out) {
    std::size_t i = *pos;
    if (i >= s.size() || s[i] != '"') return false;
    out->clear();
    for (++i; i < s.size(); ++i) {
        if (s[i] != '"') {
            *out += s[i];
        } else if (i + 1 < s.size() && s[i + 1] == '"') {
            *out += '"';
            ++i;
        } else {
            *pos = i + 1;
            return true;
        }
    }
    return false;
}

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }
char upperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

std::string trim(const std::string& s) {
    const auto b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos) return {};
    return s.substr(b, s.find_last_not_of(" \t\r") - b + 1);
}

std::string lower(std::string s) {
    for (char& c : s) c = lowerAscii(c);
    return s;
}

/// A DOS directory in one spelling: drive letter upper case, '\' separators, "." and ".."
/// resolved (never above the drive), no trailing separator, components upper case so that
/// the comparison ignores case. A path starting with a single '\' is on drive C:.
/// "" when `dir` is not a DOS directory.
std::string canonicalDosDir(const std::string& dir) {
    std::string drive, rest;
    if (dir.size() >= 2 && dir[1] == ':' && ((dir[0] >= 'A' && dir[0] <= 'Z') || (dir[0] >= 'a' && dir[0] <= 'z'))) {
        drive = std::string(1, upperAscii(dir[0])) + ":";
        rest = dir.substr(2);
    } else if (!dir.empty() && dir[0] == '\\' && (dir.size() < 2 || dir[1] != '\\')) {
        drive = "C:";
        rest = dir;
    } else {
        return {};
    }
    std::vector<std::string> parts;
    std::string cur;
    auto flush = [&] {
        if (cur == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!cur.empty() && cur != ".") {
            parts.push_back(cur);
        }
        cur.clear();
    };
    for (char c : rest) {
        if (c == '\\' || c == '/') flush();
        else cur += upperAscii(c);
    }
    flush();
    std::string out = drive + "\\";
    for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? "\\" : "") + parts[i];
    return out;
}

/// Whether a libpq connection string carries a password: a `password` keyword
/// ("password=..." in the key/value form, "password=" in a URI's query) or a password in a
/// URI's user part ("postgresql://ann:secret@host").
bool holdsPassword(const std::string& connection) {
    const std::string c = lower(connection);
    for (std::size_t at = c.find("password"); at != std::string::npos; at = c.find("password", at + 1)) {
        const bool wordStart = at == 0 || c[at - 1] == ' ' || c[at - 1] == '\t' || c[at - 1] == '?' || c[at - 1] == '&';
        std::size_t after = at + std::strlen("password");
        while (after < c.size() && (c[after] == ' ' || c[after] == '\t')) ++after;
        if (wordStart && after < c.size() && c[after] == '=') return true;
    }
    const auto scheme = c.find("://");
    if (scheme != std::string::npos && (c.rfind("postgres", 0) == 0)) {
        const std::string authority = c.substr(scheme + 3, c.find_first_of("/?", scheme + 3) - (scheme + 3));
        const auto atSign = authority.rfind('@');
        if (atSign != std::string::npos && authority.substr(0, atSign).find(':') != std::string::npos) return true;
    }
    return false;
}

/// Reads a whole file; false with errno set when it cannot be opened or read (a folder, say).
bool readWhole(const std::string& file, std::string* out) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int saved = errno;
            ::close(fd);
            errno = saved;
            return false;
        }
        if (n == 0) break;
        out->append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return true;
}

struct Mapping {
    std::string connection;
    std::string schema = "public";
};

/// A configuration file's mappings, by canonical DOS directory. A missing file maps nothing.
/// Throws StatusError for a file that cannot be read or is malformed.
std::map<std::string, Mapping> readConfig(const std::string& file) {
    std::map<std::string, Mapping> out;
    std::string text;
    if (!readWhole(file, &text)) {
        if (errno == ENOENT || errno == ENOTDIR) return out;
        throw StatusError{fail(IoError, "Cannot read the engine configuration.", "File: " + file)
                              .with(std::strerror(errno))};
    }
    std::istringstream in(text);
    int lineNo = 0;
    auto bad = [&](const std::string& why) {
        return StatusError{fail(InvalidArgument, "Invalid engine configuration.",
                                "File: " + file + ", line " + std::to_string(lineNo))
                               .with(why)};
    };
    auto finishSection = [&](const std::string& dir, int startLine) {
        if (!dir.empty() && out[dir].connection.empty()) {
            lineNo = startLine;
            throw bad("The directory is mapped to no server: add a line \"server = ...\".");
        }
    };
    std::string section, sectionKeys;
    int sectionLine = 0;
    std::string line;
    while (std::getline(in, line)) {
        ++lineNo;
        const std::string t = trim(line);
        if (t.empty() || t[0] == '#' || t[0] == ';') continue;
        if (t.front() == '[') {
            if (t.back() != ']') throw bad("A directory line must end with ']'.");
            const int here = lineNo;
            finishSection(section, sectionLine);
            lineNo = here;
            const std::string dir = canonicalDosDir(trim(t.substr(1, t.size() - 2)));
            if (dir.empty()) throw bad("Only a DOS directory (such as C:\\TEMP) can be mapped to a server.");
            if (out.count(dir)) throw bad("The directory " + dir + " is mapped twice.");
            section = dir;
            sectionLine = lineNo;
            sectionKeys.clear();
            out[dir];
            continue;
        }
        const auto eq = t.find('=');
        if (eq == std::string::npos) throw bad("Expected \"[directory]\" or \"name = value\".");
        const std::string key = lower(trim(t.substr(0, eq)));
        const std::string value = trim(t.substr(eq + 1));
        if (key == "password")
            throw bad("A password may not be kept in this file: put it in ~/.pgpass or the service file, or let "
                      "the program ask for it.");
        if (section.empty()) throw bad("\"" + key + "\" comes before any directory.");
        if (key != "server" && key != "schema") throw bad("Unknown name \"" + key + "\" (expected server or schema).");
        if (sectionKeys.find("|" + key + "|") != std::string::npos) throw bad("\"" + key + "\" is given twice.");
        sectionKeys += "|" + key + "|";
        if (value.empty()) throw bad("\"" + key + "\" has no value.");
        if (key == "server") {
            if (holdsPassword(value))
                throw bad("A password may not be kept in this file: put it in ~/.pgpass or the service file, or let "
                          "the program ask for it.");
            // A bare name is a service name, as libpq's service file knows it.
            out[section].connection = value.find('=') == std::string::npos && value.find("://") == std::string::npos
                                          ? "service=" + value
                                          : value;
        } else {
            out[section].schema = value;
        }
    }
    finishSection(section, sectionLine);
    return out;
}

/// The configuration files, the one that wins first: the user's, then the system-wide ones.
std::vector<std::string> configFiles() {
    std::vector<std::string> files;
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg && xdg[0] == '/') {
        files.push_back(std::string(xdg) + "/browse/engine.conf");
    } else if (const char* home = std::getenv("HOME"); home && home[0] == '/') {
        files.push_back(std::string(home) + "/.config/browse/engine.conf");
    }
    const char* dirs = std::getenv("XDG_CONFIG_DIRS");
    std::string list = dirs && dirs[0] ? dirs : "/etc/xdg";
    std::size_t start = 0;
    while (start <= list.size()) {
        const std::size_t end = std::min(list.find(':', start), list.size());
        const std::string dir = list.substr(start, end - start);
        if (!dir.empty() && dir[0] == '/') files.push_back(dir + "/browse/engine.conf");
        start = end + 1;
    }
    return files;
}

}  // namespace

std::optional<ServerTable> serverTableFor(const std::string& shownPath) {
    const auto slash = shownPath.find_last_of("\\/");
    if (slash == std::string::npos) return std::nullopt;
    const std::string dir = canonicalDosDir(shownPath.substr(0, slash == 2 && shownPath[1] == ':' ? 3 : slash));
    const std::string name = shownPath.substr(slash + 1);
    if (dir.empty() || name.empty()) return std::nullopt;
    std::optional<Mapping> found;
    // Every file is read, so a malformed one is reported even when another maps the directory.
    for (const std::string& file : configFiles()) {
        std::map<std::string, Mapping> mappings = readConfig(file);
        if (auto it = mappings.find(dir); it != mappings.end() && !found) found = it->second;
    }
    if (!found) return std::nullopt;
    const auto dot = name.find_last_of('.');
    return ServerTable{found->connection, found->schema, dot == std::string::npos || dot == 0 ? name : name.substr(0, dot)};
}

std::string serverLocation(const ServerTable& table) {
    return std::string(kLocationPrefix) + quoteName(table.schema) + "." + quoteName(table.table) + std::string(kAt) +
           table.connection;
}

std::optional<ServerTable> parseServerLocation(const std::string& location) {
    if (location.compare(0, kLocationPrefix.size(), kLocationPrefix) != 0) return std::nullopt;
    ServerTable t;
    std::size_t pos = kLocationPrefix.size();
    if (!readQuoted(location, &pos, &t.schema) || pos >= location.size() || location[pos] != '.') return std::nullopt;
    ++pos;
    if (!readQuoted(location, &pos, &t.table) || location.compare(pos, kAt.size(), kAt) != 0) return std::nullopt;
    t.connection = location.substr(pos + kAt.size());
    if (t.connection.empty() || t.table.empty()) return std::nullopt;
    return t;
}

}  // namespace engine::detail
