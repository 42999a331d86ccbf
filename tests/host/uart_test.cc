// The emulated 8250 and 8259 at register level, without the driver.
#include "host/uart.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "host/pc_bus.h"
#include "tests/support/test_support.h"

namespace host {
namespace {

using kelvos_test::WaitUntil;

constexpr uint16_t kBase = 0x3F8;  // COM1, IRQ 4, vector 0x0C
constexpr int kData = 0, kIer = 1, kIir = 2, kLcr = 3, kMcr = 4, kLsr = 5, kMsr = 6;

uint8_t In(int offset) { return PortIn(uint16_t(kBase + offset)); }
void Out(int offset, uint8_t value) { PortOut(uint16_t(kBase + offset), value); }

class UartTest : public ::testing::Test {
 protected:
  ScriptedUart* uart_ = InstallScriptedUart(1);
};

TEST_F(UartTest, CausesComeInTheirPriority) {
  Out(kIer, 0x0F);
  uart_->SetCarrier(false);  // a modem status change
  uart_->Receive("ab");
  EXPECT_EQ(In(kIir), 0x04);
  EXPECT_EQ(In(kData), 'a');
  EXPECT_EQ(In(kIir), 0x04) << "the next byte enters once the one before was read";
  EXPECT_EQ(In(kData), 'b');
  EXPECT_EQ(In(kIir), 0x02);
  EXPECT_EQ(In(kIir), 0x00) << "reading IIR ended the transmitter-empty cause";
  EXPECT_EQ(In(kMsr), 0x0B) << "carrier, DSR and CTS gone, their deltas set";
  EXPECT_EQ(In(kIir), 0x01);
  EXPECT_EQ(In(kMsr), 0x00);
  uart_->SetFifoBits(true);
  EXPECT_EQ(In(kIir), 0xC1);
}

TEST_F(UartTest, DivisorLatchAndLoopback) {
  Out(kLcr, 0x83);
  Out(kData, 0x30);
  Out(kIer, 0x00);
  EXPECT_EQ(In(kData), 0x30);
  Out(kLcr, 0x03);
  EXPECT_EQ(In(kIer), 0x00);
  EXPECT_EQ(In(kLsr) & 0x01, 0) << "the latch write sent nothing";

  Out(kMcr, 0x1B);  // loopback with DTR, RTS, OUT2
  EXPECT_EQ(In(kMsr) & 0xF0, 0xB0);
  Out(kData, 'L');
  EXPECT_EQ(In(kLsr) & 0x21, 0x21);
  EXPECT_EQ(In(kData), 'L');
  EXPECT_EQ(uart_->TakeSent(), "") << "nothing reaches the line in loopback";
  Out(kMcr, 0x0B);
  Out(kData, 'x');
  EXPECT_EQ(uart_->TakeSent(), "x");
}

std::atomic<int> g_interrupts{0};

void CountingHandler() {
  ++g_interrupts;
  while ((In(kIir) & 0x01) == 0) In(kData);
  PortOut(0x20, 0x20);
}

// Waits for the n-th interrupt and for its handler to return: the handler
// runs inside the critical section, so taking it waits for the handler's end
// (a handler still draining the receiver would otherwise take the next byte).
bool AwaitInterrupt(int n) {
  if (!WaitUntil([n] { return g_interrupts == n; })) return false;
  DisableInterrupts();
  EnableInterrupts();
  return true;
}

TEST_F(UartTest, InterruptReachesTheVectorThroughMaskAndFlag) {
  SetInterruptVector(0x0C, CountingHandler);
  EXPECT_EQ(PortIn(0x21), 0xB8);
  Out(kIer, 0x01);
  Out(kMcr, 0x08);
  uart_->Receive("1");
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(g_interrupts, 0) << "IRQ 4 is masked";
  PortOut(0x21, 0xA8);
  ASSERT_TRUE(AwaitInterrupt(1));

  DisableInterrupts();
  uart_->Receive("2");
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(g_interrupts, 1) << "no interrupt while the flag is clear";
  EnableInterrupts();
  ASSERT_TRUE(AwaitInterrupt(2));

  Out(kMcr, 0x00);  // OUT2 off: the chip's interrupt does not reach the 8259
  uart_->Receive("3");
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(g_interrupts, 2);
  Out(kMcr, 0x08);
  ASSERT_TRUE(AwaitInterrupt(3));
  EXPECT_EQ(uart_->ReceivePending(), 0u);
}

TEST_F(UartTest, AbsentChipReadsAllOnes) {
  uart_->SetAbsent(true);
  Out(kIer, 0x00);
  EXPECT_EQ(In(kIer), 0xFF);
  EXPECT_EQ(PortIn(0x300), 0xFF) << "no device at the address";
}

}  // namespace
}  // namespace host
