// errors.h — the error objects every failure is raised as: a class name and a message.
// The application object catches them where it dispatches events and shows
// message(); at start-up it shows className() too.
#pragma once

#include <engine/engine.h>

#include <QString>

#include <exception>
#include <string>

/// Base of every error the components raise.
/// Every error remembers the code address it was raised from, for the start-up error box
/// ("Exception %s in module %s at %p"): the constructor is never inlined, so its return
/// address lies in the raising code.
class Exception : public std::exception {
public:
    [[gnu::noinline]] explicit Exception(QString message)
        : message_(std::move(message)), what_(message_.toStdString()),
          raiseAddress_(__builtin_extract_return_addr(__builtin_return_address(0))) {}
    virtual QString className() const { return QStringLiteral("Exception"); }
    const QString& message() const { return message_; }
    const char* what() const noexcept override { return what_.c_str(); }
    /// The code address the error was raised from.
    const void* raiseAddress() const { return raiseAddress_; }

private:
    QString message_;
    std::string what_;
    const void* raiseAddress_;
};

/// A silent abort: unwinds the current action and shows nothing.
class EAbort : public Exception {
public:
    using Exception::Exception;
    QString className() const override { return QStringLiteral("EAbort"); }
};

/// A failed text conversion (dates and times).
class EConvertError : public Exception {
public:
    using Exception::Exception;
    QString className() const override { return QStringLiteral("EConvertError"); }
};

/// A dataset operation refused by the component layer.
class EDatabaseError : public Exception {
public:
    using Exception::Exception;
    QString className() const override { return QStringLiteral("EDatabaseError"); }
};

/// A bad property name or value in a window description.
class EPropertyError : public Exception {
public:
    using Exception::Exception;
    QString className() const override { return QStringLiteral("EPropertyError"); }
};

/// A class name in a window description that no one registered.
class EClassNotFound : public Exception {
public:
    using Exception::Exception;
    QString className() const override { return QStringLiteral("EClassNotFound"); }
};

/// A malformed window description.
class EReadError : public Exception {
public:
    using Exception::Exception;
    QString className() const override { return QStringLiteral("EReadError"); }
};

/// An error reported by the table engine. The message is built from the status's error
/// stack: the first entry's text; then, for each further entry, its text (when it carries
/// no native code) and its context; empty and repeated lines left out; joined with "\n",
/// none at the end. When no line remains: "Engine error $%.4x".
class EDBEngineError : public EDatabaseError {
public:
    explicit EDBEngineError(const engine::Status& status);
    QString className() const override { return QStringLiteral("EDBEngineError"); }
    std::uint16_t errorCode() const { return status_.code; }
    const engine::Status& status() const { return status_; }
    /// The message the constructor builds, for tests and callers that only need the text.
    static QString buildMessage(const engine::Status& status);

private:
    engine::Status status_;
};

/// Raises EDBEngineError when status is a failure. AtBeginning/AtEnd count as failures here;
/// callers that expect them test the code first.
void check(const engine::Status& status);
