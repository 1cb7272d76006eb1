// password_dialog.h — the dialog a table open shows when the engine refuses it for want of
// rights: the user adds passwords to the session's list (or removes them) and retries.
//
// Enabling: "&Add" and "&Remove" only while the edit holds text; "&OK" while it holds text
// or once a password was added. "&Add" adds the typed password and clears the edit;
// "&Remove" removes it and clears the edit; "Re&move all" empties the list; "&OK" adds the
// typed password (if any) and accepts; "Cancel" rejects.
#pragma once

#include <QDialog>

#include <functional>

class QLineEdit;
class QPushButton;
class TSession;

/// Where the dialog's buttons put passwords (the session's list, or a test's record).
struct PasswordList {
    std::function<void(const QString&)> add;
    std::function<void(const QString&)> remove;
    std::function<void()> removeAll;
    /// The default session-style list of `session`.
    static PasswordList of(TSession& session);
};

class TPasswordDialog : public QDialog {
public:
    explicit TPasswordDialog(PasswordList list, QWidget* parent = nullptr);

    QLineEdit* passwordEdit() const { return edit_; }
    QPushButton* addButton() const { return add_; }
    QPushButton* removeButton() const { return remove_; }
    QPushButton* removeAllButton() const { return removeAll_; }
    QPushButton* okButton() const { return ok_; }
    QPushButton* cancelButton() const { return cancel_; }

    void accept() override;

private:
    void updateButtons();

    PasswordList list_;
    QLineEdit* edit_;
    QPushButton* add_;
    QPushButton* remove_;
    QPushButton* removeAll_;
    QPushButton* ok_;
    QPushButton* cancel_;
    bool added_ = false;
};

/// Shows the dialog for `session`; true when the user chose OK. Installed as the default
/// session's password prompt by TApplication::initialize().
bool runPasswordDialog(TSession& session);
