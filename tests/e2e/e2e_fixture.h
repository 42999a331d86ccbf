// The end-to-end fixture: the built programs run as processes on a sample
// BBS made by the built kelvos-mkbbs, with the environment it prints; each
// run's final screen is read from its KELVOS_SCREEN_DUMP file.
#ifndef KELVOS_TESTS_E2E_E2E_FIXTURE_H_
#define KELVOS_TESTS_E2E_E2E_FIXTURE_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/test_support.h"
#include "tools/sample_bbs.h"

namespace kelvos_e2e {

// A word of the POSIX shell with its single quotes taken off.
inline std::string Unquote(std::string_view word) {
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
inline std::vector<std::string> Words(std::string_view line) {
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
inline std::u32string Decode(std::string_view s) {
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
    int code = kelvos_test::RunProgram(kelvos_test::BuiltProgram("tools/kelvos-mkbbs"),
                                       {tmp_.File("bbs")}, tmp_.path(), {}, {}, &out, &err);
    ASSERT_EQ(code, 0) << err;
    // "# ..." lines, "export NAME=value" lines, then "cd DIR && kelvo2nd LOG".
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
      if (line.starts_with("# ")) continue;  // what the net kind means, the other nodes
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
    ASSERT_EQ(env_.size(), 5u) << out;  // the sample's four, COMSPEC
    ASSERT_EQ(dir_, tmp_.File("bbs")) << out;
    ASSERT_EQ(log_, tools::kSampleLogPath) << out;
    // The sample's node has COM1: no run may reach a serial device of the
    // machine, so its line is a device that is not there unless a test gives
    // it one.
    env_.push_back("KELVOS_COM1=" + tmp_.File("no-such-line"));
  }

  // Sets NAME=value in the sample's environment from now on (value "" unsets
  // it).
  void SetVar(const std::string& name, const std::string& value) {
    std::erase_if(env_, [&](const std::string& v) { return v.starts_with(name + "="); });
    env_.push_back(name + "=" + value);
  }

  // The node's COM1 from now on: a caller's address (tools/scripted_caller.h).
  void SetLine(const std::string& address) {
    std::erase_if(env_, [](const std::string& v) { return v.starts_with("KELVOS_COM1="); });
    env_.push_back("KELVOS_COM1=" + address);
  }
  // The host path of a DOS path of the sample.
  std::string HostPath(std::string_view dos_path) const {
    tools::SampleBbs bbs;
    bbs.dir = dir_;
    return tools::SampleHostPath(bbs, dos_path);
  }

  // Runs a built program from the sample's directory with the sample's
  // environment; the final screen goes to screen_, its standard error to
  // stderr_.
  int Run(const std::string& program, const std::vector<std::string>& args) {
    std::string dump_file = tmp_.File("screen.txt");
    std::vector<std::string> env = env_;
    env.push_back("KELVOS_SCREEN_DUMP=" + dump_file);
    std::string out;
    std::string& err = stderr_;
    err.clear();
    int code = kelvos_test::RunProgram(kelvos_test::BuiltProgram(program), args, dir_, env, {},
                                       &out, &err);
    screen_ = Screen();
    std::string problem = Screen::Parse(tmp_.Read("screen.txt"), &screen_);
    EXPECT_EQ(problem, "") << program << " left no proper screen dump; stdout: " << out
                           << " stderr: " << err;
    if (!problem.empty()) screen_ = Screen::Blank();
    return code;
  }

  // What kelvos-mkbbs says of the sample's databases: the caller's figures
  // (--caller), a file's record (--file; "" when it is not there).
  std::string CallerFigures() { return Mkbbs({"--caller", dir_}); }
  std::string FileInDatabase(std::string_view name) {
    return Mkbbs({"--file", dir_, std::string(name)});
  }
  std::string Mkbbs(const std::vector<std::string>& args) {
    std::string out;
    kelvos_test::RunProgram(kelvos_test::BuiltProgram("tools/kelvos-mkbbs"), args, tmp_.path(),
                            env_, {}, &out);
    return out;
  }

  // Both databases pass kelvos-dbcheck with their key rules.
  void ExpectDatabasesClean() {
    for (const char* kind : {"files", "users"}) {
      std::string out;
      std::string name = std::string(kind) == "files" ? std::string(tools::kSampleFileDbName)
                                                      : std::string(tools::kSampleUserDbName);
      EXPECT_EQ(kelvos_test::RunProgram(kelvos_test::BuiltProgram("tools/kelvos-dbcheck"),
                                        {"--kind", kind, name}, tmp_.path(), env_, {}, &out),
                0)
          << out;
    }
  }

  void ExpectShows(std::initializer_list<Placed> texts) {
    for (const Placed& p : texts) EXPECT_TRUE(screen_.Shows(p.text, p.row, p.col, p.attr));
  }

  kelvos_test::TempDir tmp_;
  std::vector<std::string> env_;
  std::string dir_, log_;
  Screen screen_;
  std::string stderr_;
};

}  // namespace kelvos_e2e

#endif  // KELVOS_TESTS_E2E_E2E_FIXTURE_H_
