// startup_report.cpp — start-up failures on standard error as well as in the box.
#include "startup_report.h"

#include <datasets/errors.h>
#include <widgets/strings.h>

#include <cstdio>

namespace detail {
namespace {

/// The value of the context "Name: value" on the status' first entry, or "".
std::string contextValue(const engine::Status& status, const std::string& name) {
    const std::string prefix = name + ": ";
    for (const engine::ErrorEntry& entry : status.stack)
        if (entry.context.rfind(prefix, 0) == 0) return entry.context.substr(prefix.size());
    return {};
}

/// `text` quoted for a POSIX shell, so the command in the hint can be pasted as it stands.
QString shellQuoted(const QString& text) {
    QString quoted = text;
    quoted.replace(QLatin1Char('\''), QLatin1String("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

}  // namespace

QString missingTableHint(const std::exception& error) {
    const auto* engineError = dynamic_cast<const EDBEngineError*>(&error);
    if (!engineError) return {};
    const engine::Status& status = engineError->status();
    if (status.code != engine::TableNotFound && status.code != engine::PathNotFound) return {};
    const std::string shown = contextValue(status, "Table");
    std::string file = contextValue(status, "File");
    if (file.empty()) file = shown;  // a host path was given: it is the file itself
    if (file.empty()) return {};
    return QString::fromLatin1(strings::kMissingTableHint)
        .arg(QString::fromStdString(file), shellQuoted(QString::fromStdString(shown.empty() ? file : shown)));
}

void reportStartupFailure(const QString& boxText, const std::exception& error) {
    std::fprintf(stderr, "%s\n", boxText.toLocal8Bit().constData());
    if (const QString hint = missingTableHint(error); !hint.isEmpty())
        std::fprintf(stderr, "%s\n", hint.toLocal8Bit().constData());
    std::fflush(stderr);
}

}  // namespace detail
