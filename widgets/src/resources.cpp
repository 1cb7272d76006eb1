// resources.cpp — looks up the compiled-in bitmaps (":/glyphs/NAME.argb", "NAME@2x.argb",
// raw pixels as scripts/make_glyphs.cpp writes them), with white made transparent, and the
// application icon (":/icons/MAINICON.png"); and glyphs inked in a colour of the palette. Raw glyphs need no image decoder, which would
// load every image format plugin to read a few small bitmaps.
#include <widgets/resources.h>

#include <QFile>
#include <QHash>
#include <QImage>

#include <algorithm>
#include <cmath>

namespace {

/// The image stored for `name` at scale 1 or 2, white pixels cleared. Null when unknown.
QImage storedImage(const QString& name, int scale) {
    QFile file(QStringLiteral(":/glyphs/") + name +
               (scale == 2 ? QStringLiteral("@2x.argb") : QStringLiteral(".argb")));
    if (!file.open(QIODevice::ReadOnly)) return {};
    const QByteArray data = file.readAll();
    auto get32 = [&data](int at) {
        quint32 v = 0;
        for (int i = 3; i >= 0; --i) v = (v << 8) | quint8(data[at + i]);
        return v;
    };
    if (data.size() < 8) return {};
    const quint32 width = get32(0), height = get32(4);
    if (width == 0 || height == 0 || width > 1024 || height > 1024 || quint64(data.size()) != 8 + 4ull * width * height)
        return {};
    QImage img(int(width), int(height), QImage::Format_ARGB32);
    const char* p = data.constData() + 8;
    for (int y = 0; y < img.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 0; x < img.width(); ++x, p += 4) {
            const QRgb pixel = qRgba(quint8(p[1]), quint8(p[2]), quint8(p[3]), quint8(p[0]));
            const bool white = (pixel & 0x00ffffff) == 0x00ffffff && qAlpha(pixel) == 255;
            line[x] = white ? qRgba(0, 0, 0, 0) : pixel;
        }
    }
    return img;
}

}  // namespace

QPixmap resourceBitmap(const QString& name, qreal devicePixelRatio) {
    // Images, not pixmaps, are kept: they may outlive the application object.
    static QHash<QString, QImage> cache;
    const qreal ratio = devicePixelRatio > 0 ? devicePixelRatio : 1.0;
    const QString key = name + QLatin1Char('@') + QString::number(ratio);
    auto it = cache.constFind(key);
    if (it == cache.constEnd()) {
        int stored = ratio > 1.5 ? 2 : 1;
        QImage img = storedImage(name, stored);
        if (img.isNull() && stored == 2) img = storedImage(name, stored = 1);
        if (!img.isNull() && !qFuzzyCompare(ratio, qreal(stored))) {
            const QSize logical = img.size() / stored;
            img = img.scaled(int(std::lround(logical.width() * ratio)), int(std::lround(logical.height() * ratio)),
                             Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        }
        img.setDevicePixelRatio(ratio);
        it = cache.insert(key, img);
    }
    return it->isNull() ? QPixmap() : QPixmap::fromImage(*it);
}

QPixmap inkedGlyph(const QPixmap& glyph, const QColor& color) {
    const QImage shape = glyph.toImage().convertToFormat(QImage::Format_ARGB32);
    int darkest = 255;
    for (int y = 0; y < shape.height(); ++y)
        for (int x = 0; x < shape.width(); ++x)
            if (qAlpha(shape.pixel(x, y)) > 0) darkest = std::min(darkest, qGray(shape.pixel(x, y)));
    const int range = std::max(1, 255 - darkest);
    QImage out(shape.size(), QImage::Format_ARGB32);
    for (int y = 0; y < shape.height(); ++y) {
        for (int x = 0; x < shape.width(); ++x) {
            const QRgb p = shape.pixel(x, y);
            const int ink = std::min(255, (255 - qGray(p)) * 255 / range);
            const int alpha = qAlpha(p) * ink / 255 * color.alpha() / 255;
            out.setPixel(x, y, qRgba(color.red(), color.green(), color.blue(), alpha));
        }
    }
    out.setDevicePixelRatio(glyph.devicePixelRatio());
    return QPixmap::fromImage(out);
}

QIcon applicationIcon() { return QIcon(QPixmap(QStringLiteral(":/icons/MAINICON.png"), "PNG")); }
