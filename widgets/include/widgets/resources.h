// resources.h — the bitmaps and the icon compiled into the program, looked up by their
// resource names ("DBGARROW", "DBEDIT", "DBINSERT", "DBN_FIRST" … "DBN_REFRESH", "MAINICON").
#pragma once

#include <QIcon>
#include <QPixmap>
#include <QString>

/// The bitmap named `name`, drawn for the given device pixel ratio (1 or 2; others use the
/// nearest and scale). A navigator glyph holds two images side by side: enabled, disabled.
/// White pixels are transparent in the indicator and navigator glyphs. Null when unknown.
QPixmap resourceBitmap(const QString& name, qreal devicePixelRatio = 1.0);
/// The application icon, "MAINICON".
QIcon applicationIcon();
