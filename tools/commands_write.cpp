// commands_write.cpp — the commands that write: create, demo, set, passwd (import has a file of its own).
#include "demo_table.h"
#include "progress.h"
#include "prompt.h"
#include "schema_file.h"
#include "tool.h"
#include "value_text.h"

#include <future>
#include <iostream>

namespace tabletool {
namespace {

/// The demo records, a batch at a time; the next batch is generated on a second thread
/// while the engine writes the current one.
class DemoSource final : public engine::RecordSource {
public:
    // The first batch is started in the body, when all the members it relies on are initialised,
    // so it is already being made while the caller sets up the build. With no rows to make,
    // nothing is started and pending_ stays invalid.
    explicit DemoSource(std::int64_t rows) : rows_(rows), progress_("Made", rows) { startNext(); }
    ~DemoSource() override {
        // get() leaves the future invalid, so there is something to wait for only when a batch was
        // started and not fetched, as when the build stops early.
        if (pending_.valid()) pending_.wait();
    }

    engine::Status next(std::vector<engine::Record>* batch) override {
        if (!pending_.valid()) return {};
        *batch = pending_.get();
        // done_ has to move on before startNext, which works out the next batch from it; the other
        // way round the same records would be made twice.
        done_ += static_cast<std::int64_t>(batch->size());
        startNext();
        progress_.update(done_, done_);
        return {};
    }
    void finish() { progress_.finish(); }

private:
    static constexpr std::int64_t kBatch = 10000;
    void startNext() {
        // Records are numbered from 1. For 25000 rows the batches are 1 to 10000, 10001 to 20000
        // and 20001 to 25000; after that n is 0 and no further batch is started.
        const std::int64_t first = done_ + 1, n = std::min(kBatch, rows_ - done_);
        if (n <= 0) return;
        // The task takes its two numbers by value and returns its own vector, so it shares no
        // member with the thread that calls next().
        pending_ = std::async(std::launch::async, [first, n] {
            std::vector<engine::Record> batch;
            demoRecords(first, n, &batch);
            return batch;
        });
    }

    // done_ counts the records handed out, not those still being made.
    std::int64_t rows_, done_ = 0;
    std::future<std::vector<engine::Record>> pending_;
    Progress progress_;
};

}  // namespace

// The schema is loaded before any folder is made, so a schema that cannot be loaded leaves nothing
// behind. made collects the folders created for this table, which are removed again if creating it
// fails.
int cmdCreate(Tool& tool, const Options& opt) {
    engine::Schema schema;
    if (!loadSchema(opt.schema, &schema)) return 1;
    std::vector<std::string> made;
    if (!tool.makeParentFolders(opt.path, &made)) return 1;
    if (engine::Status s = tool.session().createTable(opt.path, schema); !s) {
        Tool::removeFolders(made);
        return Tool::report(s);
    }
    return 0;
}

int cmdDemo(Tool& tool, const Options& opt) {
    std::vector<std::string> made;
    if (!tool.makeParentFolders(opt.path, &made)) return 1;
    DemoSource source(opt.rows);
    std::int64_t added = 0;
    const engine::Status s = tool.session().buildTable(opt.path, demoSchema(), source, &added);
    // Called whether or not the build succeeded, and ahead of any error report, so that progress
    // output is over by then.
    source.finish();
    if (!s) {
        Tool::removeFolders(made);
        return Tool::report(s);
    }
    return 0;
}

// Changes one record, chosen by its number, if all the given conditions hold. The new values are
// gathered in rec and written by a single modify at the end, so a failed condition or a bad
// assignment halfway through leaves the record as it was.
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
    // The lock comes before the read. Read first, the record could be changed by another writer
    // before the lock was held, and the conditions would be tested on old values.
    if (engine::Status s = cursor->lockRecord(); !s) return Tool::report(s);
    engine::Record rec;
    if (engine::Status s = cursor->read(&rec); !s) return Tool::report(s);
    const engine::Schema& schema = cursor->schema();
    // The conditions are checked against the record as read under its lock, which no other
    // writer can change before the modify below; the modify itself refuses a record changed
    // since it was read.
    for (const std::string& condition : opt.conditions) {
        // The split is at the first '=', so the value may contain more of them: Note=a=b asks for
        // field Note to hold a=b.
        const auto eq = condition.find('=');
        const int f = findField(schema, condition.substr(0, eq));
        if (f < 0) return Tool::complain("the table has no field '" + condition.substr(0, eq) + "'");
        const engine::FieldDesc& field = schema.fields[f];
        engine::Value expected;
        if (engine::Status s = parseValue(field, condition.substr(eq + 1), &expected); !s) return Tool::report(s);
        // The expected text is parsed and both sides are then formatted by the field's type, so
        // the test is on the values as they are displayed and not on the way the user typed one.
        if (formatValue(expected, field.type) != formatValue(rec[f], field.type))
            return Tool::report(
                engine::Status::error(engine::RecordChanged, "Record changed by another user.", "Field: " + field.name)
                    .with({}, "Field: " + field.name));
    }
    for (const std::string& assignment : opt.assignments) {
        const auto eq = assignment.find('=');
        if (eq == std::string::npos) return Tool::complain("expected FIELD=VALUE, got '" + assignment + "'", 2);
        const int f = findField(schema, assignment.substr(0, eq));
        if (f < 0) return Tool::complain("the table has no field '" + assignment.substr(0, eq) + "'");
        if (schema.fields[f].readOnly)
            return Tool::report(
                engine::Status::error(engine::ReadOnlyField, "Field is read only.", "Field: " + schema.fields[f].name)
                    .with({}, "Field: " + schema.fields[f].name));
        // The value is parsed straight into the record that was read, so fields not named keep
        // their contents, and if a field is assigned twice the last one counts.
        if (engine::Status s = parseValue(schema.fields[f], assignment.substr(eq + 1), &rec[f]); !s)
            return Tool::report(s);
    }
    if (engine::Status s = cursor->modify(rec); !s) return Tool::report(s);
    return 0;
}

int cmdGrant(Tool& tool, const Options& opt) {
    if (engine::Status s = tool.session().grantTable(opt.path, opt.role, opt.readOnly); !s) return Tool::report(s);
    std::cerr << "Role " << opt.role << (opt.readOnly ? " may read the table.\n" : " may read and change the table.\n");
    return 0;
}

int cmdPasswd(Tool& tool, const Options& opt) {
    std::unique_ptr<engine::Cursor> cursor;
    // Opening first asks for the current password when the table has one.
    if (engine::Status s = tool.open(opt.path, engine::OpenMode::Shared, engine::Access::ReadOnly, &cursor); !s)
        return Tool::report(s);
    // The cursor served only to get past the current password; it is closed so that this command
    // no longer holds the table open when the password changes.
    cursor.reset();
    std::string password, again;
    // An empty password is a valid answer and means removal; only a failed read stops the command.
    if (!readSecret("New password (empty to remove): ", &password)) return Tool::complain("no password given");
    // The repeat guards against a typing slip, so it is asked for only at a terminal; piped input
    // gives the password once.
    if (stdinIsTerminal()) {
        if (!readSecret("Repeat the new password: ", &again)) return Tool::complain("no password given");
        if (again != password) return Tool::complain("the passwords differ; nothing changed");
    }
    if (engine::Status s = tool.session().setTablePassword(opt.path, password); !s) return Tool::report(s);
    std::cerr << (password.empty() ? "Password removed.\n" : "Password set.\n");
    if (!password.empty()) noteServerPassword(tool.session(), opt.path);
    return 0;
}

}  // namespace tabletool
