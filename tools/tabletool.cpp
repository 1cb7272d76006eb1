// tabletool.cpp — the table utility's entry point: reads the command line (one parser for
// every command), then runs the chosen command.
#include "tool.h"

#include <CLI/CLI.hpp>

#include <iostream>
#include <string_view>

namespace {

using tabletool::Options;
using tabletool::Tool;

struct Command {
    const char* name;
    const char* summary;
    int (*run)(Tool&, const Options&);
    /// Declares the command's own arguments and options beyond PATH.
    void (*declare)(CLI::App&, Options&);
};

const Command kCommands[] = {
    {"create", "create an empty table from a schema file", tabletool::cmdCreate,
     [](CLI::App& c, Options& o) {
         c.add_option("--schema", o.schema, "the schema file (one field per line)")->required()->type_name("FILE");
     }},
    {"import", "add the records of a CSV file (creating the table first when it does not exist)",
     tabletool::cmdImport,
     [](CLI::App& c, Options& o) {
         c.add_option("--csv", o.csv, "the CSV file, with a header row naming the fields")->required()->type_name("FILE");
         c.add_option("--schema", o.schema, "the schema of a new table (default: inferred from the values)")
             ->type_name("FILE");
         c.add_flag("--dry-run", o.dryRun, "check the records and print the schema, changing nothing");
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
             ->check(CLI::NonNegativeNumber)
             ->type_name("N");
     }},
    {"set", "change fields of one record", tabletool::cmdSet,
     [](CLI::App& c, Options& o) {
         c.add_option("RECNO", o.recno, "the record number (1 = first)")->required()->type_name("");
         c.add_option("FIELD=VALUE", o.assignments, "the new values")
             ->required()
             ->expected(1, -1)
             ->type_name("")
             ->check(CLI::Validator(
                 [](std::string& a) { return a.find('=') == std::string::npos ? "expected FIELD=VALUE" : ""; }, ""));
     }},
    {"passwd", "set or remove the table's password (read from the terminal or standard input)",
     tabletool::cmdPasswd, nullptr},
    {"grant", "let another database role work with a server table (its schema, the engine's tables, the records)",
     tabletool::cmdGrant,
     [](CLI::App& c, Options& o) {
         c.add_option("ROLE", o.role, "the database role")->required()->type_name("");
         c.add_flag("--read-only", o.readOnly, "to read the table only");
     }},
    {"check", "check the table's integrity (\"ok\", or one line per problem)", tabletool::cmdCheck,
     [](CLI::App& c, Options& o) {
         c.add_option("--salvage", o.salvageTo, "instead, copy every record that can still be read into a new table")
             ->type_name("TO");
         c.add_flag("--rewrite", o.rewrite,
                    "then rewrite a sound table with a checksum (or, protected, its encryption) on every page");
     }},
    {"locate", "print where PATH leads: a host path, or the server, schema and table", tabletool::cmdLocate, nullptr},
    {"copy", "copy a table with its structure and records to a new table TO (files or server tables)",
     tabletool::cmdCopy,
     [](CLI::App& c, Options& o) { c.add_option("TO", o.copyTo, "the new table")->required()->type_name(""); }},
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

}  // namespace

int main(int argc, char** argv) {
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
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        // Refused: the reason, then the usage of the command in question, on standard error.
        std::cerr << "tabletool: " << e.what() << "\n\n" << app.help();
        return 2;
    }
    // A parsed line names its command first (anything else before it was refused above).
    if (!named) return 2;
    Tool tool;
    if (!tool.start()) return 1;
    return named->run(tool, options);
}
