// make_glyphs.cpp — draws the component library's bitmaps into widgets/resources/:
// the grid's indicator glyphs, the navigator's button glyphs (enabled and disabled image
// side by side) at 1x and 2x, and the 32x32 16-colour application icon; given a second
// folder, also the same icon for the desktop's icon theme (PNGs at the usual sizes and an SVG).
//
// Glyphs are stored as raw pixels (NAME.argb, NAME@2x.argb: width and height as 32-bit
// little-endian numbers, then each pixel's alpha, red, green and blue bytes, row by row), so
// the program reads them without an image decoder; the icon is a PNG for the window system.
//
// Shapes are laid out on a logical pixel grid and filled span by span at each scale, so
// edges stay sharp at 1x and get finer steps at 2x instead of blurring. White stays out of
// every glyph: white is the transparent colour.
//
// Build and run: cmake --build <dir> --target make_glyphs && <dir>/bin/make_glyphs widgets/resources app/icons
#include <QColor>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <optional>
#include <vector>

namespace {

const QColor kInk(0x1c, 0x1c, 0x1c);  // enabled glyphs
const QColor kGreyInk(0x9c, 0x9c, 0x9c);  // disabled glyphs

/// A drawing surface addressed in logical pixels at a given scale.
class Canvas {
public:
    Canvas(QImage& image, int scale, int originX, QColor ink)
        : img_(image), s_(scale), ox_(originX * scale), ink_(ink) {}

    /// Fills physical pixels.
    void fillPhysical(int x, int y, int w, int h) {
        for (int yy = y; yy < y + h; ++yy)
            for (int xx = x; xx < x + w; ++xx)
                if (xx - ox_ >= 0 && xx < img_.width() && yy >= 0 && yy < img_.height())
                    img_.setPixelColor(xx, yy, ink_);
    }
    void rect(int x, int y, int w, int h) { fillPhysical(ox_ + x * s_, y * s_, w * s_, h * s_); }

    enum class Dir { Left, Right, Up, Down };
    /// A solid triangle in the logical box; Left/Right need h == 2*w, Up/Down w == 2*h
    /// (odd sizes give a one-pixel tip).
    void triangle(Dir dir, int x, int y, int w, int h) {
        const int X = ox_ + x * s_, Y = y * s_, W = w * s_, H = h * s_;
        if (dir == Dir::Left || dir == Dir::Right) {
            for (int r = 0; r < H; ++r) {
                const int len = std::min(std::min(r, H - 1 - r) + 1, W);
                fillPhysical(dir == Dir::Right ? X : X + W - len, Y + r, len, 1);
            }
        } else {
            for (int c = 0; c < W; ++c) {
                const int len = std::min(std::min(c, W - 1 - c) + 1, H);
                fillPhysical(X + c, dir == Dir::Up ? Y + H - len : Y, 1, len);
            }
        }
    }
    /// A thick diagonal stroke: a square of `thick` logical pixels stamped along
    /// (dx, dy) for `steps` logical steps, one physical pixel at a time.
    void stroke(int x, int y, int dx, int dy, int steps, int thick) {
        for (int k = 0; k <= steps * s_; ++k)
            fillPhysical(ox_ + x * s_ + k * dx, y * s_ + k * dy, thick * s_, thick * s_);
    }
    QPainter* painter() {
        painter_.emplace(&img_);
        painter_->setRenderHint(QPainter::Antialiasing, true);
        painter_->translate(ox_, 0);
        painter_->scale(s_, s_);
        painter_->setClipRect(QRectF(0, 0, img_.height() / s_, img_.height() / s_));
        return &*painter_;
    }
    QColor ink() const { return ink_; }
    int scale() const { return s_; }

private:
    QImage& img_;
    int s_;
    int ox_;
    QColor ink_;
    std::optional<QPainter> painter_;
};

using Drawing = std::function<void(Canvas&)>;

// --- navigator glyphs: 16x16 logical per image -------------------------------------------
using D = Canvas::Dir;

void first(Canvas& c) {
    c.rect(4, 3, 2, 10);
    c.triangle(D::Left, 7, 3, 5, 10);
}
void prior(Canvas& c) { c.triangle(D::Left, 5, 3, 5, 10); }
void next(Canvas& c) { c.triangle(D::Right, 6, 3, 5, 10); }
void last(Canvas& c) {
    c.triangle(D::Right, 4, 3, 5, 10);
    c.rect(10, 3, 2, 10);
}
void insert(Canvas& c) {
    c.rect(3, 7, 10, 2);
    c.rect(7, 3, 2, 10);
}
void minus(Canvas& c) { c.rect(3, 7, 10, 2); }
void edit(Canvas& c) { c.triangle(D::Up, 3, 5, 10, 5); }
void post(Canvas& c) {
    c.stroke(2, 7, 1, 1, 3, 2);
    c.stroke(5, 10, 1, -1, 7, 2);
}
void cancel(Canvas& c) {
    c.stroke(3, 3, 1, 1, 8, 2);
    c.stroke(11, 3, -1, 1, 8, 2);
}
void refresh(Canvas& c) {
    QPainter* p = c.painter();
    p->setRenderHint(QPainter::Antialiasing, c.scale() > 1);  // sharp pixels at 1x
    QPen pen(c.ink(), 2.0, Qt::SolidLine, Qt::FlatCap);
    p->setPen(pen);
    const QRectF circle(3.5, 4.0, 9, 9);
    p->drawArc(circle, 90 * 16, 280 * 16);  // from the top, round to the right side
    // Arrow head at the arc's start (top), pointing right: the circle turns clockwise.
    QPainterPath head;
    head.moveTo(11.0, 4.0);
    head.lineTo(8.0, 1.0);
    head.lineTo(8.0, 7.0);
    head.closeSubpath();
    p->setPen(Qt::NoPen);
    p->setBrush(c.ink());
    p->drawPath(head);
}

// --- indicator glyphs: 11x11 logical ------------------------------------------------------
void arrow(Canvas& c) { c.triangle(D::Right, 4, 2, 4, 7); }
void ibeam(Canvas& c) {
    c.rect(3, 1, 2, 1);
    c.rect(6, 1, 2, 1);
    c.rect(5, 2, 1, 7);
    c.rect(3, 9, 2, 1);
    c.rect(6, 9, 2, 1);
}
void star(Canvas& c) {
    c.rect(5, 2, 1, 7);  // vertical arm
    c.stroke(2, 3, 1, 1, 6, 1);  // falling diagonal: x 2..8
    c.stroke(8, 3, -1, 1, 6, 1);  // rising diagonal
}

QImage transparentImage(int w, int h) {
    QImage img(w, h, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    return img;
}

bool save(const QImage& img, const QString& path) {
    if (!img.save(path, "PNG")) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    return true;
}

bool saveRaw(const QImage& image, const QString& path) {
    const QImage img = image.convertToFormat(QImage::Format_ARGB32);
    QByteArray data;
    auto put32 = [&data](quint32 v) {
        for (int i = 0; i < 4; ++i) data.append(char((v >> (8 * i)) & 0xff));
    };
    put32(quint32(img.width()));
    put32(quint32(img.height()));
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            const QRgb p = img.pixel(x, y);
            data.append(char(qAlpha(p))).append(char(qRed(p))).append(char(qGreen(p))).append(char(qBlue(p)));
        }
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size()) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    return true;
}

QString fileName(const QString& dir, const QString& name, int scale) {
    return dir + QLatin1Char('/') + name + (scale == 2 ? QStringLiteral("@2x.argb") : QStringLiteral(".argb"));
}

bool navigatorGlyph(const QString& dir, const QString& name, const Drawing& draw) {
    for (int s : {1, 2}) {
        QImage img = transparentImage(32 * s, 16 * s);
        {
            Canvas enabled(img, s, 0, kInk);
            draw(enabled);
        }
        {
            Canvas disabled(img, s, 16, kGreyInk);
            draw(disabled);
        }
        if (!saveRaw(img, fileName(dir, name, s))) return false;
    }
    return true;
}

bool indicatorGlyph(const QString& dir, const QString& name, const Drawing& draw) {
    for (int s : {1, 2}) {
        QImage img = transparentImage(11 * s, 11 * s);
        {
            Canvas canvas(img, s, 0, kInk);
            draw(canvas);
        }
        if (!saveRaw(img, fileName(dir, name, s))) return false;
    }
    return true;
}

/// The application icon's artwork: a small window holding a grid, in the 16 standard colours,
/// as filled rectangles on a 32x32 grid, painted in order.
struct Span {
    int x, y, w, h;
    QRgb colour;
};
const QRgb kBlack = 0xff000000, kMaroon = 0xff800000, kNavy = 0xff000080, kGrey = 0xff808080, kSilver = 0xffc0c0c0,
           kWhite = 0xffffffff, kYellow = 0xffffff00, kTeal = 0xff008080;

std::vector<Span> iconSpans() {
    std::vector<Span> spans = {
        {1, 2, 30, 28, kBlack},  // outer frame
        {2, 3, 28, 5, kNavy},  // caption bar
        {26, 4, 3, 3, kSilver},  // close box
        {3, 4, 3, 3, kTeal},  // window icon
        {2, 8, 28, 21, kSilver},  // window face
        {3, 9, 26, 19, kGrey},  // grid border
        {4, 10, 24, 17, kWhite},  // cells
        {4, 10, 24, 3, kSilver},  // title row
        {4, 10, 4, 17, kSilver},  // indicator column
    };
    for (int y = 13; y < 27; y += 4)  // row lines
        spans.push_back({4, y, 24, 1, kGrey});
    for (int x = 8; x < 28; x += 7)  // column lines
        spans.push_back({x, 10, 1, 17, kGrey});
    spans.insert(spans.end(),
                 {
                     {9, 18, 19, 3, kYellow},  // the current record
                     {9, 18, 6, 3, kNavy},  // its current cell
                     {5, 18, 1, 3, kBlack},  // the arrow in the indicator column
                     {6, 19, 1, 1, kBlack},
                     {29, 8, 1, 21, kGrey},  // shadow of the face
                     {2, 28, 28, 1, kGrey},
                     {16, 23, 8, 2, kMaroon},  // a value in another row
                 });
    return spans;
}

/// The artwork painted at size x size pixels; sizes that are not a multiple of 32 blend the
/// edges that fall between pixels.
QImage iconAt(int size) {
    QImage img(size, size, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter painter(&img);
    const qreal s = size / 32.0;
    for (const Span& span : iconSpans())
        painter.fillRect(QRectF(span.x * s, span.y * s, span.w * s, span.h * s), QColor::fromRgb(span.colour));
    painter.end();
    return img.convertToFormat(QImage::Format_ARGB32);
}

/// The application icon as the program embeds it: 32x32, at most 16 colours + transparency.
QImage mainIcon() {
    QVector<QRgb> table = {kBlack,     kMaroon, 0xff008000,       0xff808000, kNavy,   0xff800080, kTeal,
                           kGrey,      kSilver, 0xffff0000,       0xff00ff00, kYellow, 0xff0000ff, 0xffff00ff,
                           0xff00ffff, kWhite,  qRgba(0, 0, 0, 0)};
    return iconAt(32).convertToFormat(QImage::Format_Indexed8, table, Qt::ThresholdDither);
}

/// The same artwork as a scalable image, one rectangle per span.
QByteArray iconSvg() {
    QByteArray svg =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"32\" height=\"32\" viewBox=\"0 0 32 32\" "
        "shape-rendering=\"crispEdges\">\n";
    for (const Span& span : iconSpans())
        svg += QStringLiteral("  <rect x=\"%1\" y=\"%2\" width=\"%3\" height=\"%4\" fill=\"#%5\"/>\n")
                   .arg(span.x)
                   .arg(span.y)
                   .arg(span.w)
                   .arg(span.h)
                   .arg(span.colour & 0xffffff, 6, 16, QLatin1Char('0'))
                   .toLatin1();
    return svg + "</svg>\n";
}

/// The icon for the desktop's icon theme: hicolor/NxN/apps/browse.png at the usual sizes and
/// hicolor/scalable/apps/browse.svg, under `root`.
bool desktopIcons(const QString& root) {
    bool ok = true;
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
        const QString dir = QStringLiteral("%1/hicolor/%2x%2/apps").arg(root).arg(size);
        QDir().mkpath(dir);
        ok = save(iconAt(size), dir + QStringLiteral("/browse.png")) && ok;
    }
    const QString dir = root + QStringLiteral("/hicolor/scalable/apps");
    QDir().mkpath(dir);
    QFile svg(dir + QStringLiteral("/browse.svg"));
    if (!svg.open(QIODevice::WriteOnly) || svg.write(iconSvg()) < 0) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(svg.fileName()));
        ok = false;
    }
    return ok;
}

}  // namespace

int main(int argc, char* argv[]) {
    QGuiApplication app(argc, argv);
    const QString root = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
    const QString glyphs = root + QStringLiteral("/glyphs");
    const QString icons = root + QStringLiteral("/icons");
    QDir().mkpath(glyphs);
    QDir().mkpath(icons);

    const std::pair<const char*, Drawing> navigator[] = {
        {"DBN_FIRST", first},   {"DBN_PRIOR", prior},     {"DBN_NEXT", next}, {"DBN_LAST", last},
        {"DBN_INSERT", insert}, {"DBN_DELETE", minus},    {"DBN_EDIT", edit}, {"DBN_POST", post},
        {"DBN_CANCEL", cancel}, {"DBN_REFRESH", refresh},
    };
    const std::pair<const char*, Drawing> indicators[] = {
        {"DBGARROW", arrow},
        {"DBEDIT", ibeam},
        {"DBINSERT", star},
    };
    bool ok = true;
    for (const auto& [name, draw] : navigator) ok = navigatorGlyph(glyphs, QString::fromLatin1(name), draw) && ok;
    for (const auto& [name, draw] : indicators) ok = indicatorGlyph(glyphs, QString::fromLatin1(name), draw) && ok;
    ok = save(mainIcon(), icons + QStringLiteral("/MAINICON.png")) && ok;
    if (argc > 2) ok = desktopIcons(QString::fromLocal8Bit(argv[2])) && ok;
    return ok ? 0 : 1;
}
