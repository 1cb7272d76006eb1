// control.cpp — TControl: the properties every visual component shares, applied to the
// Qt widget the subclass hands over, plus the font and colour values of descriptions.
#include <widgets/control.h>

#include "control_p.h"

#include <widgets/strings.h>

#include <datasets/errors.h>

#include <QApplication>
#include <QColor>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QHash>
#include <QPalette>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace {

[[noreturn]] void invalidValue()
{
    throw EPropertyError(QString::fromLatin1(strings::kInvalidPropertyValue));
}

/// a * b / c rounded to nearest, as the rescaling of positions and fonts needs.
int mulDiv(int a, int b, int c)
{
    return c == 0 ? a : int(std::lround(double(a) * b / c));
}

bool hasFamily(const QString& family)
{
    const QStringList families = QFontDatabase::families();
    return std::any_of(families.begin(), families.end(), [&](const QString& f) {
        return f.compare(family, Qt::CaseInsensitive) == 0;
    });
}

/// Character-set names a description may use. Qt fonts are Unicode, so they only validate.
const QStringList& charsetNames()
{
    static const QStringList names = {
        QStringLiteral("ANSI_CHARSET"), QStringLiteral("DEFAULT_CHARSET"),
        QStringLiteral("SYMBOL_CHARSET"), QStringLiteral("SHIFTJIS_CHARSET"),
        QStringLiteral("HANGEUL_CHARSET"), QStringLiteral("GB2312_CHARSET"),
        QStringLiteral("CHINESEBIG5_CHARSET"), QStringLiteral("OEM_CHARSET"),
        QStringLiteral("JOHAB_CHARSET"), QStringLiteral("HEBREW_CHARSET"),
        QStringLiteral("ARABIC_CHARSET"), QStringLiteral("GREEK_CHARSET"),
        QStringLiteral("TURKISH_CHARSET"), QStringLiteral("VIETNAMESE_CHARSET"),
        QStringLiteral("THAI_CHARSET"), QStringLiteral("EASTEUROPE_CHARSET"),
        QStringLiteral("RUSSIAN_CHARSET"), QStringLiteral("MAC_CHARSET"),
        QStringLiteral("BALTIC_CHARSET"),
    };
    return names;
}

/// A positive font height is the cell height (ascent + descent): find the pixel size whose
/// line height is the largest not above it.
int pixelSizeForCellHeight(const QFont& font, int cellHeight)
{
    QFont probe = font;
    int best = 1;
    for (int px = 1; px <= cellHeight; ++px) {
        probe.setPixelSize(px);
        if (QFontMetrics(probe).height() > cellHeight)
            break;
        best = px;
    }
    return best;
}

QColor systemColor(QPalette::ColorRole role, QPalette::ColorGroup group = QPalette::Active)
{
    return QApplication::palette().color(group, role);
}

}  // namespace

// --- TControl ------------------------------------------------------------------------------

TControl::TControl(TComponent* owner) : TComponent(owner) {}

TControl::~TControl()
{
    QWidget* w = widget_;
    widget_ = nullptr;
    delete w;
}

void TControl::setWidget(QWidget* widget)
{
    Q_ASSERT(widget && !widget_);
    widget_ = widget;
    // A parent widget may be destroyed before the component (a test's scratch window);
    // forget the widget then instead of deleting it twice.
    QObject::connect(widget, &QObject::destroyed, [this, widget] {
        if (widget_ == widget)
            widget_ = nullptr;
    });
}

void TControl::setParentWidget(QWidget* parent)
{
    if (!widget_)
        return;
    const QRect bounds = widget_->geometry();
    widget_->setParent(parent);
    widget_->setGeometry(bounds);
    // setParent() hides; a child shows with its parent, a parentless widget stays hidden
    // (showing it would make it a window of its own).
    if (parent)
        widget_->setVisible(visible_);
}

QRect TControl::boundsRect() const
{
    return widget_ ? widget_->geometry() : QRect();
}

void TControl::setBounds(int left, int top, int width, int height)
{
    if (!widget_)
        return;
    const QRect r = adjustBounds(QRect(left, top, std::max(0, width), std::max(0, height)));
    widget_->setGeometry(r);
}

void TControl::setTabOrder(int order)
{
    tabOrder_ = order;
}

QFont TControl::font() const
{
    return widget_ ? widget_->font() : QApplication::font();
}

void TControl::setFont(const QFont& font)
{
    parentFont_ = false;
    if (!widget_)
        return;
    QFont own = font;
    own.setResolveMask(QFont::AllPropertiesResolved);  // no longer follows the parent
    widget_->setFont(own);
}

void TControl::setVisible(bool value)
{
    visible_ = value;
    if (widget_ && widget_->parentWidget())
        widget_->setVisible(value);
}

void TControl::setShowHint(bool value)
{
    parentShowHint_ = false;
    if (showHint_ != value) {
        showHint_ = value;
        showHintChanged();
    }
}

void TControl::inheritShowHint(bool value)
{
    if (parentShowHint_ && showHint_ != value) {
        showHint_ = value;
        showHintChanged();
    }
}

void TControl::scaleBy(int num, int den)
{
    const QRect r = boundsRect();
    setBounds(mulDiv(r.left(), num, den), mulDiv(r.top(), num, den),
              mulDiv(r.width(), num, den), mulDiv(r.height(), num, den));
}

void TControl::scaleFontBy(int num, int den)
{
    if (parentFont_ || !widget_)
        return;
    widget_->setFont(scaledFont(widget_->font(), num, den));
}

QFont scaledFont(QFont font, int num, int den)
{
    if (font.pixelSize() > 0)
        font.setPixelSize(std::max(1, mulDiv(font.pixelSize(), num, den)));
    return font;
}

void TControl::setProperty(const QString& name, const PropertyValue& value, TFixups& fixups)
{
    const QRect r = boundsRect();
    if (name == QLatin1String("Left")) {
        setBounds(int(value.toInteger(name)), r.top(), r.width(), r.height());
    } else if (name == QLatin1String("Top")) {
        setBounds(r.left(), int(value.toInteger(name)), r.width(), r.height());
    } else if (name == QLatin1String("Width")) {
        setBounds(r.left(), r.top(), int(value.toInteger(name)), r.height());
    } else if (name == QLatin1String("Height")) {
        setBounds(r.left(), r.top(), r.width(), int(value.toInteger(name)));
    } else if (name == QLatin1String("TabOrder")) {
        setTabOrder(int(value.toInteger(name)));
    } else if (name == QLatin1String("Visible")) {
        setVisible(value.toBool(name));
    } else if (name == QLatin1String("Enabled")) {
        if (widget_)
            widget_->setEnabled(value.toBool(name));
    } else if (name == QLatin1String("Anchors")) {
        if (value.kind != PropertyValue::Kind::Set)
            invalidValue();
        static const QStringList kinds = {QStringLiteral("akLeft"), QStringLiteral("akTop"),
                                          QStringLiteral("akRight"), QStringLiteral("akBottom")};
        unsigned anchors = 0;
        for (const QString& item : value.items) {
            const int k = kinds.indexOf(item);
            if (k < 0)
                invalidValue();
            anchors |= 1u << k;
        }
        anchors_ = anchors;
    } else if (name == QLatin1String("ParentFont")) {
        parentFont_ = value.toBool(name);
        if (parentFont_ && widget_)
            widget_->setFont(QFont());  // an empty resolve mask: follow the parent again
    } else if (name.startsWith(QLatin1String("Font."))) {
        const QString sub = name.mid(5);
        QFont f = font();
        setFontProperty(f, sub, value);
        if (sub == QLatin1String("Color") && widget_)
            applyTextColor(widget_, colorFromProperty(value));
        setFont(f);
    } else if (name == QLatin1String("Color")) {
        const QColor c = colorFromProperty(value);
        if (widget_) {
            QPalette p = widget_->palette();
            p.setColor(widget_->backgroundRole(), c);
            widget_->setPalette(p);
        }
    } else if (name == QLatin1String("ShowHint")) {
        setShowHint(value.toBool(name));
    } else if (name == QLatin1String("ParentShowHint")) {
        parentShowHint_ = value.toBool(name);
    } else {
        TComponent::setProperty(name, value, fixups);
    }
}

// --- fonts and colours -----------------------------------------------------------------------

void applyTextColor(QWidget* widget, const QColor& color)
{
    QPalette p = widget->palette();
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive})
        for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
            p.setColor(group, role, color);
    widget->setPalette(p);
}

void setFontProperty(QFont& font, const QString& subProperty, const PropertyValue& value)
{
    if (subProperty == QLatin1String("Charset")) {
        if (value.kind == PropertyValue::Kind::Integer) {
            if (value.integer < 0 || value.integer > 255)
                invalidValue();
        } else if (!charsetNames().contains(value.toIdentifier(subProperty))) {
            invalidValue();
        }
    } else if (subProperty == QLatin1String("Color")) {
        colorFromProperty(value);  // validated here; the control keeps it in its palette
    } else if (subProperty == QLatin1String("Height")) {
        const long long h = value.toInteger(subProperty);
        if (h == 0 || h < -1000 || h > 1000)
            invalidValue();
        font.setPixelSize(h < 0 ? int(-h) : pixelSizeForCellHeight(font, int(h)));
    } else if (subProperty == QLatin1String("Size")) {
        const long long pt = value.toInteger(subProperty);
        if (pt <= 0 || pt > 1000)
            invalidValue();
        font.setPointSize(int(pt));
    } else if (subProperty == QLatin1String("Name")) {
        const QString& family = value.toString(subProperty);
        if (family.isEmpty())
            invalidValue();
        // A family the host lacks (descriptions name "MS Sans Serif"): use the host's
        // sans-serif UI font at the same pixel size instead.
        if (hasFamily(family)) {
            font.setFamilies({family});
        } else {
            const QFont ui = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
            font.setFamilies(ui.families().isEmpty() ? QStringList{ui.family()} : ui.families());
            font.setStyleHint(QFont::SansSerif);
        }
    } else if (subProperty == QLatin1String("Style")) {
        if (value.kind != PropertyValue::Kind::Set)
            invalidValue();
        bool bold = false, italic = false, underline = false, strikeOut = false;
        for (const QString& item : value.items) {
            if (item == QLatin1String("fsBold")) bold = true;
            else if (item == QLatin1String("fsItalic")) italic = true;
            else if (item == QLatin1String("fsUnderline")) underline = true;
            else if (item == QLatin1String("fsStrikeOut")) strikeOut = true;
            else invalidValue();
        }
        font.setBold(bold);
        font.setItalic(italic);
        font.setUnderline(underline);
        font.setStrikeOut(strikeOut);
    } else if (subProperty == QLatin1String("Pitch")) {
        const QString& pitch = value.toIdentifier(subProperty);
        if (pitch == QLatin1String("fpFixed")) font.setFixedPitch(true);
        else if (pitch == QLatin1String("fpVariable") || pitch == QLatin1String("fpDefault"))
            font.setFixedPitch(false);
        else invalidValue();
    } else {
        throw EPropertyError(QString::fromLatin1(strings::kPropertyDoesNotExist).arg(subProperty));
    }
}

QColor colorFromProperty(const PropertyValue& value)
{
    if (value.kind == PropertyValue::Kind::Integer) {
        // $00BBGGRR: red in the low byte.
        const long long v = value.integer;
        if (v < 0 || v > 0xFFFFFF)
            invalidValue();
        return QColor(int(v & 0xFF), int((v >> 8) & 0xFF), int((v >> 16) & 0xFF));
    }
    const QString& name = value.toIdentifier(QStringLiteral("Color"));
    // Fixed colours.
    static const QHash<QString, QRgb> fixed = {
        {QStringLiteral("clBlack"), 0x000000}, {QStringLiteral("clMaroon"), 0x800000},
        {QStringLiteral("clGreen"), 0x008000}, {QStringLiteral("clOlive"), 0x808000},
        {QStringLiteral("clNavy"), 0x000080},  {QStringLiteral("clPurple"), 0x800080},
        {QStringLiteral("clTeal"), 0x008080},  {QStringLiteral("clGray"), 0x808080},
        {QStringLiteral("clSilver"), 0xC0C0C0}, {QStringLiteral("clRed"), 0xFF0000},
        {QStringLiteral("clLime"), 0x00FF00},  {QStringLiteral("clYellow"), 0xFFFF00},
        {QStringLiteral("clBlue"), 0x0000FF},  {QStringLiteral("clFuchsia"), 0xFF00FF},
        {QStringLiteral("clAqua"), 0x00FFFF},  {QStringLiteral("clWhite"), 0xFFFFFF},
        {QStringLiteral("clLtGray"), 0xC0C0C0}, {QStringLiteral("clDkGray"), 0x808080},
    };
    if (auto it = fixed.find(name); it != fixed.end())
        return QColor::fromRgb(*it);
    // System colours follow the host style's palette.
    struct SystemColor { const char* name; QPalette::ColorRole role; QPalette::ColorGroup group; };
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
        if (name == QLatin1String(c.name))
            return systemColor(c.role, c.group);
    invalidValue();
}
