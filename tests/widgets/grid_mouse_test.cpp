// grid_mouse_test.cpp — the mouse rules as a table of clicks (current record, column,
// editor, state afterwards), the double click, and dragging titles to size and move columns.
#include "grid_fixture.h"

using namespace grid_test;

namespace {

// Presses the left button at `from`, moves to `to` with it held, and lets go there.
void drag(GridFixture& f, QPoint from, QPoint to) {
    QTest::mousePress(f.viewport(), Qt::LeftButton, Qt::NoModifier, from);
    QMouseEvent move(QEvent::MouseMove, QPointF(to), f.viewport()->mapToGlobal(QPointF(to)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(f.viewport(), &move);
    QTest::mouseRelease(f.viewport(), Qt::LeftButton, Qt::NoModifier, to);
}

}  // namespace

class GridMouseTest : public QObject {
    Q_OBJECT

private slots:
    void clicks_data();
    void clicks();
    void doubleClickSecondPressDoesNothing();
    void titleDragResizes();
    void titleDragMoves();
    void movedColumnStaysInView();
    void resizeNeedsOption();
    void multiSelect();
};

// setup: "" browse; "typed" "N" typed into the current cell; "insert" an untouched insert.
// Start: record 2 (window row 1), column 0.
void GridMouseTest::clicks_data() {
    QTest::addColumn<QString>("setup");
    QTest::addColumn<int>("column");  // -1: the indicator
    QTest::addColumn<int>("row");  // window row; -1: the title row
    QTest::addColumn<int>("expectRec");
    QTest::addColumn<int>("expectCol");
    QTest::addColumn<bool>("expectEditor");
    QTest::addColumn<int>("expectState");
    QTest::addColumn<QString>("expectStored2");  // Name of record 2 in the table

    QTest::newRow("other row and column") << "" << 2 << 4 << 5 << 2 << false << int(dsBrowse) << "B";
    QTest::newRow("same row other column") << "" << 1 << 1 << 2 << 1 << false << int(dsBrowse) << "B";
    QTest::newRow("current cell opens editor") << "" << 0 << 1 << 2 << 0 << true << int(dsBrowse) << "B";
    QTest::newRow("indicator moves row only") << "" << -1 << 3 << 4 << 0 << false << int(dsBrowse) << "B";
    QTest::newRow("title does not move") << "" << 2 << -1 << 2 << 0 << false << int(dsBrowse) << "B";
    QTest::newRow("typed then other row posts") << "typed" << 0 << 3 << 4 << 0 << false << int(dsBrowse) << "N";
    QTest::newRow("typed then other column stores") << "typed" << 2 << 1 << 2 << 2 << false << int(dsEdit) << "B";
    // The inserted row (row 0, before record 1) goes away: row 2 is record 2 again.
    QTest::newRow("untouched insert cancelled") << "insert" << 1 << 2 << 2 << 1 << false << int(dsBrowse) << "B";
    QTest::newRow("untouched insert, row above") << "insert-3" << 2 << 1 << 2 << 2 << false << int(dsBrowse) << "B";
}

void GridMouseTest::clicks() {
    QFETCH(QString, setup);
    QFETCH(int, column);
    QFETCH(int, row);
    QFETCH(int, expectRec);
    QFETCH(int, expectCol);
    QFETCH(bool, expectEditor);
    QFETCH(int, expectState);
    QFETCH(QString, expectStored2);
    GridFixture f;
    f.key(Qt::Key_Down);
    QCOMPARE(f.grid->cellRect(0, 1).isEmpty(), false);
    if (setup == "typed") f.type("N");
    if (setup == "insert") {
        f.key(Qt::Key_Up);
        f.key(Qt::Key_Insert);  // before record 1: the window shows it in row 0
    }
    if (setup == "insert-3") {
        f.key(Qt::Key_Down);
        f.key(Qt::Key_Insert);  // before record 3: row 2, with record 2 above it
    }
    f.click(column, row);
    QCOMPARE(f.recNo(), (long long)expectRec);
    QCOMPARE(f.grid->selectedIndex(), expectCol);
    QCOMPARE(f.grid->editorMode(), expectEditor);
    QCOMPARE(int(f.table->state()), expectState);
    QCOMPARE(QString::fromStdString(f.storedName(2)), expectStored2);
    QCOMPARE(int(f.store().rows.size()), 30);
    if (setup == "typed" && expectState == dsEdit) QCOMPARE(f.table->fieldByName("Name")->asString(), QString("N"));
    QVERIFY(f.boxes.empty());
}

// The first press of a double click moves to the cell; the second would open the editor on
// what is now the current cell, and must not.
void GridMouseTest::doubleClickSecondPressDoesNothing() {
    GridFixture f;
    const QPoint at = f.viewport()->mapTo(f.window.get(), f.grid->cellRect(1, 3).center());
    // Through the window, so the events arrive as the platform delivers a double click.
    QTest::mouseDClick(f.window->windowHandle(), Qt::LeftButton, Qt::NoModifier, at);
    QCOMPARE(f.recNo(), 4LL);
    QCOMPARE(f.grid->selectedIndex(), 1);
    QVERIFY(!f.grid->editorMode());
}

void GridMouseTest::titleDragResizes() {
    GridFixture f;
    const QRect title = f.grid->cellRect(0, -1);
    const int before = f.grid->columnWidth(0);
    const QPoint edge(title.right() - 1, title.center().y());
    drag(f, edge, edge + QPoint(30, 0));
    QCOMPARE(f.grid->columnWidth(0), before + 30);
    QCOMPARE(f.recNo(), 1LL);
}

void GridMouseTest::titleDragMoves() {
    GridFixture f;
    TField* first = f.grid->columnField(0);
    TField* third = f.grid->columnField(2);
    const QPoint from = f.grid->cellRect(0, -1).center();
    const QPoint to = f.grid->cellRect(2, -1).center();
    drag(f, from, to);
    QCOMPARE(f.grid->columnField(2), first);
    QCOMPARE(f.grid->columnField(1), third);
    QCOMPARE(f.grid->selectedField(), first);  // the current column goes with its field
    QCOMPARE(f.grid->cellText(2, 0), QString("A"));
}

// Two wide columns that do not fit side by side: the one dragged in front of the current
// one is in view afterwards, not scrolled away to show the current one whole.
void GridMouseTest::movedColumnStaysInView() {
    GridFixture f("Id short; Name alpha(40); City alpha(40)",
                  {{std::int64_t(1), std::string("Anna"), std::string("Oslo")}});
    f.grid->setSelectedIndex(1);  // Name
    const int room = f.viewport()->width();
    QVERIFY2(f.grid->columnWidth(1) + f.grid->columnWidth(2) > room, "the columns must not fit together");
    const QRect city = f.grid->cellRect(2, -1);
    QVERIFY(!city.isEmpty());  // City's title shows at the right, cut off
    const QPoint from(std::min(city.center().x(), room - 10), city.center().y());
    drag(f, from, f.grid->cellRect(1, -1).center());
    QCOMPARE(f.grid->columnField(1)->fieldName(), QString("City"));
    QCOMPARE(f.grid->selectedField()->fieldName(), QString("Name"));  // still current
    const QRect moved = f.grid->cellRect(1, -1);
    QVERIFY(!moved.isEmpty());
    QVERIFY2(moved.right() < room, "the moved column is whole in view");
    QCOMPARE(f.grid->cellText(1, 0), QString("Oslo"));
}

void GridMouseTest::resizeNeedsOption() {
    GridFixture f;
    f.grid->setOptions(defaultGridOptions().exclude(dgColumnResize));
    const QRect title = f.grid->cellRect(0, -1);
    const int before = f.grid->columnWidth(0);
    const QPoint edge(title.right() - 1, title.center().y());
    drag(f, edge, edge + QPoint(30, 0));
    QCOMPARE(f.grid->columnWidth(0), before);
}

void GridMouseTest::multiSelect() {
    GridFixture f;
    f.click(0, 2, Qt::ControlModifier);  // without dgMultiSelect: an ordinary click
    QCOMPARE(f.recNo(), 3LL);
    QVERIFY(f.grid->selectedRows().empty());
    f.grid->setOptions(defaultGridOptions().include(dgMultiSelect));
    f.click(0, 0, Qt::ControlModifier);
    f.click(0, 4, Qt::ControlModifier);
    QCOMPARE(f.recNo(), 3LL);  // selecting does not move
    QCOMPARE(f.grid->selectedRows(), (std::vector<long long>{1, 5}));
    f.click(0, 0, Qt::ControlModifier);  // again: deselected
    QCOMPARE(f.grid->selectedRows(), (std::vector<long long>{5}));
    f.key(Qt::Key_Down, Qt::ShiftModifier);
    QCOMPARE(f.recNo(), 4LL);
    QCOMPARE(f.grid->selectedRows(), (std::vector<long long>{3, 4, 5}));
    f.key(Qt::Key_Up, Qt::ShiftModifier);
    f.key(Qt::Key_Up, Qt::ShiftModifier);
    QCOMPARE(f.recNo(), 2LL);
    QCOMPARE(f.grid->selectedRows(), (std::vector<long long>{2, 3, 4, 5}));
    f.key(Qt::Key_Down);  // a plain move clears it
    QVERIFY(f.grid->selectedRows().empty());
}

int main(int argc, char** argv) { return grid_test::run<GridMouseTest>(argc, argv); }
#include "grid_mouse_test.moc"
