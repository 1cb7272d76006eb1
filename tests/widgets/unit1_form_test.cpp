// unit1_form_test.cpp — the program's own window description (ui/Unit1.form) read into a
// form with the real grid, navigator and data source, and an in-memory stand-in for the
// table component: the components, their links, the table opened by the time loading ends,
// the window's layout, the focus, and a picture of the whole window.
#include "widget_test_util.h"

#include <memory_table.h>

#include <widgets/dbgrid.h>
#include <widgets/forms.h>
#include <widgets/navigator.h>

#include <datasets/dataset.h>
#include <datasets/fields.h>

#include <QAbstractButton>
#include <QAccessible>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>

using testsupport::makeSchema;
using testsupport::TMemoryTable;

namespace {

/// TTable's place in the description, over memory: takes the table binding's properties
/// and opens (when Active) once loading ends.
class TFakeTable : public TMemoryTable {
public:
    explicit TFakeTable(TComponent* owner)
        : TMemoryTable(owner, makeSchema("Id long; Name alpha(20)"), records()) {}
    QString className() const override { return QStringLiteral("TTable"); }

    QString databaseName, tableName;

    void setProperty(const QString& name, const PropertyValue& value, TFixups& fixups) override
    {
        if (name == QLatin1String("Active")) setActive(value.toBool(name));
        else if (name == QLatin1String("DatabaseName")) databaseName = value.toString(name);
        else if (name == QLatin1String("TableName")) tableName = value.toString(name);
        else TMemoryTable::setProperty(name, value, fixups);
    }

private:
    static std::vector<engine::Record> records()
    {
        std::vector<engine::Record> r;
        for (int i = 1; i <= 30; ++i)
            r.push_back({std::int64_t(i), std::string("Name ") + std::to_string(i)});
        return r;
    }
};

class TMainForm : public TForm {
public:
    using TForm::TForm;
    TDBGrid* DBGrid1 = nullptr;
    TDBNavigator* DBNavigator1 = nullptr;
    TFakeTable* Table1 = nullptr;
    TDataSource* DataSource1 = nullptr;
};

const TFormClass<TMainForm> registration(QStringLiteral("TForm1"), {
    published(QStringLiteral("DBGrid1"), &TMainForm::DBGrid1),
    published(QStringLiteral("DBNavigator1"), &TMainForm::DBNavigator1),
    published(QStringLiteral("Table1"), &TMainForm::Table1),
    published(QStringLiteral("DataSource1"), &TMainForm::DataSource1),
});

QByteArray unit1Description()
{
    QFile file(QFileInfo(QStringLiteral(__FILE__)).absolutePath()
               + QStringLiteral("/../../ui/Unit1.form"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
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
};

void Unit1FormTest::initTestCase()
{
    Application->initialize();
    TClassRegistry::instance().add(QStringLiteral("TTable"),
                                   [](TComponent* owner) { return new TFakeTable(owner); });
    QVERIFY(!unit1Description().isEmpty());
}

void Unit1FormTest::componentsAndLinks()
{
    TMainForm form(nullptr);
    form.readDescription(unit1Description());
    QStringList names;
    for (TComponent* c : form.components())
        names << c->name() + QLatin1Char(':') + c->className();
    QCOMPARE(names, QStringList({"DBGrid1:TDBGrid", "DBNavigator1:TDBNavigator", "Table1:TTable",
                                 "DataSource1:TDataSource"}));
    QCOMPARE(form.DataSource1->dataSet(), form.Table1);
    QCOMPARE(form.DBGrid1->dataSource(), form.DataSource1);
    QCOMPARE(form.DBNavigator1->dataSource(), form.DataSource1);
    QCOMPARE(form.Table1->databaseName, QStringLiteral("C:\\TEMP"));
    QCOMPARE(form.Table1->tableName, QStringLiteral("DATA.DB"));
    // Active = True took effect when loading ended, with the controls already linked.
    QCOMPARE(form.Table1->state(), dsBrowse);
    QCOMPARE(form.Table1->field(0)->asInteger(), 1);
    QVERIFY(!form.DBNavigator1->button(nbFirst)->isEnabled());
    QVERIFY(form.DBNavigator1->button(nbNext)->isEnabled());
    QCOMPARE(form.caption(), QStringLiteral("Form1"));
    QCOMPARE(form.DBGrid1->font().pixelSize(), 11);
    QCOMPARE(form.DBNavigator1->font().pixelSize(), 11);
}

void Unit1FormTest::windowLayoutAndFocus()
{
    TMainForm form(nullptr);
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
    QTRY_VERIFY(form.DBGrid1->widget()->isAncestorOf(QApplication::focusWidget())
                || form.DBGrid1->widget() == QApplication::focusWidget());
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
void Unit1FormTest::titleFontFollowsDensity_data()
{
    QTest::addColumn<int>("screen");
    QTest::newRow("96 ppi") << 96;
    QTest::newRow("144 ppi") << 144;
}

void Unit1FormTest::titleFontFollowsDensity()
{
    QFETCH(int, screen);
    setScreenPixelsPerInch(screen);
    TMainForm form(nullptr);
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
void Unit1FormTest::screenReadersSeeAFrameWithANamedTable()
{
    TMainForm form(nullptr);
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
