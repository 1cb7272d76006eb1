// application.h — TApplication: the application object. Owns the forms, makes the first
// one the main form, runs the message loop until the main form closes, catches every error
// an event handler raises (one place for the whole program) and shows it, and tears the
// process down in a fixed order.
//
// Lifetime, driven by execute():
//   starting: the entry routine calls initialize(), createForm(...), run();
//   running:  run() applies the start-up show command once, shows the main form and loops;
//   closing:  owned pop-ups hidden, owned forms destroyed (each destroys its components last
//             created first), then the default session closes;
//   ended:    status 0, or 1 when the entry routine raised (after the "Application Error" box).
#pragma once

#include <datasets/component.h>
#include <widgets/forms.h>

#include <QString>

#include <exception>
#include <functional>
#include <memory>

class QApplication;
class Exception;

/// How the host asked the first window to appear.
enum class ShowCommand { Normal, Maximized, Minimized };

class TApplication : public TComponent {
public:
    /// Creates the Qt application object from (argc, argv) and sets the global Application.
    TApplication(int& argc, char** argv);
    ~TApplication() override;
    QString className() const override { return QStringLiteral("TApplication"); }

    /// Creates the application object, runs `entry`, tears down, returns the exit status.
    /// Qt gets only argv[0]: the program reads no arguments. An error escaping `entry` is
    /// shown in the "Application Error" box and makes the status 1.
    static int execute(int argc, char* argv[], std::function<void()> entry);

    /// Registers the component classes with TClassRegistry and installs the password dialog
    /// as the default session's password prompt.
    void initialize();

    /// Creates a form owned by the application: `ref` is set before the description is
    /// read; if reading throws, `ref` is cleared, the half-built form destroyed and the
    /// error rethrown. The first form created becomes the main form; its window is created
    /// at once.
    template <class F>
    void createForm(F*& ref) {
        F* form = new F(this);
        ref = form;
        try {
            form->loadDescription();
        } catch (...) {
            ref = nullptr;
            delete form;
            throw;
        }
        formCreated(form);
    }

    /// Shows the main form (with the start-up show command, once) and runs the message loop
    /// until the main form closes. Returns at once when there is no main form.
    void run();
    /// Ends the message loop after the event in hand (closing the main form does this).
    void terminate();
    bool isTerminated() const { return terminated_; }

    TForm* mainForm() const { return mainForm_; }
    /// The executable's file name without directory, cut at the first full stop.
    QString title() const;
    /// The title rule on a given path: "dir/a.b.exe" -> "a".
    static QString titleFromPath(const QString& path);

    /// Shows an error raised while running: releases the mouse capture; EAbort shows
    /// nothing; anything else gets a stop-icon box captioned with the title, its text the
    /// message with a full stop added when it does not end with one.
    void showException(const std::exception& error);
    /// The start-up error box's text: "Exception %s in module %s at %p.\n%s%s".
    static QString startupErrorText(const std::exception& error);
    /// Hides owned pop-ups, destroys the owned forms (main form last created first), then
    /// closes the default session. Called by execute(); safe to call twice.
    void teardown();

    /// The host's start-up hint for the first window. Linux desktops hand a process no show
    /// command (a window manager decides the initial state itself), so this is always the
    /// host's "show normally", and the window opens in its designed state.
    static ShowCommand startupShowCommand();
    /// Maps a show command code: 3 (show maximized) -> Maximized, 7 (show minimized without
    /// activating) -> Minimized, anything else -> Normal.
    static ShowCommand showCommandFromCode(int code);
    /// Overrides the start-up show command for the next run() (tests).
    void setShowCommand(ShowCommand command) { showCommand_ = command; }

protected:
    void notification(TComponent* component, Operation operation) override;

private:
    void formCreated(TForm* form);
    class Core;
    std::unique_ptr<Core> core_;
    TForm* mainForm_ = nullptr;
    ShowCommand showCommand_;
    bool showCommandApplied_ = false;
    bool terminated_ = false;
    bool tornDown_ = false;
};

/// The one application object; null before it exists and after it is gone.
extern TApplication* Application;
