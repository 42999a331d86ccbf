// The progress line of the database tools: shown only on a terminal, at
// most four updates a second, cleared at the end.
#include "tools/progress.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Fake {
  int64_t now = 1000;
  std::vector<std::string> written;
  tools::ProgressLine Line(bool shown) {
    return tools::ProgressLine(
        "kelvos-dbcheck", shown, [this] { return now; },
        [this](std::string_view bytes) { written.emplace_back(bytes); });
  }
};

TEST(ProgressLineTest, OffATerminalNothingIsWritten) {
  Fake fake;
  {
    tools::ProgressLine line = fake.Line(false);
    line.Update("checking key 1", 5, 10);
    line.End();
  }
  EXPECT_TRUE(fake.written.empty());
}

TEST(ProgressLineTest, PhaseAndPercentAtMostFourTimesASecond) {
  Fake fake;
  tools::ProgressLine line = fake.Line(true);
  line.Update("reading the data file", 0, 0);
  ASSERT_EQ(fake.written.size(), 1u);
  EXPECT_EQ(fake.written[0], "\rkelvos-dbcheck: reading the data file 0%\x1b[K");
  // A new phase as well waits for the quarter of a second to pass.
  line.Update("checking key 1", 1, 8);
  EXPECT_EQ(fake.written.size(), 1u);
  fake.now += 250;
  line.Update("checking key 1", 1, 4);
  ASSERT_EQ(fake.written.size(), 2u);
  EXPECT_EQ(fake.written[1], "\rkelvos-dbcheck: checking key 1 25%\x1b[K");
  // Within the phase: a second of updates, one every millisecond, of a
  // percentage that keeps changing, shows at most four of them.
  for (int ms = 1; ms <= 1000; ++ms) {
    ++fake.now;
    line.Update("checking key 1", 250 + ms * 3, 4000);
  }
  EXPECT_LE(fake.written.size(), 2u + 4u);
  EXPECT_GE(fake.written.size(), 2u + 3u);
  // An unchanged percentage is not written again, however late.
  const size_t shown = fake.written.size();
  fake.now += 10000;
  line.Update("checking key 1", 4000, 4000);
  EXPECT_EQ(fake.written.back(), "\rkelvos-dbcheck: checking key 1 100%\x1b[K");
  fake.now += 10000;
  line.Update("checking key 1", 4000, 4000);
  EXPECT_EQ(fake.written.size(), shown + 1);
  line.End();
  EXPECT_EQ(fake.written.back(), "\r\x1b[K");
  line.End();
  EXPECT_EQ(fake.written.size(), shown + 2) << "cleared once";
}

}  // namespace
