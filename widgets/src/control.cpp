// control.cpp — TControl: the properties every visual component shares (bounds, tab order,
// visibility, font, colour, hints, anchors), applied to the Qt widget the subclass hands
// over, and the rescaling of its bounds and font. The font and colour values themselves are
// read in font_color.cpp.
#include <widgets/control.h>

#include "control_p.h"

#include <datasets/errors.h>

#include <QApplication>
#include <QPalette>
#include <QWidget>

#include <algorithm>

// --- TControl ------------------------------------------------------------------------------

TControl::TControl(TComponent* owner) : TComponent(owner) {}

TControl::~TControl() {
    QWidget* w = widget_;
    widget_ = nullptr;
    delete w;
}

void TControl::setWidget(QWidget* widget) {
    Q_ASSERT(widget && !widget_);
    widget_ = widget;
    // A parent widget may be destroyed before the component (a test's scratch window);
    // forget the widget then instead of deleting it twice.
    QObject::connect(widget, &QObject::destroyed, [this, widget] {
        if (widget_ == widget) widget_ = nullptr;
    });
}

void TControl::setParentWidget(QWidget* parent) {
    if (!widget_) return;
    const QRect bounds = widget_->geometry();
    widget_->setParent(parent);
    widget_->setGeometry(bounds);
    // setParent() hides; a child shows with its parent, a parentless widget stays hidden
    // (showing it would make it a window of its own).
    if (parent) widget_->setVisible(visible_);
}

QRect TControl::boundsRect() const { return widget_ ? widget_->geometry() : QRect(); }

void TControl::setBounds(int left, int top, int width, int height) {
    if (!widget_) return;
    const QRect r = adjustBounds(QRect(left, top, std::max(0, width), std::max(0, height)));
    widget_->setGeometry(r);
}

void TControl::setTabOrder(int order) { tabOrder_ = order; }

QFont TControl::font() const { return widget_ ? widget_->font() : QApplication::font(); }

void TControl::setFont(const QFont& font) {
    parentFont_ = false;
    if (!widget_) return;
    QFont own = font;
    own.setResolveMask(QFont::AllPropertiesResolved);  // no longer follows the parent
    widget_->setFont(own);
}

void TControl::setVisible(bool value) {
    visible_ = value;
    if (widget_ && widget_->parentWidget()) widget_->setVisible(value);
}

void TControl::setShowHint(bool value) {
    parentShowHint_ = false;
    if (showHint_ != value) {
        showHint_ = value;
        showHintChanged();
    }
}

void TControl::inheritShowHint(bool value) {
    if (parentShowHint_ && showHint_ != value) {
        showHint_ = value;
        showHintChanged();
    }
}

void TControl::scaleBy(int num, int den) {
    const QRect r = boundsRect();
    setBounds(mulDiv(r.left(), num, den), mulDiv(r.top(), num, den), mulDiv(r.width(), num, den),
              mulDiv(r.height(), num, den));
}

void TControl::scaleFontBy(int num, int den) {
    if (parentFont_ || !widget_) return;
    widget_->setFont(scaledFont(widget_->font(), num, den));
}

QFont scaledFont(QFont font, int num, int den) {
    if (font.pixelSize() > 0) font.setPixelSize(std::max(1, mulDiv(font.pixelSize(), num, den)));
    return font;
}

void TControl::setProperty(const QString& name, const PropertyValue& value, TFixups& fixups) {
    const QRect r = boundsRect();
    if (sameName(name, "Left")) {
        setBounds(int(value.toInteger(name)), r.top(), r.width(), r.height());
    } else if (sameName(name, "Top")) {
        setBounds(r.left(), int(value.toInteger(name)), r.width(), r.height());
    } else if (sameName(name, "Width")) {
        setBounds(r.left(), r.top(), int(value.toInteger(name)), r.height());
    } else if (sameName(name, "Height")) {
        setBounds(r.left(), r.top(), r.width(), int(value.toInteger(name)));
    } else if (sameName(name, "TabOrder")) {
        setTabOrder(int(value.toInteger(name)));
    } else if (sameName(name, "Visible")) {
        setVisible(value.toBool(name));
    } else if (sameName(name, "Enabled")) {
        if (widget_) widget_->setEnabled(value.toBool(name));
    } else if (sameName(name, "Anchors")) {
        if (value.kind != PropertyValue::Kind::Set) throw EPropertyError::invalidValue();
        static const QStringList kinds = {QStringLiteral("akLeft"), QStringLiteral("akTop"), QStringLiteral("akRight"),
                                          QStringLiteral("akBottom")};
        unsigned anchors = 0;
        for (const QString& item : value.items) {
            const qsizetype k = indexOfName(kinds, item);
            if (k < 0) throw EPropertyError::invalidValue();
            anchors |= 1u << k;
        }
        anchors_ = anchors;
    } else if (sameName(name, "ParentFont")) {
        parentFont_ = value.toBool(name);
        if (parentFont_ && widget_) widget_->setFont(QFont());  // an empty resolve mask: follow the parent again
    } else if (hasNamePrefix(name, kFontPrefix)) {
        const QString sub = fontSubProperty(name);
        QFont f = font();
        setFontProperty(f, sub, value);
        if (sameName(sub, "Color") && widget_) applyTextColor(widget_, colorFromProperty(value));
        setFont(f);
    } else if (sameName(name, "Color")) {
        const QColor c = colorFromProperty(value);
        if (widget_) {
            QPalette p = widget_->palette();
            p.setColor(widget_->backgroundRole(), c);
            widget_->setPalette(p);
        }
    } else if (sameName(name, "ShowHint")) {
        setShowHint(value.toBool(name));
    } else if (sameName(name, "ParentShowHint")) {
        parentShowHint_ = value.toBool(name);
    } else {
        TComponent::setProperty(name, value, fixups);
    }
}
