// form_p.h — the parts of TForm shared by its files (forms.cpp, form_window.cpp,
// form_properties.cpp, form_classes.cpp and form_reader.cpp, the description reader): the
// parsed description tree, the window widgets and the form's private state.
#pragma once

#include <widgets/forms.h>

#include <datasets/component.h>

#include <QPointer>
#include <QRect>
#include <QScrollArea>
#include <QString>
#include <QWidget>

#include <vector>

namespace detail {

struct PropertyNode {
    QString name;
    PropertyValue value;
    int line = 0;
};

/// One "Name: Class { ... }" of a description.
struct ObjectNode {
    QString name;
    QString className;
    int line = 0;
    std::vector<PropertyNode> properties;
    std::vector<ObjectNode> children;
};

/// Parses a whole description; throws EReadError naming the line and what was expected.
ObjectNode parseDescription(const QByteArray& text);

/// Designed Width/Height are the outer frame: a 4-pixel border on each side and a 19-pixel
/// caption around the client area (at 96 pixels per inch). Qt's window size is the client
/// area, so the designed layout keeps its margins whatever frame the window manager draws.
inline constexpr int kDesignedFrameWidth = 4;
inline constexpr int kDesignedCaptionHeight = 19;
/// The outer frame of a form whose description gives no Width and Height.
inline constexpr QSize kDefaultFrameSize{320, 240};

/// The top-level window of a form.
class FormWindow : public QWidget {
public:
    explicit FormWindow(TForm* form);

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void activateFirstControl();
    TForm* form_;
};

/// The widget the controls sit on; its minimum size is the controls' extent, so the
/// scrolling area shows scroll bars once the window is smaller than that.
class ClientArea : public QWidget {
public:
    explicit ClientArea(TForm* form);
    void updateExtent();

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    TForm* form_;
};

}  // namespace detail

enum class FormPosition { Designed, Default, ScreenCenter };
enum class FormWindowState { Normal, Maximized, Minimized };
enum class FormBorderStyle { Sizeable, Single, Dialog, None, ToolWindow, SizeToolWindow };

class TForm::Private {
public:
    detail::FormWindow* window = nullptr;
    QScrollArea* scrollArea = nullptr;
    detail::ClientArea* client = nullptr;
    QRect frame{QPoint(0, 0), detail::kDefaultFrameSize};  ///< designed Left, Top, Width, Height
    bool clientSizeSet = false;
    QSize clientSize;  ///< ClientWidth/ClientHeight when given
    int pixelsPerInch = 0;  ///< 0: not recorded, no rescaling
    int textHeight = 0;
    bool autoScroll = true;
    bool showHint = false;
    bool visible = false;
    bool destroying = false;
    FormPosition position = FormPosition::Designed;
    FormWindowState windowState = FormWindowState::Normal;
    FormBorderStyle borderStyle = FormBorderStyle::Sizeable;
    bool systemMenu = true, minimizeBox = true, maximizeBox = true, helpBox = false;

    /// Client size that goes with `frame` (or ClientWidth/ClientHeight).
    QSize designedClientSize() const;
    /// Applies frame position and client size to the window.
    void applyGeometry();
    void applyWindowFlags();
};

/// Reads descriptions into forms (friend of TForm).
class FormReader {
public:
    static void read(TForm& form, const QByteArray& text);
    /// Rescales a loaded form from its PixelsPerInch to the screen's density.
    static void rescale(TForm& form);
};
