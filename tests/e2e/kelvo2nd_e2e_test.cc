// The built programs run as processes on a sample BBS made by the built
// kelvos-mkbbs, with the environment it prints; each run's final screen is
// read from its KELVOS_SCREEN_DUMP file.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/tcp_caller.h"
#include "tests/support/test_support.h"
#include "tools/sample_bbs.h"

namespace {

using kelvos_test::BuiltProgram;
using kelvos_test::RunProgram;
using kelvos_test::TempDir;

// A word of the POSIX shell with its single quotes taken off.
std::string Unquote(std::string_view word) {
  std::string text;
  bool quoted = false;
  for (size_t i = 0; i < word.size(); ++i) {
    char c = word[i];
    if (c == '\'') {
      quoted = !quoted;
    } else if (c == '\\' && !quoted && i + 1 < word.size()) {
      text += word[++i];
    } else {
      text += c;
    }
  }
  return text;
}

// Splits a shell line at unquoted blanks.
std::vector<std::string> Words(std::string_view line) {
  std::vector<std::string> words;
  std::string word;
  bool quoted = false, any = false;
  for (char c : line) {
    if (c == '\'') quoted = !quoted;
    if (c == ' ' && !quoted) {
      if (any) words.push_back(Unquote(word));
      word.clear();
      any = false;
    } else {
      word += c;
      any = true;
    }
  }
  if (any) words.push_back(Unquote(word));
  return words;
}

// The code points of a UTF-8 text.
std::u32string Decode(std::string_view s) {
  std::u32string out;
  for (size_t i = 0; i < s.size();) {
    uint8_t b = uint8_t(s[i]);
    int n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    char32_t c = n == 1 ? b : n == 2 ? b & 0x1F : n == 3 ? b & 0x0F : b & 0x07;
    for (int k = 1; k < n && i + size_t(k) < s.size(); ++k)
      c = (c << 6) | (uint8_t(s[i + k]) & 0x3F);
    out += c;
    i += size_t(n);
  }
  return out;
}

// A screen dump: 25 lines of 80 characters, then 25 lines of 160 hex digits.
struct Screen {
  std::vector<std::string> text;  // UTF-8, as dumped
  std::vector<std::u32string> cells;
  std::vector<std::string> attrs;

  // Empty when the dump has the format; otherwise what is wrong with it.
  static std::string Parse(const std::string& dump, Screen* screen) {
    std::istringstream in(dump);
    std::string line;
    std::vector<std::string> lines;
    while (std::getline(in, line)) lines.push_back(line);
    if (lines.size() != 50 || dump.empty() || dump.back() != '\n') {
      return "dump of " + std::to_string(lines.size()) + " lines";
    }
    for (int r = 0; r < 25; ++r) {
      std::u32string cells = Decode(lines[size_t(r)]);
      if (cells.size() != 80) return "row " + std::to_string(r + 1) + " is not 80 characters";
      const std::string& a = lines[size_t(25 + r)];
      if (a.size() != 160 || a.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
        return "attribute line " + std::to_string(r + 1) + " is not 160 hex digits";
      }
      screen->text.push_back(lines[size_t(r)]);
      screen->cells.push_back(cells);
      screen->attrs.push_back(a);
    }
    return "";
  }

  // An empty screen, for a run that left no dump to check.
  static Screen Blank() {
    Screen s;
    s.text.assign(25, std::string(80, ' '));
    s.cells.assign(25, std::u32string(80, U' '));
    s.attrs.assign(25, std::string(160, '0'));
    return s;
  }

  int Attr(int row, int col) const {
    return std::stoi(attrs[size_t(row - 1)].substr(size_t(col - 1) * 2, 2), nullptr, 16);
  }

  // Whether text (ASCII) stands at row, col in attr.
  ::testing::AssertionResult Shows(std::string_view want, int row, int col, int attr) const {
    const std::u32string& cells_of_row = cells[size_t(row - 1)];
    for (size_t i = 0; i < want.size(); ++i) {
      size_t c = size_t(col - 1) + i;
      if (c >= 80 || cells_of_row[c] != char32_t(uint8_t(want[i])) ||
          Attr(row, int(c) + 1) != attr) {
        return ::testing::AssertionFailure()
               << "\"" << want << "\" in attribute " << attr << " not at row " << row << ", column "
               << col << "; the row reads \"" << text[size_t(row - 1)] << "\", attributes "
               << attrs[size_t(row - 1)];
      }
    }
    return ::testing::AssertionSuccess();
  }

  bool RowBlank(int row) const {
    return cells[size_t(row - 1)].find_first_not_of(U' ') == std::u32string::npos;
  }
};

struct Placed {
  int row, col, attr;
  std::string_view text;
};

class E2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string out, err;
    int code = RunProgram(BuiltProgram("tools/kelvos-mkbbs"), {tmp_.File("bbs")}, tmp_.path(), {},
                          {}, &out, &err);
    ASSERT_EQ(code, 0) << err;
    // "export NAME=value" lines, then "cd DIR && kelvo2nd LOG".
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
      std::vector<std::string> words = Words(line);
      if (words.size() == 2 && words[0] == "export") {
        env_.push_back(words[1]);
      } else if (words.size() == 5 && words[0] == "cd" && words[2] == "&&" &&
                 words[3] == "kelvo2nd") {
        dir_ = words[1];
        log_ = words[4];
      } else {
        ADD_FAILURE() << "unexpected line from kelvos-mkbbs: " << line;
      }
    }
    ASSERT_EQ(env_.size(), 4u) << out;
    ASSERT_EQ(dir_, tmp_.File("bbs")) << out;
    ASSERT_EQ(log_, tools::kSampleLogPath) << out;
    // The sample's node has COM1: no run may reach a serial device of the
    // machine, so its line is a device that is not there unless a test gives
    // it one.
    env_.push_back("KELVOS_COM1=" + tmp_.File("no-such-line"));
  }

  // Runs a built program from the sample's directory with the sample's
  // environment; the final screen goes to screen_.
  int Run(const std::string& program, const std::vector<std::string>& args) {
    std::string dump_file = tmp_.File("screen.txt");
    std::vector<std::string> env = env_;
    env.push_back("KELVOS_SCREEN_DUMP=" + dump_file);
    std::string out, err;
    int code = RunProgram(BuiltProgram(program), args, dir_, env, {}, &out, &err);
    screen_ = Screen();
    std::string problem = Screen::Parse(tmp_.Read("screen.txt"), &screen_);
    EXPECT_EQ(problem, "") << program << " left no proper screen dump; stdout: " << out
                           << " stderr: " << err;
    if (!problem.empty()) screen_ = Screen::Blank();
    return code;
  }

  void ExpectShows(std::initializer_list<Placed> texts) {
    for (const Placed& p : texts) EXPECT_TRUE(screen_.Shows(p.text, p.row, p.col, p.attr));
  }

  TempDir tmp_;
  std::vector<std::string> env_;
  std::string dir_, log_;
  Screen screen_;
};

TEST_F(E2eTest, Kelvo2ndWithoutArgumentShowsItsUsage) {
  EXPECT_EQ(Run("post/kelvo2nd", {}), 0);
  ExpectShows({
      {4, 1, 10, "                                K E L V O 2 N D  "},
      {5, 1, 13, "  BiModem To WC! 3.xx File Conversion Utility   "},
      {6, 1, 10, "              Version 4.05 - For the Wildcat! 3.xx (ONLY) BBS System."},
      {13, 1, 12, "   ERROR! "},
      {13, 11, 14, " You must pass this program 1 parameter."},
      {14, 11, 14, " 1): "},
      {14, 16, 15, " Full path to the BIMODEM.LOG file."},
  });
}

TEST_F(E2eTest, Kelvo1stWithoutArgumentShowsItsUsage) {
  EXPECT_EQ(Run("pre/kelvo1st", {}), 0);
  ExpectShows({
      {3, 25, 10, "        K E L V O 1 S T "},
      {5, 1, 11, " Wc30 To Bimodem.Cfg Conversion Utility - "},
      {10, 1, 12, " ERROR   - Invalid Number Of Parameters"},
      {11, 1, 14, " Syntax: KELVO1ST [d:][path]BiModem.Cfg"},
      {20, 5, 15, "      You must tell it where to update BiModem's Configuration File"},
  });
}

TEST_F(E2eTest, Kelvo2ndWalksTheSampleLog) {
  EXPECT_EQ(Run("post/kelvo2nd", {log_}), 0);
  ExpectShows({
      {10, 1, 14, "Processing: "},
      {10, 13, 15, tools::kSampleCallerName},
  });
  EXPECT_TRUE(screen_.RowBlank(20)) << "error row: " << screen_.text[19];
  // The cancelled upload is in the node's activity log.
  EXPECT_NE(tmp_.Read("bbs/ACTIVITY.001")
                .find("      * Upload cancelled by caller for file: "
                      "C:\\FILES\\UPLOADS\\ABORT\\BIGDEMO.ZIP\r\n"),
            std::string::npos)
      << tmp_.Read("bbs/ACTIVITY.001");
  // KELVO1ST's answer stays for the next run.
  EXPECT_EQ(tmp_.Read("bbs/KELVO.001"), std::string("\5\0", 2));
}

// The downloads of the log counted, logged and added to the caller's record;
// both databases pass the checker with their key rules.
TEST_F(E2eTest, Kelvo2ndBooksTheDownloadsAndTheCallersStatistics) {
  std::string before, after;
  ASSERT_EQ(RunProgram(BuiltProgram("tools/kelvos-mkbbs"), {"--caller", dir_}, tmp_.path(), env_,
                       {}, &before),
            0);
  EXPECT_EQ(Run("post/kelvo2nd", {log_}), 0);
  EXPECT_TRUE(screen_.RowBlank(20)) << "error row: " << screen_.text[19];
  ExpectShows({
      {13, 1, 14, "File: "},
      {13, 7, 15, "PKZ204G.EXE"},
      {17, 1, 11, "User: "},
      {17, 7, 15, tools::kSampleCallerName},
      {18, 1, 10, "D/Load stats updated."},
  });
  std::string activity = tmp_.Read("bbs/ACTIVITY.001");
  for (const char* line :
       {"      * File [Tetrix.zip] downloaded from (Area 2) via BiModem (CPS = 235)\r\n",
        "      * File [PKZ204G.EXE] downloaded from (Area 3) via BiModem (CPS = 229)\r\n"}) {
    EXPECT_NE(activity.find(line), std::string::npos) << activity;
  }
  ASSERT_EQ(RunProgram(BuiltProgram("tools/kelvos-mkbbs"), {"--caller", dir_}, tmp_.path(), env_,
                       {}, &after),
            0);
  // TETRIX.ZIP (6144 bytes) and PKZ204G.EXE (4096): 2 files, 10 KB.
  EXPECT_EQ(before,
            "WALTER PENROSE: uploads 12 files 410 KB, downloads 57 files 1880 KB (second counts "
            "57 files 1880 KB)\n");
  EXPECT_EQ(after,
            "WALTER PENROSE: uploads 12 files 410 KB, downloads 59 files 1890 KB (second counts "
            "59 files 1890 KB)\n");
  for (const char* kind : {"files", "users"}) {
    std::string out;
    std::string name = std::string(kind) == "files" ? std::string(tools::kSampleFileDbName)
                                                    : std::string(tools::kSampleUserDbName);
    EXPECT_EQ(RunProgram(BuiltProgram("tools/kelvos-dbcheck"), {"--kind", kind, name}, tmp_.path(),
                         env_, {}, &out),
              0)
        << out;
  }
}

TEST_F(E2eTest, Kelvo2ndSendsItsSummaryToTheCaller) {
  kelvos_e2e::TcpCaller caller([](kelvos_e2e::TcpCaller& c) { c.ReadToEnd(); });
  env_.push_back("KELVOS_COM1=" + caller.Setting());
  EXPECT_EQ(Run("post/kelvo2nd", {log_}), 0);
  caller.Finish();
  // Every byte of the summary, then the line was given up.
  EXPECT_EQ(caller.Seen(),
            "\r\n"
            "\r\nKelvos 4.05, BiModem to WC! 3.xx  File Conversion Complete! "
            "\r\nYour Upload/Download File And User Statistics Have Been Updated ");
}

TEST_F(E2eTest, Kelvo2ndWithoutHandoffFileStops) {
  ASSERT_EQ(std::remove(tmp_.File("bbs/KELVO.001").c_str()), 0);
  EXPECT_EQ(Run("post/kelvo2nd", {log_}), 0);
  ExpectShows({{8, 7, 15, "ERROR - KELVO001does not exist in this directory"}});
  EXPECT_TRUE(screen_.RowBlank(10)) << "processing began: " << screen_.text[9];
}

TEST_F(E2eTest, Kelvo2ndWithoutMainConfigStops) {
  ASSERT_EQ(std::remove(tmp_.File("bbs/MAKEWILD.DAT").c_str()), 0);
  EXPECT_EQ(Run("post/kelvo2nd", {log_}), 0);
  // No filer operation has run: the error number shown is 0.
  ExpectShows({
      {20, 1, 12, "* ERROR * "},
      {20, 11, 15, "ERROR - MAKEWILD.DAT does not exist in this directory!0"},
  });
}

TEST_F(E2eTest, KelvoPwEndsWithExitCodeZero) { EXPECT_EQ(Run("pwlist/kelvopw", {}), 0); }

}  // namespace
