// grid_keys_test.cpp — the grid's key table: each row starts from a record, a column and a
// prepared state, presses one key, and checks the current record, the column, the state
// and what the table holds. Then the sequences the table cannot show: Down on the last
// record appending once, Esc's two steps, Enter, and Ctrl+Delete's confirmation.
#include "grid_fixture.h"

#include <QProcess>

using namespace grid_test;

// Checks what each navigation and editing key does to the grid's current record, column, dataset
// state and stored rows. Most tests build their own GridFixture, whose default table holds 30
// records in three columns, then press keys through it and read the result from the grid, the
// table and the backing store. A data-driven table covers single key presses, while the other
// tests follow sequences in which one key's outcome is the next one's starting point. A row that
// is being inserted or edited reaches the store only when it is posted, so the tests compare field
// values and stored values separately. The last two check the default options, one of them in a
// child process with another system language.
class GridKeysTest : public QObject {
    Q_OBJECT

private slots:
    // QtTest pairs a slot with the one of the same name plus _data and runs the test once per row
    // that slot adds, so the two names must change together.
    void keyTable_data();
    void keyTable();
    void homeEndWithOneColumn_data();
    void homeEndWithOneColumn();
    void downOnLastAppendsOnce();
    void downOnLastOfReadOnlyTableStays();
    void tabWrapsAndAppends();
    void escapeRevertsThenCancels();
    void enterStoresAndToggles();
    void moveAfterTypingPosts();
    void ctrlDeleteAsksFirst_data();
    void ctrlDeleteAsksFirst();
    void tabLeavesGridWithoutDgTabs();
    void defaultOptions();
    void koreanSystemShowsEditorAlways();
};

// Prepared states: "" browse; "insert" Insert pressed; "append" Down on the last record;
// "typed" "Z" typed into the current cell (edit state, text not yet stored).
void GridKeysTest::keyTable_data() {
    // The names here are what QFETCH looks up in keyTable, and each streamed value must have its
    // column's exact type. That is why keys and states are cast to int in the rows.
    QTest::addColumn<QString>("setup");
    QTest::addColumn<int>("startRec");
    QTest::addColumn<int>("startCol");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("mods");
    QTest::addColumn<int>("expectRec");  // -1: on an inserted record
    QTest::addColumn<int>("expectPages");  // added to expectRec, in visible rows
    QTest::addColumn<int>("expectCol");
    QTest::addColumn<int>("expectState");
    QTest::addColumn<int>("expectStored");  // records in the table afterwards

    const int none = Qt::NoModifier, ctrl = Qt::ControlModifier, shift = Qt::ShiftModifier;
    //                                setup     rec col key               mods   rec pg col state     stored
    QTest::newRow("down") << "" << 1 << 0 << int(Qt::Key_Down) << none << 2 << 0 << 0 << int(dsBrowse) << 30;
    QTest::newRow("up") << "" << 5 << 1 << int(Qt::Key_Up) << none << 4 << 0 << 1 << int(dsBrowse) << 30;
    QTest::newRow("up-at-first") << "" << 1 << 0 << int(Qt::Key_Up) << none << 1 << 0 << 0 << int(dsBrowse) << 30;
    QTest::newRow("down-on-last") << "" << 30 << 1 << int(Qt::Key_Down) << none << -1 << 0 << 1 << int(dsInsert) << 30;
    // Expected record is 1 plus one page: with 10 visible rows, record 11.
    QTest::newRow("pgdn") << "" << 1 << 0 << int(Qt::Key_PageDown) << none << 1 << 1 << 0 << int(dsBrowse) << 30;
    QTest::newRow("pgup") << "" << 25 << 0 << int(Qt::Key_PageUp) << none << 25 << -1 << 0 << int(dsBrowse) << 30;
    QTest::newRow("right") << "" << 1 << 0 << int(Qt::Key_Right) << none << 1 << 0 << 1 << int(dsBrowse) << 30;
    // Right stops at the last column, unlike Tab, which goes on to the next record's first column.
    QTest::newRow("right-at-end") << "" << 1 << 2 << int(Qt::Key_Right) << none << 1 << 0 << 2 << int(dsBrowse) << 30;
    QTest::newRow("left") << "" << 1 << 2 << int(Qt::Key_Left) << none << 1 << 0 << 1 << int(dsBrowse) << 30;
    QTest::newRow("home") << "" << 3 << 2 << int(Qt::Key_Home) << none << 3 << 0 << 0 << int(dsBrowse) << 30;
    QTest::newRow("end") << "" << 3 << 0 << int(Qt::Key_End) << none << 3 << 0 << 2 << int(dsBrowse) << 30;
    QTest::newRow("tab") << "" << 3 << 0 << int(Qt::Key_Tab) << none << 3 << 0 << 1 << int(dsBrowse) << 30;
    QTest::newRow("tab-wraps") << "" << 3 << 2 << int(Qt::Key_Tab) << none << 4 << 0 << 0 << int(dsBrowse) << 30;
    QTest::newRow("backtab") << "" << 3 << 1 << int(Qt::Key_Backtab) << shift << 3 << 0 << 0 << int(dsBrowse) << 30;
    QTest::newRow("backtab-wraps") << "" << 3 << 0 << int(Qt::Key_Backtab) << shift << 2 << 0 << 2 << int(dsBrowse)
                                   << 30;
    QTest::newRow("backtab-unshifted") << "" << 3 << 1 << int(Qt::Key_Backtab) << none << 3 << 0 << 0 << int(dsBrowse)
                                       << 30;
    // Without dgMultiSelect Shift+Up / Shift+Down move as Up / Down.
    QTest::newRow("shift-up") << "" << 5 << 1 << int(Qt::Key_Up) << shift << 4 << 0 << 1 << int(dsBrowse) << 30;
    QTest::newRow("shift-down") << "" << 5 << 1 << int(Qt::Key_Down) << shift << 6 << 0 << 1 << int(dsBrowse) << 30;
    QTest::newRow("ctrl-home") << "" << 12 << 1 << int(Qt::Key_Home) << ctrl << 1 << 0 << 1 << int(dsBrowse) << 30;
    QTest::newRow("ctrl-end") << "" << 2 << 1 << int(Qt::Key_End) << ctrl << 30 << 0 << 1 << int(dsBrowse) << 30;
    QTest::newRow("ctrl-up") << "" << 3 << 0 << int(Qt::Key_Up) << ctrl << 1 << 0 << 0 << int(dsBrowse) << 30;
    QTest::newRow("ctrl-pgup") << "" << 3 << 0 << int(Qt::Key_PageUp) << ctrl << 1 << 0 << 0 << int(dsBrowse) << 30;
    // Goes to the last visible row. The window still starts at record 1, so that row's record
    // number equals the row count: 0 plus one page, or 10 with 10 visible rows.
    QTest::newRow("ctrl-down") << "" << 3 << 0 << int(Qt::Key_Down) << ctrl << 0 << 1 << 0 << int(dsBrowse) << 30;
    QTest::newRow("ctrl-pgdn") << "" << 3 << 0 << int(Qt::Key_PageDown) << ctrl << 0 << 1 << 0 << int(dsBrowse) << 30;
    QTest::newRow("ctrl-left") << "" << 3 << 2 << int(Qt::Key_Left) << ctrl << 3 << 0 << 0 << int(dsBrowse) << 30;
    QTest::newRow("ctrl-right") << "" << 3 << 0 << int(Qt::Key_Right) << ctrl << 3 << 0 << 2 << int(dsBrowse) << 30;
    // The inserted row is not counted in the stored records until it is posted, so the count stays
    // 30.
    QTest::newRow("insert") << "" << 3 << 0 << int(Qt::Key_Insert) << none << -1 << 0 << 0 << int(dsInsert) << 30;
    // F2 may open the editor, but opening it alone must not put the dataset into edit state.
    QTest::newRow("f2-no-edit") << "" << 3 << 0 << int(Qt::Key_F2) << none << 3 << 0 << 0 << int(dsBrowse) << 30;
    QTest::newRow("esc-in-browse") << "" << 3 << 0 << int(Qt::Key_Escape) << none << 3 << 0 << 0 << int(dsBrowse) << 30;
    // Leaving an untouched insert cancels it: Up lands above the inserted row, Down below.
    QTest::newRow("insert-up") << "insert" << 3 << 0 << int(Qt::Key_Up) << none << 2 << 0 << 0 << int(dsBrowse) << 30;
    QTest::newRow("insert-down") << "insert" << 3 << 0 << int(Qt::Key_Down) << none << 3 << 0 << 0 << int(dsBrowse)
                                 << 30;
    QTest::newRow("insert-esc") << "insert" << 3 << 0 << int(Qt::Key_Escape) << none << 3 << 0 << 0 << int(dsBrowse)
                                << 30;
    QTest::newRow("append-up") << "append" << 30 << 0 << int(Qt::Key_Up) << none << 30 << 0 << 0 << int(dsBrowse) << 30;
    // Down on an untouched appended row leaves one pending insert and nothing new in the store.
    QTest::newRow("append-down") << "append" << 30 << 0 << int(Qt::Key_Down) << none << -1 << 0 << 0 << int(dsInsert)
                                 << 30;
    QTest::newRow("append-ctrl-home") << "append" << 30 << 0 << int(Qt::Key_Home) << ctrl << 1 << 0 << 0
                                      << int(dsBrowse) << 30;
    // Moving off a changed record posts it (one more record after an insert).
    QTest::newRow("typed-down") << "typed" << 3 << 0 << int(Qt::Key_Down) << none << 4 << 0 << 0 << int(dsBrowse) << 30;
    // The first Esc drops only the typed text, so the record is still in edit state. A second one
    // would cancel the edit.
    QTest::newRow("typed-esc") << "typed" << 3 << 0 << int(Qt::Key_Escape) << none << 3 << 0 << 0 << int(dsEdit) << 30;
    // Changing the column keeps the same record, so nothing is posted and the edit stays open.
    QTest::newRow("typed-tab") << "typed" << 3 << 0 << int(Qt::Key_Tab) << none << 3 << 0 << 1 << int(dsEdit) << 30;
}

// Prepares the state, presses the one key under test, then compares everything the row expects.
// The order matters: the record and column are set first because the prepared states act on the
// current cell, and "append" works only from the last record, 30.
void GridKeysTest::keyTable() {
    QFETCH(QString, setup);
    QFETCH(int, startRec);
    QFETCH(int, startCol);
    QFETCH(int, key);
    QFETCH(int, mods);
    QFETCH(int, expectRec);
    QFETCH(int, expectPages);
    QFETCH(int, expectCol);
    QFETCH(int, expectState);
    QFETCH(int, expectStored);

    GridFixture f;
    f.goTo(startRec);
    f.grid->setSelectedIndex(startCol);
    if (setup == "insert") f.key(Qt::Key_Insert);
    if (setup == "append") f.key(Qt::Key_Down);
    if (setup == "typed") f.type("Z");
    // Guards the preparation itself: if the setup keys had no effect, the row would test a plain
    // browse state under the wrong name.
    if (!setup.isEmpty()) QVERIFY(f.table->state() != dsBrowse);

    f.key(key, Qt::KeyboardModifiers(mods));

    const int rows = f.grid->visibleRowCount();
    // The Ctrl rows that start from record 3 count on the window still starting at record 1, so
    // record 3 has to fit without scrolling.
    QVERIFY(rows >= 4);
    QCOMPARE(int(f.table->state()), expectState);
    // Page rows add whole pages: "pgup" with 10 visible rows expects 25 - 10 = 15. With -1 and no
    // pages there is no record number to compare, and the dsInsert state checked above stands for
    // the new row.
    if (expectRec >= 0 || expectPages != 0) QCOMPARE(f.recNo(), expectRec + expectPages * rows);
    QCOMPARE(f.grid->selectedIndex(), expectCol);
    QCOMPARE(int(f.store().rows.size()), expectStored);
    // No key in the table may raise a message box.
    QVERIFY(f.boxes.empty());
}

void GridKeysTest::homeEndWithOneColumn_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("expectRec");
    QTest::newRow("home") << int(Qt::Key_Home) << 1;
    QTest::newRow("end") << int(Qt::Key_End) << 30;
}

// With a single column, Home and End have no other column to go to and move to the first and last
// record instead. The start at record 10 makes both moves visible.
void GridKeysTest::homeEndWithOneColumn() {
    QFETCH(int, key);
    QFETCH(int, expectRec);
    std::vector<engine::Record> rows;
    for (int i = 0; i < 30; ++i) rows.push_back({letters(i)});
    GridFixture f("Name alpha(10)", rows);
    f.goTo(10);
    f.key(key);
    QCOMPARE(f.recNo(), expectRec);
    QCOMPARE(f.grid->selectedIndex(), 0);
}

void GridKeysTest::downOnLastAppendsOnce() {
    GridFixture f;
    f.goTo(30);
    f.key(Qt::Key_Down);
    QCOMPARE(f.table->state(), dsInsert);
    f.key(Qt::Key_Down);  // nothing typed: no second record
    QCOMPARE(f.table->state(), dsInsert);
    f.type("N");
    f.key(Qt::Key_Down);  // typed: posted, and a new one appended after it
    QCOMPARE(f.table->state(), dsInsert);
    // 30 records plus the posted "N". The second appended row is still pending and not counted.
    QCOMPARE(int(f.store().rows.size()), 31);
    f.key(Qt::Key_Up);  // the untouched second one is cancelled
    QCOMPARE(f.table->state(), dsBrowse);
    QCOMPARE(int(f.store().rows.size()), 31);
    // Up from the cancelled row lands on the record just posted, not on the old record 30.
    QCOMPARE(f.table->fieldByName("Name")->asString(), QString("N"));
}

void GridKeysTest::downOnLastOfReadOnlyTableStays() {
    GridFixture f;
    f.table->close();
    // The flag is changed while the table is closed, so the reopened table has it from the start.
    f.store().canModify = false;
    f.table->open();
    f.table->last();
    f.key(Qt::Key_Down);
    QCOMPARE(f.table->state(), dsBrowse);
    QCOMPARE(f.recNo(), 30LL);
    f.key(Qt::Key_Insert);
    QCOMPARE(f.table->state(), dsBrowse);
}

// Tab in the last column of the last record appends a row and starts it in column 0. Going back
// over the same edge must undo both steps, ending on record 30, column 2, with no row left behind.
void GridKeysTest::tabWrapsAndAppends() {
    GridFixture f;
    f.goTo(30);
    f.grid->setSelectedIndex(2);
    f.key(Qt::Key_Tab);
    QCOMPARE(f.table->state(), dsInsert);
    QCOMPARE(f.grid->selectedIndex(), 0);
    f.key(Qt::Key_Backtab, Qt::ShiftModifier);  // back across the row end: cancels
    QCOMPARE(f.table->state(), dsBrowse);
    QCOMPARE(f.recNo(), 30LL);
    QCOMPARE(f.grid->selectedIndex(), 2);
}

void GridKeysTest::escapeRevertsThenCancels() {
    GridFixture f;
    f.goTo(2);
    f.type("X");
    QVERIFY(f.grid->editorMode());
    // The editor holds "X", not "BX": the first typed character replaces the cell's old text.
    QCOMPARE(f.grid->inplaceEditor()->text(), QString("X"));
    f.key(Qt::Key_Enter);  // stored into the field, editor closed
    QCOMPARE(f.table->fieldByName("Name")->asString(), QString("X"));
    QVERIFY(!f.grid->editorMode());
    f.type("Y");
    f.key(Qt::Key_Escape);  // typed text only: reverted
    QCOMPARE(f.table->state(), dsEdit);
    QCOMPARE(f.table->fieldByName("Name")->asString(), QString("X"));
    QVERIFY(!f.grid->editorMode());
    f.key(Qt::Key_Escape);  // nothing typed: the edit is cancelled
    QCOMPARE(f.table->state(), dsBrowse);
    QCOMPARE(f.table->fieldByName("Name")->asString(), QString("B"));
    // Nothing was posted, so the store kept "B" through both edits.
    QCOMPARE(f.storedName(2), std::string("B"));
}

void GridKeysTest::enterStoresAndToggles() {
    GridFixture f;
    f.key(Qt::Key_Return);
    QVERIFY(f.grid->editorMode());
    QCOMPARE(f.table->state(), dsBrowse);  // opening edits nothing
    QCOMPARE(f.grid->inplaceEditor()->text(), QString("A"));
    f.key(Qt::Key_Return);
    QVERIFY(!f.grid->editorMode());
    f.key(Qt::Key_F2);
    QVERIFY(f.grid->editorMode());
    // Puts the caret after the text, so "Q" is added to "A" instead of replacing it.
    f.key(Qt::Key_End);
    f.type("Q");
    f.key(Qt::Key_Return);
    QVERIFY(!f.grid->editorMode());
    QCOMPARE(f.table->state(), dsEdit);  // stored, not posted
    QCOMPARE(f.table->fieldByName("Name")->asString(), QString("AQ"));
    QCOMPARE(f.storedName(1), std::string("A"));
}

void GridKeysTest::moveAfterTypingPosts() {
    GridFixture f;
    f.goTo(4);
    f.grid->setSelectedIndex(1);
    f.type("77");
    f.key(Qt::Key_Up);
    QCOMPARE(f.table->state(), dsBrowse);
    QCOMPARE(f.recNo(), 3LL);
    // Read from the store, since the cursor is already on record 3. Index 3 is record 4 and value
    // 1 is its second column.
    QCOMPARE(std::get<std::int64_t>(f.store().rows[3].values[1]), std::int64_t(77));
}

void GridKeysTest::ctrlDeleteAsksFirst_data() {
    QTest::addColumn<int>("answer");
    QTest::addColumn<int>("expectStored");
    QTest::addColumn<QString>("expectName");
    QTest::newRow("cancel") << int(ModalResult::Cancel) << 30 << "C";
    // With record 3 ("C") deleted, "D" moves into its place and becomes current, leaving 29
    // records.
    QTest::newRow("ok") << int(ModalResult::OK) << 29 << "D";
}

void GridKeysTest::ctrlDeleteAsksFirst() {
    QFETCH(int, answer);
    QFETCH(int, expectStored);
    QFETCH(QString, expectName);
    GridFixture f;
    // The reply must be set before the key press, because the confirmation is answered while the
    // key is handled.
    f.answer = ModalResult(answer);
    f.goTo(3);
    f.key(Qt::Key_Delete, Qt::ControlModifier);
    // A failed comparison leaves the test here, so the box is not indexed when none was shown.
    QCOMPARE(int(f.boxes.size()), 1);
    QCOMPARE(f.boxes[0].title, QString("Confirm"));
    QCOMPARE(f.boxes[0].text, QString("Delete record?"));
    QCOMPARE(f.boxes[0].type, MsgDlgType::Confirmation);
    QVERIFY(f.boxes[0].hasCancel);
    QCOMPARE(int(f.store().rows.size()), expectStored);
    QCOMPARE(f.table->state(), dsBrowse);
    QCOMPARE(f.table->fieldByName("Name")->asString(), expectName);
}

void GridKeysTest::tabLeavesGridWithoutDgTabs() {
    GridFixture f;
    f.grid->setOptions(defaultGridOptions().exclude(dgTabs));
    // The grid must have the focus first, otherwise Tab could not show that it passes the focus on
    // to the other widget.
    f.grid->widget()->setFocus();
    f.key(Qt::Key_Tab);
    QCOMPARE(f.grid->selectedIndex(), 0);
    QVERIFY(f.other->hasFocus());
}

void GridKeysTest::defaultOptions() {
    GridFixture f;
    const TDBGridOptions o = f.grid->options();
    // Each option is checked by itself, and a failure prints its number.
    for (TDBGridOption on : {dgEditing, dgTitles, dgIndicator, dgColumnResize, dgColLines, dgRowLines, dgTabs,
                             dgConfirmDelete, dgCancelOnExit})
        QVERIFY2(o.contains(on), qPrintable(QString::number(on)));
    for (TDBGridOption off : {dgRowSelect, dgAlwaysShowSelection, dgMultiSelect}) QVERIFY(!o.contains(off));
    // The one default that depends on the system: the editor is always shown only where the
    // language is Korean.
    QCOMPARE(o.contains(dgAlwaysShowEditor), systemPrefersAlwaysShowEditor());
    QCOMPARE(systemPrefersAlwaysShowEditor(), QLocale::system().language() == QLocale::Korean);
}

// The system language is read once per process: the check runs in a child whose locale
// environment says Korean, and there the grid opens with its editor always shown.
void GridKeysTest::koreanSystemShowsEditorAlways() {
    // This variable marks the child. Without it the child would start another child instead of
    // testing the grid.
    if (qEnvironmentVariableIsSet("GRID_TEST_KOREAN_CHILD")) {
        QCOMPARE(QLocale::system().language(), QLocale::Korean);
        GridFixture f;
        QVERIFY(f.grid->options().contains(dgAlwaysShowEditor));
        QVERIFY(f.grid->editorMode());
        // No key was pressed: the editor is open on the first cell from the start.
        QCOMPARE(f.grid->inplaceEditor()->text(), QString("A"));
        return;
    }
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("GRID_TEST_KOREAN_CHILD", "1");
    // LC_ALL takes precedence over the other locale variables, so an inherited one cannot override
    // the Korean setting.
    env.insert("LC_ALL", "ko_KR.UTF-8");
    env.insert("LANG", "ko_KR.UTF-8");
    child.setProcessEnvironment(env);
    // Runs this same program with only this test named, so the child does not repeat the whole
    // suite.
    child.start(QCoreApplication::applicationFilePath(), {"koreanSystemShowsEditorAlways"});
    QVERIFY(child.waitForFinished(60000));
    // A failure in the child shows up only as its exit code, so its output is passed on as the
    // message.
    QVERIFY2(child.exitCode() == 0, child.readAllStandardOutput().constData());
}

// The arguments have to reach the test runner, because the Korean check above selects its single
// test through them.
int main(int argc, char** argv) { return grid_test::run<GridKeysTest>(argc, argv); }
#include "grid_keys_test.moc"
