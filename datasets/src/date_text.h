// date_text.h — reading the text typed into date, time and date-and-time fields as people
// write it in the system locale: the locale's order of day, month and year, with or without
// leading zeros, and a time of day with or without seconds.
#pragma once

#include <QDate>
#include <QDateTime>
#include <QString>
#include <QTime>

namespace fields_detail {

/// A date in the order of day, month and year that the locale's short date format gives,
/// the numbers separated by that format's separator (blanks around it allowed, and its
/// closing mark, as in Korean "2001. 2. 3.", optional): day and month of one or two digits,
/// the year of two or four. A two-digit year is the one nearest today (up to 79 years back,
/// 20 ahead). Also the locale's own formats (month names) and ISO 8601 ("2001-02-03").
/// Invalid when the text is none of these or names no real day.
QDate readDate(const QString& text);

/// A time of day: hour of one or two digits, then minutes and optionally seconds of two
/// digits (and a fraction of up to three), separated as the locale's short time format
/// separates them; a 24-hour clock, or with the locale's AM or PM text before or after it
/// (hours 1 to 12). Also ISO 8601. Invalid when the text is none of these.
QTime readTime(const QString& text);

/// A date as readDate() reads it, optionally followed by a blank and a time as readTime()
/// reads it (midnight when there is none); or ISO 8601. Invalid when neither.
QDateTime readDateTime(const QString& text);

}  // namespace fields_detail
