// password_dialog.cpp — the "Enter password" dialog: a masked edit in a "Password" group with
// Add / Remove / Remove all, and OK / Cancel below; the enabling rules follow the edit's text.
#include <widgets/password_dialog.h>

#include <widgets/strings.h>

#include <datasets/session.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QProxyStyle>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

/// Masks password edits with '*' whatever character the host style prefers.
class StarMaskStyle : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override {
        // QLineEdit reads this hint as the character code to draw for each hidden character; other
        // hints go on to the base style.
        if (hint == SH_LineEdit_PasswordCharacter) return '*';
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

// Reads bytes as Latin-1, so a UTF-8 string with characters beyond ASCII would come out garbled.
QString text(const char* s) { return QString::fromLatin1(s); }

}  // namespace

// The three functions hold the session by reference and act on it at once, so the session must
// outlive the list and a dialog that holds it.
PasswordList PasswordList::of(TSession& session) {
    return PasswordList{
        [&session](const QString& p) { session.addPassword(p); },
        [&session](const QString& p) { session.removePassword(p); },
        [&session] { session.removeAllPasswords(); },
    };
}

TPasswordDialog::TPasswordDialog(PasswordList list, QWidget* parent) : QDialog(parent), list_(std::move(list)) {
    setWindowTitle(text(strings::kPasswordTitle));
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);

    auto* group = new QGroupBox(text(strings::kPasswordGroup), this);
    edit_ = new QLineEdit(group);
    edit_->setEchoMode(QLineEdit::Password);
    // Built from the style's name, the proxy gets a base style of its own; given the application's
    // style object, it would take ownership of it.
    auto* mask = new StarMaskStyle(QApplication::style()->name());
    // setStyle() does not take ownership, so the edit is made the parent that deletes the style.
    mask->setParent(edit_);
    edit_->setStyle(mask);
    edit_->setMinimumWidth(220);
    add_ = new QPushButton(text(strings::kPasswordAdd), group);
    remove_ = new QPushButton(text(strings::kPasswordRemove), group);
    removeAll_ = new QPushButton(text(strings::kPasswordRemoveAll), group);
    // Buttons in a dialog are auto-default, so a focused one would take Enter from OK.
    for (QPushButton* b : {add_, remove_, removeAll_}) b->setAutoDefault(false);
    auto* groupButtons = new QHBoxLayout;
    groupButtons->addWidget(add_);
    groupButtons->addWidget(remove_);
    groupButtons->addWidget(removeAll_);
    groupButtons->addStretch();
    auto* groupLayout = new QVBoxLayout(group);
    groupLayout->addWidget(edit_);
    groupLayout->addLayout(groupButtons);

    auto* box = new QDialogButtonBox(this);
    ok_ = box->addButton(text(strings::kPasswordOk), QDialogButtonBox::AcceptRole);
    cancel_ = box->addButton(text(strings::kPasswordCancel), QDialogButtonBox::RejectRole);
    ok_->setDefault(true);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(group);
    layout->addWidget(box);
    layout->setSizeConstraint(QLayout::SetFixedSize);

    connect(edit_, &QLineEdit::textChanged, this, [this] { updateButtons(); });
    connect(add_, &QPushButton::clicked, this, [this] {
        list_.add(edit_->text());
        // Set before clear(), whose textChanged runs updateButtons(): the edit is then empty, and
        // only added_ keeps OK enabled.
        added_ = true;
        edit_->clear();
        edit_->setFocus();
    });
    connect(remove_, &QPushButton::clicked, this, [this] {
        list_.remove(edit_->text());
        edit_->clear();
        edit_->setFocus();
    });
    connect(removeAll_, &QPushButton::clicked, this, [this] {
        list_.removeAll();
        edit_->setFocus();
    });
    connect(box, &QDialogButtonBox::accepted, this, &TPasswordDialog::accept);
    // Cancel only closes the dialog; passwords already added or removed through list_ stay so.
    connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);

    edit_->setFocus();
    // No textChanged has fired yet, so the first state is set by hand: with an empty edit, Add and
    // Remove start disabled.
    updateButtons();
}

void TPasswordDialog::accept() {
    if (!ok_->isEnabled()) return;  // Enter with nothing typed and nothing added
    // Text typed but not yet added counts as a password too, so typing one and pressing OK is
    // enough.
    if (!edit_->text().isEmpty()) list_.add(edit_->text());
    QDialog::accept();
}

// Remove all is left out, as it does not depend on the text.
void TPasswordDialog::updateButtons() {
    const bool hasText = !edit_->text().isEmpty();
    add_->setEnabled(hasText);
    remove_->setEnabled(hasText);
    ok_->setEnabled(hasText || added_);
}

// Blocks until the dialog closes; true means OK, false means it was cancelled or closed.
bool runPasswordDialog(TSession& session) {
    TPasswordDialog dialog(PasswordList::of(session), QApplication::activeWindow());
    return dialog.exec() == QDialog::Accepted;
}
