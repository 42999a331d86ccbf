#include "serial/com_port.h"

#include <atomic>

#include "host/exit.h"
#include "host/pc_bus.h"
#include "host/uart.h"

namespace serial {

namespace {

constexpr uint16_t kBases[5] = {0, 0x3F8, 0x2F8, 0x3E8, 0x2E8};
constexpr uint8_t kVectors[5] = {0, 0x0C, 0x0B, 0x0C, 0x0B};
constexpr uint8_t kIrqs[5] = {0, 4, 3, 4, 3};

constexpr uint16_t kPicCommand = 0x20;
constexpr uint16_t kPicMask = 0x21;
constexpr uint8_t kEndOfInterrupt = 0x20;

constexpr int kTxStallPolls = 10000;

// Register indexes into Driver::reg.
enum { kData, kIer, kIir, kLcr, kMcr, kLsr, kMsr, kScratch };

struct Driver {
  bool open = false;
  uint16_t reg[8] = {};
  uint8_t vector = 0;
  uint8_t irq_bit = 0;
  uint8_t saved_ier = 0;
  uint8_t saved_mcr = 0;
  uint8_t saved_mask = 0;
  host::InterruptHandler saved_vector = nullptr;

  uint8_t rx[kRxQueueSize] = {};
  uint16_t rx_write = 1, rx_read = 1;
  std::atomic<uint16_t> rx_count{0};

  uint8_t tx[kTxQueueSize] = {};
  int16_t tx_write = 1, tx_read = 1;
  std::atomic<int16_t> tx_count{0};

  // The watch of a wait for room in the transmit queue.
  int16_t watched_count = -1;
  int still_polls = 0;
  bool stalled = false;

  host::ExitProc previous_exit = nullptr;
};

Driver d;

// Slots are numbered from 1, so slot 128 is followed by 1 and each array access subtracts 1.
uint16_t NextRx(uint16_t slot) { return slot == kRxQueueSize ? 1 : uint16_t(slot + 1); }
int16_t NextTx(int16_t slot) { return slot == kTxQueueSize ? 1 : int16_t(slot + 1); }

// The room in the receive queue, for the emulated chip's gate (host/uart.h).
int RxRoom() { return kRxQueueSize - int(d.rx_count.load()); }

void ComExitHandler() {
  ComClose();
  host::exit_proc = d.previous_exit;
}

}  // namespace

void ComInterruptHandler() {
  // Serves causes until IIR bit 0 reads 1, nothing pending. The PC's 8259 is edge-triggered, so a
  // cause left over would hold the line up and no new interrupt would follow.
  for (;;) {
    uint8_t iir = host::PortIn(d.reg[kIir]);
    if (iir & 0x01) break;
    // A 16550 whose FIFOs were left on sets IIR bits 6 and 7; the cause is in
    // bits 1 and 2 alone.
    switch ((iir >> 1) & 0x03) {
      case 2: {
        uint8_t byte = host::PortIn(d.reg[kData]);
        uint16_t count = d.rx_count.load(std::memory_order_relaxed);
        // A full ring drops the new byte and keeps the older ones; reading the byte has already
        // cleared the cause.
        if (count < kRxQueueSize) {
          d.rx[d.rx_write - 1] = byte;
          d.rx_write = NextRx(d.rx_write);
          d.rx_count.store(uint16_t(count + 1));
        }
        break;
      }
      case 1: {
        int16_t count = d.tx_count.load(std::memory_order_relaxed);
        if (count <= 0) {
          // With nothing left to send, the transmit interrupt goes off until ComWriteChar queues
          // another byte.
          host::PortOut(d.reg[kIer], host::PortIn(d.reg[kIer]) & 0xFD);
        } else if (host::PortIn(d.reg[kLsr]) & 0x20) {
          host::PortOut(d.reg[kData], d.tx[d.tx_read - 1]);
          d.tx_read = NextTx(d.tx_read);
          d.tx_count.store(int16_t(count - 1));
        }
        break;
      }
      case 0:
        // The value is not needed: the read itself clears the modem status cause.
        host::PortIn(d.reg[kMsr]);
        break;
      default:
        host::PortIn(d.reg[kLsr]);
        break;
    }
  }
  host::PortOut(kPicCommand, kEndOfInterrupt);
}

void ComOpen(uint16_t port_number, uint16_t* status) {
  if (d.open) {
    *status = kComAlreadyOpen;
    return;
  }
  if (port_number < 1 || port_number > 4) {
    *status = kComBadPort;
    return;
  }
  uint16_t base = kBases[port_number];
  for (int i = 0; i < 8; ++i) d.reg[i] = uint16_t(base + i);
  d.vector = kVectors[port_number];
  d.irq_bit = uint8_t(1u << kIrqs[port_number]);

  d.saved_ier = host::PortIn(d.reg[kIer]);
  host::PortOut(d.reg[kIer], 0);
  if (host::PortIn(d.reg[kIer]) > 1) {
    *status = kComNoUart;
    return;
  }
  *status = kComOpened;
  host::DisableInterrupts();
  d.saved_mask = host::PortIn(kPicMask);
  host::PortOut(kPicMask, d.saved_mask | d.irq_bit);
  host::EnableInterrupts();

  ComResetTx();
  ComResetRx();
  d.watched_count = -1;
  d.still_polls = 0;
  d.stalled = false;

  d.saved_vector = host::GetInterruptVector(d.vector);
  host::SetInterruptVector(d.vector, ComInterruptHandler);
  d.open = true;

  host::PortOut(d.reg[kLcr], 0x03);

  host::DisableInterrupts();
  d.saved_mcr = host::PortIn(d.reg[kMcr]);
  host::PortOut(d.reg[kMcr], (d.saved_mcr & 0x01) | 0x0A);
  host::EnableInterrupts();

  host::SetUartReceiveRoom(base, RxRoom);
  host::PortOut(d.reg[kIer], 0x01);

  host::DisableInterrupts();
  host::PortOut(kPicMask, host::PortIn(kPicMask) & uint8_t(~d.irq_bit));
  host::EnableInterrupts();
}

void ComClose() {
  if (!d.open) return;
  d.open = false;
  host::SetUartReceiveRoom(d.reg[kData], nullptr);
  host::PortOut(d.reg[kMcr], d.saved_mcr);
  host::PortOut(d.reg[kIer], d.saved_ier);
  host::DisableInterrupts();
  uint8_t mask = host::PortIn(kPicMask);
  host::PortOut(kPicMask, (mask & uint8_t(~d.irq_bit)) | (d.saved_mask & d.irq_bit));
  host::EnableInterrupts();
  host::SetInterruptVector(d.vector, d.saved_vector);
}

bool ComCarrier() { return d.open && (host::PortIn(d.reg[kMsr]) & 0x80); }

bool ComRxEmpty() { return !d.open || d.rx_count.load() == 0; }

uint8_t ComReadChar() {
  if (!d.open || d.rx_count.load() == 0) return 0;
  host::DisableInterrupts();
  uint8_t byte = d.rx[d.rx_read - 1];
  d.rx_read = NextRx(d.rx_read);
  d.rx_count.store(uint16_t(d.rx_count.load() - 1));
  host::UartReceiveRoomChanged(d.reg[kData]);
  host::EnableInterrupts();
  return byte;
}

bool ComTxReady() { return !d.open || d.tx_count.load() < kTxQueueSize; }

int16_t ComTxFree() { return int16_t(kTxQueueSize - d.tx_count.load()); }

bool ComTxEmpty() { return !d.open || d.tx_count.load() == 0; }

// A new count restarts the watch. If it stays at 256, the first call records it and the 10,000th
// call after that returns false.
bool ComTxMoving() {
  int16_t count = d.tx_count.load();
  if (count == 0 || count != d.watched_count) {
    d.watched_count = count;
    d.still_polls = 0;
    d.stalled = false;
    return true;
  }
  if (d.stalled) return false;
  host::BusIdle();
  if (++d.still_polls >= kTxStallPolls) d.stalled = true;
  return !d.stalled;
}

void ComWriteChar(uint8_t c) {
  if (!d.open) return;
  while (!ComTxReady()) {
    if (!ComTxMoving()) return;
  }
  host::DisableInterrupts();
  d.tx[d.tx_write - 1] = c;
  d.tx_write = NextTx(d.tx_write);
  d.tx_count.store(int16_t(d.tx_count.load() + 1));
  // Enabling the transmit interrupt on an idle UART raises it, which starts the handler sending.
  host::PortOut(d.reg[kIer], host::PortIn(d.reg[kIer]) | 0x02);
  host::EnableInterrupts();
}

void ComWriteString(std::string_view s) {
  for (char c : s) ComWriteChar(uint8_t(c));
}

void ComResetRx() {
  host::DisableInterrupts();
  d.rx_count.store(0);
  d.rx_write = 1;
  d.rx_read = 1;
  host::UartReceiveRoomChanged(d.reg[kData]);
  host::EnableInterrupts();
}

void ComResetTx() {
  host::DisableInterrupts();
  d.tx_count.store(0);
  d.tx_write = 1;
  d.tx_read = 1;
  host::EnableInterrupts();
}

void ComHangUp() {
  if (d.open) host::HangUpUartLine(d.reg[kData]);
}

// A second call would store ComExitHandler as its own predecessor.
void InstallComExitHandler() {
  d.previous_exit = host::exit_proc;
  host::exit_proc = ComExitHandler;
}

}  // namespace serial
