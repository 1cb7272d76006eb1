// line_text_test.cpp — cell text drawn as glyph runs puts exactly the pixels on the screen
// that QPainter::drawText puts there, and measures exactly as QFontMetricsF does, for texts
// that take the fast path and texts that fall back (ligatures, combining marks, scripts the
// font lacks or that need shaping), at 1x and 2x and in a decorated font.
#include "line_text.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <QTest>

#include <functional>

using grid_detail::LineText;

namespace {

const QStringList kTexts = {
    QStringLiteral("Paul Ivanova"),
    QStringLiteral("AVATAR To Yw. Vo"),
    QStringLiteral("12413.81"),
    QStringLiteral("-2,147,483,648"),
    QStringLiteral("1969-01-02 08:30:00"),
    QStringLiteral("  spaced  "),
    QStringLiteral("Zürich Ærøskøbing Łódź"),
    QStringLiteral("Αθήνα Москва"),
    QStringLiteral("office affix flow"),  // ligatures in many fonts
    QStringLiteral("e\u0301 combining"),
    QStringLiteral("서울 Seoul"),
    QStringLiteral("شارع 12"),
    QStringLiteral("soft\u00ADhyphen"),
    QStringLiteral("(Memo)"),
    QStringLiteral("x"),
};

QImage drawn(const QFont& font, qreal ratio, const std::function<void(QPainter&, const QFont&)>& paint) {
    QImage image(QSize(360, 24) * ratio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::white);
    QPainter p(&image);
    p.setPen(Qt::black);
    p.setFont(QFont(font, &image));
    paint(p, QFont(font, &image));
    return image;
}

}  // namespace

class LineTextTest : public QObject {
    Q_OBJECT

private slots:
    void samePixelsAndWidthsAsTheTextEngine_data();
    void samePixelsAndWidthsAsTheTextEngine();
    void boxedTextsMatchTheTextEngine();
    void plainTextTakesTheFastPath();
    void fontChangeForgetsWhatWasLearnt();
};

void LineTextTest::samePixelsAndWidthsAsTheTextEngine_data() {
    QTest::addColumn<qreal>("ratio");
    QTest::addColumn<bool>("underline");
    QTest::newRow("1x") << 1.0 << false;
    QTest::newRow("2x") << 2.0 << false;
    QTest::newRow("underlined") << 1.0 << true;
}

void LineTextTest::samePixelsAndWidthsAsTheTextEngine() {
    QFETCH(qreal, ratio);
    QFETCH(bool, underline);
    QFont font = QApplication::font();
    font.setUnderline(underline);
    LineText text;
    for (int round = 0; round < 2; ++round) {
        // The first round draws through the shaper and notes what to learn; the second
        // draws from what was learnt in between.
        if (round == 1) text.learnPending();
        for (const QString& s : kTexts) {
            const QImage expected =
                drawn(font, ratio, [&](QPainter& p, const QFont&) { p.drawText(QPointF(4, 17), s); });
            qreal width = -1;
            const QImage actual = drawn(font, ratio, [&](QPainter& p, const QFont& f) {
                text.setFont(f, p.device());
                text.draw(p, QPointF(4, 17), s);
                width = text.width(s);
            });
            QVERIFY2(actual == expected, qPrintable(s));
            QCOMPARE(width, QFontMetricsF(QFont(font, &expected)).horizontalAdvance(s));
        }
    }
}

// Several cells, in two colours, left and right aligned, some too wide for their box: what
// drawInBox collects and flush draws is what drawText with a clip would have drawn.
void LineTextTest::boxedTextsMatchTheTextEngine() {
    struct Cell {
        QString text;
        QRect box;
        Qt::Alignment align;
        QColor colour;
    };
    const QList<Cell> cells = {
        {QStringLiteral("Paul Ivanova"), QRect(3, 0, 100, 20), Qt::AlignLeft, Qt::black},
        {QStringLiteral("12413.81"), QRect(110, 0, 60, 20), Qt::AlignRight, Qt::black},
        {QStringLiteral("2147483647"), QRect(180, 0, 30, 20), Qt::AlignRight, Qt::white},
        {QStringLiteral("A much longer text than fits"), QRect(220, 0, 50, 20), Qt::AlignLeft, Qt::white},
        {QStringLiteral("office"), QRect(280, 0, 70, 20), Qt::AlignLeft, Qt::black},
        {QStringLiteral("-5"), QRect(3, 0, 100, 20).translated(0, 0), Qt::AlignRight, Qt::blue},
    };
    const QFont font = QApplication::font();
    const QImage expected = drawn(font, 1.0, [&](QPainter& p, const QFont& f) {
        const QFontMetrics metrics(f);
        for (const Cell& c : cells) {
            p.setPen(c.colour);
            p.setClipRect(c.box);
            const int x = c.align & Qt::AlignRight
                ? std::max(c.box.left(), c.box.right() + 1 - metrics.horizontalAdvance(c.text))
                : c.box.left();
            p.drawText(QPoint(x, 17), c.text);
            p.setClipping(false);
        }
    });
    LineText text;
    for (int round = 0; round < 2; ++round) {
        if (round == 1) {
            QVERIFY(text.hasPending());
            text.learnPending();
            QVERIFY(!text.hasPending());
        }
        const QImage actual = drawn(font, 1.0, [&](QPainter& p, const QFont& f) {
            text.setFont(f, p.device());
            for (const Cell& c : cells) {
                p.setPen(c.colour);
                text.drawInBox(p, c.box, 17, c.text, c.align);
            }
            text.flush(p);
        });
        QCOMPARE(actual, expected);
    }
}

void LineTextTest::plainTextTakesTheFastPath() {
    LineText text;
    QImage image(10, 10, QImage::Format_ARGB32_Premultiplied);
    text.setFont(QApplication::font(), &image);
    // Digits and punctuation are laid out from what was learnt, not shaped each time.
    QVERIFY(text.isFast(QStringLiteral("12413.81")));
    QVERIFY(text.isFast(QStringLiteral("1969-01-02")));
    QVERIFY(text.isFast(QStringLiteral("Paul Ivanova")));
    QVERIFY(!text.isFast(QStringLiteral("e\u0301")));
    QVERIFY(!text.isFast(QStringLiteral("شارع")));
    QFont underlined = QApplication::font();
    underlined.setUnderline(true);
    text.setFont(underlined, &image);
    QVERIFY(!text.isFast(QStringLiteral("12413.81")));
}

void LineTextTest::fontChangeForgetsWhatWasLearnt() {
    LineText text;
    QImage image(10, 10, QImage::Format_ARGB32_Premultiplied);
    QFont small = QApplication::font();
    small.setPixelSize(10);
    QFont large = small;
    large.setPixelSize(30);
    text.setFont(small, &image);
    const qreal narrow = text.width(QStringLiteral("12345"));
    text.setFont(large, &image);
    const qreal wide = text.width(QStringLiteral("12345"));
    QCOMPARE(wide, QFontMetricsF(QFont(large, &image)).horizontalAdvance(QStringLiteral("12345")));
    QVERIFY(wide > 2 * narrow);
}

QTEST_MAIN(LineTextTest)
#include "line_text_test.moc"
