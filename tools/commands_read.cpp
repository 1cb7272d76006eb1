// commands_read.cpp — the commands that read: export, info, check (which may rewrite), locate.
#include "csv.h"
#include "schema_file.h"
#include "tool.h"
#include "value_text.h"

#include <utf8.h>

#include <algorithm>
#include <iostream>
#include <iterator>

namespace tabletool {
namespace {

/// `s` as a JSON string. JSON is UTF-8: a byte sequence that is not (a host path's, say) is
/// shown as U+FFFD.
std::string jsonString(const std::string& raw) {
    std::string s;
    utf8::replace_invalid(raw.begin(), raw.end(), std::back_inserter(s));
    std::string out = "\"";
    // The bytes are taken as unsigned so that the parts of a multi-byte character, 0x80 and above,
    // do not turn negative where char is signed. As a signed value 0xC3 would be -61, pass the
    // test for control characters below 0x20 and be escaped as one.
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\n')
            out += "\\n";
        else if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else
            out += static_cast<char>(c);
    }
    return out + "\"";
}

}  // namespace

// Writes the table to standard output as CSV: a header row of the field names, then one line for
// each record in the order the cursor walks them. Text gathers in one string and goes out in
// chunks, so memory use does not grow with the number of records.
int cmdExport(Tool& tool, const Options& opt) {
    std::unique_ptr<engine::Cursor> cursor;
    if (engine::Status s = tool.open(opt.path, engine::OpenMode::Shared, engine::Access::ReadOnly, &cursor); !s)
        return Tool::report(s);
    const engine::Schema& schema = cursor->schema();
    std::vector<std::string> line;
    for (const auto& f : schema.fields) line.push_back(f.name);
    std::string out = csvLine(line);
    engine::Record rec;
    // first() and next() feed the same status, so one pair of tests serves the whole walk. An
    // empty table gives AtEnd at once and the output is the header row alone.
    for (engine::Status s = cursor->first();; s = cursor->next()) {
        if (s.code == engine::AtEnd) break;
        if (!s) return Tool::report(s);
        if (engine::Status r = cursor->read(&rec); !r) return Tool::report(r);
        // The one vector serves for the header and for every record. Position i in the record is
        // field i of the schema, whose type decides how the value is written.
        line.clear();
        for (std::size_t i = 0; i < rec.size(); ++i) line.push_back(formatValue(rec[i], schema.fields[i].type));
        out += csvLine(line);
        // A chunk goes out once it passes 65536 bytes. The test comes after a whole line is added,
        // so a chunk ends at a record's end.
        if (out.size() > (1 << 16)) {
            std::cout << out;
            out.clear();
        }
    }
    std::cout << out << std::flush;
    // A stream that has failed stays failed, so this one test after the flush also catches a write
    // that went wrong in an earlier chunk.
    return std::cout ? 0 : Tool::complain("cannot write standard output");
}

// Describes a table in one of three forms: a schema text, one JSON object or a table for reading.
// The schema text is tested first, so it wins when JSON is asked for as well.
int cmdInfo(Tool& tool, const Options& opt) {
    const bool json = opt.json;
    std::unique_ptr<engine::Cursor> cursor;
    bool isProtected = false;
    // The first attempt goes to the session with an empty password instead of through tool.open,
    // because a refusal for lack of rights is how the command learns that the table is protected.
    // Only then does tool.open get its turn. Opening with tool.open alone would lose that answer.
    engine::Status s =
        tool.session().openTable("", opt.path, engine::OpenMode::Shared, engine::Access::ReadOnly, &cursor);
    if (s.code == engine::InsufficientRights) {
        isProtected = true;
        s = tool.open(opt.path, engine::OpenMode::Shared, engine::Access::ReadOnly, &cursor);
    }
    if (!s) return Tool::report(s);
    std::int64_t count = 0;
    if (engine::Status c = cursor->recordCount(&count); !c) return Tool::report(c);
    const engine::Schema& schema = cursor->schema();
    if (opt.printSchema) {
        std::cout << formatSchema(schema) << std::flush;
        return std::cout ? 0 : Tool::complain("cannot write standard output");
    }
    // The key is the first keyFieldCount fields of the schema. With fields A, B, C and a count of
    // 2 this gives "A, B"; with a count of 0 it stays empty, which the text form shows as
    // insertion order.
    std::string key;
    for (int i = 0; i < schema.keyFieldCount; ++i) key += (i ? ", " : "") + schema.fields[i].name;
    if (json) {
        std::cout << "{\"path\": " << jsonString(cursor->path()) << ", \"records\": " << count
                  << ", \"protected\": " << (isProtected ? "true" : "false") << ", \"key\": [";
        // JSON gets the key as an array of names, [] when there is none, so that a name with a
        // comma in it stays one name.
        for (int i = 0; i < schema.keyFieldCount; ++i)
            std::cout << (i ? ", " : "") << jsonString(schema.fields[i].name);
        std::cout << "], \"fields\": [";
        for (std::size_t i = 0; i < schema.fields.size(); ++i) {
            const auto& f = schema.fields[i];
            std::cout << (i ? ", " : "") << "{\"name\": " << jsonString(f.name) << ", \"type\": \""
                      << engine::fieldTypeName(f.type) << "\", \"size\": " << f.size
                      << ", \"required\": " << (f.required ? "true" : "false")
                      << ", \"readOnly\": " << (f.readOnly ? "true" : "false") << "}";
        }
        std::cout << "]}\n";
        return 0;
    }
    std::cout << "Table:     " << cursor->path() << "\n"
              << "Records:   " << count << "\n"
              << "Key:       " << (key.empty() ? "(none: insertion order)" : key) << "\n"
              << "Protected: " << (isProtected ? "yes" : "no") << "\n"
              << "Fields:\n";
    // The name column starts at 4, the length of its heading "Name", and grows to the longest
    // field name. The heading and the rows below use the same widths, so a change to one format
    // string needs the same change in the other.
    std::size_t width = 4;
    for (const auto& f : schema.fields) width = std::max(width, f.name.size());
    std::printf("  %-3s %-*s %-10s %5s  %-8s %s\n", "#", static_cast<int>(width), "Name", "Type", "Size", "Required",
                "Read-only");
    std::fflush(stdout);
    for (std::size_t i = 0; i < schema.fields.size(); ++i) {
        const auto& f = schema.fields[i];
        std::printf("  %-3zu %-*s %-10s %5d  %-8s %s\n", i + 1, static_cast<int>(width), f.name.c_str(),
                    engine::fieldTypeName(f.type), f.size, f.required ? "yes" : "no", f.readOnly ? "yes" : "no");
    }
    std::fflush(stdout);
    return 0;
}

// Either salvages the table into a new one or checks it in place. A salvage returns before the
// check, so a request to rewrite has no effect together with it.
int cmdCheck(Tool& tool, const Options& opt) {
    if (!opt.salvageTo.empty()) {
        engine::Session::SalvageResult result;
        if (!tool.makeParentFolders(opt.salvageTo)) return 1;
        engine::Status s =
            tool.withPassword(opt.path, [&] { return tool.session().salvageTable(opt.path, opt.salvageTo, &result); });
        // The copy of a protected table is protected with the same password, unless asked.
        if (s && opt.plain)
            s = tool.withPassword(opt.salvageTo, [&] { return tool.session().setTablePassword(opt.salvageTo, ""); });
        // By now s is the status of the last step that ran, so this reports a failed salvage as
        // well as a failure to take the password off the copy.
        if (!s) return Tool::report(s);
        std::cout << "Copied " << result.copied << " records to " << opt.salvageTo << ".\n";
        // Records left out do not make the command fail: it still returns 0, and the losses are
        // told only in these lines.
        if (result.refused) std::cout << result.refused << " damaged records were left out.\n";
        if (result.unreadable) std::cout << "Parts of the table could not be read; their records are lost.\n";
        return 0;
    }
    engine::Status s = tool.withPassword(opt.path, [&] { return tool.session().checkTable(opt.path); });
    if (!s) return Tool::report(s);
    std::cout << "ok\n";
    // A failed check has returned above, so the rewrite is reached only after "ok" was printed.
    // Its own message goes to standard error, which leaves standard output with the check's result
    // alone.
    if (!opt.rewrite) return 0;
    // Only a sound table is rewritten: the copy is made page by page from what it reads.
    if (s = tool.session().rewriteTable(opt.path); !s) return Tool::report(s);
    std::cerr << "Table rewritten with checked pages.\n";
    return 0;
}

int cmdLocate(Tool& tool, const Options& opt) {
    std::string host;
    if (engine::Status s = tool.session().mapPath(opt.path, &host); !s) return Tool::report(s);
    // A host path, or: server "SCHEMA"."TABLE" at CONNECTION (the engine never puts a password in it).
    std::cout << host << "\n";
    return 0;
}

}  // namespace tabletool
