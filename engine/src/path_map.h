// path_map.h — mapping the paths users write (DOS paths with drive letters and backslashes,
// or host paths) to host paths.
#pragma once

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

/// The directory part of a host path ("." when there is none).
std::string parentDir(const std::string& hostPath);

}  // namespace engine::detail
