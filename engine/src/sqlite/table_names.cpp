// table_names.cpp — reserved names and leftovers of killed builds (see table_names.h).
#include "table_names.h"

#include "file_io.h"
#include "path_map.h"
#include "protected_header.h"
#include "texts.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

namespace engine::detail {
namespace {

constexpr const char* kCompanionSuffixes[] = {"-wal", "-shm", "-journal", ".lck"};

bool endsWithNoCase(const std::string& s, const std::string& tail) {
    if (s.size() < tail.size()) return false;
    for (std::size_t i = 0; i < tail.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(s[s.size() - tail.size() + i])) != tail[i]) return false;
    return true;
}

/// The process id of a build's file name (NAME.new-PID, maybe with a companion's suffix),
/// with *build set to the build's table name (NAME.new-PID); 0 when it is not one.
pid_t buildPid(const std::string& name, std::string* build = nullptr) {
    std::string n = name;
    for (const char* suffix : kCompanionSuffixes)
        if (endsWithNoCase(n, suffix)) {
            n.resize(n.size() - std::strlen(suffix));
            break;
        }
    const std::size_t last = n.find_last_not_of("0123456789");
    const std::size_t digits = last == std::string::npos ? n.size() : n.size() - last - 1;
    if (digits == 0 || digits > 9 || !endsWithNoCase(n.substr(0, n.size() - digits), ".new-")) return 0;
    if (build) *build = n;
    return static_cast<pid_t>(std::stol(n.substr(n.size() - digits)));
}

/// Whether someone holds a lock on the first byte of the lock file at path (an open table).
bool lockHeld(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return errno != ENOENT;
    struct flock fl = {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_len = 1;
    const bool held = ::fcntl(fd, F_OFD_GETLK, &fl) != 0 || fl.l_type != F_UNLCK;
    ::close(fd);
    return held;
}

}  // namespace

Status checkTableName(const std::string& hostPath) {
    const std::string name = hostPath.substr(hostPath.find_last_of('/') + 1);
    bool reserved = buildPid(name) != 0 || endsWithNoCase(name, ".rewrite");
    for (const char* suffix : kCompanionSuffixes) reserved = reserved || endsWithNoCase(name, suffix);
    if (!reserved) return {};
    return fail(InvalidArgument, "Reserved table name.", "Table: " + hostPath)
        .with(
            "Names ending in -wal, -shm, -journal, .lck, .rewrite or .new-NUMBER are kept for the engine's own files "
            "beside a table.");
}

bool isTableFile(const std::string& path) {
    static const char kMagic[16] = {'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f', 'o', 'r', 'm', 'a', 't', ' ', '3', '\0'};
    unsigned char head[64] = {};
    const ssize_t n = readFileHead(path, head, sizeof head);
    if (n <= 0) return false;
    return (n >= 16 && std::memcmp(head, kMagic, sizeof kMagic) == 0) ||
        isProtectedFile(head, static_cast<std::size_t>(n));
}

void removeKilledBuilds(const std::string& dir) {
    DIR* d = ::opendir(dir.c_str());
    if (!d) return;
    const uid_t me = ::geteuid();
    while (const dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        std::string build;
        const pid_t pid = buildPid(name, &build);
        if (pid <= 0 || pid == ::getpid() || ::kill(pid, 0) == 0 || errno != ESRCH) continue;
        const std::string path = dir + "/" + name;
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_uid != me && me != 0)) continue;
        // A build holds its table's lock file while it fills the table: a process of that
        // number elsewhere (another machine on a shared folder) still building keeps it.
        if (lockHeld(dir + "/" + build + ".lck")) continue;
        ::unlink(path.c_str());
    }
    ::closedir(d);
}

}  // namespace engine::detail
