// holder.h — who holds a lock: this process's user and machine, and the text that names a
// holder in a RecordLocked error, the same for every store.
#pragma once

#include <string>

namespace engine::detail {

/// The effective user's login name ("uid N" when it has none).
std::string userName();
/// This machine's name ("" when unknown).
std::string hostName();
/// "User: ann on desk2 (pid 4711)": the holder's user, machine and process, as the holder
/// wrote them (text from another client: shown, never interpreted; control characters become
/// '?'); a part that is not known is left out, "User: unknown" when the user is not known.
std::string describeHolder(const std::string& user, const std::string& host, const std::string& pid);

}  // namespace engine::detail
