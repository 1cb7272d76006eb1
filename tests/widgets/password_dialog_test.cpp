// password_dialog_test.cpp — the "Enter password" dialog: its captions, the mask, which
// buttons are enabled as text is typed and passwords are added, and what each button does
// to the password list.
#include "widget_test_util.h"

#include <widgets/password_dialog.h>

#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>

namespace {

/// A password list that records every call.
struct RecordedList {
    // One entry per call, in order, so a test can compare the whole history, including calls that
    // should not have happened.
    QStringList calls;
    // The lambdas capture this object, so it must stay where it is and outlive the dialog. The
    // tests therefore declare it before the dialog. The three functions are given in the order
    // add, remove, remove all.
    PasswordList list() {
        return PasswordList{
            [this](const QString& p) { calls << QStringLiteral("add ") + p; },
            [this](const QString& p) { calls << QStringLiteral("remove ") + p; },
            [this] { calls << QStringLiteral("remove all"); },
        };
    }
};

// Lists the enabled buttons in a fixed order, so one string comparison checks all five and also
// catches a button that is enabled when it should not be.
QString enabledButtons(const TPasswordDialog& d) {
    QStringList on;
    if (d.addButton()->isEnabled()) on << QStringLiteral("add");
    if (d.removeButton()->isEnabled()) on << QStringLiteral("remove");
    if (d.removeAllButton()->isEnabled()) on << QStringLiteral("remove all");
    if (d.okButton()->isEnabled()) on << QStringLiteral("ok");
    if (d.cancelButton()->isEnabled()) on << QStringLiteral("cancel");
    return on.join(QLatin1String(", "));
}

}  // namespace

class PasswordDialogTest : public QObject {
    Q_OBJECT

private slots:
    void captionsAndMask();
    void enablingFollowsTextAndAdds();
    void buttonsChangeTheList_data();
    void buttonsChangeTheList();
    void screenshot();
};

// Besides the captions, this checks the grouping: the field and the three list buttons sit inside
// the "Password" box, while OK stays outside it.
void PasswordDialogTest::captionsAndMask() {
    RecordedList recorded;
    TPasswordDialog d(recorded.list());
    QCOMPARE(d.windowTitle(), QStringLiteral("Enter password"));
    auto* group = d.findChild<QGroupBox*>();
    QVERIFY(group);
    QCOMPARE(group->title(), QStringLiteral("Password"));
    QVERIFY(group->isAncestorOf(d.passwordEdit()));
    QVERIFY(group->isAncestorOf(d.addButton()));
    QVERIFY(group->isAncestorOf(d.removeButton()));
    QVERIFY(group->isAncestorOf(d.removeAllButton()));
    QVERIFY(!group->isAncestorOf(d.okButton()));
    QCOMPARE(d.addButton()->text(), QStringLiteral("&Add"));
    QCOMPARE(d.removeButton()->text(), QStringLiteral("&Remove"));
    QCOMPARE(d.removeAllButton()->text(), QStringLiteral("Re&move all"));
    QCOMPARE(d.okButton()->text(), QStringLiteral("&OK"));
    QCOMPARE(d.cancelButton()->text(), QStringLiteral("Cancel"));
    QCOMPARE(d.passwordEdit()->echoMode(), QLineEdit::Password);
    // The mask character comes from the style, not from the line edit. The edit is passed along so
    // that the style can answer for this very widget.
    QCOMPARE(d.passwordEdit()->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, nullptr, d.passwordEdit()),
             int('*'));
}

// Remove all and Cancel stay enabled throughout. Add and Remove depend on the field having text,
// while OK needs either text or an earlier Add.
void PasswordDialogTest::enablingFollowsTextAndAdds() {
    RecordedList recorded;
    TPasswordDialog d(recorded.list());
    QCOMPARE(enabledButtons(d), QStringLiteral("remove all, cancel"));
    QTest::keyClicks(d.passwordEdit(), QStringLiteral("s"));
    QCOMPARE(enabledButtons(d), QStringLiteral("add, remove, remove all, ok, cancel"));
    d.passwordEdit()->clear();
    QCOMPARE(enabledButtons(d), QStringLiteral("remove all, cancel"));
    // Once a password has been added, OK stays enabled with an empty field.
    QTest::keyClicks(d.passwordEdit(), QStringLiteral("secret"));
    // Add empties the field, which turns Add and Remove off again. OK stays on only because of the
    // password just added, as the same empty field had it disabled a moment before.
    QTest::mouseClick(d.addButton(), Qt::LeftButton);
    QCOMPARE(d.passwordEdit()->text(), QString());
    QCOMPARE(enabledButtons(d), QStringLiteral("remove all, ok, cancel"));
}

// The "calls" column is the complete list of calls expected, so the empty list for Cancel means
// that the typed password must not reach the list at all.
void PasswordDialogTest::buttonsChangeTheList_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("button");
    QTest::addColumn<QStringList>("calls");
    QTest::addColumn<int>("result");  // -1: still open

    QTest::newRow("add") << "alpha"
                         << "add" << QStringList{"add alpha"} << -1;
    QTest::newRow("remove") << "alpha"
                            << "remove" << QStringList{"remove alpha"} << -1;
    QTest::newRow("remove all") << ""
                                << "remove all" << QStringList{"remove all"} << -1;
    QTest::newRow("ok adds the typed one") << "beta"
                                           << "ok" << QStringList{"add beta"} << int(QDialog::Accepted);
    QTest::newRow("enter is ok") << "beta"
                                 << "enter" << QStringList{"add beta"} << int(QDialog::Accepted);
    QTest::newRow("cancel adds nothing") << "beta"
                                         << "cancel" << QStringList{} << int(QDialog::Rejected);
}

void PasswordDialogTest::buttonsChangeTheList() {
    QFETCH(QString, typed);
    QFETCH(QString, button);
    QFETCH(QStringList, calls);
    QFETCH(int, result);
    RecordedList recorded;
    TPasswordDialog d(recorded.list());
    d.show();
    QVERIFY(QTest::qWaitForWindowExposed(&d));
    QTest::keyClicks(d.passwordEdit(), typed);
    // Stays at -1 unless the dialog finishes. Accepted is 1 and Rejected is 0, so -1 cannot be
    // mistaken for either. The connection has to be made before the click, or the signal would be
    // missed.
    int finished = -1;
    connect(&d, &QDialog::finished, this, [&](int r) { finished = r; });
    if (button == QLatin1String("add"))
        QTest::mouseClick(d.addButton(), Qt::LeftButton);
    else if (button == QLatin1String("remove"))
        QTest::mouseClick(d.removeButton(), Qt::LeftButton);
    else if (button == QLatin1String("remove all"))
        QTest::mouseClick(d.removeAllButton(), Qt::LeftButton);
    else if (button == QLatin1String("ok"))
        QTest::mouseClick(d.okButton(), Qt::LeftButton);
    else if (button == QLatin1String("enter"))
        QTest::keyClick(d.passwordEdit(), Qt::Key_Return);
    else
        QTest::mouseClick(d.cancelButton(), Qt::LeftButton);
    QCOMPARE(recorded.calls, calls);
    QCOMPARE(finished, result);
    // Checked only while the dialog is still open: Add and Remove must leave the field empty, and
    // Remove all must leave it as it was.
    if (result == -1) QCOMPARE(d.passwordEdit()->text(), button == QLatin1String("remove all") ? typed : QString());
}

void PasswordDialogTest::screenshot() {
    RecordedList recorded;
    TPasswordDialog d(recorded.list());
    d.show();
    QVERIFY(QTest::qWaitForWindowExposed(&d));
    QTest::keyClicks(d.passwordEdit(), QStringLiteral("abc"));
    saveScreenshot(&d, QStringLiteral("password_dialog"));
    // displayText() gives what the field shows, not what it holds, so three typed letters must
    // read as three asterisks. The picture is saved first and is there even if this check fails.
    QCOMPARE(d.passwordEdit()->displayText(), QStringLiteral("***"));
}

WIDGET_TEST_MAIN(PasswordDialogTest)
#include "password_dialog_test.moc"
