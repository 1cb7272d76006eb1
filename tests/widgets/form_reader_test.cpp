// form_reader_test.cpp — reading window descriptions into forms: creation and Loaded order,
// properties, references resolved after all components exist, published fields, malformed
// descriptions, creating a form through the application object, teardown order, rescaling
// to another density, and the form's window (geometry, scrolling, first active control).
#include "widget_test_util.h"

#include <widgets/control.h>
#include <widgets/forms.h>

#include <datasets/errors.h>

#include <QFontMetrics>
#include <QScrollArea>
#include <QScrollBar>

#include <cmath>

namespace {

// One log shared by the probes, the probe controls and the tests, so the order of events across
// different objects can be compared as a single list. It is created on first use, and init()
// empties it before each test.
QStringList& events() {
    static QStringList log;
    return log;
}

/// A non-visual component that records what the reader does to it.
class TProbe : public TComponent {
public:
    using TComponent::TComponent;
    // Logged from the derived destructor, while the TComponent part with the name is still whole.
    ~TProbe() override { events() << QStringLiteral("destroy ") + name(); }
    QString className() const override { return QStringLiteral("TProbe"); }

    // Refers to another component without owning it. It is filled by the fixup in setProperty()
    // and emptied by notification() when that component goes away.
    TProbe* buddy = nullptr;
    long long count = 0;
    QString label;
    QString kind;
    QStringList flags;
    // Makes loaded() throw, which gives the tests a failure that comes after all components have
    // been created and their properties set.
    bool failOnLoad = false;

    // Logs the name before converting the value, so an attempt that fails is recorded too. Names
    // not handled here go on to TComponent, which takes Left and Top, as Probe1 in kDescription
    // needs, and raises the "does not exist" error for a name such as Nope.
    void setProperty(const QString& name, const PropertyValue& value, TFixups& fixups) override {
        events() << QStringLiteral("set %1.%2").arg(this->name(), name);
        if (name == QLatin1String("Count"))
            count = value.toInteger(name);
        else if (name == QLatin1String("Label"))
            label = value.toString(name);
        else if (name == QLatin1String("Kind"))
            kind = value.toIdentifier(name);
        else if (name == QLatin1String("Flags"))
            flags = value.items;
        else if (name == QLatin1String("FailOnLoad"))
            failOnLoad = value.toBool(name);
        else if (name == QLatin1String("Buddy"))
            fixups.add(name, value.toIdentifier(name), [this](TComponent* c) {
                // Runs once all components exist, so Buddy may name one further down the text. The
                // cast gives null when the component found is not a TProbe.
                buddy = dynamic_cast<TProbe*>(c);
                // Asks to be told when the component is destroyed; notification() relies on this
                // to empty buddy, which would otherwise be left dangling.
                watch(c);
            });
        else
            TComponent::setProperty(name, value, fixups);
    }

protected:
    void loaded() override;
    // Only the removal of the buddy itself matters here; news about other components leaves the
    // pointer as it is.
    void notification(TComponent* c, Operation op) override {
        if (op == Operation::Remove && c == buddy) buddy = nullptr;
    }
};

/// A control with a plain focusable widget.
class TProbeControl : public TControl {
public:
    // The strong focus policy lets the widget take focus by Tab as well as by click. A bare
    // QWidget accepts no focus, and firstControlInTabOrderIsActive() could not work without it.
    explicit TProbeControl(TComponent* owner) : TControl(owner) {
        auto* w = new QWidget;
        w->setFocusPolicy(Qt::StrongFocus);
        setWidget(w);
    }
    ~TProbeControl() override { events() << QStringLiteral("destroy ") + name(); }
    QString className() const override { return QStringLiteral("TProbeControl"); }

protected:
    void loaded() override { events() << QStringLiteral("loaded ") + name(); }
};

// Its members are declared with the exact classes the description uses, since the reader compares
// them: a TProbeControl named Probe1 is refused because Probe1 is declared as a TProbe.
class TProbeForm : public TForm {
public:
    using TForm::TForm;
    TProbeControl* Edit1 = nullptr;
    TProbe* Probe1 = nullptr;
    TProbe* Probe2 = nullptr;
    TProbeControl* Edit2 = nullptr;
};

// The reference that createForm() fills. TProbe::loaded() looks at it to log whether it was
// already set at that moment; forms built as local variables leave it null, so their log says
// "unset".
TProbeForm* ProbeForm = nullptr;

const TFormClass<TProbeForm> registration(QStringLiteral("TProbeForm"),
                                          {
                                              published(QStringLiteral("Edit1"), &TProbeForm::Edit1),
                                              published(QStringLiteral("Probe1"), &TProbeForm::Probe1),
                                              published(QStringLiteral("Probe2"), &TProbeForm::Probe2),
                                              published(QStringLiteral("Edit2"), &TProbeForm::Edit2),
                                          });

// Defined down here because it needs ProbeForm, which is declared after the class. The log line
// captures two facts at the time of the call: whether the buddy has been resolved, and whether the
// global reference already points to the form that owns this probe.
void TProbe::loaded() {
    events() << QStringLiteral("loaded %1 buddy=%2 formref=%3")
                    .arg(name(), buddy ? buddy->name() : QStringLiteral("-"),
                         ProbeForm && ProbeForm == owner() ? QStringLiteral("set") : QStringLiteral("unset"));
    // Thrown only after the line has been logged, so a test can still see that the failing probe
    // was reached.
    if (failOnLoad) throw EDatabaseError(QStringLiteral("Cannot open table"));
}

// Several details are there for particular tests: Buddy names a component that comes later, Edit2
// is created last but has TabOrder 0, only Edit2 sets a font of its own, the caption holds doubled
// quotes, and the backslash in the label stands for itself. The numbers are repeated in the
// geometry tests, so change them together.
const QByteArray kDescription = R"(# a test form
Form1: TProbeForm {
  Left = 190
  Top = 103
  Width = 435
  Height = 300
  Caption = "Say ""hi"""
  Color = clBtnFace
  Font.Charset = DEFAULT_CHARSET
  Font.Color = clWindowText
  Font.Height = -11
  Font.Name = "MS Sans Serif"
  Font.Style = []
  PixelsPerInch = 96
  TextHeight = 13
  Edit1: TProbeControl {
    Left = 16
    Top = 16
    Width = 401
    Height = 209
    TabOrder = 1
  }
  Probe1: TProbe {
    Buddy = Probe2
    Count = -42
    Label = "C:\TEMP"
    Kind = pkSecond
    Flags = [fA, fB]
    Left = 128
    Top = 48
  }
  Probe2: TProbe {
    Label = ""
  }
  Edit2: TProbeControl {
    Left = 16
    Top = 232
    Width = 240
    Height = 25
    TabOrder = 0
    Font.Height = -20
    Font.Style = [fsBold]
  }
}
)";

QByteArray withoutComponents(const QByteArray& body) { return "Form1: TProbeForm {\n" + body + "}\n"; }

// Rounds to the nearest whole number, halves away from zero: 11 * 144 / 96 is 16.5 and gives 17,
// while 11 * 72 / 96 is 8.25 and gives 8. The expected sizes depend on this rounding agreeing with
// the form's own.
int mulDiv(int a, int b, int c) { return int(std::lround(double(a) * b / c)); }

}  // namespace

class FormReaderTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    // Called before each test and each data row, so a log holds the events of one run only,
    // unaffected by forms destroyed at the end of the one before.
    void init() { events().clear(); }
    // Called after each test and row, also after a failed one, so the density set by
    // rescalesToScreenDensity() does not carry over to the tests that expect the unscaled sizes.
    void cleanup() { setScreenPixelsPerInch(0); }

    void readsComponentsInOrder();
    void setsPropertiesAndFonts();
    void malformed_data();
    void malformed();
    void componentErrorsNameTheLine_data();
    void componentErrorsNameTheLine();
    void createFormSetsReferenceFirst();
    void createFormFailureClearsReference();
    void destroysComponentsLastCreatedFirst();
    void rescalesToScreenDensity_data();
    void rescalesToScreenDensity();
    void windowGeometryAndFlags();
    void autoScrollAndAnchoring();
    void firstControlInTabOrderIsActive();
    void screenshot();
};

// The reader finds component classes by name in the registry, so both probe classes have to be
// there before the first description is read.
void FormReaderTest::initTestCase() {
    TClassRegistry::instance().add(QStringLiteral("TProbe"), [](TComponent* owner) { return new TProbe(owner); });
    TClassRegistry::instance().add(QStringLiteral("TProbeControl"),
                                   [](TComponent* owner) { return new TProbeControl(owner); });
}

void FormReaderTest::readsComponentsInOrder() {
    TProbeForm form(nullptr);
    form.readDescription(kDescription);

    QStringList names;
    for (TComponent* c : form.components()) names << c->name();
    QCOMPARE(names, QStringList({"Edit1", "Probe1", "Probe2", "Edit2"}));
    QCOMPARE(form.name(), QStringLiteral("Form1"));
    QCOMPARE(form.className(), QStringLiteral("TProbeForm"));

    // Published fields filled by name; the forward reference resolved before Loaded.
    QCOMPARE(form.Edit1, form.components()[0]);
    QCOMPARE(form.Probe1, form.components()[1]);
    QCOMPARE(form.Probe2, form.components()[2]);
    QCOMPARE(form.Edit2, form.components()[3]);
    QCOMPARE(form.Probe1->buddy, form.Probe2);

    // All properties are set before the first loaded() call, and those calls follow the order of
    // creation. Probe1.Buddy is logged first because it stands first in the text, although at that
    // point its reference is only noted for later. The controls do not log their properties, so
    // only their loaded lines appear.
    const QStringList expected = {"set Probe1.Buddy",
                                  "set Probe1.Count",
                                  "set Probe1.Label",
                                  "set Probe1.Kind",
                                  "set Probe1.Flags",
                                  "set Probe1.Left",
                                  "set Probe1.Top",
                                  "set Probe2.Label",
                                  "loaded Edit1",
                                  "loaded Probe1 buddy=Probe2 formref=unset",
                                  "loaded Probe2 buddy=- formref=unset",
                                  "loaded Edit2"};
    QCOMPARE(events(), expected);
    // The loading state must have ended for the components and for the form itself, otherwise they
    // would go on behaving as if still being read.
    for (TComponent* c : form.components()) QVERIFY(!c->isLoading());
    QVERIFY(!form.isLoading());

    // A destroyed component leaves its published field and its watchers' references empty.
    delete form.Probe2;
    // The form empties its published field by itself, and Probe1 drops its buddy through watch()
    // and notification().
    QCOMPARE(form.Probe2, nullptr);
    QCOMPARE(form.Probe1->buddy, nullptr);
}

void FormReaderTest::setsPropertiesAndFonts() {
    TProbeForm form(nullptr);
    form.readDescription(kDescription);

    QCOMPARE(form.caption(), QStringLiteral("Say \"hi\""));
    // The designed bounds keep the outer size written in the description; the window's own size is
    // smaller and is checked in windowGeometryAndFlags().
    QCOMPARE(form.designedBounds(), QRect(190, 103, 435, 300));
    QCOMPARE(form.pixelsPerInch(), 96);
    QCOMPARE(form.textHeight(), 13);
    QCOMPARE(form.Probe1->count, -42LL);
    QCOMPARE(form.Probe1->label, QStringLiteral("C:\\TEMP"));
    QCOMPARE(form.Probe1->kind, QStringLiteral("pkSecond"));
    QCOMPARE(form.Probe1->flags, QStringList({"fA", "fB"}));
    QCOMPARE(form.Probe2->label, QString());

    QCOMPARE(form.Edit1->boundsRect(), QRect(16, 16, 401, 209));
    // Controls sit in the client area inside the scroll area and not directly in the window, which
    // is what lets them scroll.
    QCOMPARE(form.Edit1->widget()->parentWidget(), form.clientArea());
    QCOMPARE(form.Edit1->tabOrder(), 1);

    // The form's font: 11 pixels; a family the host lacks becomes the host's UI font.
    const QFont formFont = form.window()->font();
    QCOMPARE(formFont.pixelSize(), 11);
    QVERIFY(!formFont.families().contains(QStringLiteral("MS Sans Serif")));
    QVERIFY(!QFontInfo(formFont).family().isEmpty());
    // Controls take the form's font unless they set their own.
    QVERIFY(form.Edit1->parentFont());
    QCOMPARE(form.Edit1->font().pixelSize(), 11);
    QVERIFY(!form.Edit2->parentFont());
    // Font.Height = -20 in the description comes out as 20 pixels, just as the form's -11 comes
    // out as 11.
    QCOMPARE(form.Edit2->font().pixelSize(), 20);
    QVERIFY(form.Edit2->font().bold());
    // clBtnFace follows the host's palette instead of a fixed colour, so the expected value is
    // taken from the application's Button colour.
    QCOMPARE(form.window()->palette().color(QPalette::Window), QApplication::palette().color(QPalette::Button));
}

void FormReaderTest::malformed_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("message");

    const QString prefix = QStringLiteral("Error in the window description at line ");
    QTest::newRow("empty") << QByteArray() << prefix + "1: component name expected";
    QTest::newRow("no brace") << QByteArray("Form1: TProbeForm\n  Left = 1\n}\n") << prefix + "2: '{' expected";
    QTest::newRow("no colon") << QByteArray("Form1 TProbeForm {\n}\n") << prefix + "1: ':' expected";
    QTest::newRow("no equals") << withoutComponents("  Left 1\n") << prefix + "2: '=' or ':' expected";
    QTest::newRow("no value") << withoutComponents("  Left =\n") << prefix + "3: value expected";
    QTest::newRow("unclosed") << QByteArray("Form1: TProbeForm {\n  Left = 1\n") << prefix + "3: '}' expected";
    QTest::newRow("unterminated string") << withoutComponents("  Caption = \"abc\n")
                                         << prefix + "2: unterminated string";
    QTest::newRow("set without comma") << withoutComponents("  Font.Style = [fsBold fsItalic]\n")
                                       << prefix + "2: ',' or ']' expected";
    QTest::newRow("set of numbers") << withoutComponents("  Font.Style = [1]\n") << prefix + "2: identifier expected";
    QTest::newRow("letters after digits") << withoutComponents("  Left = 12ab\n") << prefix + "2: number expected";
    QTest::newRow("invalid character") << withoutComponents("\n  Left = @\n") << prefix + "3: invalid character '@'";
    QTest::newRow("text after the end") << QByteArray("Form1: TProbeForm {\n}\nForm2: TProbeForm {\n}\n")
                                        << prefix + "3: end of description expected";
    // Dots are accepted in property names such as Font.Style but not in the name of a component.
    QTest::newRow("dotted component name")
        << withoutComponents("  A.B: TProbe {\n  }\n") << prefix + "2: component name expected";
    QTest::newRow("another form class") << QByteArray("Form1: TOtherForm {\n}\n") << prefix + "1: TProbeForm expected";
    QTest::newRow("nested too deep") << QByteArray("Form1: TProbeForm {\n" + QByteArray("P: TProbe {\n").repeated(100) +
                                                   QByteArray("}\n").repeated(101))
                                     << prefix + "66: components nested too deeply";
}

// Only EReadError is caught, so an error of another class would leave the function and fail the
// row.
void FormReaderTest::malformed() {
    QFETCH(QByteArray, text);
    QFETCH(QString, message);
    TProbeForm form(nullptr);
    try {
        form.readDescription(text);
        QFAIL("no error raised");
    } catch (const EReadError& e) {
        QCOMPARE(e.className(), QStringLiteral("EReadError"));
        QCOMPARE(e.message(), message);
    }
    QVERIFY(form.components().empty());  // nothing is created from a malformed text
}

// These texts are well formed, so the error comes while the form is being built from them. The
// message then gives the path from the form down to the property or component, along with its
// line.
void FormReaderTest::componentErrorsNameTheLine_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("className");
    QTest::addColumn<QString>("message");

    QTest::newRow("unknown property") << withoutComponents("  Probe1: TProbe {\n    Count = 1\n    Nope = 2\n  }\n")
                                      << "EPropertyError"
                                      << "Error reading Form1.Probe1.Nope at line 4: Property Nope does not exist";
    QTest::newRow("wrong kind of value") << withoutComponents("  Edit1: TProbeControl {\n    Left = \"x\"\n  }\n")
                                         << "EPropertyError"
                                         << "Error reading Form1.Edit1.Left at line 3: Invalid property value";
    QTest::newRow("unknown colour") << withoutComponents("  Color = clNoSuchColour\n") << "EPropertyError"
                                    << "Error reading Form1.Color at line 2: Invalid property value";
    QTest::newRow("unknown font style") << withoutComponents("  Font.Style = [fsBlinking]\n") << "EPropertyError"
                                        << "Error reading Form1.Font.Style at line 2: Invalid property value";
    QTest::newRow("unknown class") << withoutComponents("  Probe1: TProbe {\n  }\n  X1: TNoSuchClass {\n  }\n")
                                   << "EClassNotFound"
                                   << "Error reading Form1.X1 at line 4: Class TNoSuchClass not found";
    // Storing a TProbeControl in a member declared as TProbe* would make later use of that member
    // invalid, so the reader stops with an error instead of leaving the field empty.
    QTest::newRow("published field of another type")
        << withoutComponents("  Probe1: TProbeControl {\n  }\n") << "EReadError"
        << "Error reading Form1.Probe1 at line 2: Field Probe1 should be of type TProbe, not TProbeControl";
}

// Catches the common base class because the rows raise different ones; the comparison of
// className() tells them apart.
void FormReaderTest::componentErrorsNameTheLine() {
    QFETCH(QByteArray, text);
    QFETCH(QString, className);
    QFETCH(QString, message);
    TProbeForm form(nullptr);
    try {
        form.readDescription(text);
        QFAIL("no error raised");
    } catch (const Exception& e) {
        QCOMPARE(e.className(), className);
        QCOMPARE(e.message(), message);
    }
}

// The reference is assigned before the description is read, so code that runs from loaded() can
// already use the global form variable. The "formref=set" entry is the proof, in contrast to the
// "unset" seen with a local form.
void FormReaderTest::createFormSetsReferenceFirst() {
    registerFormDescription(QStringLiteral("TPROBEFORM"), kDescription);
    // Holds only if no earlier test left a form with the application, which is why this test
    // deletes its form at the end.
    QVERIFY(!Application->mainForm());
    Application->createForm(ProbeForm);
    QVERIFY(ProbeForm);
    QVERIFY(events().contains(QStringLiteral("loaded Probe1 buddy=Probe2 formref=set")));
    // The first form created through the application becomes its main form, and the application
    // becomes its owner.
    QCOMPARE(Application->mainForm(), ProbeForm);
    QCOMPARE(ProbeForm->owner(), Application);
    // The native window already exists after createForm(), although the form has not been shown.
    QVERIFY(ProbeForm->window()->testAttribute(Qt::WA_WState_Created));
    delete ProbeForm;
    ProbeForm = nullptr;
    QVERIFY(!Application->mainForm());
}

void FormReaderTest::createFormFailureClearsReference() {
    QByteArray failing = kDescription;
    // Matches only Probe2, because the label of Probe1 has text between its quotes. The failure
    // therefore comes in the third loaded() call, after Edit1 and Probe1 have had theirs and
    // before Edit2 gets one.
    failing.replace("Label = \"\"", "FailOnLoad = True");
    // Takes the place of the text registered under the same name by the test before. Nothing here
    // puts that one back, so a test that creates this form has to register the description it
    // needs first.
    registerFormDescription(QStringLiteral("TPROBEFORM"), failing);
    // Taken before the attempt and compared afterwards, to show that the failed form did not stay
    // in the application's list of components.
    const size_t owned = Application->components().size();
    try {
        Application->createForm(ProbeForm);
        QFAIL("no error raised");
    } catch (const EDatabaseError& e) {
        QCOMPARE(e.message(), QStringLiteral("Cannot open table"));
    }
    QCOMPARE(ProbeForm, nullptr);
    QVERIFY(events().contains(QStringLiteral("loaded Probe2 buddy=- formref=set")));
    // The half-built form and its components are gone, last created first.
    const QStringList destroyed = events().filter(QStringLiteral("destroy "));
    // Edit2 is in the list although its loaded() was never called: all components had been created
    // by the time Probe2 failed, so all of them have to be destroyed.
    QCOMPARE(destroyed, QStringList({"destroy Edit2", "destroy Probe2", "destroy Probe1", "destroy Edit1"}));
    QCOMPARE(Application->components().size(), owned);
    QVERIFY(!Application->mainForm());
}

void FormReaderTest::destroysComponentsLastCreatedFirst() {
    auto* form = new TProbeForm(nullptr);
    form->readDescription(kDescription);
    // Reading has already logged property and loaded events; dropping them leaves only the
    // destructors' entries to compare.
    events().clear();
    delete form;
    QCOMPARE(events(), QStringList({"destroy Edit2", "destroy Probe2", "destroy Probe1", "destroy Edit1"}));
}

void FormReaderTest::rescalesToScreenDensity_data() {
    QTest::addColumn<int>("screen");
    QTest::newRow("same density") << 96;
    QTest::newRow("denser screen") << 144;
    QTest::newRow("coarser screen") << 72;
}

void FormReaderTest::rescalesToScreenDensity() {
    QFETCH(int, screen);
    // Has to come before the description is read, because the scaling is worked out during
    // reading.
    setScreenPixelsPerInch(screen);
    TProbeForm form(nullptr);
    form.readDescription(kDescription);

    // The font follows the density; positions and sizes follow the new text height.
    const int fontPixels = mulDiv(11, screen, 96);
    QCOMPARE(form.window()->font().pixelSize(), fontPixels);
    QFont probe = form.window()->font();
    // At the designed density nothing is scaled and the 13 from the description stands, whatever
    // the host's font measures. At another density the height is that of the font actually in use,
    // so the expected value is measured and not fixed.
    const int textHeight = screen == 96 ? 13 : QFontMetrics(probe).height();
    QCOMPARE(form.textHeight(), textHeight);
    // Each number is scaled and rounded by itself. With a text height of 20, for example, the left
    // edge 16 becomes 25, the top 232 becomes 357, the width 240 becomes 369 and the height 25
    // becomes 38.
    QCOMPARE(form.Edit2->boundsRect(),
             QRect(mulDiv(16, textHeight, 13), mulDiv(232, textHeight, 13), mulDiv(240, textHeight, 13),
                   mulDiv(25, textHeight, 13)));
    // A control's own font follows the density, like the form's: 20 pixels become 30 at 144 and 15
    // at 72. Only the bounds follow the text height.
    QCOMPARE(form.Edit2->font().pixelSize(), mulDiv(20, screen, 96));
    QCOMPARE(form.Edit1->font().pixelSize(), fontPixels);
    // The frame is taken off before scaling: 435 - 8 = 427 and 300 - 27 = 273, and it is these
    // client sizes that grow or shrink.
    QCOMPARE(form.designedClientSize(),
             screen == 96 ? QSize(427, 273) : QSize(mulDiv(427, textHeight, 13), mulDiv(273, textHeight, 13)));
    // Makes sure the rows with another density really test something: if the measured height
    // happened to be 13, the comparisons above would pass without any scaling.
    if (screen != 96) QVERIFY(form.Edit2->boundsRect() != QRect(16, 232, 240, 25));
}

void FormReaderTest::windowGeometryAndFlags() {
    TProbeForm form(nullptr);
    form.readDescription(kDescription);
    QWidget* w = form.window();
    QCOMPARE(w->windowTitle(), QStringLiteral("Say \"hi\""));
    QCOMPARE(w->pos(), QPoint(190, 103));
    QCOMPARE(w->size(), QSize(427, 273));  // 435x300 less the designed frame and caption
    const Qt::WindowFlags flags = w->windowFlags();
    QVERIFY(w->isWindow());
    QVERIFY(flags & Qt::WindowSystemMenuHint);
    QVERIFY(flags & Qt::WindowMinimizeButtonHint);
    QVERIFY(flags & Qt::WindowMaximizeButtonHint);
    QVERIFY(flags & Qt::WindowCloseButtonHint);
    // No minimum and Qt's largest maximum mean that the user may resize the window freely, which
    // the scroll bars are there to support.
    QCOMPARE(w->minimumSize(), QSize(0, 0));
    QCOMPARE(w->maximumSize(), QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
    QVERIFY(!w->windowIcon().isNull());
    // value(0) gives an invalid size when the icon has no sizes, so the comparison fails cleanly
    // instead of reading past the end of an empty list.
    QCOMPARE(w->windowIcon().availableSizes().value(0), QSize(32, 32));
}

void FormReaderTest::autoScrollAndAnchoring() {
    TProbeForm form(nullptr);
    form.readDescription(kDescription);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(form.window()));
    QScrollArea* area = form.scrollArea();

    // Larger than the designed size: the controls keep their places and sizes.
    form.window()->resize(700, 500);
    // A window system may apply a resize later, so the size is waited for before the scroll bars
    // and bounds are checked.
    QTRY_COMPARE(form.window()->size(), QSize(700, 500));
    QVERIFY(!area->horizontalScrollBar()->isVisible());
    QVERIFY(!area->verticalScrollBar()->isVisible());
    QCOMPARE(form.Edit1->boundsRect(), QRect(16, 16, 401, 209));
    QCOMPARE(form.Edit2->boundsRect(), QRect(16, 232, 240, 25));

    // Smaller than the controls' extent (417 x 257): scroll bars appear.
    form.window()->resize(300, 150);
    QTRY_VERIFY(area->horizontalScrollBar()->isVisible());
    QVERIFY(area->verticalScrollBar()->isVisible());
    // The extent comes from two different controls: Edit1 reaches furthest right, 16 + 401 = 417,
    // and Edit2 furthest down, 232 + 25 = 257. A window of 300 x 150 is smaller both ways, hence
    // both scroll bars.
    QCOMPARE(form.clientArea()->minimumSize(), QSize(417, 257));
    QCOMPARE(form.Edit1->boundsRect(), QRect(16, 16, 401, 209));
}

void FormReaderTest::firstControlInTabOrderIsActive() {
    TProbeForm form(nullptr);
    form.readDescription(kDescription);
    // The active control is already chosen before the window is shown, when no widget can have the
    // focus yet.
    QCOMPARE(form.activeControl(), form.Edit2);  // TabOrder 0, though created last
    form.show();
    // Qt gives the keyboard focus only within an active window, so being exposed is not enough for
    // this test.
    QVERIFY(QTest::qWaitForWindowActive(form.window()));
    QTRY_VERIFY(form.Edit2->widget()->hasFocus());
    QCOMPARE(form.activeControl(), form.Edit2);
    QTest::keyClick(form.Edit2->widget(), Qt::Key_Tab);
    QTRY_VERIFY(form.Edit1->widget()->hasFocus());
    // The active control follows the focus: Tab leads from TabOrder 0 to TabOrder 1, against the
    // order of creation.
    QCOMPARE(form.activeControl(), form.Edit1);
}

void FormReaderTest::screenshot() {
    TProbeForm form(nullptr);
    form.readDescription(kDescription);
    for (TControl* c : {static_cast<TControl*>(form.Edit1), static_cast<TControl*>(form.Edit2)}) {
        // The probe widgets paint nothing of their own, so without a filled background they could
        // not be told from the form in the picture. The fill uses the palette's Window colour, set
        // to white below.
        c->widget()->setAutoFillBackground(true);
        QPalette p = c->widget()->palette();
        p.setColor(QPalette::Window, Qt::white);
        c->widget()->setPalette(p);
    }
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(form.window()));
    saveScreenshot(form.window(), QStringLiteral("probe_form"));
    // The size of a grabbed picture counts device pixels, so this equals the client size only
    // where one logical pixel is one device pixel.
    QCOMPARE(form.window()->grab().size(), QSize(427, 273));
}

WIDGET_TEST_MAIN(FormReaderTest)
#include "form_reader_test.moc"
