// tool.cpp — the session, password prompting, folder creation and error printing shared by
// the commands.
#include "tool.h"

#include "prompt.h"
#include "schema_file.h"

#include <sys/stat.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>

namespace tabletool {

namespace {

// The handler and the wait hooks share these two flags, and sig_atomic_t is what a signal handler
// may portably write.
volatile std::sig_atomic_t waiting = 0, interrupted = 0;
// Set outside the handler, in waitPoll, so a plain bool will do. It stays set for the rest of the
// process so that finish can see it.
bool cancelAsked = false;

void onInterrupt(int) {
    if (waiting) {
        interrupted = 1;  // the wait sees it within 50 ms and asks the server to cancel
        return;
    }
    // SIGINT is blocked while its handler runs, so the raised signal arrives on return and meets
    // the default action. The process then dies of SIGINT itself, which a calling shell can tell
    // from an ordinary exit.
    std::signal(SIGINT, SIG_DFL);
    std::raise(SIGINT);
}

/// Turns Ctrl+C during a server call's wait into a cancel request.
class InterruptCancels final : public engine::WaitHandler {
public:
    void waitBegin() noexcept override { waiting = 1; }
    bool waitPoll() noexcept override {
        if (!interrupted) return false;
        // Cleared before reporting, so one Ctrl+C makes one cancel request and a second press can
        // make another.
        interrupted = 0;
        cancelAsked = true;
        return true;
    }
    void waitEnd() noexcept override { waiting = 0; }
} interruptCancels;

}  // namespace

bool Tool::start() {
    engine::Status s;
    session_.reset(tableEngineCreateSession(engine::kApiVersion, &s));
    if (!session_) {
        report(s);
        return false;
    }
    session_->setWaitHandler(&interruptCancels);
    struct sigaction action {};
    action.sa_handler = onInterrupt;  // no SA_RESTART: the wait's poll returns at once
    ::sigaction(SIGINT, &action, nullptr);
    return true;
}

int Tool::finish(int status) {
    // Status 0 after a cancel request means the command succeeded anyway. The 0 passed to complain
    // is unused; the caller gets its own status back.
    if (status == 0 && cancelAsked) complain("cancelled too late: the server had already saved the change", 0);
    return status;
}

engine::Status Tool::withPassword(const std::string& path, const std::function<engine::Status()>& attempt) {
    engine::Status s = attempt();
    const int tries = stdinIsTerminal() ? 3 : 1;
    // The first attempt runs before any prompt, so a terminal user gets up to four attempts for
    // three passwords. Any code other than InsufficientRights ends the loop at once.
    for (int i = 0; i < tries && s.code == engine::InsufficientRights; ++i) {
        std::string password;
        // When no password can be read, s still holds the rights error, and that is what the
        // caller gets.
        if (!readSecret("Password for " + path + ": ", &password)) break;
        if (s = session_->addPassword(password); !s) break;
        s = attempt();
    }
    return s;
}

engine::Status Tool::open(const std::string& path, engine::OpenMode mode, engine::Access access,
                          std::unique_ptr<engine::Cursor>* out) {
    return withPassword(path, [&] { return session_->openTable("", path, mode, access, out); });
}

bool Tool::makeParentFolders(const std::string& path, std::vector<std::string>* made) {
    engine::LocationInfo where;
    if (engine::Status s = session_->locate(path, &where); !s) {
        report(s);
        return false;
    }
    if (!where.hasFolders) return true;  // a server has no folders to make
    const std::string& host = where.text;
    // The search starts at 1 to skip a leading slash, and the part after the last slash is never
    // created: "/a/b/t" makes "/a", then "/a/b".
    for (std::size_t slash = host.find('/', 1); slash != std::string::npos; slash = host.find('/', slash + 1)) {
        const std::string dir = host.substr(0, slash);
        // Creating first and accepting EEXIST needs no separate existence test. Only folders
        // really created enter the list, so an undo leaves those that were already there.
        if (::mkdir(dir.c_str(), 0777) == 0) {
            if (made) made->push_back(dir);
        } else if (errno != EEXIST) {
            complain("cannot create folder " + dir + ": " + std::strerror(errno));
            if (made) removeFolders(*made);
            return false;
        }
    }
    return true;
}

void Tool::removeFolders(const std::vector<std::string>& made) {
    // rmdir removes only empty folders, so children must go before parents. Its failures are
    // ignored: a folder that has gained other content stays.
    for (auto it = made.rbegin(); it != made.rend(); ++it) ::rmdir(it->c_str());
}

void noteServerPassword(engine::Session& session, const std::string& path) {
    engine::LocationInfo where;
    if (session.locate(path, &where) && where.onServer)
        std::cerr << "On a database server the password guards the table in this program only: its records are"
                     " protected by the server's roles and grants (see 'tabletool grant').\n";
}

int Tool::report(const engine::Status& s) {
    std::set<std::string> seen;
    bool firstLine = true;
    for (std::size_t i = 0; i < s.stack.size(); ++i) {
        // Context is printed for the first stack entry only, and the set drops any line already
        // shown.
        for (const std::string& line : {s.stack[i].text, i == 0 ? std::string() : s.stack[i].context}) {
            if (line.empty() || !seen.insert(line).second) continue;
            std::cerr << (firstLine ? "tabletool: " : "  ") << line << "\n";
            firstLine = false;
        }
    }
    // Reached with firstLine still true only when every text was empty, so the code is all there
    // is to show.
    if (firstLine) std::cerr << "tabletool: engine error " << std::hex << s.code << std::dec << "\n";
    return 1;
}

int Tool::complain(const std::string& message, int code) {
    std::cerr << "tabletool: " << message << "\n";
    return code;
}

bool loadSchema(const std::string& file, engine::Schema* schema) {
    std::string text, error;
    if (!readFile(file, &text)) return Tool::complain("cannot read schema file " + file), false;
    if (!parseSchema(text, schema, &error)) return Tool::complain(file + ": " + error), false;
    return true;
}

int findField(const engine::Schema& schema, const std::string& name) {
    // Folds ASCII letters only, independent of locale; other bytes, such as those of accented
    // UTF-8 letters, must match exactly.
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    for (std::size_t i = 0; i < schema.fields.size(); ++i) {
        const std::string& n = schema.fields[i].name;
        if (n.size() == name.size() &&
            std::equal(n.begin(), n.end(), name.begin(), [&](char a, char b) { return lower(a) == lower(b); }))
            return static_cast<int>(i);
    }
    return -1;
}

bool readFile(const std::string& path, std::string* out) {
    std::ostringstream buf;
    if (path == "-") {
        buf << std::cin.rdbuf();
        *out = buf.str();
        // Reaching end of input is not a failure, so empty standard input gives an empty string
        // and true.
        return !std::cin.bad();
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    buf << in.rdbuf();
    *out = buf.str();
    return true;
}

}  // namespace tabletool
