// unit1_form_test.cpp — the program's own main window class (TForm1, ui/Unit1) reading its
// window description (ui/Unit1.form) over a real table on a temporary drive C: the
// components, their links, the table opened by the time loading ends, the window's layout,
// the focus, and a picture of the whole window.
#include "widget_test_util.h"

#include "Unit1.h"

#include <memory_table.h>

#include <datasets/fields.h>
#include <datasets/session.h>

#include <QAbstractButton>
#include <QAccessible>
#include <QFile>
#include <QLineEdit>
#include <QTemporaryDir>

namespace {

QByteArray unit1Description() {
    QFile file(QStringLiteral(UNIT1_FORM_PATH));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

/// The engine's text for a failed call, for the test's failure message.
QByteArray failure(const engine::Status& status) {
    return status.stack.empty() ? QByteArray("engine call failed")
                                : QByteArray::fromStdString(status.stack.front().text);
}

}  // namespace

class Unit1FormTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void componentsAndLinks();
    void windowLayoutAndFocus();
    void titleFontFollowsDensity_data();
    void titleFontFollowsDensity();
    void screenReadersSeeAFrameWithANamedTable();
    void cleanup() { setScreenPixelsPerInch(0); }

private:
    QTemporaryDir dataHome_;  // the engine's drive C: (XDG_DATA_HOME) for the whole run
};

void Unit1FormTest::initTestCase() {
    Application->initialize();
    QVERIFY(!unit1Description().isEmpty());
    // The table the description names, "C:\TEMP\DATA.DB": Id and Name, records 1 to 30.
    QVERIFY(dataHome_.isValid());
    qputenv("XDG_DATA_HOME", dataHome_.path().toLocal8Bit());
    QVERIFY(QDir().mkpath(dataHome_.path() + QStringLiteral("/browse/drive_c/TEMP")));
    engine::Session& engine = Session().engine();
    std::string path;
    engine::Status status = engine.mapPath("C:\\TEMP\\DATA.DB", &path);
    QVERIFY2(status.ok(), failure(status).constData());
    status = engine.createTable(path, test_support::makeSchema("Id long; Name alpha(20)"));
    QVERIFY2(status.ok(), failure(status).constData());
    std::vector<engine::Record> records;
    for (int i = 1; i <= 30; ++i) records.push_back({std::int64_t(i), std::string("Name ") + std::to_string(i)});
    std::unique_ptr<engine::Cursor> cursor;
    status = engine.openTable("", path, engine::OpenMode::Shared, engine::Access::ReadWrite, &cursor);
    QVERIFY2(status.ok(), failure(status).constData());
    status = cursor->insertBatch(records);
    QVERIFY2(status.ok(), failure(status).constData());
}

void Unit1FormTest::componentsAndLinks() {
    TForm1 form(nullptr);
    form.readDescription(unit1Description());
    QStringList names;
    for (TComponent* c : form.components()) names << c->name() + QLatin1Char(':') + c->className();
    QCOMPARE(names,
             QStringList({"DBGrid1:TDBGrid", "DBNavigator1:TDBNavigator", "Table1:TTable", "DataSource1:TDataSource"}));
    QCOMPARE(form.DataSource1->dataSet(), form.Table1);
    QCOMPARE(form.DBGrid1->dataSource(), form.DataSource1);
    QCOMPARE(form.DBNavigator1->dataSource(), form.DataSource1);
    QCOMPARE(form.Table1->databaseName(), QStringLiteral("C:\\TEMP"));
    QCOMPARE(form.Table1->tableName(), QStringLiteral("DATA.DB"));
    // Active = True took effect when loading ended, with the controls already linked.
    QCOMPARE(form.Table1->state(), dsBrowse);
    QCOMPARE(form.Table1->field(0)->asInteger(), 1);
    QVERIFY(!form.DBNavigator1->button(nbFirst)->isEnabled());
    QVERIFY(form.DBNavigator1->button(nbNext)->isEnabled());
    QCOMPARE(form.caption(), QStringLiteral("Form1"));
    QCOMPARE(form.DBGrid1->font().pixelSize(), 11);
    QCOMPARE(form.DBNavigator1->font().pixelSize(), 11);
}

void Unit1FormTest::windowLayoutAndFocus() {
    TForm1 form(nullptr);
    form.readDescription(unit1Description());
    form.show();
    QVERIFY(QTest::qWaitForWindowActive(form.window()));
    QCOMPARE(form.window()->pos(), QPoint(190, 103));
    QCOMPARE(form.window()->size(), QSize(427, 273));
    QCOMPARE(form.DBGrid1->boundsRect(), QRect(16, 16, 401, 209));
    QCOMPARE(form.DBNavigator1->boundsRect(), QRect(16, 232, 240, 25));
    for (int i = 0; i < kNavigateButtonCount; ++i)
        QCOMPARE(form.DBNavigator1->button(TNavigateBtn(i))->size(), QSize(24, 25));
    // The grid (TabOrder 0) is the active control; navigator clicks leave it there.
    QTRY_VERIFY(form.DBGrid1->widget()->isAncestorOf(QApplication::focusWidget()) ||
                form.DBGrid1->widget() == QApplication::focusWidget());
    QCOMPARE(form.activeControl(), form.DBGrid1);
    // Showing the window (the grid sizing its record window) leaves the first record current.
    QCOMPARE(form.Table1->field(0)->asInteger(), 1);
    QTest::mouseClick(form.DBNavigator1->button(nbNext), Qt::LeftButton);
    QCOMPARE(form.Table1->field(0)->asInteger(), 2);
    QCOMPARE(form.activeControl(), form.DBGrid1);
    saveScreenshot(form.window(), QStringLiteral("unit1_form"));
}

// The description sets TitleFont in pixels, like Font: on a denser screen both grow alike,
// and the title row grows with its font.
void Unit1FormTest::titleFontFollowsDensity_data() {
    QTest::addColumn<int>("screen");
    QTest::newRow("96 ppi") << 96;
    QTest::newRow("144 ppi") << 144;
}

void Unit1FormTest::titleFontFollowsDensity() {
    QFETCH(int, screen);
    setScreenPixelsPerInch(screen);
    TForm1 form(nullptr);
    form.readDescription(unit1Description());
    TDBGrid& grid = *form.DBGrid1;
    const int pixels = (11 * screen + 48) / 96;
    QCOMPARE(grid.widget()->font().pixelSize(), pixels);
    QCOMPARE(grid.titleFont().pixelSize(), pixels);
    QCOMPARE(grid.titleFont().family(), grid.widget()->font().family());
    // The title row is as tall as a record row plus its larger margins, at either density.
    QCOMPARE(grid.cellRect(0, -1).height() - grid.cellRect(0, 0).height(), 2);
    QVERIFY(grid.cellRect(0, 0).height() >= QFontMetrics(grid.titleFont()).height());
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(form.window()));
    saveScreenshot(form.window(), QStringLiteral("unit1_form_%1ppi").arg(screen));
}

// The window is an application's window (a frame), named by its caption; the grid's table
// is named after the dataset it shows; the cell editor after the field it edits.
void Unit1FormTest::screenReadersSeeAFrameWithANamedTable() {
    TForm1 form(nullptr);
    form.readDescription(unit1Description());
    form.show();
    QVERIFY(QTest::qWaitForWindowActive(form.window()));
    QAccessibleInterface* window = QAccessible::queryAccessibleInterface(form.window());
    QVERIFY(window);
    QCOMPARE(window->role(), QAccessible::Window);
    QCOMPARE(window->text(QAccessible::Name), QStringLiteral("Form1"));
    QAccessibleInterface* table = QAccessible::queryAccessibleInterface(form.DBGrid1->widget());
    QVERIFY(table);
    QCOMPARE(table->role(), QAccessible::Table);
    QCOMPARE(table->text(QAccessible::Name), QStringLiteral("Table1"));
    form.DBGrid1->setSelectedIndex(1);
    form.DBGrid1->setEditorMode(true);
    QAccessibleInterface* editor = QAccessible::queryAccessibleInterface(form.DBGrid1->inplaceEditor());
    QVERIFY(editor);
    QCOMPARE(editor->text(QAccessible::Name), QStringLiteral("Name"));
}

WIDGET_TEST_MAIN(Unit1FormTest)
#include "unit1_form_test.moc"
