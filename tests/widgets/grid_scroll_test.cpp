// grid_scroll_test.cpp — the vertical scroll bar in both modes (proportional when the
// engine numbers records, five positions otherwise), dragging its thumb, the horizontal bar,
// and the rule that the grid reads only the records it shows; one refresh per action,
// whatever drives the dataset.
#include "grid_fixture.h"

#include <widgets/navigator.h>

#include <QScreen>
#include <QWheelEvent>

using namespace grid_test;

class GridScrollTest : public QObject {
    Q_OBJECT

private slots:
    void proportionalBar_data();
    void proportionalBar();
    void proportionalBarStillWhileInserting();
    void thumbDragMovesToRecordNumber();
    void fivePositionBar_data();
    void fivePositionBar();
    void fivePositionThumbToEnds();
    void arrowsAndTroughMoveRecords();
    void bufferFollowsVisibleRows();
    void readsOnlyTheWindow();
    void horizontalBarScrollsColumns();
    void titlesAndBarsFollowColumns_data();
    void titlesAndBarsFollowColumns();
    void oneRefreshPerAction_data();
    void oneRefreshPerAction();
    void barCountsWhatOthersWrote_data();
    void barCountsWhatOthersWrote();
    void othersWritesShowByThemselves();
};

// Qt's maximum is the last position; with the page the bar spans 1 .. count + rows - 1.
void GridScrollTest::proportionalBar_data() {
    QTest::addColumn<int>("records");
    QTest::addColumn<int>("goTo");
    QTest::newRow("first of 50") << 50 << 1;
    QTest::newRow("middle of 50") << 50 << 25;
    QTest::newRow("last of 50") << 50 << 50;
    QTest::newRow("one record") << 1 << 1;
}

void GridScrollTest::proportionalBar() {
    QFETCH(int, records);
    QFETCH(int, goTo);
    GridFixture f(kLetterSchema, letterRecords(records));
    f.goTo(goTo);
    QScrollBar* bar = f.grid->verticalScrollBar();
    const int rows = f.grid->visibleRowCount();
    QCOMPARE(bar->minimum(), 1);
    QCOMPARE(bar->maximum(), records);
    QCOMPARE(bar->pageStep(), rows);
    QCOMPARE(bar->maximum() + bar->pageStep() - 1, records + rows - 1);
    QCOMPARE(bar->value(), goTo);
}

void GridScrollTest::proportionalBarStillWhileInserting() {
    GridFixture f(kLetterSchema, letterRecords(50));
    f.goTo(20);
    QScrollBar* bar = f.grid->verticalScrollBar();
    f.key(Qt::Key_Insert);
    QCOMPARE(f.table->state(), dsInsert);
    QCOMPARE(bar->value(), 20);
    QCOMPARE(bar->maximum(), 50);
    f.type("New");
    f.key(Qt::Key_Up);  // posted (the table keeps insertion order: record 51), then Up
    QCOMPARE(f.table->state(), dsBrowse);
    QCOMPARE(bar->maximum(), 51);
    QCOMPARE(f.recNo(), 50LL);
    QCOMPARE(bar->value(), 50);
}

void GridScrollTest::thumbDragMovesToRecordNumber() {
    GridFixture f(kLetterSchema, letterRecords(1000));
    QScrollBar* bar = f.grid->verticalScrollBar();
    bar->setSliderDown(true);
    bar->setSliderPosition(500);
    QCOMPARE(f.recNo(), 500LL);
    bar->setSliderPosition(731);
    QCOMPARE(f.recNo(), 731LL);
    bar->setSliderDown(false);
    QCOMPARE(bar->value(), 731);
    QCOMPARE(f.grid->cellText(0, f.table->activeRecord()), QString::fromStdString(letters(730)));
}

void GridScrollTest::fivePositionBar_data() {
    QTest::addColumn<QString>("where");
    QTest::addColumn<int>("expect");
    QTest::newRow("first") << "first" << 0;
    QTest::newRow("middle") << "middle" << 2;
    QTest::newRow("last") << "last" << 4;
    QTest::newRow("second") << "second" << 2;
}

void GridScrollTest::fivePositionBar() {
    QFETCH(QString, where);
    QFETCH(int, expect);
    GridFixture f(kLetterSchema, letterRecords(50), /*sequenced=*/false);
    if (where == "middle") f.key(Qt::Key_PageDown);
    if (where == "last") f.key(Qt::Key_End, Qt::ControlModifier);
    if (where == "second") f.key(Qt::Key_Down);
    QScrollBar* bar = f.grid->verticalScrollBar();
    QCOMPARE(bar->minimum(), 0);
    QCOMPARE(bar->maximum(), 4);
    QCOMPARE(bar->value(), expect);
}

void GridScrollTest::fivePositionThumbToEnds() {
    GridFixture f(kLetterSchema, letterRecords(50), /*sequenced=*/false);
    QScrollBar* bar = f.grid->verticalScrollBar();
    bar->setSliderDown(true);
    bar->setSliderPosition(4);
    QCOMPARE(f.table->fieldByName("Name")->asString(), QString("A"));  // not before release
    bar->setSliderDown(false);
    emit bar->sliderReleased();
    QVERIFY(f.table->eof());
    QCOMPARE(f.table->fieldByName("Name")->asString(), QString::fromStdString(letters(49)));
    QCOMPARE(bar->value(), 4);
    bar->triggerAction(QAbstractSlider::SliderToMinimum);
    QCOMPARE(f.table->fieldByName("Name")->asString(), QString("A"));
    QCOMPARE(bar->value(), 0);
}

void GridScrollTest::arrowsAndTroughMoveRecords() {
    GridFixture f(kLetterSchema, letterRecords(100));
    QScrollBar* bar = f.grid->verticalScrollBar();
    const int rows = f.grid->visibleRowCount();
    bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
    QCOMPARE(f.recNo(), 1LL + rows);
    QCOMPARE(bar->value(), 1 + rows);
    bar->triggerAction(QAbstractSlider::SliderSingleStepAdd);  // the row below the window
    QCOMPARE(f.recNo(), 2LL + rows);
    bar->triggerAction(QAbstractSlider::SliderToMaximum);
    QCOMPARE(f.recNo(), 100LL);
    QCOMPARE(bar->value(), 100);
}

void GridScrollTest::bufferFollowsVisibleRows() {
    GridFixture f(kLetterSchema, letterRecords(100));
    const int before = f.grid->visibleRowCount();
    f.grid->setBounds(0, 0, 420, 400);
    QTRY_VERIFY(f.grid->visibleRowCount() > before);
    const int rows = f.grid->visibleRowCount();
    QCOMPARE(f.table->bufferCount(), rows);
    QCOMPARE(f.grid->cellText(0, rows - 1), QString::fromStdString(letters(rows - 1)));
    QCOMPARE(f.grid->cellText(0, rows), QString());
    f.key(Qt::Key_Down, Qt::ControlModifier);
    QCOMPARE(f.recNo(), (long long)rows);
}

// Painting reads the window only; scrolling reads about as many records as it brings in.
void GridScrollTest::readsOnlyTheWindow() {
    GridFixture f(kLetterSchema, letterRecords(20000));
    const int rows = f.grid->visibleRowCount();
    f.grid->widget()->grab();
    const long long start = f.store().fetchCount;
    f.grid->widget()->grab();
    QCOMPARE(f.store().fetchCount, start);  // painting fetches nothing
    for (int i = 0; i < 20; ++i) f.key(Qt::Key_PageDown);
    f.grid->widget()->grab();
    QVERIFY2(f.store().fetchCount - start <= 20LL * 3 * rows,
             qPrintable(QString::number(f.store().fetchCount - start)));
    f.key(Qt::Key_End, Qt::ControlModifier);
    QCOMPARE(f.recNo(), 20000LL);
    QCOMPARE(f.grid->cellText(0, f.table->activeRecord()), QString::fromStdString(letters(19999)));
}

void GridScrollTest::horizontalBarScrollsColumns() {
    GridFixture f(kLetterSchema, letterRecords(10), true, QSize(110, 200));
    QScrollBar* bar = f.grid->horizontalScrollBar();
    QVERIFY(bar->maximum() > 0);
    QVERIFY(f.grid->cellRect(2, 0).isEmpty());
    f.key(Qt::Key_Right, Qt::ControlModifier);
    QCOMPARE(f.grid->selectedIndex(), 2);
    QVERIFY(!f.grid->cellRect(2, 0).isEmpty());
    QVERIFY(bar->value() > 0);
    bar->triggerAction(QAbstractSlider::SliderToMinimum);
    QCOMPARE(bar->value(), 0);
    QVERIFY(!f.grid->cellRect(0, 0).isEmpty());
    QVERIFY(!f.grid->cellRect(f.grid->selectedIndex(), 0).isEmpty());  // current cell in view
}

namespace {

// Eight text columns, far wider together than the grid.
const char* const kWideSchema =
    "A alpha(12); B alpha(12); C alpha(12); D alpha(12); E alpha(12); F alpha(12); "
    "G alpha(12); H alpha(12)";

std::vector<engine::Record> wideRecords(int count) {
    std::vector<engine::Record> rows;
    for (int i = 0; i < count; ++i) {
        engine::Record r;
        for (char c = 'a'; c <= 'h'; ++c) r.push_back(std::string(1, c) + letters(i));
        rows.push_back(r);
    }
    return rows;
}

// The first data column whose title is in view.
int firstTitleInView(const TDBGrid& grid) {
    for (int c = 0; c < grid.columnCount(); ++c)
        if (!grid.cellRect(c, -1).isEmpty()) return c;
    return -1;
}

enum class Scroll { End, Right, Tab, TabWrap, ClickPartial, ShiftWheel, SideWheel, BarStep, BarDrag, Resize, Move };

}  // namespace

Q_DECLARE_METATYPE(Scroll)

// Whatever scrolls the columns, what is on the screen (titles, cells and both bars) is what a
// full repaint draws, and the horizontal bar's position is the first column in view.
void GridScrollTest::titlesAndBarsFollowColumns_data() {
    QTest::addColumn<Scroll>("scroll");
    QTest::newRow("End") << Scroll::End;
    QTest::newRow("Right") << Scroll::Right;
    QTest::newRow("Tab") << Scroll::Tab;
    QTest::newRow("Tab wrap") << Scroll::TabWrap;
    QTest::newRow("click on a partly visible cell") << Scroll::ClickPartial;
    QTest::newRow("Shift+wheel") << Scroll::ShiftWheel;
    QTest::newRow("sideways wheel") << Scroll::SideWheel;
    QTest::newRow("bar arrow") << Scroll::BarStep;
    QTest::newRow("bar thumb dragged") << Scroll::BarDrag;
    QTest::newRow("column resized") << Scroll::Resize;
    QTest::newRow("column moved") << Scroll::Move;
}

void GridScrollTest::titlesAndBarsFollowColumns() {
    QFETCH(Scroll, scroll);
    GridFixture f(kWideSchema, wideRecords(20), true, QSize(300, 160));
    TDBGrid& grid = *f.grid;
    QScrollBar* bar = grid.horizontalScrollBar();
    QWidget* view = grid.widget();
    const int last = grid.columnCount() - 1;
    auto wheel = [&](QPoint delta, Qt::KeyboardModifiers mods) {
        const QPointF at = grid.cellRect(0, 0).center();
        QWheelEvent event(at, f.viewport()->mapToGlobal(at), QPoint(), delta, Qt::NoButton, mods, Qt::NoScrollPhase,
                          false);
        QApplication::sendEvent(f.viewport(), &event);
    };
    // The state before the action, painted.
    if (scroll == Scroll::TabWrap || scroll == Scroll::Resize || scroll == Scroll::Move) f.key(Qt::Key_End);
    QApplication::processEvents();
    const int before = firstTitleInView(grid);

    switch (scroll) {
    case Scroll::End: f.key(Qt::Key_End); break;
    case Scroll::Right:
        for (int i = 0; i < last; ++i) f.key(Qt::Key_Right);
        break;
    case Scroll::Tab:
        for (int i = 0; i < last; ++i) f.key(Qt::Key_Tab);
        break;
    case Scroll::TabWrap: f.key(Qt::Key_Tab); break;
    case Scroll::ClickPartial: {
        int c = 0;
        while (!grid.cellRect(c + 1, 0).isEmpty()) ++c;
        const QRect r = grid.cellRect(c, 0);
        QVERIFY(r.right() >= f.viewport()->width());  // cut off by the right edge
        QTest::mouseClick(f.viewport(), Qt::LeftButton, {}, QPoint(r.left() + 4, r.center().y()));
        QCOMPARE(grid.selectedIndex(), c);
        break;
    }
    case Scroll::ShiftWheel: wheel(QPoint(0, -240), Qt::ShiftModifier); break;
    case Scroll::SideWheel: wheel(QPoint(-240, 0), Qt::NoModifier); break;
    case Scroll::BarStep: bar->triggerAction(QAbstractSlider::SliderSingleStepAdd); break;
    case Scroll::BarDrag:
        bar->setSliderDown(true);
        bar->setSliderPosition(bar->maximum());
        bar->setSliderDown(false);
        break;
    case Scroll::Resize: grid.setColumnWidth(last, grid.columnWidth(last) + 120); break;
    case Scroll::Move: grid.moveColumn(last, 0); break;
    }
    QApplication::processEvents();

    const int after = firstTitleInView(grid);
    QVERIFY2(after != before, "the action scrolled no column");
    QCOMPARE(bar->value(), after);
    QCOMPARE(bar->sliderPosition(), after);
    // The current cell is in view.
    QVERIFY(!grid.cellRect(grid.selectedIndex(), -1).isEmpty());
    // What the window shows of the grid is what a full repaint of it draws.
    const QImage shown = view->screen()
                             ->grabWindow(view->window()->winId())
                             .toImage()
                             .copy(QRect(view->mapTo(view->window(), QPoint(0, 0)), view->size()))
                             .convertToFormat(QImage::Format_RGB32);
    const QImage fresh = view->grab().toImage().convertToFormat(QImage::Format_RGB32);
    if (shown != fresh && qEnvironmentVariableIsSet("GRID_SHOTS")) {
        shown.save(QStringLiteral("%1/scroll-shown.png").arg(qEnvironmentVariable("GRID_SHOTS")));
        fresh.save(QStringLiteral("%1/scroll-fresh.png").arg(qEnvironmentVariable("GRID_SHOTS")));
    }
    QVERIFY2(shown == fresh, "the screen shows other titles, cells or bars than a repaint");
}

// Each refresh of the grid sets its bar from the record count, so the times the dataset is
// asked for it are the refreshes. A move that posts an edit notifies the grid several times (state,
// re-read, scroll); whoever made the move, the grid shows the outcome once, and rightly.
void GridScrollTest::oneRefreshPerAction_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("edited");  // a typed, unposted change in the current record
    QTest::addColumn<int>("refreshes");
    QTest::addColumn<long long>("expectRec");
    QTest::newRow("navigator next") << "navigator next" << false << 1 << 2LL;
    QTest::newRow("navigator next, edited") << "navigator next" << true << 1 << 2LL;
    QTest::newRow("navigator last, edited") << "navigator last" << true << 1 << 100LL;
    QTest::newRow("navigator post") << "navigator post" << true << 1 << 1LL;
    QTest::newRow("bar arrow, edited") << "bar step" << true << 1 << -2LL;  // the row below
    QTest::newRow("bar page") << "bar page" << false << 1 << -2LL;
    QTest::newRow("code next, edited") << "code next" << true << 1 << 2LL;
    QTest::newRow("code first, next") << "code first next" << false << 2 << 2LL;
    QTest::newRow("key down, edited") << "key down" << true << 1 << 2LL;
}

void GridScrollTest::oneRefreshPerAction() {
    QFETCH(QString, path);
    QFETCH(bool, edited);
    QFETCH(int, refreshes);
    QFETCH(long long, expectRec);
    GridFixture f(kLetterSchema, letterRecords(100));
    TDBNavigator navigator(nullptr);
    navigator.setParentWidget(f.window.get());
    navigator.setDataSource(f.source.get());
    if (expectRec == -2) expectRec = 1 + f.grid->visibleRowCount();  // a window further
    if (edited) {
        f.type("Z");
        QCOMPARE(f.table->state(), dsEdit);
    }
    const auto* counting = static_cast<const CountingTable*>(f.table.get());
    const long long before = counting->countAsked;
    if (path == "navigator next")
        navigator.click(nbNext);
    else if (path == "navigator last")
        navigator.click(nbLast);
    else if (path == "navigator post")
        navigator.click(nbPost);
    else if (path == "bar step")
        f.grid->verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    else if (path == "bar page")
        f.grid->verticalScrollBar()->triggerAction(QAbstractSlider::SliderPageStepAdd);
    else if (path == "code next")
        f.table->next();
    else if (path == "code first next") {
        f.table->first();
        f.table->next();
    } else if (path == "key down")
        f.key(Qt::Key_Down);
    else
        QFAIL("unknown path");
    QCOMPARE(counting->countAsked - before, (long long)refreshes);
    QCOMPARE(f.table->state(), dsBrowse);
    QCOMPARE(f.recNo(), expectRec);
    QCOMPARE((long long)f.grid->verticalScrollBar()->value(), expectRec);
    if (edited) QCOMPARE(f.storedName(1), std::string("Z"));
}

// The dataset keeps the record count and number it was told, but not past another
// session's write: after another session added or deleted records, the user's next move
// (one that reads nothing from the table, inside the grid's window) shows the new figures.
void GridScrollTest::barCountsWhatOthersWrote_data() {
    QTest::addColumn<int>("added");  // records the other session adds (negative: deletes)
    QTest::addColumn<int>("where");  // the record it writes at
    QTest::addColumn<long long>("expectRec");  // the user's record after Down from record 2
    QTest::newRow("two added at the end") << 2 << 30 << 3LL;
    QTest::newRow("two deleted at the end") << -2 << 29 << 3LL;
    QTest::newRow("one deleted before") << -1 << 1 << 2LL;
}

void GridScrollTest::barCountsWhatOthersWrote() {
    QFETCH(int, added);
    QFETCH(int, where);
    QFETCH(long long, expectRec);
    GridFixture f(kLetterSchema, letterRecords(30));
    f.goTo(2);
    QScrollBar* bar = f.grid->verticalScrollBar();
    QCOMPARE(bar->maximum(), 30);
    test_support::TMemoryTable other(nullptr);
    other.setSession(2);
    const_cast<std::shared_ptr<test_support::MemoryStore>&>(other.store()) = f.table->store();
    other.open();
    other.setRecNo(where);
    for (int i = 0; i < added; ++i) {
        other.insert();
        other.field(0)->setText(QStringLiteral("N%1").arg(i));
        other.post();
    }
    for (int i = 0; i < -added; ++i) other.deleteRecord();
    auto calls = f.table->engineCalls();
    f.key(Qt::Key_Down);
    QCOMPARE(bar->maximum(), 30 + added);
    QCOMPARE(f.recNo(), expectRec);
    QCOMPARE((long long)bar->value(), expectRec);
    // The figures were asked again because of the other session's write, and only then.
    auto after = f.table->engineCalls();
    QCOMPARE(after["recordCount"] - calls["recordCount"], 1LL);
}

// Another session's writes show by themselves, with no key or click: the current record stays
// current, the bar follows, and the focus and text typed in another control stay as they were.
void GridScrollTest::othersWritesShowByThemselves() {
    GridFixture f(kLetterSchema, letterRecords(30));
    f.goTo(3);  // C
    QScrollBar* bar = f.grid->verticalScrollBar();
    f.other->setFocus();
    QTest::keyClicks(f.other, "typing");
    test_support::TMemoryTable other(nullptr);
    other.setSession(2);
    const_cast<std::shared_ptr<test_support::MemoryStore>&>(other.store()) = f.table->store();
    other.open();
    other.deleteRecord();  // A
    other.setRecNo(2);  // C
    other.edit();
    other.field(0)->setText(QStringLiteral("Cee"));
    other.post();
    QTRY_COMPARE_WITH_TIMEOUT(bar->maximum(), 29, 1000);
    QCOMPARE(f.table->fieldByName("Name")->asString(), QStringLiteral("Cee"));
    QCOMPARE(bar->value(), 2);
    QStringList shown;
    for (int row = 0; row < 20 && !f.grid->cellText(0, row).isEmpty(); ++row) shown << f.grid->cellText(0, row);
    QVERIFY2(shown.join(',').startsWith("B,Cee,D,E"), qPrintable(shown.join(',')));
    QVERIFY(f.other->hasFocus());
    QCOMPARE(f.other->text(), QStringLiteral("typing"));
    QVERIFY(f.boxes.empty());
}

int main(int argc, char** argv) { return grid_test::run<GridScrollTest>(argc, argv); }
#include "grid_scroll_test.moc"
