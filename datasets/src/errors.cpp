// errors.cpp — turning the engine's error stack into EDBEngineError's message, the raise
// helper behind check() (the one place where a failed engine status becomes an error
// object), and the call-site address every error records.
#include <datasets/errors.h>
#include <datasets/texts.h>

#include <QStringList>

QString EDBEngineError::buildMessage(const engine::Status& status) {
    QStringList lines;
    auto addLine = [&lines](const std::string& line) {
        const QString text = QString::fromStdString(line);
        if (!text.isEmpty() && !lines.contains(text)) lines.append(text);
    };
    for (std::size_t i = 0; i < status.stack.size(); ++i) {
        const engine::ErrorEntry& entry = status.stack[i];
        // The first entry's text is the engine's text for the error. Detail entries add
        // their own text unless it comes from an outside server (which carries a native
        // code). Every entry's context follows its text: the engine puts the context of
        // the error itself (who holds a lock, which field) on the first entry.
        if (i == 0 || entry.nativeCode == 0) addLine(entry.text);
        addLine(entry.context);
    }
    if (lines.isEmpty()) return QString::asprintf(texts::kEngineError, static_cast<unsigned>(status.code));
    return lines.join(u'\n');
}

EDBEngineError::EDBEngineError(const engine::Status& status, const void* at)
    : EDatabaseError(buildMessage(status), at), status_(status) {}

namespace detail {

const void* callSiteAddress() noexcept { return __builtin_extract_return_addr(__builtin_return_address(0)); }

void raiseEngineError(const engine::Status& status, const void* at) { throw EDBEngineError(status, at); }

}  // namespace detail
