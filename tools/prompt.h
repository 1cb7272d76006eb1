// prompt.h — reading a secret: from the terminal without echo, or a line from standard input
// when that is not a terminal.
#pragma once

#include <string>

namespace tabletool {

/// Shows `prompt` on standard error (terminal only) and reads one line. False at end of input.
bool readSecret(const std::string& prompt, std::string* out);
bool stdinIsTerminal();

}  // namespace tabletool
