// font_color.cpp — the font and colour values of window descriptions: Font.* sub-properties
// (character set, colour, height, size, name, style, pitch) applied to a QFont, colours given
// as $00BBGGRR numbers or by name (fixed colours and the host style's system colours), and
// the text colour a control's palette takes from Font.Color.
#include "control_p.h"

#include <widgets/control.h>

#include <datasets/errors.h>

#include <QApplication>
#include <QColor>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QPalette>
#include <QWidget>

#include <algorithm>

namespace {

/// Limits of the font and colour values a description may give.
constexpr long long kMaxCharset = 255;
constexpr long long kMaxFontHeight = 1000;  ///< pixels, either sign
constexpr long long kMaxFontPoints = 1000;
constexpr long long kMaxColorValue = 0xFFFFFF;  ///< $00BBGGRR

// The name must equal an installed family's whole name, apart from case. The list is fetched on
// every call, so a font added to the application while it runs is found too.
bool hasFamily(const QString& family) {
    const QStringList families = QFontDatabase::families();
    return std::any_of(families.begin(), families.end(),
                       [&](const QString& f) { return f.compare(family, Qt::CaseInsensitive) == 0; });
}

/// Character-set names a description may use. Qt fonts are Unicode, so they only validate.
const QStringList& charsetNames() {
    // Built once, on the first call. The caller only tests whether a name is found, so the order
    // of the entries carries no meaning.
    static const QStringList names = {
        QStringLiteral("ANSI_CHARSET"),        QStringLiteral("DEFAULT_CHARSET"),    QStringLiteral("SYMBOL_CHARSET"),
        QStringLiteral("SHIFTJIS_CHARSET"),    QStringLiteral("HANGEUL_CHARSET"),    QStringLiteral("GB2312_CHARSET"),
        QStringLiteral("CHINESEBIG5_CHARSET"), QStringLiteral("OEM_CHARSET"),        QStringLiteral("JOHAB_CHARSET"),
        QStringLiteral("HEBREW_CHARSET"),      QStringLiteral("ARABIC_CHARSET"),     QStringLiteral("GREEK_CHARSET"),
        QStringLiteral("TURKISH_CHARSET"),     QStringLiteral("VIETNAMESE_CHARSET"), QStringLiteral("THAI_CHARSET"),
        QStringLiteral("EASTEUROPE_CHARSET"),  QStringLiteral("RUSSIAN_CHARSET"),    QStringLiteral("MAC_CHARSET"),
        QStringLiteral("BALTIC_CHARSET"),
    };
    return names;
}

/// A positive font height is the cell height (ascent + descent): find the pixel size whose
/// line height is the largest not above it.
int pixelSizeForCellHeight(const QFont& font, int cellHeight) {
    // Measures with a copy, so the caller's font stays as it is. The copy carries the family and
    // style set so far, and the result depends on them: a family or style applied after the height
    // does not cause a new search.
    QFont probe = font;
    // Also the answer when even one pixel gives a line taller than the cell, so the result is
    // always a size QFont accepts.
    int best = 1;
    for (int px = 1; px <= cellHeight; ++px) {
        probe.setPixelSize(px);
        // Stops at the first size that is too tall, taking line height to grow with pixel size.
        // For a cell height of 16, if 13 pixels give a line of 15 and 14 pixels give 17, the
        // result is 13.
        if (QFontMetrics(probe).height() > cellHeight) break;
        best = px;
    }
    return best;
}

// Reads the application palette at the time of the call. The colour returned is a plain value and
// does not follow a later palette change.
QColor systemColor(QPalette::ColorRole role, QPalette::ColorGroup group = QPalette::Active) {
    return QApplication::palette().color(group, role);
}

}  // namespace

// Sets the three roles that widgets draw their text with, in the active and inactive groups. The
// disabled group is left out, so a disabled control keeps its own text colour.
void applyTextColor(QWidget* widget, const QColor& color) {
    QPalette p = widget->palette();
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive})
        for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
            p.setColor(group, role, color);
    widget->setPalette(p);
}

// Applies one sub-property, chosen by name. Each branch checks its value before it touches the
// font, so the font is unchanged when an exception is thrown. Charset and Color are only validated
// and never alter the font.
void setFontProperty(QFont& font, const QString& subProperty, const PropertyValue& value) {
    if (sameName(subProperty, "Charset")) {
        if (value.kind == PropertyValue::Kind::Integer) {
            if (value.integer < 0 || value.integer > kMaxCharset) throw EPropertyError::invalidValue();
        } else if (indexOfName(charsetNames(), value.toIdentifier(subProperty)) < 0) {
            throw EPropertyError::invalidValue();
        }
    } else if (sameName(subProperty, "Color")) {
        colorFromProperty(value);  // validated here; the control keeps it in its palette
    } else if (sameName(subProperty, "Height")) {
        const long long h = value.toInteger(subProperty);
        // The range is checked on the long long, so the negation and the narrowing to int below
        // cannot overflow.
        if (h == 0 || h < -kMaxFontHeight || h > kMaxFontHeight) throw EPropertyError::invalidValue();
        // A negative height is the pixel size itself, so -13 gives 13 pixels. A positive one
        // includes the descent and goes through the search, which usually ends at a smaller pixel
        // size.
        font.setPixelSize(h < 0 ? int(-h) : pixelSizeForCellHeight(font, int(h)));
    } else if (sameName(subProperty, "Size")) {
        const long long pt = value.toInteger(subProperty);
        if (pt <= 0 || pt > kMaxFontPoints) throw EPropertyError::invalidValue();
        // A QFont holds either a point size or a pixel size, so whichever of Size and Height is
        // applied last wins.
        font.setPointSize(int(pt));
    } else if (sameName(subProperty, "Name")) {
        const QString& family = value.toString(subProperty);
        if (family.isEmpty()) throw EPropertyError::invalidValue();
        // A family the host lacks (descriptions name "MS Sans Serif"): use the host's
        // sans-serif UI font at the same pixel size instead.
        if (hasFamily(family)) {
            font.setFamilies({family});
        } else {
            const QFont ui = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
            // Only the family names are taken from the UI font; the size and style already set on
            // the font remain.
            font.setFamilies(ui.families().isEmpty() ? QStringList{ui.family()} : ui.families());
            font.setStyleHint(QFont::SansSerif);
        }
    } else if (sameName(subProperty, "Style")) {
        if (value.kind != PropertyValue::Kind::Set) throw EPropertyError::invalidValue();
        // The set states the whole style: a flag it does not name is switched off, and an empty
        // set clears all four.
        bool bold = false, italic = false, underline = false, strikeOut = false;
        for (const QString& item : value.items) {
            if (sameName(item, "fsBold"))
                bold = true;
            else if (sameName(item, "fsItalic"))
                italic = true;
            else if (sameName(item, "fsUnderline"))
                underline = true;
            else if (sameName(item, "fsStrikeOut"))
                strikeOut = true;
            else
                throw EPropertyError::invalidValue();
        }
        // Applied only after every item has been recognised, so an unknown item cannot leave half
        // a style behind.
        font.setBold(bold);
        font.setItalic(italic);
        font.setUnderline(underline);
        font.setStrikeOut(strikeOut);
    } else if (sameName(subProperty, "Pitch")) {
        const QString& pitch = value.toIdentifier(subProperty);
        if (sameName(pitch, "fpFixed"))
            font.setFixedPitch(true);
        else if (sameName(pitch, "fpVariable") || sameName(pitch, "fpDefault"))
            font.setFixedPitch(false);
        else
            throw EPropertyError::invalidValue();
    } else {
        throw EPropertyError::noSuchProperty(subProperty);
    }
}

// Takes a number or a name, trying the fixed colours before the system ones. A value that is
// neither throws, so callers can also use this purely as a check.
QColor colorFromProperty(const PropertyValue& value) {
    if (value.kind == PropertyValue::Kind::Integer) {
        // $00BBGGRR: red in the low byte.
        const long long v = value.integer;
        if (v < 0 || v > kMaxColorValue) throw EPropertyError::invalidValue();
        // For $00FF8000 the low byte gives red 0, the next green 128 and the third blue 255.
        return QColor(int(v & 0xFF), int((v >> 8) & 0xFF), int((v >> 16) & 0xFF));
    }
    const QString& name = value.toIdentifier(QStringLiteral("Color"));
    // Fixed colours.
    struct FixedColor {
        const char* name;
        // Written as 0xRRGGBB, the reverse of the byte order of numeric values: blue is 0x0000FF
        // here but $00FF0000 as a number.
        QRgb rgb;
    };
    static const FixedColor fixed[] = {
        {"clBlack", 0x000000},  {"clMaroon", 0x800000},  {"clGreen", 0x008000}, {"clOlive", 0x808000},
        {"clNavy", 0x000080},   {"clPurple", 0x800080},  {"clTeal", 0x008080},  {"clGray", 0x808080},
        {"clSilver", 0xC0C0C0}, {"clRed", 0xFF0000},     {"clLime", 0x00FF00},  {"clYellow", 0xFFFF00},
        {"clBlue", 0x0000FF},   {"clFuchsia", 0xFF00FF}, {"clAqua", 0x00FFFF},  {"clWhite", 0xFFFFFF},
        {"clLtGray", 0xC0C0C0}, {"clDkGray", 0x808080},
    };
    for (const FixedColor& c : fixed)
        if (sameName(name, c.name)) return QColor::fromRgb(c.rgb);
    // System colours follow the host style's palette.
    struct SystemColor {
        const char* name;
        QPalette::ColorRole role;
        // Needed because some names differ only by group: clGrayText is the Text role of the
        // disabled group, while clWindowText is the same role of the active one.
        QPalette::ColorGroup group;
    };
    // Holds roles, not colours, so the table can be static while each lookup still reads the
    // current palette. Names that share a role and group, such as clMenu and clBackground, give
    // the same colour.
    static const SystemColor system[] = {
        {"clBtnFace", QPalette::Button, QPalette::Active},
        {"clBtnText", QPalette::ButtonText, QPalette::Active},
        {"clBtnShadow", QPalette::Dark, QPalette::Active},
        {"clBtnHighlight", QPalette::Light, QPalette::Active},
        {"cl3DDkShadow", QPalette::Shadow, QPalette::Active},
        {"cl3DLight", QPalette::Midlight, QPalette::Active},
        {"clWindow", QPalette::Base, QPalette::Active},
        {"clWindowText", QPalette::Text, QPalette::Active},
        {"clWindowFrame", QPalette::Shadow, QPalette::Active},
        {"clHighlight", QPalette::Highlight, QPalette::Active},
        {"clHighlightText", QPalette::HighlightedText, QPalette::Active},
        {"clGrayText", QPalette::Text, QPalette::Disabled},
        {"clInfoBk", QPalette::ToolTipBase, QPalette::Active},
        {"clInfoText", QPalette::ToolTipText, QPalette::Active},
        {"clMenu", QPalette::Window, QPalette::Active},
        {"clMenuText", QPalette::WindowText, QPalette::Active},
        {"clAppWorkSpace", QPalette::Mid, QPalette::Active},
        {"clBackground", QPalette::Window, QPalette::Active},
        {"clScrollBar", QPalette::Button, QPalette::Active},
        {"clActiveCaption", QPalette::Highlight, QPalette::Active},
        {"clCaptionText", QPalette::HighlightedText, QPalette::Active},
        {"clInactiveCaption", QPalette::Highlight, QPalette::Inactive},
        {"clInactiveCaptionText", QPalette::HighlightedText, QPalette::Inactive},
        {"clActiveBorder", QPalette::Button, QPalette::Active},
        {"clInactiveBorder", QPalette::Button, QPalette::Inactive},
    };
    for (const SystemColor& c : system)
        if (sameName(name, c.name)) return systemColor(c.role, c.group);
    throw EPropertyError::invalidValue();
}
