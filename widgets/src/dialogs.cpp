// dialogs.cpp — the standard message box, the delete confirmation and the beep. Every box
// goes through messageBox(), where a test's responder can answer it instead of a user.
#include <widgets/dialogs.h>

#include "application_title.h"

#include <widgets/strings.h>

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>

namespace {

MessageResponder& responder() {
    static MessageResponder r;
    return r;
}

int beeps = 0;

QMessageBox::Icon iconFor(MsgDlgType type) {
    switch (type) {
    case MsgDlgType::Warning: return QMessageBox::Warning;
    case MsgDlgType::Error: return QMessageBox::Critical;
    case MsgDlgType::Information: return QMessageBox::Information;
    case MsgDlgType::Confirmation: return QMessageBox::Question;
    }
    return QMessageBox::NoIcon;
}

/// A message box that can place itself in the middle of the screen once it has its final
/// size (the box sizes itself while it is being shown), and that copies its title and text
/// to the clipboard on Ctrl+C, so a user can paste an error into a report.
class Box : public QMessageBox {
public:
    using QMessageBox::QMessageBox;
    bool centreOnScreen = false;

protected:
    void keyPressEvent(QKeyEvent* event) override {
        if (event->matches(QKeySequence::Copy)) {
            const QString rule(27, QLatin1Char('-'));
            QGuiApplication::clipboard()->setText(rule + u'\n' + windowTitle() + u'\n' + rule + u'\n' + text() + u'\n' +
                                                  rule + u'\n');
            return;
        }
        QMessageBox::keyPressEvent(event);
    }

    void showEvent(QShowEvent* event) override {
        QMessageBox::showEvent(event);
        if (!centreOnScreen) return;
        if (QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen()) {
            QRect frame = frameGeometry();
            frame.moveCenter(s->availableGeometry().center());
            move(frame.topLeft());
        }
    }
};

/// Shows the real box. `centreOnScreen` places it in the middle of the screen instead of
/// over the active window.
ModalResult showBox(const MessageRequest& request, bool centreOnScreen) {
    if (responder()) return responder()(request);

    Box box(iconFor(request.type), request.title.isEmpty() ? detail::applicationTitle() : request.title, request.text,
            QMessageBox::NoButton, QApplication::activeWindow());
    box.setTextFormat(Qt::PlainText);
    QPushButton* ok = box.addButton(QString::fromLatin1(strings::kOkButton), QMessageBox::AcceptRole);
    QPushButton* cancel = nullptr;
    if (request.hasCancel) {
        cancel = box.addButton(QString::fromLatin1(strings::kCancelButton), QMessageBox::RejectRole);
        box.setEscapeButton(cancel);
    } else {
        box.setEscapeButton(ok);
    }
    box.setDefaultButton(ok);
    box.centreOnScreen = centreOnScreen;
    box.exec();
    return box.clickedButton() == ok ? ModalResult::OK : ModalResult::Cancel;
}

}  // namespace

ModalResult messageBox(const MessageRequest& request) { return showBox(request, false); }

bool confirmDelete() {
    MessageRequest request;
    request.title = QString::fromLatin1(strings::kConfirmTitle);
    request.text = QString::fromLatin1(strings::kDeleteRecordQuestion);
    request.type = MsgDlgType::Confirmation;
    request.hasCancel = true;
    return showBox(request, true) == ModalResult::OK;
}

void beep() {
    ++beeps;
    QApplication::beep();
}

void setMessageResponder(MessageResponder r) { responder() = std::move(r); }

int beepCount() { return beeps; }

void resetBeepCount() { beeps = 0; }
