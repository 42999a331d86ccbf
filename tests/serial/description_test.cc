/*
 * Plays a caller who types an upload description over a scripted UART on COM1, and compares both
 * the returned text and the exact bytes echoed. The dialogue blocks while it waits for keys, so it
 * runs on a second thread while the test feeds the chip. Two smaller tests cover a program without
 * a caller line and the trimming of the result.
 */
#include "serial/description.h"

#include <gtest/gtest.h>

#include <future>
#include <string>

#include "frame/config.h"
#include "frame/program.h"
#include "host/screen.h"
#include "host/uart.h"
#include "serial/caller.h"
#include "serial/com_port.h"
#include "tests/serial/serial_fixture.h"

namespace serial {
namespace {

using serial_test::TakeSent;
using serial_test::WaitUntil;

// In code page 437 these bytes draw a line with a corner at each end, 60 columns apart from inside
// to inside. It starts after 13 blanks, so the entry field below covers columns 15 to 74.
const std::string kFrame =
    "\r\n             \xDA\xC4\xC4\xC4\xC4      Please Enter Your File Description Here!     "
    "\xC4\xC4\xC4\xC4\xC4\xBF\r\n";

// One dialogue: the keys sent, and the text and echo they must give.
struct EntryCase {
  const char* what;
  std::string file_name;
  std::string keys;
  bool hang_up;  // the caller hangs up once the keys are taken in
  std::string description;
  std::string echo;  // what the caller sees after the frame line
};

void PrintTo(const EntryCase& c, std::ostream* os) { *os << c.what; }

// As many letters as a description can hold.
const std::string k60(60, 'a');

// The name and its colon are padded to 14 columns, so typing starts under the frame. An erased
// letter is echoed as backspace, blank, backspace. Literals are split after \x7f because the hex
// escape would otherwise take in the letters that follow. In the 61-letter case 'z' is refused,
// the backspace removes the 60th 'a' and 'b' takes its place.
const EntryCase kEntryCases[] = {
    {"five letters and Enter do nothing; a sixth is accepted", "FOO.ZIP", "abcde\rf\r", false,
     "abcdef", "FOO.ZIP:      abcdef"},
    {"backspace on an empty line sends nothing", "FOO.ZIP",
     "\bab\x7f"
     "cdefg\r",
     false, "acdefg", "FOO.ZIP:      ab\b \bcdefg"},
    {"29 to 31 are letters, 27 is ignored, 28 erases", "THIRTEEN.CHR",
     "\x1d\x1e\x1f\x1b"
     "q\x1c"
     "xyz\r",
     false, "\x1d\x1e\x1fxyz", "THIRTEEN.CHR: \x1d\x1e\x1fq\b \bxyz"},
    {"no blanks after a name of 13 characters or more", "LONGERNAME20CHAR.ZIP", "desc12\r", false,
     "desc12", "LONGERNAME20CHAR.ZIP:desc12"},
    {"the 61st letter is neither echoed nor stored; backspace still works", "A.B", k60 + "z\bb\r",
     false, std::string(59, 'a') + "b", "A.B:          " + k60 + "\b \bb"},
    {"other keys are ignored", "X", std::string("\x01\x09\x0a\x80\xff", 5) + "ok then\r", false,
     "ok then", "X:            ok then"},
    {"hanging up in the middle discards what was typed", "FOO.ZIP", "abcdefg", true, kNoDescription,
     "FOO.ZIP:      abcdefg"},
};

class DescriptionTest : public ::testing::TestWithParam<EntryCase> {
 protected:
  void SetUp() override {
    host::ResetScreen();
    frame::program = frame::Program::kKelvo2nd;
  }
  host::ScriptedUart* uart_ = host::InstallScriptedUart(1);
};

TEST_P(DescriptionTest, KeySequence) {
  const EntryCase& c = GetParam();
  // StartCallerLine needs the port number, so it is set first.
  frame::bbs.port_number = 1;
  StartCallerLine();
  CarrierLost = true;  // left from an earlier entry; the dialogue clears it
  auto entry = std::async(std::launch::async, [&] { return EnterUploadDescription(c.file_name); });
  uart_->Receive(c.keys);
  if (c.hang_up) {
    // Both the chip and the driver's queue must be empty before the carrier drops, or the hang-up
    // could overtake keys not yet read.
    ASSERT_TRUE(WaitUntil([&] { return uart_->ReceivePending() == 0 && ComRxEmpty(); }));
    // Still running after the last key: it is the lost carrier that ends the dialogue.
    EXPECT_EQ(entry.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
    uart_->SetCarrier(false);
  }
  ASSERT_EQ(entry.wait_for(std::chrono::seconds(5)), std::future_status::ready) << c.what;
  EXPECT_EQ(entry.get(), c.description) << c.what;
  EXPECT_EQ(TakeSent(uart_, kFrame.size() + c.echo.size()), kFrame + c.echo) << c.what;
}

INSTANTIATE_TEST_SUITE_P(Keys, DescriptionTest, ::testing::ValuesIn(kEntryCases));

TEST(DescriptionWithoutLineTest, NoDialogue) {
  frame::program = frame::Program::kKelvo2nd;
  StartCallerLine();  // port number 0
  EXPECT_EQ(EnterUploadDescription("FOO.ZIP"), kNoDescription);
}

// Inputs with a NUL inside are built with an explicit length, since a plain literal would end at
// the NUL. Leading blanks and inner NULs stay.
TEST(TrimTrailingTest, BlanksAndNulsAtTheEnd) {
  struct {
    std::string in, out;
  } cases[] = {
      {std::string("a b  \0", 6), "a b"},
      {"   ", ""},
      {"", ""},
      {std::string("\0 \0", 3), ""},
      {"kept", "kept"},
      {std::string(" x\0y ", 5), std::string(" x\0y", 4)},
  };
  for (auto& c : cases) {
    std::string text = c.in;
    TrimTrailing(&text);
    EXPECT_EQ(text, c.out);
  }
}

}  // namespace
}  // namespace serial
