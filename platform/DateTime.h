// Date-time values: days since 30 December 1899 (the integral part) and the time of day as a
// fraction of a day, in local time.
#pragma once

#include <ctime>
#include <string_view>

namespace mizuru::platform {

using TDateTime = double;

// The two-digit-year window: a two-digit year YY means the year within `window` years before
// the current year or less than 100 - window after it (50 gives 1980 and 2030 for 80 and 30
// in 2024).
inline constexpr int TwoDigitYearCenturyWindow = 50;

// Raise EConvertError for an impossible date or time.
TDateTime EncodeDate(int year, int month, int day);
TDateTime EncodeTime(int hour, int minute, int second, int millisecond);
bool TryEncodeDate(int year, int month, int day, TDateTime& result);
bool TryEncodeTime(int hour, int minute, int second, int millisecond, TDateTime& result);

// The year of the local clock.
int CurrentYear();
// A two-digit year expanded by the window around `currentYear`.
int ExpandTwoDigitYear(int twoDigitYear, int currentYear, int window = TwoDigitYearCenturyWindow);

// A file's last-write time (seconds and nanoseconds since the epoch, UTC) as a local date-time
// value; 0 for the zero time.
TDateTime FileTimeToDateTime(const timespec& fileTime);
TDateTime UnixTimeToDateTime(time_t seconds);

// The decimal value of a text made of digits only; EConvertError otherwise.
int StrToInt(std::string_view text);

}  // namespace mizuru::platform
