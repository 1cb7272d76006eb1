// damage.cpp — the process's record of damaged table files (see damage.h).
#include "damage.h"

#include "texts.h"

#include <sys/xattr.h>

#include <cstring>
#include <mutex>
#include <set>
#include <utility>

namespace engine::detail {
namespace {

using FileId = std::pair<dev_t, ino_t>;

std::mutex& lock() {
    static std::mutex m;
    return m;
}

std::set<FileId>& damaged() {
    static std::set<FileId> files;
    return files;
}

/// Whether the file at hostPath is still `file`, so that its attribute is the one meant.
bool isFile(const std::string& hostPath, const struct stat& file) {
    struct stat now;
    return ::lstat(hostPath.c_str(), &now) == 0 && now.st_dev == file.st_dev && now.st_ino == file.st_ino;
}

constexpr char kMarkValue[] = "1";

}  // namespace

void noteDamage(const struct stat& file, const std::string& hostPath) {
    {
        std::lock_guard<std::mutex> guard(lock());
        damaged().insert({file.st_dev, file.st_ino});
    }
    // Only a process that may write the file can mark it; a reader's find is kept here alone.
    if (!hostPath.empty() && isFile(hostPath, file))
        if (::setxattr(hostPath.c_str(), kDamageAttribute, kMarkValue, std::strlen(kMarkValue), 0) != 0) {}
}

void noteDamage(const std::string& hostPath) {
    struct stat st;
    if (!hostPath.empty() && ::stat(hostPath.c_str(), &st) == 0) noteDamage(st, hostPath);
}

void forgetDamage(const struct stat& file, const std::string& hostPath) {
    {
        std::lock_guard<std::mutex> guard(lock());
        damaged().erase({file.st_dev, file.st_ino});
    }
    if (!hostPath.empty() && isFile(hostPath, file)) ::removexattr(hostPath.c_str(), kDamageAttribute);
}

void recallDamage(const struct stat& file, const std::string& hostPath) {
    char value[8];
    if (::getxattr(hostPath.c_str(), kDamageAttribute, value, sizeof value) < 0) return;
    std::lock_guard<std::mutex> guard(lock());
    damaged().insert({file.st_dev, file.st_ino});
}

bool isDamaged(const struct stat& file) {
    std::lock_guard<std::mutex> guard(lock());
    return damaged().count({file.st_dev, file.st_ino}) > 0;
}

Status damagedTable(const std::string& hostPath) {
    return fail(Corrupt, text::kCorrupt, "Table: " + hostPath)
        .with("Damage was found in this table: it is not written to until it is repaired.");
}

}  // namespace engine::detail
