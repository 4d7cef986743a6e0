/*
 * Turns calendar dates, clock times and Unix times into day-count doubles. The Try functions check
 * ranges and do the arithmetic, the Encode functions raise EConvertError when they refuse, and
 * file times pass through localtime_r into the same Try functions.
 */
#include "platform/DateTime.h"

#include <string>

#include "platform/Errors.h"

namespace mizuru::platform {
namespace {

bool IsLeapYear(int year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

// month must be 1 to 12; TryEncodeDate tests it before its || chain gets here.
int DaysInMonth(int year, int month) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && IsLeapYear(year) ? 29 : days[month - 1];
}

}  // namespace

bool TryEncodeDate(int year, int month, int day, TDateTime& result) {
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 ||
        day > DaysInMonth(year, month))
        return false;
    // Days from 1 January of year 1 to the date, then shifted to the 30 December 1899 epoch.
    long y = year - 1;
    // For 1 January 1900, y is 1899 and this gives 693135 + 474 - 18 + 4 = 693595, which is day 2
    // after the epoch shift.
    long days = y * 365 + y / 4 - y / 100 + y / 400;
    for (int m = 1; m < month; ++m) days += DaysInMonth(year, m);
    days += day - 1;
    constexpr long epochOffset = 693593;  // days from 0001-01-01 to 1899-12-30
    result = static_cast<double>(days - epochOffset);
    return true;
}

TDateTime EncodeDate(int year, int month, int day) {
    TDateTime result = 0;
    if (!TryEncodeDate(year, month, day, result))
        throw EConvertError("Invalid date: " + std::to_string(year) + "-" + std::to_string(month) +
                            "-" + std::to_string(day));
    return result;
}

bool TryEncodeTime(int hour, int minute, int second, int millisecond, TDateTime& result) {
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 ||
        millisecond < 0 || millisecond > 999)
        return false;
    // Milliseconds since midnight over those of a full day: 18:00 gives 64800000 / 86400000 =
    // 0.75.
    result = (((hour * 60.0 + minute) * 60.0 + second) * 1000.0 + millisecond) / 86400000.0;
    return true;
}

TDateTime EncodeTime(int hour, int minute, int second, int millisecond) {
    TDateTime result = 0;
    if (!TryEncodeTime(hour, minute, second, millisecond, result))
        throw EConvertError("Invalid time: " + std::to_string(hour) + ":" + std::to_string(minute) +
                            ":" + std::to_string(second));
    return result;
}

int CurrentYear() {
    time_t now = time(nullptr);
    struct tm local {};
    localtime_r(&now, &local);
    return local.tm_year + 1900;
}

int ExpandTwoDigitYear(int twoDigitYear, int currentYear, int window) {
    // Puts the year in the century where the window starts, then adds 100 if it falls before that
    // start. For 2024 and 50 the start is 1974: 74 stays 1974, 73 becomes 2073.
    int year = twoDigitYear + 100 * ((currentYear - window) / 100);
    if (window > 0 && year < currentYear - window) year += 100;
    return year;
}

TDateTime UnixTimeToDateTime(time_t seconds) {
    struct tm local {};
    localtime_r(&seconds, &local);
    TDateTime date = 0, time = 0;
    if (!TryEncodeDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, date)) return 0;
    // A leap second (tm_sec 60) is folded into the last second of the minute.
    TryEncodeTime(local.tm_hour, local.tm_min, local.tm_sec > 59 ? 59 : local.tm_sec, 0, time);
    return date + time;
}

TDateTime FileTimeToDateTime(const timespec& fileTime) {
    // Without this test the zero time would come out as a date around 1 January 1970.
    if (fileTime.tv_sec == 0 && fileTime.tv_nsec == 0) return 0;
    return UnixTimeToDateTime(fileTime.tv_sec);
}

int StrToInt(std::string_view text) {
    // Nine digits at most keep the value within 999999999, which fits a 32-bit int, so the loop
    // can't overflow.
    if (text.empty() || text.size() > 9)
        throw EConvertError("'" + std::string(text) + "' is not a valid integer value");
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            throw EConvertError("'" + std::string(text) + "' is not a valid integer value");
        value = value * 10 + (c - '0');
    }
    return value;
}

}  // namespace mizuru::platform
