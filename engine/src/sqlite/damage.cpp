// damage.cpp — the process's record of damaged table files (see damage.h).
#include "damage.h"

#include "texts.h"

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

}  // namespace

void noteDamage(const struct stat& file) {
    std::lock_guard<std::mutex> guard(lock());
    damaged().insert({file.st_dev, file.st_ino});
}

void noteDamage(const std::string& hostPath) {
    struct stat st;
    if (!hostPath.empty() && ::stat(hostPath.c_str(), &st) == 0) noteDamage(st);
}

void forgetDamage(const struct stat& file) {
    std::lock_guard<std::mutex> guard(lock());
    damaged().erase({file.st_dev, file.st_ino});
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
