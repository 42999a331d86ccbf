#include "host/file_view.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "host/dos_error.h"
#include "tests/support/test_support.h"

namespace host {
namespace {

class FileViewTest : public ::testing::Test {
 protected:
  // The file F of `size` bytes 'a', opened twice: `reader` holds the view,
  // `writer` stands for another node's handle.
  void Make(size_t size) {
    dir_.Write("F", std::string(size, 'a'));
    reader_ = ::open(dir_.File("F").c_str(), O_RDONLY);
    writer_ = ::open(dir_.File("F").c_str(), O_RDWR);
    ASSERT_GE(reader_, 0);
    ASSERT_GE(writer_, 0);
  }
  ~FileViewTest() override {
    if (view_ >= 0) CloseFileView(view_);
    if (reader_ >= 0) ::close(reader_);
    if (writer_ >= 0) ::close(writer_);
  }
  std::string Read(uint32_t offset, uint32_t n, bool* ok) {
    std::string bytes(n, '?');
    *ok = ReadFileView(view_, offset, bytes.data(), n);
    return bytes;
  }

  kelvos_test::TempDir dir_;
  int reader_ = -1, writer_ = -1, view_ = -1;
};

TEST_F(FileViewTest, ShowsEveryWriteOfAnotherHandleAtOnce) {
  Make(600);
  ASSERT_EQ(OpenFileView(reader_, 504, &view_), kDosOk);
  bool ok = false;
  EXPECT_EQ(Read(0, 4, &ok), "aaaa");
  EXPECT_TRUE(ok);
  ASSERT_EQ(::pwrite(writer_, "\x01\xd0\x07", 3, 0), 3);
  ASSERT_EQ(::pwrite(writer_, "Z", 1, 503), 1);
  EXPECT_EQ(Read(0, 4, &ok), std::string("\x01\xd0\x07"
                                         "a",
                                         4));
  EXPECT_EQ(Read(503, 1, &ok), "Z");
  EXPECT_TRUE(ok);
  // Nothing past the view's length, nor from a view that is not there.
  Read(503, 2, &ok);
  EXPECT_FALSE(ok);
  char byte = 0;
  EXPECT_FALSE(ReadFileView(-1, 0, &byte, 1));
  EXPECT_FALSE(ReadFileView(15, 0, &byte, 1));
}

TEST_F(FileViewTest, NoViewWhereTheFileCannotHoldOne) {
  Make(100);
  int view = 7;
  EXPECT_EQ(OpenFileView(reader_, 101, &view), kDosInvalidFunction);  // shorter than asked
  EXPECT_EQ(view, -1);
  EXPECT_EQ(OpenFileView(reader_, 0, &view), kDosInvalidFunction);
  int pipe_ends[2];
  ASSERT_EQ(::pipe(pipe_ends), 0);
  EXPECT_EQ(OpenFileView(pipe_ends[0], 1, &view), kDosInvalidFunction);
  ::close(pipe_ends[0]);
  ::close(pipe_ends[1]);
  int directory = ::open(dir_.path().c_str(), O_RDONLY | O_DIRECTORY);
  EXPECT_EQ(OpenFileView(directory, 1, &view), kDosInvalidFunction);
  ::close(directory);
}

// Another process cutting the file: bytes past the new end read as 0; a
// file cut below the view's first page kills the view, not the process.
TEST_F(FileViewTest, FileCutUnderTheView) {
  Make(600);
  ASSERT_EQ(OpenFileView(reader_, 504, &view_), kDosOk);
  ASSERT_EQ(::ftruncate(writer_, 2), 0);
  bool ok = false;
  EXPECT_EQ(Read(0, 4, &ok), std::string("aa\0\0", 4));
  EXPECT_TRUE(ok);
  ASSERT_EQ(::ftruncate(writer_, 0), 0);
  // A prefetch is a hint only: of pages past the new end, beyond the view or
  // of no view it does nothing, and it raises no fault.
  PrefetchFileView(view_, 0, 504);
  PrefetchFileView(view_, 500, 8);
  PrefetchFileView(-1, 0, 1);
  PrefetchFileView(15, 0, 1);
  Read(0, 4, &ok);
  EXPECT_FALSE(ok);
  // Dead for good, also once the file is long again.
  ASSERT_EQ(::pwrite(writer_, std::string(600, 'b').data(), 600, 0), 600);
  Read(0, 4, &ok);
  EXPECT_FALSE(ok);
  CloseFileView(view_);
  view_ = -1;
  ASSERT_EQ(OpenFileView(reader_, 504, &view_), kDosOk);
  EXPECT_EQ(Read(0, 4, &ok), "bbbb");
  EXPECT_TRUE(ok);
}

}  // namespace
}  // namespace host
