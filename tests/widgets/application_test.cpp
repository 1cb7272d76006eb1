// application_test.cpp — the application object: the title rule, the show command, errors
// raised by event handlers (caught in one place, shown with a full stop, EAbort silent, mouse
// capture released, the loop going on), the start-up error text, and — in child processes
// of this same executable — the start-up failure path and a normal close with their exit
// statuses.
#include "widget_test_util.h"

#include <widgets/forms.h>

#include <datasets/errors.h>
#include <datasets/session.h>

#include <QDialog>

#include <QFileInfo>
#include <QKeyEvent>
#include <QProcess>
#include <QRegularExpression>
#include <QTimer>

#include <dlfcn.h>
#include <cstdio>
#include <functional>
#include <stdexcept>

namespace {

/// A component that says when it is destroyed (to see the teardown order).
class TNoisy : public TComponent {
public:
    using TComponent::TComponent;
    // Runs before the TComponent part is torn down, so name() still works here. The line is
    // flushed at once, which keeps its place in the child's output even if the process ends
    // abruptly soon after.
    ~TNoisy() override {
        std::printf("destroy %s\n", qPrintable(name()));
        std::fflush(stdout);
    }
    QString className() const override { return QStringLiteral("TNoisy"); }
};

// A form with a single component, enough to show in the child processes when a form's components
// are destroyed compared with the other steps.
class TPlainForm : public TForm {
public:
    using TForm::TForm;
    // Null until the description has been read; the reader matches the component's name to the
    // entry in the registration below. The form destroys the component, so nothing deletes it
    // through this pointer.
    TNoisy* Noisy1 = nullptr;
};

// The reference handed to createForm(). It is global so that the capture-less functions in
// childMain() can reach it, and so that the start-up failure can show that createForm() empties it
// again.
TPlainForm* PlainForm = nullptr;

// Built during static initialisation, so the test process and every child process have it before
// main() begins. Its entry ties the name Noisy1 in a description to the member of TPlainForm.
const TFormClass<TPlainForm> registration(QStringLiteral("TPlainForm"),
                                          {
                                              published(QStringLiteral("Noisy1"), &TPlainForm::Noisy1),
                                          });

const QByteArray kPlainDescription = R"(PlainForm: TPlainForm {
  Caption = "Plain"
  Width = 300
  Height = 200
  Noisy1: TNoisy {
  }
}
)";

/// Throws from its key handler, after optionally grabbing the mouse.
class ThrowingWidget : public QWidget {
public:
    // Has to be set before a key is sent: calling an empty std::function throws
    // std::bad_function_call, which would then be reported in place of the intended error.
    std::function<void()> raise;
    // When true, the mouse is grabbed just before raise() runs and this class never releases it,
    // so a release seen afterwards must come from the error handling.
    bool grab = false;

protected:
    // The event is accepted and the mouse grabbed before raise(), because a raise() that throws
    // does not come back and nothing placed after it would run.
    void keyPressEvent(QKeyEvent* event) override {
        event->accept();
        if (grab) grabMouse();
        raise();
    }
};

[[gnu::noinline]] void raiseDatabaseError(const QString& message) { throw EDatabaseError(message); }

/// Answers every box by printing its title, type and text (child processes).
void printBoxes() {
    // Answering OK here lets a child process go on without a user. The order box, title, type,
    // text is what the parent test compares; a text with a line break takes up two lines of the
    // output, which is why the parent reads the box from two entries.
    setMessageResponder([](const MessageRequest& r) {
        std::printf("box|%s|%d|%s\n", qPrintable(r.title), int(r.type), qPrintable(r.text));
        std::fflush(stdout);
        return ModalResult::OK;
    });
}

// Needed in each process that reads kPlainDescription: the test process calls it from
// initTestCase(), a child from childMain(). The component gets the owner passed by the reader, so
// it is destroyed along with that owner.
void registerNoisy() {
    TClassRegistry::instance().add(QStringLiteral("TNoisy"), [](TComponent* owner) { return new TNoisy(owner); });
}

// Runs one scenario in a child process and gives its exit status back through main(). The
// responder and the class are set up before execute(), so they are in place for an error during
// start-up. An unknown mode ends with 2, which differs from the 0 and 1 the tests expect.
int childMain(const QByteArray& mode, int argc, char** argv) {
    printBoxes();
    registerNoisy();
    if (mode == "startup-failure") {
        return TApplication::execute(argc, argv, [] {
            Application->initialize();
            QByteArray failing = kPlainDescription;
            failing.replace("Noisy1: TNoisy {", "Noisy1: TNoisy {\n    Colour = 1");
            registerFormDescription(QStringLiteral("TPLAINFORM"), failing);
            try {
                // Throws while the form is half built. The form and Noisy1 are destroyed before
                // the handler below runs, so "destroy Noisy1" comes out ahead of the line the
                // handler prints.
                Application->createForm(PlainForm);
            } catch (...) {
                std::printf(
                    "reference %s, windows shown %d\n", PlainForm ? "set" : "cleared",
                    int(std::count_if(QApplication::topLevelWidgets().cbegin(), QApplication::topLevelWidgets().cend(),
                                      [](QWidget* w) { return w->isVisible(); })));
                std::fflush(stdout);
                // Passes the error on to execute(), which shows the start-up box and turns the
                // failure into exit status 1. Without it the child would end as if it had started
                // normally.
                throw;
            }
        });
    }
    if (mode == "normal-close") {
        return TApplication::execute(argc, argv, [] {
            Application->initialize();
            registerFormDescription(QStringLiteral("TPLAINFORM"), kPlainDescription);
            Application->createForm(PlainForm);
            // Queued before run(), because run() does not return until the loop ends. The close
            // therefore happens as the first work of the running loop.
            QTimer::singleShot(0, [] { PlainForm->close(); });
            Application->run();
            // The form still exists at this point, only hidden: closing it ends the loop but does
            // not destroy it, so PlainForm can still be used.
            std::printf("loop ended, visible %d\n", int(PlainForm->window()->isVisible()));
            std::fflush(stdout);
        });
    }
    return 2;
}

// What a child leaves behind: its exit status, and its standard output split into lines without
// the blank ones. An exit code of -1 stands for a process that crashed.
struct ChildResult {
    int exitCode = -1;
    QStringList lines;
};

// Starts this same executable with the mode as its first argument, which main() recognises because
// it has no leading dash. The offscreen platform lets the child create windows on a machine
// without a display.
ChildResult runChild(const char* mode) {
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(mode)});
    child.waitForFinished(30000);
    ChildResult r;
    r.exitCode = child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -1;
    r.lines = QString::fromLocal8Bit(child.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    return r;
}

}  // namespace

// Raising functions for the start-up box, outside any unnamed namespace so that the
// executable exports their symbols and dladdr() resolves an address to them.
[[gnu::noinline]] void raiseStartupDatabaseError(const QString& message) { throw EDatabaseError(message); }

// Raises through check() instead of a throw of its own, to show that the reported address lies in
// the function that called check() and not inside check().
[[gnu::noinline]] void failStartupEngineCall(const QString& message) {
    check(engine::Status::error(engine::TableBusy, message.toStdString()));
}

// Throws the same error as the function above, but directly. noinline matters for this whole
// group: if a body were merged into its caller, dladdr() would find the caller's symbol and the
// comparison with the raiser would fail.
[[gnu::noinline]] void raiseStartupEngineError(const QString& message) {
    throw EDBEngineError(engine::Status::error(engine::TableBusy, message.toStdString()));
}

[[gnu::noinline]] void raiseStartupReadError(const QString& message) { throw EReadError(message); }

// Lets a std::function be stored in a test data column and fetched again with QFETCH; Qt needs the
// type declared as a metatype for that.
Q_DECLARE_METATYPE(std::function<void()>)

class ApplicationTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { registerNoisy(); }
    void titleRule_data();
    void titleRule();
    void showCommand_data();
    void showCommand();
    void runningErrors_data();
    void runningErrors();
    void errorReleasesMouseAndLoopGoesOn();
    void startupErrorText_data();
    void startupErrorText();
    void startupFailureEndsWithStatusOne();
    void normalCloseEndsWithStatusZero();
    void initializeRegistersClassesAndPasswordPrompt();
    // Qt Test runs the slots in the order they are declared, so this one has to stay at the end:
    // the tests before it need an application that has not been terminated.
    void runAppliesShowCommandOnce();
};

void ApplicationTest::titleRule_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("title");
    QTest::newRow("plain") << "/usr/bin/browse"
                           << "browse";
    QTest::newRow("extension") << "/opt/app/browse.exe"
                               << "browse";
    QTest::newRow("two stops") << "a.b.exe"
                               << "a";
    QTest::newRow("stop in the directory") << "/home/x.y/prog"
                                           << "prog";
    QTest::newRow("leading stop") << "/bin/.hidden"
                                  << "";
}

// The title is the file name up to its first full stop, so a.b.exe gives a, not a.b. Stops in the
// directory part do not count. The second comparison applies the same rule to the running test
// program.
void ApplicationTest::titleRule() {
    QFETCH(QString, path);
    QFETCH(QString, title);
    QCOMPARE(TApplication::titleFromPath(path), title);
    QCOMPARE(Application->title(), QFileInfo(QCoreApplication::applicationFilePath()).fileName().section(u'.', 0, 0));
}

// Codes 3 and 7 select the maximized and minimized states; the other codes listed, 0 for hide
// among them, fall back to Normal, so the main window still comes up.
void ApplicationTest::showCommand_data() {
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("command");
    QTest::newRow("show maximized") << 3 << int(ShowCommand::Maximized);
    QTest::newRow("show minimized, not active") << 7 << int(ShowCommand::Minimized);
    QTest::newRow("show normal") << 1 << int(ShowCommand::Normal);
    QTest::newRow("show") << 5 << int(ShowCommand::Normal);
    QTest::newRow("hide") << 0 << int(ShowCommand::Normal);
}

void ApplicationTest::showCommand() {
    QFETCH(int, code);
    QFETCH(int, command);
    QCOMPARE(int(TApplication::showCommandFromCode(code)), command);
    QCOMPARE(TApplication::startupShowCommand(), ShowCommand::Normal);
}

void ApplicationTest::runningErrors_data() {
    QTest::addColumn<std::function<void()>>("raise");
    QTest::addColumn<QStringList>("boxes");

    QTest::newRow("message gets a full stop")
        << std::function<void()>([] { raiseDatabaseError(QStringLiteral("Field 'Name' must have a value")); })
        << QStringList{"Field 'Name' must have a value."};
    QTest::newRow("full stop kept") << std::function<void()>([] {
        raiseDatabaseError(QStringLiteral("Key violation."));
    }) << QStringList{"Key violation."};
    QTest::newRow("multi-line engine text")
        << std::function<void()>([] { raiseDatabaseError(QStringLiteral("Record locked.\nTable: DATA.DB")); })
        << QStringList{"Record locked.\nTable: DATA.DB."};
    QTest::newRow("silent abort") << std::function<void()>([] { throw EAbort(QStringLiteral("Operation aborted")); })
                                  << QStringList{};
    QTest::newRow("standard exception") << std::function<void()>([] { throw std::runtime_error("out of range"); })
                                        << QStringList{"out of range."};
}

// The key press calls the handler directly, so the exception has to be caught before it gets back
// to keyClick(); otherwise it would leave this function and fail the test. The silent abort row
// expects an empty list, which shows that no box was asked for at all.
void ApplicationTest::runningErrors() {
    QFETCH(std::function<void()>, raise);
    QFETCH(QStringList, boxes);
    RecordingResponder responder;
    ThrowingWidget w;
    w.raise = raise;
    QTest::keyClick(&w, Qt::Key_A);
    QStringList texts;
    for (const MessageRequest& r : responder.requests) {
        texts << r.text;
        QCOMPARE(r.title, Application->title());
        QCOMPARE(r.type, MsgDlgType::Error);
        // An error box only informs, so it must not offer a Cancel answer.
        QVERIFY(!r.hasCancel);
    }
    QCOMPARE(texts, boxes);
}

void ApplicationTest::errorReleasesMouseAndLoopGoesOn() {
    RecordingResponder responder;
    ThrowingWidget w;
    w.resize(50, 50);
    w.show();
    // Qt grabs the mouse only for a visible widget, so the window has to be on screen before the
    // key is sent; otherwise the check for a released grab would pass without a grab ever having
    // happened.
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    w.grab = true;
    w.raise = [] { raiseDatabaseError(QStringLiteral("first")); };
    QTest::keyClick(&w, Qt::Key_A);
    QCOMPARE(QWidget::mouseGrabber(), nullptr);
    QCOMPARE(responder.requests.size(), size_t(1));

    // Errors from timers and queued calls reach the same place; the loop goes on.
    QTimer::singleShot(0, [] { raiseDatabaseError(QStringLiteral("second")); });
    bool laterRan = false;
    // Due after the zero timer that raises the error, so laterRan turning true shows that the loop
    // carried on past it. By then the second box has been recorded as well.
    QTimer::singleShot(5, [&] { laterRan = true; });
    QTRY_VERIFY(laterRan);
    QCOMPARE(responder.requests.size(), size_t(2));
    QCOMPARE(responder.requests[1].text, QStringLiteral("second."));
}

void ApplicationTest::startupErrorText_data() {
    QTest::addColumn<std::function<void()>>("raise");
    QTest::addColumn<quintptr>("raiser");
    QTest::addColumn<QString>("className");
    QTest::addColumn<QString>("shown");
    // One function pointer serves twice: the stored function calls it to raise the error, and its
    // address is kept as the symbol that the reported raise address must fall in.
    auto row = [](const char* name, void (*raiser)(const QString&), const char* className, const char* message,
                  const char* shown) {
        QTest::newRow(name) << std::function<void()>([raiser, message] { raiser(QString::fromUtf8(message)); })
                            << quintptr(raiser) << QString::fromLatin1(className) << QString::fromUtf8(shown);
    };
    row("full stop added", raiseStartupDatabaseError, "EDatabaseError", "Table not found", "Table not found.");
    row("full stop kept", raiseStartupDatabaseError, "EDatabaseError", "Table not found.", "Table not found.");
    row("empty message", raiseStartupDatabaseError, "EDatabaseError", "", "");
    row("engine status checked", failStartupEngineCall, "EDBEngineError", "Table is busy", "Table is busy.");
    row("engine error raised", raiseStartupEngineError, "EDBEngineError", "Table is busy", "Table is busy.");
    row("description error", raiseStartupReadError, "EReadError", "Bad line", "Bad line.");
}

// The box names the module holding the raising code and the offset of the raise inside it:
// the offset, taken back to an address, lies in the function that raised the error (found
// through the executable's exported symbols), not in the error's constructors.
void ApplicationTest::startupErrorText() {
    QFETCH(std::function<void()>, raise);
    QFETCH(quintptr, raiser);
    QFETCH(QString, className);
    QFETCH(QString, shown);
    try {
        raise();
        QFAIL("nothing was raised");
    } catch (const Exception& e) {
        QCOMPARE(e.className(), className);
        const QString text = TApplication::startupErrorText(e);
        const QString module = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
        // The module name is escaped because it may hold characters with a meaning in a pattern.
        // The dot is allowed to match line breaks so that the second group takes the whole
        // message, even one of several lines.
        const QRegularExpression format(QStringLiteral("^Exception %1 in module %2 at 0x([0-9a-f]+)\\.\\n(.*)$")
                                            .arg(className, QRegularExpression::escape(module)),
                                        QRegularExpression::DotMatchesEverythingOption);
        const QRegularExpressionMatch m = format.match(text);
        QVERIFY2(m.hasMatch(), qPrintable(text));
        QCOMPARE(m.captured(2), shown);
        Dl_info info{};
        QVERIFY(dladdr(e.raiseAddress(), &info) != 0);
        const quintptr offset = quintptr(m.captured(1).toULongLong(nullptr, 16));
        // dladdr() supplies the address the module was loaded at. If that were 0x10000 and the box
        // showed 0x2a0, the raise address would have to be 0x102a0.
        QCOMPARE(quintptr(info.dli_fbase) + offset, quintptr(e.raiseAddress()));
        QVERIFY2(quintptr(info.dli_saddr) == raiser, info.dli_sname ? info.dli_sname : "an address without a symbol");
    }
}

void ApplicationTest::startupFailureEndsWithStatusOne() {
    const ChildResult r = runChild("startup-failure");
    QCOMPARE(r.exitCode, 1);
    // Checked before indexing, because a child that ended early would leave fewer lines; the lines
    // that did arrive become the failure message.
    QVERIFY2(r.lines.size() >= 3, qPrintable(r.lines.join(u'\n')));
    QCOMPARE(r.lines[0], QStringLiteral("destroy Noisy1"));  // the half-built form went
    QCOMPARE(r.lines[1], QStringLiteral("reference cleared, windows shown 0"));
    QVERIFY2(
        r.lines[2].startsWith(
            QStringLiteral("box|Application Error|%1|Exception EPropertyError in module ").arg(int(MsgDlgType::Error))),
        qPrintable(r.lines[2]));
    QVERIFY(r.lines.size() >= 4);
    QCOMPARE(r.lines[3],
             QStringLiteral("Error reading PlainForm.Noisy1.Colour at line 6: Property Colour does not exist."));
}

void ApplicationTest::normalCloseEndsWithStatusZero() {
    const ChildResult r = runChild("normal-close");
    QCOMPARE(r.exitCode, 0);
    // The loop ends when the main form closes; its components go in the teardown after.
    QCOMPARE(r.lines, QStringList({"loop ended, visible 0", "destroy Noisy1"}));
}

void ApplicationTest::initializeRegistersClassesAndPasswordPrompt() {
    Application->initialize();
    for (const char* name : {"TDBGrid", "TDBNavigator", "TTable", "TDataSource", "TPlainForm"})
        QVERIFY2(TClassRegistry::instance().contains(QString::fromLatin1(name)), name);
    // The session's password request shows the password dialog; Cancel answers false.
    QString title;
    // Has to be queued before getPassword(), which blocks in the dialog's own event loop. The
    // timer fires inside that loop, notes the title and rejects the dialog, which lets the call
    // return.
    QTimer::singleShot(0, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        QVERIFY(modal);
        title = modal->windowTitle();
        auto* dialog = qobject_cast<QDialog*>(modal);
        QVERIFY(dialog);
        dialog->reject();
    });
    QVERIFY(!Session().getPassword());
    QCOMPARE(title, QStringLiteral("Enter password"));
}

void ApplicationTest::runAppliesShowCommandOnce() {
    // Last: the application is terminated afterwards.
    registerFormDescription(QStringLiteral("TPLAINFORM"), kPlainDescription);
    Application->createForm(PlainForm);
    QCOMPARE(Application->mainForm(), PlainForm);
    Application->setShowCommand(ShowCommand::Maximized);
    Qt::WindowStates seen;
    // Reads the window state from inside the loop, when run() has already shown the form, and then
    // closes it so that run() can return.
    QTimer::singleShot(0, [&] {
        seen = PlainForm->window()->windowState();
        PlainForm->close();
    });
    Application->run();
    QVERIFY(seen & Qt::WindowMaximized);
    QVERIFY(Application->isTerminated());
    QVERIFY(!PlainForm->window()->isVisible());
    // Deleting the form here, while the application object in main() still exists, lets it leave
    // its owner in good order; the reference is then emptied so nothing uses the deleted form.
    delete PlainForm;
    PlainForm = nullptr;
}

int main(int argc, char** argv) {
    // Options for Qt Test begin with a dash and go on to qExec(); a first argument without one is
    // taken as a child mode. This is decided before a TApplication is built, because execute() in
    // the child sets up its own.
    if (argc > 1 && argv[1][0] != '-') return childMain(argv[1], argc, argv);
    TApplication app(argc, argv);
    ApplicationTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "application_test.moc"
