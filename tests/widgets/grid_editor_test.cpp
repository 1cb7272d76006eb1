// grid_editor_test.cpp — the cell editor: the character filter per field type with its
// beeps, the memo rule (and the other types that never start an edit), the texts of
// large-object cells, dgCancelOnExit, and the focus rule when typed text cannot be stored.
#include "grid_fixture.h"

#include <QClipboard>
#include <QLocale>

using namespace grid_test;

namespace {

// The field order matters: the values in typeRecords() are matched to it by position, and the memo
// test reads the stored Memo value by its index, 7. A new field belongs at the end, with a value
// added to both records.
const char* const kTypesSchema =
    "S alpha(10); I short; L long; F number; M money; B bcd(2); D date; "
    "Memo memo; G graphic; Bl blob; Bt bytes(4); Fm fmtmemo";

// The first record has a value in each of the twelve fields. The second leaves the last five, Memo
// to Fm, as std::monostate, so the same column can be read with a value in row 0 and without one
// in row 1.
std::vector<engine::Record> typeRecords() {
    return {
        {std::string("s"), std::int64_t(5), std::int64_t(6), 1.5, 2.25, std::string("1.50"), std::string("2001-02-03"),
         std::string("long text"), engine::Bytes{1, 2}, engine::Bytes{3}, engine::Bytes{1, 2, 3, 4},
         std::string("fmt")},
        {std::string("t"), std::int64_t(7), std::int64_t(8), 2.5, 3.25, std::string("2.50"), std::string("2001-02-04"),
         std::monostate{}, std::monostate{}, std::monostate{}, std::monostate{}, std::monostate{}},
    };
}

// Looks the column up by its field's name, so the tests don't depend on column positions. The
// match is case-sensitive, and the result is -1 when no column shows that field.
int columnOf(const TDBGrid& grid, const QString& name) {
    for (int i = 0; i < grid.columnCount(); ++i)
        if (grid.columnField(i)->fieldName() == name) return i;
    return -1;
}

// The number rows type and expect this separator instead of a fixed dot, so they hold on systems
// that write 1,5 as well as on those that write 1.5.
QString decimalPoint() { return QLocale::system().decimalPoint(); }

}  // namespace

// Every test function builds its own GridFixture, once for each data row, so no table, grid or
// recorded box carries over from one case to the next. The fixture also resets the beep count,
// which lets a test compare beepCount() with an absolute number.
class GridEditorTest : public QObject {
    Q_OBJECT

private slots:
    void typedCharacters_data();
    void typedCharacters();
    void memoRuleDiscardsEveryChange_data();
    void memoRuleDiscardsEveryChange();
    void largeObjectCellTexts_data();
    void largeObjectCellTexts();
    void cancelOnExit_data();
    void cancelOnExit();
    void textThatCannotBeStoredKeepsFocus();
    void enterWithBadTextShowsErrorAndKeepsText();
    void readOnlyFieldDoesNotEdit();
    void alwaysShowEditor();
    void focusControlSelectsColumn();
    void columnChangeLoadsTheEditor_data();
    void columnChangeLoadsTheEditor();
    void refusedPostTypesIntoTheNamedField();
    void rowSelectHasNoEditor();
    void firstKeyShowsBeforeTheLocksAnswer_data();
    void firstKeyShowsBeforeTheLocksAnswer();
};

// Each row types a string into the first record and gives the text that must remain, the beeps and
// the table state. A character refused by the filter costs one beep and the others still go in:
// "1a2-+e" in the short column loses "a" and "e", which leaves "12-+" and two beeps.
void GridEditorTest::typedCharacters_data() {
    QTest::addColumn<QString>("column");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("expectText");
    QTest::addColumn<int>("expectBeeps");
    QTest::addColumn<int>("expectState");
    const QString dp = decimalPoint();
    QTest::newRow("alpha takes all") << "S"
                                     << "aZ!+ 9"
                                     << "aZ!+ 9" << 0 << int(dsEdit);
    QTest::newRow("short") << "I"
                           << "1a2-+e"
                           << "12-+" << 2 << int(dsEdit);
    QTest::newRow("long") << "L"
                          << "-7x."
                          << "-7" << 2 << int(dsEdit);
    // Number columns differ in the exponent: float and money take "e" or "E", while the bcd row
    // below types "5e" and must lose the "e" with a beep.
    QTest::newRow("float") << "F"
                           << "1" + dp + "5e3x"
                           << "1" + dp + "5e3" << 1 << int(dsEdit);
    QTest::newRow("currency") << "M"
                              << "2E-1q"
                              << "2E-1" << 1 << int(dsEdit);
    QTest::newRow("bcd") << "B"
                         << "1" + dp + "5e"
                         << "1" + dp + "5" << 1 << int(dsEdit);
    QTest::newRow("date takes all") << "D"
                                    << "x/1"
                                    << "x/1" << 0 << int(dsEdit);
    // When the very first character is refused no edit begins: the stored 5 stays in the editor
    // and the table remains in dsBrowse.
    QTest::newRow("short first bad") << "I"
                                     << "x"
                                     << "5" << 1 << int(dsBrowse);
    // From here on the types never start an edit. Unlike a filtered character, typing into them is
    // dropped silently, so the expected beep count is 0 although nothing is accepted.
    QTest::newRow("memo") << "Memo"
                          << "abc"
                          << "(MEMO)" << 0 << int(dsBrowse);
    QTest::newRow("fmtmemo") << "Fm"
                             << "abc"
                             << "(FMTMEMO)" << 0 << int(dsBrowse);
    QTest::newRow("graphic") << "G"
                             << "abc"
                             << "(GRAPHIC)" << 0 << int(dsBrowse);
    QTest::newRow("blob") << "Bl"
                          << "abc"
                          << "(BLOB)" << 0 << int(dsBrowse);
    // The null QString is a marker meaning "same text as before typing". It must stay null and not
    // become "", because the test tells the two apart with isNull().
    QTest::newRow("bytes") << "Bt"
                           << "abc" << QString() << 0 << int(dsBrowse);
}

void GridEditorTest::typedCharacters() {
    QFETCH(QString, column);
    QFETCH(QString, typed);
    QFETCH(QString, expectText);
    QFETCH(int, expectBeeps);
    QFETCH(int, expectState);
    GridFixture f(kTypesSchema, typeRecords(), true, QSize(900, 160));
    const int c = columnOf(*f.grid, column);
    QVERIFY(c >= 0);
    f.grid->setSelectedIndex(c);
    // Has to be read before typing, since it is the expected text for the row that gives none.
    const QString before = f.grid->columnField(c)->displayText();
    f.type(typed);
    // The editor opens in every row, even where the first character is refused or the type can't
    // be edited; only the text and the state tell the cases apart.
    QVERIFY(f.grid->editorMode());
    // Bytes show their display text, whatever it is; only that it did not change counts.
    QCOMPARE(f.grid->inplaceEditor()->text(), expectText.isNull() ? before : expectText);
    QCOMPARE(beepCount(), expectBeeps);
    QCOMPARE(int(f.table->state()), expectState);
}

// Each row is a key that would change the text of an ordinary editor. The modifiers travel as int,
// a type QFETCH can carry without registration, and are turned back into flags when the key is
// sent.
void GridEditorTest::memoRuleDiscardsEveryChange_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("mods");
    QTest::newRow("backspace") << int(Qt::Key_Backspace) << int(Qt::NoModifier);
    QTest::newRow("delete") << int(Qt::Key_Delete) << int(Qt::NoModifier);
    QTest::newRow("paste") << int(Qt::Key_V) << int(Qt::ControlModifier);
    QTest::newRow("shift-insert paste") << int(Qt::Key_Insert) << int(Qt::ShiftModifier);
    QTest::newRow("cut") << int(Qt::Key_X) << int(Qt::ControlModifier);
    QTest::newRow("shift-delete cut") << int(Qt::Key_Delete) << int(Qt::ShiftModifier);
    QTest::newRow("character") << int(Qt::Key_A) << int(Qt::NoModifier);
}

void GridEditorTest::memoRuleDiscardsEveryChange() {
    QFETCH(int, key);
    QFETCH(int, mods);
    GridFixture f(kTypesSchema, typeRecords(), true, QSize(900, 160));
    // Without text on the clipboard the two paste rows would change nothing in any case, and would
    // pass even if the memo rule were broken.
    QGuiApplication::clipboard()->setText(QStringLiteral("pasted"));
    f.grid->setSelectedIndex(columnOf(*f.grid, "Memo"));
    // F2 opens the editor without typing a character, so the key under test is the first one that
    // tries to change the text.
    f.key(Qt::Key_F2);
    QVERIFY(f.grid->editorMode());  // the editor may open on a memo
    // With everything selected, each key has something to remove or replace. Cut does nothing
    // without a selection, and Backspace or Delete could be at an end of the text with nothing to
    // take.
    f.grid->inplaceEditor()->selectAll();
    f.key(key, Qt::KeyboardModifiers(mods));
    QCOMPARE(f.grid->inplaceEditor()->text(), QString("(MEMO)"));
    QCOMPARE(f.table->state(), dsBrowse);
    // The editor shows only the placeholder "(MEMO)", not the memo itself, so storing the editor's
    // text would overwrite the real value. Index 7 is Memo in kTypesSchema.
    QCOMPARE(std::get<std::string>(f.store().rows[0].values[7]), std::string("long text"));
}

// Only the letter case tells a filled cell from an empty one: "(MEMO)" has a value, "(Memo)" has
// none. The comparison must therefore stay case-sensitive.
void GridEditorTest::largeObjectCellTexts_data() {
    QTest::addColumn<QString>("column");
    QTest::addColumn<QString>("withValue");
    QTest::addColumn<QString>("empty");
    QTest::newRow("memo") << "Memo"
                          << "(MEMO)"
                          << "(Memo)";
    QTest::newRow("graphic") << "G"
                             << "(GRAPHIC)"
                             << "(Graphic)";
    QTest::newRow("blob") << "Bl"
                          << "(BLOB)"
                          << "(Blob)";
    QTest::newRow("fmtmemo") << "Fm"
                             << "(FMTMEMO)"
                             << "(FmtMemo)";
}

void GridEditorTest::largeObjectCellTexts() {
    QFETCH(QString, column);
    QFETCH(QString, withValue);
    QFETCH(QString, empty);
    GridFixture f(kTypesSchema, typeRecords(), true, QSize(900, 160));
    const int c = columnOf(*f.grid, column);
    QCOMPARE(f.grid->cellText(c, 0), withValue);
    QCOMPARE(f.grid->cellText(c, 1), empty);
    QCOMPARE(f.grid->cellText(c, 2), QString());  // beyond the records
    // A control check: in the same second record an ordinary field still shows its own value and
    // no placeholder.
    QCOMPARE(f.grid->cellText(columnOf(*f.grid, "S"), 1), QString("t"));
}

// What leaving the grid does. setup: "insert" untouched insert; "insert-typed" insert with
// text typed into Name; "edit-typed" text typed into record 2's Name.
void GridEditorTest::cancelOnExit_data() {
    // The setup name is read in two halves: the start "insert" presses Insert, and the end "typed"
    // types N. So "insert-typed" does both, "edit-typed" only types, and a new name must follow
    // the same pattern.
    QTest::addColumn<QString>("setup");
    QTest::addColumn<bool>("cancelOnExit");
    QTest::addColumn<int>("expectState");
    QTest::addColumn<QString>("expectName");  // the field's value afterwards
    // The name expected here is "B" because cancelling the insert returns to record 2, where the
    // insert began. In the next row the insert survives, so its still empty Name is read instead.
    QTest::newRow("untouched insert cancelled") << "insert" << true << int(dsBrowse) << "B";
    QTest::newRow("option off keeps insert") << "insert" << false << int(dsInsert) << "";
    QTest::newRow("typed insert stored") << "insert-typed" << true << int(dsInsert) << "N";
    QTest::newRow("typed edit stored") << "edit-typed" << true << int(dsEdit) << "N";
}

void GridEditorTest::cancelOnExit() {
    QFETCH(QString, setup);
    QFETCH(bool, cancelOnExit);
    QFETCH(int, expectState);
    QFETCH(QString, expectName);
    GridFixture f;
    f.grid->setOptions(defaultGridOptions().set(dgCancelOnExit, cancelOnExit));
    f.goTo(2);
    if (setup.startsWith("insert")) f.key(Qt::Key_Insert);
    if (setup.endsWith("typed")) f.type("N");
    // Moving the focus is the action under test. Typed text must pass from the editor to the field
    // at this point, and an insert that has received text no longer counts as untouched, so
    // dgCancelOnExit leaves it open.
    f.other->setFocus();
    QCOMPARE(int(f.table->state()), expectState);
    // This reads the field of the record being edited, not the store. In the typed rows it gives
    // "N" while storedName(2) below still gives "B", which shows that leaving the grid stores into
    // the field but does not post.
    QCOMPARE(f.table->fieldByName("Name")->asString(), expectName);
    QCOMPARE(int(f.store().rows.size()), 30);  // nothing posted
    QCOMPARE(f.storedName(2), std::string("B"));
    QVERIFY(f.other->hasFocus());
    QVERIFY(f.boxes.empty());
}

void GridEditorTest::textThatCannotBeStoredKeepsFocus() {
    GridFixture f;
    f.grid->setSelectedIndex(1);
    // All five digits pass the character filter, which judges single characters. The value fails
    // only when it is stored, because 99999 is above the short field's limit of 32767.
    f.type("99999");
    f.other->setFocus();
    // Waits for the focus to return, since that may happen only once events are processed. Either
    // the editor or the grid widget may receive it.
    QTRY_VERIFY(f.grid->inplaceEditor()->hasFocus() || f.grid->widget()->hasFocus());
    QCOMPARE(int(f.boxes.size()), 1);
    QCOMPARE(f.boxes[0].text,
             QString("99999 is not a valid value for field 'Qty'. "
                     "The allowed range is -32768 to 32767."));
    QCOMPARE(f.boxes[0].type, MsgDlgType::Error);
    // The failed store leaves the field at its old value, and the edit remains open so that the
    // text can be corrected.
    QCOMPARE(f.table->fieldByName("Qty")->asInteger(), 1LL);
    QCOMPARE(f.table->state(), dsEdit);
}

void GridEditorTest::enterWithBadTextShowsErrorAndKeepsText() {
    GridFixture f;
    f.goTo(3);
    f.grid->setSelectedIndex(1);
    f.type("70000");
    // Return tries to store the text. The error is raised inside event handling, where the
    // application object catches it and shows it, so it arrives as a recorded box and not as an
    // exception in the test.
    f.key(Qt::Key_Return);
    QCOMPARE(int(f.boxes.size()), 1);
    QVERIFY(f.boxes[0].text.startsWith("70000 is not a valid value for field 'Qty'"));
    QVERIFY(f.grid->editorMode());
    QCOMPARE(f.grid->inplaceEditor()->text(), QString("70000"));
    QCOMPARE(f.table->fieldByName("Qty")->asInteger(), 3LL);
    f.key(Qt::Key_Down);  // the move stores first, fails again, and stays
    // The boxes add up over the whole test, so 2 means exactly one more error for the second
    // attempt.
    QCOMPARE(int(f.boxes.size()), 2);
    QCOMPARE(f.recNo(), 3LL);
}

void GridEditorTest::readOnlyFieldDoesNotEdit() {
    std::vector<engine::Record> rows = {{std::int64_t(1), std::string("a")}};
    GridFixture f("Id autoinc; Name alpha(5)", rows);
    // The key opens the editor on the autoinc field, but the text stays "1" and the table stays in
    // dsBrowse.
    f.type("4");
    QCOMPARE(f.table->state(), dsBrowse);
    QCOMPARE(f.grid->inplaceEditor()->text(), QString("1"));
    f.key(Qt::Key_Escape);
    f.key(Qt::Key_Right);
    // The same grid does start an edit in the Name column, so the refusal above belongs to the
    // field and not to the grid or the table.
    f.type("b");
    QCOMPARE(f.table->state(), dsEdit);
}

void GridEditorTest::alwaysShowEditor() {
    GridFixture f;
    f.grid->setOptions(defaultGridOptions().include(dgAlwaysShowEditor));
    // Taking the focus away and giving it back makes the grid gain it with the option already set;
    // the editor must then be open without F2 or any typing.
    f.other->setFocus();
    f.grid->widget()->setFocus();
    QVERIFY(f.grid->editorMode());
    QCOMPARE(f.grid->inplaceEditor()->text(), QString("A"));
    f.key(Qt::Key_Down);
    QVERIFY(f.grid->editorMode());
    QCOMPARE(f.grid->inplaceEditor()->text(), QString("B"));
    // With this option Escape must not close the editor.
    f.key(Qt::Key_Escape);
    QVERIFY(f.grid->editorMode());
}

// A post that stops at an empty required field hands the focus to that field's column.
void GridEditorTest::focusControlSelectsColumn() {
    GridFixture f("Name alpha(10); Qty short required; Note alpha(5)",
                  {{std::string("A"), std::int64_t(1), std::string("a")}});
    // Starting in column 2, with the focus on another control, means that both the move to column
    // 1 and the return of the focus can only come from the refused post.
    f.grid->setSelectedIndex(2);
    f.other->setFocus();
    f.table->insert();
    f.table->fieldByName("Name")->setAsString("B");
    // The post is called directly, not from a key handler, so the error reaches the test as an
    // exception. Qty is the required field left empty, and the insert stays open after the
    // failure.
    QVERIFY_THROWS_EXCEPTION(EDatabaseError, f.table->post());
    QCOMPARE(f.grid->selectedIndex(), 1);
    QVERIFY(f.grid->widget()->hasFocus() || f.grid->inplaceEditor()->hasFocus());
    QCOMPARE(f.table->state(), dsInsert);
}

// However the current column changes, the open editor then holds the new column's value and
// is named after its field.
void GridEditorTest::columnChangeLoadsTheEditor_data() {
    // Every row starts in column 1 with "Oslo" in the editor. Only the click row sets
    // dgAlwaysShowEditor; the others open the editor with F2.
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("alwaysShowEditor");
    QTest::addColumn<int>("expectColumn");
    QTest::addColumn<QString>("expectText");
    QTest::newRow("key") << "Right" << false << 2 << "n1";
    QTest::newRow("click") << "click" << true << 0 << "A";
    QTest::newRow("program call") << "setSelectedIndex" << false << 0 << "A";
    QTest::newRow("field asks for the focus") << "focusControl" << false << 2 << "n1";
    // Here the index changes but the field does not: City moves from position 1 to 2 and stays
    // current, so the editor must still read "Oslo" and not the Note now expected by position in
    // the other rows.
    QTest::newRow("column moved") << "moveColumn" << false << 2 << "Oslo";
}

void GridEditorTest::columnChangeLoadsTheEditor() {
    QFETCH(QString, how);
    QFETCH(bool, alwaysShowEditor);
    QFETCH(int, expectColumn);
    QFETCH(QString, expectText);
    GridFixture f("Name alpha(10); City alpha(10); Note alpha(10)",
                  {{std::string("A"), std::string("Oslo"), std::string("n1")}});
    f.grid->setOptions(defaultGridOptions().set(dgAlwaysShowEditor, alwaysShowEditor));
    f.grid->setSelectedIndex(1);
    if (!alwaysShowEditor) f.key(Qt::Key_F2);
    QVERIFY(f.grid->editorMode());
    // Confirms that the editor really holds City before the change; otherwise the checks at the
    // end could pass without any reload.
    QCOMPARE(f.grid->inplaceEditor()->text(), QStringLiteral("Oslo"));
    QCOMPARE(f.grid->inplaceEditor()->accessibleName(), QStringLiteral("City"));
    if (how == "Right")
        f.key(Qt::Key_Right);
    else if (how == "click")
        f.click(0, 0);
    else if (how == "setSelectedIndex")
        f.grid->setSelectedIndex(0);
    else if (how == "focusControl")
        f.table->fieldByName("Note")->focusControl();
    else if (how == "moveColumn")
        f.grid->moveColumn(1, 2);  // City stays current, now third
    QCOMPARE(f.grid->selectedIndex(), expectColumn);
    QVERIFY(f.grid->editorMode());
    QCOMPARE(f.grid->inplaceEditor()->text(), expectText);
    QCOMPARE(f.grid->inplaceEditor()->accessibleName(), f.grid->selectedField()->displayName());
    QVERIFY(f.boxes.empty());
}

// A post refused for an empty required field puts the editor on that field: what is typed
// next goes into it, and the text typed before stays in its own field.
void GridEditorTest::refusedPostTypesIntoTheNamedField() {
    GridFixture f("Name alpha(10) required; City alpha(10)", {{std::string("A"), std::string("Oslo")}});
    f.key(Qt::Key_Insert);
    f.key(Qt::Key_Right);
    f.type("Zork");
    // Down leaves the new record and so posts it. Name is still empty, so the post is refused: the
    // record stays in dsInsert and the current column jumps from City back to Name.
    f.key(Qt::Key_Down);
    QCOMPARE(f.boxes.size(), size_t(1));
    QCOMPARE(f.boxes[0].text, QStringLiteral("Field 'Name' must have a value."));
    QCOMPARE(f.table->state(), dsInsert);
    QCOMPARE(f.grid->selectedIndex(), 0);
    // The editor must show Name's empty value. If it still held "Zork", the next store would put
    // City's text into Name.
    QCOMPARE(f.grid->inplaceEditor()->text(), QString());
    f.type("X");
    f.key(Qt::Key_Down);
    QCOMPARE(f.boxes.size(), size_t(1));  // posted: no second box
    QStringList stored;
    // Joins each stored row as "Name|City", so that one comparison checks the number of rows,
    // their order and both fields.
    for (const auto& row : f.store().rows)
        stored << QString::fromStdString(std::get<std::string>(row.values.at(0)) + "|" +
                                         std::get<std::string>(row.values.at(1)));
    QCOMPARE(stored, QStringList({"A|Oslo", "X|Zork"}));
}

void GridEditorTest::rowSelectHasNoEditor() {
    GridFixture f;
    f.grid->setOptions(defaultGridOptions().include(dgRowSelect));
    // F2 and typing are the two ways the other tests open an editor. With dgRowSelect neither may
    // open one or start an edit.
    f.key(Qt::Key_F2);
    f.type("Z");
    QVERIFY(!f.grid->editorMode());
    QCOMPARE(f.table->state(), dsBrowse);
    f.key(Qt::Key_Tab);  // whole rows: Tab goes to the next record
    QCOMPARE(f.recNo(), 2LL);
    QCOMPARE(f.grid->selectedIndex(), 0);
}

// The record's lock answers later (as a server's does, a round trip after the key): the typed
// key shows at once, in edit state. Granted, the edit goes on and posts; granted on a record
// another changed meanwhile, the row shows the stored values where nothing was typed, and the
// post writes the typed text over them; refused, the error is shown once the answer came, the
// typed text stays in the editor and nothing is written, until Esc gives the edit up.
void GridEditorTest::firstKeyShowsBeforeTheLocksAnswer_data() {
    // The word names what happens to record 2 between the typed key and the lock's answer; empty
    // means nothing happens.
    QTest::addColumn<QString>("meanwhile");
    QTest::newRow("granted") << "";
    QTest::newRow("changed by another") << "changed";
    QTest::newRow("refused") << "held";
}

void GridEditorTest::firstKeyShowsBeforeTheLocksAnswer() {
    QFETCH(QString, meanwhile);
    GridFixture f;
    // Must be set before the key is typed, because that key is what asks for the lock. The answer
    // is then held back until lockAnswerIn is set below.
    f.store().locksAnswerLater = true;
    f.goTo(2);
    f.type("Z");
    QCOMPARE(f.grid->inplaceEditor()->text(), QString("Z"));
    QCOMPARE(f.table->state(), dsEdit);
    QVERIFY(f.boxes.empty());

    test_support::MemoryStore::Row& row = f.store().rows.at(1);
    if (meanwhile == "held") f.store().locks[row.id] = 2;  // another session's
    if (meanwhile == "changed") {
        // Qty is changed because the user types only into Name: the new 77 must show up without
        // disturbing the typed "Z". The raised version marks the stored record as newer than the
        // one the grid has read.
        row.values[1] = std::int64_t(77);
        ++row.version;
        f.store().changedElsewhere();
    }
    // Lets the answer in. It has to come after the changes above, so that the answer meets a
    // record already held or changed by the other session.
    f.store().lockAnswerIn = true;
    if (meanwhile == "held") {
        QTRY_COMPARE(int(f.boxes.size()), 1);
        // Only the first line of the message is compared, so details on later lines may vary.
        QCOMPARE(f.boxes[0].text.section('\n', 0, 0), QString("Record locked by another user."));
        QCOMPARE(f.grid->inplaceEditor()->text(), QString("Z"));
        QCOMPARE(f.table->state(), dsEdit);
        f.key(Qt::Key_Down);  // the post is refused again: nothing written, the edit kept
        QCOMPARE(int(f.boxes.size()), 2);
        QCOMPARE(f.storedName(2), std::string("B"));
        QCOMPARE(f.grid->inplaceEditor()->text(), QString("Z"));
        f.key(Qt::Key_Escape);
        f.key(Qt::Key_Escape);
        QCOMPARE(f.table->state(), dsBrowse);
        // Giving up the edit brings back the stored name, so the typed "Z" is gone from the field
        // as well.
        QCOMPARE(f.table->fieldByName("Name")->asString(), QString("B"));
        return;
    }
    // The answer is handled while events run, so the test waits for it before looking at the row.
    QTRY_VERIFY(!f.table->lockPending());
    QVERIFY(f.boxes.empty());
    QCOMPARE(f.grid->inplaceEditor()->text(), QString("Z"));
    QCOMPARE(f.table->fieldByName("Qty")->asInteger(), meanwhile == "changed" ? 77LL : 2LL);
    f.key(Qt::Key_Down);
    QVERIFY(f.boxes.empty());
    QCOMPARE(f.storedName(2), std::string("Z"));
    // The post must not write back the Qty read before the lock was granted: after the other
    // session's change the store keeps 77, not the old 2.
    QCOMPARE(std::get<std::int64_t>(f.store().rows.at(1).values.at(1)), meanwhile == "changed" ? 77 : 2);
    // A finished post also releases its lock; one left behind would keep the record closed to
    // others.
    QVERIFY(f.store().locks.empty());
}

// Goes through the fixture's run() and not a plain QTest main, because the tests that count boxes
// need the application object to catch errors raised in key handlers.
int main(int argc, char** argv) { return grid_test::run<GridEditorTest>(argc, argv); }
#include "grid_editor_test.moc"
