// fields_text.cpp — fields as text: what a cell shows (displayText), what its editor starts
// with (editText), storing typed text (setText) with the conversion and range errors, and
// which characters each field type accepts as typed. Numbers, dates and times follow the
// system locale (dates and times are read by date_text.cpp).
#include "dataset_p.h"
#include "date_text.h"
#include "field_types.h"
#include "fields_p.h"

#include <QRegularExpression>

#include <cmath>
#include <limits>

namespace fields_detail {

QLocale fieldLocale() {
    QLocale locale = QLocale::system();
    // Numbers are written without group separators, so 1234567 starts the editor as plain digits.
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    return locale;
}

QString dateFormat() {
    QString format = QLocale::system().dateFormat(QLocale::ShortFormat);
    // Each run of 'y' becomes four, so "M/d/yy" turns into "M/d/yyyy". A format that already has
    // "yyyy" stays as it is.
    if (!format.contains(QLatin1String("yyyy")))
        format.replace(QRegularExpression(QStringLiteral("y+")), QStringLiteral("yyyy"));
    return format;
}

QString timeFormat() {
    QString format = QLocale::system().timeFormat(QLocale::ShortFormat);
    // Seconds go straight after the minutes, ahead of any AM/PM mark: "h:mm AP" becomes "h:mm:ss
    // AP". A format that already shows seconds is kept.
    if (!format.contains(u's')) format.replace(QLatin1String("mm"), QLatin1String("mm:ss"));
    return format;
}

QDate storedDate(const std::string& text) { return QDate::fromString(QString::fromStdString(text), Qt::ISODate); }

QTime storedTime(const std::string& text) {
    const QString t = QString::fromStdString(text);
    // storedText() writes the fraction only when there is one, so both forms occur in records. The
    // longer is tried first, then the one without milliseconds.
    QTime time = QTime::fromString(t, QStringLiteral("HH:mm:ss.zzz"));
    return time.isValid() ? time : QTime::fromString(t, QStringLiteral("HH:mm:ss"));
}

QDateTime storedDateTime(const std::string& text) {
    const auto space = text.find(' ');
    // Text without a blank is taken as a date alone, at midnight. Otherwise "2001-02-03 04:05:06"
    // is split at the blank into the two parts that storedDate() and storedTime() read.
    if (space == std::string::npos) return QDateTime(storedDate(text), QTime(0, 0));
    return QDateTime(storedDate(text.substr(0, space)), storedTime(text.substr(space + 1)));
}

namespace {

std::string storedText(QDate date) { return date.toString(Qt::ISODate).toStdString(); }

std::string storedText(QTime time) {
    // Half a second past 04:05:06 is stored as "04:05:06.500", but a whole second as "04:05:06".
    // storedTime() must be able to read both forms.
    return time.toString(time.msec() ? QStringLiteral("HH:mm:ss.zzz") : QStringLiteral("HH:mm:ss")).toStdString();
}

// The single blank between the parts is what storedDateTime() splits at.
std::string storedText(const QDateTime& dt) { return storedText(dt.date()) + ' ' + storedText(dt.time()); }

/// Like C's "%.15g": whole numbers up to 15 digits print in full (2147483647, not 2.14748e+09).
QString number(double value) { return QString::asprintf("%.15g", value); }

}  // namespace

/// The range of an integer field: the engine's (kFieldTypes) for the types it stores, the
/// row's own (field_types::kRows) for the others. False for a type without one.
bool integerRange(TFieldType type, double* low, double* high) {
    const field_types::Row& row = field_types::row(type);
    // Only Kind::Integer has a range here. For other kinds, Largeint included, the outputs are
    // left unset, so callers must test the result before they read them.
    if (row.kind != field_types::Kind::Integer) return false;
    // ftSmallint takes its limits from the engine's table, while ftWord has no engine type and
    // uses 0 to 65535 from its own row.
    const bool engineRange = row.engine.has_value();
    *low = static_cast<double>(engineRange ? engine::fieldTypeInfo(*row.engine).low : row.low);
    *high = static_cast<double>(engineRange ? engine::fieldTypeInfo(*row.engine).high : row.high);
    return true;
}

namespace {

std::int64_t checkedInteger(const TField* field, double value) {
    double low, high;
    // low and high are filled only when integerRange() returns true, so its call must stay first
    // in the condition.
    if (integerRange(field->dataType(), &low, &high) && (value < low || value > high))
        throw EDatabaseError(QString::fromLatin1(texts::kOutOfRange)
                                 .arg(number(value), field->displayName(), number(low), number(high)));
    // The cast drops any fraction, so callers round beforehand.
    return static_cast<std::int64_t>(value);
}

std::int64_t parseInteger(const TField* field, const QString& text) {
    bool ok = false;
    // QString::toLongLong() follows the C locale, so group separators are refused. Blanks at the
    // ends are allowed, but the error message quotes the text as it was typed.
    const qlonglong value = text.trimmed().toLongLong(&ok);
    if (!ok) throw EDatabaseError(QString::fromLatin1(texts::kNotAnInteger).arg(text, field->displayName()));
    double low, high;
    if (integerRange(field->dataType(), &low, &high) && (value < low || value > high))
        checkedInteger(field, static_cast<double>(value));  // raises the range error
    // Returns the parsed integer and not checkedInteger()'s result, which has been through a
    // double: 9007199254740993 would come back as 9007199254740992.
    return value;
}

[[noreturn]] void invalidFloat(const TField* field, const QString& text) {
    throw EDatabaseError(QString::fromLatin1(texts::kNotAFloat).arg(text, field->displayName()));
}

double parseFloat(const TField* field, const QString& text) {
    bool ok = false;
    // Uses the system locale itself, not fieldLocale(), whose number options are set for writing
    // numbers without group separators.
    const double value = QLocale::system().toDouble(text.trimmed(), &ok);
    // The finite test is separate from ok because text can parse successfully as infinity or NaN,
    // which are refused as field values.
    if (!ok || !std::isfinite(value)) invalidFloat(field, text);
    return value;
}

/// A decimal typed with the locale's separator, kept exact as the engine's "-123.45" text.
std::string parseDecimal(const TField* field, const QString& text) {
    const QLocale locale = QLocale::system();
    QString t = text.trimmed();
    // Group separators must go before the decimal point is replaced. Where '.' groups and ',' is
    // the decimal point, "1.234,5" becomes "1234,5" and then "1234.5"; the other way round, every
    // point would be removed and leave "12345".
    t.remove(locale.groupSeparator());
    t.replace(locale.decimalPoint(), QStringLiteral("."));
    // Needs at least one digit: "12", "12.", "12.5" and ".5" pass, while "." alone or an exponent
    // such as "1e5" does not.
    static const QRegularExpression decimal(QStringLiteral("^[+-]?(\\d+\\.?\\d*|\\.\\d+)$"));
    if (!decimal.match(t).hasMatch()) invalidFloat(field, text);
    if (t.startsWith(u'+')) t.remove(0, 1);
    // With the leading plus already gone, "+12." ends up as "12", so the stored text has neither a
    // plus sign nor a bare point at its end.
    if (t.endsWith(u'.')) t.chop(1);
    return t.toStdString();
}

// Either sets *value and returns true, or throws. "t", "TR" and "true" all mean true, while "yes",
// "1" and text of blanks only raise the error.
bool parseBoolean(const TField* field, const QString& text, bool* value) {
    const QString t = text.trimmed();
    // Any beginning of "True" or "False", without regard to case.
    if (!t.isEmpty() && QStringLiteral("True").startsWith(t, Qt::CaseInsensitive)) {
        *value = true;
        return true;
    }
    if (!t.isEmpty() && QStringLiteral("False").startsWith(t, Qt::CaseInsensitive)) {
        *value = false;
        return true;
    }
    throw EDatabaseError(QString::fromLatin1(texts::kNotABoolean).arg(text, field->displayName()));
}

// Tests the exact type, so only a QString counts as typed text to be parsed. A QByteArray, for
// instance, goes through the QVariant conversions.
bool isText(const QVariant& v) { return v.typeId() == QMetaType::QString; }

}  // namespace

engine::Value toEngineValue(const TField* field, const QVariant& value) {
    if (!value.isValid() || value.isNull()) return {};
    // An empty string means null for every kind, text fields included, so it never reaches the
    // parsers. A string of blanks is not empty and does reach them.
    if (isText(value) && value.toString().isEmpty()) return {};
    const QString text = isText(value) ? value.toString() : QString();
    using field_types::Kind;
    switch (field_types::kind(field->dataType())) {
    case Kind::Integer:
    case Kind::Largeint: {
        if (isText(value)) return parseInteger(field, text);
        const double d = value.toDouble();
        // Floating-point input is checked for infinity and NaN first, as neither can be cast to an
        // integer, then rounded and only then checked for range. For ftWord 65535.4 is stored as
        // 65535, while 65535.5 rounds to 65536 and raises the error.
        if (value.typeId() == QMetaType::Double || value.typeId() == QMetaType::Float) {
            if (!std::isfinite(d)) invalidFloat(field, number(d));
            return checkedInteger(field, std::round(d));
        }
        const qlonglong whole = value.toLongLong();
        // Called only for its range error. The value stored is the whole number itself, because a
        // trip through a double could change a large one.
        checkedInteger(field, static_cast<double>(whole));
        return static_cast<std::int64_t>(whole);
    }
    case Kind::Logical: {
        bool b = value.toBool();
        // Typed text must replace what toBool() gave, since QVariant takes most non-empty strings
        // as true, "f" among them.
        if (isText(value)) parseBoolean(field, text, &b);
        return static_cast<std::int64_t>(b ? 1 : 0);
    }
    case Kind::Float:
    case Kind::Currency: {
        if (isText(value)) return parseFloat(field, text);
        const double d = value.toDouble();
        if (!std::isfinite(d)) invalidFloat(field, number(d));
        return d;
    }
    case Kind::Decimal: {
        // Typed text never passes through a double, so all its digits are kept.
        if (isText(value)) return parseDecimal(field, text);
        return number(value.toDouble()).toStdString();
    }
    case Kind::Date: {
        // Typed text is read in the locale's manner by readDate(). From a QDateTime only the date
        // is kept, and the time of day is dropped.
        QDate date = isText(value)                   ? readDate(text)
            : value.typeId() == QMetaType::QDateTime ? value.toDateTime().date()
                                                     : value.toDate();
        if (!date.isValid()) throw EConvertError(QString::fromLatin1(texts::kNotADate).arg(text));
        return storedText(date);
    }
    case Kind::Time: {
        // The counterpart of the date case: a QDateTime gives its time of day and loses its date.
        QTime time = isText(value)                   ? readTime(text)
            : value.typeId() == QMetaType::QDateTime ? value.toDateTime().time()
                                                     : value.toTime();
        if (!time.isValid()) throw EConvertError(QString::fromLatin1(texts::kNotATime).arg(text));
        return storedText(time);
    }
    case Kind::DateTime: {
        // A plain date becomes midnight of that day, as readDateTime() does for typed text without
        // a time.
        QDateTime dt = isText(value)             ? readDateTime(text)
            : value.typeId() == QMetaType::QDate ? QDateTime(value.toDate(), QTime(0, 0))
                                                 : value.toDateTime();
        if (!dt.isValid()) throw EConvertError(QString::fromLatin1(texts::kNotADateTime).arg(text));
        return storedText(dt);
    }
    case Kind::Bytes:
    case Kind::Blob: {
        // A string is stored as its UTF-8 bytes, the encoding in which TField::asString() reads
        // them back.
        const QByteArray bytes = isText(value) ? text.toUtf8() : value.toByteArray();
        return engine::Bytes(bytes.begin(), bytes.end());
    }
    case Kind::None:
    case Kind::Text:
    case Kind::Memo: break;
    }
    // Kinds without a form of their own store the variant's text, encoded as UTF-8.
    return value.toString().toStdString();
}

}  // namespace fields_detail

using namespace fields_detail;

// Shares its work with editText(): each calls the other for the kinds it doesn't format itself. A
// kind must therefore be formatted in at least one of the two, or they would call each other
// without end.
QString TField::displayText() const {
    if (field_types::shownByName(dataType_)) {
        const QString text = QStringLiteral("(%1)").arg(fieldTypeName(dataType_));
        // The letter case tells whether there is a value: a null ftGraphic shows "(Graphic)" and a
        // filled one "(GRAPHIC)".
        return isNull() ? text : text.toUpper();
    }
    const engine::Value& v = rawValue(this);
    if (engine::isNull(v)) return {};
    using field_types::Kind;
    switch (field_types::kind(dataType_)) {
    // Shown with the locale's currency symbol, whereas editText() gives the plain number, which
    // parseFloat() can read back.
    case Kind::Currency: return fieldLocale().toCurrencyString(std::get<double>(v));
    case Kind::Date: return fieldLocale().toString(storedDate(std::get<std::string>(v)), dateFormat());
    case Kind::Time: return fieldLocale().toString(storedTime(std::get<std::string>(v)), timeFormat());
    case Kind::DateTime: {
        const QDateTime dt = storedDateTime(std::get<std::string>(v));
        return fieldLocale().toString(dt, dateFormat() + u' ' + timeFormat());
    }
    default: return editText();
    }
}

// Gives long example texts for a type without looking at the record, so it works the same when the
// field is null.
QStringList TField::widthSamples() const {
    if (field_types::shownByName(dataType_)) {
        const QString text = QStringLiteral("(%1)").arg(fieldTypeName(dataType_));
        return {text, text.toUpper()};
    }
    const QLocale locale = fieldLocale();
    QStringList dates, times;
    // The 28th exists in every month and has two digits. All twelve months are needed because a
    // locale's short format may spell out month names of different lengths.
    for (int month = 1; month <= 12; ++month) dates << locale.toString(QDate(2000, month, 28), dateFormat());
    // Hours 10 and 22 have two digits on a 24-hour clock and are both 10 on a 12-hour one, once
    // with the AM text and once with the PM text.
    for (int hour : {10, 22}) times << locale.toString(QTime(hour, 58, 58), timeFormat());
    using field_types::Kind;
    switch (field_types::kind(dataType_)) {
    case Kind::Integer: {
        double low = 0, high = 0;
        integerRange(dataType_, &low, &high);
        const QString lowText = number(low), highText = number(high);
        // The longer limit wins, and the lower one on a tie. For ftWord that is "65535" rather
        // than "0"; where the lower limit is negative, its sign counts too.
        return {lowText.size() >= highText.size() ? lowText : highText};
    }
    case Kind::Largeint: return {QStringLiteral("-9223372036854775808")};
    case Kind::Float: return {locale.toString(-1234567.8901, 'g', 15)};
    case Kind::Currency: return {locale.toCurrencyString(-1234567.89)};
    case Kind::Decimal: {
        QString text = QStringLiteral("-1234567890");
        // A size of 2 gives "-1234567890" followed by the decimal point and "88". No more than
        // eight decimals are added, however large the size.
        if (size_ > 0) text += locale.decimalPoint() + QString(std::min(size_, 8), u'8');
        return {text};
    }
    case Kind::Logical: return {QStringLiteral("True"), QStringLiteral("False")};
    case Kind::Date: return dates;
    case Kind::Time: return times;
    case Kind::DateTime: {
        QStringList both;
        // Every date is joined with both times, 24 texts in all, in the same layout that
        // displayText() uses for a date and time.
        for (const QString& date : dates)
            for (const QString& time : times) both << date + u' ' + time;
        return both;
    }
    case Kind::None:
    case Kind::Text:
    case Kind::Bytes:
    case Kind::Memo:
    case Kind::Blob: break;
    }
    // An empty list means no samples. Only None and Text get here, as Bytes, Memo and Blob were
    // answered by name at the top.
    return {};
}

QString TField::editText() const {
    if (field_types::shownByName(dataType_)) return displayText();
    const engine::Value& v = rawValue(this);
    if (engine::isNull(v)) return {};
    using field_types::Kind;
    switch (field_types::kind(dataType_)) {
    case Kind::Logical: return std::get<std::int64_t>(v) ? QStringLiteral("True") : QStringLiteral("False");
    case Kind::Float:
    // Up to 15 significant digits and no group separators, so 1234.5 reads "1234.5" where the
    // decimal point is a period.
    case Kind::Currency: return fieldLocale().toString(std::get<double>(v), 'g', 15);
    case Kind::Decimal: {
        QString t = QString::fromStdString(std::get<std::string>(v));
        // Works on the stored text, so no digit is lost. parseDecimal() turns the locale's decimal
        // point back into '.' when the text is stored.
        return t.replace(u'.', fieldLocale().decimalPoint());
    }
    case Kind::Date:
    case Kind::Time:
    // The display form can be edited as it is: dateFormat() shows four-digit years, so a date
    // typed back unchanged keeps its century.
    case Kind::DateTime: return displayText();
    default: break;
    }
    // What is left is written by what the value holds: Integer and Largeint as plain digits, Text
    // as stored.
    if (const auto* i = std::get_if<std::int64_t>(&v)) return QString::number(*i);
    if (const auto* d = std::get_if<double>(&v)) return fieldLocale().toString(*d, 'g', 15);
    if (const auto* s = std::get_if<std::string>(&v)) return QString::fromStdString(*s);
    return {};
}

void TField::setText(const QString& text) {
    // Clearing also goes through setValue(), so an empty text needs edit or insert state and a
    // writable field like any other.
    if (text.isEmpty())
        clear();
    else
        setValue(text);
}

// Judges one character without its place in the text, so "1-2" passes sign by sign and digit by
// digit. setText() refuses it later, when the whole text is parsed.
bool TField::isValidChar(QChar c) const {
    const bool sign = c == u'+' || c == u'-';
    const bool digit = c >= u'0' && c <= u'9';
    const QString decimalPoint = fieldLocale().decimalPoint();
    using field_types::Kind;
    switch (field_types::kind(dataType_)) {
    case Kind::Integer:
    case Kind::Largeint: return sign || digit;
    case Kind::Float:
    // 'E' and 'e' allow an exponent, as in "1.5E3". Decimal fields leave them out because
    // parseDecimal() accepts no exponent.
    case Kind::Currency: return sign || digit || c == u'E' || c == u'e' || decimalPoint.contains(c);
    case Kind::Decimal: return sign || digit || decimalPoint.contains(c);
    // Dates and times accept any character, since a locale may write month names or AM and PM in
    // them. Whether the text makes sense is decided when it is stored.
    default: return true;
    }
}
