// property_names_test.cpp — one description line means the same on every class: property
// names, their dotted parts and identifier values are matched without regard to case by
// forms, controls, the grid, the navigator, tables and data sources alike.
#include "widget_test_util.h"

#include "form_p.h"

#include <widgets/control.h>
#include <widgets/dbgrid.h>
#include <widgets/forms.h>
#include <widgets/navigator.h>

#include <datasets/dataset.h>
#include <datasets/errors.h>
#include <datasets/table.h>

#include <functional>
#include <memory>

namespace {

using Make = std::function<std::unique_ptr<TComponent>()>;
using Probe = std::function<QString(TComponent&)>;

// The returned function builds a new C on every call, with a null constructor argument, so one
// table row can supply several independent components of its class.
template <class C>
Make make() {
    return [] { return std::make_unique<C>(nullptr); };
}

// Wraps a reader typed for C so that readers for different classes fit in one table. The cast is
// to a reference: a row that pairs a reader with the wrong class throws std::bad_cast instead of
// reading garbage. The reader is captured by copy and outlives the row's initializer.
template <class C>
Probe probe(std::function<QString(C&)> read) {
    return [read](TComponent& c) { return read(dynamic_cast<C&>(c)); };
}

QString yesNo(bool b) { return b ? QStringLiteral("yes") : QStringLiteral("no"); }

// Size and weight go into one string, such as "15px bold=no", so a Font.Height row and a
// Font.Style row can share a reader. pixelSize() is -1 for a font that was sized in points.
QString fontText(const QFont& f) { return QStringLiteral("%1px bold=%2").arg(f.pixelSize()).arg(yesNo(f.bold())); }

// Joins font, background colour and anchors, so a line meant for one of them that also disturbs
// another shows up in the comparison. The colour is looked up under the widget's own background
// role, because widgets do not all paint their background from the same palette entry.
QString controlText(TControl& c) {
    return QStringLiteral("%1 %2 anchors=%3")
        .arg(fontText(c.font()))
        .arg(c.widget()->palette().color(c.widget()->backgroundRole()).name())
        .arg(c.anchors());
}

/// One property line: the class it is set on, the name and value as a description writes
/// them, and what the component shows of it.
struct LineCase {
    // Only labels the test row; the class that is built comes from `create`.
    const char* className;
    Make create;
    const char* property;
    // Raw description text: string values carry their own double quotes, which recase() relies on.
    const char* value;
    Probe read;
};

// Built on the first call and then shared, so an index handed out by the data function still means
// the same row when the test runs. A new row needs a value that differs from what a fresh
// component shows, or the test's first check fails.
const std::vector<LineCase>& lineCases() {
    static const std::vector<LineCase> cases = {
        {"TForm", make<TForm>(), "Caption", "\"Orders\"", probe<TForm>([](TForm& f) { return f.caption(); })},
        {"TForm", make<TForm>(), "Font.Height", "-15",
         probe<TForm>([](TForm& f) { return fontText(f.window()->font()); })},
        {"TForm", make<TForm>(), "Font.Style", "[fsBold]",
         probe<TForm>([](TForm& f) { return fontText(f.window()->font()); })},
        {"TForm", make<TForm>(), "Color", "clWindow",
         probe<TForm>([](TForm& f) { return f.window()->palette().color(QPalette::Window).name(); })},
        {"TForm", make<TForm>(), "PixelsPerInch", "120",
         probe<TForm>([](TForm& f) { return QString::number(f.pixelsPerInch()); })},
        {"TDBGrid", make<TDBGrid>(), "Options", "[dgTitles, dgIndicator]", probe<TDBGrid>([](TDBGrid& g) {
             // The third flag is one that the line leaves out, so the text also shows what the
             // assignment does to options it does not list.
             return QStringLiteral("titles=%1 indicator=%2 lines=%3")
                 .arg(yesNo(g.options().contains(dgTitles)), yesNo(g.options().contains(dgIndicator)),
                      yesNo(g.options().contains(dgColLines)));
         })},
        {"TDBGrid", make<TDBGrid>(), "TitleFont.Height", "-15",
         probe<TDBGrid>([](TDBGrid& g) { return fontText(g.titleFont()); })},
        {"TDBGrid", make<TDBGrid>(), "Font.Style", "[fsBold]",
         probe<TDBGrid>([](TDBGrid& g) { return controlText(g); })},
        {"TDBGrid", make<TDBGrid>(), "Anchors", "[akLeft, akRight]",
         probe<TDBGrid>([](TDBGrid& g) { return controlText(g); })},
        {"TDBGrid", make<TDBGrid>(), "Color", "clRed", probe<TDBGrid>([](TDBGrid& g) { return controlText(g); })},
        {"TDBGrid", make<TDBGrid>(), "Width", "123",
         probe<TDBGrid>([](TDBGrid& g) { return QString::number(g.boundsRect().width()); })},
        {"TDBNavigator", make<TDBNavigator>(), "VisibleButtons", "[nbFirst, nbLast]",
         probe<TDBNavigator>([](TDBNavigator& n) { return QString::fromStdString(n.visibleButtons().to_string()); })},
        {"TDBNavigator", make<TDBNavigator>(), "ConfirmDelete", "False",
         probe<TDBNavigator>([](TDBNavigator& n) { return yesNo(n.confirmDelete()); })},
        {"TDBNavigator", make<TDBNavigator>(), "Font.Height", "-15",
         probe<TDBNavigator>([](TDBNavigator& n) { return controlText(n); })},
        {"TTable", make<TTable>(), "TableName", "\"ORDERS.DB\"",
         probe<TTable>([](TTable& t) { return t.tableName(); })},
        {"TTable", make<TTable>(), "TableType", "ttASCII",
         probe<TTable>([](TTable& t) { return QString::number(int(t.tableType())); })},
        {"TTable", make<TTable>(), "ReadOnly", "True", probe<TTable>([](TTable& t) { return yesNo(t.readOnly()); })},
        {"TDataSource", make<TDataSource>(), "AutoEdit", "False",
         probe<TDataSource>([](TDataSource& s) { return yesNo(s.autoEdit()); })},
        {"TDataSource", make<TDataSource>(), "Enabled", "False",
         probe<TDataSource>([](TDataSource& s) { return yesNo(s.enabled()); })},
    };
    return cases;
}

/// Identifiers change case; quoted strings stay as written.
QString recase(const char* text, bool upper) {
    const QString t = QString::fromLatin1(text);
    // The first character decides: "\"ORDERS.DB\"" comes back unchanged, while ttASCII becomes
    // ttascii or TTASCII. Numbers such as -15 have no case and pass through as they are.
    if (t.startsWith(QLatin1Char('"'))) return t;
    return upper ? t.toUpper() : t.toLower();
}

/// Sets one property line on `component` as the form reader does: parsed, then by name.
void setLine(TComponent& component, const QString& property, const QString& value) {
    // Builds a whole one-property object, for example "X: TForm {", "  font.height = -15", "}", so
    // the name and the value both go through the parser. X is just an object name to satisfy the
    // syntax. The three-argument arg() substitutes in one pass, so a percent sign in a value is
    // not taken for a placeholder.
    const QByteArray text =
        QStringLiteral("X: %1 {\n  %2 = %3\n}\n").arg(component.className(), property, value).toUtf8();
    const detail::ObjectNode node = detail::parseDescription(text);
    // setProperty() needs this list, but it is dropped on return, so a row cannot test a value
    // whose effect depends on processing the fixups later.
    TFixups fixups;
    for (const detail::PropertyNode& p : node.properties) component.setProperty(p.name, p.value, fixups);
}

// Turns the outcome into text that can be compared. An accepted line gives "no error", which
// matches none of the expected messages; an exception of another type is not caught here and
// passes through to the caller.
QString errorOf(TComponent& component, const QString& property, const QString& value) {
    try {
        setLine(component, property, value);
    } catch (const EPropertyError& e) {
        return e.message();
    }
    return QStringLiteral("no error");
}

}  // namespace

class PropertyNamesTest : public QObject {
    Q_OBJECT

private slots:
    void sameLineSameEffectOnEveryClass_data();
    void sameLineSameEffectOnEveryClass();
    void sameErrorsOnEveryClass();
};

// Qt Test runs this before the test of the same name, then runs that test once per row. The column
// carries an index because a LineCase would have to be registered as a meta type to travel in it.
// Labels look like "TDBGrid.Font.Style".
void PropertyNamesTest::sameLineSameEffectOnEveryClass_data() {
    QTest::addColumn<int>("index");
    for (int i = 0; i < int(lineCases().size()); ++i) {
        const LineCase& c = lineCases()[i];
        QTest::newRow(qPrintable(QStringLiteral("%1.%2").arg(c.className, c.property))) << i;
    }
}

void PropertyNamesTest::sameLineSameEffectOnEveryClass() {
    QFETCH(int, index);
    const LineCase& c = lineCases()[index];

    // As designed: the line changes what the component shows.
    const std::unique_ptr<TComponent> untouched = c.create();
    const std::unique_ptr<TComponent> designed = c.create();
    setLine(*designed, QString::fromLatin1(c.property), QString::fromLatin1(c.value));
    const QString expected = c.read(*designed);
    // Without this check, a line that is ignored altogether would pass below, since every
    // component would show the same default.
    QVERIFY2(expected != c.read(*untouched), qPrintable(expected));

    // In lower and upper case: the same.
    for (bool upper : {false, true}) {
        // A fresh component for each spelling, so a value set by the lower-case line cannot hide
        // an upper-case line that did nothing.
        const std::unique_ptr<TComponent> component = c.create();
        setLine(*component, recase(c.property, upper), recase(c.value, upper));
        QCOMPARE(c.read(*component), expected);
    }
}

void PropertyNamesTest::sameErrorsOnEveryClass() {
    struct ErrorCase {
        const char* property;
        const char* value;
        const char* message;
    };
    // The first message repeats the unknown name as it was written. The other two give known names
    // in altered case with a value of the wrong kind: if case mattered, they would be reported as
    // not existing instead of as invalid values.
    const ErrorCase errors[] = {
        {"Colour", "clRed", "Property Colour does not exist"},
        {"left", "\"x\"", "Invalid property value"},
        {"NAME", "[a]", "Invalid property value"},
    };
    // Five factories and three cases make fifteen components, each new, so a refused line leaves
    // nothing behind for the next one. The list includes non-visual classes, which must treat left
    // the same way.
    const Make classes[] = {make<TForm>(), make<TDBGrid>(), make<TDBNavigator>(), make<TTable>(), make<TDataSource>()};
    for (const Make& create : classes) {
        for (const ErrorCase& e : errors) {
            const std::unique_ptr<TComponent> component = create();
            QCOMPARE(errorOf(*component, QString::fromLatin1(e.property), QString::fromLatin1(e.value)),
                     QString::fromLatin1(e.message));
        }
    }
}

// The macro creates the application object before the test object, as widgets require. The moc
// file is included after it because the Q_OBJECT class is defined in this source file, not in a
// header.
WIDGET_TEST_MAIN(PropertyNamesTest)
#include "property_names_test.moc"
