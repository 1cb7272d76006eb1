// navigator_test.cpp — TDBNavigator over an in-memory table: which buttons are enabled in
// each dataset state, what each button does, the delete confirmation, errors raised by a
// click, the geometry rule, focus and hints.
#include "palette_util.h"
#include "widget_test_util.h"

#include <memory_table.h>

#include <widgets/navigator.h>

#include <datasets/dataset.h>
#include <datasets/fields.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>

using test_support::makeSchema;
using test_support::TMemoryTable;

namespace {

// Each character becomes one single-field record, so "ABC" gives three records and an empty string
// gives an empty table. The names must be Latin-1, because toLatin1 turns other characters into a
// zero byte.
std::vector<engine::Record> letters(const QString& names) {
    std::vector<engine::Record> records;
    for (QChar c : names) records.push_back({std::string(1, char(c.toLatin1()))});
    return records;
}

/// A table of single-letter names, a data source and a navigator bound to it.
struct Bound {
    // The records go in while the table is still closed. Each test opens the table itself, so the
    // navigator is already bound and has to follow every later change of state.
    explicit Bound(const QString& names = QStringLiteral("ABC"))
        : table(nullptr, makeSchema("Name alpha(10) required"), letters(names)) {
        source.setDataSet(&table);
        navigator.setDataSource(&source);
    }
    QString current() const { return table.field(0)->asString(); }
    // Reads the state from the real buttons and lists the names in button order. The expected
    // strings must keep that order, since enabling() compares the joined text as a whole.
    QStringList enabledButtons() const {
        // Indexed by the value of TNavigateBtn, so the order must match the enum, and there must
        // be a name for each value below kNavigateButtonCount or the loop reads past the end.
        static const char* const names[] = {"nbFirst",  "nbPrior", "nbNext", "nbLast",   "nbInsert",
                                            "nbDelete", "nbEdit",  "nbPost", "nbCancel", "nbRefresh"};
        QStringList result;
        for (int i = 0; i < kNavigateButtonCount; ++i)
            if (navigator.button(TNavigateBtn(i))->isEnabled()) result << QString::fromLatin1(names[i]);
        return result;
    }

    // The order of these three members matters. They are destroyed in reverse, so the navigator
    // goes first, then the source, and each still has the object it is bound to while it is torn
    // down.
    TMemoryTable table;
    TDataSource source{nullptr};
    TDBNavigator navigator{nullptr};
};

using Setup = std::function<void(Bound&)>;

}  // namespace

// Lets a std::function travel through a test data column and QFETCH. The macro specialises a Qt
// template, so it has to stand at global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(Setup)

class NavigatorTest : public QObject {
    Q_OBJECT

private slots:
    void enabling_data();
    void enabling();
    void buttonsPerformOperations_data();
    void buttonsPerformOperations();
    void clickWhileClosedDoesNothing();
    void deleteConfirmation();
    void deleteWithoutConfirmation();
    void errorFromClickIsShownAndStateKept();
    void geometry_data();
    void geometry();
    void buttonsNeverTakeFocus();
    void hintsKeptButNotShown();
    void glyphsHaveEnabledAndDisabledImages();
    void glyphsReadInLightAndDark_data();
    void glyphsReadInLightAndDark();
    void screenshot();
};

// Each row holds the names for the table, the steps that bring it into a state, and the buttons
// that must then be enabled, in button order. An empty expected string means that no button is
// enabled.
void NavigatorTest::enabling_data() {
    QTest::addColumn<QString>("names");
    QTest::addColumn<Setup>("setup");
    QTest::addColumn<QString>("expected");

    const QString editOnly = QStringLiteral("nbInsert nbEdit nbRefresh");
    QTest::newRow("closed") << "ABC" << Setup([](Bound&) {}) << "";
    QTest::newRow("empty table") << "" << Setup([](Bound& b) { b.table.open(); }) << editOnly;
    // Opening leaves the cursor on the first record with nothing before it, so First and Prior are
    // off without any move having been made.
    QTest::newRow("on the first record") << "ABC" << Setup([](Bound& b) { b.table.open(); })
                                         << "nbNext nbLast nbInsert nbDelete nbEdit nbRefresh";
    QTest::newRow("in the middle") << "ABC" << Setup([](Bound& b) {
        b.table.open();
        b.table.next();
    }) << "nbFirst nbPrior nbNext nbLast nbInsert nbDelete nbEdit nbRefresh";
    QTest::newRow("on the last record") << "ABC" << Setup([](Bound& b) {
        b.table.open();
        b.table.last();
    }) << "nbFirst nbPrior nbInsert nbDelete nbEdit nbRefresh";
    // The buttons follow the dataset's position flags, not the record count. After next() fails to
    // find a second record, Next and Last are off, while First and Prior are on although "A" is
    // the only record.
    QTest::newRow("only record") << "A" << Setup([](Bound& b) {
        b.table.open();
        b.table.next();
    }) << "nbFirst nbPrior nbInsert nbDelete nbEdit nbRefresh";
    // Starting an edit swaps Edit for Post and Cancel. The moves stay enabled, and a click on one
    // posts the edit first, as the "next posts the edit" row further down checks.
    QTest::newRow("editing") << "ABC" << Setup([](Bound& b) {
        b.table.open();
        b.table.next();
        b.table.edit();
    }) << "nbFirst nbPrior nbNext nbLast nbInsert nbDelete nbPost nbCancel nbRefresh";
    QTest::newRow("inserting") << "ABC" << Setup([](Bound& b) {
        b.table.open();
        b.table.next();
        b.table.insert();
    }) << "nbFirst nbPrior nbNext nbLast nbInsert nbDelete nbPost nbCancel nbRefresh";
    // Inserting clears both position flags, so moves and Delete (which cancels) are offered.
    QTest::newRow("edit on empty inserts") << "" << Setup([](Bound& b) {
        b.table.open();
        b.table.edit();
    }) << "nbFirst nbPrior nbNext nbLast nbInsert nbDelete nbPost nbCancel nbRefresh";
    // The edit starts on the first record, yet First and Prior are expected once it is posted,
    // unlike straight after opening.
    QTest::newRow("after posting") << "ABC" << Setup([](Bound& b) {
        b.table.open();
        b.table.edit();
        b.table.field(0)->setAsString(QStringLiteral("Z"));
        b.table.post();
    }) << "nbFirst nbPrior nbNext nbLast nbInsert nbDelete nbEdit nbRefresh";
    // The flag is cleared before open(), so the table is read-only from the start. Refresh is off
    // along with the editing buttons, and only the moves that the position allows remain.
    QTest::newRow("read-only table") << "ABC" << Setup([](Bound& b) {
        b.table.store()->canModify = false;
        b.table.open();
    }) << "nbNext nbLast";
    // The table itself stays open here. Disabling the source alone must turn every button off.
    QTest::newRow("data source disabled") << "ABC" << Setup([](Bound& b) {
        b.table.open();
        b.source.setEnabled(false);
    }) << "";
    QTest::newRow("closed again") << "ABC" << Setup([](Bound& b) {
        b.table.open();
        b.table.next();
        b.table.close();
    }) << "";
    QTest::newRow("data source removed") << "ABC" << Setup([](Bound& b) {
        b.table.open();
        b.navigator.setDataSource(nullptr);
    }) << "";
}

// The setup runs after the navigator is bound and nothing asks the navigator to update itself, so
// a pass also shows that changes in the table and the source reach the buttons on their own.
void NavigatorTest::enabling() {
    QFETCH(QString, names);
    QFETCH(Setup, setup);
    QFETCH(QString, expected);
    Bound b(names);
    setup(b);
    QCOMPARE(b.enabledButtons().join(QLatin1Char(' ')), expected);
}

// Every row starts from an open "ABC" table on "A", then runs its own setup. The columns "current"
// and "state" are what must hold after one click. Buttons and states are stored as int, so the
// enums need no metatype declaration.
void NavigatorTest::buttonsPerformOperations_data() {
    QTest::addColumn<Setup>("before");
    QTest::addColumn<int>("button");
    QTest::addColumn<QString>("current");
    QTest::addColumn<int>("state");

    const Setup atStart = [](Bound&) {};
    const Setup inMiddle = [](Bound& b) { b.table.next(); };
    // Leaves "X" typed over "B" but not posted, so the rows that use it tell posting, cancelling
    // and moving away apart.
    const Setup editingB = [](Bound& b) {
        b.table.next();
        b.table.edit();
        b.table.field(0)->setAsString(QStringLiteral("X"));
    };
    QTest::newRow("next") << atStart << int(nbNext) << "B" << int(dsBrowse);
    QTest::newRow("last") << atStart << int(nbLast) << "C" << int(dsBrowse);
    QTest::newRow("prior") << inMiddle << int(nbPrior) << "A" << int(dsBrowse);
    QTest::newRow("first") << Setup([](Bound& b) { b.table.last(); }) << int(nbFirst) << "A" << int(dsBrowse);
    // The current value is empty because the cursor now stands on the new record, whose field has
    // not been filled in yet.
    QTest::newRow("insert") << inMiddle << int(nbInsert) << "" << int(dsInsert);
    QTest::newRow("edit") << inMiddle << int(nbEdit) << "B" << int(dsEdit);
    QTest::newRow("post") << editingB << int(nbPost) << "X" << int(dsBrowse);
    QTest::newRow("cancel") << editingB << int(nbCancel) << "B" << int(dsBrowse);
    QTest::newRow("refresh") << inMiddle << int(nbRefresh) << "B" << int(dsBrowse);
    QTest::newRow("next posts the edit") << editingB << int(nbNext) << "C" << int(dsBrowse);
}

void NavigatorTest::buttonsPerformOperations() {
    QFETCH(Setup, before);
    QFETCH(int, button);
    QFETCH(QString, current);
    QFETCH(int, state);
    Bound b;
    b.table.open();
    before(b);
    // A real mouse click, unlike a call to click(), works only if the button is enabled in this
    // state, so each row checks the enabling as well.
    QTest::mouseClick(b.navigator.button(TNavigateBtn(button)), Qt::LeftButton);
    QCOMPARE(b.current(), current);
    QCOMPARE(int(b.table.state()), state);
    // Landing on "C" proves only the move. Stepping back to the second record and finding "X"
    // there proves that the edit was posted and not dropped.
    if (QTest::currentDataTag() == QByteArrayLiteral("next posts the edit")) {
        b.table.prior();
        QCOMPARE(b.current(), QStringLiteral("X"));
    }
}

// Calls click() directly, because a mouse click on a disabled button would never reach the
// navigator. The loop includes Delete, so the empty request list also shows that no confirmation
// is asked for a closed table.
void NavigatorTest::clickWhileClosedDoesNothing() {
    RecordingResponder boxes;
    Bound b;
    for (int i = 0; i < kNavigateButtonCount; ++i) b.navigator.click(TNavigateBtn(i));
    QCOMPARE(b.table.state(), dsInactive);
    QVERIFY(boxes.requests.empty());
    QCOMPARE(b.table.store()->rows.size(), size_t(3));
}

// Runs the same click twice from record "B", first answered with Cancel and then with OK, so the
// only difference between three rows and two is the answer.
void NavigatorTest::deleteConfirmation() {
    RecordingResponder boxes;
    Bound b;
    b.table.open();
    b.table.next();

    boxes.answer = ModalResult::Cancel;
    QTest::mouseClick(b.navigator.button(nbDelete), Qt::LeftButton);
    QCOMPARE(boxes.requests.size(), size_t(1));
    // A reference into the recorded requests, read only before the second click, since adding
    // another request could move the stored ones.
    const MessageRequest& asked = boxes.requests.front();
    QCOMPARE(asked.title, QStringLiteral("Confirm"));
    QCOMPARE(asked.text, QStringLiteral("Delete record?"));
    QCOMPARE(asked.type, MsgDlgType::Confirmation);
    QVERIFY(asked.hasCancel);
    // Cancel: nothing deleted, nothing else changed.
    QCOMPARE(b.table.store()->rows.size(), size_t(3));
    QCOMPARE(b.current(), QStringLiteral("B"));
    QCOMPARE(b.table.state(), dsBrowse);

    boxes.answer = ModalResult::OK;
    QTest::mouseClick(b.navigator.button(nbDelete), Qt::LeftButton);
    QCOMPARE(boxes.requests.size(), size_t(2));
    QCOMPARE(b.table.store()->rows.size(), size_t(2));
    QCOMPARE(b.table.recordCount(), 2LL);
    // Either neighbour may become current after the deletion. The walk from the first record then
    // shows that exactly "B" has gone and that "A" and "C" are still in order.
    QVERIFY(b.current() != QStringLiteral("B"));
    b.table.first();
    QCOMPARE(b.current(), QStringLiteral("A"));
    b.table.next();
    QCOMPARE(b.current(), QStringLiteral("C"));
}

// With confirmation switched off the first click deletes at once. The cursor is on "A", and the
// test checks that no box was asked for and that one of the three rows is gone.
void NavigatorTest::deleteWithoutConfirmation() {
    RecordingResponder boxes;
    Bound b;
    b.navigator.setConfirmDelete(false);
    b.table.open();
    QTest::mouseClick(b.navigator.button(nbDelete), Qt::LeftButton);
    QVERIFY(boxes.requests.empty());
    QCOMPARE(b.table.store()->rows.size(), size_t(2));
}

void NavigatorTest::errorFromClickIsShownAndStateKept() {
    // Posting an inserted record whose required field is empty: the application object
    // shows the error with a full stop added, and the record stays in insert state.
    RecordingResponder boxes;
    // The schema marks Name as required, and the test types nothing between Insert and Post, so
    // the post has to fail.
    Bound b;
    b.table.open();
    QTest::mouseClick(b.navigator.button(nbInsert), Qt::LeftButton);
    QTest::mouseClick(b.navigator.button(nbPost), Qt::LeftButton);
    QCOMPARE(boxes.requests.size(), size_t(1));
    QCOMPARE(boxes.requests.front().text, QStringLiteral("Field 'Name' must have a value."));
    QCOMPARE(boxes.requests.front().title, Application->title());
    QCOMPARE(boxes.requests.front().type, MsgDlgType::Error);
    QCOMPARE(b.table.state(), dsInsert);
    // Post must stay enabled so that the user can fill in the field and try again. The store still
    // has its three rows, because the failed record never reached it.
    QVERIFY(b.navigator.button(nbPost)->isEnabled());
    QCOMPARE(b.table.store()->rows.size(), size_t(3));
}

// The rows follow one rule: a button is the requested width divided by the number of visible
// buttons, rounded down, but at least 20 wide and 18 high, and the bar is exactly as wide as its
// buttons. So 103 for four buttons gives 25 each and a bar of 100, while 50 gives 12, raised to
// 20, and a bar of 80.
void NavigatorTest::geometry_data() {
    QTest::addColumn<int>("visibleCount");
    QTest::addColumn<QSize>("requested");
    QTest::addColumn<QSize>("bar");
    QTest::addColumn<QSize>("button");

    QTest::newRow("designed 240x25") << 10 << QSize(240, 25) << QSize(240, 25) << QSize(24, 25);
    QTest::newRow("odd width rounds down") << 10 << QSize(249, 25) << QSize(240, 25) << QSize(24, 25);
    QTest::newRow("too small") << 10 << QSize(100, 10) << QSize(200, 18) << QSize(20, 18);
    QTest::newRow("four buttons") << 4 << QSize(103, 30) << QSize(100, 30) << QSize(25, 30);
    QTest::newRow("four buttons, too narrow") << 4 << QSize(50, 18) << QSize(80, 18) << QSize(20, 18);
}

void NavigatorTest::geometry() {
    QFETCH(int, visibleCount);
    QFETCH(QSize, requested);
    QFETCH(QSize, bar);
    QFETCH(QSize, button);
    QWidget window;
    window.resize(400, 100);
    TDBNavigator navigator(nullptr);
    navigator.setParentWidget(&window);
    // Bit i of the set stands for TNavigateBtn(i), so the first visibleCount buttons are shown and
    // the rest stay hidden.
    TNavButtonSet visible;
    for (int i = 0; i < visibleCount; ++i) visible.set(i);
    navigator.setVisibleButtons(visible);
    navigator.setBounds(10, 20, requested.width(), requested.height());
    window.show();
    // isVisible() is true only once the parent window is shown too, so the visibility checks below
    // have to come after this.
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // The position is kept as requested; only the size is adjusted to fit whole buttons.
    QCOMPARE(navigator.boundsRect(), QRect(QPoint(10, 20), bar));
    for (int i = 0; i < visibleCount; ++i) {
        QAbstractButton* b = navigator.button(TNavigateBtn(i));
        QVERIFY(b->isVisible());
        // Buttons stand side by side without gaps, in coordinates of the bar. At 25 wide they
        // start at 0, 25, 50 and 75.
        QCOMPARE(b->geometry(), QRect(QPoint(i * button.width(), 0), button));
    }
    for (int i = visibleCount; i < kNavigateButtonCount; ++i) QVERIFY(!navigator.button(TNavigateBtn(i))->isVisible());
}

void NavigatorTest::buttonsNeverTakeFocus() {
    QWidget window;
    auto* edit = new QLineEdit(&window);
    edit->setGeometry(0, 0, 100, 20);
    Bound b;
    b.table.open();
    b.navigator.setParentWidget(&window);
    b.navigator.setBounds(0, 30, 240, 25);
    window.show();
    // A widget has keyboard focus only in the active window, so being exposed is not enough here.
    QVERIFY(QTest::qWaitForWindowActive(&window));
    edit->setFocus();
    QTRY_VERIFY(edit->hasFocus());
    QCOMPARE(b.navigator.widget()->focusPolicy(), Qt::NoFocus);
    for (int i = 0; i < kNavigateButtonCount; ++i)
        QCOMPARE(b.navigator.button(TNavigateBtn(i))->focusPolicy(), Qt::NoFocus);
    // The click has to do its work, moving to "B", while the line edit keeps the focus.
    QTest::mouseClick(b.navigator.button(nbNext), Qt::LeftButton);
    QCOMPARE(b.current(), QStringLiteral("B"));
    QVERIFY(edit->hasFocus());
    // Tab moves through focusable widgets only: it never lands on the bar.
    QTest::keyClick(edit, Qt::Key_Tab);
    QVERIFY(!b.navigator.widget()->isAncestorOf(QApplication::focusWidget()));
}

// The hint text is always there as the accessible name, but becomes a tooltip only after
// setShowHint(true).
void NavigatorTest::hintsKeptButNotShown() {
    const char* const hints[] = {"First record",  "Prior record", "Next record", "Last record", "Insert record",
                                 "Delete record", "Edit record",  "Post edit",   "Cancel edit", "Refresh data"};
    TDBNavigator navigator(nullptr);
    for (int i = 0; i < kNavigateButtonCount; ++i) {
        const auto which = TNavigateBtn(i);
        QCOMPARE(TDBNavigator::hint(which), QString::fromLatin1(hints[i]));
        QCOMPARE(navigator.button(which)->accessibleName(), QString::fromLatin1(hints[i]));
        QVERIFY(navigator.button(which)->toolTip().isEmpty());
    }
    navigator.setShowHint(true);
    QCOMPARE(navigator.button(nbPost)->toolTip(), QStringLiteral("Post edit"));
}

void NavigatorTest::glyphsHaveEnabledAndDisabledImages() {
    TDBNavigator navigator(nullptr);
    for (int i = 0; i < kNavigateButtonCount; ++i) {
        const QIcon icon = navigator.button(TNavigateBtn(i))->icon();
        // The ratio of 1.0 is given explicitly, so the image is 16 by 16 real pixels whatever the
        // scale of the screen, and the size check below holds.
        const QImage enabled = icon.pixmap(QSize(16, 16), 1.0, QIcon::Normal).toImage();
        const QImage disabled = icon.pixmap(QSize(16, 16), 1.0, QIcon::Disabled).toImage();
        QVERIFY(!enabled.isNull());
        QCOMPARE(enabled.size(), QSize(16, 16));
        QVERIFY2(enabled != disabled, qPrintable(QString::number(i)));
    }
}

void NavigatorTest::glyphsReadInLightAndDark_data() {
    QTest::addColumn<QPalette>("palette");
    // The row tags also name the pictures, navigator-light and navigator-dark, so the two runs do
    // not overwrite each other.
    QTest::newRow("light") << QApplication::style()->standardPalette();
    QTest::newRow("dark") << darkPalette();
}

// On the first record First and Prior are disabled, Post and Cancel too (browsing); the
// others are enabled. Enabled glyphs must read (4.5:1 at least), disabled ones less so.
void NavigatorTest::glyphsReadInLightAndDark() {
    QFETCH(QPalette, palette);
    QWidget window;
    window.resize(260, 45);
    Bound b;
    b.navigator.setParentWidget(&window);
    b.navigator.setBounds(10, 10, 240, 25);
    b.table.open();
    window.setPalette(palette);  // after the navigator was made: its glyphs follow
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Grabs the bar alone, so that button positions, which are relative to the bar, can be used
    // directly as positions in the picture.
    const QImage bar = b.navigator.widget()->grab().toImage();
    saveScreenshot(&window, QStringLiteral("navigator-") + QTest::currentDataTag());
    // The two start at opposite ends of the contrast scale, which runs from 1 to 21, so the first
    // button measured on each side replaces the starting value.
    double weakestEnabled = 21, strongestDisabled = 1;
    for (int i = 0; i < kNavigateButtonCount; ++i) {
        const QAbstractButton* button = b.navigator.button(TNavigateBtn(i));
        // The 16x16 glyph, centred on the button.
        const QRectF glyph(QPointF(button->geometry().center()) - QPointF(7, 7), QSizeF(16, 16));
        // For the first button, 24 by 25, the whole-number centre is (11, 12), so the area starts
        // at (4, 5) and covers columns 4 to 19. Its column 4 is taken as the plain face, so a
        // glyph drawn wider or off centre would upset the measurement.
        const double ratio = glyphContrast(bar, glyph);
        if (button->isEnabled()) {
            QVERIFY2(ratio >= 4.5, qPrintable(QStringLiteral("button %1: %2:1").arg(i).arg(ratio)));
            weakestEnabled = std::min(weakestEnabled, ratio);
        } else {
            strongestDisabled = std::max(strongestDisabled, ratio);
        }
    }
    // Six enabled buttons leave four disabled ones, so both branches of the loop have run and
    // neither limit still holds its starting value.
    QCOMPARE(b.enabledButtons().size(), 6);
    QVERIFY2(strongestDisabled > 1.1, "disabled glyphs are still seen");
    QVERIFY2(strongestDisabled < weakestEnabled,
             qPrintable(QStringLiteral("disabled %1:1, enabled %2:1").arg(strongestDisabled).arg(weakestEnabled)));
    qInfo("%s: enabled glyphs at least %.1f:1, disabled at most %.1f:1", QTest::currentDataTag(), weakestEnabled,
          strongestDisabled);
}

// Puts two navigators in one picture, browsing above and editing below. The window is declared
// first so that it outlives both navigators placed in it.
void NavigatorTest::screenshot() {
    QWidget window;
    window.resize(260, 90);
    Bound b;
    b.navigator.setParentWidget(&window);
    b.navigator.setBounds(10, 10, 240, 25);
    Bound editing;
    editing.navigator.setParentWidget(&window);
    editing.navigator.setBounds(10, 50, 240, 25);
    b.table.open();
    editing.table.open();
    editing.table.next();
    editing.table.edit();
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    saveScreenshot(&window, QStringLiteral("navigator"));
    QCOMPARE(b.enabledButtons().size(), 6);
}

WIDGET_TEST_MAIN(NavigatorTest)
#include "navigator_test.moc"
