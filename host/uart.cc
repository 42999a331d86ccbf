// The emulated 8250 and the table of the four COM ports.
#include "host/uart.h"

#include <memory>
#include <mutex>

#include "host/pc_bus.h"
#include "host/uart_chip.h"

namespace host {

namespace {

constexpr uint16_t kBases[kComPorts] = {0x3F8, 0x2F8, 0x3E8, 0x2E8};
constexpr int kIrqs[kComPorts] = {4, 3, 4, 3};

// Register offsets and bits.
constexpr int kData = 0, kIer = 1, kIir = 2, kLcr = 3, kMcr = 4, kLsr = 5, kMsr = 6, kScratch = 7;
constexpr uint8_t kDivisorLatch = 0x80;
constexpr uint8_t kDataReady = 0x01;
// Bits 1 to 4 of LSR: overrun, parity, framing and break.
constexpr uint8_t kLineErrors = 0x1E;
constexpr uint8_t kHoldingEmpty = 0x20;
constexpr uint8_t kTransmitterEmpty = 0x40;
constexpr uint8_t kOut2 = 0x08;
constexpr uint8_t kLoopback = 0x10;
constexpr uint8_t kCarrierDetect = 0x80;
constexpr uint8_t kCarrierLines = 0xB0;  // DCD, DSR, CTS
// The delta bits of CTS, DSR and DCD, the three lines that change together in SetCarrierLocked;
// the ring bit 0x04 is left out.
constexpr uint8_t kCarrierDeltas = 0x0B;
constexpr uint8_t kFifoBits = 0xC0;

// Takes the chip's mutex around each call, because the Locked methods and the public fields are
// also used from bus accesses and line threads.
class Scripted final : public ScriptedUart {
 public:
  explicit Scripted(UartChip* chip) : chip_(chip) {}
  void Receive(std::string_view bytes) override {
    std::lock_guard<std::mutex> lock(chip_->mu);
    chip_->ReceiveLocked(bytes.data(), bytes.size());
  }
  std::string TakeSent() override {
    std::lock_guard<std::mutex> lock(chip_->mu);
    std::string out;
    chip_->TakeSentLocked(&out);
    return out;
  }
  void SetCarrier(bool present) override {
    std::lock_guard<std::mutex> lock(chip_->mu);
    chip_->SetCarrierLocked(present);
  }
  void SetAbsent(bool absent) override {
    std::lock_guard<std::mutex> lock(chip_->mu);
    chip_->absent = absent;
  }
  void SetTransmitterStuck(bool stuck) override {
    std::lock_guard<std::mutex> lock(chip_->mu);
    chip_->SetStuckLocked(stuck);
  }
  void SetFifoBits(bool on) override {
    std::lock_guard<std::mutex> lock(chip_->mu);
    chip_->fifo_bits = on;
  }
  uint8_t Peek(int offset) override {
    std::lock_guard<std::mutex> lock(chip_->mu);
    return chip_->PeekLocked(offset);
  }
  void Poke(int offset, uint8_t value) override {
    std::lock_guard<std::mutex> lock(chip_->mu);
    chip_->PokeLocked(offset, value);
  }
  size_t ReceivePending() override {
    std::lock_guard<std::mutex> lock(chip_->mu);
    return chip_->ReceivePendingLocked();
  }
  void IgnoreReceiveRoom(bool ignore) override {
    std::lock_guard<std::mutex> lock(chip_->mu);
    chip_->ignore_room = ignore;
    // A byte held back by the gate may enter at once when the gate is switched off.
    chip_->RoomChangedLocked();
  }

 private:
  UartChip* chip_;
};

// The chips, made at the first access of their port; never freed, as the
// interrupt thread may still reach them at the end of the process.
struct PortTable {
  std::mutex mu;
  UartChip* chips[kComPorts] = {};
  // Tells a port not yet accessed from one whose line failed to open: both have a null chip, but a
  // failed open is not repeated at every access.
  bool tried[kComPorts] = {};
};

PortTable& Table() {
  static PortTable* table = new PortTable;
  return *table;
}

// The chip holding `port` and the register offset; nullptr when no COM port
// holds the address or its line could not be opened.
UartChip* ChipAt(uint16_t port, int* offset, bool* is_com) {
  *is_com = false;
  for (int i = 0; i < kComPorts; ++i) {
    // Each port covers eight addresses: 0x2FD falls in the range of 0x2F8, so it is COM2 at offset
    // 5, the line status register.
    if (port < kBases[i] || port > kBases[i] + 7) continue;
    *is_com = true;
    *offset = port - kBases[i];
    PortTable& table = Table();
    // Held while the line is opened, so two threads cannot open the same port twice. OpenRealLine
    // must not come back to this table, as the mutex is not recursive.
    std::lock_guard<std::mutex> lock(table.mu);
    if (!table.tried[i]) {
      table.tried[i] = true;
      table.chips[i] = OpenRealLine(i + 1);
    }
    return table.chips[i];
  }
  return nullptr;
}

// The chip of COM base `base` if it was made, without opening a line.
UartChip* MadeChip(uint16_t base) {
  PortTable& table = Table();
  std::lock_guard<std::mutex> lock(table.mu);
  for (int i = 0; i < kComPorts; ++i) {
    if (kBases[i] == base) return table.chips[i];
  }
  return nullptr;
}

}  // namespace

// An invalid COM number gives base 0 here and IRQ -1 below.
uint16_t ComBase(int com) { return com >= 1 && com <= kComPorts ? kBases[com - 1] : 0; }
int ComIrq(int com) { return com >= 1 && com <= kComPorts ? kIrqs[com - 1] : -1; }

ScriptedUart* InstallScriptedUart(int com) {
  if (com < 1 || com > kComPorts) return nullptr;
  auto* chip = new UartChip(com);
  PortTable& table = Table();
  std::lock_guard<std::mutex> lock(table.mu);
  // Marks the port as done, so that ChipAt does not open the real line over the scripted chip.
  table.tried[com - 1] = true;
  table.chips[com - 1] = chip;
  return new Scripted(chip);
}

bool UartPortIn(uint16_t port, uint8_t* value) {
  int offset = 0;
  bool is_com = false;
  UartChip* chip = ChipAt(port, &offset, &is_com);
  // A COM address without a chip still counts as handled: reads give 0xFF and writes are dropped,
  // but the result is true.
  if (!is_com) return false;
  *value = chip != nullptr ? chip->Read(offset) : 0xFF;
  return true;
}

bool UartPortOut(uint16_t port, uint8_t value) {
  int offset = 0;
  bool is_com = false;
  UartChip* chip = ChipAt(port, &offset, &is_com);
  if (!is_com) return false;
  if (chip != nullptr) chip->Write(offset, value);
  return true;
}

// Works only on a chip that exists already. Before the first access to the port, or the install of
// a script, the probe is dropped and not remembered.
void SetUartReceiveRoom(uint16_t base, ReceiveRoomProbe room) {
  UartChip* chip = MadeChip(base);
  if (chip == nullptr) return;
  std::lock_guard<std::mutex> lock(chip->mu);
  chip->room = room;
  chip->RoomChangedLocked();
}

void UartReceiveRoomChanged(uint16_t base) {
  UartChip* chip = MadeChip(base);
  if (chip == nullptr) return;
  std::lock_guard<std::mutex> lock(chip->mu);
  chip->RoomChangedLocked();
}

void HangUpUartLine(uint16_t base) {
  UartChip* chip = MadeChip(base);
  if (chip == nullptr) return;
  std::lock_guard<std::mutex> lock(chip->mu);
  chip->SetCarrierLocked(false);
  // From here on SetCarrierLocked turns every report of a carrier into no carrier.
  chip->hung_up = true;
  if (chip->line != nullptr) chip->line->HangUp();
}

// The chip.

uint8_t UartChip::Cause() const {
  // The order of the tests is the priority. With IER 0x03, LSR 0x61 and a pending transmitter
  // cause, the result is 0x04; 0x02 shows once the data has been read.
  if ((ier_ & 0x04) && (lsr_ & kLineErrors)) return 0x06;
  if ((ier_ & 0x01) && (lsr_ & kDataReady)) return 0x04;
  if ((ier_ & 0x02) && thre_pending_ && (lsr_ & kHoldingEmpty)) return 0x02;
  if ((ier_ & 0x08) && msr_delta_ != 0) return 0x00;
  return 0x01;
}

// In loopback the MCR bits are shifted to their MSR places and the deltas are left out: MCR 0x1B
// (loopback, OUT2, RTS, DTR) gives 0x80 + 0x10 + 0x20 = 0xB0.
uint8_t UartChip::ModemStatus() const {
  if (mcr_ & kLoopback) {
    // CTS = RTS, DSR = DTR, RI = OUT1, DCD = OUT2.
    return static_cast<uint8_t>(((mcr_ & 0x02) << 3) | ((mcr_ & 0x01) << 5) | ((mcr_ & 0x04) << 4) |
                                ((mcr_ & 0x08) << 4));
  }
  return static_cast<uint8_t>(msr_lines_ | msr_delta_);
}

void UartChip::RoomChangedLocked() {
  FeedReceiveBuffer();
  UpdateIrq();
}

void UartChip::FeedReceiveBuffer(bool reading) {
  if ((lsr_ & kDataReady) || from_line_.empty()) return;
  // During a read the byte being read is not in the driver's queue yet, so two places are needed:
  // with room for one, the next byte waits for RoomChangedLocked. The probe runs with mu held and
  // must not call back into the chip. Loopback bytes pass ungated.
  if (room != nullptr && !ignore_room && !(mcr_ & kLoopback) && room() < (reading ? 2 : 1)) return;
  rbr_ = from_line_.front();
  from_line_.pop_front();
  lsr_ |= kDataReady;
}

// Takes a byte one of three ways: back to the receive side in loopback, on to sent_ while there is
// room, or into the holding register until TakeSentLocked or SetStuckLocked releases it. In the
// first two the register empties at once, so the transmitter cause is raised again.
void UartChip::Transmit(uint8_t value) {
  if (mcr_ & kLoopback) {
    from_line_.push_back(value);
    FeedReceiveBuffer();
    thre_pending_ = true;
  } else if (!stuck && sent_.size() < send_room) {
    sent_ += static_cast<char>(value);
    thre_pending_ = true;
  } else {
    thr_ = value;
    holding_full_ = true;
    lsr_ = static_cast<uint8_t>(lsr_ & ~(kHoldingEmpty | kTransmitterEmpty));
    if (line != nullptr) line->Wake();
    return;
  }
  if (line != nullptr) line->Wake();
}

void UartChip::UpdateIrq() {
  // The output is a level worked out from the current state, so each change to IER, LSR, MCR or
  // the deltas must be followed by this call. SetIrqLine hears of changes only.
  bool high = !absent && Cause() != 0x01 && (mcr_ & kOut2);
  if (high == irq_high_) return;
  irq_high_ = high;
  SetIrqLine(ComIrq(com_), com_, high);
}

uint8_t UartChip::Read(int offset) {
  std::lock_guard<std::mutex> lock(mu);
  if (absent) return 0xFF;
  uint8_t value = 0;
  switch (offset) {
    case kData:
      if (lcr_ & kDivisorLatch) {
        value = dll_;
      } else {
        value = rbr_;
        lsr_ = static_cast<uint8_t>(lsr_ & ~kDataReady);
        // The next byte may set data ready again before UpdateIrq runs, so the interrupt output
        // does not drop between two waiting bytes.
        FeedReceiveBuffer(true);
        if (line != nullptr) line->Wake();
      }
      break;
    case kIer:
      value = (lcr_ & kDivisorLatch) ? dlm_ : ier_;
      break;
    case kIir:
      value = Cause();
      // Cleared only when this cause is the one reported; hidden behind a higher one it stays
      // pending.
      if (value == 0x02) thre_pending_ = false;
      if (fifo_bits) value |= kFifoBits;
      break;
    case kLcr:
      value = lcr_;
      break;
    case kMcr:
      value = mcr_;
      break;
    case kLsr:
      value = lsr_;
      lsr_ = static_cast<uint8_t>(lsr_ & ~kLineErrors);
      break;
    case kMsr:
      value = ModemStatus();
      msr_delta_ = 0;
      break;
    case kScratch:
    default:
      value = scratch_;
      break;
  }
  UpdateIrq();
  return value;
}

void UartChip::Write(int offset, uint8_t value) {
  std::lock_guard<std::mutex> lock(mu);
  if (absent) return;
  switch (offset) {
    case kData:
      if (lcr_ & kDivisorLatch) {
        dll_ = value;
      } else if (!holding_full_) {
        // Cleared before Transmit, which may set it again at once.
        thre_pending_ = false;
        Transmit(value);
      } else {
        thr_ = value;  // overwrites the byte still waiting, as on the chip
      }
      break;
    case kIer:
      if (lcr_ & kDivisorLatch) {
        dlm_ = value;
      } else {
        ier_ = value & 0x0F;
        // Enabling the interrupt while the holding register is empty raises it straight away, so a
        // driver can start sending by writing IER alone.
        if ((ier_ & 0x02) && (lsr_ & kHoldingEmpty)) thre_pending_ = true;
      }
      break;
    case kIir:
      break;  // the FIFO control register: this chip has no FIFOs
    case kLcr:
      lcr_ = value;
      break;
    case kMcr:
      mcr_ = value & 0x1F;
      if (line != nullptr) line->ModemControl(mcr_);
      break;
    case kLsr:
    case kMsr:
      break;
    case kScratch:
    default:
      scratch_ = value;
      break;
  }
  UpdateIrq();
}

void UartChip::ReceiveLocked(const char* bytes, size_t n) {
  for (size_t i = 0; i < n; ++i) from_line_.push_back(static_cast<uint8_t>(bytes[i]));
  FeedReceiveBuffer();
  UpdateIrq();
}

// A byte waiting in the holding register is not part of this batch. It goes through Transmit after
// sent_ is emptied, and outside loopback comes out with a later call.
void UartChip::TakeSentLocked(std::string* out) {
  out->append(sent_);
  sent_.clear();
  if (holding_full_ && !stuck) {
    holding_full_ = false;
    // Set before Transmit, which leaves these bits alone when it passes the byte on and clears
    // them again when the byte must wait.
    lsr_ |= kHoldingEmpty | kTransmitterEmpty;
    Transmit(thr_);
  }
  UpdateIrq();
}

// Stopping makes LSR show a busy transmitter even with nothing held. Going on either raises the
// transmitter cause or first sends the held byte.
void UartChip::SetStuckLocked(bool on) {
  stuck = on;
  if (on) {
    lsr_ = static_cast<uint8_t>(lsr_ & ~(kHoldingEmpty | kTransmitterEmpty));
    thre_pending_ = false;
  } else if (!holding_full_) {
    lsr_ |= kHoldingEmpty | kTransmitterEmpty;
    thre_pending_ = true;
  } else {
    holding_full_ = false;
    lsr_ |= kHoldingEmpty | kTransmitterEmpty;
    Transmit(thr_);
  }
  UpdateIrq();
}

void UartChip::SetCarrierLocked(bool present) {
  if (hung_up) present = false;
  bool had = (msr_lines_ & kCarrierDetect) != 0;
  // No change, no deltas: repeating the same carrier state raises no modem status interrupt.
  if (had == present) return;
  msr_lines_ = present ? kCarrierLines : 0;
  msr_delta_ |= kCarrierDeltas;
  UpdateIrq();
}

// Ignores the divisor latch and absent: offset 0 is the receive buffer even with LCR bit 7 set.
uint8_t UartChip::PeekLocked(int offset) const {
  switch (offset) {
    case kData:
      return rbr_;
    case kIer:
      return ier_;
    case kIir:
      return Cause();
    case kLcr:
      return lcr_;
    case kMcr:
      return mcr_;
    case kLsr:
      return lsr_;
    case kMsr:
      return ModemStatus();
    case kScratch:
    default:
      return scratch_;
  }
}

// Sets the bare register: unlike Write it raises no transmitter cause and does not tell the line
// of a new MCR. Other offsets are ignored.
void UartChip::PokeLocked(int offset, uint8_t value) {
  if (offset == kIer) ier_ = value & 0x0F;
  if (offset == kLcr) lcr_ = value;
  if (offset == kMcr) mcr_ = value & 0x1F;
  UpdateIrq();
}

}  // namespace host
