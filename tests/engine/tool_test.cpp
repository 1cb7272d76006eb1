// tool_test.cpp — tabletool as scripts use it, on table files and on a server alike:
// create/import/export round trip, type inference, demo, info, set, passwd through standard
// input, and errors on standard error with a non-zero exit status; the CSV reader's refusals.
#include "tool_support.h"

#include <filesystem>
#include <fstream>

namespace engine_test {
namespace {

// The rows go in with key 2 ahead of key 1 and must come out as 1, 2, so the expected export is
// the input in key order, not a copy of it. Quoted fields have to return quoted, and the empty
// Code of record 1 as nothing after the last comma.
TEST_P(Tabletool, CreateImportExportRoundTrip) {
    // The fixture's write() takes a bare name, resolves it with file() and returns the path, which
    // is why its result can stand directly in an argument list below.
    const std::string schema = write("s.txt",
                                     "# customers\n"
                                     "Id      long key\n"
                                     "Name    alpha(20) required\n"
                                     "Paid    logical\n"
                                     "Notes   memo\n"
                                     "Code    bytes(2)\n");
    // Each quoted value holds something that would break a plain split of the text: a comma, a
    // line break, doubled quotes.
    const std::string csv =
        "Id,Name,Paid,Notes,Code\n"
        "2,\"Berg, Ann\",true,\"two\nlines\",0a0b\n"
        "1,Bo,false,\"say \"\"hi\"\"\",\n";
    std::string out;
    ASSERT_EQ(tool({"create", table("T.DB"), "--schema", schema}, &out), 0) << out;
    // The path in lower case must reach the table created as T.DB.
    ASSERT_EQ(tool({"import", "c:\\db\\t.db", "--csv", write("in.csv", csv)}, &out), 0) << out;
    ASSERT_EQ(tool({"export", table("T.DB")}, &out), 0);
    EXPECT_EQ(out,
              "Id,Name,Paid,Notes,Code\n"
              "1,Bo,false,\"say \"\"hi\"\"\",\n"
              "2,\"Berg, Ann\",true,\"two\nlines\",0a0b\n");
    ASSERT_EQ(tool({"locate", table("T.DB")}, &out), 0);
    // On files, drive C: is the folder browse/drive_c under the test's directory, so the path can
    // be spelled out; on a server where() supplies the expected text.
    EXPECT_EQ(out, (server_.empty() ? dir_ + "/browse/drive_c/DB/T.DB" : where("T.DB")) + "\n");
}

TEST_P(Tabletool, ImportInfersFieldTypes) {
    std::string out;
    // Without --schema the types come from the values: 1 and 22 make Id a long, the fraction in
    // 2.5 makes Price a number although 3 is whole, and Bernd, the longest name, gives alpha its
    // size 5. The last row is empty throughout; it must still count as a record and must not turn
    // a column into text.
    ASSERT_EQ(
        tool({"import", table("I.DB"), "--csv", write("in.csv", "Id,Price,Name\n1,2.5,Ann\n22,3,Bernd\n,,\n")}, &out),
        0)
        << out;
    ASSERT_EQ(tool({"info", table("I.DB"), "--json"}, &out), 0);
    EXPECT_NE(out.find("\"records\": 3"), std::string::npos) << out;
    // The pattern ends after the size, so attributes that follow it in the JSON can change without
    // breaking this test.
    EXPECT_NE(out.find("{\"name\": \"Id\", \"type\": \"long\", \"size\": 0"), std::string::npos) << out;
    EXPECT_NE(out.find("{\"name\": \"Price\", \"type\": \"number\", \"size\": 0"), std::string::npos) << out;
    EXPECT_NE(out.find("{\"name\": \"Name\", \"type\": \"alpha\", \"size\": 5"), std::string::npos) << out;
}

TEST_P(Tabletool, DemoUsesEveryTypeAndRefusesToOverwrite) {
    std::string out;
    ASSERT_EQ(tool({"demo", table("DATA.DB"), "--rows", "50"}, &out), 0) << out;
    ASSERT_EQ(tool({"info", table("DATA.DB"), "--json"}, &out), 0);
    // Walks the engine's own list of types, so a type added there fails here until the demo
    // table's info names it.
    for (const engine::FieldTypeInfo& type : engine::kFieldTypes)
        EXPECT_NE(out.find(std::string("\"") + type.name + "\""), std::string::npos) << type.name;
    EXPECT_NE(out.find("\"records\": 50"), std::string::npos);
    EXPECT_NE(out.find("\"key\": [\"Id\"]"), std::string::npos);
    EXPECT_EQ(tool({"check", table("DATA.DB")}, &out), 0);
    EXPECT_EQ(out, "ok\n");
    // Asks for 5 rows where the table has 50, so that the count read below tells the old table
    // from a new one.
    EXPECT_EQ(tool({"demo", table("DATA.DB"), "--rows", "5"}, &out), 1);
    // Compares the first line alone, since an error may print further lines, such as the file or
    // field concerned.
    EXPECT_EQ(out.substr(0, out.find('\n')), "tabletool: Table already exists.");
    ASSERT_EQ(tool({"info", table("DATA.DB")}, &out), 0);
    EXPECT_NE(out.find("Records:   50\n"), std::string::npos) << "the table is untouched";
}

// Each refusal goes to standard error with a failure status and changes nothing. "@" stands for
// a demo table's path, "%" for a schema with a bad type (also in the expected first line).
TEST_P(Tabletool, ErrorsGoToStandardErrorWithFailureStatus) {
    struct Case {
        std::vector<std::string> args;
        const char* firstLine;
    };
    // Demo ids start at 1, so in the case with two --if conditions Id=1 holds and the refusal has
    // to come from City: one failed condition is enough. The create case on an existing table
    // expects the schema's error, not the one about the table. Record 9 is past the end because
    // the demo table gets 3 rows.
    const std::vector<Case> cases = {
        {{"info", "/nonexistent/X.DB"}, "tabletool: Path not found."},
        {{"info", table("NONE.DB")}, "tabletool: Table does not exist."},
        {{"set", "@", "1", "Id=5"}, "tabletool: Field is read only."},
        {{"set", "@", "1", "Visits=many"}, "tabletool: Invalid field value."},
        {{"set", "@", "1", "Visits=70000"}, "tabletool: Field value out of range."},
        {{"set", "@", "2", "Name="}, "tabletool: Field value required."},
        {{"set", "@", "9", "Name=x"}, "tabletool: no record number 9"},
        {{"set", "@", "1", "Name=x", "--if", "Id=2"}, "tabletool: Record changed by another user."},
        {{"set", "@", "1", "Name=x", "--if", "Id=1", "--if", "City="}, "tabletool: Record changed by another user."},
        {{"set", "@", "1", "Name=x", "--if", "Town=Oslo"}, "tabletool: the table has no field 'Town'"},
        {{"create", table("NEW.DB"), "--schema", "%"}, "tabletool: %: line 2: unknown type 'text'"},
        {{"create", "@", "--schema", "%"}, "tabletool: %: line 2: unknown type 'text'"},
        {{"frobnicate", "@"}, "tabletool: unknown command 'frobnicate'"},
    };
    std::string out, before;
    ASSERT_EQ(tool({"demo", table("D.DB"), "--rows", "3"}, &out), 0) << out;
    // The export taken here is compared after each case, not once at the end, so a case that
    // changes a record is the one reported.
    ASSERT_EQ(tool({"export", table("D.DB")}, &before), 0);
    const std::string badSchema = write("bad.txt", "Id long\nName text(5)\n");
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        // Replaces an argument only when it is exactly the placeholder, so values such as "Id=5"
        // pass through as they are. It works on a copy because the cases are const.
        for (std::string& a : args) a = a == "@" ? table("D.DB") : a == "%" ? badSchema : a;
        // Reads args[1], so a new case needs at least two arguments.
        SCOPED_TRACE(args[0] + " " + args[1]);
        EXPECT_NE(tool(args, &out), 0);
        std::string expected = c.firstLine;
        // Replaces the first "%" only; an expected line may name the schema once.
        if (const auto at = expected.find('%'); at != std::string::npos) expected.replace(at, 1, badSchema);
        EXPECT_EQ(out.substr(0, out.find('\n')), expected) << out;
        ASSERT_EQ(tool({"export", table("D.DB")}, &out), 0);
        EXPECT_EQ(out, before) << "nothing changed";
    }
    // The create with the bad schema must not have left a table behind.
    EXPECT_FALSE(exists("NEW.DB"));
}

// Scripts doing read-modify-write on one record at once: each reads the counter with export
// and writes it back increased, with --if, trying again when refused. No increment is lost.
TEST_P(Tabletool, SetIfLosesNoUpdateInARace) {
    const int writers = 4, each = 10;
    std::string out;
    ASSERT_EQ(tool({"create", table("R.DB"), "--schema", write("s.txt", "Id long key\nN long\n")}, &out), 0) << out;
    ASSERT_EQ(tool({"import", table("R.DB"), "--csv", write("in.csv", "Id,N\n1,0\n")}, &out), 0) << out;
    // The export prints the header and then "1,N"; sed takes the second line and strips the "1,",
    // leaving the counter. If two writers both read 7, one sets 8 and the other is refused because
    // N is no longer 7, so it reads again. The two refusals named in grep are expected and
    // retried; another error is printed and ends the script with status 1. After 500 tries the
    // loop gives up, and the last test turns too few successes into a failing exit status.
    const std::string script = R"sh(done=0 tries=0
while [ $done -lt "$EACH" ] && [ $tries -lt 500 ]; do
  tries=$((tries + 1))
  n=$("$TT" export "$T" | sed -n '2s/^1,//p')
  if "$TT" set "$T" 1 "N=$((n + 1))" --if "N=$n" 2>"$ERR"; then
    done=$((done + 1))
  else
    grep -q -e 'Record changed by another user.' -e 'Record locked by another user.' "$ERR" || { cat "$ERR"; exit 1; }
  fi
done
[ $done -eq "$EACH" ])sh";
    std::vector<std::unique_ptr<Child>> scripts;
    // The scripts are all started before one is waited for, so that they overlap. Each has its own
    // ERR file, since a shared one would let a writer overwrite the message another is about to
    // grep. TABLETOOL_PATH has to be a string literal, as it is joined to "TT=" at compile time.
    for (int i = 0; i < writers; ++i)
        scripts.push_back(std::make_unique<Child>(
            std::vector<std::string>{"/bin/sh", "-c", script},
            std::vector<std::string>{"TT=" TABLETOOL_PATH, "T=" + table("R.DB"), "EACH=" + std::to_string(each),
                                     "ERR=" + file("err" + std::to_string(i))},
            true));
    for (auto& script : scripts) {
        // What the script printed is collected first, so that a bad exit status can be reported
        // together with its cause.
        const std::string said = script->readAll();
        EXPECT_EQ(script->wait(), 0) << said;
    }
    ASSERT_EQ(tool({"export", table("R.DB")}, &out), 0);
    // Four writers adding 1 ten times from 0 must give 40; a lost update would show as a smaller
    // number.
    EXPECT_EQ(out, "Id,N\n1," + std::to_string(writers * each) + "\n");
}

TEST_P(Tabletool, DemoNumbersRecordsOverManyBlocks) {
    std::string out;
    ASSERT_EQ(tool({"demo", table("M.DB"), "--rows", "20001"}, &out), 0) << out;
    EXPECT_EQ(out, "") << "no progress line when standard error is not a terminal";
    ASSERT_EQ(tool({"check", table("M.DB")}, &out), 0) << out;
    EXPECT_EQ(out, "ok\n");
    // Addresses the record by its number, while the search below finds it by its Id, so the two
    // must agree far into the table.
    ASSERT_EQ(tool({"set", table("M.DB"), "17000", "City=Here"}, &out), 0) << out;
    ASSERT_EQ(tool({"export", table("M.DB")}, &out), 0);
    // The leading line break ties the match to the start of a line, where the Id stands; the same
    // digits inside another field do not match.
    const auto line = out.find("\n17000,");
    ASSERT_NE(line, std::string::npos);
    // Here line is the position of a line break, so the search for the end of the record starts
    // one character later; from line itself it would find the same break and cut out an empty
    // text.
    EXPECT_NE(out.substr(line, out.find('\n', line + 1) - line).find(",Here,"), std::string::npos);
    EXPECT_NE(out.find("\n20001,"), std::string::npos);
}

TEST_P(Tabletool, ImportMakesMissingFolders) {
    std::string out;
    // The test makes no folder for C:\DB beforehand, so on files the import has to. On a server
    // that directory stands for a schema instead.
    ASSERT_EQ(tool({"import", table("DATA.DB"), "--csv", write("in.csv", "A,B\n1,x\n2,y\n")}, &out), 0) << out;
    EXPECT_EQ(out, "Imported 2 records.\n");
    ASSERT_EQ(tool({"export", table("DATA.DB")}, &out), 0);
    EXPECT_EQ(out, "A,B\n1,x\n2,y\n");
}

// Many batches go in as one: a bad value in the last record leaves the table as it was; the
// same records without it are numbered in key order (built once, from unsorted keys).
TEST_P(Tabletool, ImportOfManyBatchesIsOneChange) {
    const int rows = 25000;
    std::string good = "K,V\n";
    // 7919 has no factor in common with 25000, so the keys are 0 to 24999, each once, in scattered
    // order: 0, 7919, 15838, 23757, 6676 and so on. With a row count that is a multiple of 7919
    // keys would repeat and the good import would fail.
    for (int i = 0; i < rows; ++i) good += std::to_string((i * 7919) % rows) + ",v" + std::to_string(i) + "\n";
    const std::string schema = write("s.txt", "K long key\nV alpha(8)\n");
    std::string out;
    ASSERT_EQ(tool({"create", table("A.DB"), "--schema", schema}, &out), 0) << out;
    // The text x cannot be a long key, and it comes after 25000 good records, when much of the
    // import has already been read.
    EXPECT_EQ(tool({"import", table("A.DB"), "--csv", write("bad.csv", good + "x,bad\n")}, &out), 1);
    EXPECT_EQ(out.substr(0, out.find('\n')), "tabletool: Invalid field value.") << out;
    EXPECT_NE(out.find(file("bad.csv") + ": line " + std::to_string(rows + 2)), std::string::npos) << out;
    ASSERT_EQ(tool({"info", table("A.DB")}, &out), 0);
    EXPECT_NE(out.find("Records:   0\n"), std::string::npos) << out;

    // A.DB still exists, empty, after the refused import, so it needs no schema. B.DB does not
    // exist and is built from one. The order matters: the first pass writes good.csv and the
    // second reads it again.
    for (const std::string name : {"A.DB", "B.DB"}) {  // appended; built new
        const std::vector<std::string> args = name == "A.DB"
            ? std::vector<std::string>{"import", table(name), "--csv", write("good.csv", good)}
            : std::vector<std::string>{"import", table(name), "--csv", file("good.csv"), "--schema", schema};
        ASSERT_EQ(tool(args, &out), 0) << out;
        EXPECT_EQ(out, "Imported " + std::to_string(rows) + " records.\n");
        ASSERT_EQ(tool({"check", table(name)}, &out), 0) << out;
        EXPECT_EQ(out, "ok\n");
        // Keys start at 0 and record numbers at 1, hence the difference of one between this number
        // and the key looked for below.
        ASSERT_EQ(tool({"set", table(name), "4097", "V=moved"}, &out), 0) << out;
        ASSERT_EQ(tool({"export", table(name)}, &out), 0);
        EXPECT_NE(out.find("\n4096,moved\n"), std::string::npos) << "record number 4097 holds key 4096";
    }
    // Key 5 is already among the scattered records, so the repeat lies far from its twin and does
    // not show by comparing neighbours. The new table must vanish with the refusal.
    EXPECT_EQ(tool({"import", table("C.DB"), "--csv", write("dup.csv", good + "5,again\n"), "--schema", schema}, &out),
              1);
    EXPECT_EQ(out.substr(0, out.find('\n')), "tabletool: Key violation.") << out;
    EXPECT_FALSE(exists("C.DB"));
    // Keys in order but one repeated: refused at that record, named by its line in the file.
    EXPECT_EQ(tool({"import", table("D.DB"), "--csv", write("dup2.csv", "K,V\n1,a\n2,b\n3,c\n3,again\n4,d\n"),
                    "--schema", schema},
                   &out),
              1);
    EXPECT_EQ(out.substr(0, out.find('\n')), "tabletool: Key violation.") << out;
    EXPECT_NE(out.find(file("dup2.csv") + ": line 5\n"), std::string::npos) << out;
    EXPECT_FALSE(exists("D.DB"));
}

TEST_P(Tabletool, PasswordFromStandardInput) {
    std::string out;
    ASSERT_EQ(tool({"demo", table("P.DB"), "--rows", "3"}, &out), 0) << out;
    // The table has no password yet, so the single input line is the new one. Once it is
    // protected, passwd reads the current password first and the new one from the next line.
    ASSERT_EQ(tool({"passwd", table("P.DB")}, &out, "open sesame\n"), 0) << out;
    // Compares two booleans, so the note is required on a server and equally forbidden on files.
    EXPECT_EQ(out.find("the password guards the table in this program only") != std::string::npos,
              GetParam() == Driver::Server)
        << "a server's records are guarded by its roles, and the tool says so: " << out;
    // No input is passed here, so the tool gets no password and must refuse even to describe the
    // table.
    EXPECT_EQ(tool({"info", table("P.DB")}, &out), 1);
    EXPECT_EQ(out.substr(0, out.find('\n')), "tabletool: Insufficient table rights.");
    EXPECT_EQ(tool({"export", table("P.DB")}, &out, "wrong\n"), 1);
    EXPECT_EQ(tool({"passwd", table("P.DB")}, &out, "wrong\nnew\n"), 1) << "a change needs the current password";
    ASSERT_EQ(tool({"info", table("P.DB")}, &out, "open sesame\n"), 0) << out;
    EXPECT_NE(out.find("Protected: yes\n"), std::string::npos);
    ASSERT_EQ(tool({"check", table("P.DB")}, &out, "open sesame\n"), 0) << out;
    ASSERT_EQ(tool({"passwd", table("P.DB")}, &out, "open sesame\n\n"), 0) << out;  // current, then empty: remove
    ASSERT_EQ(tool({"info", table("P.DB")}, &out), 0) << out;
    EXPECT_NE(out.find("Protected: no\n"), std::string::npos);
}

// grant gives another database role what it needs to read a server table, or to change it
// too; a table file's rights are its file's.
TEST_P(Tabletool, GrantLetsAnotherRoleWork) {
    std::string out;
    ASSERT_EQ(tool({"demo", table("G.DB"), "--rows", "3"}, &out), 0) << out;
    // On files the refusal is the whole test; what follows needs a server with roles.
    if (GetParam() == Driver::File) {
        EXPECT_EQ(tool({"grant", table("G.DB"), "someone"}, &out), 1);
        EXPECT_NE(out.find("grants are for tables on a database server"), std::string::npos) << out;
        return;
    }
    // Roles belong to the whole PostgreSQL server and not to one schema, so the test's schema name
    // is added to keep this role apart from others on the shared server.
    const std::string role = "clerk" + schema_;
    test_pg::sharedServer().sql("CREATE ROLE " + role + " LOGIN");
    // Keeps the table's name up to and including " at ", which is 4 characters long, and puts the
    // other role's connection after it. The result names the same table through a different login.
    const std::string theirs =
        where("G.DB").substr(0, where("G.DB").find(" at ") + 4) + test_pg::sharedServer().connectionString(role);
    // Asks for ReadWrite at each stage, so what the cursor can do depends on the role's grants and
    // not on the request.
    auto openAs = [&](std::unique_ptr<engine::Cursor>* c) {
        return session_->openTable("", theirs, engine::OpenMode::Shared, engine::Access::ReadWrite, c);
    };
    std::unique_ptr<engine::Cursor> c;
    engine::Status s = openAs(&c);
    EXPECT_EQ(s.code, engine::InsufficientRights) << "no grant yet: " << s.stack.front().text;
    EXPECT_EQ(tool({"grant", table("G.DB"), "nobody_such"}, &out), 1);
    EXPECT_NE(out.find("The database server has no such role."), std::string::npos) << out;

    ASSERT_EQ(tool({"grant", table("G.DB"), role, "--read-only"}, &out), 0) << out;
    ASSERT_TRUE((s = openAs(&c)).ok()) << s.stack.front().text;
    // With the read-only grant the open succeeds although ReadWrite was asked for; the limit shows
    // in canModify and when a lock is tried. A record must be current first, so that the lock is
    // refused for the table's sake.
    EXPECT_FALSE(c->canModify());
    ASSERT_TRUE(c->first().ok());
    EXPECT_EQ(c->lockRecord().code, engine::ReadOnlyTable);

    // Grants on top of the read-only grant, without revoking it, and the table is then opened
    // again.
    ASSERT_EQ(tool({"grant", table("G.DB"), role}, &out), 0) << out;
    ASSERT_TRUE((s = openAs(&c)).ok()) << s.stack.front().text;
    ASSERT_TRUE(c->canModify());
    engine::Record r;
    ASSERT_TRUE(c->first().ok());
    ASSERT_TRUE(c->read(&r).ok());
    // The unary plus turns each lambda into a plain function pointer; three lambdas have three
    // types, and the list could not be deduced from them. Changing, adding and removing a record
    // need separate rights on the server, so each is tried by itself. Inside the loop, write hides
    // the fixture's function of that name.
    for (auto write : {+[](engine::Cursor&c, const engine::Record&r) { return c.modify(r); },
                       +[](engine::Cursor&c, const engine::Record&r) {
                           engine::Record copy = r;
                           copy[0] = std::monostate{};  // the autoinc field: assigned
                           return c.insert(copy);
                       },
                       +[](engine::Cursor&c, const engine::Record&) { return c.remove(); }}) {
        s = write(*c, r);
        EXPECT_TRUE(s.ok()) << s.stack.front().text << " " << (s.stack.size() > 1 ? s.stack[1].context : "");
    }
    ASSERT_EQ(tool({"check", table("G.DB")}, &out), 0) << out;
}

INSTANTIATE_FOR_EACH_DRIVER(Tabletool);

// The salvaged copy of a protected table is protected with the same password; --plain asks
// for a copy without one.
TEST_F(EngineTest, SalvageOfAProtectedTableKeepsItProtectedUnlessPlain) {
    const std::string from = file("P.DB");
    std::string out;
    ASSERT_EQ(tool({"demo", from, "--rows", "40"}, &out), 0) << out;
    ASSERT_EQ(tool({"passwd", from}, &out, "pw\n"), 0) << out;
    ASSERT_EQ(tool({"check", from, "--salvage", file("KEPT.DB")}, &out, "pw\n"), 0) << out;
    EXPECT_NE(out.find("Copied 40 records"), std::string::npos) << out;
    // Without the password even info fails, which shows that the salvaged copy itself is
    // protected.
    EXPECT_EQ(tool({"info", file("KEPT.DB")}, &out), 1);
    EXPECT_EQ(out.substr(0, out.find('\n')), "tabletool: Insufficient table rights.");
    ASSERT_EQ(tool({"export", file("KEPT.DB")}, &out, "pw\n"), 0) << out;
    std::string original;
    ASSERT_EQ(tool({"export", from}, &original, "pw\n"), 0) << original;
    EXPECT_EQ(out, original) << "the same records under the same password";
    ASSERT_EQ(tool({"check", from, "--salvage", file("PLAIN.DB"), "--plain"}, &out, "pw\n"), 0) << out;
    ASSERT_EQ(tool({"info", file("PLAIN.DB")}, &out), 0) << out;
    EXPECT_NE(out.find("Protected: no\n"), std::string::npos) << out;
    // Status 2 marks wrong usage, apart from the 1 of a refused operation. No password is given,
    // so the options have to be judged before the protected table is opened.
    EXPECT_EQ(tool({"check", from, "--plain"}, &out), 2) << "--plain goes with --salvage";
}

struct BadCsvCase {
    // Becomes part of the test's name, so it may hold only letters, digits and underscores, and
    // must differ from case to case.
    const char* name;
    const char* csv;
    const char* message;  // after "tabletool: <csv file>: "
};

class TabletoolBadCsv : public EngineTest, public testing::WithParamInterface<BadCsvCase> {};

// A malformed file is refused with its line, and leaves the table as it was: an existing one
// unchanged, a new one (and the folders made for it) not there at all.
TEST_P(TabletoolBadCsv, IsRefusedAndLeavesNothingBehind) {
    const BadCsvCase& c = GetParam();
    // This fixture is not a Tabletool, so write() is the free function and needs a full path,
    // hence file().
    const std::string csv = write(file("in.csv"), c.csv);
    const std::string expected = "tabletool: " + csv + ": " + c.message;
    std::string out;
    ASSERT_EQ(tool({"create", file("E.DB"), "--schema", write(file("s.txt"), "A long\nB alpha(5)\n")}, &out), 0) << out;
    // One good record goes in first, so that an unchanged table can be told from an emptied one.
    ASSERT_EQ(tool({"import", file("E.DB"), "--csv", write(file("one.csv"), "A,B\n7,q\n")}, &out), 0) << out;

    EXPECT_EQ(tool({"import", file("E.DB"), "--csv", csv}, &out), 1);
    EXPECT_EQ(out.substr(0, out.find('\n')), expected) << out;
    ASSERT_EQ(tool({"export", file("E.DB")}, &out), 0);
    EXPECT_EQ(out, "A,B\n7,q\n");

    // Two folder levels are missing here, and the check below looks at the upper one, so a
    // leftover at either level is noticed.
    EXPECT_EQ(tool({"import", "C:\\NEW\\SUB\\N.DB", "--csv", csv}, &out), 1);
    EXPECT_EQ(out.substr(0, out.find('\n')), expected) << out;
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/browse/drive_c/NEW")) << "no folder, no table";
}

INSTANTIATE_TEST_SUITE_P(
    , TabletoolBadCsv,
    testing::Values(BadCsvCase{"QuoteOpenAtEnd", "A,B\n1,x\n2,\"y\n3,z\n",
                               "line 3: a quoted field is not closed before the end of the file"},
                    BadCsvCase{"TextAfterQuote", "A,B\n1,\"x\"y\n", "line 2: text after the closing quote of a field"},
                    BadCsvCase{"ExtraField", "A,B\n1,x\n2,y,z\n", "line 3: 3 fields where the header has 2"},
                    BadCsvCase{"MissingField", "A,B\n1,\"two\nlines\"\n2\n", "line 4: 1 field where the header has 2"},
                    BadCsvCase{"EmptyHeaderName", "A,,B\n1,2,3\n", "line 1: column 2 has no name"},
                    BadCsvCase{"RepeatedHeaderName", "A,B,a\n1,x,2\n", "line 1: the column name 'a' appears twice"}),
    [](const auto& info) { return std::string(info.param.name); });

// The reader takes the file a MiB at a time. A record reads the same wherever the end of a
// read falls in it (the parameter: how many of its bytes come before that end): inside quotes,
// between doubled quotes, inside a line break within quotes or after them; and the lines
// after it are counted right.
class TabletoolCsvAcrossReads : public EngineTest, public testing::WithParamInterface<int> {};

TEST_P(TabletoolCsvAcrossReads, ReadsTheRecordAlike) {
    // The record is 13 bytes long. A read that ends after 5 of them splits the doubled quotes,
    // after 8 the line break inside the quotes, and after 12 the one that ends the record.
    const std::string record = "2,\"a\"\"b\r\nc\"\r\n";
    ASSERT_LE(GetParam(), static_cast<int>(record.size()));
    const std::size_t readSize = 1 << 20, header = 4;  // "K,V\n"
    // The 3 stands for "1," and the line break around the filler's p's. Header and filler together
    // are then readSize less the parameter: for 5 they end at byte 1048571, so 5 bytes of the
    // record still fall into the first read.
    const std::string filler =
        "1," + std::string(readSize - header - 3 - static_cast<std::size_t>(GetParam()), 'p') + "\n";
    const std::string csv = "K,V\n" + filler + record + "3,z\n";
    const std::string schema = write(file("s.txt"), "K long key\nV memo\n");
    std::string out;
    ASSERT_EQ(tool({"import", file("A.DB"), "--csv", write(file("a.csv"), csv), "--schema", schema}, &out), 0) << out;
    ASSERT_EQ(tool({"export", file("A.DB")}, &out), 0);
    // Uses EXPECT_TRUE so that a failure does not print two texts of a MiB each. The line break
    // inside the quotes keeps its carriage return, while the one ending the record comes out as a
    // plain line feed.
    EXPECT_TRUE(out == "K,V\n" + filler + "2,\"a\"\"b\r\nc\"\n3,z\n") << "the records differ from the file's";

    EXPECT_EQ(tool({"import", file("B.DB"), "--csv", write(file("b.csv"), csv + "x,bad\n"), "--schema", schema}, &out),
              1);
    EXPECT_NE(out.find(file("b.csv") + ": line 6\n"), std::string::npos) << out.substr(0, 300);
}

// Range leaves out its end, so the values are 0 to 13: from a read that ends just before the
// record to one that ends just after it.
INSTANTIATE_TEST_SUITE_P(, TabletoolCsvAcrossReads, testing::Range(0, 14));

}  // namespace
}  // namespace engine_test
