// Dates and times of the BBS records, and the date and time of a file on disk.
//
// A day number is a 16-bit count of days from 1 January 1900 (0) to
// 31 December 2078 (65378); kInvalidDate (65535, -1 as a signed number)
// stands for a date that is not valid. A time of day is a 32-bit count of
// seconds since midnight, 0 to 86399. The BBS's own nodes read these fields,
// so the numbers must come out as theirs do.
#ifndef KELVOS_HOSTDB_DATES_H_
#define KELVOS_HOSTDB_DATES_H_

#include <cstdint>
#include <string_view>

namespace hostdb {

// The day number of a date that is not valid.
inline constexpr uint16_t kInvalidDate = 0xFFFF;

// The day number of a date, or kInvalidDate. A year below 100 is taken as
// 1900 + year. Valid are the dates from 1 January 1900 to 31 December 2078
// with 1 <= month <= 12 and 1 <= day <= the length of the month; a leap year
// is divisible by 4, not by 4000, and either not by 100 or by 400 (so 1900
// is none and 2000 is one).
uint16_t DayNumber(int day, int month, int year);

// DayNumber of the system date (host::CurrentEnv()->Now()); kInvalidDate
// after 2078.
uint16_t Today();

// Seconds since midnight: ((hour mod 24) * 3600 + minute * 60 + second)
// mod 86400, so 25:00:00 is 3600.
int32_t TimeOfDay(int hour, int minute, int second);

// TimeOfDay of the system clock, hundredths of a second dropped.
int32_t CurrentTime();

// Today() and CurrentTime() of one reading of the clock, so that the two
// never fall on both sides of midnight.
void TodayAndTime(uint16_t* day, int32_t* time);

// Looks up the file at a DOS path (host::CurrentEnv()->Find: drive mapping,
// names in any case; no wildcards) as DOS's "find first" with every
// attribute would, directories included.
//
// Found: *size is the file's size in bytes (0 for a directory, as its DOS
// entry holds; a size beyond 2147483647 is given as 2147483647), *file_date
// and *file_time the day number and time of day of its DOS time stamp: the
// host modification time in local time, seconds rounded down to an even
// number, a time before 1980 taken as 1 January 1980 00:00:00 and one after
// 2107 as 31 December 2107 23:59:58 (the range ends of a DOS time stamp).
// A stamp after 2078 gives kInvalidDate.
//
// Not found (any failure of the look-up): *size is 0, *file_date and
// *file_time are left as they were, and the result is false.
bool GetFileInfo(std::string_view path, int32_t* size, uint16_t* file_date, int32_t* file_time);

}  // namespace hostdb

#endif  // KELVOS_HOSTDB_DATES_H_
