#include <gtest/gtest.h>

#include <map>

#include "pwlist/password_list.h"

namespace pwlist {
namespace {

// Every character of code page 437 against the string module's upper-case
// function: the letters a to z and the accented small letters change, the
// rest (the capitals 0x8E, 0x8F, 0x90, 0x92, 0x99, 0x9A, 0xA5 among them)
// stays.
TEST(UpperCase437, EveryCharacter) {
  const std::map<int, int> changed = {
      {0x81, 0x9A}, {0x82, 0x90}, {0x83, 'A'}, {0x84, 0x8E}, {0x85, 'A'}, {0x86, 0x8F},
      {0x87, 0x80}, {0x88, 'E'},  {0x89, 'E'}, {0x8A, 'E'},  {0x8B, 'I'}, {0x8C, 'I'},
      {0x8D, 'I'},  {0x91, 0x92}, {0x93, 'O'}, {0x94, 0x99}, {0x95, 'O'}, {0x96, 'U'},
      {0x97, 'U'},  {0x98, 'Y'},  {0xA0, 'A'}, {0xA1, 'I'},  {0xA2, 'O'}, {0xA3, 'U'},
      {0xA4, 0xA5}, {0xA6, 'A'},  {0xA7, 'O'},
  };
  for (int c = 0; c < 256; ++c) {
    int want = c;
    if (c >= 'a' && c <= 'z') want = c - 'a' + 'A';
    if (auto it = changed.find(c); it != changed.end()) want = it->second;
    EXPECT_EQ(UpCase437(uint8_t(c)), want) << "character 0x" << std::hex << c;
  }
}

TEST(UpperCase437, TextCharacterByCharacter) {
  EXPECT_EQ(UpperCase437("gr\x81n-Pa\xa4"
                         "5"),
            "GR\x9AN-PA\xa5"
            "5");
  EXPECT_EQ(UpperCase437(""), "");
}

TEST(PasswordLine, NameCommaPasswordAsStored) {
  hostdb::FileRecord r;
  r.SetFileName("GAME.ZIP");
  r.SetPassword("secret");
  EXPECT_EQ(PasswordLine(r), "GAME.ZIP,secret");
  r.SetPassword("");
  EXPECT_EQ(PasswordLine(r), "GAME.ZIP,");
}

}  // namespace
}  // namespace pwlist
