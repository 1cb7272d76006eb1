// screen_density.cpp — the screen's density in pixels per inch, which forms are rescaled to
// (the primary screen's, or a value set for tests and headless runs).
#include <widgets/forms.h>

#include <QGuiApplication>
#include <QScreen>

#include <algorithm>
#include <cmath>

namespace {

/// The density assumed when there is no screen to ask.
constexpr int kFallbackPixelsPerInch = 96;

int screenDensityOverride = 0;

}  // namespace

int screenPixelsPerInch() {
    if (screenDensityOverride > 0) return screenDensityOverride;
    QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? int(std::lround(screen->logicalDotsPerInchY())) : kFallbackPixelsPerInch;
}

void setScreenPixelsPerInch(int pixelsPerInch) { screenDensityOverride = std::max(0, pixelsPerInch); }
