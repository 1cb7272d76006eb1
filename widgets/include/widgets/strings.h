// strings.h — every caption and message text the visual components show, in one place, but
// for the cell editor's context menu, whose entries are Qt's own translatable ones (tr()).
// Texts with %1.. are filled with QString::arg; the start-up error format is printf-style.
#pragma once

namespace strings {

// --- message boxes ---------------------------------------------------------------------
inline constexpr char kConfirmTitle[] = "Confirm";
inline constexpr char kDeleteRecordQuestion[] = "Delete record?";
inline constexpr char kOkButton[] = "OK";
inline constexpr char kCancelButton[] = "Cancel";
inline constexpr char kApplicationErrorTitle[] = "Application Error";
inline constexpr char kWaitingForServer[] = "Waiting for the server\u2026";  // UTF-8
inline constexpr char kCancellingWait[] = "Cancelling\u2026";  // UTF-8
/// Start-up failure: class name, module file name, address in the module, message, "." or "".
inline constexpr char kStartupErrorFormat[] = "Exception %s in module %s at %p.\n%s%s";
/// Start-up failure for want of the table, on standard error: %1 the file looked for, %2 the
/// table's name as given, quoted for a shell.
inline constexpr char kMissingTableHint[] =
    "The table was looked for at %1; \"tabletool demo %2\" makes a demo table there.";

// --- navigator hints, in button order ----------------------------------------------------
inline constexpr const char* kNavigatorHints[] = {
    "First record",  "Prior record", "Next record", "Last record", "Insert record",
    "Delete record", "Edit record",  "Post edit",   "Cancel edit", "Refresh data",
};

// --- password dialog ---------------------------------------------------------------------
inline constexpr char kPasswordTitle[] = "Enter password";
inline constexpr char kPasswordGroup[] = "Password";
inline constexpr char kPasswordAdd[] = "&Add";
inline constexpr char kPasswordRemove[] = "&Remove";
inline constexpr char kPasswordRemoveAll[] = "Re&move all";
inline constexpr char kPasswordOk[] = "&OK";
inline constexpr char kPasswordCancel[] = "Cancel";

// --- reading window descriptions ----------------------------------------------------------
/// %1 line number, %2 what was expected there.
inline constexpr char kReadExpected[] = "Error in the window description at line %1: %2 expected";
/// %1 line number.
inline constexpr char kReadUnterminatedString[] = "Error in the window description at line %1: unterminated string";
/// %1 line number, %2 the character.
inline constexpr char kReadInvalidCharacter[] = "Error in the window description at line %1: invalid character '%2'";
/// %1 line number.
inline constexpr char kReadNestedTooDeeply[] =
    "Error in the window description at line %1: components nested too deeply";
/// %1 component name (dotted path), %2 line number, %3 the underlying message.
inline constexpr char kReadComponentError[] = "Error reading %1 at line %2: %3";
/// %1 resource name.
inline constexpr char kResourceNotFound[] = "Resource %1 not found";
/// %1 field name, %2 its class, %3 the component's class.
inline constexpr char kFieldTypeMismatch[] = "Field %1 should be of type %2, not %3";
// The property errors' texts ("Property %1 does not exist", "Invalid property value") are
// raised by every layer that reads descriptions: they live with the non-visual components'
// texts (datasets/texts.h), beside EPropertyError.

}  // namespace strings
