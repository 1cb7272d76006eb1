// startup_report.h — the copy of a start-up failure that goes to standard error, for whoever
// started the program from a terminal: the box's text, and for a table that does not exist a
// line saying where it was looked for and how to make one.
#pragma once

#include <QString>

#include <exception>

namespace detail {
/// The extra line for a table (or its folder) that does not exist, naming the file it was
/// looked for at; empty for any other error.
QString missingTableHint(const std::exception& error);
/// Writes `boxText`, then the hint when there is one, to standard error, one line each.
void reportStartupFailure(const QString& boxText, const std::exception& error);
}  // namespace detail
