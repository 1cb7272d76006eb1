// grid_accessible_test.cpp — the grid as screen readers see it, through Qt's accessibility
// interfaces: a table of the rows in view and the grid's columns, header texts, each cell's
// text, the current cell focused, and the events that announce moves and changes.
#include "grid_fixture.h"

#include <QAccessible>

#include <vector>

using namespace gridtest;

namespace {

struct Heard {
    QAccessible::Event type;
    int child;
    QAccessibleTableModelChangeEvent::ModelChangeType change;
};

std::vector<Heard>& heard() {
    static std::vector<Heard> events;
    return events;
}

void listen(QAccessibleEvent* event) {
    auto change = QAccessibleTableModelChangeEvent::ModelReset;
    if (event->type() == QAccessible::TableModelChanged)
        change = static_cast<QAccessibleTableModelChangeEvent*>(event)->modelChangeType();
    heard().push_back({event->type(), event->child(), change});
}

QAccessibleInterface* tableOf(const GridFixture& f) {
    return QAccessible::queryAccessibleInterface(f.grid->widget());
}

/// The (row, column) of the cell the last focus event named, or (-2, -2) when none came.
QPoint lastFocus(QAccessibleInterface* table) {
    for (auto it = heard().rbegin(); it != heard().rend(); ++it) {
        if (it->type != QAccessible::Focus || it->child < 0) continue;
        QAccessibleTableCellInterface* cell = table->child(it->child)->tableCellInterface();
        return cell ? QPoint(cell->columnIndex(), cell->rowIndex()) : QPoint(-1, -1);
    }
    return QPoint(-2, -2);
}

}  // namespace

class GridAccessibleTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        QAccessible::installUpdateHandler(listen);
        QAccessible::setActive(true);
    }
    void init() { heard().clear(); }
    void tableOfWhatIsShown();
    void cellsReadTheirTexts();
    void focusMovesAreAnnounced_data();
    void focusMovesAreAnnounced();
    void shapeAndDataChangesAreAnnounced();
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
    const QRect onScreen(f.viewport()->mapToGlobal(f.grid->cellRect(1, 1).topLeft()),
                         f.grid->cellRect(1, 1).size());
    QCOMPARE(cell->rect(), onScreen);
    QCOMPARE(table->childAt(onScreen.center().x(), onScreen.center().y()), cell);
}

void GridAccessibleTest::focusMovesAreAnnounced_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<QPoint>("cell");   // (column, row) of the record window
    QTest::newRow("Down") << int(Qt::Key_Down) << QPoint(0, 1);
    QTest::newRow("Right") << int(Qt::Key_Right) << QPoint(1, 0);
    QTest::newRow("Tab") << int(Qt::Key_Tab) << QPoint(1, 0);
    QTest::newRow("End") << int(Qt::Key_End) << QPoint(2, 0);
    QTest::newRow("Ctrl+Down") << int(Qt::Key_Down | Qt::ControlModifier) << QPoint(0, -1);
}

void GridAccessibleTest::focusMovesAreAnnounced() {
    QFETCH(int, key);
    QFETCH(QPoint, cell);
    GridFixture f(kLetterSchema, letterRecords(30));
    QAccessibleInterface* table = tableOf(f);
    if (cell.y() < 0) cell.setY(f.grid->visibleRowCount() - 1);
    heard().clear();
    f.key(key & ~Qt::KeyboardModifierMask, Qt::KeyboardModifiers(key & Qt::KeyboardModifierMask));
    QCOMPARE(lastFocus(table), cell);
    QCOMPARE(table->focusChild(), table->tableInterface()->cellAt(cell.y(), cell.x()));
    // Focus coming back to the grid names the current cell again.
    f.other->setFocus();
    heard().clear();
    f.grid->widget()->setFocus();
    QCOMPARE(lastFocus(table), cell);
}

void GridAccessibleTest::shapeAndDataChangesAreAnnounced() {
    GridFixture f(kLetterSchema, letterRecords(30));
    QAccessibleInterface* table = tableOf(f);
    QAccessibleTableInterface* t = table->tableInterface();
    auto count = [](QAccessibleTableModelChangeEvent::ModelChangeType change) {
        int n = 0;
        for (const Heard& h : heard())
            n += h.type == QAccessible::TableModelChanged && h.change == change;
        return n;
    };
    // Paging shows other records in the same rows: their data changed.
    heard().clear();
    f.key(Qt::Key_PageDown);
    QVERIFY(count(QAccessibleTableModelChangeEvent::DataChanged) > 0);
    QCOMPARE(t->cellAt(0, 0)->text(QAccessible::Name), f.grid->cellText(0, 0));
    QVERIFY(t->cellAt(0, 0)->text(QAccessible::Name) != QStringLiteral("A"));
    // A smaller grid shows fewer rows: the table's shape changed.
    const int rows = t->rowCount();
    heard().clear();
    f.grid->setBounds(0, 0, 420, 100);
    QCOMPARE(t->rowCount(), f.grid->visibleRowCount());
    QVERIFY(t->rowCount() < rows);
    QVERIFY(count(QAccessibleTableModelChangeEvent::ModelReset) > 0);
    QVERIFY(table->focusChild());
}

int main(int argc, char** argv) { return gridtest::run<GridAccessibleTest>(argc, argv); }
#include "grid_accessible_test.moc"
