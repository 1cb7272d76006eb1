// dataset_test.cpp — the dataset's state machine and record operations over an in-memory
// table: moves and the position flags, edit/insert/append/post/cancel/delete, the
// post-or-cancel rule before a move, the required-field check, engine errors at post,
// and what the links are told.
#include "memory_cursor.h"
#include "test_util.h"

#include <datasets/errors.h>

#include <gtest/gtest.h>

using testsupport::MemoryCursor;
using testsupport::TMemoryTable;
using testsupport::makeSchema;

namespace {

std::vector<engine::Record> letters(const std::string& names) {
    std::vector<engine::Record> rows;
    std::int64_t qty = 1;
    for (char c : names) rows.push_back({std::string(1, c), qty++});
    return rows;
}

/// A table of single-letter names and a data source with a link showing `rows` records.
struct Fixture {
    explicit Fixture(const std::string& names, int rows = 3)
        : table(nullptr, makeSchema("Name alpha(20) required; Qty short"), letters(names)) {
        source.setDataSet(&table);
        link.setBufferCount(rows);
        link.setDataSource(&source);
        table.open();
        link.clearEvents();
    }
    /// The names of the rows the link shows, the current one in brackets: "A[B]C".
    std::string view() {
        std::string s;
        const int old = link.activeRecord();
        for (int i = 0; i < link.recordCount(); ++i) {
            link.setActiveRecord(i);
            const std::string name = table.field(0)->asString().toStdString();
            s += i == old ? "[" + name + "]" : name;
        }
        link.setActiveRecord(old);
        return s;
    }
    std::string stored() const {
        std::string s;
        for (const auto& row : table.store()->rows) s += std::get<std::string>(row.values[0]);
        return s;
    }
    TMemoryTable table;
    TDataSource source{nullptr};
    RecordingLink link;
};

}  // namespace

TEST(DataSet, OpensInBrowseOnFirstRecord) {
    Fixture f("ABCDE");
    EXPECT_EQ(f.table.state(), dsBrowse);
    EXPECT_TRUE(f.table.bof());
    EXPECT_FALSE(f.table.eof());
    EXPECT_EQ(f.view(), "[A]BC");
    EXPECT_EQ(f.table.fieldCount(), 2);
    EXPECT_EQ(f.table.recNo(), 1);
    EXPECT_EQ(f.table.recordCount(), 5);
}

struct MoveCase {
    const char* name;
    std::function<void(TDataSet&)> op;
    const char* view;
    bool bof, eof;
};

class Moves : public testing::TestWithParam<MoveCase> {};

TEST_P(Moves, ViewAndFlags) {
    const MoveCase& c = GetParam();
    Fixture f("ABCDE");
    c.op(f.table);
    EXPECT_EQ(f.view(), c.view);
    EXPECT_EQ(f.table.bof(), c.bof);
    EXPECT_EQ(f.table.eof(), c.eof);
}

INSTANTIATE_TEST_SUITE_P(, Moves, testing::Values(
    MoveCase{"Next", [](TDataSet& t) { t.next(); }, "A[B]C", false, false},
    MoveCase{"NextScrolls", [](TDataSet& t) { t.moveBy(3); }, "BC[D]", false, false},
    MoveCase{"Last", [](TDataSet& t) { t.last(); }, "CD[E]", false, true},
    MoveCase{"NextPastLast", [](TDataSet& t) { t.last(); t.next(); }, "CD[E]", false, true},
    MoveCase{"PriorFromLast", [](TDataSet& t) { t.last(); t.prior(); }, "C[D]E", false, false},
    MoveCase{"PriorPastFirst", [](TDataSet& t) { t.prior(); }, "[A]BC", true, false},
    MoveCase{"FirstAfterLast", [](TDataSet& t) { t.last(); t.first(); }, "[A]BC", true, false},
    MoveCase{"MoveByBeyondEnd", [](TDataSet& t) { t.moveBy(10); }, "CD[E]", false, true},
    MoveCase{"BackBeyondStart", [](TDataSet& t) { t.last(); t.moveBy(-10); }, "[A]BC", true, false},
    MoveCase{"SetRecNoMiddle", [](TDataSet& t) { t.setRecNo(3); }, "B[C]D", false, false}),
    [](const auto& i) { return std::string(i.param.name); });

TEST(DataSet, EmptyTableOpensWithBothFlagsAndEditInserts) {
    Fixture f("");
    EXPECT_TRUE(f.table.bof());
    EXPECT_TRUE(f.table.eof());
    EXPECT_TRUE(f.table.isEmpty());
    f.table.edit();
    EXPECT_EQ(f.table.state(), dsInsert);
}

TEST(DataSet, PostAfterTypingWritesTheRecord) {
    Fixture f("ABC");
    f.link.type(f.table.field(0), "X");
    EXPECT_EQ(f.table.state(), dsEdit);
    f.table.post();
    EXPECT_EQ(f.table.state(), dsBrowse);
    EXPECT_EQ(f.stored(), "XBC");
    EXPECT_EQ(f.view(), "[X]BC");
}

TEST(DataSet, InsertBeforeCurrentAndPost) {
    Fixture f("ABC");
    f.table.next();
    f.table.insert();
    EXPECT_EQ(f.table.state(), dsInsert);
    EXPECT_EQ(f.view(), "A[]B");
    f.table.field(0)->setText("N");
    f.table.post();
    EXPECT_EQ(f.stored(), "ABCN");   // insertion order: new records go last
    EXPECT_EQ(f.table.state(), dsBrowse);
}

TEST(DataSet, AppendThenCancelReturnsToLast) {
    Fixture f("ABCDE");
    f.table.append();
    EXPECT_EQ(f.view(), "DE[]");
    f.table.cancel();
    EXPECT_EQ(f.table.state(), dsBrowse);
    EXPECT_EQ(f.view(), "CD[E]");
    EXPECT_EQ(f.stored(), "ABCDE");
}
