#include "pre/transfer_files.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "frame/config.h"
#include "tests/pre/pre_fixture.h"

namespace {

using frame_test::EndCode;

class TransferFilesTest : public pre_test::PreTest {
 protected:
  void SetUp() override {
    PreTest::SetUp();
    frame::bbs.node_number = 7;
    WriteAreas({
        {"Games", "C:\\GAMES\\", "C:\\GAMES2\\", "X", "C:\\GAMES4\\"},  // AreaPath3: 1 character
        {"Empty first", "", "", "D:\\B\\", ""},                         // AreaPath1 empty
        {"Text", "C:\\TEXT\\", "", "", ""},
        {"Uploads", "C:\\UP\\", "AB", "", "C:\\UP4\\"},  // 2 characters count
    });
  }
};

TEST_F(TransferFilesTest, WritesTheHandoffFileAndTheDownloadList) {
  struct Case {
    std::initializer_list<int> download;
    uint16_t area;
    std::optional<std::string> upload_dir;
    std::string list;
  } cases[] = {
      {{1, 2, 4},
       4,
       "C:\\UP\\",
       "C:\\GAMES\\\r\nC:\\GAMES2\\\r\nC:\\GAMES4\\\r\n"
       "\r\nD:\\B\\\r\n"
       "C:\\UP\\\r\nAB\r\nC:\\UP4\\\r\n"},
      {{3}, 1, "C:\\GAMES\\", "C:\\TEXT\\\r\n"},
      // No area chosen: no upload directory, the handoff file holds 0, the
      // list is still written.
      {{3, 4}, 0, std::nullopt, "C:\\TEXT\\\r\nC:\\UP\\\r\nAB\r\nC:\\UP4\\\r\n"},
      // No download areas: the list exists and is empty.
      {{}, 2, "", ""},
      // Areas above HighestFileArea are not listed.
      {{3, 5, 6}, 3, "C:\\TEXT\\", "C:\\TEXT\\\r\n"},
  };
  for (const Case& c : cases) {
    dir_.Write("BIMODEM.007", "an old list that is longer than any new one\r\n");
    SetLevel(c.download, {1, 2, 3, 4});
    EXPECT_EQ(pre::WriteTransferFiles(c.area), c.upload_dir) << c.area;
    EXPECT_EQ(dir_.Read("KELVO.007"), std::string({char(c.area), '\0'})) << c.area;
    EXPECT_EQ(dir_.Read("BIMODEM.007"), c.list) << c.area;
  }
}

TEST_F(TransferFilesTest, AListedAreaMissingFromFileAreaDatStopsTheRun) {
  frame::bbs.main_config.SetHighestFileArea(6);
  SetLevel({3, 6}, {});
  EXPECT_EQ(EndCode([] { pre::WriteTransferFiles(3); }), 100);
  EXPECT_EQ(dir_.Read("BIMODEM.007"), "C:\\TEXT\\\r\n");  // incomplete
}

TEST_F(TransferFilesTest, AFailedWriteOfTheListStopsTheRun) {
  SetLevel({1}, {});
  env_.plan.short_write_at = env_.writes + 2;  // the handoff file, then the first line
  env_.plan.short_write_bytes = 3;
  EXPECT_EQ(EndCode([] { pre::WriteTransferFiles(1); }), 101);
}

}  // namespace
