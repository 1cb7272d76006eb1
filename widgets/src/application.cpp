// application.cpp — TApplication: the Qt application object behind it (whose notify() is
// the one place errors raised by event handlers are caught), the start-up error box, the
// show command, the loop and the teardown order.
#include <widgets/application.h>

#include "application_title.h"
#include "startup_report.h"
#include "type_name.h"

#include <widgets/dbgrid.h>
#include <widgets/dialogs.h>
#include <widgets/navigator.h>
#include <widgets/password_dialog.h>
#include <widgets/resources.h>
#include <widgets/server_wait.h>
#include <widgets/strings.h>

#include <datasets/errors.h>
#include <datasets/session.h>
#include <datasets/table.h>

#include <QApplication>
#include <QFileInfo>
#include <QPointer>
#include <QWidget>

#include <dlfcn.h>

#include <typeinfo>

TApplication* Application = nullptr;

namespace {

QString messageOf(const std::exception& e) {
    if (auto* ex = dynamic_cast<const Exception*>(&e)) return ex->message();
    return QString::fromLocal8Bit(e.what());
}

/// "." when `text` has a last character and it is not a full stop; otherwise nothing (an
/// empty message stays empty).
QString fullStopFor(const QString& text) {
    return text.isEmpty() || text.endsWith(QLatin1Char('.')) ? QString() : QStringLiteral(".");
}

QString withFullStop(const QString& text) { return text + fullStopFor(text); }

}  // namespace

/// The Qt application object. Every event of the program is delivered through notify(),
/// so an error an event handler raises ends here and is shown; the loop then goes on.
class TApplication::Core : public QApplication {
public:
    Core(int& argc, char** argv, TApplication* owner) : QApplication(argc, argv), owner_(owner) {}

    bool notify(QObject* receiver, QEvent* event) override {
        const QEvent::Type type = event->type();
        try {
            return QApplication::notify(receiver, event);
        } catch (const std::exception& e) {
            report(e, type);
        }
        return false;
    }

private:
    void report(const std::exception& e, QEvent::Type type) {
        if (type != QEvent::Paint && type != QEvent::UpdateRequest) {
            owner_->showException(e);
            return;
        }
        // A box opened while painting would paint again underneath it: show it after.
        if (QWidget* grabber = QWidget::mouseGrabber()) grabber->releaseMouse();
        if (dynamic_cast<const EAbort*>(&e)) return;
        const QString text = withFullStop(messageOf(e));
        QMetaObject::invokeMethod(
            this,
            [text] {
                MessageRequest request;
                request.title = detail::applicationTitle();
                request.text = text;
                request.type = MsgDlgType::Error;
                messageBox(request);
            },
            Qt::QueuedConnection);
    }

    TApplication* owner_;
};

TApplication::TApplication(int& argc, char** argv) : TComponent(nullptr), showCommand_(startupShowCommand()) {
    core_ = std::make_unique<Core>(argc, argv, this);
    Application = this;
    // The loop ends when the main form closes, not when the last window does.
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setWindowIcon(applicationIcon());
    QCoreApplication::setApplicationName(title());
}

TApplication::~TApplication() {
    teardown();
    core_.reset();
    if (Application == this) Application = nullptr;
}

int TApplication::execute(int argc, char* argv[], std::function<void()> entry) {
    // The program reads no arguments: Qt sees only the program name.
    int qtArgc = 1;
    char programName[] = "browse";
    char* qtArgv[] = {argc > 0 && argv[0] ? argv[0] : programName, nullptr};
    TApplication app(qtArgc, qtArgv);
    int status = 0;
    try {
        entry();
    } catch (const std::exception& e) {
        MessageRequest request;
        request.title = QString::fromLatin1(strings::kApplicationErrorTitle);
        request.text = startupErrorText(e);
        detail::reportStartupFailure(request.text, e);  // the same text for a terminal
        request.type = MsgDlgType::Error;
        messageBox(request);
        status = 1;
    }
    app.teardown();
    return status;
}

void TApplication::initialize() {
    TClassRegistry& registry = TClassRegistry::instance();
    for (const detail::FormClassInfo* info : detail::formClasses()) registry.add(info->className, info->create);
    registry.add(QStringLiteral("TDBGrid"), [](TComponent* owner) { return new TDBGrid(owner); });
    registry.add(QStringLiteral("TDBNavigator"), [](TComponent* owner) { return new TDBNavigator(owner); });
    registerDatasetClasses();
    Session().setPasswordPrompt([](TSession& session) { return runPasswordDialog(session); });
    installServerWait();
}

void TApplication::formCreated(TForm* form) {
    if (!mainForm_) {
        mainForm_ = form;
        form->createWindow();
    }
}

void TApplication::run() {
    if (!mainForm_ || terminated_) return;
    if (!showCommandApplied_) {
        showCommandApplied_ = true;
        switch (showCommand_) {
        case ShowCommand::Maximized: mainForm_->showMaximized(); break;
        case ShowCommand::Minimized: mainForm_->showMinimized(); break;
        case ShowCommand::Normal: mainForm_->show(); break;
        }
    } else {
        mainForm_->show();
    }
    if (!terminated_) QApplication::exec();
}

void TApplication::terminate() {
    terminated_ = true;
    QCoreApplication::exit(0);
}

QString TApplication::title() const { return detail::applicationTitle(); }

QString TApplication::titleFromPath(const QString& path) { return detail::titleFromPath(path); }

void TApplication::showException(const std::exception& error) {
    if (QWidget* grabber = QWidget::mouseGrabber()) grabber->releaseMouse();
    if (dynamic_cast<const EAbort*>(&error)) return;
    MessageRequest request;
    request.title = title();
    request.text = withFullStop(messageOf(error));
    request.type = MsgDlgType::Error;
    messageBox(request);
}

QString TApplication::startupErrorText(const std::exception& error) {
    const auto* ex = dynamic_cast<const Exception*>(&error);
    const QString className = ex ? ex->className() : qualifiedTypeName(typeid(error));
    const QString message = messageOf(error);
    const void* address = ex ? ex->raiseAddress() : nullptr;
    // The module is the file holding the raising code; the address is made relative to
    // where that file was loaded.
    QString module;
    Dl_info info{};
    if (address && dladdr(address, &info) && info.dli_fname && *info.dli_fname) {
        module = QFileInfo(QString::fromLocal8Bit(info.dli_fname)).fileName();
        address = reinterpret_cast<const void*>(reinterpret_cast<const char*>(address) -
                                                reinterpret_cast<const char*>(info.dli_fbase));
    } else {
        module = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    }
    return QString::asprintf(strings::kStartupErrorFormat, className.toUtf8().constData(), module.toUtf8().constData(),
                             address, message.toUtf8().constData(), fullStopFor(message).toUtf8().constData());
}

void TApplication::teardown() {
    if (tornDown_) return;
    tornDown_ = true;
    // Owned pop-ups first, then the forms (each destroys its components last created
    // first; destroying a table closes it), then the default session.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible()) w->hide();
    while (!components().empty()) delete components().back();
    mainForm_ = nullptr;
    Session().close();
}

ShowCommand TApplication::startupShowCommand() {
    constexpr int kShowNormal = 1;  // what a Linux desktop's launch amounts to
    return showCommandFromCode(kShowNormal);
}

ShowCommand TApplication::showCommandFromCode(int code) {
    switch (code) {
    case 3: return ShowCommand::Maximized;  // show maximized
    case 7: return ShowCommand::Minimized;  // show minimized, not activated
    default: return ShowCommand::Normal;
    }
}

void TApplication::notification(TComponent* component, Operation operation) {
    TComponent::notification(component, operation);
    if (operation == Operation::Remove && component == mainForm_) mainForm_ = nullptr;
}
