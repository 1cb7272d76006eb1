// date_text.cpp — reading dates and times typed in the system locale (see date_text.h). The
// numbers are read in the order the locale's short formats give; the locale's formats
// themselves (for month names) and ISO 8601 are tried after that.
#include "date_text.h"

#include "fields_p.h"

#include <QRegularExpression>

namespace fields_detail {
namespace {

/// `text` without its blanks.
QString withoutBlanks(const QString& text) {
    QString out;
    for (QChar c : text)
        if (!c.isSpace()) out += c;
    return out;
}

/// The fields of a date or time format that `letters` name, in order (one letter per run,
/// as 'd', 'M', 'y'), with the literal text before each field and after the last. Quoted
/// text is literal; a run of more than two 'd' is a day's name, left out.
struct FormatParts {
    QString fields;
    QStringList literals;  ///< literals[i] precedes fields[i]; the last follows the last field
};

FormatParts formatParts(const QString& format, const QString& letters) {
    FormatParts parts;
    QString literal;
    bool quoted = false;
    for (qsizetype i = 0; i < format.size(); ++i) {
        const QChar c = format[i];
        if (c == u'\'') {
            quoted = !quoted;
            continue;
        }
        if (quoted || !letters.contains(c)) {
            literal += c;
            continue;
        }
        qsizetype run = 1;
        while (i + 1 < format.size() && format[i + 1] == c) ++i, ++run;
        if (c == u'd' && run > 2) continue;
        parts.literals << literal;
        parts.fields += c;
        literal.clear();
    }
    parts.literals << literal;
    return parts;
}

/// `separator` (blanks dropped) with blanks around it; blanks alone when it is only blanks.
QString separatorPattern(const QString& separator) {
    const QString mark = withoutBlanks(separator);
    return mark.isEmpty() ? QStringLiteral("\\s+")
                          : QStringLiteral("\\s*") + QRegularExpression::escape(mark) + QStringLiteral("\\s*");
}

/// A two-digit year as the year nearest today that ends in it: up to 79 years back, 20 ahead.
int nearYear(int twoDigits) {
    const int thisYear = QDate::currentDate().year();
    const int year = thisYear - thisYear % 100 + twoDigits;
    return year > thisYear + 20 ? year - 100 : year;
}

/// The numeric reading: three numbers in the locale's order.
QDate readNumericDate(const QString& text) {
    const FormatParts parts = formatParts(QLocale::system().dateFormat(QLocale::ShortFormat), QStringLiteral("dMy"));
    if (parts.fields.size() != 3 || parts.fields.count(u'd') != 1 || parts.fields.count(u'M') != 1) return {};
    const QString ending = withoutBlanks(parts.literals.last());
    const QRegularExpression pattern(
        QStringLiteral("^([0-9]+)") + separatorPattern(parts.literals[1]) + QStringLiteral("([0-9]+)") +
        separatorPattern(parts.literals[2]) + QStringLiteral("([0-9]+)") +
        (ending.isEmpty() ? QString() : QStringLiteral("(?:\\s*") + QRegularExpression::escape(ending) + u')' + u'?') +
        u'$');
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch()) return {};
    int day = 0, month = 0, year = 0;
    for (int i = 0; i < 3; ++i) {
        const QString digits = match.captured(i + 1);
        const int value = digits.toInt();
        switch (parts.fields[i].unicode()) {
        case u'd':
            if (digits.size() > 2) return {};
            day = value;
            break;
        case u'M':
            if (digits.size() > 2) return {};
            month = value;
            break;
        default:
            if (digits.size() != 2 && digits.size() != 4) return {};
            year = digits.size() == 2 ? nearYear(value) : value;
            break;
        }
    }
    return QDate(year, month, day);
}

/// The locale's own formats: the short one with a four-digit year, then as it stands (a
/// two-digit year then being the nearest).
QDate readLocaleDate(const QString& text) {
    const QLocale locale = QLocale::system();
    QDate date = locale.toDate(text, dateFormat());
    if (date.isValid()) return date;
    const QString shortFormat = locale.dateFormat(QLocale::ShortFormat);
    date = locale.toDate(text, shortFormat);
    if (date.isValid() && !shortFormat.contains(QLatin1String("yyyy")))
        date = QDate(nearYear(date.year() % 100), date.month(), date.day());
    return date;
}

}  // namespace

QDate readDate(const QString& text) {
    const QString t = text.trimmed();
    for (QDate (*read)(const QString&) : {readNumericDate, readLocaleDate}) {
        const QDate date = read(t);
        if (date.isValid()) return date;
    }
    return QDate::fromString(t, Qt::ISODate);
}

QTime readTime(const QString& text) {
    const QString t = text.trimmed();
    const QLocale locale = QLocale::system();
    // The separator between hours and minutes in the locale's short time format.
    const FormatParts parts = formatParts(locale.timeFormat(QLocale::ShortFormat), QStringLiteral("hHm"));
    const QString separator = parts.fields.size() >= 2 && !withoutBlanks(parts.literals[1]).isEmpty()
        ? withoutBlanks(parts.literals[1])
        : QStringLiteral(":");
    const QString am = locale.amText(), pm = locale.pmText();
    const bool twelveHours = !am.isEmpty() && !pm.isEmpty() && am.compare(pm, Qt::CaseInsensitive) != 0;
    const QString marker = twelveHours
        ? QStringLiteral("(%1|%2)").arg(QRegularExpression::escape(am), QRegularExpression::escape(pm))
        : QStringLiteral("()");
    const QString sep = QStringLiteral("\\s*") + QRegularExpression::escape(separator) + QStringLiteral("\\s*");
    const QRegularExpression pattern(
        QStringLiteral("^(?:%1\\s*)?([0-9]{1,2})%2([0-9]{2})(?:%2([0-9]{2})(?:[.,]([0-9]{1,3}))?)?(?:\\s*%1)?$")
            .arg(marker, sep),
        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = pattern.match(t);
    if (match.hasMatch()) {
        const QString before = match.captured(1), after = match.captured(6);
        int hour = match.captured(2).toInt();
        const int minute = match.captured(3).toInt();
        const int second = match.captured(4).toInt();
        const int msec = match.captured(5).isEmpty() ? 0 : (match.captured(5) + QStringLiteral("00")).left(3).toInt();
        if (!before.isEmpty() && !after.isEmpty()) return {};
        const QString half = before.isEmpty() ? after : before;
        if (!half.isEmpty()) {
            if (hour < 1 || hour > 12) return {};
            hour = hour % 12 + (half.compare(pm, Qt::CaseInsensitive) == 0 ? 12 : 0);
        }
        return QTime(hour, minute, second, msec);  // invalid when out of range
    }
    return QTime::fromString(t, Qt::ISODate);
}

QDateTime readDateTime(const QString& text) {
    const QString t = text.trimmed();
    const QDateTime iso = QDateTime::fromString(t, Qt::ISODate);
    if (iso.isValid()) return iso;
    // A date, then a time after the first blank that leaves a date before it.
    for (qsizetype blank = t.indexOf(u' '); blank >= 0; blank = t.indexOf(u' ', blank + 1)) {
        const QDate date = readDate(t.left(blank));
        if (!date.isValid()) continue;
        const QTime time = readTime(t.mid(blank + 1));
        if (time.isValid()) return QDateTime(date, time);
    }
    const QDate date = readDate(t);
    return date.isValid() ? QDateTime(date, QTime(0, 0)) : QDateTime();
}

}  // namespace fields_detail
