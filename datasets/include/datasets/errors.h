// errors.h — the error objects every failure is raised as: a class name and a message.
// The application object catches them where it dispatches events and shows
// message(); at start-up it shows className() too.
#pragma once

#include <datasets/texts.h>  // the property errors' texts

#include <engine/engine.h>

#include <QString>

#include <exception>
#include <string>

namespace detail {
/// The address a call returns to: a point inside the function that made the call. The error
/// constructors below are always inlined, so the call they make lies in the raising function.
[[gnu::noinline]] const void* callSiteAddress() noexcept;
}  // namespace detail

/// Base of every error the components raise.
/// Every error remembers the code address it was raised from, for the start-up error box
/// ("Exception %s in module %s at %p"). Each class's message-only constructor is inlined
/// into the code that raises it and records a point of that code; the second constructor
/// takes an address the raising code recorded itself (see check()).
class Exception : public std::exception {
public:
    [[gnu::always_inline]] explicit Exception(QString message)
        : Exception(std::move(message), detail::callSiteAddress()) {}
    Exception(QString message, const void* raiseAddress)
        : message_(std::move(message)), what_(message_.toStdString()), raiseAddress_(raiseAddress) {}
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

// The subclasses declare both constructors themselves: an inherited constructor would be a
// function of its own, and the recorded address would point into it.

/// A silent abort: unwinds the current action and shows nothing.
class EAbort : public Exception {
public:
    [[gnu::always_inline]] explicit EAbort(QString message)
        : Exception(std::move(message), detail::callSiteAddress()) {}
    EAbort(QString message, const void* at) : Exception(std::move(message), at) {}
    QString className() const override { return QStringLiteral("EAbort"); }
};

/// A failed text conversion (dates and times).
class EConvertError : public Exception {
public:
    [[gnu::always_inline]] explicit EConvertError(QString message)
        : Exception(std::move(message), detail::callSiteAddress()) {}
    EConvertError(QString message, const void* at) : Exception(std::move(message), at) {}
    QString className() const override { return QStringLiteral("EConvertError"); }
};

/// A dataset operation refused by the component layer.
class EDatabaseError : public Exception {
public:
    [[gnu::always_inline]] explicit EDatabaseError(QString message)
        : Exception(std::move(message), detail::callSiteAddress()) {}
    EDatabaseError(QString message, const void* at) : Exception(std::move(message), at) {}
    QString className() const override { return QStringLiteral("EDatabaseError"); }
};

/// A bad property name or value in a window description.
class EPropertyError : public Exception {
public:
    [[gnu::always_inline]] explicit EPropertyError(QString message)
        : Exception(std::move(message), detail::callSiteAddress()) {}
    EPropertyError(QString message, const void* at) : Exception(std::move(message), at) {}
    QString className() const override { return QStringLiteral("EPropertyError"); }
    /// "Invalid property value": a value of the wrong kind, out of range or not one of the
    /// names the property takes.
    /// Inlined, like the constructors, so that the error records the raising function.
    [[gnu::always_inline]] static EPropertyError invalidValue() {
        return EPropertyError(QString::fromLatin1(texts::kInvalidPropertyValue), detail::callSiteAddress());
    }
    /// "Property %1 does not exist".
    [[gnu::always_inline]] static EPropertyError noSuchProperty(const QString& name) {
        return EPropertyError(QString::fromLatin1(texts::kNoSuchProperty).arg(name), detail::callSiteAddress());
    }
};

/// A class name in a window description that no one registered.
class EClassNotFound : public Exception {
public:
    [[gnu::always_inline]] explicit EClassNotFound(QString message)
        : Exception(std::move(message), detail::callSiteAddress()) {}
    EClassNotFound(QString message, const void* at) : Exception(std::move(message), at) {}
    QString className() const override { return QStringLiteral("EClassNotFound"); }
};

/// A malformed window description.
class EReadError : public Exception {
public:
    [[gnu::always_inline]] explicit EReadError(QString message)
        : Exception(std::move(message), detail::callSiteAddress()) {}
    EReadError(QString message, const void* at) : Exception(std::move(message), at) {}
    QString className() const override { return QStringLiteral("EReadError"); }
};

/// An error reported by the table engine. The message is built from the status's error
/// stack: the first entry's text; then, for each further entry, its text (when it carries
/// no native code) and its context; empty and repeated lines left out; joined with "\n",
/// none at the end. When no line remains: "Engine error $%.4x".
class EDBEngineError : public EDatabaseError {
public:
    [[gnu::always_inline]] explicit EDBEngineError(const engine::Status& status)
        : EDBEngineError(status, detail::callSiteAddress()) {}
    EDBEngineError(const engine::Status& status, const void* at);
    QString className() const override { return QStringLiteral("EDBEngineError"); }
    std::uint16_t errorCode() const { return status_.code; }
    const engine::Status& status() const { return status_; }
    /// The message the constructor builds, for tests and callers that only need the text.
    static QString buildMessage(const engine::Status& status);

private:
    engine::Status status_;
};

namespace detail {
/// Raises EDBEngineError(status) recorded as raised at `at`.
[[noreturn]] void raiseEngineError(const engine::Status& status, const void* at);
}  // namespace detail

/// Raises EDBEngineError when status is a failure. AtBeginning/AtEnd count as failures here;
/// callers that expect them test the code first. Inlined, so that the error is recorded as
/// raised by the code that called check().
[[gnu::always_inline]] inline void check(const engine::Status& status) {
    if (!status.ok()) detail::raiseEngineError(status, detail::callSiteAddress());
}
