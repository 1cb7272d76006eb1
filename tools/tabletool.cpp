// tabletool.cpp — the table utility's entry point: picks the command and runs it.
#include "tool.h"

#include <iostream>
#include <map>

namespace {

const char* const kUsage =
    "usage: tabletool COMMAND PATH ...\n"
    "  create PATH --schema FILE            create an empty table\n"
    "  import PATH --csv FILE [--schema FILE]  add CSV records (creating the table when needed)\n"
    "  export PATH                          write the records as CSV to standard output\n"
    "  info PATH [--json]                   fields, key, record count, protection\n"
    "  demo PATH [--rows N]                 create a demo table with N records (default 1000)\n"
    "  set PATH RECNO FIELD=VALUE...        change fields of record number RECNO\n"
    "  passwd PATH                          set or clear the password (read from the terminal or stdin)\n"
    "  check PATH                           check the table's integrity\n"
    "  locate PATH                          print the host path a path maps to\n"
    "PATH is a host path or a DOS path such as C:\\TEMP\\DATA.DB.\n";

}  // namespace

int main(int argc, char** argv) {
    using namespace tabletool;
    const std::map<std::string, int (*)(Tool&, const Args&)> commands = {
        {"create", cmdCreate}, {"import", cmdImport}, {"export", cmdExport}, {"info", cmdInfo},
        {"demo", cmdDemo},     {"set", cmdSet},       {"passwd", cmdPasswd}, {"check", cmdCheck},
        {"locate", cmdLocate}};
    if (argc < 2 || std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h") {
        std::cerr << kUsage;
        return argc < 2 ? 2 : 0;
    }
    const auto it = commands.find(argv[1]);
    if (it == commands.end()) {
        std::cerr << "tabletool: unknown command '" << argv[1] << "'\n" << kUsage;
        return 2;
    }
    const Args args(argv + 2, argv + argc);
    if (args.empty()) {
        std::cerr << "tabletool: " << argv[1] << " needs a PATH\n" << kUsage;
        return 2;
    }
    Tool tool;
    if (!tool.start()) return 1;
    return it->second(tool, args);
}
