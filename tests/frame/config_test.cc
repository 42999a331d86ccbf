/*
 * Checks how the frame programs find, read and keep their configuration files, and how an upload
 * moves the time base in a node's record. The code under test shares its state through the globals
 * `bbs` and `frame::program`, so a test picks the program and fills in what earlier start-up steps
 * would have left before it calls the next one. The start-up order is home path, main
 * configuration, node number, node record, file areas, security level. Later steps rely on earlier
 * results, for instance the node number chooses the record that is loaded. Calls that should end
 * the program run inside EndCode, which hands back the exit code so that the test can go on to
 * inspect the screen.
 */
#include "frame/config.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "frame/console.h"
#include "frame/program.h"
#include "host/env.h"
#include "host/screen.h"
#include "host/typed_file.h"
#include "tests/frame/frame_fixture.h"

namespace {

using frame::bbs;
using frame::Program;
using frame_test::EndCode;
using frame_test::RowText;
using kelvos_test::ImageBytes;

// Builds file images in memory, so that a test can write them whole and later compare them byte
// for byte.
class ConfigTest : public frame_test::FrameTest {
 protected:
  // NODEINFO.DAT of `count` records; record n names caller "CALLER n".
  std::string NodeInfo(int count) const {
    std::string bytes;
    for (int n = 0; n < count; ++n) {
      // Name and speed differ from record to record, so a test can tell which one was loaded:
      // record 2 has "CALLER 2" and 2400 * 3 = 7200.
      bytes += ImageBytes(NodeRecord("CALLER " + std::to_string(n), 2400 * (n + 1), 40000, 1000));
    }
    return bytes;
  }
  // Area numbers start at 1 while records start at 0, so record 0 is named "Area 1" and record 1
  // "Area 2".
  static std::string FileAreas(int count) {
    std::string bytes;
    for (int k = 0; k < count; ++k) {
      frame::FileAreaRecord area;
      area.SetAreaName("Area " + std::to_string(k + 1));
      bytes += ImageBytes(area);
    }
    return bytes;
  }
};

// ---------------------------------------------------------------------------
// Start-up failures of the configuration files, per program.

enum class Failure {
  // The order matters: it follows the order in which start-up reads the files, and the test
  // compares enumerators with `>` to decide which files must already be good. A new failure has to
  // go in at its place in that sequence.
  kMainMissing,
  kMainShort,
  kNodeMissing,
  kNodeEmpty,
  kAreaMissing,
  kAreaEmpty,
  kLevelMissing,
  kLevelEmpty,
};

// One program meeting one bad file, with what the screen must show afterwards.
struct FailureCase {
  // Becomes part of the generated test name, so it must be unique and hold only letters, digits
  // and underscores.
  const char* name;
  Program program;
  Failure failure;
  const char* row20;  // the start of the error row
  bool cleared;       // the screen was cleared first
  uint8_t attr;       // attribute at row 20, column 1
};

// The message texts are compared character by character, so the differences in wording and
// capitals between the programs are part of what is tested.
const char* const kMainMissing2 =
    "* ERROR * ERROR - MAKEWILD.DAT does not exist in this directory!0";
const char* const kMainMissingPw =
    "* ERROR * ERROR - MAKEWILD.DAT does Not exist in this sub-directory!0";
const char* const kMainRead = "ERROR - reading MAKEWILD.DAT - IOResult =  100";
const char* const kNodeMissing = "* ERROR * Can't find NODEINFO.DAT - aborting. 0";
const char* const kNodeRead = "Error - reading NODEINFO.DAT - IOResult =  100";
const char* const kAreaMissing = "* ERROR * Can't find FILEAREA.DAT - aborting. 0";
const char* const kAreaRead = "Error - reading FILEAREA.DAT - IOResult =  100";
const char* const kLevelMissing = "* ERROR * Can't find SECLEVEL.DAT - aborting. 0";
const char* const kLevelRead = "Error - reading SECLEVEL.DAT - IOResult =  100";

// A missing file is expected in attribute 12 and a failed read in 15. Clearing follows no such
// simple rule: a failed read clears the screen except for KelvoPw's main file, while a missing
// file leaves it alone except for the main file of the other two programs.
const FailureCase kFailureCases[] = {
    {"Kelvo2ndMainMissing", Program::kKelvo2nd, Failure::kMainMissing, kMainMissing2, true, 12},
    {"Kelvo2ndMainShort", Program::kKelvo2nd, Failure::kMainShort, kMainRead, true, 15},
    {"Kelvo2ndNodeMissing", Program::kKelvo2nd, Failure::kNodeMissing, kNodeMissing, false, 12},
    {"Kelvo2ndNodeEmpty", Program::kKelvo2nd, Failure::kNodeEmpty, kNodeRead, true, 15},
    {"Kelvo2ndAreaMissing", Program::kKelvo2nd, Failure::kAreaMissing, kAreaMissing, false, 12},
    {"Kelvo2ndAreaEmpty", Program::kKelvo2nd, Failure::kAreaEmpty, kAreaRead, true, 15},
    {"Kelvo1stMainMissing", Program::kKelvo1st, Failure::kMainMissing, kMainMissing2, true, 12},
    {"Kelvo1stMainShort", Program::kKelvo1st, Failure::kMainShort, kMainRead, true, 15},
    {"Kelvo1stNodeMissing", Program::kKelvo1st, Failure::kNodeMissing, kNodeMissing, false, 12},
    {"Kelvo1stNodeEmpty", Program::kKelvo1st, Failure::kNodeEmpty, kNodeRead, true, 15},
    {"Kelvo1stAreaMissing", Program::kKelvo1st, Failure::kAreaMissing, kAreaMissing, false, 12},
    {"Kelvo1stAreaEmpty", Program::kKelvo1st, Failure::kAreaEmpty, kAreaRead, true, 15},
    {"Kelvo1stLevelMissing", Program::kKelvo1st, Failure::kLevelMissing, kLevelMissing, false, 12},
    {"Kelvo1stLevelEmpty", Program::kKelvo1st, Failure::kLevelEmpty, kLevelRead, true, 15},
    {"KelvoPwMainMissing", Program::kKelvoPw, Failure::kMainMissing, kMainMissingPw, false, 12},
    {"KelvoPwMainShort", Program::kKelvoPw, Failure::kMainShort, kMainRead, false, 15},
    {"KelvoPwNodeMissing", Program::kKelvoPw, Failure::kNodeMissing, kNodeMissing, false, 12},
    {"KelvoPwNodeEmpty", Program::kKelvoPw, Failure::kNodeEmpty, kNodeRead, true, 15},
};

class ConfigFailureTest : public ConfigTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(ConfigFailureTest, ShowsMessageOnErrorRowAndEndsWithZero) {
  const FailureCase& c = GetParam();
  frame::program = c.program;
  // Every file up to the failing one is in order.
  if (c.failure == Failure::kMainShort) {
    // 100 bytes are too few for a whole record, so the file opens but its read fails with result
    // 100.
    WriteMainConfig(c.program, std::string(100, '\0'));
  } else if (c.failure != Failure::kMainMissing) {
    WriteMainConfig(c.program, ImageBytes(MainConfig()));
  }
  // Files are written only as far as the failing one. For kAreaEmpty, `> kNodeEmpty` holds, so a
  // good NODEINFO.DAT is written, then an empty FILEAREA.DAT, and no SECLEVEL.DAT. For a missing
  // file neither of its two conditions holds.
  if (c.failure == Failure::kNodeEmpty) dir_.Write("nodes/NODEINFO.DAT", "");
  if (c.failure > Failure::kNodeEmpty) dir_.Write("nodes/NODEINFO.DAT", NodeInfo(4));
  if (c.failure == Failure::kAreaEmpty) dir_.Write("home/FILEAREA.DAT", "");
  if (c.failure > Failure::kAreaEmpty) dir_.Write("home/FILEAREA.DAT", FileAreas(1));
  if (c.failure == Failure::kLevelEmpty) dir_.Write("home/SECLEVEL.DAT", "");

  // Survives in row 1 only if the error path did not clear the screen.
  frame::WriteAt("MARK", 1, 1, 7);
  // The whole sequence runs in each case, and the step that meets the bad file must end the
  // program. KelvoPw's cases all fail by LoadNodeInfo, so the later calls are not reached for it.
  int code = EndCode([&] {
    frame::ReadHomePath();
    frame::LoadMainConfig();
    frame::ReadNodeNumber();
    frame::LoadNodeInfo();
    frame::OpenFileAreas();
    frame::FindSecurityLevel("NEW");
  });
  EXPECT_EQ(code, 0);
  std::string row20 = c.row20;
  // Reads one column more than the message and expects a blank there, so a longer text with the
  // same start fails too.
  EXPECT_EQ(RowText(20, 1, row20.size() + 1), row20 + " ");
  EXPECT_EQ(host::ScreenCell(20, 1).attr, c.attr);
  EXPECT_EQ(RowText(1, 1, 4), c.cleared ? "    " : "MARK");
}

INSTANTIATE_TEST_SUITE_P(AllPrograms, ConfigFailureTest, ::testing::ValuesIn(kFailureCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Environment: home path, node and port numbers.

TEST(NumberFromTextTest, ConvertsSigned16BitDecimalToLow8Bits) {
  struct Case {
    const char* text;
    int expected;
  } cases[] = {
      {"", 7},       {"3", 3},       {"258", 2},        {"300", 44},
      {"-1", 255},   {"ABC", 99},    {"12a", 99},       {"-", 99},
      {"+5", 5},     {" 5", 99},     {"32767", 255},    {"-32768", 0},
      {"32768", 99}, {"-32769", 99}, {"0000000001", 1}, {"99999999999999999999", 99},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(frame::NumberFromText(c.text, 7, 99), c.expected) << '"' << c.text << '"';
  }
}

TEST_F(ConfigTest, NodeAndPortNumbersFromEnvironment) {
  // An empty variable counts as unset and gives the default, while invalid text gives 255 for the
  // node and 0 for the port. With nothing set, KelvoPw takes node 1 rather than the configured 3.
  struct Case {
    Program program;
    const char* node_id;  // nullptr: unset
    const char* port_id;
    int node, port;
  } cases[] = {
      {Program::kKelvo2nd, nullptr, nullptr, 3, 2},  // DefaultNode, DefaultPort
      {Program::kKelvoPw, nullptr, nullptr, 1, 2},  {Program::kKelvo1st, "ABC", "X", 255, 0},
      {Program::kKelvo2nd, "258", "4", 2, 4},       {Program::kKelvo2nd, "", "", 3, 2},
  };
  // Filled in directly, without a file, because the defaults for both numbers come from this
  // record.
  bbs.main_config = MainConfig();
  for (const Case& c : cases) {
    frame::program = c.program;
    if (c.node_id)
      setenv("WCNODEID", c.node_id, 1);
    else
      unsetenv("WCNODEID");
    if (c.port_id)
      setenv("WCPORTID", c.port_id, 1);
    else
      unsetenv("WCPORTID");
    frame::ReadNodeNumber();
    frame::ReadPortNumber();
    EXPECT_EQ(bbs.node_number, c.node) << c.node_id;
    EXPECT_EQ(bbs.port_number, c.port) << c.port_id;
  }
}

// No separator is added between HOMEPATH and the file name: "home/WC" followed by "MAKEWILD.DAT"
// opens home/WCMAKEWILD.DAT. A real directory therefore has to end in a slash.
TEST_F(ConfigTest, HomePathIsAPlainPrefix) {
  frame::program = Program::kKelvo2nd;
  frame::MainConfigRecord config = MainConfig();
  config.SetDefaultNode(17);
  dir_.Write("home/WCMAKEWILD.DAT", ImageBytes(config));
  setenv("HOMEPATH", (dir_.File("home") + "/WC").c_str(), 1);
  frame::ReadHomePath();
  frame::LoadMainConfig();
  EXPECT_EQ(bbs.main_config.DefaultNode(), 17);
  EXPECT_TRUE(bbs.main_config_file.is_open());  // kept open for the run

  // Unset: the current directory.
  config.SetDefaultNode(18);
  dir_.Write("MAKEWILD.DAT", ImageBytes(config));
  unsetenv("HOMEPATH");
  frame::ReadHomePath();
  EXPECT_EQ(bbs.home_path, "");
  frame::LoadMainConfig();
  EXPECT_EQ(bbs.main_config.DefaultNode(), 18);
}

TEST_F(ConfigTest, HomePathIsCutAt255Characters) {
  setenv("HOMEPATH", std::string(300, 'h').c_str(), 1);
  frame::ReadHomePath();
  EXPECT_EQ(bbs.home_path, std::string(255, 'h'));
}

// ---------------------------------------------------------------------------
// The password list's directory validation display.

TEST_F(ConfigTest, PasswordListValidationDisplayInTitleWindow) {
  struct Case {
    // Zero leaves the text standing; with 3 the same 23 cells are expected blank but in the text's
    // attribute, which shows that they were written and not just skipped.
    uint16_t highest_area;
    const char* video_mode;
    const char* shown;
    uint8_t attr;
  } cases[] = {
      {0, "3", "Validating Directories!", 0x1E},
      {3, "3", "                       ", 0x1E},
      {0, "7", "Validating Directories!", 0x0F},
  };
  frame::program = Program::kKelvoPw;
  for (const Case& c : cases) {
    host::ResetScreen();
    setenv("KELVOS_VIDEO_MODE", c.video_mode, 1);
    frame::ScreenSetUp();
    host::SetWindow(10, 9, 70, 15);  // the title window's interior
    // A cursor position inside the window that must still be there after the load, since the
    // display may not disturb the caller's output.
    host::GotoXY(3, 2);
    // Covers columns 28 to 52, one more on either side than the 23-character text at 29 to 51, so
    // the outer two marks reveal any overrun.
    frame::WriteAt("#########################", 12, 28, 7);
    WriteMainConfig(Program::kKelvoPw, ImageBytes(MainConfig(c.highest_area)));
    frame::LoadMainConfig();
    EXPECT_FALSE(bbs.main_config_file.is_open());
    // Interior row 4 is screen row 12; the text starts at column 40 - 23 div 2.
    EXPECT_EQ(RowText(12, 28, 25), std::string("#") + c.shown + "#") << c.highest_area;
    EXPECT_EQ(host::ScreenCell(12, 29).attr, c.attr);
    EXPECT_EQ(host::ScreenCell(12, 51).attr, c.attr);
    EXPECT_EQ(host::WhereX(), 3);
    EXPECT_EQ(host::WhereY(), 2);
  }
}

// ---------------------------------------------------------------------------
// NODEINFO.DAT.

TEST_F(ConfigTest, LoadNodeInfoKeepsTheNodesRecord) {
  dir_.Write("nodes/NODEINFO.DAT", NodeInfo(4));
  bbs.main_config = MainConfig();
  setenv("WCNODEID", "2", 1);

  frame::program = Program::kKelvo1st;
  frame::ReadNodeNumber();
  frame::LoadNodeInfo();
  // Node numbers index the file from 0, so node 2 is the third record.
  EXPECT_EQ(bbs.caller_name, "CALLER 2");
  EXPECT_EQ(bbs.line_speed, 7200);
  EXPECT_EQ(bbs.node_record.bytes, NodeRecord("CALLER 2", 7200, 40000, 1000).bytes);
  EXPECT_TRUE(bbs.node_info_file.is_open());

  // KELVOPW keeps record 0 whatever its node.
  frame::program = Program::kKelvoPw;
  frame::ReadNodeNumber();
  frame::LoadNodeInfo();
  EXPECT_EQ(bbs.node_record.CallerName(), "CALLER 0");
  EXPECT_FALSE(bbs.node_info_file.is_open());
}

// 115200 does not fit in 16 bits and is expected as 115200 - 65536 = 49664.
TEST_F(ConfigTest, LineSpeedKeepsItsLow16Bits) {
  dir_.Write("nodes/NODEINFO.DAT", ImageBytes(NodeRecord("A", 115200, 1, 1)));
  bbs.main_config = MainConfig();
  frame::program = Program::kKelvo1st;
  bbs.node_number = 0;
  frame::LoadNodeInfo();
  EXPECT_EQ(bbs.line_speed, 115200 & 0xFFFF);
}

// The file's one record is number 0, so node 1 reads past the end. Unlike an empty file, which
// gives a message and exit code 0, this ends with code 100.
TEST_F(ConfigTest, NodeBeyondTheLastRecordIsARunTimeErrorStop) {
  dir_.Write("nodes/NODEINFO.DAT", NodeInfo(1));
  bbs.main_config = MainConfig();
  frame::program = Program::kKelvo2nd;
  setenv("WCNODEID", "1", 1);
  frame::ReadNodeNumber();
  EXPECT_EQ(EndCode([] { frame::LoadNodeInfo(); }), 100);
}

// ---------------------------------------------------------------------------
// The upload time credit.

struct CreditCase {
  // The fields up to `file_size` are the input; the last two are the date and the seconds of the
  // day expected in the record afterwards.
  const char* name;
  int32_t line_speed;
  uint16_t date;
  int32_t time;
  int32_t file_size;
  uint16_t new_date;
  int32_t new_time;
};

class CreditTest : public ConfigTest, public ::testing::WithParamInterface<CreditCase> {};

// Compares the complete file, so a write that touches a neighbouring record or the odd bytes at
// the end is caught.
TEST_P(CreditTest, MovesTimeBaseAndRewritesOnlyTheNodesRecord) {
  const CreditCase& c = GetParam();
  const int kNode = 2;
  std::string original = NodeInfo(4) + "tail";  // a part record after the last
  frame::NodeInfoRecord node = NodeRecord("CALLER 2", c.line_speed, c.date, c.time);
  // Gives record 2 the case's speed, date and time; the other records keep the values from
  // NodeInfo.
  original.replace(kNode * node.kSize, node.kSize, ImageBytes(node));
  dir_.Write("nodes/NODEINFO.DAT", original);
  bbs.main_config = MainConfig();
  frame::program = Program::kKelvo2nd;
  bbs.node_number = kNode;
  frame::LoadNodeInfo();

  // Installed after LoadNodeInfo, so that only the opens and writes of the credit are recorded. It
  // is a local object, hence the reset to null before the test returns.
  frame_test::OpenModeEnv env;
  host::SetCurrentEnv(&env);
  frame::CreditUploadTime(c.file_size);
  host::SetCurrentEnv(nullptr);

  node.SetTimeBaseDate(c.new_date);
  node.SetTimeBaseTime(c.new_time);
  std::string expected = original;
  expected.replace(kNode * node.kSize, node.kSize, ImageBytes(node));
  EXPECT_EQ(dir_.Read("nodes/NODEINFO.DAT"), expected);
  EXPECT_EQ(env.writes, 1);  // written back even without a credit
  ASSERT_EQ(env.open_modes.size(), 1u);
  EXPECT_EQ(env.open_modes[0].second, 0x42);
  // The credit opens the file with 0x42 for its rewrite and has to put the mode back, or later
  // opens would inherit it.
  EXPECT_EQ(host::file_mode, 0x40);
  EXPECT_TRUE(bbs.node_info_file.is_open());
}

// name, LineSpeed, date, time, file size -> date, time. With LineSpeed 1 a
// file of 3 * m bytes gives m minutes.
const CreditCase kCreditCases[] = {
    {"EightMinutes", 2400, 100, 1000, 64000, 100, 1480},
    {"UnderAMinute", 2400, 100, 1000, 7199, 100, 1000},
    {"PastMidnight", 2400, 100, 86000, 72000, 101, 200},
    {"LastSecondOfDay", 2400, 100, 85799, 72000, 100, 86399},
    {"Midnight", 2400, 100, 85800, 72000, 101, 0},
    {"Wrap1200Minutes", 1, 100, 1000, 3600, 100, 7464},  // 72000 mod 65536
    {"NoWrap1092Minutes", 1, 100, 0, 3276, 100, 65520},
    {"Wrap1093Minutes", 1, 100, 0, 3279, 100, 44},
    {"QuotientCutTo16Bits", 1, 100, 0, 65536 * 3, 100, 0},
    {"EmptyFile", 2400, 100, 1000, 0, 100, 1000},
    {"NoLineSpeed", 0, 100, 1000, 64000, 100, 1000},
};

INSTANTIATE_TEST_SUITE_P(Cases, CreditTest, ::testing::ValuesIn(kCreditCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConfigTest, CreditWithoutNodeInfoFileIsFatal) {
  dir_.Write("nodes/NODEINFO.DAT", NodeInfo(2));
  bbs.main_config = MainConfig();
  frame::program = Program::kKelvo2nd;
  bbs.node_number = 1;
  frame::LoadNodeInfo();
  // Removed after a successful load, so the failure can only come from the credit opening the file
  // again by name.
  ASSERT_EQ(remove(dir_.File("nodes/NODEINFO.DAT").c_str()), 0);
  EXPECT_EQ(EndCode([] { frame::CreditUploadTime(100000); }), 0);
  EXPECT_EQ(RowText(20, 1, 47), "* ERROR * Can't find NODEINFO.DAT - aborting. 0");
}

// ---------------------------------------------------------------------------
// Open modes.

TEST_F(ConfigTest, ConfigurationFilesOpenSharedAndTheModeStaysShared) {
  frame::program = Program::kKelvo1st;
  WriteMainConfig(Program::kKelvo1st, ImageBytes(MainConfig()));
  // Four records are needed because the default node 3 reads the last of them.
  dir_.Write("nodes/NODEINFO.DAT", NodeInfo(4));
  dir_.Write("home/FILEAREA.DAT", FileAreas(1));
  frame::SecurityLevelRecord level;
  level.SetLevelName("NEW");
  dir_.Write("home/SECLEVEL.DAT", ImageBytes(level));

  frame_test::OpenModeEnv env;
  host::SetCurrentEnv(&env);
  frame::ReadHomePath();
  frame::LoadMainConfig();
  frame::ReadNodeNumber();
  frame::LoadNodeInfo();
  frame::OpenFileAreas();
  frame::FindSecurityLevel("NEW");
  host::SetCurrentEnv(nullptr);

  // The order counts as well as the modes. MAKEWILD.DAT is opened first, with 2, before the mode
  // becomes 0x40 for the files that follow.
  std::vector<std::pair<std::string, int>> expected = {
      {"MAKEWILD.DAT", 2}, {"NODEINFO.DAT", 0x40}, {"FILEAREA.DAT", 0x40}, {"SECLEVEL.DAT", 0x40}};
  EXPECT_EQ(env.open_modes, expected);
  EXPECT_EQ(host::file_mode, 0x40);
}

// ---------------------------------------------------------------------------
// FILEAREA.DAT and SECLEVEL.DAT.

TEST_F(ConfigTest, ReadFileAreaReadsTheAreasRecord) {
  dir_.Write("home/FILEAREA.DAT", FileAreas(2));
  frame::ReadHomePath();
  frame::OpenFileAreas();
  frame::ReadFileArea(2);
  EXPECT_EQ(bbs.file_area.AreaName(), "Area 2");
  // Going back from area 2 to area 1 shows that each read seeks to its own record instead of
  // taking the next one.
  frame::ReadFileArea(1);
  EXPECT_EQ(bbs.file_area.AreaName(), "Area 1");
  EXPECT_EQ(EndCode([] { frame::ReadFileArea(3); }), 100);
}

// Supplies three levels whose bytes differ by record, so a match on the wrong record shows up in
// the fields.
class SecurityLevelTest : public ConfigTest {
 protected:
  void SetUp() override {
    ConfigTest::SetUp();
    std::string bytes;
    const char* names[] = {"NEW", "REG", "SYSOP"};
    for (int i = 0; i < 3; ++i) {
      frame::SecurityLevelRecord level;
      // Byte j of record i holds j + i, cut to 8 bits. The name and limit are set afterwards
      // because this fill would overwrite them.
      for (size_t j = 0; j < level.kSize; ++j) level.SetU8(j, uint8_t(j + i));
      level.SetLevelName(names[i]);
      level.SetKbLimit(uint16_t(100 * (i + 1)));
      bytes += ImageBytes(level);
    }
    bytes += std::string(100, 'x');  // a part record does not count
    dir_.Write("home/SECLEVEL.DAT", bytes);
    frame::ReadHomePath();
  }
};

TEST_F(SecurityLevelTest, FindsTheWholeNameUpToTheLastRecord) {
  frame::FindSecurityLevel("SYSOP");
  EXPECT_EQ(bbs.security_level.KbLimit(), 300);
  // DownloadAreas starts at offset 156, so its element 1 is byte 157 of the record, plus 2 for the
  // third record: 159.
  EXPECT_EQ(bbs.security_level.DownloadAreas()[1], uint8_t(156 + 1 + 2));
  EXPECT_TRUE(bbs.security_level_file.is_open());
  // An earlier record than the one just found, so the search has to start again from the beginning
  // of the file.
  frame::FindSecurityLevel("NEW");
  EXPECT_EQ(bbs.security_level.KbLimit(), 100);
}

TEST_F(SecurityLevelTest, NoMatchGivesAnEmptyLevel) {
  // "SYSO" is only the beginning of a stored name and must not match; an empty name finds nothing
  // either.
  for (const char* name : {"SYSO", "XYZ", ""}) {
    frame::FindSecurityLevel(name);
    EXPECT_EQ(bbs.security_level.KbLimit(), 0) << name;
    for (int area = 1; area <= 999; ++area) {
      ASSERT_FALSE(frame::InAreaSet(bbs.security_level.DownloadAreas(), area)) << name;
      ASSERT_FALSE(frame::InAreaSet(bbs.security_level.UploadAreas(), area)) << name;
    }
  }
}

// ---------------------------------------------------------------------------
// Area sets.

TEST(AreaSetTest, BitLayout) {
  struct Case {
    int area, byte, bit;
  } cases[] = {{1, 1, 1}, {7, 1, 7}, {8, 2, 0}, {16, 3, 0}, {999, 125, 7}};
  for (const Case& c : cases) {
    uint8_t set[frame::kAreaSetBytes] = {};
    set[c.byte] = uint8_t(1 << c.bit);
    for (int area = 0; area <= 1000; ++area) {
      EXPECT_EQ(frame::InAreaSet(set, area), area == c.area) << c.area << " " << area;
    }
  }
  // Bits for no area (0 of byte 0 to 0 of byte 1) never make one a member.
  uint8_t set[frame::kAreaSetBytes] = {0xFF, 0x01};
  for (int area = -1; area <= 1000; ++area) EXPECT_FALSE(frame::InAreaSet(set, area)) << area;
}

}  // namespace
