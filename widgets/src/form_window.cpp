// form_window.cpp — the widgets behind a form: its top-level window (closing, activating the
// first control, a frame to screen readers) and the client area whose extent drives the
// scroll bars, and how the form's designed frame, position and border style are applied to
// that window.
#include "form_p.h"

#include <widgets/application.h>
#include <widgets/control.h>

#include <QAccessible>
#include <QAccessibleWidget>
#include <QCloseEvent>

#include <algorithm>

namespace detail {
namespace {

/// A form's window as screen readers see it: an application's window (a frame), or a
/// dialog when it has a dialog's border, rather than a plain area.
class FormWindowAccessible : public QAccessibleWidget {
public:
    explicit FormWindowAccessible(QWidget* window) : QAccessibleWidget(window, QAccessible::Window) {}
    QAccessible::Role role() const override {
        return widget()->windowType() == Qt::Dialog ? QAccessible::Dialog : QAccessible::Window;
    }
};

QAccessibleInterface* formWindowAccessible(const QString&, QObject* object) {
    if (auto* window = dynamic_cast<FormWindow*>(object)) return new FormWindowAccessible(window);
    return nullptr;
}

}  // namespace

FormWindow::FormWindow(TForm* form) : form_(form) {
    static const bool installed = [] {
        QAccessible::installFactory(formWindowAccessible);
        return true;
    }();
    (void)installed;
}

void FormWindow::closeEvent(QCloseEvent* event) {
    // No question is asked; closing the main form ends the application.
    event->accept();
    if (Application && Application->mainForm() == form_) Application->terminate();
}

void FormWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    activateFirstControl();
}

void FormWindow::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::ActivationChange && isActiveWindow()) activateFirstControl();
}

void FormWindow::activateFirstControl() {
    if (focusWidget()) return;
    if (TControl* control = form_->activeControl()) control->widget()->setFocus(Qt::ActiveWindowFocusReason);
}

ClientArea::ClientArea(TForm* form) : form_(form) {}

void ClientArea::updateExtent() {
    QSize extent(0, 0);
    if (form_->autoScroll()) {
        for (QWidget* child : findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
            if (child->isHidden() && child->testAttribute(Qt::WA_WState_ExplicitShowHide)) continue;
            extent = extent.expandedTo(QSize(child->geometry().right() + 1, child->geometry().bottom() + 1));
        }
    }
    setMinimumSize(extent);
}

bool ClientArea::event(QEvent* event) {
    if (event->type() == QEvent::ChildAdded) {
        auto* child = static_cast<QChildEvent*>(event)->child();
        if (child->isWidgetType()) child->installEventFilter(this);
        updateExtent();
    } else if (event->type() == QEvent::ChildRemoved) {
        updateExtent();
    }
    return QWidget::event(event);
}

bool ClientArea::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::Show:
    case QEvent::Hide:
        if (watched->parent() == this) updateExtent();
        break;
    default: break;
    }
    return false;
}

}  // namespace detail

// --- the designed frame and border, applied to the window -----------------------------------

QSize TForm::Private::designedClientSize() const {
    if (clientSizeSet) return clientSize;
    return QSize(std::max(0, frame.width() - 2 * detail::kDesignedFrameWidth),
                 std::max(0, frame.height() - 2 * detail::kDesignedFrameWidth - detail::kDesignedCaptionHeight));
}

void TForm::Private::applyGeometry() {
    window->resize(designedClientSize());
    if (position == FormPosition::Designed) window->move(frame.topLeft());  // move() places a window's frame
}

void TForm::Private::applyWindowFlags() {
    Qt::WindowFlags flags = Qt::Window | Qt::CustomizeWindowHint;
    switch (borderStyle) {
    case FormBorderStyle::None: flags |= Qt::FramelessWindowHint; break;
    case FormBorderStyle::Dialog: flags = Qt::Dialog | Qt::CustomizeWindowHint; break;
    case FormBorderStyle::ToolWindow:
    case FormBorderStyle::SizeToolWindow: flags = Qt::Tool | Qt::CustomizeWindowHint; break;
    default: break;
    }
    if (borderStyle != FormBorderStyle::None) flags |= Qt::WindowTitleHint;
    if (systemMenu) flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    const bool plainWindow = borderStyle == FormBorderStyle::Sizeable || borderStyle == FormBorderStyle::Single;
    if (systemMenu && minimizeBox && plainWindow) flags |= Qt::WindowMinimizeButtonHint;
    if (systemMenu && maximizeBox && plainWindow) flags |= Qt::WindowMaximizeButtonHint;
    if (systemMenu && helpBox) flags |= Qt::WindowContextHelpButtonHint;
    const bool wasVisible = window->isVisible();
    window->setWindowFlags(flags);
    if (wasVisible) window->show();
}
