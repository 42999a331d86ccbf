#include "pre/bimodem_config.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <string>

#include "frame/config.h"
#include "host/bytes.h"
#include "host/screen.h"
#include "host/typed_file.h"
#include "tests/pre/pre_fixture.h"
#include "tests/support/screen_text.h"

namespace {

using frame_test::EndCode;
using kelvos_test::ScreenShows;

constexpr const char* kConfigName = "BIMODEM.CFG";

// A configuration record whose every byte differs from its neighbours, with
// StartSeconds -12.
std::string PatternConfig() {
  std::string bytes(655, '\0');
  // Values run from 65 to 245, never 0, so a cleared or shifted byte shows up in the comparison.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = char(0x41 + i * 7 % 181);
  // Low byte first, F4 FF is 0xFFF4, which is -12 as a signed 16-bit number.
  bytes[375] = char(0xF4);
  bytes[376] = char(0xFF);
  return bytes;
}

// The text may have at most 80 characters; beyond that the subtraction wraps around.
std::string Padded(const std::string& text) { return text + std::string(80 - text.size(), ' '); }

class BiModemConfigTest : public pre_test::PreTest {
 protected:
  std::string Path() const { return dir_.File(kConfigName); }
};

TEST_F(BiModemConfigTest, OnlyTheCallersFieldsChange) {
  struct Case {
    pre::CallerSettings settings;
    // Bytes 2 and 3 are minutes and hours, 4 to 7 the limit in bytes, low byte first: 2048 KB is
    // 0x200000, stored as 00 00 20 00. The rate keeps 16 bits and its upper two bytes are 0, so -1
    // becomes FF FF 00 00.
    const char* head;  // bytes 0 to 12 as written
  } cases[] = {
      // 135 minutes: 2 hours 15; 2048 KB; 115200 keeps its low 16 bits, 49664.
      {{135, 2048, 115200, 2, "C:\\UP\\"},
       "\x00\x00\x0F\x02"
       "\x00\x00\x20\x00"
       "\x00\xC2\x00\x00"
       "\x02"},
      {{0, 65535, 14400, 1, "D:\\FILES\\NEW\\"},
       "\x00\x00\x00\x00"
       "\x00\xFC\xFF\x03"
       "\x40\x38\x00\x00"
       "\x01"},
      // 1500 minutes: 25 hours 0; no area chosen: the directories stay.
      {{1500, 0, -1, 0, std::nullopt},
       "\x00\x00\x00\x19"
       "\x00\x00\x00\x00"
       "\xFF\xFF\x00\x00"
       "\x00"},
  };
  for (const Case& c : cases) {
    std::string before = PatternConfig();
    dir_.Write(kConfigName, before);
    pre::OpenBiModemConfig(Path());
    pre::UpdateBiModemConfig(c.settings);
    pre::CloseBiModemConfig();

    std::string expected = before;
    // The length 13 is needed because the head contains NULs.
    expected.replace(0, 13, std::string(c.head, 13));
    if (c.settings.upload_dir) {
      expected.replace(121, 80, Padded(*c.settings.upload_dir));
      expected.replace(474, 80, Padded(*c.settings.upload_dir + "ABORT\\"));
    }
    EXPECT_EQ(kelvos_test::Hex(dir_.Read(kConfigName)), kelvos_test::Hex(expected))
        << c.settings.call_minutes;
  }
  EXPECT_TRUE(
      ScreenShows(" Kelvos reports you have -12 seconds to start BiModem on your computer!"));
}

TEST_F(BiModemConfigTest, TheFileIsOpenedForWritingAndTheModeRestored) {
  frame_test::OpenModeEnv modes;
  host::SetCurrentEnv(&modes);
  dir_.Write(kConfigName, PatternConfig());
  // 0x40 is DOS read-only access with sharing allowed; the expected 0x42 is the same sharing with
  // read and write access.
  host::file_mode = 0x40;
  pre::OpenBiModemConfig(Path());
  ASSERT_EQ(modes.open_modes.size(), 1u);
  EXPECT_EQ(modes.open_modes[0].second, 0x42);
  EXPECT_EQ(host::file_mode, 0x40);
}

TEST_F(BiModemConfigTest, AShortFileIsLeftAloneAndTheMessageStillGoesOut) {
  struct Case {
    size_t length;
    const char* seconds;  // as the read delivered them
  } cases[] = {
      {0, " 0 seconds"}, {376, " 0 seconds"}, {400, " -12 seconds"}, {654, " -12 seconds"}};
  for (const Case& c : cases) {
    // Otherwise the message of the previous round could satisfy the searches below.
    host::ResetScreen();
    std::string before = PatternConfig().substr(0, c.length);
    // PatternConfig puts 0xF4 here, which would not give the 0 seconds expected.
    if (c.length == 376) before[375] = '\0';  // only the low byte, 0, was there
    dir_.Write(kConfigName, before);
    pre::OpenBiModemConfig(Path());
    pre::UpdateBiModemConfig({135, 2048, 14400, 2, "C:\\UP\\"});
    pre::CloseBiModemConfig();
    EXPECT_EQ(dir_.Read(kConfigName), before) << c.length;
    EXPECT_TRUE(ScreenShows("Bad Open BiConfig:  100")) << c.length;
    EXPECT_TRUE(ScreenShows(std::string(" Kelvos reports you have") + c.seconds)) << c.length;
  }
}

TEST_F(BiModemConfigTest, AMissingFileIsFatal) {
  // Fatal, yet a normal program end with exit code 0, unlike the failed write below, which stops
  // with 101.
  EXPECT_EQ(EndCode([&] { pre::OpenBiModemConfig(dir_.File("NONE.CFG")); }), 0);
  EXPECT_EQ(frame_test::RowText(20, 11, 39), "Can't find BIMODEM Cfg file - aborting.");
}

// The configuration is updated in place: through a link of the user's own
// (the sysop keeps it elsewhere), but not through one someone else planted.
TEST_F(BiModemConfigTest, ALinkIsFollowedOnlyWhenItIsTheUsersOwn) {
  dir_.Write("REAL.CFG", PatternConfig());
  const std::string link = dir_.File("LINK.CFG");
  ASSERT_EQ(::symlink(dir_.File("REAL.CFG").c_str(), link.c_str()), 0);
  pre::OpenBiModemConfig(link);
  pre::CloseBiModemConfig();
  if (::lchown(link.c_str(), 65534, 65534) != 0) GTEST_SKIP() << "giving the link away needs root";
  EXPECT_EQ(EndCode([&] { pre::OpenBiModemConfig(link); }), 0);
  EXPECT_EQ(frame_test::RowText(20, 11, 51), "BIMODEM Cfg file is a link not followed - aborting.");
  EXPECT_EQ(dir_.Read("REAL.CFG"), PatternConfig());
}

TEST_F(BiModemConfigTest, AFailedWriteStopsTheRunBeforeTheMessage) {
  dir_.Write(kConfigName, PatternConfig());
  pre::OpenBiModemConfig(Path());
  // Counts on from the writes already made, so the next one fails.
  env_.plan.fail_write_at = env_.writes + 1;
  EXPECT_EQ(EndCode([&] { pre::UpdateBiModemConfig({135, 2048, 14400, 2, "C:\\UP\\"}); }), 101);
  // The message follows the write, so a stopped run must not have shown it.
  EXPECT_FALSE(ScreenShows("Kelvos reports"));
}

}  // namespace
