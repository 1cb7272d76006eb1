// grid_look_test.cpp — what the grid paints: the indicator glyph on the current row only
// and by state, the current cell in the highlight colour, the title row's font, the cell
// editor's text exactly where the cell's own text is, and GRID_SHOTS=dir writes the browse, edit and insert pictures there to look at.
#include "grid_fixture.h"
#include "palette_util.h"

#include <QDir>
#include <QImage>
#include <QPainter>
#include <QStyle>

using namespace grid_test;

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

/// The first and last pixel columns of `cell` (widget coordinates) holding ink of the
/// text colour, relative to the cell's left edge; {-1, -1} when there is none.
QPair<int, int> inkColumns(GridFixture& f, const QImage& image, const QRect& cell) {
    const QColor ink = f.grid->widget()->palette().color(QPalette::Text);
    int first = -1, last = -1;
    for (int x = 0; x < cell.width(); ++x)
        for (int y = 0; y < cell.height(); ++y) {
            const QColor c = image.pixelColor(cell.left() + x, cell.top() + y);
            if (qAbs(c.lightness() - ink.lightness()) < 100) {
                if (first < 0) first = x;
                last = x;
                break;
            }
        }
    return {first, last};
}

}  // namespace

class GridLookTest : public QObject {
    Q_OBJECT

private slots:
    void indicatorFollowsState();
    void indicatorReads_data();
    void indicatorReads();
    void currentCellHighlighted();
    void titleRowUsesTitleFont();
    void editorTextWhereCellTextIs_data();
    void editorTextWhereCellTextIs();
};

void GridLookTest::indicatorFollowsState() {
    GridFixture f;
    f.key(Qt::Key_Down);
    const QImage browse = shot(f, "grid-browse.png");
    const QImage arrow = indicatorCell(f, browse, 1);
    QVERIFY(arrow != indicatorCell(f, browse, 0));  // only the current row is marked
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

void GridLookTest::indicatorReads_data() {
    QTest::addColumn<QPalette>("palette");
    QTest::newRow("light") << QApplication::style()->standardPalette();
    QTest::newRow("dark") << darkPalette();
}

// The indicator glyph is drawn in the header's text colour: it reads on a dark header as on
// a light one (4.5:1 at least against the indicator cell's face beside it).
void GridLookTest::indicatorReads() {
    QFETCH(QPalette, palette);
    GridFixture f;
    f.window->setPalette(palette);
    const QImage image = shot(f, (QByteArray("grid-indicator-") + QTest::currentDataTag() + ".png").constData());
    // The 11x11 glyph, centred in the cell inside its lines.
    const QRectF cell = QRectF(f.grid->cellRect(-1, 0).translated(f.viewport()->pos()));
    const QRectF glyph(cell.left() + (cell.width() - 1 - 11) / 2.0, cell.top() + (cell.height() - 1 - 11) / 2.0, 11,
                       11);
    const double ratio = glyphContrast(image, glyph);
    QVERIFY2(ratio >= 4.5, qPrintable(QStringLiteral("%1:1").arg(ratio)));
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

    f.other->setFocus();  // without the focus the current cell is not marked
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
    QCOMPARE(f.grid->cellRect(0, 0).height(), rowHeight);  // the rows keep the grid's font
    shot(f, "grid-bigtitle.png");
}

// Opening the editor on a cell does not shift its text: the editor shows it at the very
// pixels the cell drew it, numbers at the right edge, text at the left. Two records with
// the same values, the editor open on the first: its text must cover the same pixel
// columns as the second's painted text. The caret is put on the side away from the edge
// being compared (it is ink too).
void GridLookTest::editorTextWhereCellTextIs_data() {
    QTest::addColumn<int>("column");
    QTest::newRow("number, right edge") << 1;
    QTest::newRow("text, left edge") << 0;
}

void GridLookTest::editorTextWhereCellTextIs() {
    QFETCH(int, column);
    GridFixture f(kLetterSchema,
                  {{std::string("W"), std::int64_t(47), std::string("w")},
                   {std::string("W"), std::int64_t(47), std::string("w")}});
    f.grid->setSelectedIndex(column);
    f.key(Qt::Key_F2);
    QVERIFY(f.grid->editorMode());
    f.key(column == 1 ? Qt::Key_Home : Qt::Key_End);
    QApplication::processEvents();
    const QImage image = shot(f, column == 1 ? "grid-editor-number.png" : "grid-editor-text.png");
    const QPoint origin = f.viewport()->pos();
    const QPair<int, int> edited = inkColumns(f, image, f.grid->cellRect(column, 0).translated(origin));
    const QPair<int, int> painted = inkColumns(f, image, f.grid->cellRect(column, 1).translated(origin));
    QVERIFY(painted.first >= 0);
    if (column == 1)
        QCOMPARE(edited.second, painted.second);
    else
        QCOMPARE(edited.first, painted.first);
}

int main(int argc, char** argv) { return grid_test::run<GridLookTest>(argc, argv); }
#include "grid_look_test.moc"
