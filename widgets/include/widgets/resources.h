// resources.h — the bitmaps and the icon compiled into the program, looked up by their
// resource names ("DBGARROW", "DBEDIT", "DBINSERT", "DBN_FIRST" … "DBN_REFRESH", "MAINICON").
#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>

/// The bitmap named `name`, drawn for the given device pixel ratio (1 or 2; others use the
/// nearest and scale). A navigator glyph holds two images side by side: enabled, disabled.
/// White pixels are transparent in the indicator and navigator glyphs. Null when unknown.
QPixmap resourceBitmap(const QString& name, qreal devicePixelRatio = 1.0);
/// `glyph` (ink on a transparent ground) in `color`: each pixel covered as much as the
/// glyph's ink covers it, its alpha times how dark it is, the darkest pixel counting as fully
/// covered (so smoothed edges stay smooth). Glyphs so drawn follow the palette, dark or light.
QPixmap inkedGlyph(const QPixmap& glyph, const QColor& color);
/// The application icon, "MAINICON".
QIcon applicationIcon();
