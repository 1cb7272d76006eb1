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

std::string describeHolder(const std::string& user, const std::string& host, const std::string& pid) {
    if (user.empty()) return "User: unknown";
    std::string who = "User: " + user;
    if (!host.empty() && host != hostName()) who += " on " + host;
    if (!pid.empty()) who += " (pid " + pid + ")";
    return who;
}

}  // namespace engine::detail
