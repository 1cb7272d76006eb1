// grid_accessible_test.cpp — the grid as screen readers see it, through Qt's accessibility
// interfaces: a table of the rows in view and the grid's columns, header texts, each cell's
// text, the current cell focused, and the events that announce moves and changes.
#include "grid_fixture.h"

#include <QAccessible>

using namespace grid_test;

namespace {

QAccessibleInterface* tableOf(const GridFixture& f) { return QAccessible::queryAccessibleInterface(f.grid->widget()); }

}  // namespace

class GridAccessibleTest : public QObject {
    Q_OBJECT

private slots:
    void tableOfWhatIsShown();
    void cellsReadTheirTexts();
    void focusFollowsMoves_data();
    void focusFollowsMoves();
    void followsShapeAndData();
};

void GridAccessibleTest::tableOfWhatIsShown() {
    GridFixture f(kLetterSchema, letterRecords(30));
    QAccessibleInterface* table = tableOf(f);
    QVERIFY(table);
    QCOMPARE(table->role(), QAccessible::Table);
    QAccessibleTableInterface* t = table->tableInterface();
    QVERIFY(t);
    QCOMPARE(t->rowCount(), f.grid->visibleRowCount());
    QCOMPARE(t->columnCount(), 3);
    QCOMPARE(table->childCount(), 3 + 3 * f.grid->visibleRowCount());
    // The title row comes first, as column headers.
    QStringList headers;
    for (int c = 0; c < 3; ++c) {
        QAccessibleInterface* h = table->child(c);
        QCOMPARE(h->role(), QAccessible::ColumnHeader);
        QCOMPARE(h->parent(), table);
        headers << h->text(QAccessible::Name);
    }
    QCOMPARE(headers, QStringList({"Name", "Qty", "Note"}));
    QCOMPARE(t->columnDescription(2), QStringLiteral("Note"));
    // The current cell is the focused, selected child.
    QAccessibleInterface* current = table->focusChild();
    QVERIFY(current);
    QCOMPARE(current, t->cellAt(0, 0));
    QVERIFY(current->state().focused);
    QVERIFY(current->state().selected);
    QVERIFY(!t->cellAt(0, 1)->state().selected);
    QCOMPARE(t->selectedCells(), QList<QAccessibleInterface*>{current});
    // The same object each time, with its index among the children.
    QCOMPARE(t->cellAt(2, 1), t->cellAt(2, 1));
    QCOMPARE(table->indexOfChild(t->cellAt(2, 1)), 3 + 2 * 3 + 1);
    QCOMPARE(table->child(3 + 2 * 3 + 1), t->cellAt(2, 1));
    QCOMPARE(t->cellAt(f.grid->visibleRowCount(), 0), nullptr);
}

void GridAccessibleTest::cellsReadTheirTexts() {
    GridFixture f(kLetterSchema, letterRecords(30));
    QAccessibleInterface* table = tableOf(f);
    QAccessibleTableInterface* t = table->tableInterface();
    f.goTo(3);
    QStringList row;
    for (int c = 0; c < 3; ++c) row << t->cellAt(f.table->activeRecord(), c)->text(QAccessible::Name);
    QCOMPARE(row, QStringList({"C", "3", "c"}));
    QAccessibleInterface* cell = t->cellAt(1, 1);
    QAccessibleTableCellInterface* ci = cell->tableCellInterface();
    QVERIFY(ci);
    QCOMPARE(cell->role(), QAccessible::Cell);
    QCOMPARE(ci->rowIndex(), 1);
    QCOMPARE(ci->columnIndex(), 1);
    QCOMPARE(ci->table(), table);
    QCOMPARE(ci->columnHeaderCells().size(), 1);
    QCOMPARE(ci->columnHeaderCells().first()->text(QAccessible::Name), QStringLiteral("Qty"));
    // Where the cell is on the screen, and what lies at a point.
    const QRect onScreen(f.viewport()->mapToGlobal(f.grid->cellRect(1, 1).topLeft()), f.grid->cellRect(1, 1).size());
    QCOMPARE(cell->rect(), onScreen);
    QCOMPARE(table->childAt(onScreen.center().x(), onScreen.center().y()), cell);
}

// The current cell, after a key, is the table's focused child and the only selected cell.
// (Whether the move is announced is seen through AT-SPI, in the end-to-end tests: offscreen,
// Qt passes no accessibility events on.)
void GridAccessibleTest::focusFollowsMoves_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<QPoint>("cell");  // (column, row) of the record window; row -1: the last
    QTest::newRow("Down") << int(Qt::Key_Down) << QPoint(0, 1);
    QTest::newRow("Right") << int(Qt::Key_Right) << QPoint(1, 0);
    QTest::newRow("Tab") << int(Qt::Key_Tab) << QPoint(1, 0);
    QTest::newRow("End") << int(Qt::Key_End) << QPoint(2, 0);
    QTest::newRow("Ctrl+Down") << (Qt::ControlModifier | Qt::Key_Down).toCombined() << QPoint(0, -1);
}

void GridAccessibleTest::focusFollowsMoves() {
    QFETCH(int, key);
    QFETCH(QPoint, cell);
    GridFixture f(kLetterSchema, letterRecords(30));
    QAccessibleInterface* table = tableOf(f);
    QAccessibleTableInterface* t = table->tableInterface();
    if (cell.y() < 0) cell.setY(f.grid->visibleRowCount() - 1);
    QAccessibleInterface* before = table->focusChild();
    f.key(key & ~Qt::KeyboardModifierMask, Qt::KeyboardModifiers(key & Qt::KeyboardModifierMask));
    QAccessibleInterface* now = table->focusChild();
    QCOMPARE(now, t->cellAt(cell.y(), cell.x()));
    QVERIFY(now->state().focused);
    QVERIFY(!before->state().focused);
    QVERIFY(!before->state().selected);
    QCOMPARE(t->selectedCells(), QList<QAccessibleInterface*>{now});
    // Without the focus the cell stays current (selected) but is not focused.
    f.other->setFocus();
    QVERIFY(now->state().selected);
    QVERIFY(!now->state().focused);
}

void GridAccessibleTest::followsShapeAndData() {
    GridFixture f(kLetterSchema, letterRecords(30));
    QAccessibleInterface* table = tableOf(f);
    QAccessibleTableInterface* t = table->tableInterface();
    // Paging shows other records in the same cells.
    QAccessibleInterface* corner = t->cellAt(0, 0);
    QCOMPARE(corner->text(QAccessible::Name), QStringLiteral("A"));
    f.key(Qt::Key_PageDown);
    QCOMPARE(corner->text(QAccessible::Name), f.grid->cellText(0, 0));
    QVERIFY(corner->text(QAccessible::Name) != QStringLiteral("A"));
    // A smaller grid shows fewer rows; cells beyond them are gone.
    const int rows = t->rowCount();
    QAccessibleInterface* lastRow = t->cellAt(rows - 1, 0);
    f.grid->setBounds(0, 0, 420, 100);
    QCOMPARE(t->rowCount(), f.grid->visibleRowCount());
    QVERIFY(t->rowCount() < rows);
    QCOMPARE(t->cellAt(rows - 1, 0), nullptr);
    QVERIFY(!lastRow->isValid());
    QCOMPARE(table->childCount(), 3 + 3 * t->rowCount());
    QVERIFY(table->focusChild());
    // A moved column: the cell reads the field now shown in its place.
    f.grid->moveColumn(2, 0);
    QCOMPARE(t->cellAt(0, 0)->text(QAccessible::Name), f.grid->cellText(0, 0));
    QCOMPARE(table->child(0)->text(QAccessible::Name), QStringLiteral("Note"));
}

int main(int argc, char** argv) { return grid_test::run<GridAccessibleTest>(argc, argv); }
#include "grid_accessible_test.moc"
