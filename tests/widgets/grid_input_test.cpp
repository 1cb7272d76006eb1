// grid_input_test.cpp — every way text enters a cell follows the same rules: typed keys,
// input-method commits (alone and after a composition), paste by Ctrl+V, Shift+Insert, the
// editor's context menu and the selection clipboard (middle click), and drops. Checked for
// integer, floating-point, BCD, text and memo fields, in browse and edit state and on a table
// that cannot be modified: the field's value, the dataset's state and the beeps. Also Home /
// End under the always-open editor.
#include "grid_fixture.h"
#include "widget_test_util.h"

#include <QClipboard>
#include <QInputMethodEvent>
#include <QLocale>
#include <QMenu>
#include <QMimeData>

using namespace grid_test;

namespace {

// One record: every field empty but the memo, so whatever goes in is the whole value.
const char* const kSchema = "S alpha(10); I short; F number; B bcd(2); Memo memo";
std::vector<engine::Record> records() {
    return {{std::monostate{}, std::monostate{}, std::monostate{}, std::monostate{}, std::string("long text")}};
}

int columnOf(const TDBGrid& grid, const QString& name) {
    for (int i = 0; i < grid.columnCount(); ++i)
        if (grid.columnField(i)->fieldName() == name) return i;
    return -1;
}

QString dp() { return QLocale::system().decimalPoint(); }

// Puts `text` into the open cell editor by `path`; "keys" types it one key at a time, every
// other path brings it in at once.
void enter(GridFixture& f, const QString& path, const QString& text) {
    QLineEdit* editor = f.grid->inplaceEditor();
    const QPoint end(editor->width() - 2, editor->height() / 2);  // after the text
    if (path == "keys") {
        for (QChar c : text) QTest::keyClick(editor, c.toLatin1());
    } else if (path == "commit" || path == "composed commit") {
        if (path == "composed commit") {
            QInputMethodEvent composing(text.left(1), {});
            QApplication::sendEvent(editor, &composing);
        }
        QInputMethodEvent commit;
        commit.setCommitString(text);
        QApplication::sendEvent(editor, &commit);
    } else if (path == "ctrl+v" || path == "shift+insert") {
        QGuiApplication::clipboard()->setText(text);
        if (path == "ctrl+v")
            QTest::keyClick(editor, Qt::Key_V, Qt::ControlModifier);
        else
            QTest::keyClick(editor, Qt::Key_Insert, Qt::ShiftModifier);
    } else if (path == "menu paste") {
        QGuiApplication::clipboard()->setText(text);
        QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, end, editor->mapToGlobal(end));
        QApplication::sendEvent(editor, &menuEvent);
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        QVERIFY(menu);
        QAction* paste = nullptr;
        for (QAction* a : menu->actions())
            if (a->text() == QLatin1String("&Paste")) paste = a;
        QVERIFY(paste);
        saveScreenshot(menu, "cell editor menu");
        if (paste->isEnabled()) paste->trigger();  // disabled where the cell cannot change
        menu->close();
    } else if (path == "middle click") {
        QGuiApplication::clipboard()->setText(text, QClipboard::Selection);
        QTest::mouseClick(editor, Qt::MiddleButton, Qt::NoModifier, end);
    } else if (path == "drop") {
        QMimeData data;
        data.setText(text);
        QDragEnterEvent enterEvent(end, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(editor, &enterEvent);
        QDropEvent drop(QPointF(end), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(editor, &drop);
    } else {
        QFAIL(qPrintable("unknown path " + path));
    }
}

const char* const kPaths[] = {"keys",         "commit",     "composed commit", "ctrl+v",
                              "shift+insert", "menu paste", "middle click",    "drop"};

}  // namespace

class GridInputTest : public QObject {
    Q_OBJECT

private slots:
    void inputPaths_data();
    void inputPaths();
    void edgeKeysUnderAlwaysOpenEditor_data();
    void edgeKeysUnderAlwaysOpenEditor();
};

// Each case once per path. A path that brings its text in at once takes it whole or refuses
// it whole (one beep); typed keys are judged one character at a time, hence their own
// expectations. "value" is the field's text after Enter stored the cell.
void GridInputTest::inputPaths_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("column");
    QTest::addColumn<QString>("setup");  // "", "edit" (record in edit state), "read-only"
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("value");
    QTest::addColumn<int>("state");
    QTest::addColumn<int>("beeps");
    QTest::addColumn<QString>("shown");  // the editor's text after the input
    // A path that brings its text in at once, and typed keys.
    struct Outcome {
        QString shown;
        QString value;
        int state;
        int beeps;
    };
    struct Case {
        const char* name;
        const char* column;
        const char* setup;
        QString text;
        Outcome whole;
        Outcome keys;
    };
    const int browse = dsBrowse, edit = dsEdit;
    const QString decimal = "2" + dp() + "5";
    const Case cases[] = {
        {"integer", "I", "", "-42", {"-42", "-42", edit, 0}, {"-42", "-42", edit, 0}},
        {"integer refused", "I", "", "x9", {"", "", browse, 1}, {"9", "9", edit, 1}},
        {"integer refused in edit", "I", "edit", "9x", {"", "", edit, 1}, {"9", "9", edit, 1}},
        {"float", "F", "", "2e1", {"2e1", "20", edit, 0}, {"2e1", "20", edit, 0}},
        {"float decimal", "F", "", decimal, {decimal, "2.5", edit, 0}, {decimal, "2.5", edit, 0}},
        {"float refused", "F", "", "2x", {"", "", browse, 1}, {"2", "2", edit, 1}},
        {"bcd", "B", "", "7", {"7", "7", edit, 0}, {"7", "7", edit, 0}},
        {"bcd refused", "B", "", "1e", {"", "", browse, 1}, {"1", "1", edit, 1}},
        {"text", "S", "", "a+b", {"a+b", "a+b", edit, 0}, {"a+b", "a+b", edit, 0}},
        {"text in edit", "S", "edit", "zz", {"zz", "zz", edit, 0}, {"zz", "zz", edit, 0}},
        {"memo", "Memo", "", "zz", {"(MEMO)", "long text", browse, 0}, {"(MEMO)", "long text", browse, 0}},
        {"memo in edit", "Memo", "edit", "zz", {"(MEMO)", "long text", edit, 0}, {"(MEMO)", "long text", edit, 0}},
        {"read-only table text", "S", "read-only", "ab", {"", "", browse, 0}, {"", "", browse, 0}},
        {"read-only table integer", "I", "read-only", "x9", {"", "", browse, 1}, {"", "", browse, 1}},
    };
    for (const char* path : kPaths) {
        const bool keys = QLatin1String(path) == QLatin1String("keys");
        for (const Case& c : cases) {
            const Outcome& o = keys ? c.keys : c.whole;
            // Where the table cannot be modified, the menu offers no paste and the cell takes
            // no drop: nothing to refuse, so no beep.
            const QString p = QString::fromLatin1(path);
            const bool offered =
                QLatin1String(c.setup) != QLatin1String("read-only") || (p != "menu paste" && p != "drop");
            QTest::addRow("%s: %s", path, c.name) << p << QString(c.column) << QString(c.setup) << c.text << o.value
                                                  << o.state << (offered ? o.beeps : 0) << o.shown;
        }
    }
}

void GridInputTest::inputPaths() {
    QFETCH(QString, path);
    QFETCH(QString, column);
    QFETCH(QString, setup);
    QFETCH(QString, text);
    QFETCH(QString, value);
    QFETCH(int, state);
    QFETCH(int, beeps);
    QFETCH(QString, shown);
    if (path == "middle click" && !QGuiApplication::clipboard()->supportsSelection())
        QSKIP("this platform has no selection clipboard (the test runs again under X)");
    GridFixture f(kSchema, records());
    if (setup == "read-only") f.store().canModify = false;
    if (setup == "edit") f.table->edit();
    f.grid->setSelectedIndex(columnOf(*f.grid, column));
    f.key(Qt::Key_F2);
    QVERIFY(f.grid->editorMode());
    QLineEdit* editor = f.grid->inplaceEditor();
    editor->selectAll();
    resetBeepCount();

    enter(f, path, text);
    QCOMPARE(editor->text(), shown);
    QCOMPARE(beepCount(), beeps);
    QCOMPARE(int(f.table->state()), state);
    f.key(Qt::Key_Return);  // stores the cell's text into the field
    QCOMPARE(f.table->fieldByName(column)->asString(), value);
    QCOMPARE(int(f.table->state()), state);
    QCOMPARE(std::get<std::string>(f.store().rows[0].values[4]), std::string("long text"));
    QVERIFY(f.boxes.empty());
}

// In the open editor Left and Right move in the text, and at its start / end act as the
// grid's keys: previous / next column. Under the always-open editor Home and End do the
// same: first / last column, or first / last record with one column.
void GridInputTest::edgeKeysUnderAlwaysOpenEditor_data() {
    QTest::addColumn<QString>("schema");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("caret");  // caret before the key; -1: the whole text selected
    QTest::addColumn<int>("expectColumn");
    QTest::addColumn<long long>("expectRecNo");
    QTest::addColumn<int>("expectCaret");  // -1: the key left the cell
    const QString three = QString::fromLatin1(kLetterSchema);
    const QString one = QStringLiteral("Name alpha(10)");
    QTest::newRow("home inside the text") << three << int(Qt::Key_Home) << 1 << 1 << 5LL << 0;
    QTest::newRow("home at the start") << three << int(Qt::Key_Home) << 0 << 0 << 5LL << -1;
    QTest::newRow("home with a selection") << three << int(Qt::Key_Home) << -1 << 1 << 5LL << 0;
    QTest::newRow("end inside the text") << three << int(Qt::Key_End) << 0 << 1 << 5LL << 1;
    QTest::newRow("end at the end") << three << int(Qt::Key_End) << 1 << 2 << 5LL << -1;
    QTest::newRow("one column: home at the start") << one << int(Qt::Key_Home) << 0 << 0 << 1LL << -1;
    QTest::newRow("one column: end at the end") << one << int(Qt::Key_End) << 1 << 0 << 30LL << -1;
    QTest::newRow("left inside the text") << three << int(Qt::Key_Left) << 1 << 1 << 5LL << 0;
    QTest::newRow("left at the start") << three << int(Qt::Key_Left) << 0 << 0 << 5LL << -1;
    QTest::newRow("right inside the text") << three << int(Qt::Key_Right) << 0 << 1 << 5LL << 1;
    QTest::newRow("right at the end") << three << int(Qt::Key_Right) << 1 << 2 << 5LL << -1;
}

void GridInputTest::edgeKeysUnderAlwaysOpenEditor() {
    QFETCH(QString, schema);
    QFETCH(int, key);
    QFETCH(int, caret);
    QFETCH(int, expectColumn);
    QFETCH(long long, expectRecNo);
    QFETCH(int, expectCaret);
    const bool oneColumn = !schema.contains(';');
    std::vector<engine::Record> rows = letterRecords(30);
    if (oneColumn)
        for (auto& r : rows) r.resize(1);
    GridFixture f(schema.toLatin1().constData(), rows);
    f.grid->setOptions(defaultGridOptions().include(dgAlwaysShowEditor));
    f.goTo(5);
    f.grid->setSelectedIndex(oneColumn ? 0 : 1);  // Qty "5" / Name "E": one character
    f.other->setFocus();
    f.grid->widget()->setFocus();
    QLineEdit* editor = f.grid->inplaceEditor();
    QVERIFY(f.grid->editorMode());
    QVERIFY(editor->hasFocus());  // the focus back in the grid goes to the open editor
    if (caret >= 0)
        editor->setCursorPosition(caret);
    else
        editor->selectAll();
    f.key(key);
    QCOMPARE(f.grid->selectedIndex(), expectColumn);
    QCOMPARE(f.recNo(), expectRecNo);
    QVERIFY(f.grid->editorMode());
    if (expectCaret < 0) {  // moved: the editor shows the new cell
        QCOMPARE(editor->text(), f.grid->columnField(expectColumn)->displayText());
    } else {
        QVERIFY(!editor->hasSelectedText());
        QCOMPARE(editor->cursorPosition(), expectCaret);
    }
    QCOMPARE(f.table->state(), dsBrowse);
}

int main(int argc, char** argv) { return grid_test::run<GridInputTest>(argc, argv); }
#include "grid_input_test.moc"
