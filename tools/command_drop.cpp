// command_drop.cpp — `drop`: removes a table in a file with its companion files, refused while
// the table is open anywhere.
#include "tool.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>

namespace tabletool {

int cmdDrop(Tool& tool, const Options& opt) {
    engine::LocationInfo where;
    if (engine::Status s = tool.session().locate(opt.path, &where); !s) return Tool::report(s);
    const std::string& host = where.text;
    if (where.onServer) return Tool::complain("drop removes tables in files only; " + host + " is on a server");
    // An exclusive open is refused while anyone has the table open, and keeps it from being
    // opened until it is gone: the table file goes first, so a later open finds no table.
    std::unique_ptr<engine::Cursor> cursor;
    if (engine::Status s = tool.open(opt.path, engine::OpenMode::Exclusive, engine::Access::ReadWrite, &cursor); !s)
        return Tool::report(s);
    if (::unlink(host.c_str()) != 0) return Tool::complain("cannot remove " + host + ": " + std::strerror(errno));
    // The companion files: SQLite's, the lock file, a rewrite's copy left by a crash. Closing
    // the table may remove or touch SQLite's; whatever is left after it goes too.
    const char* const companions[] = {"-wal", "-shm", "-journal", ".lck", ".rewrite"};
    for (const char* suffix : companions) ::unlink((host + suffix).c_str());
    cursor.reset();
    for (const char* suffix : companions) ::unlink((host + suffix).c_str());
    std::cerr << "Removed " << host << ".\n";
    return 0;
}

}  // namespace tabletool
