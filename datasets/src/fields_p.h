// fields_p.h — what fields.cpp and fields_text.cpp share: the raw engine value of a field,
// conversion of a QVariant to the engine's value (with the range and conversion errors),
// the engine's date/time texts, and the locale formats used for display and typing.
#pragma once

#include <datasets/fields.h>

#include <engine/engine.h>

#include <QDate>
#include <QDateTime>
#include <QLocale>
#include <QTime>

#include <string>

namespace fields_detail {

/// The field's value in the dataset's active record (null when there is no record).
const engine::Value& rawValue(const TField* field);
/// Converts a value for storing into `field`. A QString is parsed as typed text. Raises
/// EDatabaseError (numbers, booleans, ranges) or EConvertError (dates, times).
engine::Value toEngineValue(const TField* field, const QVariant& value);

/// The engine keeps dates as "YYYY-MM-DD", times as "HH:MM:SS[.mmm]", timestamps as both.
QDate storedDate(const std::string& text);
QTime storedTime(const std::string& text);
QDateTime storedDateTime(const std::string& text);

/// The locale fields convert text with: the system's.
QLocale fieldLocale();
/// The locale's short date format with a four-digit year (two-digit years would not
/// survive a round trip), its short time format with seconds, and both joined.
QString dateFormat();
QString timeFormat();

}  // namespace fields_detail
