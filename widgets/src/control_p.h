// control_p.h — helpers shared by TControl and TForm.
#pragma once

#include <QColor>

class QWidget;

/// Font.Color: the text colours of the widget's palette (window, edit and button text).
void applyTextColor(QWidget* widget, const QColor& color);
