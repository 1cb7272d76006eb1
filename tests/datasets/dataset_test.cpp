// dataset_test.cpp — the dataset's state machine and record operations over an in-memory
// table: moves and the position flags, edit/insert/append/post/cancel/delete, the
// post-or-cancel rule before a move, the required-field check, engine errors at post,
// and what the links are told.
#include "memory_table.h"
#include "test_util.h"

#include <datasets/errors.h>

#include <gtest/gtest.h>

#include <functional>

using test_support::makeSchema;
using test_support::MemoryCursor;
using test_support::TMemoryTable;

namespace {

// Gives one row per character, with Qty counting up from 1: "ABC" becomes (A, 1), (B, 2), (C, 3).
// An empty string gives no rows, which is how the tests make an empty table.
std::vector<engine::Record> letters(const std::string& names) {
    std::vector<engine::Record> rows;
    std::int64_t qty = 1;
    for (char c : names) rows.push_back({std::string(1, c), qty++});
    return rows;
}

/// A table of single-letter names and a data source with a link showing `rows` records.
struct Fixture {
    // The link gets its row count and its source before the table opens, so open() already fills a
    // window of `rows` records. A test that needs another window size changes it later through the
    // link.
    explicit Fixture(const std::string& names, int rows = 3,
                     const std::string& schema = "Name alpha(20) required; Qty short")
        : table(nullptr, makeSchema(schema), letters(names)) {
        source.setDataSet(&table);
        link.setBufferCount(rows);
        link.setDataSource(&source);
        table.open();
        // Connecting and opening may leave events in the link. They are dropped here, so joined()
        // starts with what the test itself does.
        link.clearEvents();
    }
    /// The names of the rows the link shows, the current one in brackets: "A[B]C".
    std::string view() {
        // Walks the window by moving the link's active record, because field(0) reads from
        // whichever row is active. The row that was active at the start gets the brackets, so a
        // blank inserted row between A and B shows as "A[]B".
        std::string s;
        const int old = link.activeRecord();
        for (int i = 0; i < link.recordCount(); ++i) {
            link.setActiveRecord(i);
            const std::string name = table.field(0)->asString().toStdString();
            s += i == old ? "[" + name + "]" : name;
        }
        // Without this the later field reads and writes of a test would go to the last row of the
        // window instead of the current record.
        link.setActiveRecord(old);
        return s;
    }
    // Reads the store's rows directly, past the dataset, so a pending edit or insert does not show
    // here until it is posted. The first value of each row must hold a string, or std::get throws.
    std::string stored() const {
        std::string s;
        for (const auto& row : table.store()->rows) s += std::get<std::string>(row.values[0]);
        return s;
    }
    // Members are destroyed in reverse order: the link goes first, then the source, then the table
    // they both look at.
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
    // The count covers the whole table, five records, while the view above holds only the three
    // rows the link asked for.
    EXPECT_EQ(f.table.recordCount(), 5);
}

// One move on a freshly opened "ABCDE" seen through a three-row window, with the view and flags it
// must leave behind.
struct MoveCase {
    const char* name;
    std::function<void(TDataSet&)> op;
    const char* view;
    // The flags tell how the record was reached, not only where it is: last() puts E current with
    // eof true, while setRecNo(5) puts the same E current with eof false.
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

// The empty first argument leaves the suite name without a prefix, and the lambda at the end makes
// each case's name the test's name, so the names must be unique and hold only letters, digits and
// underscores. The views show that the window scrolls no further than needed: moveBy(3) from A
// lands on D, one row below "ABC", and gives "BC[D]".
INSTANTIATE_TEST_SUITE_P(
    , Moves,
    testing::Values(MoveCase{"Next", [](TDataSet& t) { t.next(); }, "A[B]C", false, false},
                    MoveCase{"NextScrolls", [](TDataSet& t) { t.moveBy(3); }, "BC[D]", false, false},
                    MoveCase{"Last", [](TDataSet& t) { t.last(); }, "CD[E]", false, true},
                    MoveCase{"NextPastLast",
                             [](TDataSet& t) {
                                 // The table already stands on E, so next() has nowhere to go: the
                                 // window stays as it is and eof remains true.
                                 t.last();
                                 t.next();
                             },
                             "CD[E]", false, true},
                    MoveCase{"PriorFromLast",
                             [](TDataSet& t) {
                                 // D is already in the window "CDE", so stepping back changes the
                                 // current row without scrolling, and eof is cleared.
                                 t.last();
                                 t.prior();
                             },
                             "C[D]E", false, false},
                    MoveCase{"PriorPastFirst", [](TDataSet& t) { t.prior(); }, "[A]BC", true, false},
                    MoveCase{"FirstAfterLast",
                             [](TDataSet& t) {
                                 t.last();
                                 t.first();
                             },
                             "[A]BC", true, false},
                    MoveCase{"MoveByBeyondEnd", [](TDataSet& t) { t.moveBy(10); }, "CD[E]", false, true},
                    MoveCase{"BackBeyondStart",
                             [](TDataSet& t) {
                                 // Ten steps back from E is more than the four there are, so the
                                 // move stops at A and sets bof.
                                 t.last();
                                 t.moveBy(-10);
                             },
                             "[A]BC", true, false},
                    MoveCase{"SetRecNoMiddle", [](TDataSet& t) { t.setRecNo(3); }, "B[C]D", false, false},
                    MoveCase{"SetRecNoFirst",
                             [](TDataSet& t) {
                                 // Record 1 becomes current here with bof false, where first() in
                                 // the case above gives the same view with bof true.
                                 t.last();
                                 t.setRecNo(1);
                             },
                             "[A]BC", false, false},
                    MoveCase{"SetRecNoNextToLast", [](TDataSet& t) { t.setRecNo(4); }, "C[D]E", false, false},
                    MoveCase{"SetRecNoLast", [](TDataSet& t) { t.setRecNo(5); }, "CD[E]", false, false},
                    MoveCase{"SetRecNoPastEnd", [](TDataSet& t) { t.setRecNo(9); }, "CD[E]", false, false}),
    [](const auto& i) { return std::string(i.param.name); });

TEST(DataSet, SetRecNoMakesThatRecordCurrentFromAnywhere) {
    Fixture f("ABCDEFGHIJ");
    // Tries 36 jumps: three starting places, each with targets 0 to 11. Targets 0 and 11 lie
    // outside the ten records and must land on 1 and 10.
    for (long long from : {1, 6, 10})
        for (long long n = 0; n <= 11; ++n) {
            // The previous pass left the table on its own target, so the starting place has to be
            // set again before each jump.
            f.table.setRecNo(from);
            f.table.setRecNo(n);
            EXPECT_EQ(f.table.recNo(), std::clamp(n, 1LL, 10LL)) << "from " << from << " to " << n;
            // Checks the record itself and not only its number: 3 must give 'A' + 3 - 1, which is
            // C, and 11 is clamped to 10 and gives J.
            EXPECT_EQ(f.table.field(0)->asString().toStdString(),
                      std::string(1, char('A' + std::clamp(n, 1LL, 10LL) - 1)));
        }
}

TEST(DataSet, EmptyTableOpensWithBothFlagsAndEditInserts) {
    Fixture f("");
    EXPECT_TRUE(f.table.bof());
    EXPECT_TRUE(f.table.eof());
    EXPECT_TRUE(f.table.isEmpty());
    // There is no record to edit, so edit() starts a new one and the state becomes dsInsert rather
    // than dsEdit.
    f.table.edit();
    EXPECT_EQ(f.table.state(), dsInsert);
}

TEST(DataSet, PostAfterTypingWritesTheRecord) {
    Fixture f("ABC");
    // Typing through the link is enough to put the dataset in dsEdit; the test makes no edit()
    // call of its own.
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
    // The blank row opens in B's place and pushes B down. The window keeps its three rows, so C
    // drops out of it.
    EXPECT_EQ(f.view(), "A[]B");
    f.table.field(0)->setText("N");
    f.table.post();
    EXPECT_EQ(f.stored(), "ABCN");  // insertion order: new records go last
    EXPECT_EQ(f.table.state(), dsBrowse);
}

TEST(DataSet, AppendThenCancelReturnsToLast) {
    Fixture f("ABCDE");
    f.table.append();
    // The blank row stands after E, and the window scrolls so that it is the last of three rows.
    EXPECT_EQ(f.view(), "DE[]");
    f.table.cancel();
    EXPECT_EQ(f.table.state(), dsBrowse);
    // Append was called on A, yet cancelling lands on E, the last record, rather than going back
    // to where it started.
    EXPECT_EQ(f.view(), "CD[E]");
    EXPECT_EQ(f.stored(), "ABCDE");
}

TEST(DataSet, MoveAfterTypingPostsTheChange) {
    Fixture f("ABC");
    f.link.type(f.table.field(0), "X");
    // The move posts the typed value before it leaves A, so X reaches the store without a post()
    // call.
    f.table.next();
    EXPECT_EQ(f.table.state(), dsBrowse);
    EXPECT_EQ(f.stored(), "XBC");
    EXPECT_EQ(f.view(), "X[B]C");
}

TEST(DataSet, MoveFromUntouchedInsertCancelsIt) {
    Fixture f("ABC");
    f.table.append();
    // The blank row is dropped, not posted: Name is required, so a post would have thrown.
    // Dropping it puts C current, and the one step back then gives B.
    f.table.prior();
    EXPECT_EQ(f.table.state(), dsBrowse);
    EXPECT_EQ(f.stored(), "ABC");
    EXPECT_EQ(f.view(), "A[B]C");
}

TEST(DataSet, RequiredFieldStopsPostNamesItAndAsksForFocus) {
    Fixture f("ABC");
    // The label and the name are made different so that the two uses can be told apart: the error
    // message shows 'Customer', while the focus request below still names the field "Name".
    f.table.fieldByName("Name")->setDisplayLabel("Customer");
    f.table.insert();
    f.table.fieldByName("Qty")->setText("7");
    // Setting Qty is heard by the link too, so its event is cleared to leave only what post()
    // causes.
    f.link.clearEvents();
    try {
        f.table.post();
        // FAIL() also returns from the test, so the state checks after the catch run only when
        // post() threw.
        FAIL() << "post succeeded";
    } catch (const EDatabaseError& e) {
        EXPECT_EQ(e.className(), "EDatabaseError");
        EXPECT_EQ(e.message(), "Field 'Customer' must have a value");
    }
    // The links are asked to update before the required check turns the post down, and only then
    // is focus asked for.
    EXPECT_EQ(f.link.joined(), "update focus:Name");
    // A refused post leaves the insert open with the typed 7 in place, so the user can fill in the
    // name and post again.
    EXPECT_EQ(f.table.state(), dsInsert);
    EXPECT_EQ(f.table.fieldByName("Qty")->asInteger(), 7);
    EXPECT_EQ(f.stored(), "ABC");
}

TEST(DataSet, RequiredReadOnlyFieldIsNotChecked) {
    TMemoryTable table(nullptr, makeSchema("Id autoinc required key; Name alpha(5)"));
    table.open();
    table.insert();
    table.field(1)->setText("A");
    // Id is required and was given no value, yet the post goes through, because an autoinc field
    // gets its value from the table. It reads 1 afterwards.
    table.post();
    ASSERT_EQ(table.store()->rows.size(), 1u);
    EXPECT_EQ(table.field(0)->asInteger(), 1);
}

TEST(DataSet, EngineErrorAtPostKeepsStateAndTypedValues) {
    Fixture f("ABC");
    f.table.edit();
    f.table.field(0)->setText("Z");
    // The failure is set to strike at the cursor's next modify, which is the write made by post().
    // It strikes once, so the second post() below succeeds.
    f.table.cursor()->injectFailure(
        MemoryCursor::Op::Modify,
        engine::Status::error(engine::RecordChanged, "Record changed by another user.", "Table: T.DB"));
    try {
        f.table.post();
        FAIL() << "post succeeded";
    } catch (const EDBEngineError& e) {
        EXPECT_EQ(e.className(), "EDBEngineError");
        // The engine's text and its detail are joined by a line break into one message.
        EXPECT_EQ(e.message(), "Record changed by another user.\nTable: T.DB");
        EXPECT_EQ(e.errorCode(), engine::RecordChanged);
    }
    // The edit survives the failed write: state, typed value and modified flag all stay, which is
    // what lets the same post be tried again.
    EXPECT_EQ(f.table.state(), dsEdit);
    EXPECT_EQ(f.table.field(0)->asString(), "Z");
    EXPECT_TRUE(f.table.modified());
    f.table.post();  // the next try goes through
    EXPECT_EQ(f.stored(), "ZBC");
}

TEST(DataSet, CloseDiscardsPendingEditAndReleasesLock) {
    Fixture f("ABC");
    f.link.type(f.table.field(0), "X");
    f.link.updateRecord();
    // The edit holds one lock in the store. This is an ASSERT because the check for released locks
    // after close() would prove nothing if none had been taken.
    ASSERT_EQ(f.table.store()->locks.size(), 1u);
    f.table.close();
    EXPECT_EQ(f.table.state(), dsInactive);
    EXPECT_EQ(f.stored(), "ABC");
    EXPECT_TRUE(f.table.store()->locks.empty());
    // The fields go away with the close: the two that the open table had are no longer there.
    EXPECT_EQ(f.table.fieldCount(), 0);
    EXPECT_FALSE(f.link.active());
}

TEST(DataSet, DestroyingTheTableDiscardsPendingInsert) {
    // The shared pointer is kept outside the block so that the rows can still be looked at after
    // the table is destroyed.
    auto store = std::shared_ptr<test_support::MemoryStore>();
    {
        TMemoryTable table(nullptr, makeSchema("Name alpha(5)"), letters("AB"));
        store = table.store();
        table.open();
        table.insert();
        // N is still unposted when the block ends. Destroying the table must drop it, leaving the
        // two rows it started with.
        table.field(0)->setText("N");
    }
    EXPECT_EQ(store->rows.size(), 2u);
}

// `before` brings an open table holding `names` into the state in which the delete is tried.
// `stored` and `state` are what must be found afterwards, whether or not the delete was refused.
struct DeleteCase {
    const char* name;
    const char* names;
    std::function<void(TDataSet&)> before;
    const char* message;  // expected error, or null
    const char* stored;
    TDataSetState state;
};

class Delete : public testing::TestWithParam<DeleteCase> {};

TEST_P(Delete, ResultAndState) {
    const DeleteCase& c = GetParam();
    Fixture f(c.names);
    c.before(f.table);
    // A null message means the delete must succeed. An exception then is not caught here, so it
    // fails the test by itself.
    if (c.message) {
        try {
            f.table.deleteRecord();
            FAIL() << "delete succeeded";
        } catch (const EDatabaseError& e) {
            EXPECT_EQ(e.message(), c.message);
        }
    } else {
        f.table.deleteRecord();
    }
    // Checked on both paths, so a refused delete is also shown to have left the rows and the state
    // alone.
    EXPECT_EQ(f.stored(), c.stored);
    EXPECT_EQ(f.table.state(), c.state);
}

INSTANTIATE_TEST_SUITE_P(
    , Delete,
    testing::Values(DeleteCase{"Current", "ABC", [](TDataSet& t) { t.next(); }, nullptr, "AC", dsBrowse},
                    DeleteCase{"WhileEditing", "ABC", [](TDataSet& t) { t.edit(); }, nullptr, "BC", dsBrowse},
                    DeleteCase{"InsertCancels", "ABC",
                               [](TDataSet& t) {
                                   // Deleting during an insert only gives up the new row: N is
                                   // dropped and the three stored records stay.
                                   t.insert();
                                   t.field(0)->setText("N");
                               },
                               nullptr, "ABC", dsBrowse},
                    DeleteCase{"Empty", "", [](TDataSet&) {}, "Cannot perform this operation on an empty dataset", "",
                               dsBrowse},
                    DeleteCase{"Closed", "ABC", [](TDataSet& t) { t.close(); },
                               "Cannot perform this operation on a closed dataset", "ABC", dsInactive}),
    [](const auto& i) { return std::string(i.param.name); });

TEST(DataSet, DeleteRereadsTheView) {
    Fixture f("ABCDE");
    f.table.next();
    f.table.deleteRecord();
    // The record after the deleted one takes its place: C becomes current, and D comes in at the
    // bottom to fill the window.
    EXPECT_EQ(f.view(), "A[C]D");
    f.table.last();
    f.table.deleteRecord();
    // E had no record after it, so the one before it, D, becomes current, and the window fills
    // from above with A and C.
    EXPECT_EQ(f.view(), "AC[D]");
    EXPECT_EQ(f.table.recordCount(), 3);
}

TEST(DataSet, DeletingTheLastRecordLeavesAnEmptyTable) {
    Fixture f("A");
    f.table.deleteRecord();
    EXPECT_TRUE(f.table.bof());
    EXPECT_TRUE(f.table.eof());
    EXPECT_EQ(f.link.recordCount(), 0);
    // The table is still open with its fields, and with no record to read from they give null
    // rather than an error.
    EXPECT_TRUE(f.table.field(0)->isNull());
}

struct ClosedCase {
    const char* name;
    std::function<void(TDataSet&)> op;
};
class ClosedDataSet : public testing::TestWithParam<ClosedCase> {};

TEST_P(ClosedDataSet, RefusesTheOperation) {
    // The table is built with rows but left closed, so a refusal can only come from its state and
    // not from a lack of records.
    TMemoryTable table(nullptr, makeSchema("Name alpha(5)"), letters("AB"));
    try {
        GetParam().op(table);
        FAIL() << "operation succeeded";
    } catch (const EDatabaseError& e) {
        EXPECT_EQ(e.message(), "Cannot perform this operation on a closed dataset");
    }
    EXPECT_EQ(table.state(), dsInactive);
}

INSTANTIATE_TEST_SUITE_P(, ClosedDataSet,
                         testing::Values(ClosedCase{"First", [](TDataSet& t) { t.first(); }},
                                         ClosedCase{"Next", [](TDataSet& t) { t.next(); }},
                                         ClosedCase{"Edit", [](TDataSet& t) { t.edit(); }},
                                         ClosedCase{"Insert", [](TDataSet& t) { t.insert(); }},
                                         ClosedCase{"Refresh", [](TDataSet& t) { t.refresh(); }}),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(DataSet, PostAndCancelOutsideEditDoNothing) {
    Fixture f("AB");
    f.table.post();
    f.table.cancel();
    EXPECT_EQ(f.table.state(), dsBrowse);
    // Neither call reaches the links in browse state: no event at all is heard.
    EXPECT_EQ(f.link.joined(), "");
}

TEST(DataSet, ReadOnlyTableRefusesEditAndInsert) {
    Fixture f("AB");
    // The switch is made in the store after the table was opened, and the operations below must
    // still obey it.
    f.table.store()->canModify = false;
    // The four methods share one signature, which is what lets their member pointers stand
    // together in one list.
    for (auto op : {&TDataSet::edit, &TDataSet::insert, &TDataSet::append, &TDataSet::deleteRecord}) {
        try {
            (f.table.*op)();
            // ADD_FAILURE() records the failure and goes on, so the remaining operations are still
            // tried; FAIL() would leave the test at the first one.
            ADD_FAILURE() << "operation succeeded";
        } catch (const EDatabaseError& e) {
            EXPECT_EQ(e.message(), "Cannot modify a read-only dataset");
        }
        EXPECT_EQ(f.table.state(), dsBrowse);
    }
    EXPECT_FALSE(f.table.canModify());
}

TEST(DataSet, EditIsRefusedWhileAnotherSessionHoldsTheLock) {
    Fixture f("ABC");
    TMemoryTable other(nullptr);
    // The lock belongs to a session, so the second table needs another number to count as another
    // user. The number comes back in the error text below.
    other.setSession(2);
    // Both tables work on one store, as two programs on one table file.
    const_cast<std::shared_ptr<test_support::MemoryStore>&>(other.store()) = f.table.store();
    // The store must be replaced before this open, so that the table reads and locks the shared
    // rows.
    other.open();
    other.edit();
    try {
        f.table.edit();
        FAIL() << "edit succeeded";
    } catch (const EDBEngineError& e) {
        EXPECT_EQ(e.message(), "Record locked by another user.\nUser: session 2");
    }
    EXPECT_EQ(f.table.state(), dsBrowse);
    // Cancelling gives the lock back, and the same edit() that was just refused now succeeds.
    other.cancel();
    f.table.edit();
    EXPECT_EQ(f.table.state(), dsEdit);
}

TEST(DataSet, RefreshShowsChangesMadeElsewhere) {
    Fixture f("ABC");
    // The row is changed in the store itself, behind the dataset's back, with its version raised
    // as a write would do.
    f.table.store()->rows[1].values[0] = std::string("Q");
    ++f.table.store()->rows[1].version;
    f.table.store()->changedElsewhere();
    // The window holds records already read, so the old B is still shown until refresh() reads
    // them again.
    EXPECT_EQ(f.view(), "[A]BC");
    f.table.refresh();
    EXPECT_EQ(f.view(), "[A]QC");
}

TEST(DataSet, EventsOfMovesAndEdits) {
    Fixture f("ABCDE");
    f.table.next();
    // B was already in the window, so the move is reported as a scroll of 0 rows; the next one,
    // from B to D, moves the window by one.
    EXPECT_EQ(f.link.joined(), "check scroll:0");
    f.link.clearEvents();
    f.table.moveBy(2);  // D comes into view, A leaves it
    EXPECT_EQ(f.link.joined(), "check scroll:1");
    f.link.clearEvents();
    f.table.edit();
    EXPECT_EQ(f.link.joined(), "check editing record");
    f.link.clearEvents();
    f.table.field(1)->setAsInteger(9);
    EXPECT_EQ(f.link.joined(), "field:Qty");
    f.link.clearEvents();
    f.table.cancel();
    // Cancelling gives no "check" first, unlike the moves and edit() above; the links hear of the
    // return to browsing and then of the changed data.
    EXPECT_EQ(f.link.joined(), "browsing change");
    f.link.clearEvents();
    f.table.close();
    EXPECT_EQ(f.link.joined(), "inactive");
}

TEST(DataSource, DisabledSourceMakesLinksInactiveAndSilent) {
    Fixture f("ABC");
    f.source.setEnabled(false);
    EXPECT_FALSE(f.link.active());
    EXPECT_EQ(f.source.state(), dsInactive);
    f.link.clearEvents();
    // The table itself still moves. The disabled source only keeps its links from hearing about
    // it.
    f.table.next();
    EXPECT_EQ(f.link.joined(), "");
    f.source.setEnabled(true);
    EXPECT_TRUE(f.link.active());
}

TEST(DataSource, AutoEditDecidesWhetherTypingStartsAnEdit) {
    Fixture f("ABC");
    f.source.setAutoEdit(false);
    // With automatic editing off, the link's request is turned down by its return value, without
    // an exception, and the table stays in browse.
    EXPECT_FALSE(f.link.edit());
    EXPECT_EQ(f.table.state(), dsBrowse);
    f.source.setAutoEdit(true);
    EXPECT_TRUE(f.link.edit());
    EXPECT_EQ(f.table.state(), dsEdit);
}

TEST(DataSource, ReferencesAreClearedWhenTheirTargetGoesAway) {
    TComponent* form = nullptr;
    // The table and source are made with new because the order in which they go away is what is
    // being tested. Their owner is null, so the test has to delete both itself.
    auto* table = new TMemoryTable(form, makeSchema("Name alpha(5)"), letters("AB"));
    auto* source = new TDataSource(nullptr);
    RecordingLink link;
    source->setDataSet(table);
    link.setDataSource(source);
    table->open();
    EXPECT_TRUE(link.active());
    // The table is deleted while open and still connected. The source must forget it and the link
    // turn inactive, or both would keep a dangling pointer.
    delete table;
    EXPECT_EQ(source->dataSet(), nullptr);
    EXPECT_FALSE(link.active());
    delete source;
    EXPECT_EQ(link.dataSource(), nullptr);
}

TEST(Buffers, ReadOnlyWhatTheLinksShow) {
    // With 100000 rows, an operation that read through the table instead of one window would far
    // exceed the limit of 32 fetches.
    std::vector<engine::Record> rows(100000, engine::Record{std::string("R"), std::int64_t{1}});
    TMemoryTable table(nullptr, makeSchema("Name alpha(5); Qty long"), rows);
    TDataSource source(nullptr);
    // Two links share one dataset: the grid asks for 30 rows, while the navigator keeps its
    // default and shows one. The buffers follow the larger need.
    RecordingLink grid, navigator;
    source.setDataSet(&table);
    grid.setBufferCount(30);
    grid.setDataSource(&source);
    navigator.setDataSource(&source);
    // Each operation fetches the records of the window, plus at most two landings of the
    // cursor back on a record the window already holds.
    const long long window = 30 + 2;
    // Takes the store's fetch counter before and after the operation, so each limit below applies
    // to that one operation alone.
    auto fetchedBy = [&](const std::function<void()>& op) {
        const long long before = table.store()->fetchCount;
        op();
        return table.store()->fetchCount - before;
    };
    EXPECT_LE(fetchedBy([&] { table.open(); }), window);
    EXPECT_EQ(table.bufferedRecordCount(), 30);
    EXPECT_LE(fetchedBy([&] { table.last(); }), window);
    EXPECT_EQ(table.recNo(), 100000);
    EXPECT_LE(fetchedBy([&] { table.moveBy(-30); }), window);
    EXPECT_LE(fetchedBy([&] { table.setRecNo(50000); }), window);
    EXPECT_EQ(table.recNo(), 50000);
    // The target lies 5000 records away, so keeping to 32 fetches proves the dataset jumps there
    // rather than reading every record on the way.
    EXPECT_LE(fetchedBy([&] { table.moveBy(5000); }), window);
    EXPECT_EQ(table.recNo(), 55000);
    EXPECT_LE(fetchedBy([&] { table.next(); }), 2);
    EXPECT_EQ(navigator.recordCount(), 1);
    EXPECT_EQ(grid.recordCount(), 30);
}

TEST(DataSet, RecordDeletedElsewhereIsReportedAtEditAndTheViewReread) {
    Fixture f("ABCDE");
    f.table.next();
    f.table.store()->rows.erase(f.table.store()->rows.begin() + 1);  // another program deletes B
    f.table.store()->changedElsewhere();
    EXPECT_EQ(f.view(), "A[B]C");  // not seen until the engine is asked
    try {
        f.table.edit();
        FAIL() << "edit succeeded";
    } catch (const EDBEngineError& e) {
        EXPECT_EQ(e.message(), "Record deleted by another user.");
    }
    EXPECT_EQ(f.table.state(), dsBrowse);
    // The failed edit also rereads the window: B is gone, and C, which followed it, is now
    // current.
    EXPECT_EQ(f.view(), "A[C]D");
}

TEST(DataSet, ScrollingPastARecordDeletedElsewhereShowsWhatRemains) {
    Fixture f("ABCDE");
    // The jump puts C in the middle of the window, so the record about to be erased is one the
    // window already holds.
    f.table.setRecNo(3);
    ASSERT_EQ(f.view(), "B[C]D");
    f.table.store()->rows.erase(f.table.store()->rows.begin() + 1);  // another program deletes B
    f.table.store()->changedElsewhere();
    // moveBy() returns the steps really made, with their sign. Two were asked for, but with B gone
    // only A lies before C.
    EXPECT_EQ(f.table.moveBy(-2), -1);  // only A is left before C
    EXPECT_EQ(f.view(), "[A]CD");
    EXPECT_TRUE(f.table.bof());
    EXPECT_EQ(f.table.recNo(), 1);
}

TEST(Buffers, GrowingTheWindowKeepsTheCurrentRecord) {
    Fixture f("ABCDEFGH");
    f.table.next();
    f.link.setBufferCount(5);
    EXPECT_EQ(f.table.bufferCount(), 5);
    // The window grows downwards: A, B and C stay where they were, and D and E are added below.
    EXPECT_EQ(f.view(), "A[B]CDE");
    f.link.setBufferCount(2);
    EXPECT_EQ(f.view(), "A[B]");
    EXPECT_EQ(f.table.recNo(), 2);
}

TEST(Buffers, ShrinkingTheWindowKeepsTheCurrentRecordAndReadsNoWindow) {
    Fixture f("ABCDEFGH");
    f.link.setBufferCount(6);
    // E is the fifth of the six rows already shown, so this moves within the window without
    // scrolling.
    f.table.moveBy(4);
    ASSERT_EQ(f.view(), "ABCD[E]F");
    const long long fetched = f.table.store()->fetchCount;
    f.link.setBufferCount(3);
    // Keeping the first three rows would lose E. The window is cut so that E becomes its last row:
    // A and B go from the top and F from the bottom.
    EXPECT_EQ(f.view(), "CD[E]");
    // The cursor, left on F, steps back onto the window: one record, not a new window.
    EXPECT_LE(f.table.store()->fetchCount - fetched, 1);
    EXPECT_EQ(f.table.recNo(), 5);
    f.table.next();
    EXPECT_EQ(f.view(), "DE[F]") << "the window moves on from where it was cut";
}

namespace {

/// Hears the operation brackets: how many there were, whether they are closed, and whether
/// any other event came outside one.
class BracketLink : public TDataLink {
public:
    // Raised by each operation start and lowered by each end, so zero means no operation is under
    // way.
    int depth = 0;
    int brackets = 0;
    int inside = 0;
    int outside = 0;

protected:
    void operationStarted() override {
        // Only a start at depth 0 counts. One operation inside another takes the depth from 1 to 2
        // and back and still counts as a single bracket.
        if (depth++ == 0) ++brackets;
    }
    void operationEnded() override { --depth; }
    void activeChanged() override { heard(); }
    void editingChanged() override { heard(); }
    void dataSetChanged() override { heard(); }
    void dataSetScrolled(int) override { heard(); }
    void recordChanged(TField*) override { heard(); }
    void layoutChanged() override { heard(); }

private:
    // The conditional picks one of the two counters as an lvalue, and the increment applies to
    // that one.
    void heard() { ++(depth > 0 ? inside : outside); }
};

struct BracketCase {
    const char* name;
    std::function<void(TMemoryTable&)> setUp;  ///< before listening
    std::function<void(TMemoryTable&)> operation;
};

class Brackets : public testing::TestWithParam<BracketCase> {};

}  // namespace

// Every operation, however many steps it takes inside, reaches a link as one bracket that
// holds all its events: a control can show the outcome once.
TEST_P(Brackets, OneBracketHoldsEveryEventOfAnOperation) {
    const BracketCase& c = GetParam();
    Fixture f("ABCDE");
    // An empty function means the case needs no preparation. This runs before the listening link
    // exists, so the link does not hear it.
    if (c.setUp) c.setUp(f.table);
    BracketLink brackets;
    brackets.setDataSource(&f.source);
    // Only this counter is reset. Joining must therefore open no bracket of its own, as the check
    // below wants exactly one in all.
    brackets.outside = 0;  // joining told it the state: not part of the operation
    c.operation(f.table);
    EXPECT_EQ(brackets.brackets, 1);
    EXPECT_EQ(brackets.depth, 0);
    // Guards against an empty success: with no event heard at all, the check for events outside a
    // bracket would pass without proving anything.
    EXPECT_GT(brackets.inside, 0);
    EXPECT_EQ(brackets.outside, 0);
}

namespace {

// Leaves the table in dsEdit with Z in the first field and nothing posted, as the post, cancel and
// move cases need.
void typeZ(TMemoryTable& t) {
    t.edit();
    t.field(0)->setText("Z");
}

}  // namespace

// The cases with typeZ before a move or an append matter most: posting the edit and then moving
// are two steps, yet must reach the link as one bracket. Open closes the table first because the
// fixture has already opened it.
INSTANTIATE_TEST_SUITE_P(
    , Brackets,
    testing::Values(BracketCase{"Next", nullptr, [](TMemoryTable& t) { t.next(); }},
                    BracketCase{"MoveByFar", nullptr, [](TMemoryTable& t) { t.moveBy(4); }},
                    BracketCase{"Last", nullptr, [](TMemoryTable& t) { t.last(); }},
                    BracketCase{"First", [](TMemoryTable& t) { t.last(); }, [](TMemoryTable& t) { t.first(); }},
                    BracketCase{"SetRecNo", nullptr, [](TMemoryTable& t) { t.setRecNo(4); }},
                    BracketCase{"Edit", nullptr, [](TMemoryTable& t) { t.edit(); }},
                    BracketCase{"Post", typeZ, [](TMemoryTable& t) { t.post(); }},
                    BracketCase{"NextPostingAnEdit", typeZ, [](TMemoryTable& t) { t.next(); }},
                    BracketCase{"Cancel", typeZ, [](TMemoryTable& t) { t.cancel(); }},
                    BracketCase{"Insert", nullptr, [](TMemoryTable& t) { t.insert(); }},
                    BracketCase{"AppendAfterAnEdit", typeZ, [](TMemoryTable& t) { t.append(); }},
                    BracketCase{"Delete", nullptr, [](TMemoryTable& t) { t.deleteRecord(); }},
                    BracketCase{"Refresh", nullptr, [](TMemoryTable& t) { t.refresh(); }},
                    BracketCase{"Close", nullptr, [](TMemoryTable& t) { t.close(); }},
                    BracketCase{"Open", [](TMemoryTable& t) { t.close(); }, [](TMemoryTable& t) { t.open(); }}),
    [](const auto& i) { return std::string(i.param.name); });

TEST(DataSet, FailedOperationStillClosesItsBracket) {
    Fixture f("ABC");
    typeZ(f.table);
    BracketLink brackets;
    brackets.setDataSource(&f.source);
    // next() has to post the pending Z first, and that write is where the failure strikes.
    f.table.cursor()->injectFailure(MemoryCursor::Op::Modify,
                                    engine::Status::error(engine::RecordChanged, "Record changed by another user."));
    EXPECT_THROW(f.table.next(), EDBEngineError);
    EXPECT_EQ(brackets.brackets, 1);
    // The exception passes through the open operation, and its end must still be told, or a
    // control waiting for it would go on waiting.
    EXPECT_EQ(brackets.depth, 0);
    EXPECT_EQ(f.table.state(), dsEdit);
}

// The engine's failures reach the caller with their text, instead of a made-up value.
TEST(DataSet, RecNoReportsTheEnginesFailure) {
    Fixture f("ABC");
    f.table.next();
    f.table.refresh();  // the number kept since opening is dropped: the engine is asked
    f.table.cursor()->injectFailure(MemoryCursor::Op::SeqNo,
                                    engine::Status::error(engine::IoError, "I/O error.", "Table: T.DB"));
    EXPECT_EQ(messageOf<EDBEngineError>([&] { f.table.recNo(); }), "I/O error.\nTable: T.DB");
    EXPECT_EQ(f.table.recNo(), 2);  // a passing failure: asked again, the engine answers
}

TEST(DataSet, EditThatCannotReadTheRecordReportsItAndReleasesTheLock) {
    Fixture f("ABC");
    // The failure strikes the read that edit() makes of the record, so the edit breaks off and the
    // lock it takes must not stay behind.
    f.table.cursor()->injectFailure(MemoryCursor::Op::Read,
                                    engine::Status::error(engine::IoError, "I/O error.", "Table: T.DB"));
    EXPECT_EQ(messageOf<EDBEngineError>([&] { f.table.edit(); }), "I/O error.\nTable: T.DB");
    EXPECT_EQ(f.table.state(), dsBrowse);
    // The lock went back: another session can edit the record.
    TMemoryTable other(nullptr);
    other.setSession(2);
    const_cast<std::shared_ptr<test_support::MemoryStore>&>(other.store()) = f.table.store();
    other.open();
    // Were the lock still held by the first table's session, this would throw, as it does in the
    // test of two sessions above.
    other.edit();
    EXPECT_EQ(other.state(), dsEdit);
}

namespace {

/// The table's own figures for the dataset's current record: its number and the count.
std::pair<long long, long long> truth(TMemoryTable& t) {
    const auto& rows = t.store()->rows;
    const std::string name = t.field(0)->asString().toStdString();
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (std::get<std::string>(rows[i].values[0]) == name)
            return {static_cast<long long>(i) + 1, static_cast<long long>(rows.size())};
    return {-1, static_cast<long long>(rows.size())};
}

/// Engine calls that tell figures: record count and record numbers.
long long figureCalls(const TDataSet& t) {
    const auto calls = t.engineCalls();
    long long n = 0;
    // A name absent from the map counts as no calls, hence find() rather than an index.
    for (const char* name : {"recordCount", "seqNo"})
        if (auto it = calls.find(name); it != calls.end()) n += it->second;
    return n;
}

// Where Name is the key this can also move the record: E renamed "Zz" goes from number 5 to the
// end.
void rename(TDataSet& t, const char* name) {
    t.edit();
    t.field(0)->setAsString(QString::fromLatin1(name));
    t.post();
}

// In a keyed table the new record's place follows from its name, whichever of append and insert
// opened it; without a key it goes last.
void add(TDataSet& t, bool append, const char* name) {
    append ? t.append() : t.insert();
    t.field(0)->setAsString(QString::fromLatin1(name));
    t.field(1)->setAsInteger(1);
    t.post();
}

struct FigureCase {
    const char* name;
    // Chooses the schema: with a key the records stand in order of Name, without one they stay in
    // the order they were added.
    bool keyed;
    std::function<void(TDataSet&)> act;  ///< starts on record 5 of "ABCDEFGHIJ"
    bool asks;  ///< what the dataset knew does not tell the figures: the engine is asked once
};

class Figures : public testing::TestWithParam<FigureCase> {};

}  // namespace

// After the dataset's own moves and writes the record number and count it shows are the
// table's, and (unless nothing it knew tells them) they cost no engine call.
TEST_P(Figures, FollowOwnMovesAndWritesExactly) {
    const FigureCase& c = GetParam();
    Fixture f("ABCDEFGHIJ", 3, c.keyed ? "Name alpha(20) key; Qty short" : "Name alpha(20) required; Qty short");
    // The position and both figures are settled before the calls are counted, so the case starts
    // with a dataset that already knows them.
    f.table.setRecNo(5);
    ASSERT_EQ(f.table.recNo(), 5);
    ASSERT_EQ(f.table.recordCount(), 10);
    const long long before = figureCalls(f.table);
    c.act(f.table);
    const auto [no, count] = truth(f.table);
    // Both figures are read before the calls are compared, so a call made only when a figure is
    // asked for is counted too. The window check below comes after and stays out of the count.
    EXPECT_EQ(f.table.recNo(), no);
    EXPECT_EQ(f.table.recordCount(), count);
    EXPECT_EQ(figureCalls(f.table) - before, c.asks ? 1 : 0);
    // Every record of the window is numbered right, not only the current one.
    for (int i = 0; i < f.link.recordCount(); ++i) {
        // Moving the active record changes what both recNo() and truth() read, so each row is
        // compared with its own place in the table.
        f.link.setActiveRecord(i);
        EXPECT_EQ(f.table.recNo(), truth(f.table).first) << "window row " << i;
    }
}

// The act starts on E with D and F beside it. "Dz" falls between D and E, where the window shows
// its number to be 5, so no call is needed. "Bz" belongs between B and C, outside the window, so
// the engine must be asked. In the same way E renamed "Cz" only passes D, while "Zz" takes it out
// of sight.
INSTANTIATE_TEST_SUITE_P(
    DataSet, Figures,
    testing::Values(FigureCase{"InsertKeyedMiddle", true, [](TDataSet& t) { add(t, false, "Bz"); }, true},
                    FigureCase{"InsertKeyedFirst", true, [](TDataSet& t) { add(t, false, "0"); }, true},
                    FigureCase{"InsertKeyedBesideItsPlace", true, [](TDataSet& t) { add(t, false, "Dz"); }, false},
                    FigureCase{"AppendKeyedLast", true, [](TDataSet& t) { add(t, true, "Zz"); }, false},
                    FigureCase{"AppendKeyedMiddle", true, [](TDataSet& t) { add(t, true, "Cc"); }, true},
                    FigureCase{"InsertPlainGoesLast", false, [](TDataSet& t) { add(t, false, "Q"); }, false},
                    FigureCase{"AppendPlain", false, [](TDataSet& t) { add(t, true, "Q"); }, false},
                    FigureCase{"DeleteFirst", false,
                               [](TDataSet& t) {
                                   t.first();
                                   t.deleteRecord();
                               },
                               false},
                    FigureCase{"DeleteMiddle", true, [](TDataSet& t) { t.deleteRecord(); }, false},
                    FigureCase{"DeleteLast", false,
                               [](TDataSet& t) {
                                   t.last();
                                   t.deleteRecord();
                               },
                               false},
                    FigureCase{"DeleteAll", false,
                               [](TDataSet& t) {
                                   // Starts on E: the first six deletes take E to J, the last four
                                   // take D back to A. It so covers both a following record moving
                                   // up and a step back at the end.
                                   for (int i = 0; i < 10; ++i) t.deleteRecord();
                               },
                               false},
                    FigureCase{"EditOtherField", true,
                               [](TDataSet& t) {
                                   t.edit();
                                   t.field(1)->setAsInteger(99);
                                   t.post();
                               },
                               false},
                    FigureCase{"EditPlainName", false, [](TDataSet& t) { rename(t, "Zz"); }, false},
                    FigureCase{"EditKeyNear", true, [](TDataSet& t) { rename(t, "Cz"); }, false},
                    FigureCase{"EditKeyFar", true, [](TDataSet& t) { rename(t, "Zz"); }, true},
                    FigureCase{"EditThenNext", true,
                               [](TDataSet& t) {
                                   // The first next() posts the edit and moves to F, the second
                                   // goes on to G, so the number must be 7.
                                   t.edit();
                                   t.field(1)->setAsInteger(7);
                                   t.next();
                                   t.next();
                               },
                               false},
                    FigureCase{"CancelInsert", true,
                               [](TDataSet& t) {
                                   t.insert();
                                   t.cancel();
                               },
                               false},
                    FigureCase{"CancelAppend", true,
                               [](TDataSet& t) {
                                   // Cancelling the append lands on J, so prior() gives I, number
                                   // 9.
                                   t.append();
                                   t.cancel();
                                   t.prior();
                               },
                               false},
                    FigureCase{"ScrollForward", false,
                               [](TDataSet& t) {
                                   t.next();
                                   t.next();
                                   t.next();
                               },
                               false},
                    FigureCase{"ScrollBack", false, [](TDataSet& t) { t.moveBy(-3); }, false},
                    FigureCase{"NextAtLast", false,
                               [](TDataSet& t) {
                                   t.last();
                                   t.next();
                               },
                               false},
                    FigureCase{"PriorAtFirst", false,
                               [](TDataSet& t) {
                                   t.first();
                                   t.prior();
                               },
                               false},
                    FigureCase{"JumpForward", false, [](TDataSet& t) { t.moveBy(4); }, false},
                    FigureCase{"JumpBack", false, [](TDataSet& t) { t.moveBy(-4); }, false},
                    FigureCase{"JumpPastEnd", false, [](TDataSet& t) { t.moveBy(100); }, false},
                    FigureCase{"JumpPastStart", false, [](TDataSet& t) { t.moveBy(-100); }, false},
                    FigureCase{"LastThenFirst", false,
                               [](TDataSet& t) {
                                   // Goes from a position counted from the end to one counted from
                                   // the start: B must come out as number 2.
                                   t.last();
                                   t.first();
                                   t.next();
                               },
                               false},
                    FigureCase{"SetRecNoPastEnd", false, [](TDataSet& t) { t.setRecNo(50); }, false}),
    [](const auto& i) { return std::string(i.param.name); });

struct OthersCase {
    const char* name;
    std::function<void(MemoryCursor&)> write;  ///< another session's write; it stands on record 3
};

class OthersWrites : public testing::TestWithParam<OthersCase> {};

// What another session wrote shows at the user's next move: the figures kept so far are
// dropped and asked again.
TEST_P(OthersWrites, ShowAfterTheNextMove) {
    Fixture f("ABCDEFGHIJ");
    f.table.setRecNo(5);
    ASSERT_EQ(f.table.recNo(), 5);
    ASSERT_EQ(f.table.recordCount(), 10);
    // A second cursor on the same store under session 2, so its writes count as another user's and
    // do not pass through the dataset.
    MemoryCursor other(f.table.store(), 2);
    ASSERT_TRUE(other.setSeqNo(3).ok());
    // An ASSERT that fails inside the lambda returns only from the lambda; the failure is recorded
    // and the test goes on.
    GetParam().write(other);
    // The move is what brings the other session's write to light. In DeleteBefore, C is removed,
    // so going from E to F must show 5 of 9, where the old figures would have given 6 of 10.
    f.table.next();
    const auto [no, count] = truth(f.table);
    EXPECT_EQ(f.table.recNo(), no);
    EXPECT_EQ(f.table.recordCount(), count);
}

INSTANTIATE_TEST_SUITE_P(DataSet, OthersWrites,
                         testing::Values(OthersCase{"Insert",
                                                    [](MemoryCursor& c) {
                                                        ASSERT_TRUE(c.insert({std::string("Q"), std::int64_t{1}}).ok());
                                                    }},
                                         OthersCase{"DeleteBefore",
                                                    [](MemoryCursor& c) { ASSERT_TRUE(c.remove().ok()); }},
                                         OthersCase{"DeleteTwo",
                                                    [](MemoryCursor& c) {
                                                        ASSERT_TRUE(c.remove().ok());
                                                        ASSERT_TRUE(c.remove().ok());
                                                    }}),
                         [](const auto& i) { return std::string(i.param.name); });
