// grid_widths_test.cpp — default column widths: every value a field of a fixed-width type
// shows (dates, times and timestamps in the locale's full format, logical values, the
// large-object texts in both cases, numbers at their widest) fits its column whole, and text
// columns follow their size up to a cap. CTest runs it in the default, a German and a Korean
// locale.
#include "grid_fixture.h"
#include "widget_test_util.h"

#include <QFontMetrics>
#include <QLocale>

using namespace grid_test;

namespace {

const char* const kEveryType =
    "D date; T time; S timestamp; L logical; I long; W short; N number; C money; P bcd(2); "
    "B bytes(4); M memo; F fmtmemo; G graphic; X blob; O ole; A alpha(12); Z alpha(250)";

std::vector<engine::Record> everyTypeRecords() {
    const engine::Bytes bytes{1, 2, 3, 4};
    // Wide values, then small ones, then none at all.
    return {
        {std::string("2019-01-02"), std::string("17:45:58"), std::string("2005-09-09 17:45:58"), std::int64_t(0),
         std::int64_t(-2147483647), std::int64_t(-32768), -1234567.25, -1234567.25, std::string("-1234567.89"), bytes,
         std::string("memo"), std::string("{\\rtf1}"), bytes, bytes, bytes, std::string("WWWWWWWWWWWW"),
         std::string(250, 'x')},
        {std::string("2000-12-28"), std::string("09:05:01"), std::string("2000-12-28 23:59:59"), std::int64_t(1),
         std::int64_t(7), std::int64_t(7), 0.5, 0.5, std::string("0.50"), bytes, std::string("m"), std::string("f"),
         bytes, bytes, bytes, std::string("a"), std::string("y")},
        engine::Record(17),
    };
}

}  // namespace

class GridWidthsTest : public QObject {
    Q_OBJECT

private slots:
    void valuesFitTheirColumns();
    void textFollowsItsSizeUpToACap();
};

void GridWidthsTest::valuesFitTheirColumns() {
    GridFixture f(kEveryType, everyTypeRecords(), true, QSize(900, 200));
    const TDBGrid& grid = *f.grid;
    const QFontMetrics fm(grid.widget()->font());
    for (int c = 0; c < grid.columnCount() - 2; ++c) {  // all but the text columns
        // A cell is inset by 3 pixels on each side and gives 1 pixel to its line.
        const int room = grid.columnWidth(c) - 7;
        for (int row = 0; row < 3; ++row) {
            const QString text = grid.cellText(c, row);
            QVERIFY2(fm.horizontalAdvance(text) <= room,
                     qPrintable(QStringLiteral("%1 \"%2\" is clipped in %3 pixels")
                                    .arg(grid.columnField(c)->fieldName(), text)
                                    .arg(room)));
        }
    }
    // The full year shows: no two-digit year in any locale.
    QVERIFY2(grid.cellText(0, 0).contains(QStringLiteral("2019")), qPrintable(grid.cellText(0, 0)));
    QVERIFY2(grid.cellText(2, 0).contains(QStringLiteral("2005")), qPrintable(grid.cellText(2, 0)));
    saveScreenshot(f.grid->widget(), QStringLiteral("grid_widths_%1").arg(QLocale::system().name()));
}

void GridWidthsTest::textFollowsItsSizeUpToACap() {
    GridFixture f(kEveryType, everyTypeRecords(), true, QSize(900, 200));
    const TDBGrid& grid = *f.grid;
    const int average = QFontMetrics(grid.widget()->font()).averageCharWidth();
    const int a = grid.columnCount() - 2, z = grid.columnCount() - 1;
    QVERIFY(grid.columnWidth(a) >= 12 * average);
    QVERIFY(grid.columnWidth(z) > grid.columnWidth(a));
    QVERIFY(grid.columnWidth(z) < 100 * average);  // 250 characters are clipped
}

int main(int argc, char** argv) { return grid_test::run<GridWidthsTest>(argc, argv); }
#include "grid_widths_test.moc"
