#include "filer/error.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <string>

namespace {

struct ClassCase {
  int16_t error;
  int16_t expected;
};

// Every row's edges and the numbers between and around the rows. 10110 lies
// inside the fatal range but is tested first as a conflict.
constexpr ClassCase kCases[] = {
    {0, 0},      {-1, 99},    {9899, 99},  {9900, 1},   {9901, 4},   {9902, 4},    {9903, 1},
    {9904, 4},   {9908, 4},   {9910, 4},   {9911, 99},  {9999, 99},  {10000, 4},   {10001, 3},
    {10003, 3},  {10009, 3},  {10010, 4},  {10011, 4},  {10109, 4},  {10110, 2},   {10111, 4},
    {10140, 4},  {10160, 4},  {10199, 4},  {10200, 1},  {10250, 1},  {10299, 1},   {10300, 4},
    {10310, 4},  {10311, 99}, {10314, 99}, {10315, 4},  {10316, 99}, {10320, 4},   {10322, 4},
    {10323, 99}, {10330, 2},  {10331, 99}, {10332, 2},  {10333, 99}, {10335, 2},   {10339, 99},
    {10340, 4},  {10342, 4},  {10343, 99}, {10345, 4},  {10355, 2},  {10356, 4},   {10357, 4},
    {10358, 99}, {10359, 2},  {10363, 2},  {10374, 2},  {10375, 4},  {10379, 4},   {10380, 2},
    {10389, 2},  {10390, 4},  {10391, 99}, {10393, 4},  {10396, 4},  {10397, 2},   {10398, 4},
    {10399, 99}, {10409, 99}, {10410, 1},  {10411, 4},  {10412, 4},  {10413, 1},   {10414, 99},
    {10420, 4},  {10425, 4},  {10430, 4},  {10431, 99}, {32767, 99}, {-32768, 99},
};

TEST(ErrorClassTest, ClassOfEveryRange) {
  for (const ClassCase& c : kCases) {
    filer_error = c.error;
    EXPECT_EQ(filer_error_class(), c.expected) << "error " << c.error;
  }
}

// Every invariant is stated under its number in the header of its file, in
// the order of the numbers, and has its few words; a header states no number
// beyond its file's last.
TEST(InvariantTest, EachIsStatedInTheHeaderOfItsFile) {
  const std::map<std::string, std::string> header_of = {
      {"DAT", "data_file.h"}, {"IX", "btree.h"}, {"VAR", "var_record.h"}, {"DIA", "dialogue.h"}};
  auto stated = [&](const std::string& file, int number) {
    std::ifstream in(std::string(KELVOS_SOURCE_DIR) + "/filer/" + header_of.at(file));
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    return text.find("\n//   " + file + "-" + std::to_string(number) + " ") != std::string::npos;
  };
  std::map<std::string, int> last;  // the last number of each file
  using filer::Invariant;
  EXPECT_STREQ(filer::InvariantName(Invariant::kNone), "");
  for (int i = int(Invariant::kNone) + 1; i <= int(Invariant::kDialogueSlots); ++i) {
    const std::string name = filer::InvariantName(Invariant(i));
    SCOPED_TRACE(name);
    EXPECT_STRNE(filer::InvariantText(Invariant(i)), "");
    const std::string file = name.substr(0, name.find('-'));
    ASSERT_EQ(header_of.count(file), 1u);
    const int number = std::stoi(name.substr(name.find('-') + 1));
    EXPECT_EQ(number, last[file] + 1) << "numbered in order";
    last[file] = number;
    EXPECT_TRUE(stated(file, number)) << header_of.at(file);
  }
  for (const auto& [file, number] : last) {
    EXPECT_FALSE(stated(file, number + 1)) << file << "-" << number + 1 << " stated, but unknown";
  }
}

}  // namespace
