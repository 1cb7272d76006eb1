// prompt.cpp — secrets from the terminal (echo off) or from standard input.
#include "prompt.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <iostream>
#include <iterator>

namespace tabletool {
namespace {

/// The signals that end the process by default and may reach it while it waits at a prompt:
/// Ctrl+C, Ctrl+\, the terminal hanging up, and a request to end.
constexpr int kEndingSignals[] = {SIGINT, SIGQUIT, SIGHUP, SIGTERM};

/// The terminal's settings from before echo was turned off, for the signal handler.
termios savedTerminal;

/// Puts the terminal's settings back, then lets the signal take its default course (the
/// handler was installed with SA_RESETHAND, so the action is the default again).
extern "C" void restoreTerminalAndEnd(int sig) {
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &savedTerminal);
    ::raise(sig);
}

/// Echo off on the terminal for its lifetime. The settings come back when it ends (every
/// return path) and when a signal ends the process meanwhile. The prompt's handler stands in
/// for any other while it waits (a Ctrl+C handler meant for server calls would end the process
/// with echo still off); a signal the process ignores is left alone.
class EchoOff {
public:
    EchoOff() {
        if (::tcgetattr(STDIN_FILENO, &savedTerminal) != 0) return;
        for (std::size_t i = 0; i < std::size(kEndingSignals); ++i) {
            struct sigaction restoring {};
            restoring.sa_handler = restoreTerminalAndEnd;
            restoring.sa_flags = SA_RESETHAND;
            sigemptyset(&restoring.sa_mask);
            if (::sigaction(kEndingSignals[i], nullptr, &previous_[i]) != 0 || previous_[i].sa_handler == SIG_IGN)
                continue;
            installed_[i] = ::sigaction(kEndingSignals[i], &restoring, nullptr) == 0;
        }
        termios quiet = savedTerminal;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        active_ = ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
    }
    ~EchoOff() {
        if (active_) ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &savedTerminal);
        for (std::size_t i = 0; i < std::size(kEndingSignals); ++i)
            if (installed_[i]) ::sigaction(kEndingSignals[i], &previous_[i], nullptr);
    }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;

private:
    struct sigaction previous_[std::size(kEndingSignals)]{};
    bool installed_[std::size(kEndingSignals)] = {};
    bool active_ = false;
};

}  // namespace

bool stdinIsTerminal() { return ::isatty(STDIN_FILENO) != 0; }

bool readSecret(const std::string& prompt, std::string* out) {
    out->clear();
    if (!stdinIsTerminal()) return static_cast<bool>(std::getline(std::cin, *out));
    std::cerr << prompt << std::flush;
    bool ok;
    {
        const EchoOff quiet;
        ok = static_cast<bool>(std::getline(std::cin, *out));
    }
    std::cerr << "\n";
    return ok;
}

}  // namespace tabletool
