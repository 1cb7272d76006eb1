// open_test.cpp — opening and creating tables: every refusal at open (missing folder or file,
// foreign, damaged, busy, protected), bad schemas, the stored structure, read-only files and
// folders (checked as an unprivileged user), passwords.
#include "test_support.h"

#include <sqlite3.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>

namespace engine_test {
namespace {

using engine::FieldType;
using engine::Status;

// Overwrites bytes in place: the file must already exist, and everything outside the written range
// keeps its content. A failed ASSERT returns from this helper only, so the calling test goes on.
void writeAt(const std::string& path, off_t offset, const std::string& bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), offset), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
}

// Runs SQL straight on the file, past the engine's own checks, through the SQLite VFS named
// "tableengine", which must be registered by then. A missing file is created, which ForeignSqlite
// relies on. A failing statement is only an EXPECT, so the connection is still closed.
void sqlite(const std::string& path, const char* sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, "tableengine"), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
}

// One refusal at open: how to bring the folder into the bad state, what to open, and the code and
// texts the status must carry.
struct OpenCase {
    const char* name;
    std::function<void(const std::string& path)> prepare;  // path: where DATA.DB would be
    // Kept apart from the path given to prepare, because MissingFolder opens a name in a folder
    // that is never made.
    const char* openAs;  // relative to the folder
    std::uint16_t code;
    const char* text;
    const char* detail;  // a further entry's text, or ""
};

class OpenRefused : public EngineTest, public testing::WithParamInterface<OpenCase> {};

// Sets up the case's file, then opens it by folder and relative name. A refusal must leave the
// cursor empty, put the main text first in the stack and name the table's full path in some entry.
TEST_P(OpenRefused, WithTheEnginesText) {
    const OpenCase& c = GetParam();
    const std::string path = file("DATA.DB");
    c.prepare(path);
    std::unique_ptr<engine::Cursor> cursor;
    const Status s = session_->openTable(dir_, c.openAs, engine::OpenMode::Shared, engine::Access::ReadWrite, &cursor);
    // The message looks at the stack before calling front(), since a status that is unexpectedly
    // Ok may have no entries.
    ASSERT_EQ(s.code, c.code) << (s.stack.empty() ? "" : s.stack.front().text);
    EXPECT_FALSE(cursor);
    EXPECT_EQ(s.stack.front().text, c.text);
    // A case with no detail starts with hasDetail true, so the loop has nothing left to prove for
    // it.
    bool hasTable = false, hasDetail = !*c.detail;
    for (const auto& e : s.stack) {
        // For MissingFolder the expected context is the test folder followed by /NOWHERE/DATA.DB,
        // so the path is reported as asked for, even when part of it does not exist.
        hasTable |= e.context == "Table: " + dir_ + "/" + c.openAs;
        hasDetail |= e.text == c.detail;
    }
    EXPECT_TRUE(hasTable) << "the table's path is named";
    EXPECT_TRUE(hasDetail) << c.detail;
}

// Makes a sound table for a case to damage. It uses a session of its own because the prepare
// functions cannot reach the fixture's, and that session is gone at the end of the statement,
// before the file is changed.
const auto kTable = [](const std::string& path) {
    EXPECT_TRUE(std::unique_ptr<engine::Session>(tableEngineCreateSession(engine::kApiVersion, nullptr))
                    ->createTable(path, keyedSchema())
                    .ok());
};

// The last argument turns each case's name into the test's name, so names must be unique and hold
// only characters GoogleTest accepts there.
INSTANTIATE_TEST_SUITE_P(
    , OpenRefused,
    testing::Values(
        OpenCase{"MissingFolder", [](const std::string&) {}, "NOWHERE/DATA.DB", engine::PathNotFound, "Path not found.",
                 ""},
        OpenCase{"MissingFile", [](const std::string&) {}, "DATA.DB", engine::TableNotFound, "Table does not exist.",
                 ""},
        OpenCase{"TextFile", [](const std::string& p) { std::ofstream(p) << "Name;City\nAnn;Oslo\n"; }, "DATA.DB",
                 engine::NotATable, "Not a table of this engine.", ""},
        OpenCase{"EmptyFile", [](const std::string& p) { std::ofstream{p}; }, "DATA.DB", engine::NotATable,
                 "Not a table of this engine.", "The file holds no table description."},
        OpenCase{"ForeignSqlite", [](const std::string& p) { sqlite(p, "CREATE TABLE t(a)"); }, "DATA.DB",
                 engine::NotATable, "Not a table of this engine.", "The file holds no table description."},
        OpenCase{"NewerFormat",
                 [](const std::string& p) {
                     kTable(p);
                     // Only the stored version changes and the rest stays valid, so the refusal
                     // can come from nothing else. The 99 written here is the number the expected
                     // detail repeats.
                     sqlite(p, "UPDATE te_meta SET value = 99 WHERE name = 'version'");
                 },
                 "DATA.DB", engine::NotATable, "Not a table of this engine.", "Unknown table format version 99."},
        OpenCase{"DamagedHeader",
                 [](const std::string& p) {
                     kTable(p);
                     // SQLite's file header is the first 100 bytes. Overwriting all of it takes
                     // away the signature too, so the file counts as foreign and not as a damaged
                     // table.
                     writeAt(p, 0, std::string(100, '\x5a'));
                 },
                 "DATA.DB", engine::NotATable, "Not a table of this engine.", ""},
        OpenCase{"DamagedSchemaPage",
                 [](const std::string& p) {
                     kTable(p);
                     // Starts just after the 100-byte header, which stays intact, and spoils bytes
                     // 100 to 3099, where SQLite's schema page begins. The file is still
                     // recognised, hence Corrupt here and NotATable in the case above.
                     writeAt(p, 100, std::string(3000, '\xff'));
                 },
                 "DATA.DB", engine::Corrupt, "Corrupt table.", ""},
        OpenCase{"FieldListDoesNotMatchData",
                 [](const std::string& p) {
                     kTable(p);
                     // Renames the field in the description only; the column in the data table
                     // keeps its old name, so the two disagree.
                     sqlite(p, "UPDATE te_fields SET name = 'Other' WHERE pos = 1");
                 },
                 "DATA.DB", engine::Corrupt, "Corrupt table.", "The data table does not match the field list."},
        OpenCase{"DataHasAnExtraColumn",
                 [](const std::string& p) {
                     kTable(p);
                     // The opposite mismatch: the description is unchanged and the data table has
                     // a column it does not list.
                     sqlite(p, "ALTER TABLE data ADD COLUMN Extra TEXT");
                 },
                 "DATA.DB", engine::Corrupt, "Corrupt table.", "The data table does not match the field list."},
        OpenCase{"DataIsMissing",
                 [](const std::string& p) {
                     kTable(p);
                     // The description survives without its data. A missing data table is reported
                     // with the same detail as one whose columns differ.
                     sqlite(p, "DROP TABLE data");
                 },
                 "DATA.DB", engine::Corrupt, "Corrupt table.", "The data table does not match the field list."},
        OpenCase{"Folder", [](const std::string& p) { ::mkdir(p.c_str(), 0755); }, "DATA.DB", engine::NotATable,
                 "Not a table of this engine.", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// The damage may be noticed at open or only when a missing page is read, and the test accepts
// either, as long as the result is Corrupt.
TEST_F(EngineTest, TruncatedTableIsAnErrorNotACrash) {
    const std::string path = createTable("T.DB", keyedSchema());
    {
        // The inner scope closes the cursor before the file is cut.
        auto c = open(path);
        std::vector<engine::Record> rows;
        // The texts alone come to 3000 * 18 = 54,000 bytes; ids and page overhead must carry the
        // file past the 65,536 bytes it is cut to, as truncate would lengthen a shorter file
        // instead.
        for (int i = 0; i < 3000; ++i) rows.push_back(rec(i, std::string(18, 'x')));
        ASSERT_TRUE(c->insertBatch(rows).ok());
    }
    ASSERT_EQ(::truncate(path.c_str(), 64 * 1024), 0);
    std::unique_ptr<engine::Cursor> c;
    Status s = session_->openTable("", path, engine::OpenMode::Shared, engine::Access::ReadWrite, &c);
    if (s.ok()) {
        std::int64_t n = 0;
        // Starts near the end of the table and steps until something fails. Running off the end
        // normally gives a status other than Corrupt, so undetected damage fails the check below.
        for (s = c->setSeqNo(2500); s.ok(); s = c->next()) ++n;
    }
    EXPECT_EQ(s.code, engine::Corrupt);
    // The full check must find the damage by itself, whichever way the open or the reading above
    // ended.
    s = session_->checkTable(path);
    EXPECT_EQ(s.code, engine::Corrupt);
    EXPECT_EQ(s.stack.front().text, "Corrupt table.");
}

// A structure that createTable must refuse; detail is the text of the second stack entry, after
// the general one.
struct SchemaCase {
    const char* name;
    engine::Schema schema;
    const char* detail;
};

// keys counts fields from the front of the list, so 1 makes the first field the key and 0 means no
// key. Nothing is validated here, which lets KeyTooLong ask for 2 key fields out of 1.
engine::Schema schemaOf(std::vector<engine::FieldDesc> fields, int keys = 0) {
    engine::Schema s;
    s.fields = std::move(fields);
    s.keyFieldCount = keys;
    return s;
}

class BadSchema : public EngineTest, public testing::WithParamInterface<SchemaCase> {};

TEST_P(BadSchema, IsRefusedAndNothingIsCreated) {
    const Status s = session_->createTable(file("S.DB"), GetParam().schema);
    EXPECT_EQ(s.code, engine::InvalidArgument);
    EXPECT_EQ(s.stack.front().text, "Invalid table structure.");
    // Must stop the test when the second entry is absent, because the next line indexes it.
    ASSERT_GE(s.stack.size(), 2u);
    EXPECT_EQ(s.stack[1].text, GetParam().detail);
    // A nonzero result means the file is not there: the structure is refused before anything is
    // left on disk.
    EXPECT_NE(::access(file("S.DB").c_str(), F_OK), 0);
}

// Sizes are tried just outside their limits: 0 and 256 for a range of 1 to 255, and 33 for a
// maximum of 32. SameName differs only in case, so field names are compared without regard to it.
INSTANTIATE_TEST_SUITE_P(
    , BadSchema,
    testing::Values(
        SchemaCase{"NoFields", schemaOf({}), "A table needs at least one field."},
        SchemaCase{"SameName", schemaOf({field("Name", FieldType::Long), field("NAME", FieldType::Long)}),
                   "Two fields have the same name."},
        SchemaCase{"EmptyName", schemaOf({field("", FieldType::Long)}), "A field name must have 1 to 128 characters."},
        SchemaCase{"ReservedName", schemaOf({field("_rid", FieldType::Long)}), "This field name is reserved."},
        SchemaCase{"AlphaSizeZero", schemaOf({field("A", FieldType::Alpha, 0)}), "The size must be 1 to 255."},
        SchemaCase{"AlphaSize256", schemaOf({field("A", FieldType::Alpha, 256)}), "The size must be 1 to 255."},
        SchemaCase{"BcdSize33", schemaOf({field("A", FieldType::BCD, 33)}), "The size must be 0 to 32."},
        SchemaCase{"SizedLong", schemaOf({field("A", FieldType::Long, 4)}), "This field type takes no size."},
        SchemaCase{"KeyOverMemo", schemaOf({field("A", FieldType::Memo)}, 1),
                   "A key may not include a large-object field."},
        SchemaCase{"KeyTooLong", schemaOf({field("A", FieldType::Long)}, 2), "The key has more fields than the table."},
        SchemaCase{"TwoAutoIncs", schemaOf({field("A", FieldType::AutoInc), field("B", FieldType::AutoInc)}),
                   "A table may have one autoinc field only."}),
    [](const auto& info) { return std::string(info.param.name); });

using OpenEachDriver = DriverTest;

// The second create passes another schema, and reading back the first field's name then shows that
// the refusal came before the stored structure was touched.
TEST_P(OpenEachDriver, CreateRefusesExistingTable) {
    const std::string path = createTable("K.DB", keyedSchema());
    Status s = session_->createTable(path, plainSchema());
    EXPECT_EQ(s.code, engine::IoError);
    EXPECT_EQ(s.stack.front().text, "Table already exists.");
    EXPECT_EQ(open(path)->schema().fields[0].name, "Id") << "the existing table is untouched";
    if (GetParam() == Driver::Server) {
        s = session_->createTable(where("k.db"), plainSchema());
        EXPECT_EQ(s.code, engine::IoError) << "server tables' names are matched without regard to case";
    }
}

TEST_F(EngineTest, CreateRefusesMissingFolder) {
    EXPECT_EQ(session_->createTable(file("NOWHERE/K.DB"), plainSchema()).code, engine::PathNotFound);
}

// Builds one field for every type value from 0 to Ole, named after its type, and compares what a
// new cursor reports. A type added after Ole would not be covered until the loop's bound is moved.
TEST_P(OpenEachDriver, StructureIsReportedAsCreated) {
    engine::Schema in;
    for (int t = 0; t <= static_cast<int>(FieldType::Ole); ++t) {
        const auto type = static_cast<FieldType>(t);
        // Only these three types get a size; the others pass 0, since a size on a type that takes
        // none is refused, as SizedLong shows.
        const int size = type == FieldType::Alpha ? 12 : type == FieldType::Bytes ? 4 : type == FieldType::BCD ? 3 : 0;
        // The remainders vary the two flags across the types: value 0 sets neither, 1 only the
        // first and 2 only the second.
        in.fields.push_back(field(engine::fieldTypeName(type), type, size, t % 3 == 1, t % 4 == 2));
    }
    in.keyFieldCount = 1;
    auto c = open(createTable("ALL.DB", in));
    const engine::Schema& out = c->schema();
    ASSERT_EQ(out.fields.size(), in.fields.size());
    EXPECT_EQ(out.keyFieldCount, 1);
    for (std::size_t i = 0; i < in.fields.size(); ++i) {
        const auto& f = out.fields[i];
        EXPECT_EQ(f.name, in.fields[i].name);
        EXPECT_EQ(f.type, in.fields[i].type);
        EXPECT_EQ(f.size, in.fields[i].size);
        // The first field is the key and was created with t = 0, where 0 % 3 == 1 is false, so it
        // was not asked to be required; the engine adds that itself.
        EXPECT_EQ(f.required, in.fields[i].required || i == 0) << "key fields are required";
        // An autoinc field is reported read-only even when the schema did not ask for it.
        EXPECT_EQ(f.readOnly, in.fields[i].readOnly || f.type == FieldType::AutoInc) << f.name;
    }
}

// The cursor holds the claim on the table, not the session: each reset() below is what lets the
// next open succeed, while both sessions stay alive throughout.
TEST_P(OpenEachDriver, ExclusiveAndSharedOpensExcludeEachOther) {
    const std::string path = createTable("K.DB", keyedSchema());
    auto other = std::unique_ptr<engine::Session>(tableEngineCreateSession(engine::kApiVersion, nullptr));
    std::unique_ptr<engine::Cursor> shared, exclusive;
    ASSERT_TRUE(session_->openTable("", path, engine::OpenMode::Shared, engine::Access::ReadWrite, &shared).ok());
    Status s = other->openTable("", path, engine::OpenMode::Exclusive, engine::Access::ReadWrite, &exclusive);
    EXPECT_EQ(s.code, engine::TableBusy);
    EXPECT_EQ(s.stack.front().text, "Table is busy.");
    shared.reset();
    ASSERT_TRUE(other->openTable("", path, engine::OpenMode::Exclusive, engine::Access::ReadWrite, &exclusive).ok());
    // Read-only access makes no difference: an exclusive open keeps out readers too.
    EXPECT_EQ(session_->openTable("", path, engine::OpenMode::Shared, engine::Access::ReadOnly, &shared).code,
              engine::TableBusy);
    exclusive.reset();
    EXPECT_TRUE(session_->openTable("", path, engine::OpenMode::Shared, engine::Access::ReadWrite, &shared).ok());
}

// Passwords belong to a session's list and are looked up at each open, so a second session walks
// through none, wrong, right and removed before the protection itself is taken off.
TEST_P(OpenEachDriver, PasswordRefusesUntilListed) {
    const std::string path = createTable("P.DB", keyedSchema());
    ASSERT_TRUE(open(path)->insert(rec(1, "a")).ok());
    ASSERT_TRUE(session_->setTablePassword(path, "s3cret pass").ok());
    // Only the file driver has a local file whose bytes can be searched.
    if (GetParam() == Driver::File) {
        std::string bytes;
        std::ifstream in(path, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
        EXPECT_EQ(bytes.find("s3cret"), std::string::npos) << "neither the password nor its hash is stored";
        EXPECT_EQ(bytes.find("argon2"), std::string::npos);
    }

    auto other = std::unique_ptr<engine::Session>(tableEngineCreateSession(engine::kApiVersion, nullptr));
    std::unique_ptr<engine::Cursor> c;
    Status s = other->openTable("", path, engine::OpenMode::Shared, engine::Access::ReadWrite, &c);
    EXPECT_EQ(s.code, 0x2902);
    EXPECT_EQ(s.stack.front().text, "Insufficient table rights.");
    ASSERT_TRUE(other->addPassword("wrong").ok());
    EXPECT_EQ(other->openTable("", path, engine::OpenMode::Shared, engine::Access::ReadWrite, &c).code, 0x2902);
    ASSERT_TRUE(other->addPassword("s3cret pass").ok());
    ASSERT_TRUE(other->openTable("", path, engine::OpenMode::Shared, engine::Access::ReadWrite, &c).ok());
    EXPECT_EQ(column(*c, 1), (std::vector<std::string>{"a"}));
    // Closed before the password leaves the list, so the next open has to pass the password check
    // anew.
    c.reset();
    other->removePassword("s3cret pass");
    EXPECT_EQ(other->openTable("", path, engine::OpenMode::Shared, engine::Access::ReadWrite, &c).code, 0x2902);
    EXPECT_EQ(other->checkTable(path).code, 0x2902);
    // The right password is listed again first, since this session has just been refused and is
    // about to change the table's protection.
    ASSERT_TRUE(other->addPassword("s3cret pass").ok());
    ASSERT_TRUE(other->setTablePassword(path, "").ok());
    // With the list emptied, the last open can succeed only because the table no longer asks for a
    // password.
    other->removeAllPasswords();
    EXPECT_TRUE(other->openTable("", path, engine::OpenMode::Shared, engine::Access::ReadWrite, &c).ok());
}

INSTANTIATE_FOR_EACH_DRIVER(OpenEachDriver);

// Runs `body` as the unprivileged user "nobody" in a child process (root would pass every
// permission check) and returns its exit status.
int asNobody(const std::function<int()>& body) { return asUser(65534, 65534, body); }

// Covers two causes separately: a file that may not be written, and a writable file in a folder
// where nothing can be created. In both, a read-write open must succeed but give a cursor that
// only reads.
TEST_F(EngineTest, UnwritableFileOrFolderOpensReadOnly) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to switch to an unprivileged user";
    // Lets the other user enter the test folder; otherwise the opens could fail for that reason
    // alone.
    ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
    const std::string roFile = createTable("ROFILE.DB", keyedSchema());
    ::mkdir(file("ro").c_str(), 0755);
    const std::string roFolder = createTable("ro/ROFOLDER.DB", keyedSchema());
    // The record goes in while both places are still writable, so the child has something to read
    // later.
    for (const std::string& p : {roFile, roFolder}) ASSERT_TRUE(open(p)->insert(rec(1, "a")).ok());
    ASSERT_EQ(::chmod(roFile.c_str(), 0444), 0);
    ::chmod((roFile + ".lck").c_str(), 0444);
    // The file itself is writable by all, which leaves the folder's 0555 mode as the only
    // obstacle.
    ASSERT_EQ(::chmod(roFolder.c_str(), 0666), 0);
    ASSERT_EQ(::chmod(file("ro").c_str(), 0555), 0);
    for (const std::string& p : {roFile, roFolder}) {
        // The child reports by exit status: 1 the open failed, 2 the cursor claims it can modify,
        // 3 the record is not read back as "a", 4 the insert was not refused with ReadOnlyTable, 0
        // all as expected.
        const int result = asNobody([&] {
            // The session is made inside the child, so that it works under the unprivileged user's
            // rights from the start.
            auto s = std::unique_ptr<engine::Session>(tableEngineCreateSession(engine::kApiVersion, nullptr));
            std::unique_ptr<engine::Cursor> c;
            if (!s->openTable("", p, engine::OpenMode::Shared, engine::Access::ReadWrite, &c).ok()) return 1;
            if (c->canModify()) return 2;
            engine::Record r;
            if (!c->first().ok() || !c->read(&r).ok() || show(r[1]) != "a") return 3;
            if (c->insert(rec(2, "b")).code != engine::ReadOnlyTable) return 4;
            return 0;
        });
        EXPECT_EQ(result, 0) << p;
    }
    ::chmod(file("ro").c_str(), 0755);
}

}  // namespace
}  // namespace engine_test
