// control.h — TControl: a visual component, i.e. a TComponent that owns one QWidget.
// Handles the properties every control shares: "Left", "Top", "Width", "Height",
// "TabOrder", "Anchors", "Visible", "Enabled", "Font.*" (and "ParentFont"), "Color",
// "ShowHint"/"ParentShowHint". Rescaling on screens of another density goes through
// scaleBy().
#pragma once

#include <datasets/component.h>

#include <QFont>
#include <QRect>

#include <memory>

class QWidget;

enum TAnchorKind { akLeft, akTop, akRight, akBottom };

class TControl : public TComponent {
public:
    explicit TControl(TComponent* owner);
    ~TControl() override;  ///< deletes the widget

    /// The Qt widget behind the control; created by the subclass's constructor.
    QWidget* widget() const { return widget_; }
    /// Reparents the widget (the form reader puts controls on the form's client area).
    void setParentWidget(QWidget* parent);

    QRect boundsRect() const;  ///< Left, Top, Width, Height in pixels
    void setBounds(int left, int top, int width, int height);
    int tabOrder() const { return tabOrder_; }
    void setTabOrder(int order);
    /// Whether the control's font follows its parent's (default true until a Font.* is set).
    bool parentFont() const { return parentFont_; }
    QFont font() const;
    void setFont(const QFont& font);
    /// Multiplies position and size by num/den (form rescaling while loading).
    virtual void scaleBy(int num, int den);
    /// Multiplies the pixel size of the fonts the control set itself by num/den (the screen's
    /// density over the designed one). Controls that follow their parent's font change with it.
    virtual void scaleFontBy(int num, int den);

    bool isVisible() const { return visible_; }
    void setVisible(bool value);
    /// Anchors as read ("Anchors"); the default is akLeft + akTop.
    unsigned anchors() const { return anchors_; }
    /// Whether the control shows hint windows (its own ShowHint, or its parent's).
    bool showHint() const { return showHint_; }
    void setShowHint(bool value);
    /// Whether the hint setting follows the parent ("ParentShowHint", default true).
    bool parentShowHint() const { return parentShowHint_; }
    /// Takes the parent's hint setting; ignored once the control set its own.
    void inheritShowHint(bool value);

    void setProperty(const QString& name, const PropertyValue& value, TFixups& fixups) override;

protected:
    /// Subclasses create their widget in their constructor and hand it over here.
    void setWidget(QWidget* widget);
    /// Lets a subclass correct a requested position and size (the navigator's width rule).
    virtual QRect adjustBounds(const QRect& requested) const { return requested; }
    /// Called after the hint setting changed.
    virtual void showHintChanged() {}

private:
    QWidget* widget_ = nullptr;
    int tabOrder_ = -1;
    bool parentFont_ = true;
    bool visible_ = true;
    bool showHint_ = false;
    bool parentShowHint_ = true;
    unsigned anchors_ = (1u << akLeft) | (1u << akTop);
};

/// Font properties shared by Font.* and TitleFont.*: "Charset", "Color", "Height", "Name",
/// "Style". Height is in pixels, negative for character height (Qt pixel size = -Height);
/// "MS Sans Serif" and other names not on the host fall back to the host's sans-serif UI font
/// of that pixel size. Throws EPropertyError for an unknown sub-property or a wrong value.
void setFontProperty(QFont& font, const QString& subProperty, const PropertyValue& value);
/// `font` with its pixel size multiplied by num/den, rounded to nearest and at least 1 (the
/// rescaling to another screen density); a font sized in points is returned unchanged.
QFont scaledFont(QFont font, int num, int den);
/// Colours by name: clBtnFace, clWindowText, clWindow, ... and $00BBGGRR numbers.
QColor colorFromProperty(const PropertyValue& value);
