// command_import.cpp — `import`: CSV records into a table, read, checked and written a batch at
// a time in memory that does not grow with the file. Into an existing table the batches go in
// one transaction; a new table is built whole (records, then key index and numbering) and
// appears only when complete. Without a schema file the field types of a new table are
// inferred from the whole file, read once ahead of the import, which also checks its shape.
// A malformed file or a bad value stops the import with its line number, and the table is
// left as it was (a new one, and the folders made for it, not at all).
#include "csv.h"
#include "progress.h"
#include "schema_file.h"
#include "tool.h"
#include "type_inference.h"
#include "value_text.h"

#include <unistd.h>

#include <future>
#include <iostream>
#include <set>

namespace tabletool {
namespace {

constexpr std::size_t kBatch = 5000;

engine::Status csvError(const std::string& file, const std::string& what) {
    return engine::Status::error(engine::InvalidArgument, file + ": " + what);
}

std::string lowerAscii(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return s;
}

/// Checks the header row: every column named, no name twice (in any case).
engine::Status checkHeader(const std::string& file, const std::vector<std::string>& header) {
    std::set<std::string> seen;
    for (std::size_t c = 0; c < header.size(); ++c) {
        if (header[c].empty()) return csvError(file, "line 1: column " + std::to_string(c + 1) + " has no name");
        if (!seen.insert(lowerAscii(header[c])).second)
            return csvError(file, "line 1: the column name '" + header[c] + "' appears twice");
    }
    return {};
}

engine::Status fieldCountError(const std::string& file, std::int64_t line, std::size_t got, std::size_t want) {
    return csvError(file,
                    "line " + std::to_string(line) + ": " + std::to_string(got) + " field" + (got == 1 ? "" : "s") +
                        " where the header has " + std::to_string(want));
}

bool isBlank(const std::vector<std::string>& row) { return row.size() == 1 && row[0].empty(); }

/// The CSV file's records, a batch at a time, as records of `schema` (columns mapped to its
/// fields by columnField). The next batch is read and parsed on a second thread while the
/// engine writes the one before it, so that reading the file costs the import no time of its
/// own. Reports progress by bytes read.
class CsvSource final : public engine::RecordSource {
public:
    CsvSource(CsvReader& reader, std::string file, const engine::Schema& schema, std::vector<int> columnField)
        : reader_(reader),
          file_(std::move(file)),
          schema_(schema),
          columnField_(std::move(columnField)),
          progress_("Imported", reader.size()) {
        readAhead();
    }
    ~CsvSource() override {
        if (pending_.valid()) pending_.wait();
    }

    engine::Status next(std::vector<engine::Record>* batch) override {
        batch->clear();
        if (!pending_.valid()) return {};  // the end, or a failure reported before
        Read read = pending_.get();
        if (!read.status) return read.status;
        *batch = std::move(read.records);
        if (!batch->empty()) readAhead();
        lines_[0] = std::move(lines_[1]);
        lines_[1] = std::move(read.lines);
        first_[0] = first_[1];
        first_[1] = records_ + 1;
        records_ += static_cast<std::int64_t>(batch->size());
        progress_.update(records_, read.offset);
        return {};
    }
    void finish() { progress_.finish(); }

    /// The file's line on which the source's record `n` (1 = first) starts, for the last two
    /// batches handed out (the engine refuses a record of the batch it is writing); 0 if older.
    std::int64_t lineOf(std::int64_t n) const {
        for (int b = 1; b >= 0; --b)
            if (first_[b] > 0 && n >= first_[b] && n - first_[b] < static_cast<std::int64_t>(lines_[b].size()))
                return lines_[b][static_cast<std::size_t>(n - first_[b])];
        return 0;
    }

private:
    struct Read {
        engine::Status status;
        std::vector<engine::Record> records;
        std::vector<std::int64_t> lines;  // the line each record starts on
        std::int64_t offset = 0;  // in the file, after the batch
    };

    void readAhead() {
        pending_ = std::async(std::launch::async, [this] { return readBatch(); });
    }

    /// The next kBatch records (fewer at the end of the file, none after it). Runs on the
    /// reading thread, the only one that touches the reader while it runs.
    Read readBatch() {
        Read out;
        out.records.reserve(kBatch);
        while (out.records.size() < kBatch && reader_.next(&row_)) {
            if (isBlank(row_)) continue;
            if (row_.size() != columnField_.size()) {
                out.status = fieldCountError(file_, reader_.recordLine(), row_.size(), columnField_.size());
                return out;
            }
            engine::Record rec(schema_.fields.size());
            for (std::size_t c = 0; c < row_.size(); ++c) {
                const auto& f = schema_.fields[static_cast<std::size_t>(columnField_[c])];
                if (engine::fieldTypeInfo(f.type).assigned) continue;
                if (engine::Status p = parseValue(f, row_[c], &rec[static_cast<std::size_t>(columnField_[c])]); !p) {
                    out.status = p.with({}, file_ + ": line " + std::to_string(reader_.recordLine()));
                    return out;
                }
            }
            out.records.push_back(std::move(rec));
            out.lines.push_back(reader_.recordLine());
        }
        if (!reader_.error().empty()) out.status = csvError(file_, reader_.error());
        out.offset = reader_.offset();
        return out;
    }

    CsvReader& reader_;
    std::string file_;
    const engine::Schema& schema_;
    std::vector<int> columnField_;
    std::vector<std::string> row_;
    std::int64_t records_ = 0;
    std::vector<std::int64_t> lines_[2];  // of the batch handed out before the last, and the last
    std::int64_t first_[2] = {0, 0};  // the number of each one's first record
    std::future<Read> pending_;
    Progress progress_;
};

/// Reads the rest of the file once: checks every row's shape and infers the field types.
engine::Status inferSchema(CsvReader& reader, const std::string& file, const std::vector<std::string>& header,
                           engine::Schema* schema) {
    std::vector<ColumnInference> guesses(header.size());
    std::vector<std::string> row;
    while (reader.next(&row)) {
        if (isBlank(row)) continue;
        if (row.size() != header.size()) return fieldCountError(file, reader.recordLine(), row.size(), header.size());
        for (std::size_t c = 0; c < row.size(); ++c) guesses[c].add(row[c]);
    }
    if (!reader.error().empty()) return csvError(file, reader.error());
    for (std::size_t c = 0; c < header.size(); ++c) schema->fields.push_back(guesses[c].field(header[c]));
    return {};
}

/// The engine names a refused record by its place in the source ("Record N"); the file's line
/// is what its reader can find, so that is put in its place when known.
engine::Status withFileLine(engine::Status s, const CsvSource& source, const std::string& file) {
    for (auto& entry : s.stack) {
        if (entry.context.rfind("Record ", 0) != 0) continue;
        std::int64_t n = 0;
        try {
            n = std::stoll(entry.context.substr(7));
        } catch (const std::exception&) {
            continue;
        }
        if (const std::int64_t line = source.lineOf(n)) entry.context = file + ": line " + std::to_string(line);
    }
    return s;
}

}  // namespace

int cmdImport(Tool& tool, const Options& opt) {
    const std::string csvFile = opt.csv == "-" ? "standard input" : opt.csv;
    CsvReader reader;
    if (!reader.open(opt.csv, opt.encoding)) {
        const std::string& e = reader.error();
        return Tool::complain(e.rfind("line ", 0) == 0 ? csvFile + ": " + e : e);
    }
    if (char d = 0; parseDelimiter(opt.delimiter, &d))
        reader.setDelimiter(d);
    else
        reader.detectDelimiter();
    std::vector<std::string> header;
    if (!reader.next(&header)) {
        return Tool::complain(reader.error().empty() ? csvFile + ": no header row" : csvFile + ": " + reader.error());
    }
    if (engine::Status s = checkHeader(csvFile, header); !s) return Tool::report(s);
    const std::int64_t bodyOffset = reader.offset();
    const std::int64_t bodyLine = reader.recordLine() + 1;

    std::unique_ptr<engine::Cursor> cursor;
    const auto access = opt.dryRun ? engine::Access::ReadOnly : engine::Access::ReadWrite;
    engine::Status s = tool.open(opt.path, engine::OpenMode::Shared, access, &cursor);
    const bool isNew = s.code == engine::TableNotFound || s.code == engine::PathNotFound;
    if (!isNew && !s) return Tool::report(s);
    if (!isNew && !opt.schema.empty())
        return Tool::complain("the table exists already; --schema is only for a new table", 2);

    engine::Schema newSchema;
    if (isNew) {
        if (!opt.schema.empty()) {
            if (!loadSchema(opt.schema, &newSchema)) return 1;
        } else {
            if (s = inferSchema(reader, csvFile, header, &newSchema); !s) return Tool::report(s);
            if (!reader.rewind(bodyOffset, bodyLine))
                return Tool::complain("cannot read " + csvFile + " a second time");
        }
    }
    const engine::Schema& schema = isNew ? newSchema : cursor->schema();
    std::vector<int> columnField;
    for (const std::string& name : header) {
        const int f = findField(schema, name);
        if (f < 0) return Tool::complain(csvFile + ": the table has no field '" + name + "'");
        columnField.push_back(f);
    }
    CsvSource source(reader, csvFile, schema, columnField);
    std::int64_t added = 0;
    if (opt.dryRun) {
        // Every record read and checked as for the import, none written.
        for (std::vector<engine::Record> batch;; batch.clear()) {
            if (s = source.next(&batch); !s) break;
            if (batch.empty()) break;
            added += static_cast<std::int64_t>(batch.size());
        }
        source.finish();
        if (!s) return Tool::report(s);
        std::cout << formatSchema(schema) << std::flush;
        std::cerr << "Fields separated by " << delimiterName(reader.delimiter()) << ".\n"
                  << "Would import " << added << " records" << (isNew ? " into a new table" : "") << ".\n";
        return 0;
    }
    if (isNew) {
        std::vector<std::string> made;
        if (!tool.makeParentFolders(opt.path, &made)) return 1;
        s = tool.session().buildTable(opt.path, schema, source, &added);
        if (!s) Tool::removeFolders(made);
    } else {
        s = cursor->appendRecords(source, &added);
    }
    source.finish();
    if (!s) return Tool::report(withFileLine(s, source, csvFile));
    std::cerr << "Imported " << added << " records.\n";
    return 0;
}

}  // namespace tabletool
