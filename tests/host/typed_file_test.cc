/*
 * Drives fixed-length record files on a temporary directory mapped as drive C and checks the code
 * each operation returns, 0 meaning success. The fixture gives each test its own directory and
 * resets the process-wide settings that tests change. Disk faults come from a FaultEnv wrapped
 * around the default Env and made current before the file is opened.
 */
#include "host/typed_file.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <string>

#include "host/dos_error.h"
#include "host/env.h"
#include "tests/support/fault_env.h"
#include "tests/support/test_support.h"

namespace host {
namespace {

constexpr size_t kLen = 6;

class TypedFileTest : public ::testing::Test {
 protected:
  void SetUp() override { setenv("KELVOS_DRIVE_C", dir_.path().c_str(), 1); }
  // A test's FaultEnv is a local, already destroyed when this runs, so the current Env must stop
  // pointing at it. The mode is restored because a leftover 0x05 would make later opens fail.
  void TearDown() override {
    SetCurrentEnv(nullptr);
    SetCriticalErrorHandler(nullptr);
    file_mode = kOpenReadWrite;
  }
  kelvos_test::TempDir dir_;
};

TEST_F(TypedFileTest, RecordsRoundTripAndShortReadIs100) {
  EXPECT_EQ(file_mode, kOpenReadWrite);
  TypedFile f(kLen);
  f.Assign("C:\\DATA.DAT");
  ASSERT_EQ(f.Rewrite(), 0);
  ASSERT_EQ(f.Write("rec-0."), 0);
  ASSERT_EQ(f.Write("rec-1."), 0);
  ASSERT_EQ(f.Reset(), 0);  // closes and reopens at record 0
  char got[kLen];
  ASSERT_EQ(f.Read(got), 0);
  EXPECT_EQ(std::string(got, kLen), "rec-0.");
  ASSERT_EQ(f.Seek(1), 0);
  ASSERT_EQ(f.Read(got), 0);
  EXPECT_EQ(std::string(got, kLen), "rec-1.");
  EXPECT_EQ(f.Read(got), kIoDiskRead);  // past the end
  ASSERT_EQ(f.Close(), 0);
  EXPECT_EQ(dir_.Read("DATA.DAT"), "rec-0.rec-1.");

  dir_.Write("PART.DAT", "rec-0.re");  // the last record is cut
  f.Assign("C:\\part.dat");
  ASSERT_EQ(f.Reset(), 0);
  // The 8 bytes hold one whole record; the 2 left over do not count as one, so the second Read
  // fails as at the end of the file.
  ASSERT_EQ(f.Read(got), 0);
  EXPECT_EQ(f.Read(got), kIoDiskRead);
}

TEST_F(TypedFileTest, FailedOpenGivesDosCodeAndClosedFileGives103) {
  TypedFile f(kLen);
  char rec[kLen] = {};
  EXPECT_EQ(f.Read(rec), kIoFileNotOpen);
  EXPECT_EQ(f.Write(rec), kIoFileNotOpen);
  EXPECT_EQ(f.Seek(0), kIoFileNotOpen);
  EXPECT_EQ(f.Close(), kIoFileNotOpen);

  f.Assign("C:\\MISSING.DAT");
  EXPECT_EQ(f.Reset(), kDosFileNotFound);
  f.Assign("C:\\NODIR\\MISSING.DAT");
  EXPECT_EQ(f.Reset(), kDosPathNotFound);
  EXPECT_EQ(f.Rewrite(), kDosPathNotFound);
  f.Assign("Q:\\MISSING.DAT");
  EXPECT_EQ(f.Reset(), kDosPathNotFound);
  EXPECT_FALSE(f.is_open());
  EXPECT_EQ(f.Read(rec), kIoFileNotOpen);

  dir_.Write("DATA.DAT", "abcdef");
  f.Assign("C:\\DATA.DAT");
  // The file exists, so the mode alone makes this open fail.
  file_mode = 0x05;  // no such access code
  EXPECT_EQ(f.Reset(), kDosInvalidAccess);
}

TEST_F(TypedFileTest, FullDiskIs101) {
  FaultEnv faults(DefaultEnv());
  SetCurrentEnv(&faults);
  TypedFile f(kLen);
  f.Assign("C:\\DATA.DAT");
  ASSERT_EQ(f.Rewrite(), 0);
  // The second write stores only "re", so the next record lands at offset 8 instead of 12, and the
  // file ends with 6 + 2 + 6 = 14 bytes. The fourth write adds nothing.
  faults.plan.short_write_at = 2;
  faults.plan.short_write_bytes = 2;
  faults.plan.disk_full_after_writes = 3;
  EXPECT_EQ(f.Write("rec-0."), 0);
  EXPECT_EQ(f.Write("rec-1."), kIoDiskWrite);
  EXPECT_EQ(f.Write("rec-2."), 0);
  EXPECT_EQ(f.Write("rec-3."), kIoDiskWrite);
  ASSERT_EQ(f.Close(), 0);
  EXPECT_EQ(dir_.Read("DATA.DAT"), "rec-0.rerec-2.");
}

int critical_code, critical_class;
void RecordCritical(int code, int error_class) {
  critical_code = code;
  critical_class = error_class;
}

TEST_F(TypedFileTest, DriveNotReadyIs152AndRaisesCriticalError) {
  dir_.Write("DATA.DAT", "abcdef");
  FaultEnv faults(DefaultEnv());
  SetCurrentEnv(&faults);
  SetCriticalErrorHandler(RecordCritical);
  TypedFile f(kLen);
  f.Assign("C:\\DATA.DAT");
  ASSERT_EQ(f.Reset(), 0);
  // Set only after the open, so that Read meets the fault on an open file.
  faults.plan.drive_not_ready = true;
  char rec[kLen];
  EXPECT_EQ(f.Read(rec), kIoDriveNotReady);
  EXPECT_EQ(critical_code, kCriticalDriveNotReady);
  EXPECT_EQ(critical_class, kErrorClassTemporary);
  EXPECT_EQ(f.Write(rec), kIoDriveNotReady);
  EXPECT_EQ(f.Reset(), kIoDriveNotReady);
}

TEST_F(TypedFileTest, FailedReadIs100) {
  dir_.Write("DATA.DAT", "abcdef");
  FaultEnv faults(DefaultEnv());
  SetCurrentEnv(&faults);
  faults.plan.fail_read_at = 1;
  TypedFile f(kLen);
  f.Assign("C:\\DATA.DAT");
  ASSERT_EQ(f.Reset(), 0);
  char rec[kLen];
  EXPECT_EQ(f.Read(rec), kIoDiskRead);
}

}  // namespace
}  // namespace host
