// tabletool_cli_test.cpp — tabletool's command line (help and version on standard output,
// every unknown option or stray argument refused with a short usage and status 2, for every
// command alike; output that cannot be written an error; "-" for standard input), CSV files as
// people have them (byte-order mark, delimiters, encodings, the line of every refusal), `drop`,
// and type inference that keeps every imported value's text.
#include "test_support.h"

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace engine_test {
namespace {

struct Result {
    int status = -1;
    std::string out, err;
};

class TabletoolCli : public EngineTest {
protected:
    /// Runs tabletool with standard output and standard error kept apart (standard output
    /// to OUT_FILE when the environment names one).
    Result tool(const std::vector<std::string>& args, const std::string& input = {},
                std::vector<std::string> env = {}) {
        std::vector<std::string> argv = {
            "/bin/sh", "-c", "exec \"$0\" \"$@\" 2>\"$ERR_FILE\" >\"${OUT_FILE:-/dev/stdout}\"", TABLETOOL_PATH};
        argv.insert(argv.end(), args.begin(), args.end());
        Result r;
        const std::string errFile = file("stderr.txt");
        env.push_back("ERR_FILE=" + errFile);
        Child child(argv, env);
        child.write(input);
        child.closeInput();
        r.out = child.readAll();
        r.status = child.wait();
        std::ifstream in(errFile);
        std::ostringstream err;
        err << in.rdbuf();
        r.err = err.str();
        return r;
    }
    std::string write(const std::string& name, const std::string& text) {
        std::ofstream(file(name), std::ios::binary) << text;
        return file(name);
    }
    static bool exists(const std::string& path) {
        struct stat st;
        return ::stat(path.c_str(), &st) == 0;
    }
};

// Each command with the smallest valid arguments; "@" is an existing demo table, "+" a path
// where no table exists, "%" a schema file and "&" a CSV file.
const std::vector<std::vector<std::string>> kCommandLines = {
    {"create", "+", "--schema", "%"},
    {"import", "+", "--csv", "&"},
    {"export", "@"},
    {"info", "@"},
    {"demo", "+"},
    {"set", "@", "1", "Name=x"},
    {"passwd", "@"},
    {"check", "@"},
    {"locate", "@"},
    {"copy", "@", "+"},
    {"drop", "@"},
};

TEST_F(TabletoolCli, HelpAndVersionGoToStandardOutput) {
    std::vector<std::vector<std::string>> cases = {{"--help"}, {"-h"}};
    for (const auto& line : kCommandLines) cases.push_back({line[0], "--help"});
    for (const auto& args : cases) {
        const Result r = tool(args);
        const std::string usage = "Usage: tabletool" + (args.size() > 1 ? " " + args[0] : std::string());
        EXPECT_EQ(r.status, 0) << args[0];
        EXPECT_NE(r.out.find(usage), std::string::npos) << args[0] << ":\n" << r.out;
        EXPECT_EQ(r.err, "") << args[0];
    }
    // The top-level help lists every command (a command line that names one declares only that).
    const std::string all = tool({"--help"}).out;
    for (const auto& line : kCommandLines) EXPECT_NE(all.find("\n  " + line[0] + " "), std::string::npos) << line[0];
    const Result v = tool({"--version"});
    EXPECT_EQ(v.status, 0);
    EXPECT_EQ(v.out, "tabletool " TABLETOOL_VERSION "\n");
    EXPECT_EQ(v.err, "");
}

TEST_F(TabletoolCli, RefusesWhatItDoesNotKnowForEveryCommand) {
    const std::string table = file("D.DB"), fresh = file("new/N.DB");
    ASSERT_EQ(tool({"demo", table, "--rows", "3"}).status, 0);
    const std::string before = tool({"export", table}).out;
    const std::string schema = write("s.txt", "Id long\n"), csv = write("in.csv", "Id\n1\n");

    struct Case {
        std::vector<std::string> args;
        std::string named;  // what the first line of standard error must name
    };
    std::vector<Case> cases = {
        {{}, "subcommand"},
        {{"frobnicate", "@"}, "frobnicate"},
        {{"--bogus"}, "--bogus"},
        {{"demo", "+", "--rows", "many"}, "--rows: 'many' is not a whole number"},
        {{"demo", "+", "--rows", "-1"}, "--rows: '-1' is not 0 or more"},
        {{"set", "@", "0", "Name=x"}, "RECNO: '0' is not a record number (1 or more)"},
        {{"import", "+", "--csv", "&", "--delimiter", "ab"}, "--delimiter: 'ab' is not comma, semicolon, tab or one"},
        {{"import", "+", "--csv", "&", "--encoding", "no-such"}, "--encoding: 'no-such' is not an encoding"},
        {{"import", "+", "--csv", "-", "--schema", "-"}, "cannot both be standard input"},
        {{"demo", "+", "--rows"}, "--rows"},
        {{"demo", "+", "--rows", "99999999999999999999"}, "--rows: 99999999999999999999 is out of range"},
        {{"demo", "+", "--rows", "0x10"}, "--rows: '0x10' is not a whole number"},
        {{"set", "@", "99999999999999999999", "Name=x"}, "RECNO: 99999999999999999999 is out of range"},
        {{"set", "@", "-18446744073709551617", "Name=x"}, "RECNO: -18446744073709551617 is out of range"},
        {{"info", "@", "--json", "--schema"}, "--json"},
        {{"create", "+"}, "--schema"},
        {{"import", "+"}, "--csv"},
        {{"set", "@", "one", "Name=x"}, "RECNO: 'one' is not a whole number"},
        {{"set", "@", "1"}, "FIELD=VALUE"},
        {{"set", "@", "1", "Name"}, "FIELD=VALUE"},
    };
    for (const auto& line : kCommandLines) {
        std::vector<std::string> bogus = line, stray = line, twice = line, version = line;
        bogus.push_back("--bogus");
        version.insert(version.begin() + 1, "--version");  // only before the command
        stray.push_back("stray");
        twice.insert(twice.begin() + 2, "@");  // a second PATH
        cases.push_back({{line[0]}, "PATH"});
        cases.push_back({bogus, "--bogus"});
        cases.push_back({version, "--version"});
        if (line[0] != "set") cases.push_back({stray, "stray"});  // for set, "stray" is no FIELD=VALUE
        if (line[0] != "set") cases.push_back({twice, ""});
    }
    cases.push_back({{"set", "@", "1", "Name=x", "stray"}, "FIELD=VALUE"});
    for (Case c : cases) {
        std::string shown;
        for (std::string& a : c.args) {
            a = a == "@" ? table : a == "+" ? fresh : a == "%" ? schema : a == "&" ? csv : a;
            shown += a + " ";
        }
        const Result r = tool(c.args);  // no input: a refused passwd must not get as far as reading one
        EXPECT_EQ(r.status, 2) << shown << "\n" << r.err;
        EXPECT_EQ(r.out, "") << shown;
        const std::string first = r.err.substr(0, r.err.find('\n'));
        EXPECT_EQ(first.rfind("tabletool: ", 0), 0u) << shown << "\n" << r.err;
        EXPECT_NE(first.find(c.named), std::string::npos) << shown << "\n" << r.err;
        // A refused command line shows, after the reason, the one-line usage of the command it
        // named and where its help is: three lines in all. Option values are named in words.
        const bool namesCommand = !c.args.empty() &&
            std::any_of(kCommandLines.begin(), kCommandLines.end(), [&](const auto& l) { return l[0] == c.args[0]; });
        const std::string command = namesCommand ? c.args[0] : "COMMAND";
        const std::string usage = "\nUsage: tabletool " + command + " ";
        EXPECT_NE(r.err.find(usage), std::string::npos) << shown << "\n" << r.err;
        EXPECT_TRUE(r.err.ends_with("\nTry 'tabletool " + command + " --help'.\n")) << shown << "\n" << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 3) << shown << "\n" << r.err;
        EXPECT_EQ(r.err.find("0000000"), std::string::npos) << shown << "\n" << r.err;
        EXPECT_FALSE(exists(file("new"))) << shown << ": a refused command made something";
    }
    const Result after = tool({"info", table});
    EXPECT_EQ(after.status, 0) << "still not protected: " << after.err;
    EXPECT_EQ(tool({"export", table}).out, before) << "a refused command changed the table";
}

// Numbers are read in decimal whatever their leading zeros or sign ("010" is ten, not octal).
TEST_F(TabletoolCli, NumbersAreDecimal) {
    const std::string table = file("D.DB");
    ASSERT_EQ(tool({"demo", table, "--rows", "010"}).status, 0);
    EXPECT_NE(tool({"info", table}).out.find("Records:   10\n"), std::string::npos);
    const Result r = tool({"set", table, "+09", "City=Nine"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string out = tool({"export", table}).out;
    const auto line = out.find("\n9,");
    ASSERT_NE(line, std::string::npos);
    EXPECT_NE(out.substr(line, out.find('\n', line + 1) - line).find(",Nine,"), std::string::npos) << out;
}

// A command that fails to make a table leaves nothing behind: no table, no folder made for it.
// A name too long for the file system (with the engine's files beside the table) is refused as
// such. "%" is the case's schema file.
TEST_F(TabletoolCli, FailedCreateLeavesNothingBehind) {
    const std::string longest(255 - 20, 'n');  // the longest file name that leaves room for ".new-PID-journal"
    struct Case {
        std::string schema;
        std::vector<std::string> args;
        int status;
        std::string firstLine;  // how the first line of standard error starts
    };
    const Case cases[] = {
        {"A autoinc\nB autoinc\n",
         {"create", "C:\\NEW\\SUB\\N.DB", "--schema", "%"},
         1,
         "tabletool: Invalid table structure."},
        {"N\xe0\x80\x80 long\n",
         {"create", "C:\\NEW\\SUB\\N.DB", "--schema", "%"},
         1,
         "tabletool: Invalid table structure."},
        {"A long\n",
         {"create", "C:\\NEW\\SUB\\" + longest + "x", "--schema", "%"},
         1,
         "tabletool: Name too long for the file system."},
        {"", {"demo", "C:\\NEW\\SUB\\" + std::string(250, 'd')}, 1, "tabletool: Name too long for the file system."},
        {"",
         {"import", "C:\\NEW\\" + std::string(250, 'i'), "--csv", write("in.csv", "A\n1\n")},
         1,
         "tabletool: Name too long for the file system."},
        {"A long\n",
         {"create", "C:\\NEW\\SUB\\" + std::string(300, 'f') + "\\N.DB", "--schema", "%"},
         1,
         "tabletool: cannot create folder "},
        {"A long\n", {"create", "C:\\NEW\\" + longest, "--schema", "%"}, 0, ""},
    };
    for (Case c : cases) {
        for (std::string& a : c.args) a = a == "%" ? write("s.txt", c.schema) : a;
        SCOPED_TRACE(c.args[0] + " " + c.args[1].substr(0, 40));
        const Result r = tool(c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(r.err.substr(0, c.firstLine.size()), c.firstLine) << r.err;
        EXPECT_EQ(exists(dir_ + "/browse/drive_c/NEW"), c.status == 0) << "a failed command left its folders";
    }
    EXPECT_TRUE(exists(dir_ + "/browse/drive_c/NEW/" + longest));
}

// JSON is UTF-8: a host path that is not (a folder named in Latin-1) shows U+FFFD for its bad byte.
TEST_F(TabletoolCli, InfoJsonIsUtf8) {
    const std::string table = file("caf\xe9/T.DB");
    ASSERT_EQ(tool({"demo", table, "--rows", "1"}).status, 0);
    const Result r = tool({"info", table, "--json"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind("{\"path\": \"" + file("caf\xef\xbf\xbd/T.DB") + "\", ", 0), 0u) << r.out;
}

// At the password prompt echo is off; the terminal has it back however the prompt ends: an
// answer, the end of input, Ctrl+C, Ctrl+\, a hang-up or a request to end from elsewhere.
TEST_F(TabletoolCli, PromptRestoresTheTerminal) {
    const std::string table = file("P.DB");
    ASSERT_EQ(tool({"demo", table, "--rows", "1"}).status, 0);
    struct Step {
        const char* prompt;  // typed once this prompt is shown with echo off
        const char* typed;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        int signal;  // sent after the steps (0: none)
        int ended;  // the exit status, or minus the signal that ended it
    };
    const Case cases[] = {
        {"Answered", {{"New password", "a\n"}, {"Repeat", "b\n"}}, 0, 1},  // the two differ: nothing changed
        {"EndOfInput", {{"New password", "\x04"}}, 0, 1},
        {"CtrlC", {{"New password", "\x03"}}, 0, -SIGINT},
        {"CtrlBackslash", {{"New password", "\x1c"}}, 0, -SIGQUIT},
        {"HungUp", {{"New password", ""}}, SIGHUP, -SIGHUP},
        {"Terminated", {{"New password", ""}}, SIGTERM, -SIGTERM},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int master = -1, slave = -1;
        ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // tabletool on a terminal of its own, which it controls; no core file from Ctrl+\.
            const rlimit noCore{0, 0};
            ::setrlimit(RLIMIT_CORE, &noCore);
            ::setsid();
            ::ioctl(slave, TIOCSCTTY, 0);
            for (int fd = 0; fd < 3; ++fd) ::dup2(slave, fd);
            ::execl(TABLETOOL_PATH, "tabletool", "passwd", table.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        auto echoing = [&] {
            termios t{};
            return ::tcgetattr(slave, &t) == 0 && (t.c_lflag & ECHO) != 0;
        };
        std::string shown;
        for (const Step& step : c.steps) {
            // Until the prompt is shown and echo is off (at most 10 s).
            for (int waited = 0; (shown.find(step.prompt) == std::string::npos || echoing()) && waited < 1000;
                 ++waited) {
                pollfd p{master, POLLIN, 0};
                char buf[256];
                if (::poll(&p, 1, 10) == 1)
                    if (const ssize_t n = ::read(master, buf, sizeof buf); n > 0)
                        shown.append(buf, static_cast<std::size_t>(n));
            }
            ASSERT_NE(shown.find(step.prompt), std::string::npos) << shown;
            EXPECT_FALSE(echoing()) << "echo on at the prompt";
            ASSERT_EQ(::write(master, step.typed, std::strlen(step.typed)),
                      static_cast<ssize_t>(std::strlen(step.typed)));
        }
        if (c.signal) ::kill(pid, c.signal);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_EQ(WIFSIGNALED(status) ? -WTERMSIG(status) : WEXITSTATUS(status), c.ended) << shown;
        EXPECT_TRUE(echoing()) << "the terminal was left with echo off";
        ::close(master);
        ::close(slave);
    }
    EXPECT_EQ(tool({"info", table}).status, 0) << "still not protected";
}

// Output that cannot be written (a full disk) is an error, for every command that writes some;
// the commands that write none are not troubled by it.
TEST_F(TabletoolCli, OutputThatCannotBeWrittenIsAnError) {
    const std::string table = file("D.DB");
    ASSERT_EQ(tool({"demo", table, "--rows", "3"}).status, 0);
    const std::string csv = write("in.csv", "Id\n1\n");
    struct Case {
        std::vector<std::string> args;
        int status;
    };
    const Case cases[] = {
        {{"--help"}, 1},
        {{"--version"}, 1},
        {{"info", "--help"}, 1},
        {{"info", table}, 1},
        {{"info", table, "--json"}, 1},
        {{"info", table, "--schema"}, 1},
        {{"export", table}, 1},
        {{"locate", table}, 1},
        {{"check", table}, 1},
        {{"import", file("N.DB"), "--csv", csv, "--dry-run"}, 1},
        {{"set", table, "1", "Name=x"}, 0},
        {{"demo", file("E.DB"), "--rows", "2"}, 0},
    };
    for (const Case& c : cases) {
        const Result r = tool(c.args, {}, {"OUT_FILE=/dev/full"});
        EXPECT_EQ(r.status, c.status) << c.args[0] << " " << c.args.back() << "\n" << r.err;
        EXPECT_EQ(r.err.find("cannot write standard output") != std::string::npos, c.status == 1)
            << c.args[0] << " " << c.args.back() << "\n"
            << r.err;
    }
}

// The progress line's escapes are drawn on a terminal that takes them, never under TERM=dumb
// (the terminal is a pseudo-terminal of script(1)).
TEST_F(TabletoolCli, ProgressEscapesOnlyWhereTheTerminalTakesThem) {
    auto escapes = [&](const std::string& term, const std::string& table) {
        Child child(
            {"/usr/bin/script", "-qec", std::string(TABLETOOL_PATH) + " demo " + table + " --rows 200000", "/dev/null"},
            {"TERM=" + term});
        child.closeInput();
        const std::string out = child.readAll();
        EXPECT_EQ(child.wait(), 0) << out;
        return out.find("\033[") != std::string::npos;
    };
    if (!escapes("xterm", file("X.DB"))) GTEST_SKIP() << "the demo ended before a progress line was due";
    EXPECT_FALSE(escapes("dumb", file("D.DB")));
}

// "-" is standard input wherever a file is read: the CSV file and the schema file.
TEST_F(TabletoolCli, DashIsStandardInput) {
    const Result piped = tool({"import", file("P.DB"), "--csv", "-"}, "Id,Name\n1,a\n2,b\n");
    ASSERT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(tool({"export", file("P.DB")}).out, "Id,Name\n1,a\n2,b\n");
    const Result created = tool({"create", file("C.DB"), "--schema", "-"}, "Id long\n");
    ASSERT_EQ(created.status, 0) << created.err;
    EXPECT_EQ(tool({"info", file("C.DB"), "--schema"}).out, "Id long\n");
    const Result typed =
        tool({"import", file("T.DB"), "--csv", write("t.csv", "Id\n7\n"), "--schema", "-"}, "Id alpha(4)\n");
    ASSERT_EQ(typed.status, 0) << typed.err;
    EXPECT_EQ(tool({"info", file("T.DB"), "--schema"}).out, "Id alpha(4)\n");
}

// CSV as people have it: the byte-order mark a spreadsheet writes, the delimiter given or found
// from the header row (and named by a dry run), 8-bit text converted from the encoding given
// and refused without it, and every refusal naming the file's line.
TEST_F(TabletoolCli, CsvAsPeopleHaveIt) {
    const std::string schema = write("s.txt", "Id long\nName alpha(5)\n");
    struct Case {
        const char* name;
        std::string csv;
        std::vector<std::string> options;
        std::string exported;  // what export then prints; "" when the import is refused
        std::string said;  // in standard error
        bool engineRefuses = false;  // a value the engine refuses on writing (a dry run writes nothing)
    };
    const std::vector<Case> cases = {
        {"ByteOrderMark", "\xEF\xBB\xBFId,Name\n1,a\n", {}, "Id,Name\n1,a\n", "separated by comma"},
        {"SemicolonFound", "Id;Name\n1;a,b\n", {}, "Id,Name\n1,\"a,b\"\n", "separated by semicolon"},
        {"TabFound", "Id\tName\n1\ta;b\n", {}, "Id,Name\n1,\"a;b\"\n", "separated by tab"},
        {"BarFound", "Id|Name\n1|a\n", {}, "Id,Name\n1,a\n", "separated by |"},
        {"QuotedDelimitersNotCounted", "\"Id;x\",Name\n1,a\n", {}, "\"Id;x\",Name\n1,a\n", "separated by comma"},
        {"CommaGiven", "Id,Name\n1,a;b\n", {"--delimiter", "comma"}, "Id,Name\n1,\"a;b\"\n", "separated by comma"},
        {"SemicolonGiven", "Id;Name\n1;a,b\n", {"--delimiter", "semicolon"}, "Id,Name\n1,\"a,b\"\n", "semicolon"},
        {"TabGiven", "Id\tName\n1\ta\n", {"--delimiter", "tab"}, "Id,Name\n1,a\n", "separated by tab"},
        {"CharacterGiven", "Id:Name\n1:a\n", {"--delimiter", ":"}, "Id,Name\n1,a\n", "separated by :"},
        {"Latin1Converted", "Id,Name\n1,M\xFC\n", {"--encoding", "latin1"}, "Id,Name\n1,M\xC3\xBC\n", ""},
        {"Latin1Refused",
         "Id,Name\n1,a\n2,M\xFCller\n",
         {},
         "",
         "line 3: the text is not UTF-8; if the file is in another "
         "character set, name it with --encoding"},
        {"NotLatin1AfterAll", "Id,Name\n1,a\n", {"--encoding", "utf-8"}, "Id,Name\n1,a\n", ""},
        {"BadValueLine", "Id,Name\n1,a\n\n2x,b\n", {}, "", "line 4"},
        {"TooLongAfterQuotedLineBreak", "Id,Name\n1,\"a\nb\"\n2,abcdef\n", {}, "", "line 4", true},
        {"FieldCountLine", "Id,Name\n1,a\n2\n", {}, "", "line 3: 1 field where the header has 2"},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string csv = write("in.csv", c.csv), table = file("T" + std::to_string(++n) + ".DB");
        std::vector<std::string> args = {"import", table, "--csv", csv, "--schema", schema};
        args.insert(args.end(), c.options.begin(), c.options.end());
        if (std::string(c.name).rfind("QuotedDelimiters", 0) == 0) args.resize(4);  // its own field names
        args.push_back("--dry-run");
        const Result dry = tool(args);
        EXPECT_EQ(dry.status, c.exported.empty() && !c.engineRefuses ? 1 : 0) << c.name << "\n" << dry.err;
        if (!c.engineRefuses) {
            EXPECT_NE(dry.err.find(c.said), std::string::npos) << c.name << "\n" << dry.err;
        }
        args.pop_back();
        const Result r = tool(args);
        EXPECT_EQ(r.status, c.exported.empty() ? 1 : 0) << c.name << "\n" << r.err;
        if (c.exported.empty()) {
            EXPECT_NE(r.err.find(csv + ": "), std::string::npos) << c.name << ": names the file\n" << r.err;
            EXPECT_NE(r.err.find(c.said), std::string::npos) << c.name << "\n" << r.err;
            EXPECT_EQ(r.err.find("Record "), std::string::npos) << c.name << ": the line, not the record\n" << r.err;
            EXPECT_FALSE(exists(table)) << c.name;
        } else {
            EXPECT_EQ(tool({"export", table}).out, c.exported) << c.name;
        }
    }
    // A file without line breaks is refused at a stated size, not read into memory whole.
    const Result zero = tool({"import", file("Z.DB"), "--csv", "/dev/zero"});
    EXPECT_EQ(zero.status, 1);
    EXPECT_NE(zero.err.find("/dev/zero: line 1: a field longer than 64 MiB"), std::string::npos) << zero.err;
}

// drop removes the table and its companion files; while the table is open anywhere it is refused
// and the table stays as it was.
TEST_F(TabletoolCli, DropRemovesAClosedTableOnly) {
    const std::string table = file("dir/D.DB");
    ASSERT_EQ(tool({"demo", table, "--rows", "3"}).status, 0);
    auto listing = [&] {
        std::string names;
        for (const auto& e : std::filesystem::directory_iterator(file("dir")))
            names += e.path().filename().string() + " ";
        return names;
    };
    {
        std::unique_ptr<engine::Cursor> held = open(table);
        const Result busy = tool({"drop", table});
        EXPECT_EQ(busy.status, 1) << busy.err;
        EXPECT_NE(busy.err.find("tabletool: "), std::string::npos) << busy.err;
        EXPECT_TRUE(exists(table));
    }
    EXPECT_EQ(tool({"export", table}).out.size() > 0, true);
    EXPECT_NE(listing().find(".lck"), std::string::npos) << "a lock file to remove: " << listing();
    const Result dropped = tool({"drop", table});
    EXPECT_EQ(dropped.status, 0) << dropped.err;
    EXPECT_EQ(listing(), "") << "left behind";
    const Result again = tool({"drop", table});
    EXPECT_EQ(again.status, 1);
    EXPECT_NE(again.err.find("D.DB"), std::string::npos) << again.err;
}

// A one-shot command loads only what it uses (the dynamic loader lists what it loads): the
// engine and the C++ run time are linked into tabletool, the cryptography library comes in for
// a password only, and the server driver and its client library for a server table only.
TEST_F(TabletoolCli, LoadsOnlyWhatTheCommandUses) {
    const std::string table = file("D.DB");
    ASSERT_EQ(tool({"demo", table, "--rows", "3"}).status, 0);
    struct Case {
        std::vector<std::string> args;
        const char* input;
        bool sodium;  // whether libsodium is loaded
    };
    const Case cases[] = {
        {{"set", table, "2", "Name=x"}, "", false}, {{"info", table}, "", false},    {{"export", table}, "", false},
        {{"passwd", table}, "pw\n", true},          {{"info", table}, "pw\n", true},
    };
    for (const Case& c : cases) {
        const Result r = tool(c.args, c.input, {"LD_DEBUG=files"});
        EXPECT_EQ(r.status, 0) << c.args[0] << ": " << r.err;
        EXPECT_NE(r.err.find("file=libsqlite3"), std::string::npos) << "no loader trace: " << r.err;
        EXPECT_EQ(r.err.find("file=libsodium") != std::string::npos, c.sodium) << c.args[0] << ": " << r.err;
        for (const char* never : {"file=libstdc++", "file=libgcc_s", "file=libtableengine", "file=libpq"})
            EXPECT_EQ(r.err.find(never), std::string::npos) << c.args[0] << " loaded " << never << ": " << r.err;
    }
}

TEST_F(TabletoolCli, InferenceKeepsEveryValuesText) {
    struct Column {
        const char* name;
        std::vector<const char*> values;
        const char* type;  // as info --schema prints it
    };
    const std::vector<Column> columns = {
        {"Whole", {"0", "-7", "2147483647", "-2147483648", ""}, "long"},
        {"Decimal", {"0.5", "-0.25", "3", "1e+22", "0.1"}, "number"},
        {"Zip", {"08123", "00501", "12345", "", ""}, "alpha(5)"},
        {"Zero", {"0", "0.5", "00.5", "", ""}, "alpha(4)"},
        {"BeyondLong", {"2147483648", "1", "", "", ""}, "alpha(10)"},
        {"BeyondLongWithDecimals", {"-2147483649", "0.5", "", "", ""}, "alpha(11)"},
        {"Huge", {"12345678901234567890", "", "", "", ""}, "alpha(20)"},
        {"Precise", {"0.10000000000000000001", "2.5", "", "", ""}, "alpha(22)"},
        {"Odd", {"9007199254740993", "", "", "", ""}, "alpha(16)"},
        {"Trailing", {"2.50", "1", "", "", ""}, "alpha(4)"},
        {"Million", {"1000000", "2.5", "", "", ""}, "alpha(7)"},
        {"Signed", {"+5", "3", "-0", "", ""}, "alpha(2)"},
        {"Mixed", {"12", "abc", "", "", ""}, "alpha(3)"},
        {"Special", {"inf", "nan", "0x1A", "1_0", "1e5"}, "alpha(4)"},
    };
    std::string csv, expectedSchema;
    for (std::size_t c = 0; c < columns.size(); ++c) {
        csv += (c ? "," : "") + std::string(columns[c].name);
        expectedSchema += std::string(columns[c].name) + " " + columns[c].type + "\n";
    }
    csv += "\n";
    for (std::size_t r = 0; r < 5; ++r) {
        for (std::size_t c = 0; c < columns.size(); ++c) csv += (c ? "," : "") + std::string(columns[c].values[r]);
        csv += "\n";
    }
    const std::string csvFile = write("in.csv", csv);

    const Result dry = tool({"import", file("dry/T.DB"), "--csv", csvFile, "--dry-run"});
    ASSERT_EQ(dry.status, 0) << dry.err;
    EXPECT_EQ(dry.out, expectedSchema);
    EXPECT_FALSE(exists(file("dry"))) << "a dry run made nothing";

    const std::string table = file("made/here/T.DB");  // import makes the missing folders
    const Result imported = tool({"import", table, "--csv", csvFile});
    ASSERT_EQ(imported.status, 0) << imported.err;
    EXPECT_EQ(tool({"info", table, "--schema"}).out, expectedSchema);
    EXPECT_EQ(tool({"export", table}).out, csv) << "every value comes back as it was written";
}

TEST_F(TabletoolCli, SchemaPrintedByInfoMakesTheSameTable) {
    const std::string source = file("D.DB");
    ASSERT_EQ(tool({"demo", source, "--rows", "2"}).status, 0);
    ASSERT_EQ(
        tool({"import", file("Q.DB"), "--csv", write("q.csv", "\"Zip code\",\"No. #\",\"Say \"\"hi\"\"\"\n1,a,b\n")})
            .status,
        0);
    int copies = 0;
    for (const std::string& table : {source, file("Q.DB")}) {
        const Result schema = tool({"info", table, "--schema"});
        ASSERT_EQ(schema.status, 0) << schema.err;
        const std::string copy = file("copy" + std::to_string(++copies) + ".DB");
        const Result created = tool({"create", copy, "--schema", write("copied.txt", schema.out)});
        ASSERT_EQ(created.status, 0) << schema.out << created.err;
        EXPECT_EQ(tool({"info", copy, "--schema"}).out, schema.out);
        const Result json = tool({"info", table, "--json"}), copyJson = tool({"info", copy, "--json"});
        EXPECT_EQ(json.out.substr(json.out.find("\"key\"")), copyJson.out.substr(copyJson.out.find("\"key\"")))
            << "same key and fields";
    }
}

}  // namespace
}  // namespace engine_test
