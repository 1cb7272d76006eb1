// check.cpp — checkTable: every problem found becomes one entry of a Corrupt status.
#include "check.h"

#include "cursor.h"
#include "texts.h"

#include <vector>

namespace engine::detail {
namespace {

/// Runs a query returning one integer. Returns false (and adds a problem) on failure.
bool scalar(Db& db, const std::string& sql, std::int64_t* out, std::vector<std::string>* problems) {
    Stmt stmt;
    int rc = stmt.prepare(db.get(), sql);
    if (rc == SQLITE_OK) {
        Query q(stmt);
        rc = q.step();
        // A failed prepare and a step that yields no row both end at the push_back below. *out is
        // written only when a row came back, so callers test the result before they use the
        // number.
        if (rc == SQLITE_ROW) {
            *out = q.columnInt(0);
            return true;
        }
    }
    problems->push_back(std::string("Check query failed: ") + db.message());
    return false;
}

void checkStore(Db& db, std::vector<std::string>* problems) {
    Stmt stmt;
    // The argument caps the report at 20 errors, which keeps a badly broken file from flooding the
    // status.
    if (stmt.prepare(db.get(), "PRAGMA integrity_check(20)") != SQLITE_OK) {
        problems->push_back(std::string("Integrity check failed: ") + db.message());
        return;
    }
    Query q(stmt);
    int rc;
    while ((rc = q.step()) == SQLITE_ROW) {
        const std::string line = q.columnText(0);
        // An intact database answers with the single row "ok", which is not a problem.
        if (line != "ok") problems->push_back(line);
    }
    // The loop also ends on an error. Lines collected before it are kept, and the failure is added
    // after them.
    if (rc != SQLITE_DONE) problems->push_back(std::string("Integrity check failed: ") + db.message());
}

// Recounts the records between neighbouring block starts and compares each result with the count
// the block carries. The last block has no following start, so its count is what remains: with 100
// records and 40 and 35 found in the first two blocks, the third must carry 25.
void checkBlocks(TableCursor& c, const OrderBlocks& blocks, std::vector<std::string>* problems) {
    Db& db = c.db();
    TableSql& sql = c.sql();
    std::int64_t actual = 0;
    if (!scalar(db, "SELECT count(*) FROM data", &actual, problems)) return;
    if (actual != blocks.total())
        problems->push_back("The record numbering counts " + std::to_string(blocks.total()) +
                            " records, the table holds " + std::to_string(actual) + ".");
    std::int64_t seen = 0;
    for (std::size_t b = 0; b + 1 < blocks.size(); ++b) {
        const bool firstBlock = b == 0;
        Query q(firstBlock ? sql.countBelow : sql.countBetween);
        int p = 1;
        // The first block is bounded only from above, so it binds one key. Later blocks bind their
        // own start and then the next one: with keyWidth 2, parameters 1 and 2 hold the lower key,
        // 3 and 4 the upper.
        for (int i = 0; !firstBlock && i < sql.keyWidth; ++i) q.bindValue(p++, blocks.start(b)[i]);
        for (int i = 0; i < sql.keyWidth; ++i) q.bindValue(p++, blocks.start(b + 1)[i]);
        if (q.step() != SQLITE_ROW) {
            problems->push_back(std::string("Check query failed: ") + db.message());
            // Going on would leave this block out of seen, and the last block would be blamed for
            // its records.
            return;
        }
        const std::int64_t n = q.columnInt(0);
        seen += n;
        if (n != blocks.count(b))
            problems->push_back("Numbering block " + std::to_string(b + 1) + " counts " +
                                std::to_string(blocks.count(b)) + " records, it holds " + std::to_string(n) + ".");
        // Starts must strictly ascend, so an equal pair is reported too. Block 0's start takes no
        // part, here or in the bindings. Messages count from 1: at b = 1 the later start belongs
        // to index 2, named block 3.
        if (b > 0 &&
            compareKeys(Key(blocks.start(b), blocks.start(b) + sql.keyWidth),
                        Key(blocks.start(b + 1), blocks.start(b + 1) + sql.keyWidth)) >= 0)
            problems->push_back("Numbering block " + std::to_string(b + 2) + " is out of order.");
    }
    const std::int64_t lastActual = actual - seen;
    if (lastActual != blocks.count(blocks.size() - 1))
        problems->push_back("Numbering block " + std::to_string(blocks.size()) + " counts " +
                            std::to_string(blocks.count(blocks.size() - 1)) + " records, it holds " +
                            std::to_string(lastActual) + ".");
}

void checkFields(Db& db, const Schema& schema, std::vector<std::string>* problems) {
    // One pass over the records answers every per-field question at once.
    struct Question {
        std::string sql;
        std::string what;
        // Points into the schema's fields, which must stay in place while the questions are used.
        const FieldDesc* field;
    };
    std::vector<Question> questions;
    for (const FieldDesc& f : schema.fields) {
        const std::string col = quoteName(f.name);
        // NULL passes here whatever the field's type; only the required question below reports it.
        questions.push_back(
            {"typeof(" + col + ") NOT IN ('null', '" + storageClass(fieldTypeInfo(f.type).kind).typeName + "')",
             "values of the wrong kind", &f});
        if (f.required) questions.push_back({col + " IS NULL", "empty values in a required field", &f});
        if (limitsLength(fieldTypeInfo(f.type)))
            questions.push_back({"length(" + col + ") > " + std::to_string(f.size), "values longer than its size", &f});
        if (hasFixedSize(fieldTypeInfo(f.type)))
            questions.push_back({"length(" + col + ") <> " + std::to_string(f.size), "values of the wrong size", &f});
    }
    // The leading constant lets every question start with a comma, and puts question i in column i
    // + 1.
    std::string sql = "SELECT 0";
    // Each condition gives 1, 0 or NULL, and sum skips NULL: lengths 3, NULL and 9 against a size
    // of 5 give 1. Over an empty table sum itself is NULL, which coalesce makes 0.
    for (const Question& q : questions) sql += ", coalesce(sum(" + q.sql + "), 0)";
    sql += " FROM data";
    Stmt stmt;
    if (stmt.prepare(db.get(), sql) != SQLITE_OK) {
        problems->push_back(std::string("Check query failed: ") + db.message());
        return;
    }
    {
        Query q(stmt);
        if (q.step() != SQLITE_ROW) {
            problems->push_back(std::string("Check query failed: ") + db.message());
            return;
        }
        for (std::size_t i = 0; i < questions.size(); ++i) {
            const std::int64_t n = q.columnInt(static_cast<int>(i) + 1);
            if (n > 0)
                problems->push_back("Field " + questions[i].field->name + " holds " + std::to_string(n) + " " +
                                    questions[i].what + ".");
        }
    }
    if (const int assigned = assignedField(schema); assigned >= 0) {
        const FieldDesc& f = schema.fields[assigned];
        std::int64_t top = 0, next = 0;
        // The counter must lie above the highest stored value: with a maximum of 7, a counter of 8
        // passes and 7 is reported. A failed query has already added its own problem and ends the
        // condition.
        if (scalar(db, "SELECT coalesce(max(" + quoteName(f.name) + "), 0) FROM data", &top, problems) &&
            scalar(db, "SELECT value FROM te_meta WHERE name = 'next_autoinc'", &next, problems) && top >= next)
            problems->push_back("The autoinc counter of field " + f.name + " is behind its values.");
    }
}

}  // namespace

Status checkOpenTable(TableCursor& cursor) {
    std::vector<std::string> problems;
    Db& db = cursor.db();
    // One transaction around all the checks makes their counts describe the same state, even if
    // another connection commits meanwhile. Failing to begin is returned as an SQL failure, not as
    // a finding about the table.
    if (db.exec("BEGIN") != SQLITE_OK) return sqlFailure(db.get(), sqlite3_errcode(db.get()));
    checkStore(db, &problems);
    // A separate set of blocks is loaded with the cursor's settings, so the cursor's own set is
    // not replaced.
    OrderBlocks blocks;
    blocks.setTarget(cursor.blockTarget());
    blocks.setIntactTrusted(cursor.intactTrusted());
    std::int64_t gen = 0;
    // When the generation can't be read, scalar has already noted it. The empty Status then skips
    // the error branch, and the blocks stay unloaded, which skips their checks as well.
    if (Status s = scalar(db, "SELECT value FROM te_meta WHERE name = 'gen'", &gen, &problems)
            ? blocks.load(db, cursor.sql(), gen)
            : Status{};
        !s) {
        problems.push_back(s.stack.size() > 1 ? s.stack.back().text : s.stack.front().text);
    } else if (blocks.isLoaded()) {
        checkBlocks(cursor, blocks, &problems);
        Query count(cursor.sql().readCount);
        if (count.step() == SQLITE_ROW && count.columnInt(0) != blocks.total())
            problems.push_back("The stored record count says " + std::to_string(count.columnInt(0)) +
                               ", the record numbering counts " + std::to_string(blocks.total()) + ".");
    }
    checkFields(db, cursor.schema(), &problems);
    db.exec("COMMIT");
    if (problems.empty()) return {};
    Status s = fail(Corrupt, text::kCorrupt);
    for (const std::string& p : problems) s.with(p);
    return s;
}

}  // namespace engine::detail
