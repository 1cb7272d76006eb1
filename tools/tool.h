// tool.h — what every tabletool command shares: the engine session, opening a table with a
// password prompt when it is protected, and printing errors.
#pragma once

#include "engine/engine.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tabletool {

class Tool {
public:
    /// Creates the session; prints the failure and returns false when the engine cannot start.
    /// Ctrl+C (SIGINT) while a call waits on a database server asks the server to cancel it
    /// (the call then fails with the engine's "cancelled" error); at any other time it ends
    /// the process as usual.
    bool start();
    /// A command's exit status, after saying so when the user asked to cancel a write that
    /// the server had saved all the same (status 0).
    static int finish(int status);
    engine::Session& session() { return *session_; }

    /// Runs `attempt`; while it fails with InsufficientRights, asks for a password for `path`
    /// (three tries on a terminal, one line of standard input otherwise) and runs it again.
    engine::Status withPassword(const std::string& path, const std::function<engine::Status()>& attempt);
    /// Opens the table at `path` (host or DOS path), asking for its password when needed.
    engine::Status open(const std::string& path, engine::OpenMode mode, engine::Access access,
                        std::unique_ptr<engine::Cursor>* out);
    /// Creates the missing folders above the host path of `path`, adding each one made to
    /// *made (may be null), outermost first.
    bool makeParentFolders(const std::string& path, std::vector<std::string>* made = nullptr);
    /// Removes the folders makeParentFolders made (when empty), innermost first.
    static void removeFolders(const std::vector<std::string>& made);

    /// Prints a failed status to standard error, one line per text and context, and returns 1.
    static int report(const engine::Status& s);
    /// Prints "tabletool: message" to standard error and returns `code`.
    static int complain(const std::string& message, int code = 1);

private:
    std::unique_ptr<engine::Session> session_;
};

/// A command's arguments and options as the command line gave them; each command reads the
/// ones it declares (tabletool.cpp), the rest keep their defaults.
struct Options {
    std::string path;  ///< PATH, every command
    std::string csv;  ///< import --csv FILE
    std::string schema;  ///< create/import --schema FILE
    bool dryRun = false;  ///< import --dry-run
    bool json = false;  ///< info --json
    bool printSchema = false;  ///< info --schema
    bool rewrite = false;  ///< check --rewrite
    std::int64_t rows = 1000;  ///< demo --rows N
    std::int64_t recno = 0;  ///< set RECNO
    std::vector<std::string> assignments;  ///< set FIELD=VALUE...
    std::vector<std::string> conditions;  ///< set --if FIELD=VALUE (each repeated)
    std::string salvageTo;  ///< check --salvage TO
    bool plain = false;  ///< check --salvage TO --plain: the copy of a protected table unprotected
    std::string copyTo;  ///< copy TO
    std::string delimiter;  ///< import --delimiter CHAR (empty: found from the header row)
    std::string encoding;  ///< import --encoding NAME (empty: UTF-8)
    std::string role;  ///< grant ROLE
    bool readOnly = false;  ///< grant --read-only
};

int cmdCreate(Tool& tool, const Options& opt);
int cmdImport(Tool& tool, const Options& opt);
int cmdExport(Tool& tool, const Options& opt);
int cmdInfo(Tool& tool, const Options& opt);
int cmdDemo(Tool& tool, const Options& opt);
int cmdSet(Tool& tool, const Options& opt);
int cmdPasswd(Tool& tool, const Options& opt);
int cmdGrant(Tool& tool, const Options& opt);
int cmdCheck(Tool& tool, const Options& opt);
int cmdLocate(Tool& tool, const Options& opt);
int cmdCopy(Tool& tool, const Options& opt);
int cmdDrop(Tool& tool, const Options& opt);
/// Says on standard error, when `path` leads to a database server, what a table password is
/// worth there: it guards the table in this program only.
void noteServerPassword(engine::Session& session, const std::string& path);
/// Reads a schema file into *schema; prints the problem and returns false when it cannot.
bool loadSchema(const std::string& file, engine::Schema* schema);
/// The index of the field named `name` (in any case), or -1.
int findField(const engine::Schema& schema, const std::string& name);
/// Reads a whole file ("-": standard input); false when it cannot be read.
bool readFile(const std::string& path, std::string* out);

}  // namespace tabletool
