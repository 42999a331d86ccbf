#include "filer/file_io.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "filer/critical.h"
#include "filer/settings.h"
#include "filer/startup.h"
#include "host/dos_error.h"
#include "tests/filer/filer_fixture.h"

namespace filer {
namespace {

using filer_test::FilerTest;

struct NameCase {
  const char* database;
  const char* data;
  const char* index;
  const char* dialogue;
};

TEST(DeriveNamesTest, ExtensionsSplitAndBlanks) {
  const NameCase cases[] = {
      {"ALLUSERS", "ALLUSERS.DAT", "ALLUSERS.IX", "ALLUSERS.DIA"},
      {"ALLUSERS.OLD", "ALLUSERS.DAT", "ALLUSERS.IX", "ALLUSERS.DIA"},
      {"DB.", "DB.DAT", "DB.IX", "DB.DIA"},
      // The "." of a directory is no extension, with either separator.
      {"C:\\WC.30\\ALLUSERS", "C:\\WC.30\\ALLUSERS.DAT", "C:\\WC.30\\ALLUSERS.IX",
       "C:\\WC.30\\ALLUSERS.DIA"},
      {"/srv/wc.30/ALLUSERS", "/srv/wc.30/ALLUSERS.DAT", "/srv/wc.30/ALLUSERS.IX",
       "/srv/wc.30/ALLUSERS.DIA"},
      {"C:\\WC.30\\ALLUSERS.OLD", "C:\\WC.30\\ALLUSERS.DAT", "C:\\WC.30\\ALLUSERS.IX",
       "C:\\WC.30\\ALLUSERS.DIA"},
      // The index file's own name after ";", up to a second ";"; blanks
      // anywhere are dropped.
      {" ALL USERS ; D:\\IX\\KEYS.X ; junk", "ALLUSERS.DAT", "D:\\IX\\KEYS.IX", "ALLUSERS.DIA"},
      {"DB;OTHER", "DB.DAT", "OTHER.IX", "DB.DIA"},
  };
  for (const NameCase& c : cases) {
    DatabaseNames names = DeriveNames(c.database);
    EXPECT_EQ(names.data, c.data) << c.database;
    EXPECT_EQ(names.index, c.index) << c.database;
    EXPECT_EQ(names.dialogue, c.dialogue) << c.database;
  }
}

class FileIoTest : public FilerTest {
 protected:
  FileIoTest() { filer_startup(); }
  // A handle record of a file below the test directory.
  FileHandle* Handle(const std::string& name) {
    handles_.emplace_back(new FileHandle);
    InitFileHandle(handles_.back().get(), dir_.File(name));
    return handles_.back().get();
  }
  std::vector<std::unique_ptr<FileHandle>> handles_;
};

// Each primitive's DOS failures and the numbers they give.
TEST_F(FileIoTest, HostFailuresMapToErrorNumbers) {
  struct Case {
    const char* what;
    int dos;
    int16_t expected;
  };
  for (Case c : {Case{"create", 3, 9900}, Case{"create", 4, 9901}, Case{"create", 5, 10145},
                 Case{"create", 31, 10146}}) {
    env_.Reset();
    env_.plan = {};
    env_.plan.fail_create_at = 1;
    env_.plan.create_error = c.dos;
    FileHandle* f = Handle("C.DAT");
    EXPECT_EQ(FileCreate(f), c.expected) << c.what << " " << c.dos;
    EXPECT_EQ(f->handle, -1);
  }
  dir_.Write("O.DAT", "x");
  for (Case c : {Case{"open", 2, 9903}, Case{"open", 3, 9903}, Case{"open", 4, 9901},
                 Case{"open", 12, 9908}, Case{"open", 5, 10145}, Case{"open", 32, 10140},
                 Case{"open", 33, 10140}, Case{"open", 31, 10146}}) {
    env_.plan = {};
    env_.plan.fail_open_names = {"O.DAT"};
    env_.plan.open_error = c.dos;
    FileHandle* f = Handle("O.DAT");
    EXPECT_EQ(FileOpen(f, false), c.expected) << c.what << " " << c.dos;
    EXPECT_EQ(f->handle, -1);
  }
  env_.plan = {};
  FileHandle* f = Handle("O.DAT");
  ASSERT_EQ(FileOpen(f, true), 0);
  uint8_t byte = 0;
  uint32_t done = 0;
  for (Case c : {Case{"read", 6, 9904}, Case{"read", 30, 10146}}) {
    env_.Reset();
    env_.plan = {};
    env_.plan.fail_read_at = 1;
    env_.plan.read_error = c.dos;
    EXPECT_EQ(FileRead(f, &byte, 1, &done), c.expected) << c.what << " " << c.dos;
  }
  for (Case c : {Case{"write", 6, 9904}, Case{"write", 29, 10146}}) {
    env_.Reset();
    env_.plan = {};
    env_.plan.fail_write_at = 1;
    env_.plan.write_error = c.dos;
    EXPECT_EQ(FileWrite(f, &byte, 1, &done), c.expected) << c.what << " " << c.dos;
  }
  env_.Reset();
  env_.plan = {};
  env_.plan.fail_close_at = 1;
  int16_t handle = f->handle;
  EXPECT_EQ(FileClose(f), 9904);
  EXPECT_EQ(f->handle, handle);  // a failed close keeps the handle
  env_.plan = {};
  EXPECT_EQ(FileClose(f), 0);
  EXPECT_EQ(f->handle, -1);
  EXPECT_EQ(FileSeek(f, 0), 9904);  // closed

  // Real host failures.
  EXPECT_EQ(FileCreate(Handle("NO/SUCH/DIR.DAT")), 9900);
  EXPECT_EQ(FileOpen(Handle("MISSING.DAT"), false), 9903);
  EXPECT_EQ(FileDelete(dir_.File("MISSING.DAT")), 9903);
  EXPECT_EQ(FileDelete(dir_.File("NO/SUCH.DAT")), 9903);
  int16_t error = -1;
  EXPECT_TRUE(FileExists(dir_.File("O.DAT"), &error));
  EXPECT_EQ(error, 0);
  EXPECT_FALSE(FileExists(dir_.File("MISSING.DAT"), &error));
  EXPECT_EQ(error, 0);
}

TEST_F(FileIoTest, OpenModes) {
  dir_.Write("O.DAT", "x");
  FileHandle* shared = Handle("O.DAT");
  FileHandle* plain = Handle("O.DAT");
  ASSERT_EQ(FileOpen(shared, true), 0);
  ASSERT_EQ(FileOpen(plain, false), 0);
  EXPECT_EQ(env_.open_modes, (std::vector<int>{0x42, 0x02}));
  FileClose(shared);
  FileClose(plain);
}

// A drive that stops answering raises the critical error; the base handler
// turns it into 10110 in every primitive, and the network handler in front
// of it into 10140.
TEST_F(FileIoTest, DriveNotReadyIsRetryable) {
  dir_.Write("O.DAT", "abc");
  FileHandle* f = Handle("O.DAT");
  ASSERT_EQ(FileOpen(f, false), 0);
  env_.plan.drive_not_ready = true;
  uint8_t buf[3];
  uint32_t done = 0;
  int64_t size = 0;
  int16_t error = 0;
  EXPECT_EQ(FileOpen(Handle("O.DAT"), false), 10110);
  EXPECT_EQ(FileCreate(Handle("N.DAT")), 10110);
  EXPECT_EQ(FileSeek(f, 0), 10110);
  EXPECT_EQ(FileSeekEnd(f, &size), 10110);
  EXPECT_EQ(FileRead(f, buf, 3, &done), 10110);
  EXPECT_EQ(FileWrite(f, buf, 3, &done), 10110);
  EXPECT_EQ(FileDelete(dir_.File("O.DAT")), 10110);
  EXPECT_FALSE(FileExists(dir_.File("O.DAT"), &error));
  EXPECT_EQ(error, 10110);
  EXPECT_EQ(FlushToDisk(f, false, false), 10110);
  EXPECT_EQ(FileClose(f), 10110);
  EXPECT_NE(f->handle, -1);

  InstallNetCriticalHandler();
  EXPECT_EQ(FileRead(f, buf, 3, &done), 10140);
  EXPECT_FALSE(FileExists(dir_.File("O.DAT"), &error));
  EXPECT_EQ(error, 10140);
  RemoveNetCriticalHandler();
  EXPECT_EQ(FileRead(f, buf, 3, &done), 10110);
  env_.plan.drive_not_ready = false;
  EXPECT_EQ(FileClose(f), 0);
}

int passed_code = 0;
int passed_class = 0;
void ProgramHandler(int code, int error_class) {
  passed_code = code;
  passed_class = error_class;
}

// The handlers take only their own critical errors and pass the others on.
TEST(CriticalHandlerTest, TakesItsOwnAndPassesTheRest) {
  host::SetCriticalErrorHandler(ProgramHandler);
  filer_startup();
  host::RaiseCriticalError(2, 1);
  EXPECT_TRUE(drive_not_ready_flag);
  EXPECT_EQ(passed_code, 0);
  host::RaiseCriticalError(9, 2);  // not a drive failure: the program's handler
  EXPECT_EQ(passed_code, 9);
  EXPECT_EQ(passed_class, 2);

  InstallNetCriticalHandler();
  passed_code = 0;
  drive_not_ready_flag = false;
  host::RaiseCriticalError(9, 2);  // a locked region: the network handler
  EXPECT_TRUE(net_critical_flag);
  net_critical_flag = false;
  host::RaiseCriticalError(2, 1);
  EXPECT_TRUE(net_critical_flag);
  EXPECT_FALSE(drive_not_ready_flag);
  net_critical_flag = false;
  host::RaiseCriticalError(9, 1);  // through the base handler to the program's
  EXPECT_EQ(passed_code, 9);
  EXPECT_FALSE(net_critical_flag);
  EXPECT_FALSE(drive_not_ready_flag);
  RemoveNetCriticalHandler();
  RemoveBaseCriticalHandler();
  EXPECT_EQ(host::GetCriticalErrorHandler(), &ProgramHandler);
}

TEST_F(FileIoTest, ExactAndPositionedTransfers) {
  FileHandle* f = Handle("T.DAT");
  ASSERT_EQ(FileCreate(f), 0);
  std::vector<uint8_t> big(140000);
  for (size_t i = 0; i < big.size(); ++i) big[i] = uint8_t(i * 7);
  env_.Reset();
  ASSERT_EQ(WriteFileAt(f, 10, big.data(), uint32_t(big.size())), 0);
  EXPECT_EQ(env_.writes, 3);  // 65520 + 65520 + 8960
  std::vector<uint8_t> back(big.size());
  env_.Reset();
  ASSERT_EQ(ReadFileAt(f, 10, back.data(), uint32_t(back.size())), 0);
  EXPECT_EQ(env_.reads, 3);
  EXPECT_EQ(back, big);
  EXPECT_EQ(dir_.Read("T.DAT").size(), 140010u);

  // A read past the end is an error, not a short record.
  EXPECT_EQ(ReadFileAt(f, 140000, back.data(), 11), 10070);
  EXPECT_EQ(ReadFileAt(f, 140000, back.data(), 10), 0);
  // A write cut short by a full disk.
  env_.Reset();
  env_.plan.short_write_at = 1;
  env_.plan.short_write_bytes = 3;
  EXPECT_EQ(WriteFileAt(f, 0, big.data(), 4), 10075);
  env_.plan = {};
  // A write of nothing does not cut the file.
  EXPECT_EQ(WriteFileAt(f, 0, big.data(), 0), 0);
  EXPECT_EQ(dir_.Read("T.DAT").size(), 140010u);
  FileClose(f);
}

TEST_F(FileIoTest, FillerInBlocks) {
  FileHandle* f = Handle("F.DAT");
  ASSERT_EQ(FileCreate(f), 0);
  settings.filler = 0xE5;
  env_.Reset();
  const uint32_t count = 2 * kFillerBlock + 452;
  ASSERT_EQ(WriteFiller(f, 2, count), 0);
  EXPECT_EQ(env_.writes, 3);  // two whole blocks and 452 bytes
  std::string bytes = dir_.Read("F.DAT");
  EXPECT_EQ(bytes, std::string(2, '\0') + std::string(count, '\xE5'));
  // A filler of an index record of the largest keys goes out in one write.
  env_.Reset();
  ASSERT_EQ(WriteFiller(f, 0, 10 * (6 + 62 * (30 + 9))), 0);
  EXPECT_EQ(env_.writes, 1);
  FileClose(f);
}

TEST_F(FileIoTest, FlushDuplicatesOrReopens) {
  FileHandle* f = Handle("S.DAT");
  ASSERT_EQ(FileCreate(f), 0);
  const uint8_t abc[3] = {'a', 'b', 'c'};
  ASSERT_EQ(WriteFileAt(f, 0, abc, 3), 0);
  env_.Reset();
  EXPECT_EQ(FlushToDisk(f, true, false), 0);
  EXPECT_EQ(env_.opens, 0);

  // No handle left for the duplicate: a network file cannot be reopened.
  env_.plan.fail_duplicate = 1;
  EXPECT_EQ(FlushToDisk(f, true, false), 10150);
  EXPECT_EQ(env_.opens, 0);
  // Any other file is closed and opened again, at its end when asked.
  EXPECT_EQ(FlushToDisk(f, false, true), 0);
  EXPECT_EQ(env_.opens, 1);
  EXPECT_EQ(env_.open_modes.back(), 0x02);
  EXPECT_GE(f->handle, 0);
  uint32_t done = 0;
  ASSERT_EQ(FileWrite(f, "d", 1, &done), 0);
  EXPECT_EQ(dir_.Read("S.DAT"), "abcd");
  FileClose(f);
}

// Names longer than 64 characters are common on Linux and are kept whole; a
// name too long for the host is refused, never cut to another file's name.
TEST_F(FileIoTest, LongNamesKeptWholeOrRefused) {
  std::string deep = std::string(70, 'd');
  dir_.MakeDir(deep);
  FileHandle* f = Handle(deep + "/LONG.DAT");
  ASSERT_GT(FileName(*f).size(), 64u);
  ASSERT_EQ(FileCreate(f), 0);
  FileClose(f);
  EXPECT_TRUE(dir_.Exists(deep + "/LONG.DAT"));

  // "./" repeated past the limit: a cut name would end inside "TOOLONG".
  std::string prefix = dir_.path() + "/";
  size_t repeats = (kMaxFileName - prefix.size()) / 2;
  std::string name = prefix;
  for (size_t i = 0; i < repeats; ++i) name += "./";
  name += "TOOLONG.DAT";
  ASSERT_GT(name.size(), kMaxFileName);
  FileHandle refused;
  InitFileHandle(&refused, name);
  EXPECT_TRUE(refused.name_refused);
  EXPECT_EQ(FileCreate(&refused), 9900);
  EXPECT_EQ(FileOpen(&refused, false), 9903);
  EXPECT_EQ(FileDelete(name), 9903);
  int16_t error = 0;
  EXPECT_FALSE(FileExists(name, &error));
  int entries = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir_.path())) {
    (void)e;
    ++entries;
  }
  EXPECT_EQ(entries, 1);  // only the deep directory
}

}  // namespace
}  // namespace filer
