// commands_write.cpp — the commands that write: create, import, demo, set, passwd.
#include "csv.h"
#include "demo_table.h"
#include "prompt.h"
#include "schema_file.h"
#include "tool.h"
#include "value_text.h"

#include <charconv>
#include <cmath>
#include <fstream>
#include <future>
#include <iostream>

namespace tabletool {
namespace {

bool loadSchema(const std::string& file, engine::Schema* schema) {
    std::string text, error;
    if (!readFile(file, &text)) return Tool::complain("cannot read schema file " + file), false;
    if (!parseSchema(text, schema, &error)) return Tool::complain(file + ": " + error), false;
    return true;
}

bool parseCount(const std::string& text, std::int64_t* out) {
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *out);
    return ec == std::errc() && end == text.data() + text.size();
}

int findField(const engine::Schema& schema, const std::string& name) {
    for (std::size_t i = 0; i < schema.fields.size(); ++i) {
        const std::string& n = schema.fields[i].name;
        if (n.size() == name.size() &&
            std::equal(n.begin(), n.end(), name.begin(), [](char a, char b) { return std::tolower(a) == std::tolower(b); }))
            return static_cast<int>(i);
    }
    return -1;
}

/// Field types inferred from CSV columns: whole numbers that fit → long, other numbers →
/// number, anything else → alpha sized to the longest value (memo beyond 255 characters).
engine::Schema inferSchema(const std::vector<std::string>& header, const std::vector<std::vector<std::string>>& rows) {
    engine::Schema schema;
    for (std::size_t c = 0; c < header.size(); ++c) {
        bool whole = true, number = true, any = false;
        std::size_t longest = 1;
        for (const auto& row : rows) {
            if (c >= row.size() || row[c].empty()) continue;
            const std::string& v = row[c];
            any = true;
            std::size_t chars = 0;
            for (unsigned char ch : v) chars += (ch & 0xC0) != 0x80;
            longest = std::max(longest, chars);
            std::int64_t i;
            const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), i);
            if (ec != std::errc() || end != v.data() + v.size() || i < INT32_MIN || i > INT32_MAX) whole = false;
            char* dend = nullptr;
            const double d = std::strtod(v.c_str(), &dend);
            if (dend != v.c_str() + v.size() || !std::isfinite(d) || v.find_first_of("xXpP") != std::string::npos ||
                v.find_first_of("0123456789") == std::string::npos)
                number = false;
        }
        engine::FieldDesc f;
        f.name = header[c].empty() ? "Field" + std::to_string(c + 1) : header[c];
        if (any && whole) f.type = engine::FieldType::Long;
        else if (any && number) f.type = engine::FieldType::Number;
        else if (longest > 255) f.type = engine::FieldType::Memo;
        else { f.type = engine::FieldType::Alpha; f.size = static_cast<int>(longest); }
        schema.fields.push_back(std::move(f));
    }
    return schema;
}

}  // namespace

int cmdCreate(Tool& tool, const Args& args) {
    const std::string file = optionValue(args, "--schema");
    if (file.empty()) return Tool::complain("create needs --schema FILE", 2);
    engine::Schema schema;
    if (!loadSchema(file, &schema)) return 1;
    if (!tool.makeParentFolders(args[0])) return 1;
    if (engine::Status s = tool.session().createTable(args[0], schema); !s) return Tool::report(s);
    return 0;
}

int cmdImport(Tool& tool, const Args& args) {
    const std::string csvFile = optionValue(args, "--csv");
    const std::string schemaFile = optionValue(args, "--schema");
    if (csvFile.empty()) return Tool::complain("import needs --csv FILE", 2);
    std::ifstream in(csvFile, std::ios::binary);
    if (!in) return Tool::complain("cannot read " + csvFile);
    std::vector<std::string> header;
    if (!readCsvRecord(in, &header)) return Tool::complain(csvFile + ": no header row");
    std::vector<std::vector<std::string>> rows;
    for (std::vector<std::string> row; readCsvRecord(in, &row);) {
        if (row.size() == 1 && row[0].empty()) continue;  // blank line
        rows.push_back(std::move(row));
    }

    std::unique_ptr<engine::Cursor> cursor;
    engine::Status s = tool.open(args[0], engine::OpenMode::Shared, engine::Access::ReadWrite, &cursor);
    if (s.code == engine::TableNotFound) {
        engine::Schema schema;
        if (!schemaFile.empty()) {
            if (!loadSchema(schemaFile, &schema)) return 1;
        } else {
            schema = inferSchema(header, rows);
        }
        if (!tool.makeParentFolders(args[0])) return 1;
        if (s = tool.session().createTable(args[0], schema); !s) return Tool::report(s);
        s = tool.open(args[0], engine::OpenMode::Shared, engine::Access::ReadWrite, &cursor);
    } else if (s && !schemaFile.empty()) {
        return Tool::complain("the table exists already; --schema is only for a new table", 2);
    }
    if (!s) return Tool::report(s);
    const engine::Schema& schema = cursor->schema();
    std::vector<int> columnField;
    for (const std::string& name : header) {
        const int f = findField(schema, name);
        if (f < 0) return Tool::complain(csvFile + ": the table has no field '" + name + "'");
        columnField.push_back(f);
    }
    std::vector<engine::Record> records;
    records.reserve(rows.size());
    for (std::size_t r = 0; r < rows.size(); ++r) {
        engine::Record rec(schema.fields.size());
        for (std::size_t c = 0; c < rows[r].size() && c < columnField.size(); ++c) {
            const auto& f = schema.fields[columnField[c]];
            if (f.type == engine::FieldType::AutoInc) continue;
            if (engine::Status p = parseValue(f, rows[r][c], &rec[columnField[c]]); !p) {
                p.with({}, "CSV record " + std::to_string(r + 1));
                return Tool::report(p);
            }
        }
        records.push_back(std::move(rec));
    }
    if (s = cursor->insertBatch(records); !s) return Tool::report(s);
    std::cerr << "Imported " << records.size() << " records.\n";
    return 0;
}

int cmdDemo(Tool& tool, const Args& args) {
    std::int64_t rows = 1000;
    if (const std::string n = optionValue(args, "--rows"); !n.empty() && (!parseCount(n, &rows) || rows < 0))
        return Tool::complain("--rows needs a number", 2);
    if (!tool.makeParentFolders(args[0])) return 1;
    if (engine::Status s = tool.session().createTable(args[0], demoSchema()); !s) return Tool::report(s);
    std::unique_ptr<engine::Cursor> cursor;
    if (engine::Status s = tool.open(args[0], engine::OpenMode::Exclusive, engine::Access::ReadWrite, &cursor); !s)
        return Tool::report(s);
    // One transaction per batch; the next batch is generated on a second thread while the
    // engine writes the current one.
    const std::int64_t kBatch = 50000;
    auto generate = [](std::int64_t first, std::int64_t n) {
        std::vector<engine::Record> batch;
        demoRecords(first, n, &batch);
        return batch;
    };
    std::future<std::vector<engine::Record>> pending;
    if (rows > 0) pending = std::async(std::launch::async, generate, 1, std::min(kBatch, rows));
    for (std::int64_t done = 0; done < rows; done += kBatch) {
        std::vector<engine::Record> batch = pending.get();
        const std::int64_t next = done + kBatch;
        if (next < rows) pending = std::async(std::launch::async, generate, next + 1, std::min(kBatch, rows - next));
        if (engine::Status s = cursor->insertBatch(batch); !s) {
            if (pending.valid()) pending.wait();
            return Tool::report(s);
        }
    }
    return 0;
}

int cmdSet(Tool& tool, const Args& args) {
    std::int64_t recno = 0;
    if (args.size() < 3 || !parseCount(args[1], &recno)) return Tool::complain("usage: set PATH RECNO FIELD=VALUE...", 2);
    std::unique_ptr<engine::Cursor> cursor;
    if (engine::Status s = tool.open(args[0], engine::OpenMode::Shared, engine::Access::ReadWrite, &cursor); !s)
        return Tool::report(s);
    if (engine::Status s = cursor->setSeqNo(recno); !s)
        return Tool::complain("no record number " + args[1]);
    if (engine::Status s = cursor->lockRecord(); !s) return Tool::report(s);
    engine::Record rec;
    if (engine::Status s = cursor->read(&rec); !s) return Tool::report(s);
    const engine::Schema& schema = cursor->schema();
    for (std::size_t i = 2; i < args.size(); ++i) {
        const auto eq = args[i].find('=');
        if (eq == std::string::npos) return Tool::complain("expected FIELD=VALUE, got '" + args[i] + "'", 2);
        const int f = findField(schema, args[i].substr(0, eq));
        if (f < 0) return Tool::complain("the table has no field '" + args[i].substr(0, eq) + "'");
        if (schema.fields[f].readOnly)
            return Tool::report(engine::Status::error(engine::ReadOnlyField, "Field is read only.", "Field: " + schema.fields[f].name)
                                    .with({}, "Field: " + schema.fields[f].name));
        if (engine::Status s = parseValue(schema.fields[f], args[i].substr(eq + 1), &rec[f]); !s) return Tool::report(s);
    }
    if (engine::Status s = cursor->modify(rec); !s) return Tool::report(s);
    return 0;
}

int cmdPasswd(Tool& tool, const Args& args) {
    std::unique_ptr<engine::Cursor> cursor;
    // Opening first asks for the current password when the table has one.
    if (engine::Status s = tool.open(args[0], engine::OpenMode::Shared, engine::Access::ReadOnly, &cursor); !s)
        return Tool::report(s);
    cursor.reset();
    std::string password, again;
    if (!readSecret("New password (empty to remove): ", &password)) return Tool::complain("no password given");
    if (stdinIsTerminal()) {
        if (!readSecret("Repeat the new password: ", &again)) return Tool::complain("no password given");
        if (again != password) return Tool::complain("the passwords differ; nothing changed");
    }
    if (engine::Status s = tool.session().setTablePassword(args[0], password); !s) return Tool::report(s);
    std::cerr << (password.empty() ? "Password removed.\n" : "Password set.\n");
    return 0;
}

}  // namespace tabletool
