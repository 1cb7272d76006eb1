// holder.cpp — this process's identity, and the text that names a lock's holder.
#include "holder.h"

#include <pwd.h>
#include <unistd.h>

namespace engine::detail {

std::string userName() {
    if (const passwd* pw = ::getpwuid(::geteuid()); pw && pw->pw_name) return pw->pw_name;
    return "uid " + std::to_string(::geteuid());
}

std::string hostName() {
    char buf[256] = {};
    if (::gethostname(buf, sizeof buf - 1) != 0) return {};
    return buf;
}

namespace {

/// Another client's text as it is, but on one line: control characters become '?'.
std::string printable(std::string text) {
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    return text;
}

}  // namespace

std::string describeHolder(const std::string& user, const std::string& host, const std::string& pid) {
    if (user.empty()) return "User: unknown";
    std::string who = "User: " + printable(user);
    if (!host.empty()) who += " on " + printable(host);
    if (!pid.empty()) who += " (pid " + printable(pid) + ")";
    return who;
}

}  // namespace engine::detail
