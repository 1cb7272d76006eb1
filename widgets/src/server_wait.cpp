// server_wait.cpp — the busy cursor, the "Waiting for the server…" box and the nested event
// loop that keeps the window painted while a server call waits (see server_wait.h).
#include <widgets/server_wait.h>

#include <widgets/dialogs.h>
#include <widgets/strings.h>

#include "application_title.h"

#include <datasets/session.h>

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QElapsedTimer>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWindow>

#include <memory>

namespace {

/// The box: its Cancel, Esc and the window's close button all ask for the cancel; it closes
/// only when the wait ends.
class WaitBox final : public QDialog {
public:
    explicit WaitBox(QWidget* parent)
        : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint) {
        setWindowTitle(detail::applicationTitle());
        setWindowModality(Qt::ApplicationModal);
        label_ = new QLabel(QString::fromUtf8(strings::kWaitingForServer), this);
        cancel_ = new QPushButton(QString::fromLatin1(strings::kCancelButton), this);
        cancel_->setDefault(true);
        connect(cancel_, &QPushButton::clicked, this, [this] { reject(); });
        auto* buttons = new QHBoxLayout;
        buttons->addStretch();
        buttons->addWidget(cancel_);
        buttons->addStretch();
        auto* layout = new QVBoxLayout(this);
        layout->addWidget(label_);
        layout->addLayout(buttons);
        layout->setSizeConstraint(QLayout::SetFixedSize);
    }
    /// Esc, Cancel or the close button: the cancel is asked for, the box stays until the end.
    void reject() override {
        cancelAsked = true;
        label_->setText(QString::fromUtf8(strings::kCancellingWait));
        cancel_->setEnabled(false);
    }
    bool cancelAsked = false;

protected:
    /// Ctrl+C copies the box's text, as a message box's does.
    void keyPressEvent(QKeyEvent* event) override {
        if (event->matches(QKeySequence::Copy)) {
            QGuiApplication::clipboard()->setText(windowTitle() + QLatin1Char('\n') + label_->text());
            return;
        }
        QDialog::keyPressEvent(event);
    }

private:
    QLabel* label_;
    QPushButton* cancel_;
};

/// Holds off, for the wait's length, what could start another operation: input to any
/// window but the box, and closing a window. (Timers run: the platform's own need them; the
/// grid's idle work waits for the end of the wait itself, and the dataset layer refuses any
/// other call meanwhile.)
class Gate final : public QObject {
public:
    QPointer<QDialog> box;

    bool eventFilter(QObject* target, QEvent* event) override {
        // The box's own: its widgets, and its window, through which input reaches them.
        if (box &&
            (target == box || target == box->windowHandle() ||
             (target->isWidgetType() && box->isAncestorOf(static_cast<QWidget*>(target)))))
            return false;
        switch (event->type()) {
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::ShortcutOverride:
        case QEvent::Shortcut:
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
        case QEvent::Wheel:
        case QEvent::ContextMenu:
        case QEvent::InputMethod:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
        case QEvent::DragEnter:
        case QEvent::DragMove:
        case QEvent::Drop: return true;
        case QEvent::Close: event->ignore(); return true;
        default: return false;
        }
    }
};

struct Wait {
    QElapsedTimer clock;
    Gate gate;
    std::unique_ptr<WaitBox> box;
};
Wait* current = nullptr;  // the wait under way (the GUI thread's only)

ServerWaitHandler handler;

}  // namespace

void ServerWaitHandler::waitBegin() noexcept {
    if (current || !qApp) return;
    current = new Wait;
    current->clock.start();
    qApp->installEventFilter(&current->gate);
    QApplication::setOverrideCursor(Qt::WaitCursor);
}

bool ServerWaitHandler::waitPoll() noexcept {
    if (!current) return false;
    try {
        if (!current->box && current->clock.elapsed() >= kBoxDelay.count()) {
            current->box = std::make_unique<WaitBox>(QApplication::activeWindow());
            current->gate.box = current->box.get();
            // The box takes clicks: the busy cursor keeps its arrow there.
            QApplication::changeOverrideCursor(Qt::BusyCursor);
            current->box->show();
            current->box->raise();
            current->box->activateWindow();
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    } catch (...) {
        // Nothing may leave the engine's wait: what failed here shows no box, the call waits on.
    }
    return current->box && current->box->cancelAsked;
}

void ServerWaitHandler::waitEnd() noexcept {
    if (!current) return;
    Wait* ending = std::exchange(current, nullptr);
    qApp->removeEventFilter(&ending->gate);
    QApplication::restoreOverrideCursor();
    delete ending;
}

QDialog* ServerWaitHandler::box() { return current ? current->box.get() : nullptr; }

void installServerWait() {
    Session().setWaitHandler(&handler);
    Session().setNotice([](const QString& text) {
        MessageRequest request;
        request.text = text;
        request.type = MsgDlgType::Information;
        messageBox(request);
    });
}
