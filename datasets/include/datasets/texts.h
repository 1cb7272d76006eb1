// texts.h — every message text the non-visual components raise or show, in one place.
// Texts with %1.. are filled with QString::arg (QString::fromLatin1 first); those marked
// printf-style with QString::asprintf. The visual components keep theirs in widgets/strings.h,
// the engine its own in its texts.h.
#pragma once

namespace texts {

// --- datasets: state and mode -------------------------------------------------------------
inline constexpr char kOpenDataset[] = "Cannot perform this operation on an open dataset";
inline constexpr char kClosedDataset[] = "Cannot perform this operation on a closed dataset";
inline constexpr char kEmptyDataset[] = "Cannot perform this operation on an empty dataset";
inline constexpr char kReadOnlyDataset[] = "Cannot modify a read-only dataset";
inline constexpr char kNotEditing[] = "Dataset not in edit or insert mode";
/// Told (TSession::notice) when a cancelled write had reached the server and was kept.
inline constexpr char kSavedAnyway[] = "The change was saved: the server had stored it before the cancel reached it.";

// --- fields -------------------------------------------------------------------------------
/// %1 field name.
inline constexpr char kFieldNotFound[] = "Field '%1' not found";
/// %1 field name.
inline constexpr char kFieldRequired[] = "Field '%1' must have a value";
/// %1 field name.
inline constexpr char kFieldReadOnly[] = "Field '%1' cannot be modified";
/// %1 the value, %2 field name, %3 lowest and %4 highest value the field takes.
inline constexpr char kOutOfRange[] = "%1 is not a valid value for field '%2'. The allowed range is %3 to %4";
/// %1 the text typed, %2 field name.
inline constexpr char kNotAnInteger[] = "'%1' is not a valid integer value for field '%2'";
/// %1 the text typed, %2 field name.
inline constexpr char kNotAFloat[] = "'%1' is not a valid floating point value for field '%2'";
/// %1 the text typed, %2 field name.
inline constexpr char kNotABoolean[] = "'%1' is not a valid boolean value for field '%2'";
/// %1 the text typed.
inline constexpr char kNotADate[] = "'%1' is not a valid date";
/// %1 the text typed.
inline constexpr char kNotATime[] = "'%1' is not a valid time";
/// %1 the text typed.
inline constexpr char kNotADateTime[] = "'%1' is not a valid date and time";

// --- session and engine -------------------------------------------------------------------
/// %1 the database name (an alias or a directory).
inline constexpr char kDatabaseNotFound[] = "Database '%1' not found";
/// printf-style: the engine's status code.
inline constexpr char kEngineInitFailed[] =
    "An error occurred while attempting to initialize the database engine (error $%.4x)";
/// printf-style: the status code of an engine error that carries no text.
inline constexpr char kEngineError[] = "Engine error $%.4x";
/// A cursor call refused while another call of the session waits on a server.
inline constexpr char kServerBusy[] = "The database server is still busy with another call.";

// --- components and their properties ------------------------------------------------------
inline constexpr char kInvalidPropertyValue[] = "Invalid property value";
/// %1 property name.
inline constexpr char kNoSuchProperty[] = "Property %1 does not exist";
/// %1 property name, %2 the component name it refers to.
inline constexpr char kNoSuchTarget[] = "Property %1 refers to %2, which does not exist";
/// %1 the name given.
inline constexpr char kInvalidComponentName[] = "Component name \"%1\" is not a valid identifier";
/// %1 the name given.
inline constexpr char kDuplicateComponentName[] = "A component named %1 already exists";
/// %1 class name.
inline constexpr char kClassNotFound[] = "Class %1 not found";

}  // namespace texts
