// grid_scroll_test.cpp — the vertical scroll bar in both modes (proportional when the
// engine numbers records, five positions otherwise), dragging its thumb, the horizontal bar,
// and the rule that the grid reads only the records it shows.
#include "grid_fixture.h"

using namespace gridtest;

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
    f.key(Qt::Key_Up);   // posted (the table keeps insertion order: record 51), then Up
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
    QCOMPARE(f.grid->cellText(0, f.table->activeRecord()),
             QString::fromStdString(letters(730)));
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
    QCOMPARE(f.table->fieldByName("Name")->asString(), QString("A"));   // not before release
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
    bar->triggerAction(QAbstractSlider::SliderSingleStepAdd);   // the row below the window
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
    QCOMPARE(f.store().fetchCount, start);   // painting fetches nothing
    for (int i = 0; i < 20; ++i) f.key(Qt::Key_PageDown);
    f.grid->widget()->grab();
    QVERIFY2(f.store().fetchCount - start <= 20LL * 3 * rows,
             qPrintable(QString::number(f.store().fetchCount - start)));
    f.key(Qt::Key_End, Qt::ControlModifier);
    QCOMPARE(f.recNo(), 20000LL);
    QCOMPARE(f.grid->cellText(0, f.table->activeRecord()),
             QString::fromStdString(letters(19999)));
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
    QVERIFY(!f.grid->cellRect(f.grid->selectedIndex(), 0).isEmpty());   // current cell in view
}

int main(int argc, char** argv) { return gridtest::run<GridScrollTest>(argc, argv); }
#include "grid_scroll_test.moc"
