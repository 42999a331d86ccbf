#include "serial/caller.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>

#include "frame/config.h"
#include "frame/program.h"
#include "host/keyboard.h"
#include "host/screen.h"
#include "host/signals.h"
#include "host/uart.h"
#include "serial/com_port.h"
#include "tests/serial/serial_fixture.h"
#include "tests/support/screen_text.h"
#include "tests/support/test_support.h"

namespace serial {
namespace {

using kelvos_test::ScreenShows;

// Without a serial port the run has no caller line.
class NoCallerLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host::ResetScreen();
    StartCallerLine();
    // The flag is a global that outlives a test. The tests expect SendToCaller to raise it, which
    // shows only if it starts out false.
    CarrierLost = false;
  }
};

TEST_F(NoCallerLineTest, PostTransferTextIsDroppedUnseen) {
  frame::program = frame::Program::kKelvo2nd;
  EXPECT_FALSE(RemoteActive);
  SendToCaller("\r\nHello caller");
  EXPECT_TRUE(CarrierLost);
  EXPECT_FALSE(ScreenShows("Hello caller"));
}

TEST_F(NoCallerLineTest, PreTransferTextIsShownLocally) {
  frame::program = frame::Program::kKelvo1st;
  SendToCaller("\r\nHello caller");
  EXPECT_TRUE(CarrierLost);
  // The leading CR LF moves the cursor from row 1 to row 2 before the text is written.
  EXPECT_EQ(host::ScreenRowText(2).substr(0, 12), "Hello caller");
  // Texts hold at most 255 characters: a longer one is cut, not split.
  SendToCaller("\r\n" + std::string(300, 'x'));
  // The x's run over several rows of 80 columns, so they are counted over the whole screen.
  size_t shown = 0;
  for (int row = 1; row <= host::kScreenRows; ++row) {
    for (char c : host::ScreenRowText(row)) shown += c == 'x';
  }
  // The CR LF takes two of the 255 characters, which leaves 253 of the 300 x's.
  EXPECT_EQ(shown, 253u);
  FinishCallerLine();
}

using serial_test::TakeSent;
using serial_test::WaitUntil;

// A caller on COM3, a scripted line; KELVO2ND unless a test says otherwise.
class CallerLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host::ResetScreen();
    frame::program = frame::Program::kKelvo2nd;
    frame::bbs.port_number = 3;
    StartCallerLine();
    ASSERT_TRUE(RemoteActive);
  }

  // Bytes from the caller, taken in by the driver before the call goes on.
  void CallerTypes(std::string_view bytes) {
    uart_->Receive(bytes);
    // Without this wait ReadCallerKey could look before the bytes have arrived and take a local
    // key first.
    ASSERT_TRUE(WaitUntil([&] { return uart_->ReceivePending() == 0; }));
  }

  // The initializer runs before SetUp, so the scripted UART is in place when StartCallerLine opens
  // COM3.
  host::ScriptedUart* uart_ = host::InstallScriptedUart(3);
};

TEST_F(CallerLineTest, TextGoesToTheCallerAndTheScreen) {
  for (auto variant : {frame::Program::kKelvo2nd, frame::Program::kKelvo1st}) {
    frame::program = variant;
    host::ResetScreen();
    SendToCaller("\r\nHello caller");
    EXPECT_EQ(TakeSent(uart_, 14), "\r\nHello caller");
    EXPECT_EQ(host::ScreenRowText(2).substr(0, 12), "Hello caller");
  }
  EXPECT_FALSE(CarrierLost);
}

TEST_F(CallerLineTest, TextWaitsUntilItFitsWhole) {
  uart_->SetTransmitterStuck(true);
  ComWriteString(std::string(200, 'x'));
  // The call blocks, hence the second thread. The checks up to the release of the transmitter are
  // EXPECTs: leaving the test early would make the future's destructor wait for a call that still
  // has no room.
  auto send = std::async(std::launch::async, [] { SendToCaller(std::string(100, 'y')); });
  EXPECT_EQ(send.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  // The transmit buffer holds 256 bytes and 200 are queued, so 56 are free, too few for the 100 of
  // the second text.
  EXPECT_EQ(ComTxFree(), 56) << "nothing of the text is queued while it does not fit";
  uart_->SetTransmitterStuck(false);
  EXPECT_EQ(TakeSent(uart_, 300), std::string(200, 'x') + std::string(100, 'y'));
  EXPECT_EQ(send.wait_for(std::chrono::seconds(5)), std::future_status::ready);
}

TEST_F(CallerLineTest, PostTransferTextWithoutCarrierIsDropped) {
  uart_->SetCarrier(false);
  SendToCaller("\r\nGone");
  EXPECT_TRUE(CarrierLost);
  EXPECT_EQ(uart_->TakeSent(), "");
  EXPECT_FALSE(ScreenShows("Gone"));
}

TEST_F(CallerLineTest, PreTransferTextWithoutCarrierIsShownAndSent) {
  frame::program = frame::Program::kKelvo1st;
  uart_->SetCarrier(false);
  SendToCaller("\r\nStill here");
  EXPECT_TRUE(CarrierLost);
  EXPECT_TRUE(ScreenShows("Still here"));
  EXPECT_EQ(TakeSent(uart_, 12), "\r\nStill here") << "the transmitter sends without a carrier";
}

TEST_F(CallerLineTest, KeysFromTheCallerAndTheKeyboard) {
  // The explicit length keeps the zero byte, at which a plain literal would end.
  CallerTypes(std::string("\0A", 2));
  EXPECT_EQ(ReadCallerKey(), 'A') << "a received byte 0 is skipped";
  // An extended local key (0 and its scan code) is ignored; the wait goes on.
  host::PushKeys(std::string("\0\x3Bk", 3));
  EXPECT_EQ(ReadCallerKey(), 'k');
  // The caller's bytes come before the local keyboard.
  host::PushKeys("L");
  CallerTypes("C");
  EXPECT_EQ(ReadCallerKey(), 'C');
  EXPECT_EQ(ReadCallerKey(), 'L');
  EXPECT_FALSE(CarrierLost);
}

TEST_F(CallerLineTest, CarrierDropEndsTheKeyWait) {
  auto key = std::async(std::launch::async, [] { return ReadCallerKey(); });
  EXPECT_EQ(key.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
  uart_->SetCarrier(false);
  ASSERT_EQ(key.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(key.get(), 0);
  EXPECT_TRUE(CarrierLost);
}

// KELVOS_IDLE_LIMIT: a caller silent for that long in one key wait is taken
// as gone, and the line stays hung up whatever the modem says afterwards.
TEST_F(CallerLineTest, IdleLimitEndsTheKeyWaitAsALostCarrier) {
  setenv("KELVOS_IDLE_LIMIT", "1", 1);
  ASSERT_EQ(IdleLimitSeconds(), 1u);
  CallerTypes("a");
  EXPECT_EQ(ReadCallerKey(), 'a');
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(ReadCallerKey(), 0);
  auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, std::chrono::milliseconds(990));
  EXPECT_LT(waited, std::chrono::milliseconds(3000));
  EXPECT_TRUE(CarrierLost);
  EXPECT_FALSE(ComCarrier());
  EXPECT_TRUE(ScreenShows("No key from the caller for 1 seconds: the line is hung up"));
  uart_->SetCarrier(true);
  EXPECT_FALSE(ComCarrier()) << "hung up for the rest of the program";
}

TEST_F(CallerLineTest, BytesWaitingAfterTheCarrierDropAreNotDelivered) {
  CallerTypes("xy");
  uart_->SetCarrier(false);
  EXPECT_EQ(ReadCallerKey(), 0);
  EXPECT_TRUE(CarrierLost);
  // The carrier is checked ahead of the receive buffer, so "xy" is still there after the call
  // returned 0.
  EXPECT_FALSE(ComRxEmpty());
}

TEST_F(CallerLineTest, PreTransferKeyWaitEndsAfterOnePassOnceTheCarrierWasLost) {
  frame::program = frame::Program::kKelvo1st;
  CarrierLost = true;  // the carrier went and came back
  EXPECT_EQ(ReadCallerKey(), 0);
  host::PushKeys("z");
  // The single pass still looks at the local keyboard, so a key already waiting is returned
  // although the flag is set.
  EXPECT_EQ(ReadCallerKey(), 'z');
}

TEST_F(CallerLineTest, FinishLetsWhatIsQueuedReachTheCaller) {
  // At 252 bytes the text stays below the 255 character limit and fits the empty transmit buffer,
  // so SendToCaller does not block.
  std::string summary = "\r\n" + std::string(250, 's');
  SendToCaller(summary);
  FinishCallerLine();
  EXPECT_EQ(TakeSent(uart_, summary.size()), summary);
  EXPECT_EQ(uart_->Peek(4), 0x00) << "the port was given back";
}

TEST_F(CallerLineTest, FinishOnADeadTransmitterClosesAfterItsPolls) {
  uart_->SetTransmitterStuck(true);
  SendToCaller("\r\nlost");
  FinishCallerLine();
  EXPECT_EQ(uart_->Peek(4), 0x00);
  // The six bytes of "\r\nlost" still occupy the buffer after the close, which leaves 250 free.
  EXPECT_EQ(ComTxFree(), 256 - 6) << "what was left is dropped, not sent";
}

// A break while the program waits on its caller ends it there, through the
// exit chain, which gives the port back.
TEST_F(CallerLineTest, BreakEndsAWaitOnTheCaller) {
  const struct {
    const char* name;
    std::function<void()> wait;
  } waits[] = {
      {"key", [] { ReadCallerKey(); }},
      {"room",
       [this] {
         uart_->SetTransmitterStuck(true);
         SendToCaller(std::string(200, 'a'));
         // The first text leaves 56 bytes free, so this one waits for room that the stuck
         // transmitter never makes.
         SendToCaller(std::string(100, 'b'));
       }},
  };
  host::InstallSignalHandlers();
  for (const auto& w : waits) {
    kelvos_test::ProgramEndTrap trap;
    InstallComExitHandler();
    ComClose();  // opened by the fixture, before the handler was registered
    uint16_t status = 99;
    ComOpen(3, &status);
    ASSERT_EQ(status, kComOpened);
    // The handler has run by the time raise returns, and the program must not end there: this line
    // is outside the try block. The break takes effect in the wait that follows.
    ASSERT_EQ(::raise(SIGINT), 0);
    // Stays -1 if the wait returns normally, which the check for 255 then reports.
    int code = -1;
    try {
      w.wait();
    } catch (const kelvos_test::ProgramEnded& end) {
      code = end.code;
    }
    EXPECT_EQ(code, 255) << w.name;
    EXPECT_EQ(uart_->Peek(4), 0x00) << w.name << ": the port was given back";
  }
}

TEST(CallerLineClosedTest, FinishWithoutAPortClosesAtOnce) {
  StartCallerLine();  // port number 0
  FinishCallerLine();
  EXPECT_FALSE(RemoteActive);
  // Returning at all is part of the check, since a wait for a key here would hang the test.
  EXPECT_EQ(ReadCallerKey(), 0) << "no caller line, no local key";
}

}  // namespace
}  // namespace serial
