// errors.cpp — turning the engine's error stack into EDBEngineError's message, and check(),
// the one place where a failed engine status becomes an error object.
#include <datasets/errors.h>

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
    if (lines.isEmpty())
        return QString::asprintf("Engine error $%.4x", static_cast<unsigned>(status.code));
    return lines.join(u'\n');
}

EDBEngineError::EDBEngineError(const engine::Status& status)
    : EDatabaseError(buildMessage(status)), status_(status) {}

void check(const engine::Status& status) {
    if (!status.ok()) throw EDBEngineError(status);
}
