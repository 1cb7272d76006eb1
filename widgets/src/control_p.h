// control_p.h — helpers shared by TControl and TForm.
#pragma once

#include <QColor>
#include <QString>

#include <cmath>

class QWidget;

/// a * b / c rounded to nearest (a when c is 0), as the rescaling of positions and fonts needs.
inline int mulDiv(int a, int b, int c) { return c == 0 ? a : int(std::lround(double(a) * b / c)); }

/// The dotted font properties of a control or form: "Font.Height", "Font.Name", ...
inline constexpr char kFontPrefix[] = "Font.";
/// The font sub-property of such a name ("Height" of "Font.Height").
inline QString fontSubProperty(const QString& name) { return name.mid(qsizetype(sizeof kFontPrefix) - 1); }

/// Font.Color: the text colours of the widget's palette (window, edit and button text).
void applyTextColor(QWidget* widget, const QColor& color);
