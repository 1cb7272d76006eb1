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
#include <map>
#include <sstream>
#include <string_view>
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
        if (c == '\\' || c == '/')
            flush();
        else
            cur += upperAscii(c);
    }
    flush();
    std::string out = drive + "\\";
    for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? "\\" : "") + parts[i];
    return out;
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

int hexDigit(char c) {
    return c >= '0' && c <= '9' ? c - '0'
        : c >= 'a' && c <= 'f'  ? c - 'a' + 10
        : c >= 'A' && c <= 'F'  ? c - 'A' + 10
                                : -1;
}

/// A part of a URI with its %XX escapes decoded; false for a bad escape or one of a zero byte.
bool percentDecode(std::string_view in, std::string* out, std::string* why) {
    out->clear();
    for (std::size_t i = 0; i < in.size(); ++i) {
        if (in[i] != '%') {
            *out += in[i];
            continue;
        }
        const int high = i + 2 < in.size() ? hexDigit(in[i + 1]) : -1, low = high < 0 ? -1 : hexDigit(in[i + 2]);
        if (low < 0) return *why = "A '%' in the address is not followed by two hex digits.", false;
        if (high == 0 && low == 0) return *why = "The address holds an encoded zero byte (%00).", false;
        *out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return true;
}

/// The key/value form: `keyword = value` settings separated by blanks.
bool parseKeyValues(const std::string& s, std::map<std::string, std::string>* out, std::string* why) {
    std::size_t i = 0;
    while (i < s.size()) {
        if (isBlank(s[i])) {
            ++i;
            continue;
        }
        const std::size_t nameStart = i;
        while (i < s.size() && s[i] != '=' && !isBlank(s[i])) ++i;
        const std::string name = s.substr(nameStart, i - nameStart);
        while (i < s.size() && isBlank(s[i])) ++i;
        if (i >= s.size() || s[i] != '=') return *why = "A setting has no '=' after its name.", false;
        ++i;
        while (i < s.size() && isBlank(s[i])) ++i;
        std::string value;
        if (i < s.size() && s[i] == '\'') {
            for (++i;; ++i) {
                if (i >= s.size()) return *why = "A quoted value is not closed.", false;
                if (s[i] == '\\') {
                    if (++i >= s.size()) return *why = "A quoted value is not closed.", false;
                    value += s[i];
                } else if (s[i] == '\'') {
                    ++i;
                    break;
                } else {
                    value += s[i];
                }
            }
        } else {
            for (; i < s.size() && !isBlank(s[i]); ++i) {
                if (s[i] == '\\' && ++i >= s.size()) break;
                value += s[i];
            }
        }
        (*out)[name] = std::move(value);
    }
    return true;
}

/// The URI form, after its prefix.
bool parseUri(std::string_view s, std::map<std::string, std::string>* out, std::string* why) {
    auto store = [&](const char* keyword, std::string_view raw) {
        std::string value;
        if (!percentDecode(raw, &value, why)) return false;
        (*out)[keyword] = std::move(value);
        return true;
    };
    std::size_t p = s.find_first_of("@/");
    if (p != std::string_view::npos && s[p] == '@') {
        // user[:password]@ before the first '/'
        const std::size_t colon = s.find(':');
        const std::size_t userEnd = colon < p ? colon : p;
        if (userEnd > 0 && !store("user", s.substr(0, userEnd))) return false;
        if (colon < p && p > colon + 1 && !store("password", s.substr(colon + 1, p - colon - 1))) return false;
        ++p;
    } else {
        p = 0;
    }
    // host[:port], separated by commas; an IPv6 address in brackets.
    std::string hosts, ports;
    char end = '\0';
    for (;;) {
        std::size_t hostEnd;
        if (p < s.size() && s[p] == '[') {
            const std::size_t close = s.find(']', p + 1);
            if (close == std::string_view::npos)
                return *why = "An IPv6 address in the address is not closed by ']'.", false;
            if (close == p + 1) return *why = "An IPv6 address in the address is empty.", false;
            hosts.append(s.substr(p + 1, close - p - 1));
            hostEnd = close + 1;
            if (hostEnd < s.size() && std::string_view(":/?,").find(s[hostEnd]) == std::string_view::npos)
                return *why = "An IPv6 address in the address is followed by an unexpected character.", false;
        } else {
            hostEnd = std::min(s.find_first_of(":/?,", p), s.size());
            hosts.append(s.substr(p, hostEnd - p));
        }
        p = hostEnd;
        end = p < s.size() ? s[p] : '\0';
        if (end == ':') {
            const std::size_t portEnd = std::min(s.find_first_of("/?,", p + 1), s.size());
            ports.append(s.substr(p + 1, portEnd - p - 1));
            p = portEnd;
            end = p < s.size() ? s[p] : '\0';
        }
        if (end != ',') break;
        ++p;
        hosts += ',';
        ports += ',';
    }
    if (!hosts.empty() && !store("host", hosts)) return false;
    if (!ports.empty() && !store("port", ports)) return false;
    if (end != '\0' && end != '?') {
        // /dbname
        const std::size_t nameEnd = std::min(s.find('?', p + 1), s.size());
        if (nameEnd > p + 1 && !store("dbname", s.substr(p + 1, nameEnd - p - 1))) return false;
        p = nameEnd;
        end = p < s.size() ? '?' : '\0';
    }
    if (end == '\0') return true;
    // ?keyword=value&...
    for (std::size_t at = p + 1; at < s.size();) {
        const std::size_t paramEnd = std::min(s.find('&', at), s.size());
        const std::string_view param = s.substr(at, paramEnd - at);
        const std::size_t eq = param.find('=');
        if (eq == std::string_view::npos) return *why = "A setting after '?' has no '='.", false;
        if (param.find('=', eq + 1) != std::string_view::npos) return *why = "A setting after '?' has two '='.", false;
        std::string keyword, value;
        if (!percentDecode(param.substr(0, eq), &keyword, why) || !percentDecode(param.substr(eq + 1), &value, why))
            return false;
        if (keyword == "ssl" && value == "true") keyword = "sslmode", value = "require";
        (*out)[keyword] = std::move(value);
        at = paramEnd + (paramEnd < s.size() ? 1 : 0);
    }
    return true;
}

/// Whether a connection's settings hold a password (for the server, or for the client's key),
/// by any spelling of its keyword.
bool holdsPassword(const std::map<std::string, std::string>& settings) {
    for (const auto& [keyword, value] : settings)
        if (lower(keyword) == "password" || lower(keyword) == "sslpassword") return true;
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
        throw StatusError{
            fail(IoError, "Cannot read the engine configuration.", "File: " + file).with(std::strerror(errno))};
    }
    std::istringstream in(text);
    int lineNo = 0;
    auto bad = [&](const std::string& why) {
        return StatusError{
            fail(InvalidArgument, "Invalid engine configuration.", "File: " + file + ", line " + std::to_string(lineNo))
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
            throw bad(
                "A password may not be kept in this file: put it in ~/.pgpass or the service file, or let "
                "the program ask for it.");
        if (section.empty()) throw bad("\"" + key + "\" comes before any directory.");
        if (key != "server" && key != "schema") throw bad("Unknown name \"" + key + "\" (expected server or schema).");
        if (sectionKeys.find("|" + key + "|") != std::string::npos) throw bad("\"" + key + "\" is given twice.");
        sectionKeys += "|" + key + "|";
        if (value.empty()) throw bad("\"" + key + "\" has no value.");
        if (key == "server") {
            // Read as libpq reads it, so that no spelling of a password (an encoded keyword, a
            // password in a URI's user part) gets past.
            std::map<std::string, std::string> settings;
            std::string why;
            if (!parseConnectionString(value, &settings, &why))
                throw bad("The connection string cannot be read: " + why);
            if (holdsPassword(settings))
                throw bad(
                    "A password may not be kept in this file: put it in ~/.pgpass or the service file, or let "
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
    return ServerTable{found->connection, found->schema,
                       dot == std::string::npos || dot == 0 ? name : name.substr(0, dot)};
}

bool parseConnectionString(const std::string& connection, std::map<std::string, std::string>* out, std::string* why) {
    out->clear();
    for (const std::string_view prefix : {"postgresql://", "postgres://"})
        if (connection.compare(0, prefix.size(), prefix) == 0)
            return parseUri(std::string_view(connection).substr(prefix.size()), out, why);
    if (connection.find('=') != std::string::npos) return parseKeyValues(connection, out, why);
    (*out)["dbname"] = connection;
    return true;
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
