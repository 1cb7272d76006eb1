// holder.h — who holds a lock: this process's user and machine, and the text that names a
// holder in a RecordLocked error, the same for every store.
#pragma once

#include <string>

namespace engine::detail {

/// The effective user's login name ("uid N" when it has none).
std::string userName();
/// This machine's name ("" when unknown).
std::string hostName();
/// "User: ann (pid 4711)", with " on desk2" after the name when the holder's machine is
/// another; "User: unknown" when the user is not known.
std::string describeHolder(const std::string& user, const std::string& host, const std::string& pid);

}  // namespace engine::detail
