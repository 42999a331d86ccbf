// Inside the emulated UARTs: the chip itself, shared by the scripted line of
// the tests and the real lines (host/serial_line.cc). Not for the programs.
#ifndef KELVOS_HOST_UART_CHIP_H_
#define KELVOS_HOST_UART_CHIP_H_

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

#include "host/uart.h"

namespace host {

class UartChip {
 public:
  // What the chip's line side is told, with the chip's mutex held.
  class Line {
   public:
    virtual ~Line() = default;
    // Something for the line side changed: room for received bytes, bytes
    // to send.
    virtual void Wake() = 0;
    // MCR was written.
    virtual void ModemControl(uint8_t mcr) = 0;
    // The line is to hang up (HangUpUartLine).
    virtual void HangUp() = 0;
  };

  explicit UartChip(int com) : com_(com) {}

  std::mutex mu;

  // Register access through the bus (offset 0..7); they take mu.
  uint8_t Read(int offset);
  void Write(int offset, uint8_t value);

  // The line side; each needs mu held.
  void ReceiveLocked(const char* bytes, size_t n);
  // Moves what the chip has sent to *out and lets the holding register go on.
  void TakeSentLocked(std::string* out);
  void SetCarrierLocked(bool present);
  // The transmitter stops (the holding register never empties) or goes on.
  void SetStuckLocked(bool on);
  bool SendingIdleLocked() const { return sent_.empty() && !holding_full_; }
  size_t ReceivePendingLocked() const { return from_line_.size() + (lsr_ & 1); }

  Line* line = nullptr;
  // Bytes the line side takes from the chip before the holding register
  // stays full (the chip then waits for the line, as a UART for its shift
  // register).
  size_t send_room = SIZE_MAX;
  bool absent = false;
  bool stuck = false;
  bool fifo_bits = false;
  // The driver's receive room (host/uart.h); nullptr: no gate.
  ReceiveRoomProbe room = nullptr;
  bool ignore_room = false;
  // Hung up by the program: the carrier stays off.
  bool hung_up = false;
  // A byte held back for the driver's room may enter now.
  void RoomChangedLocked();

  // Register values without side effects (tests).
  uint8_t PeekLocked(int offset) const;
  void PokeLocked(int offset, uint8_t value);

 private:
  uint8_t Cause() const;
  uint8_t ModemStatus() const;
  // Moves the next byte from the line into the receive buffer when it is
  // free and the driver has room; `reading` when the byte that was there is
  // being read and not yet in the driver's queue.
  void FeedReceiveBuffer(bool reading = false);
  void Transmit(uint8_t value);
  void UpdateIrq();

  int com_;
  uint8_t rbr_ = 0, thr_ = 0, ier_ = 0, lcr_ = 0, mcr_ = 0, scratch_ = 0;
  uint8_t lsr_ = 0x60;
  uint8_t msr_lines_ = 0xB0;  // DCD, DSR, CTS
  uint8_t msr_delta_ = 0;
  uint8_t dll_ = 0x0C, dlm_ = 0;
  bool holding_full_ = false;
  bool thre_pending_ = false;
  bool irq_high_ = false;
  std::deque<uint8_t> from_line_;
  std::string sent_;
};

// A chip for COM n (1..4) on its real line, opened from the setting
// KELVOS_COM<n>; nullptr when the line cannot be opened.
UartChip* OpenRealLine(int com);

}  // namespace host

#endif  // KELVOS_HOST_UART_CHIP_H_
