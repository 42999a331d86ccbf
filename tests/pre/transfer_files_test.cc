#include "pre/transfer_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "frame/config.h"
#include "host/env.h"
#include "host/env_wrapper.h"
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

// A symbolic link planted as KELVO.nnn or BIMODEM.nnn (by anyone who can
// write the node's directory) is replaced by the new file; what it points at
// is never written.
TEST_F(TransferFilesTest, PlantedLinksAreReplacedNotWrittenThrough) {
  SetLevel({3}, {1, 2, 3, 4});
  struct Case {
    const char* name;
    const char* target;  // relative to the directory; "" for a dangling link
  } cases[] = {
      {"KELVO.007", "victim"},
      {"BIMODEM.007", "victim"},
      {"KELVO.007", "no-such-file"},
      {"BIMODEM.007", "no-such-file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " -> " + c.target);
    dir_.Write("victim", "precious");
    ::unlink(dir_.File(c.name).c_str());
    ASSERT_EQ(::symlink(dir_.File(c.target).c_str(), dir_.File(c.name).c_str()), 0);
    pre::WriteTransferFiles(3);
    EXPECT_EQ(dir_.Read("victim"), "precious");
    EXPECT_FALSE(dir_.Exists("no-such-file"));
    struct stat st;
    ASSERT_EQ(::lstat(dir_.File(c.name).c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(dir_.Read("KELVO.007"), std::string({char(3), '\0'}));
    EXPECT_EQ(dir_.Read("BIMODEM.007"), "C:\\TEXT\\\r\n");
  }
}

// A link planted again between the removal of what stands at the name and
// the create is not written through either: the run stops, the target stays.
TEST_F(TransferFilesTest, LinkPlantedAfterTheRemovalStopsTheRun) {
  SetLevel({3}, {1, 2, 3, 4});
  class PlantingEnv : public host::EnvWrapper {
   public:
    PlantingEnv(host::Env* target, std::string link, std::string victim)
        : EnvWrapper(target), link_(std::move(link)), victim_(std::move(victim)) {}
    int Remove(std::string_view dos_path) override {
      int rc = EnvWrapper::Remove(dos_path);
      if (dos_path.ends_with("KELVO.007")) ::symlink(victim_.c_str(), link_.c_str());
      return rc;
    }

   private:
    std::string link_, victim_;
  };
  dir_.Write("victim", "precious");
  dir_.Write("KELVO.007", "old");
  PlantingEnv env(host::CurrentEnv(), dir_.File("KELVO.007"), dir_.File("victim"));
  host::Env* old = host::SetCurrentEnv(&env);
  int code = EndCode([] { pre::WriteTransferFiles(3); });
  host::SetCurrentEnv(old);
  EXPECT_NE(code, -1) << "the run went on";
  EXPECT_EQ(dir_.Read("victim"), "precious");
}

}  // namespace
