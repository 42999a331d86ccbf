#include "hostdb/dates.h"

#include <ctime>
#include <limits>

#include "host/dos_error.h"
#include "host/env.h"

namespace hostdb {

namespace {

// The valid years of a day number: 65535 days from 1900 end in 2079, and the
// last whole year is 2078.
constexpr int kFirstYear = 1900;
constexpr int kLastYear = 2078;

// Two-digit years are taken as years of the 1900s.
constexpr int kCentury = 1900;

// The range of a DOS time stamp: a 7-bit year from 1980 and 5 bits of
// seconds in units of two.
constexpr int kDosFirstYear = 1980;
constexpr int kDosLastYear = 1980 + 127;

constexpr int32_t kSecondsPerDay = 86400;

bool IsLeapYear(int year) {
  return year % 4 == 0 && year % 4000 != 0 && (year % 100 != 0 || year % 400 == 0);
}

int DaysInMonth(int month, int year) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2 && IsLeapYear(year)) return 29;
  return kDays[month - 1];
}

// The date and time fields of a DOS directory entry.
struct DosStamp {
  int year, month, day, hour, minute, second;
};

// The DOS time stamp of a host modification time, in local time. Times
// outside the stamp's range are held at its ends, as DOS cannot store them.
DosStamp StampOf(std::time_t mtime) {
  static constexpr DosStamp kEarliest = {kDosFirstYear, 1, 1, 0, 0, 0};
  static constexpr DosStamp kLatest = {kDosLastYear, 12, 31, 23, 59, 58};
  struct tm tm;
  if (::localtime_r(&mtime, &tm) == nullptr) return mtime < 0 ? kEarliest : kLatest;
  const int year = tm.tm_year + 1900;
  if (year < kDosFirstYear) return kEarliest;
  if (year > kDosLastYear) return kLatest;
  // A leap second (60) is held at 59 before the rounding to two seconds.
  const int second = tm.tm_sec > 59 ? 59 : tm.tm_sec;
  return {year, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, second / 2 * 2};
}

}  // namespace

uint16_t DayNumber(int day, int month, int year) {
  if (year < 100) year += kCentury;
  if (month < 1 || month > 12 || year < kFirstYear || year > kLastYear) return kInvalidDate;
  if (day < 1 || day > DaysInMonth(month, year)) return kInvalidDate;
  // January and February 1900 lie before the March-based count below.
  if (year == kFirstYear && month == 1) return uint16_t(day - 1);
  if (year == kFirstYear && month == 2) return uint16_t(day + 30);
  // Years counted from March, so the leap day is the last day of a year:
  // 1461 days per four years, 153 days per five months from March.
  int32_t m, y;
  if (month > 2) {
    m = month - 3;
    y = year - 1900;
  } else {
    m = month + 9;
    y = year - 1901;
  }
  return uint16_t((y * 1461) / 4 + (m * 153 + 2) / 5 + day + 58);
}

uint16_t Today() {
  const host::LocalTime now = host::CurrentEnv()->Now();
  return DayNumber(now.day, now.month, now.year);
}

int32_t TimeOfDay(int hour, int minute, int second) {
  // In 64 bits, so no clock field can overflow the sum; the result is below a day.
  return int32_t(((int64_t(hour) % 24) * 3600 + int64_t(minute) * 60 + second) % kSecondsPerDay);
}

int32_t CurrentTime() {
  const host::LocalTime now = host::CurrentEnv()->Now();
  return TimeOfDay(now.hour, now.minute, now.second);
}

void TodayAndTime(uint16_t* day, int32_t* time) {
  const host::LocalTime now = host::CurrentEnv()->Now();
  *day = DayNumber(now.day, now.month, now.year);
  *time = TimeOfDay(now.hour, now.minute, now.second);
}

bool GetFileInfo(std::string_view path, int32_t* size, uint16_t* file_date, int32_t* file_time) {
  host::FileInfo info;
  // A path that ends in a separator or a drive names no entry of its
  // directory: DOS finds nothing for it, where the host would find the
  // directory itself.
  const bool names_entry =
      !path.empty() && path.back() != '\\' && path.back() != '/' && path.back() != ':';
  if (!names_entry || host::CurrentEnv()->Find(path, &info) != host::kDosOk) {
    *size = 0;
    return false;
  }
  constexpr int64_t kLargest = std::numeric_limits<int32_t>::max();
  if (info.is_directory) {
    *size = 0;
  } else {
    *size = int32_t(info.size > kLargest ? kLargest : info.size);
  }
  const DosStamp stamp = StampOf(info.mtime);
  // The stamp's full year: a year cut to two digits would date a file of
  // 2005 in 1905 and make 29 February 2000 invalid.
  *file_date = DayNumber(stamp.day, stamp.month, stamp.year);
  *file_time = TimeOfDay(stamp.hour, stamp.minute, stamp.second);
  return true;
}

}  // namespace hostdb
