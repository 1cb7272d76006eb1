// palette_util.h — for the tests that measure how well glyphs read: the contrast ratio of
// two colours, the contrast of a glyph drawn in a picture, and the palette of a dark desktop.
#pragma once

#include <QColor>
#include <QImage>
#include <QPalette>
#include <QRectF>

#include <algorithm>
#include <cmath>

/// Relative luminance of an sRGB colour.
inline double luminance(QRgb c) {
    auto linear = [](int v) {
        const double s = v / 255.0;
        return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(qRed(c)) + 0.7152 * linear(qGreen(c)) + 0.0722 * linear(qBlue(c));
}

/// The contrast ratio of two colours, 1 to 21 (text wants 4.5 at least).
inline double contrast(QRgb a, QRgb b) {
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

/// The contrast of the glyph drawn in `area` (logical coordinates) of `image`: the strongest
/// between a pixel of the area and the face at the same height in the area's first column,
/// where no glyph has ink.
inline double glyphContrast(const QImage& image, const QRectF& area) {
    const qreal ratio = image.devicePixelRatio();
    const QRect glyph = QRectF(area.topLeft() * ratio, area.size() * ratio).toRect();
    double strongest = 1.0;
    for (int y = glyph.top(); y <= glyph.bottom(); ++y) {
        const QRgb face = image.pixel(glyph.left(), y);
        for (int x = glyph.left() + 1; x <= glyph.right(); ++x)
            strongest = std::max(strongest, contrast(image.pixel(x, y), face));
    }
    return strongest;
}

/// A dark desktop's palette: light text on dark buttons, disabled text a dim grey.
inline QPalette darkPalette() {
    QPalette p(QColor(0x31, 0x36, 0x3b), QColor(0x2a, 0x2e, 0x32));
    for (QPalette::ColorRole role : {QPalette::ButtonText, QPalette::WindowText, QPalette::Text}) {
        p.setColor(QPalette::Active, role, QColor(0xfc, 0xfc, 0xfc));
        p.setColor(QPalette::Inactive, role, QColor(0xfc, 0xfc, 0xfc));
        p.setColor(QPalette::Disabled, role, QColor(0x6e, 0x71, 0x75));
    }
    return p;
}
