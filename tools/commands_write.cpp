// commands_write.cpp — the commands that write: create, import, demo, set, passwd.
#include "csv.h"
#include "demo_table.h"
#include "prompt.h"
#include "schema_file.h"
#include "tool.h"
#include "type_inference.h"
#include "value_text.h"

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

int findField(const engine::Schema& schema, const std::string& name) {
    for (std::size_t i = 0; i < schema.fields.size(); ++i) {
        const std::string& n = schema.fields[i].name;
        if (n.size() == name.size() &&
            std::equal(n.begin(), n.end(), name.begin(), [](char a, char b) { return std::tolower(a) == std::tolower(b); }))
            return static_cast<int>(i);
    }
    return -1;
}

/// The schema of a new table for these CSV columns, each typed by the values it holds.
engine::Schema inferSchema(const std::vector<std::string>& header, const std::vector<std::vector<std::string>>& rows) {
    std::vector<ColumnInference> columns(header.size());
    for (const auto& row : rows)
        for (std::size_t c = 0; c < row.size() && c < columns.size(); ++c) columns[c].add(row[c]);
    engine::Schema schema;
    for (std::size_t c = 0; c < header.size(); ++c)
        schema.fields.push_back(columns[c].field(header[c].empty() ? "Field" + std::to_string(c + 1) : header[c]));
    return schema;
}

}  // namespace

int cmdCreate(Tool& tool, const Options& opt) {
    engine::Schema schema;
    if (!loadSchema(opt.schema, &schema)) return 1;
    if (!tool.makeParentFolders(opt.path)) return 1;
    if (engine::Status s = tool.session().createTable(opt.path, schema); !s) return Tool::report(s);
    return 0;
}

int cmdImport(Tool& tool, const Options& opt) {
    const std::string& csvFile = opt.csv;
    const std::string& schemaFile = opt.schema;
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
    const auto access = opt.dryRun ? engine::Access::ReadOnly : engine::Access::ReadWrite;
    engine::Status s = tool.open(opt.path, engine::OpenMode::Shared, access, &cursor);
    engine::Schema newSchema;
    if (s.code == engine::TableNotFound || s.code == engine::PathNotFound) {
        if (!schemaFile.empty()) {
            if (!loadSchema(schemaFile, &newSchema)) return 1;
        } else {
            newSchema = inferSchema(header, rows);
        }
        if (opt.dryRun) {
            s = {};
        } else {
            if (!tool.makeParentFolders(opt.path)) return 1;
            if (s = tool.session().createTable(opt.path, newSchema); !s) return Tool::report(s);
            s = tool.open(opt.path, engine::OpenMode::Shared, engine::Access::ReadWrite, &cursor);
        }
    } else if (s && !schemaFile.empty()) {
        return Tool::complain("the table exists already; --schema is only for a new table", 2);
    }
    if (!s) return Tool::report(s);
    const engine::Schema& schema = cursor ? cursor->schema() : newSchema;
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
    if (opt.dryRun) {
        std::cout << formatSchema(schema) << std::flush;
        std::cerr << "Would import " << records.size() << " records" << (cursor ? "" : " into a new table") << ".\n";
        return 0;
    }
    if (s = cursor->insertBatch(records); !s) return Tool::report(s);
    std::cerr << "Imported " << records.size() << " records.\n";
    return 0;
}

int cmdDemo(Tool& tool, const Options& opt) {
    const std::int64_t rows = opt.rows;
    if (!tool.makeParentFolders(opt.path)) return 1;
    if (engine::Status s = tool.session().createTable(opt.path, demoSchema()); !s) return Tool::report(s);
    std::unique_ptr<engine::Cursor> cursor;
    if (engine::Status s = tool.open(opt.path, engine::OpenMode::Exclusive, engine::Access::ReadWrite, &cursor); !s)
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

int cmdSet(Tool& tool, const Options& opt) {
    std::unique_ptr<engine::Cursor> cursor;
    if (engine::Status s = tool.open(opt.path, engine::OpenMode::Shared, engine::Access::ReadWrite, &cursor); !s)
        return Tool::report(s);
    if (engine::Status s = cursor->setSeqNo(opt.recno); !s) {
        // Only a number outside the table is "no such record"; any other failure is the engine's.
        if (s.code == engine::AtEnd || s.code == engine::AtBeginning)
            return Tool::complain("no record number " + std::to_string(opt.recno));
        return Tool::report(s);
    }
    if (engine::Status s = cursor->lockRecord(); !s) return Tool::report(s);
    engine::Record rec;
    if (engine::Status s = cursor->read(&rec); !s) return Tool::report(s);
    const engine::Schema& schema = cursor->schema();
    for (const std::string& assignment : opt.assignments) {
        const auto eq = assignment.find('=');
        if (eq == std::string::npos) return Tool::complain("expected FIELD=VALUE, got '" + assignment + "'", 2);
        const int f = findField(schema, assignment.substr(0, eq));
        if (f < 0) return Tool::complain("the table has no field '" + assignment.substr(0, eq) + "'");
        if (schema.fields[f].readOnly)
            return Tool::report(engine::Status::error(engine::ReadOnlyField, "Field is read only.", "Field: " + schema.fields[f].name)
                                    .with({}, "Field: " + schema.fields[f].name));
        if (engine::Status s = parseValue(schema.fields[f], assignment.substr(eq + 1), &rec[f]); !s) return Tool::report(s);
    }
    if (engine::Status s = cursor->modify(rec); !s) return Tool::report(s);
    return 0;
}

int cmdPasswd(Tool& tool, const Options& opt) {
    std::unique_ptr<engine::Cursor> cursor;
    // Opening first asks for the current password when the table has one.
    if (engine::Status s = tool.open(opt.path, engine::OpenMode::Shared, engine::Access::ReadOnly, &cursor); !s)
        return Tool::report(s);
    cursor.reset();
    std::string password, again;
    if (!readSecret("New password (empty to remove): ", &password)) return Tool::complain("no password given");
    if (stdinIsTerminal()) {
        if (!readSecret("Repeat the new password: ", &again)) return Tool::complain("no password given");
        if (again != password) return Tool::complain("the passwords differ; nothing changed");
    }
    if (engine::Status s = tool.session().setTablePassword(opt.path, password); !s) return Tool::report(s);
    std::cerr << (password.empty() ? "Password removed.\n" : "Password set.\n");
    return 0;
}

}  // namespace tabletool
