/*
 * Checks how a typed answer becomes an area number and how the upload question talks with the
 * caller. AskUploadArea runs against a ScriptedLine that feeds the keys and keeps what is sent, so
 * both the chosen area and the exact echo are compared. The existing areas and the permitted ones
 * reach the question through frame::bbs, so WriteAreas and SetLevel have to come before the call.
 * Once the script is used up the carrier counts as lost, which ends a question that would
 * otherwise be asked again.
 */
#include "pre/area_question.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/pre/pre_fixture.h"

namespace {

using pre_test::ScriptedLine;

// Spaces may surround the number but not split it: after them come one optional sign, an optional
// "$" for hex, and at least one digit. No number is nullopt and not 0, as 0 can be typed. Negative
// values wrap, so -1 becomes 65535.
TEST(AnswerNumberTest, ReadsSignsHexAndSpacesToTheLow16Bits) {
  struct Case {
    const char* answer;
    std::optional<uint16_t> value;
  } cases[] = {
      {"5", 5},
      {" 7 ", 7},
      {"  12", 12},
      {"+5", 5},
      {"$A", 10},
      {"$a", 10},
      {"+$A", 10},
      {"$FFFF", 65535},
      {"-1", 65535},
      {"-$1", 65535},
      {"99999", 34463},  // 99999 - 65536
      {"00003", 3},
      {"", std::nullopt},
      {"?", std::nullopt},
      {"   ", std::nullopt},
      {"+", std::nullopt},
      {"$", std::nullopt},
      {"-$", std::nullopt},
      {"1 2", std::nullopt},
      {"5x", std::nullopt},
      {"$G", std::nullopt},
      {"A", std::nullopt},
      {"+ 5", std::nullopt},
      {"--5", std::nullopt},
      {"5-", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(pre::AnswerNumber(c.answer), c.value) << c.answer;
}

// Ten areas; the caller may upload to 1, 3, 5, 7 and 10 (and to 12, which
// the BBS does not have).
class AskUploadAreaTest : public pre_test::PreTest {
 protected:
  void SetUp() override {
    PreTest::SetUp();
    std::vector<pre_test::Area> areas;
    for (int a = 1; a <= 10; ++a)
      areas.push_back({"Area " + std::to_string(a), "C:\\A\\", "", "", ""});
    // Also sets HighestFileArea to 10, which puts area 12 out of range even when the level permits
    // it.
    WriteAreas(areas);
  }
};

constexpr const char* kQuestion = "\r\n\r\n Save Upload's To Which Area (\"?\" For Choices)? ";
// Area 12 is permitted but absent here, because the list stops at HighestFileArea.
const std::string kList =
    "\r\n\r\n 1) - Area 1\r\n 3) - Area 3\r\n 5) - Area 5\r\n 7) - Area 7"
    "\r\n 10) - Area 10";

// Enter is ignored while the number is outside 1 to 10, so "12" must be erased by hand, each
// erasure sending "\b \b". A number in range but not permitted, such as 4, brings the question
// again. A lost carrier acts like a last Enter: "3" is accepted, "4" gives 0. In "000007" the 7 is
// dropped as the sixth character, Enter on area 0 does nothing, and the end of the script returns
// 0.
TEST_F(AskUploadAreaTest, AnswersAsTheCallerTypesThem) {
  struct Case {
    const char* what;
    std::string keys;  // the caller hangs up after the last one
    bool lost_at_start;
    uint16_t chosen;
    std::string sent;  // after the first question
  } cases[] = {
      {"a permitted area with Enter", "3\r", false, 3, "3"},
      {"\"?\" lists at once, then asks again", "?3\r", false, 3, "?" + kList + kQuestion + "3"},
      {"an area not permitted is asked again silently", "4\r3\r", false, 3,
       "4" + std::string(kQuestion) + "3"},
      {"Enter on an area above HighestFileArea is ignored", "12\r\b\b7\r", false, 7,
       "12\b \b\b \b7"},
      {"area 0 is no area", "0\r\b5\r", false, 5, "0\b \b5"},
      {"Enter on an empty answer is ignored", "\r5\r", false, 5, "5"},
      {"backspace on an empty answer sends nothing",
       "\b\x7F\x1C"
       "5\r",
       false, 5, "5"},
      {"8, 28 and 127 all erase",
       "1\b2\x1C"
       "3\x7F"
       "5\r",
       false, 5, "1\b \b2\b \b3\b \b5"},
      {"a sixth character is neither echoed nor kept", "000007\r", false, 0, "00000"},
      {"keys outside 29..126 are ignored", std::string("\x01\x1B\x80\xFF", 4) + "\x1D\b7\r", false,
       7, "\x1D\b \b7"},
      {"hex", "$A\r", false, 10, "$A"},
      {"a sign", "+5\r", false, 5, "+5"},
      {"spaces around the number", " 7 \r", false, 7, " 7 "},
      {"typed and the carrier lost: the area counts", "3", false, 3, "3"},
      {"typed, not permitted, and the carrier lost", "4", false, 0, "4"},
      {"\"?\" and the carrier lost: the list, the question, no area", "?", false, 0,
       "?" + kList + kQuestion},
      {"the carrier lost before any key", "", false, 0, ""},
      {"no caller line: one local key is taken", "3", true, 3, "3"},
      {"no caller line: one pass only", "9\r", true, 0, "9"},
  };
  for (const Case& c : cases) {
    SetLevel({}, {1, 3, 5, 7, 10, 12});
    ScriptedLine line(c.keys, c.lost_at_start);
    EXPECT_EQ(pre::AskUploadArea(line), c.chosen) << c.what;
    EXPECT_EQ(line.sent, kQuestion + c.sent) << c.what;
  }
}

// Download areas don't help here. "?" sends only the line end that precedes a list, and each
// number typed with Enter brings the question again, until all 8 keys are used.
TEST_F(AskUploadAreaTest, WithoutUploadAreasOnlyALostCarrierEndsTheQuestion) {
  SetLevel({1, 2, 3}, {});
  ScriptedLine line("?3\r1\r$A\r");
  EXPECT_EQ(pre::AskUploadArea(line), 0);
  EXPECT_EQ(line.keys_read(), 8u);
  EXPECT_EQ(line.sent, std::string(kQuestion) + "?\r\n" + kQuestion + "3" + kQuestion + "1" +
                           kQuestion + "$A" + kQuestion);
}

TEST_F(AskUploadAreaTest, ListingAnAreaMissingFromFileAreaDatStopsTheRun) {
  // HighestFileArea says 11, FILEAREA.DAT has 10 records.
  frame::bbs.main_config.SetHighestFileArea(11);
  // Area 11 is within HighestFileArea, so the list tries to read its record, which the file does
  // not have.
  SetLevel({}, {10, 11});
  ScriptedLine line("?");
  EXPECT_EQ(frame_test::EndCode([&] { pre::AskUploadArea(line); }), 100);
  // Area 10 is sent before the failing read, so the list goes out entry by entry.
  EXPECT_EQ(line.sent, std::string(kQuestion) + "?\r\n\r\n 10) - Area 10");
}

}  // namespace
