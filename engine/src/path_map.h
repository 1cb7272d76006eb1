// path_map.h — mapping the paths users write (DOS paths with drive letters and backslashes,
// or host paths) to host paths.
#pragma once

#include "engine/engine.h"

#include <cstddef>
#include <string>

namespace engine::detail {

/// The folder drive letters live under: ${XDG_DATA_HOME:-$HOME/.local/share}/browse.
/// XDG_DATA_HOME counts only when it is an absolute path.
std::string dataHome();

/// Maps a DOS path "X:\A\B" to dataHome()/drive_x/A/B, matching each component after the
/// drive without regard to case against what exists (an exact match first, otherwise the
/// first case-insensitive match in directory order; a component with no match is kept as
/// written). "." is dropped and ".." goes up one component, but never above the drive's
/// folder ("C:\\.." is "C:\\"). A path starting with a single backslash counts as being on drive C:. A path
/// with no '/' but with backslashes is a relative DOS path and has its separators turned
/// into '/'. Any other path is a host path and is returned unchanged.
std::string mapPath(const std::string& path);

/// Joins a directory and a table name the way the user wrote them: a name that is itself
/// absolute (host or DOS) stands alone; otherwise the directory, a separator unless it ends
/// with one ('\\' for a DOS directory, '/' for a host one), and the name.
std::string joinTablePath(const std::string& dir, const std::string& name);

/// The longest suffix the engine puts after a table's file name for a file of its own beside
/// it: the journal of a table being built, ".new-", a process number of up to seven digits and
/// "-journal".
inline constexpr std::size_t kLongestSuffix = 20;

/// Refuses a host path that the file system could not hold together with the engine's files
/// beside the table: a folder name longer than the file system allows, a file name longer
/// than that less kLongestSuffix, or a whole path too long. InvalidArgument, "Name too long
/// for the file system.", with the name's length and the limit.
Status checkNameLength(const std::string& hostPath);

/// The directory part of a host path ("." when there is none).
std::string parentDir(const std::string& hostPath);

}  // namespace engine::detail
