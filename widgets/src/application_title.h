// application_title.h — the application title: the executable's file name without its
// directory, cut at the first full stop. Shared by the application object and the boxes.
#pragma once

#include <QString>

namespace detail {
/// "dir/a.b.exe" -> "a", "/usr/bin/browse" -> "browse".
QString titleFromPath(const QString& path);
/// The title of this process's executable.
QString applicationTitle();
}  // namespace detail
