// dialogs.h — the standard message box, the delete confirmation, the beep, and a hook
// through which tests answer modal boxes without showing them.
#pragma once

#include <QString>

#include <functional>

class QWidget;

enum class MsgDlgType { Warning, Error, Information, Confirmation };
/// The button that closed a box.
enum class ModalResult { None, OK, Cancel, Yes, No };

/// What a modal box is about to ask: its title, text, icon and whether it offers Cancel.
struct MessageRequest {
    QString title;
    QString text;
    MsgDlgType type = MsgDlgType::Information;
    bool hasCancel = false;
};

/// Shows a modal box with OK (and Cancel when hasCancel); returns the button pressed.
/// `title` empty means the application title. Goes through the responder when one is set.
ModalResult messageBox(const MessageRequest& request);

/// The delete confirmation of the grid and the navigator: titled "Confirm", confirmation
/// icon, "Delete record?", buttons "OK" and "Cancel", centred on the screen.
/// True when the user chose OK.
bool confirmDelete();

/// A short beep (for characters a field does not accept).
void beep();

/// Tests install a responder to answer boxes instead of showing them; null restores real boxes.
using MessageResponder = std::function<ModalResult(const MessageRequest&)>;
void setMessageResponder(MessageResponder responder);
/// Counts beeps (for tests) since the last reset.
int beepCount();
void resetBeepCount();
