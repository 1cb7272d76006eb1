// tabletool.cpp — the table utility's entry point: reads the command line (one parser for
// every command), then runs the chosen command. The same table of commands gives the short
// usage of a refused line and the shell completion (--bash-completion, used by the build).
#include "csv.h"
#include "tool.h"

#include <iconv.h>
#include <CLI/CLI.hpp>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <limits>
#include <string_view>

namespace {

using tabletool::Options;
using tabletool::parseDelimiter;
using tabletool::Tool;

struct Command {
    const char* name;
    const char* summary;
    int (*run)(Tool&, const Options&);
    /// Declares the command's own arguments and options beyond PATH.
    void (*declare)(CLI::App&, Options&);
};

/// Accepts a whole number from lo to hi written in decimal digits (a sign allowed), saying in
/// words what else it wanted (`what`, for a number below lo), and leaves it in its plain form for
/// the parser, which would otherwise read "010" as octal and take a number past the type's range
/// as the largest one it holds.
CLI::Validator wholeNumber(std::int64_t lo, std::int64_t hi, const std::string& what) {
    return CLI::Validator(
        [lo, hi, what](std::string& text) -> std::string {
            const char* begin = text.data() + (text.size() > 1 && text[0] == '+' ? 1 : 0);
            const char* const end = text.data() + text.size();
            std::int64_t n = 0;
            const auto [stop, error] = std::from_chars(begin, end, n);
            if (stop != end || error == std::errc::invalid_argument) return "'" + text + "' is not a whole number";
            if (error == std::errc::result_out_of_range || n > hi)
                return text + " is out of range (expected " + std::to_string(lo) + " to " + std::to_string(hi) + ")";
            if (n < lo) return "'" + text + "' is not " + what;
            text = std::to_string(n);
            return {};
        },
        "");
}

constexpr std::int64_t kLargest = std::numeric_limits<std::int64_t>::max();

/// The CSV delimiter: a name or one character.
const CLI::Validator kDelimiter(
    [](std::string& text) -> std::string {
        return parseDelimiter(text, nullptr) ? "" : "'" + text + "' is not comma, semicolon, tab or one character";
    },
    "");

/// An encoding iconv converts from.
const CLI::Validator kEncoding(
    [](std::string& text) -> std::string {
        const iconv_t cd = ::iconv_open("UTF-8", text.c_str());
        if (cd == reinterpret_cast<iconv_t>(-1))
            return "'" + text + "' is not an encoding this system knows (see iconv -l)";
        ::iconv_close(cd);
        return {};
    },
    "");

const Command kCommands[] = {
    {"create", "create an empty table from a schema file", tabletool::cmdCreate,
     [](CLI::App& c, Options& o) {
         c.add_option("--schema", o.schema, "the schema file (one field per line)")->required()->type_name("FILE");
     }},
    {"import", "add the records of a CSV file (creating the table first when it does not exist)", tabletool::cmdImport,
     [](CLI::App& c, Options& o) {
         c.add_option("--csv", o.csv, "the CSV file, with a header row naming the fields (- for standard input)")
             ->required()
             ->type_name("FILE");
         c.add_option("--schema", o.schema, "the schema of a new table (default: inferred from the values)")
             ->type_name("FILE");
         c.add_option(
              "--delimiter", o.delimiter,
              "what separates the fields: comma, semicolon, tab or one character (default: found from the header row)")
             ->check(kDelimiter)
             ->type_name("CHAR");
         c.add_option("--encoding", o.encoding, "the file's character set when not UTF-8, such as latin1 or cp1252")
             ->check(kEncoding)
             ->type_name("NAME");
         c.add_flag("--dry-run", o.dryRun, "check the records and print the schema, changing nothing");
         c.final_callback([&o] {
             if (o.csv == "-" && o.schema == "-")
                 throw CLI::ValidationError("--csv and --schema cannot both be standard input");
         });
     }},
    {"export", "write the records as CSV to standard output, in record order", tabletool::cmdExport, nullptr},
    {"info", "print the fields, key, record count and protection", tabletool::cmdInfo,
     [](CLI::App& c, Options& o) {
         auto* json = c.add_flag("--json", o.json, "as one JSON object");
         c.add_flag("--schema", o.printSchema, "as a schema file that create --schema accepts")->excludes(json);
     }},
    {"demo", "create a demo table (never overwrites one)", tabletool::cmdDemo,
     [](CLI::App& c, Options& o) {
         c.add_option("--rows", o.rows, "the number of records (default 1000)")
             ->transform(wholeNumber(0, kLargest, "0 or more"))
             ->type_name("N");
     }},
    {"set", "change fields of one record", tabletool::cmdSet,
     [](CLI::App& c, Options& o) {
         const CLI::Validator assignment(
             [](std::string& a) { return a.find('=') == std::string::npos ? "expected FIELD=VALUE" : ""; }, "");
         c.add_option("RECNO", o.recno, "the record number (1 = first)")
             ->required()
             ->transform(wholeNumber(1, kLargest, "a record number (1 or more)"))
             ->type_name("");
         c.add_option("FIELD=VALUE", o.assignments, "the new values")
             ->required()
             ->expected(1, -1)
             ->type_name("")
             ->check(assignment);
         c.add_option("--if", o.conditions,
                      "change the record only while FIELD still holds VALUE (as export writes it); "
                      "otherwise refused with \"Record changed by another user.\"; may be repeated")
             ->type_name("FIELD=VALUE")
             ->allow_extra_args(false)  // one FIELD=VALUE each: what follows is the next argument
             ->check(assignment);
     }},
    {"passwd", "set or remove the table's password (read from the terminal or standard input)", tabletool::cmdPasswd,
     nullptr},
    {"grant", "let another database role work with a server table (its schema, the engine's tables, the records)",
     tabletool::cmdGrant,
     [](CLI::App& c, Options& o) {
         c.add_option("ROLE", o.role, "the database role")->required()->type_name("");
         c.add_flag("--read-only", o.readOnly, "to read the table only");
     }},
    {"check", "check the table's integrity (\"ok\", or one line per problem)", tabletool::cmdCheck,
     [](CLI::App& c, Options& o) {
         CLI::Option* salvage = c.add_option("--salvage", o.salvageTo,
                                             "instead, copy every record that can still be read into a new table")
                                    ->type_name("TO");
         c.add_flag("--plain", o.plain, "with --salvage: the copy of a protected table is left without its password")
             ->needs(salvage);
         c.add_flag("--rewrite", o.rewrite,
                    "then rewrite a sound table with a checksum (or, protected, its encryption) on every page");
     }},
    {"locate", "print where PATH leads: a host path, or the server, schema and table", tabletool::cmdLocate, nullptr},
    {"copy", "copy a table with its structure and records to a new table TO (files or server tables)",
     tabletool::cmdCopy,
     [](CLI::App& c, Options& o) { c.add_option("TO", o.copyTo, "the new table")->required()->type_name(""); }},
    {"drop", "remove a table with its companion files (refused while it is open anywhere)", tabletool::cmdDrop,
     nullptr},
};

const char* const kPathNote = "PATH is a host path (/tmp/t.DB) or a DOS path such as C:\\TEMP\\DATA.DB.";

/// Declares the commands on the parser: every one, or only `only`. Declaring every command's
/// options costs more than the rest of a one-record `set`, so a command line that names its
/// command declares just that one (its help and its errors read the same either way).
void declareCommands(CLI::App& app, Options& options, const Command* only) {
    for (const Command& command : kCommands) {
        if (only && &command != only) continue;
        CLI::App* sub = app.add_subcommand(command.name, command.summary);
        sub->footer(kPathNote);
        sub->add_option("PATH", options.path, "the table")->required()->type_name("");
        if (command.declare) command.declare(*sub, options);
    }
}

/// One line: how the command is written, from its declaration (required options plain,
/// the others in brackets, a list of values with "...").
std::string usageLine(const CLI::App& sub) {
    std::string line = "Usage: tabletool " + sub.get_name();
    for (const CLI::Option* o : sub.get_options()) {
        if (o->get_name() == "--help") continue;
        std::string word;
        if (o->get_positional()) {
            word = o->get_name(true);
            if (o->get_items_expected_max() > 1) word += "...";
        } else {
            word = o->get_name();
            if (!o->get_type_name().empty()) word += " " + o->get_type_name();  // a flag has none
        }
        line += o->get_required() ? " " + word : " [" + word + "]";
    }
    return line;
}

/// The bash completion script: the commands, each one's options, and which options take a
/// value that is not a file or a table (their values are not completed).
std::string bashCompletion(CLI::App& app) {
    std::string commands, cases;
    for (const Command& command : kCommands) {
        commands += std::string(commands.empty() ? "" : " ") + command.name;
        std::string options = "--help", plainValues;
        for (const CLI::Option* o : app.get_subcommand(command.name)->get_options()) {
            if (o->get_positional() || o->get_name() == "--help") continue;
            options += " " + o->get_name();
            const std::string type = o->get_type_name();
            if (!type.empty() && type != "FILE" && type != "TO") plainValues += " " + o->get_name();
        }
        cases += "    " + std::string(command.name) + ") options='" + options + "'; plain='" + plainValues + "' ;;\n";
    }
    return "# bash completion for tabletool (made by tabletool --bash-completion)\n"
           "_tabletool() {\n"
           "  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]} options plain\n"
           "  if [ \"$COMP_CWORD\" -eq 1 ]; then\n"
           "    COMPREPLY=($(compgen -W '" +
        commands +
        " --help --version' -- \"$cur\"))\n"
        "    return\n"
        "  fi\n"
        "  case ${COMP_WORDS[1]} in\n" +
        cases +
        "    *) return ;;\n"
        "  esac\n"
        "  case \" $plain \" in *\" $prev \"*) COMPREPLY=(); return ;; esac\n"
        "  if [[ $cur == -* ]]; then\n"
        "    COMPREPLY=($(compgen -W \"$options\" -- \"$cur\"))\n"
        "  else\n"
        "    compopt -o filenames 2>/dev/null\n"
        "    COMPREPLY=($(compgen -f -- \"$cur\"))\n"
        "  fi\n"
        "}\n"
        "complete -F _tabletool tabletool\n";
}

/// Flushes standard output; a write that failed (a full disk, a closed pipe) is an error.
int finishOutput(int code) {
    std::cout.flush();
    if (std::fflush(stdout) == 0 && !std::ferror(stdout) && std::cout) return code;
    const int err = errno;
    std::cerr << "tabletool: cannot write standard output: " << std::strerror(err) << "\n";
    return code == 0 ? 1 : code;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::string_view(argv[1]) == "--bash-completion") {
        Options options;
        CLI::App app("tabletool");
        declareCommands(app, options, nullptr);
        std::cout << bashCompletion(app);
        return finishOutput(0);
    }
    Options options;
    const Command* named = nullptr;
    if (argc >= 2) {
        const std::string_view first = argv[1];
        for (const Command& c : kCommands)
            if (c.name == first) named = &c;
    }
    CLI::App app("Creates, fills, inspects and checks tables.", "tabletool");
    app.set_version_flag("--version", "tabletool " TABLETOOL_VERSION);
    app.require_subcommand(1);
    app.footer(std::string(kPathNote) + "\nRun 'tabletool COMMAND --help' for a command's options.");
    declareCommands(app, options, named);
    try {
        // The parser would first ask for the missing command; name what it got instead.
        if (argc >= 2) {
            const std::string_view first = argv[1];
            if (first[0] != '-' && !named)
                throw CLI::ExtrasError("unknown command '" + std::string(first) + "'", CLI::ExitCodes::ExtrasError);
            if (first[0] == '-' && first != "-h" && first != "--help" && first != "--version")
                throw CLI::ExtrasError("unknown option '" + std::string(first) + "'", CLI::ExitCodes::ExtrasError);
        }
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return finishOutput(app.exit(e));
    } catch (const CLI::CallForAllHelp& e) {
        return finishOutput(app.exit(e));
    } catch (const CLI::CallForVersion& e) {
        return finishOutput(app.exit(e));
    } catch (const CLI::ParseError& e) {
        // Refused: the reason, how the command is written, and where to read more.
        std::cerr << "tabletool: " << e.what() << "\n";
        if (named) {
            std::cerr << usageLine(*app.get_subcommand(named->name)) << "\n"
                      << "Try 'tabletool " << named->name << " --help'.\n";
        } else {
            std::string names;
            for (const Command& c : kCommands) names += std::string(names.empty() ? "" : ", ") + c.name;
            std::cerr << "Usage: tabletool COMMAND PATH [OPTIONS]  (COMMAND: " << names << ")\n"
                      << "Try 'tabletool COMMAND --help'.\n";
        }
        return 2;
    }
    // A parsed line names its command first (anything else before it was refused above).
    if (!named) return 2;
    Tool tool;
    if (!tool.start()) return 1;
    return finishOutput(Tool::finish(named->run(tool, options)));
}
