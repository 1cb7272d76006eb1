// grid_look_test.cpp — what the grid paints: the indicator glyph on the current row only
// and by state, the current cell in the highlight colour, the title row's font, and
// GRID_SHOTS=dir writes the browse, edit and insert pictures there to look at.
#include "grid_fixture.h"

#include <QDir>
#include <QImage>
#include <QPainter>

using namespace gridtest;

namespace {

QImage shot(GridFixture& f, const char* name) {
    QImage image = f.grid->widget()->grab().toImage();
    const QByteArray dir = qgetenv("GRID_SHOTS");
    if (!dir.isEmpty()) image.save(QDir(QString::fromLocal8Bit(dir)).filePath(name));
    return image;
}

// The indicator cell of window row `row`, in widget (not viewport) coordinates.
QImage indicatorCell(GridFixture& f, const QImage& image, int row) {
    const QRect r = f.grid->cellRect(-1, row).translated(f.viewport()->pos());
    return image.copy(r);
}

bool hasColour(const QImage& image, QColor colour) {
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixelColor(x, y) == colour) return true;
    return false;
}

}  // namespace

class GridLookTest : public QObject {
    Q_OBJECT

private slots:
    void indicatorFollowsState();
    void currentCellHighlighted();
    void titleRowUsesTitleFont();
};

void GridLookTest::indicatorFollowsState() {
    GridFixture f;
    f.key(Qt::Key_Down);
    const QImage browse = shot(f, "grid-browse.png");
    const QImage arrow = indicatorCell(f, browse, 1);
    QVERIFY(arrow != indicatorCell(f, browse, 0));    // only the current row is marked
    QCOMPARE(indicatorCell(f, browse, 0), indicatorCell(f, browse, 2));

    f.type("Bee");
    const QImage edit = shot(f, "grid-edit.png");
    const QImage pencil = indicatorCell(f, edit, 1);
    QVERIFY(pencil != arrow);

    f.key(Qt::Key_Escape);
    f.key(Qt::Key_Escape);
    f.key(Qt::Key_Insert);
    const QImage insert = shot(f, "grid-insert.png");
    const QImage star = indicatorCell(f, insert, f.table->activeRecord());
    QVERIFY(star != arrow);
    QVERIFY(star != pencil);
}

void GridLookTest::currentCellHighlighted() {
    GridFixture f;
    f.grid->setSelectedIndex(1);
    const QColor highlight = f.grid->widget()->palette().color(QPalette::Active, QPalette::Highlight);
    QImage image = shot(f, "grid-focus.png");
    const QRect current = f.grid->cellRect(1, 0).translated(f.viewport()->pos());
    const QRect other = f.grid->cellRect(0, 1).translated(f.viewport()->pos());
    QVERIFY(hasColour(image.copy(current), highlight));
    QVERIFY(!hasColour(image.copy(other), highlight));

    f.other->setFocus();   // without the focus the current cell is not marked
    image = shot(f, "grid-unfocused.png");
    QVERIFY(!hasColour(image.copy(current), highlight));
    f.grid->setOptions(defaultGridOptions().include(dgAlwaysShowSelection));
    image = f.grid->widget()->grab().toImage();
    const QColor inactive = f.grid->widget()->palette().color(QPalette::Inactive, QPalette::Highlight);
    QVERIFY(hasColour(image.copy(current), inactive));
}

void GridLookTest::titleRowUsesTitleFont() {
    GridFixture f;
    const int rowHeight = f.grid->cellRect(0, 0).height();
    const int before = f.grid->cellRect(0, -1).height();
    QFont big = f.grid->titleFont();
    big.setPixelSize(24);
    f.grid->setTitleFont(big);
    QVERIFY(f.grid->cellRect(0, -1).height() > before);
    // A column is at least as wide as its title in the title font.
    QVERIFY(f.grid->columnWidth(1) >= QFontMetrics(big).horizontalAdvance("Qty"));
    QCOMPARE(f.grid->cellRect(0, 0).height(), rowHeight);   // the rows keep the grid's font
    shot(f, "grid-bigtitle.png");
}

int main(int argc, char** argv) { return gridtest::run<GridLookTest>(argc, argv); }
#include "grid_look_test.moc"
