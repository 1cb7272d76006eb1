// server_map.h — which directories' tables live on a database server: the engine's
// configuration file, and the location strings that lead a session to the server store.
//
// The configuration is ${XDG_CONFIG_HOME:-$HOME/.config}/browse/engine.conf, and beside it the
// system-wide /etc/xdg/browse/engine.conf (the user's file wins for a directory both name).
// Each maps a directory as users write it (a DOS directory such as "C:\TEMP", matched without
// regard to case) to a server — a libpq connection string or service name — and a schema.
// No password is ever read from it: libpq's own sources (~/.pgpass, the service file) and the
// session's password list supply those.
#pragma once

#include <map>
#include <optional>
#include <string>

namespace engine::detail {

/// A table on a server, as a path leads to it.
struct ServerTable {
    std::string connection;  ///< libpq connection string ("host=... dbname=..." or "service=NAME")
    std::string schema;  ///< the schema the directory maps to
    std::string table;  ///< the table file's name without its extension, as written;
        ///< the server store matches it without regard to case
};

/// The server table `shownPath` (a table path as the user wrote it, directory and name joined)
/// leads to, when the engine configuration maps its directory to a server; nullopt when the
/// path leads to a file. A malformed configuration file is an error (thrown as the engine's
/// error with the file's name and line), never silently ignored.
std::optional<ServerTable> serverTableFor(const std::string& shownPath);

/// The settings of a libpq connection string, read by libpq's rules, into *out (each keyword
/// with its last value). Either the key/value form (`host=h dbname='my db'`: blanks between
/// settings and around '=', a value plain or in single quotes, '\' taking the next character
/// as it is) or the URI form (`postgresql://user:password@host:port,host2/dbname?key=value&...`,
/// every part percent-decoded, the user's password set only when not empty, `ssl=true` being
/// `sslmode=require`); a string with neither '=' nor the URI prefix is a database name. False,
/// with *why (which never quotes the string), where libpq refuses the string's form; keywords
/// are not checked against libpq's list.
bool parseConnectionString(const std::string& connection, std::map<std::string, std::string>* out, std::string* why);

/// The location string of a server table: what Session::mapPath reports for it and what the
/// session hands to the server store. It names the server, schema and table; it never holds a
/// password. serverLocation and parseServerLocation are inverses.
std::string serverLocation(const ServerTable& table);
/// The server table a location string names; nullopt when `location` is a host path.
std::optional<ServerTable> parseServerLocation(const std::string& location);

}  // namespace engine::detail
