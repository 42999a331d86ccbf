#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "host/dos_error.h"
#include "host/env.h"
#include "hostdb/dates.h"
#include "hostdb/keys.h"
#include "tests/support/fault_env.h"
#include "tests/support/test_support.h"

namespace {

using hostdb::kInvalidDate;
using kelvos_test::Hex;

// An Env with a clock that tests set, and optionally a directory entry that
// every Find reports; everything else goes to the real host.
class TestEnv : public host::FaultEnv {
 public:
  TestEnv() : FaultEnv(host::DefaultEnv()) { old_ = host::SetCurrentEnv(this); }
  ~TestEnv() override { host::SetCurrentEnv(old_); }
  host::LocalTime Now() override { return now; }
  int Find(std::string_view dos_path, host::FileInfo* info) override {
    if (!fake_entry) return FaultEnv::Find(dos_path, info);
    *info = entry;
    return host::kDosOk;
  }

  host::LocalTime now;
  bool fake_entry = false;
  host::FileInfo entry;

 private:
  host::Env* old_;
};

TEST(PackKey6Test, PacksCodesIntoABitStream) {
  struct Case {
    std::string text;
    size_t n;
    const char* hex;
  } cases[] = {
      {"abc", 3, "86 28 C0"},                  // codes 33 34 35, last byte completed with 0 bits
      {"ABC", 3, "86 28 C0"},                  // letter case folded
      {"ABCD", 3, "86 28 E4"},                 // four codes fill three bytes exactly
      {"ABCDE", 3, "86 28 E4"},                // later characters dropped
      {"AB", 1, "86"},                         // B contributes only its top 2 bits
      {"A", 4, "84 00 00 00"},                 // remaining bytes 0
      {"!", 1, "04"},                          // lowest code 1
      {"_", 1, "FC"},                          // highest code 63
      {"z", 1, "E8"},                          // 'z' has the code of 'Z', 58
      {"@[", 2, "83 B0"},                      // codes 32 and 59: only a..z are folded
      {"AB", 2, "86 20"},                      // the second byte completed with 0 bits
      {"A B", 3, "84 08 80"},                  // the space takes its 6 bits
      {"", 4, "00 00 00 00"},                  // empty text
      {"   ", 3, "00 00 00"},                  // spaces only
      {std::string("\0\0\0", 3), 2, "00 00"},  // NULs only
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Hex(hostdb::PackKey6(c.text, c.n)), c.hex) << "text \"" << c.text << "\"";
  }
}

TEST(PackKey6Test, CharactersOutsideTheAlphabetGiveCodeZero) {
  const std::string with_space = hostdb::PackKey6("A B", 3);
  for (char c :
       {' ', '\0', '\x01', '\x1F', '`', '{', '|', '}', '~', '\x7F', '\x80', '\xB3', '\xFF'}) {
    const std::string text = std::string("A") + c + "B";
    EXPECT_EQ(Hex(hostdb::PackKey6(text, 3)), Hex(with_space)) << "character " << int(uint8_t(c));
  }
  EXPECT_NE(hostdb::PackKey6("AB", 3), with_space);
}

TEST(PackKey6Test, KeyLengthsOfTheDatabases) {
  // 19 bytes: 25 characters and the top 2 bits of the 26th.
  const std::string x25(25, 'X');
  const std::string base = hostdb::PackKey6(x25, 19);
  const std::string more = hostdb::PackKey6(x25 + "ZQQQ", 19);  // Z = 58 = 111010
  ASSERT_EQ(base.size(), 19u);
  ASSERT_EQ(more.size(), 19u);
  EXPECT_EQ(base.substr(0, 18), more.substr(0, 18));
  EXPECT_EQ(uint8_t(base[18]) ^ uint8_t(more[18]), 0x03);
  EXPECT_EQ(more, hostdb::PackKey6(x25 + "Z", 19));

  // 9 bytes: exactly 12 characters, a 13th changes nothing.
  EXPECT_EQ(hostdb::PackKey6("ABCDEFGH.ZIP", 9), hostdb::PackKey6("ABCDEFGH.ZIPX", 9));
  EXPECT_NE(hostdb::PackKey6("ABCDEFGH.ZIP", 9), hostdb::PackKey6("ABCDEFGH.ZIQ", 9));

  // 8 bytes: 10 characters and the top 4 bits of the 11th (Z = 1110 10).
  const std::string k10 = hostdb::PackKey6("KEYWORDKEY", 8);
  const std::string k11 = hostdb::PackKey6("KEYWORDKEYZ", 8);
  EXPECT_EQ(k10.substr(0, 7), k11.substr(0, 7));
  EXPECT_EQ(uint8_t(k11[7]) - uint8_t(k10[7]), 0x0E);
}

// The packing as a plain bit stream, one character and one bit count at a
// time.
std::string BitStreamPack(std::string_view text, size_t n) {
  std::string key(n, '\0');
  size_t bit = 0;
  for (unsigned char c : text) {
    unsigned code = 0;
    if (c >= '!' && c <= '_') code = c - 32u;
    if (c >= 'a' && c <= 'z') code = c - 64u;
    for (int b = 5; b >= 0 && bit < 8 * n; --b, ++bit) {
      if ((code >> b) & 1) key[bit / 8] = char(uint8_t(key[bit / 8]) | (0x80u >> (bit % 8)));
    }
    if (bit == 8 * n) break;
  }
  return key;
}

// The packing of whole groups of four characters gives the bytes of the bit
// stream for every key length, with texts shorter and longer than the key
// holds, and writes exactly n bytes.
TEST(PackKey6Test, SameBytesAsThePlainBitStream) {
  std::string every_byte;
  for (int c = 255; c >= 0; --c) every_byte += char(c);
  const std::string texts[] = {
      "",
      "a",
      "abc",
      "ABCD",
      "new.zip",
      "hello world!",
      "ABCDEFGH.ZIP",
      "abcdefgh.zipx",
      std::string("A\0B\0", 4),
      "\x80\xFF\x7F`{~ \x01_!",
      "walter penrose of the valley",
      every_byte,
  };
  for (const std::string& text : texts) {
    for (size_t n = 1; n <= 30; ++n) {
      EXPECT_EQ(Hex(hostdb::PackKey6(text, n)), Hex(BitStreamPack(text, n)))
          << "text \"" << text << "\", " << n << " bytes";
      uint8_t key[32];
      std::memset(key, 0xA5, sizeof key);
      hostdb::PackKey6Into(text, key, n);
      EXPECT_EQ(key[n], 0xA5) << n;
    }
  }
}

TEST(PadNulTest, PadsWithNulUpToTheLength) {
  struct Case {
    std::string text;
    size_t n;
    std::string padded;
  } cases[] = {
      {"AB", 5, std::string("AB\0\0\0", 5)},
      {"", 3, std::string(3, '\0')},
      {"ABCDE", 5, "ABCDE"},
      {"ABCDEF", 5, "ABCDEF"},  // longer texts are not cut
  };
  for (const Case& c : cases) EXPECT_EQ(hostdb::PadNul(c.text, c.n), c.padded) << c.text;
  // File key 1: a name in any case, padded to 12, gives the same 9 bytes.
  EXPECT_EQ(hostdb::PackKey6(hostdb::PadNul("new.zip", 12), 9), hostdb::PackKey6("NEW.ZIP", 9));
}

TEST(NumberKeyTest, HighByteFirst) {
  struct WordCase {
    uint16_t value;
    const char* hex;
  } words[] = {{0, "00 00"}, {1, "00 01"}, {256, "01 00"}, {0x1234, "12 34"}, {65535, "FF FF"}};
  for (const WordCase& c : words) EXPECT_EQ(Hex(hostdb::WordKey(c.value)), c.hex) << c.value;

  struct LongCase {
    int32_t value;
    const char* hex;
  } longs[] = {
      {-2, "7F FF FF FE"},
      {-1, "7F FF FF FF"},
      {0, "80 00 00 00"},
      {1, "80 00 00 01"},
      {0x12345678, "92 34 56 78"},
      {std::numeric_limits<int32_t>::min(), "00 00 00 00"},
      {std::numeric_limits<int32_t>::max(), "FF FF FF FF"},
  };
  for (const LongCase& c : longs) EXPECT_EQ(Hex(hostdb::LongKey(c.value)), c.hex) << c.value;
}

TEST(NumberKeyTest, ByteOrderIsNumberOrder) {
  // Keys compare as unsigned bytes, as std::string compares them.
  const std::vector<uint16_t> words = {0, 1, 255, 256, 32767, 32768, 65534, 65535};
  for (size_t i = 1; i < words.size(); ++i) {
    EXPECT_LT(hostdb::WordKey(words[i - 1]), hostdb::WordKey(words[i])) << words[i];
  }
  const std::vector<int32_t> longs = {
      std::numeric_limits<int32_t>::min(), -65536, -256, -2, -1, 0, 1, 255, 256, 86399,
      std::numeric_limits<int32_t>::max()};
  for (size_t i = 1; i < longs.size(); ++i) {
    EXPECT_LT(hostdb::LongKey(longs[i - 1]), hostdb::LongKey(longs[i])) << longs[i];
  }
}

TEST(DayNumberTest, RangeEndsLeapYearsAndInvalidDates) {
  struct Case {
    int day, month, year;
    uint16_t number;
  } cases[] = {
      {1, 1, 1900, 0},
      {31, 1, 1900, 30},
      {1, 2, 1900, 31},
      {28, 2, 1900, 58},
      {29, 2, 1900, kInvalidDate},  // 1900 is no leap year
      {1, 3, 1900, 59},
      {1, 1, 2000, 36524},
      {29, 2, 2000, 36583},  // 2000 is one
      {1, 3, 2000, 36584},
      {29, 2, 1996, 35122},
      {29, 2, 1999, kInvalidDate},
      {14, 3, 2005, 38423},
      {31, 12, 2078, 65378},
      {1, 1, 2079, kInvalidDate},
      {31, 12, 1899, kInvalidDate},
      {5, 7, 93, 34153},  // two-digit year: 5 July 1993
      {1, 1, 0, 0},
      {31, 12, 99, 36523},
      {1, 1, 100, kInvalidDate},  // not a two-digit year, and before 1900
      {1, 1, -1, kInvalidDate},
      {0, 1, 2000, kInvalidDate},
      {32, 1, 2000, kInvalidDate},
      {31, 4, 2000, kInvalidDate},
      {1, 0, 2000, kInvalidDate},
      {1, 13, 2000, kInvalidDate},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hostdb::DayNumber(c.day, c.month, c.year), c.number)
        << c.day << "." << c.month << "." << c.year;
  }
}

TEST(DayNumberTest, EveryDayOfTheRangeCountsOnFromTheDayBefore) {
  // Against the calendar of the standard library: each valid date is its
  // day count from 1 January 1900, every other day 0..32 of a month invalid.
  using namespace std::chrono;
  const sys_days first = sys_days(year(1900) / January / 1);
  int checked = 0;
  for (int y = 1900; y <= 2078; ++y) {
    for (int m = 1; m <= 12; ++m) {
      for (int d = 0; d <= 32; ++d) {
        const year_month_day date = year(y) / month(unsigned(m)) / day(unsigned(d));
        const uint16_t expected =
            date.ok() ? uint16_t((sys_days(date) - first).count()) : kInvalidDate;
        ASSERT_EQ(hostdb::DayNumber(d, m, y), expected) << d << "." << m << "." << y;
        if (date.ok()) ++checked;
      }
    }
  }
  EXPECT_EQ(checked, 65379);
}

TEST(TimeOfDayTest, SecondsSinceMidnight) {
  struct Case {
    int hour, minute, second;
    int32_t seconds;
  } cases[] = {
      {0, 0, 0, 0},         // midnight
      {23, 59, 59, 86399},  // last second of the day
      {12, 30, 15, 45015},  // 12:30:15
      {24, 0, 0, 0},        // the hour is taken mod 24
      {25, 0, 0, 3600},     // the hour is taken mod 24
      {0, 60, 0, 3600},     // minutes are not
      {23, 60, 0, 0},       // but the sum is taken mod one day
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hostdb::TimeOfDay(c.hour, c.minute, c.second), c.seconds)
        << c.hour << ":" << c.minute << ":" << c.second;
  }
}

TEST(ClockTest, TodayAndCurrentTimeFromTheSystemClock) {
  TestEnv env;
  env.now = {2000, 2, 29, 2, 23, 59, 59, 99};
  EXPECT_EQ(hostdb::Today(), 36583);
  EXPECT_EQ(hostdb::CurrentTime(), 86399);  // hundredths dropped
  env.now = {2078, 12, 31, 6, 0, 0, 1, 0};
  EXPECT_EQ(hostdb::Today(), 65378);
  EXPECT_EQ(hostdb::CurrentTime(), 1);
  env.now = {2079, 1, 1, 0, 0, 0, 0, 0};
  EXPECT_EQ(hostdb::Today(), kInvalidDate);
}

// The host time of a local date and time.
std::time_t LocalInstant(int year, int month, int day, int hour, int minute, int second) {
  struct tm tm = {};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  tm.tm_isdst = -1;
  return std::mktime(&tm);
}

void SetModificationTime(const std::string& path, std::time_t mtime) {
  struct timespec times[2] = {{mtime, 0}, {mtime, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

TEST(GetFileInfoTest, DateAndTimeOfTheDosTimeStamp) {
  struct Case {
    int year, month, day, hour, minute, second;
    uint16_t date;
    int32_t time;
  } cases[] = {
      {1994, 3, 14, 12, 0, 0, 34405, 43200},
      {2005, 3, 14, 10, 20, 31, 38423, 37230},   // not 14 March 1905; odd seconds rounded down
      {2000, 2, 29, 23, 59, 59, 36583, 86398},   // a valid leap day
      {1980, 1, 1, 0, 0, 1, 29219, 0},           // first day of the DOS range
      {2078, 12, 31, 23, 59, 58, 65378, 86398},  // last valid day number
      {2079, 1, 1, 0, 0, 0, kInvalidDate, 0},
      {2080, 2, 29, 9, 30, 0, kInvalidDate, 34200},  // a leap day after 2078
      {2090, 7, 1, 12, 0, 1, kInvalidDate, 43200},   // inside the DOS range, after 2078
      {1975, 6, 3, 8, 30, 0, 29219, 0},              // before 1980: 1 January 1980 00:00:00
      {2110, 6, 3, 8, 30, 0, kInvalidDate, 86398},   // after 2107: 31 December 2107 23:59:58
  };
  kelvos_test::TempDir dir;
  dir.Write("FILE.ZIP", "12345");
  for (const Case& c : cases) {
    SetModificationTime(dir.File("FILE.ZIP"),
                        LocalInstant(c.year, c.month, c.day, c.hour, c.minute, c.second));
    int32_t size = -1, time = -2;
    uint16_t date = 1;
    ASSERT_TRUE(hostdb::GetFileInfo(dir.File("FILE.ZIP"), &size, &date, &time)) << c.year;
    EXPECT_EQ(size, 5);
    EXPECT_EQ(date, c.date) << c.day << "." << c.month << "." << c.year;
    EXPECT_EQ(time, c.time) << c.day << "." << c.month << "." << c.year;
  }
}

TEST(GetFileInfoTest, FindsTheFileByItsDosPath) {
  kelvos_test::TempDir dir;
  dir.Write("uploads/new.zip", std::string(1000, 'x'));
  SetModificationTime(dir.File("uploads/new.zip"), LocalInstant(2005, 3, 14, 0, 0, 0));
  int32_t size = 0, time = -1;
  uint16_t date = 0;
  ASSERT_TRUE(hostdb::GetFileInfo(dir.path() + "\\UPLOADS\\NEW.ZIP", &size, &date, &time));
  EXPECT_EQ(size, 1000);
  EXPECT_EQ(date, 38423);
  EXPECT_EQ(time, 0);

  // A directory is found too, with the size 0 of its DOS entry.
  ASSERT_TRUE(hostdb::GetFileInfo(dir.path() + "\\UPLOADS", &size, &date, &time));
  EXPECT_EQ(size, 0);
}

// A path that ends in a separator or a drive names no directory entry, even
// where that directory exists (a log record holding only a directory).
TEST(GetFileInfoTest, MissingFileGivesSizeZeroAndKeepsDateAndTime) {
  kelvos_test::TempDir dir;
  dir.MakeDir("UPLOADS");
  ASSERT_EQ(setenv("KELVOS_DRIVE_C", dir.path().c_str(), 1), 0);
  for (const std::string& path :
       {dir.File("NONE.ZIP"), dir.File("NODIR/NONE.ZIP"), std::string(), dir.path() + "\\UPLOADS\\",
        dir.File("UPLOADS/"), std::string("C:")}) {
    int32_t size = 77, time = 1234;
    uint16_t date = 4321;
    EXPECT_FALSE(hostdb::GetFileInfo(path, &size, &date, &time)) << path;
    EXPECT_EQ(size, 0);
    EXPECT_EQ(date, 4321);
    EXPECT_EQ(time, 1234);
  }
}

TEST(GetFileInfoTest, SizeBeyondThirtyTwoBitsIsHeldAtTheLargest) {
  TestEnv env;
  env.fake_entry = true;
  env.entry.mtime = LocalInstant(2000, 2, 29, 12, 0, 0);
  int32_t size = 0, time = 0;
  uint16_t date = 0;
  for (int64_t host_size : {int64_t(2147483647), int64_t(2147483648), int64_t(5) << 30}) {
    env.entry.size = host_size;
    ASSERT_TRUE(hostdb::GetFileInfo("C:\\BIG.ZIP", &size, &date, &time));
    EXPECT_EQ(size, 2147483647) << host_size;
  }
  EXPECT_EQ(date, 36583);
  EXPECT_EQ(time, 43200);
}

}  // namespace
