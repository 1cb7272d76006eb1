// resources.cpp — looks up the compiled-in bitmaps (":/glyphs/NAME.png", "NAME@2x.png") and
// the application icon (":/icons/MAINICON.png"), with white made transparent.
#include <widgets/resources.h>

#include <QHash>
#include <QImage>

#include <cmath>

namespace {

/// The image stored for `name` at scale 1 or 2, white pixels cleared. Null when unknown.
QImage storedImage(const QString& name, int scale)
{
    QImage img(QStringLiteral(":/glyphs/") + name
               + (scale == 2 ? QStringLiteral("@2x.png") : QStringLiteral(".png")));
    if (img.isNull())
        return img;
    img = img.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < img.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 0; x < img.width(); ++x)
            if ((line[x] & 0x00ffffff) == 0x00ffffff && qAlpha(line[x]) == 255)
                line[x] = qRgba(0, 0, 0, 0);
    }
    return img;
}

}  // namespace

QPixmap resourceBitmap(const QString& name, qreal devicePixelRatio)
{
    // Images, not pixmaps, are kept: they may outlive the application object.
    static QHash<QString, QImage> cache;
    const qreal ratio = devicePixelRatio > 0 ? devicePixelRatio : 1.0;
    const QString key = name + QLatin1Char('@') + QString::number(ratio);
    auto it = cache.constFind(key);
    if (it == cache.constEnd()) {
        int stored = ratio > 1.5 ? 2 : 1;
        QImage img = storedImage(name, stored);
        if (img.isNull() && stored == 2)
            img = storedImage(name, stored = 1);
        if (!img.isNull() && !qFuzzyCompare(ratio, qreal(stored))) {
            const QSize logical = img.size() / stored;
            img = img.scaled(int(std::lround(logical.width() * ratio)),
                             int(std::lround(logical.height() * ratio)), Qt::IgnoreAspectRatio,
                             Qt::SmoothTransformation);
        }
        img.setDevicePixelRatio(ratio);
        it = cache.insert(key, img);
    }
    return it->isNull() ? QPixmap() : QPixmap::fromImage(*it);
}

QIcon applicationIcon()
{
    return QIcon(QStringLiteral(":/icons/MAINICON.png"));
}
