// Reads from the server through the direct descriptor, tried on a local
// disk: whatever the offset and length, the bytes are the file's, a read
// that reaches the end is short, and the length is the file's own.
#include "host/server_read.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "tests/support/test_support.h"

namespace host {
namespace {

TEST(ServerReadTest, ReadsTheFilesBytesAtAnyOffsetAndLength) {
  kelvos_test::TempDir dir;
  std::string bytes(70000, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = char(i * 7 % 251);
  dir.Write("F", bytes);
  int fd = ::open(dir.File("F").c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  EXPECT_FALSE(ReadsFromServer(fd));
  if (!OpenDirect(fd)) {
    ::close(fd);
    GTEST_SKIP() << "no direct I/O on the file system of " << dir.path();
  }
  ASSERT_TRUE(ReadsFromServer(fd));
  struct Case {
    off_t offset;
    size_t n;
    ssize_t expected;  // bytes read
  } cases[] = {
      {0, 3, 3},          {1, 1, 1},           {4095, 2, 2},
      {4096, 4096, 4096}, {100, 65520, 65520}, {4095, 65520, 65520},
      {69990, 100, 10},   {70000, 5, 0},       {90000, 5, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.offset) + "+" + std::to_string(c.n));
    std::string got(c.n, '?');
    ASSERT_EQ(ServerPread(fd, got.data(), c.n, c.offset), c.expected);
    if (c.expected > 0) {
      EXPECT_EQ(got.substr(0, size_t(c.expected)),
                bytes.substr(size_t(c.offset), size_t(c.expected)));
    }
  }
  // Another handle lengthens the file: the length asked for and a read
  // past the old end show it.
  int other = ::open(dir.File("F").c_str(), O_WRONLY);
  ASSERT_GE(other, 0);
  ASSERT_EQ(::pwrite(other, "xyz", 3, 70000), 3);
  int64_t length = 0;
  ASSERT_TRUE(RefreshLength(fd, &length));
  EXPECT_EQ(length, 70003);
  char tail[8] = {};
  EXPECT_EQ(ServerPread(fd, tail, sizeof tail, 69999), 4);
  EXPECT_EQ(std::string(tail, 4), bytes.substr(69999, 1) + "xyz");
  ::close(other);
  NoteClose(fd);
  EXPECT_FALSE(ReadsFromServer(fd));
  ::close(fd);
}

}  // namespace
}  // namespace host
