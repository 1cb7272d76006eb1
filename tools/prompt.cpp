// prompt.cpp — secrets from the terminal (echo off) or from standard input.
#include "prompt.h"

#include <termios.h>
#include <unistd.h>

#include <iostream>

namespace tabletool {

bool stdinIsTerminal() { return ::isatty(STDIN_FILENO) != 0; }

bool readSecret(const std::string& prompt, std::string* out) {
    out->clear();
    if (!stdinIsTerminal()) return static_cast<bool>(std::getline(std::cin, *out));
    std::cerr << prompt << std::flush;
    termios old{};
    const bool haveTerm = ::tcgetattr(STDIN_FILENO, &old) == 0;
    if (haveTerm) {
        termios quiet = old;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    const bool ok = static_cast<bool>(std::getline(std::cin, *out));
    if (haveTerm) ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &old);
    std::cerr << "\n";
    return ok;
}

}  // namespace tabletool
