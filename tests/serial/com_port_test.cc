#include "serial/com_port.h"

#include <gtest/gtest.h>

#include <string>

#include "frame/console.h"
#include "host/pc_bus.h"
#include "host/uart.h"
#include "tests/serial/serial_fixture.h"
#include "tests/support/test_support.h"

namespace serial {
namespace {

using serial_test::TakeSent;
using serial_test::WaitUntil;

// Register offsets from the UART's base: interrupt enable, line control, modem control.
constexpr int kIer = 1, kLcr = 3, kMcr = 4;
// On the PC, IRQ n of the first interrupt controller uses vector 8 + n and mask bit 1 << n, so IRQ
// 3 gives 0x0B and 0x08.
constexpr uint8_t kCom2Vector = 0x0B, kCom2IrqBit = 0x08;

// Stands for whatever handler was installed before the open; the tests compare its address.
void OtherHandler() {}

// COM2 (IRQ 3) on a scripted chip.
class ComPortTest : public ::testing::Test {
 protected:
  // Starts from 99 so that an open which never sets the status cannot pass for a real answer.
  uint16_t Open() {
    uint16_t status = 99;
    ComOpen(2, &status);
    return status;
  }

  host::ScriptedUart* uart_ = host::InstallScriptedUart(2);
};

TEST_F(ComPortTest, OpenStatuses) {
  host::ScriptedUart* com1 = host::InstallScriptedUart(1);
  com1->Poke(kIer, 0x05);
  uint8_t mask = host::PortIn(0x21);
  // The ports just outside 1 to 4 are refused before the chip or the interrupt mask at port 0x21
  // is touched.
  for (uint16_t port : {0, 5}) {
    uint16_t status = 99;
    ComOpen(port, &status);
    EXPECT_EQ(status, kComBadPort) << port;
  }
  EXPECT_EQ(com1->Peek(kIer), 0x05);
  EXPECT_EQ(host::PortIn(0x21), mask);

  com1->SetAbsent(true);
  uint16_t status = 99;
  ComOpen(1, &status);
  EXPECT_EQ(status, kComNoUart);
  EXPECT_FALSE(ComCarrier());

  // COM2 is now open, so COM1 is refused even though its chip is back, and the carrier reported
  // afterwards is still that of COM2.
  EXPECT_EQ(Open(), kComOpened);
  com1->SetAbsent(false);
  ComOpen(1, &status);
  EXPECT_EQ(status, kComAlreadyOpen);
  EXPECT_EQ(com1->Peek(kIer), 0x05) << "a refused open touches no port";
  EXPECT_TRUE(ComCarrier());
}

// MCR found, MCR while open.
struct McrCase {
  uint8_t found, open;
};

void PrintTo(const McrCase& c, std::ostream* os) {
  *os << "MCR " << int(c.found) << " gives " << int(c.open);
}

class ComPortMcrTest : public ComPortTest, public ::testing::WithParamInterface<McrCase> {};

// Gives the registers, mask and vector known values, then checks them while open and after the
// close. The line control register is the exception to the restoring: it goes from 0x1B to 0x03 (8
// data bits, no parity, one stop bit) and stays there.
TEST_P(ComPortMcrTest, OpenSetsAndCloseRestores) {
  uart_->Poke(kMcr, GetParam().found);
  uart_->Poke(kIer, 0x00);
  uart_->Poke(kLcr, 0x1B);
  host::SetInterruptVector(kCom2Vector, OtherHandler);
  host::PortOut(0x21, 0xB8);

  ASSERT_EQ(Open(), kComOpened);
  EXPECT_EQ(uart_->Peek(kMcr), GetParam().open);
  EXPECT_EQ(uart_->Peek(kIer), 0x01);
  EXPECT_EQ(uart_->Peek(kLcr), 0x03);
  EXPECT_EQ(host::PortIn(0x21) & kCom2IrqBit, 0);
  EXPECT_NE(host::GetInterruptVector(kCom2Vector), OtherHandler);

  // Another IRQ's bit changes while the port is open; it stays as it is now.
  host::PortOut(0x21, host::PortIn(0x21) & ~0x10);
  // The close sets its own mask bit again and leaves the others: 0xB8 became 0xB0 at the open and
  // 0xA0 through the line above, so 0xA8 is due. Writing back the whole saved mask would give
  // 0xB8.
  ComClose();
  EXPECT_EQ(uart_->Peek(kMcr), GetParam().found);
  EXPECT_EQ(uart_->Peek(kIer), 0x00);
  EXPECT_EQ(uart_->Peek(kLcr), 0x03);
  EXPECT_EQ(host::PortIn(0x21), 0xA8);
  EXPECT_EQ(host::GetInterruptVector(kCom2Vector), OtherHandler);
}

// The open keeps bit 0 (DTR) as found, sets bits 1 and 3 (RTS and OUT2) and clears the rest: 0x1F
// & 0x01 | 0x0A is 0x0B.
INSTANTIATE_TEST_SUITE_P(Found, ComPortMcrTest,
                         ::testing::Values(McrCase{0x00, 0x0A}, McrCase{0x01, 0x0B},
                                           McrCase{0x1F, 0x0B}, McrCase{0x02, 0x0A}));

TEST_F(ComPortTest, FatalErrorWhileOpenGivesThePortBack) {
  // The trap must come before the handler is installed, since its constructor clears
  // host::exit_proc. It also turns the program end into the exception expected below.
  kelvos_test::ProgramEndTrap trap;
  InstallComExitHandler();
  uart_->Poke(kMcr, 0x01);
  host::SetInterruptVector(kCom2Vector, OtherHandler);
  ASSERT_EQ(Open(), kComOpened);
  EXPECT_THROW(frame::FatalError("Boom"), kelvos_test::ProgramEnded);
  EXPECT_EQ(uart_->Peek(kMcr), 0x01);
  EXPECT_EQ(uart_->Peek(kIer), 0x00);
  EXPECT_EQ(host::PortIn(0x21) & kCom2IrqBit, kCom2IrqBit);
  EXPECT_EQ(host::GetInterruptVector(kCom2Vector), OtherHandler);
}

// With and without the FIFO bits a 16550 reports in IIR.
class ComPortFifoTest : public ComPortTest, public ::testing::WithParamInterface<bool> {};

TEST_P(ComPortFifoTest, BytesGoBothWays) {
  uart_->SetFifoBits(GetParam());
  ASSERT_EQ(Open(), kComOpened);
  ComWriteString("Hello, caller\r\n");
  EXPECT_EQ(TakeSent(uart_, 15), "Hello, caller\r\n");
  EXPECT_TRUE(WaitUntil([] { return ComTxEmpty(); }));
  uart_->Receive("ok\r");
  // Nothing pending means the chip has handed over its last byte, so the loop below cannot stop
  // early on a queue that is still filling.
  ASSERT_TRUE(WaitUntil([&] { return uart_->ReceivePending() == 0; }));
  std::string got;
  while (!ComRxEmpty()) got += char(ComReadChar());
  EXPECT_EQ(got, "ok\r");
  // Reading an empty queue returns 0 instead of waiting.
  EXPECT_EQ(ComReadChar(), 0);
}

INSTANTIATE_TEST_SUITE_P(Iir, ComPortFifoTest, ::testing::Bool());

// A chip on a line faster than the program, which ignores the queue's room:
// the driver's own overflow rule.
TEST_F(ComPortTest, ReceiveOverflowDropsTheNewByte) {
  uart_->IgnoreReceiveRoom(true);
  ASSERT_EQ(Open(), kComOpened);
  std::string bytes;
  for (int i = 0; i < 129; ++i) bytes += char('A' + i % 26);
  uart_->Receive(bytes);
  ASSERT_TRUE(WaitUntil([&] { return uart_->ReceivePending() == 0; }));
  EXPECT_EQ(ComReadChar(), 'A');
  uart_->Receive("!");
  ASSERT_TRUE(WaitUntil([&] { return uart_->ReceivePending() == 0; }));
  std::string got;
  while (!ComRxEmpty()) got += char(ComReadChar());
  EXPECT_EQ(got, bytes.substr(1, 127) + "!");
}

// A host line delivers a burst at once; the chip holds back what the queue
// cannot take, so a paste far over 128 bytes arrives whole and in order
// while the program reads, and what is still held waits for room.
TEST_F(ComPortTest, BurstFasterThanTheLineLosesNoByte) {
  ASSERT_EQ(Open(), kComOpened);
  std::string burst;
  for (int i = 0; i < 1000; ++i) burst += char(i * 7 % 251 + 1);
  uart_->Receive(burst);
  ASSERT_TRUE(WaitUntil([&] { return uart_->ReceivePending() == 1000u - kRxQueueSize; }))
      << "what the queue cannot take is held back";
  std::string got;
  EXPECT_TRUE(WaitUntil([&] {
    while (!ComRxEmpty()) got += char(ComReadChar());
    return got.size() >= burst.size();
  }));
  EXPECT_EQ(got, burst);
}

TEST_F(ComPortTest, TransmitQueueCountsAndDrains) {
  ASSERT_EQ(Open(), kComOpened);
  // A stuck transmitter keeps the bytes in the queue, which makes the free count exact.
  uart_->SetTransmitterStuck(true);
  EXPECT_EQ(ComTxFree(), 256);
  ComWriteString(std::string(255, 'x'));
  EXPECT_EQ(ComTxFree(), 1);
  EXPECT_TRUE(ComTxReady());
  ComWriteChar('y');
  EXPECT_FALSE(ComTxReady());
  uart_->SetTransmitterStuck(false);
  EXPECT_EQ(TakeSent(uart_, 256), std::string(255, 'x') + "y");
  EXPECT_TRUE(WaitUntil([] { return ComTxEmpty(); }));
  EXPECT_TRUE(WaitUntil([&] { return (uart_->Peek(kIer) & 0x02) == 0; }))
      << "the transmitter-empty interrupt goes off with nothing to send";
}

TEST_F(ComPortTest, FullQueueOnADeadTransmitterDropsInsteadOfHanging) {
  ASSERT_EQ(Open(), kComOpened);
  uart_->SetTransmitterStuck(true);
  ComWriteString(std::string(256, 'x'));
  ComWriteChar('y');  // waits for the stall bound, then drops
  ComWriteChar('z');  // at once
  // Neither 'y' nor 'z' got in or pushed out an older byte.
  EXPECT_EQ(ComTxFree(), 0);
  uart_->SetTransmitterStuck(false);
  EXPECT_EQ(TakeSent(uart_, 256), std::string(256, 'x'));
  ComWriteChar('w');
  EXPECT_EQ(TakeSent(uart_, 1), "w") << "a moving transmitter takes bytes again";
}

TEST_F(ComPortTest, ClosedPortAnswersAsNoPort) {
  ComClose();  // nothing open: nothing happens
  ASSERT_EQ(Open(), kComOpened);
  uart_->SetTransmitterStuck(true);
  ComWriteString("abc");
  uart_->Receive("q");
  // The received byte must be in the queue before the close; otherwise ComRxEmpty below would
  // prove nothing.
  ASSERT_TRUE(WaitUntil([] { return !ComRxEmpty(); }));
  ComClose();
  EXPECT_FALSE(ComCarrier());
  EXPECT_EQ(ComReadChar(), 0);
  EXPECT_TRUE(ComRxEmpty());
  EXPECT_TRUE(ComTxEmpty());
  EXPECT_TRUE(ComTxReady());
  // Ignored on a closed port: the count stays at 256 - 3 = 253.
  ComWriteChar('d');
  EXPECT_EQ(ComTxFree(), 253) << "what was left in the queue still counts";
  uart_->SetTransmitterStuck(false);
  EXPECT_EQ(uart_->TakeSent(), "") << "the queue is not sent after the close";

  // Opened again: fresh queues, state saved afresh.
  uart_->Poke(kMcr, 0x00);
  ASSERT_EQ(Open(), kComOpened);
  EXPECT_EQ(ComTxFree(), 256);
  EXPECT_TRUE(ComRxEmpty());
  EXPECT_EQ(uart_->Peek(kMcr), 0x0A);
}

TEST_F(ComPortTest, CarrierFollowsTheModem) {
  ASSERT_EQ(Open(), kComOpened);
  EXPECT_TRUE(ComCarrier());
  uart_->SetCarrier(false);
  EXPECT_FALSE(ComCarrier());
  uart_->SetCarrier(true);
  EXPECT_TRUE(ComCarrier());
}

}  // namespace
}  // namespace serial
