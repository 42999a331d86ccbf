// The emulated PC bus: port dispatch, the interrupt flag, the vector table,
// the master 8259 and the thread that delivers its interrupts.
#include "host/pc_bus.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "host/uart.h"

namespace host {

namespace {

constexpr uint16_t kPicCommand = 0x20;
constexpr uint16_t kPicMask = 0x21;
constexpr uint8_t kEndOfInterrupt = 0x20;
constexpr uint8_t kFirstIrqVector = 0x08;
constexpr uint8_t kBiosMask = 0xB8;
constexpr int kIrqLines = 8;
constexpr int kSources = 8;

// The interrupt flag: held while interrupts are disabled.
struct InterruptFlag {
  std::mutex mu;
  std::atomic<std::thread::id> owner{};
};

struct Pic {
  std::mutex mu;
  std::condition_variable cv;
  uint8_t mask = kBiosMask;
  uint8_t requested = 0;           // IRR: lines that rose and wait to be delivered
  uint8_t in_service = 0;          // ISR
  uint8_t levels[kIrqLines] = {};  // one bit per source
  bool thread_started = false;

  // The line to deliver now, or -1. Needs mu.
  int Deliverable() const {
    if (in_service != 0) return -1;
    uint8_t ready = requested & static_cast<uint8_t>(~mask);
    for (int irq = 0; irq < kIrqLines; ++irq) {
      if (ready & (1u << irq)) return irq;
    }
    return -1;
  }
};

// Allocated once and never freed, so the interrupt thread can outlive the
// static destructors at the end of the process.
InterruptFlag& Flag() {
  static InterruptFlag* flag = new InterruptFlag;
  return *flag;
}
Pic& ThePic() {
  static Pic* pic = new Pic;
  return *pic;
}
std::atomic<InterruptHandler> g_vectors[256];

void EndOfInterrupt(Pic& pic) {
  std::lock_guard<std::mutex> lock(pic.mu);
  for (int irq = 0; irq < kIrqLines; ++irq) {
    if (pic.in_service & (1u << irq)) {
      pic.in_service = static_cast<uint8_t>(pic.in_service & ~(1u << irq));
      break;
    }
  }
  pic.cv.notify_all();
}

// The processor's side: takes each deliverable interrupt with interrupts
// disabled and runs its handler.
void DeliverInterrupts() {
  Pic& pic = ThePic();
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(pic.mu);
      pic.cv.wait(lock, [&] { return pic.Deliverable() >= 0; });
    }
    DisableInterrupts();
    int irq;
    {
      std::lock_guard<std::mutex> lock(pic.mu);
      irq = pic.Deliverable();
      if (irq >= 0) {
        pic.requested = static_cast<uint8_t>(pic.requested & ~(1u << irq));
        pic.in_service = static_cast<uint8_t>(pic.in_service | (1u << irq));
      }
    }
    if (irq >= 0) {
      InterruptHandler handler = g_vectors[kFirstIrqVector + irq].load();
      if (handler != nullptr) {
        handler();
      } else {
        EndOfInterrupt(pic);
      }
    }
    EnableInterrupts();
  }
}

// Needs pic.mu.
void StartDeliveryThread(Pic& pic) {
  if (pic.thread_started) return;
  pic.thread_started = true;
  std::thread(DeliverInterrupts).detach();
}

}  // namespace

uint8_t PortIn(uint16_t port) {
  uint8_t value = 0xFF;
  if (UartPortIn(port, &value)) return value;
  Pic& pic = ThePic();
  std::lock_guard<std::mutex> lock(pic.mu);
  if (port == kPicMask) return pic.mask;
  if (port == kPicCommand) return pic.requested;
  return 0xFF;
}

void PortOut(uint16_t port, uint8_t value) {
  if (UartPortOut(port, value)) return;
  Pic& pic = ThePic();
  if (port == kPicCommand) {
    if (value == kEndOfInterrupt) EndOfInterrupt(pic);
  } else if (port == kPicMask) {
    std::lock_guard<std::mutex> lock(pic.mu);
    pic.mask = value;
    pic.cv.notify_all();
  }
}

void DisableInterrupts() {
  InterruptFlag& flag = Flag();
  if (flag.owner.load() == std::this_thread::get_id()) return;
  flag.mu.lock();
  flag.owner.store(std::this_thread::get_id());
}

void EnableInterrupts() {
  InterruptFlag& flag = Flag();
  if (flag.owner.load() != std::this_thread::get_id()) return;
  flag.owner.store(std::thread::id());
  flag.mu.unlock();
}

InterruptHandler GetInterruptVector(uint8_t vector) { return g_vectors[vector].load(); }

void SetInterruptVector(uint8_t vector, InterruptHandler handler) {
  g_vectors[vector].store(handler);
}

void BusIdle() { std::this_thread::sleep_for(std::chrono::microseconds(50)); }

void SetIrqLine(int irq, int source, bool level) {
  if (irq < 0 || irq >= kIrqLines || source < 0 || source >= kSources) return;
  Pic& pic = ThePic();
  std::lock_guard<std::mutex> lock(pic.mu);
  bool was_high = pic.levels[irq] != 0;
  uint8_t bit = static_cast<uint8_t>(1u << source);
  pic.levels[irq] = static_cast<uint8_t>(level ? pic.levels[irq] | bit : pic.levels[irq] & ~bit);
  if (!was_high && pic.levels[irq] != 0) {
    pic.requested = static_cast<uint8_t>(pic.requested | (1u << irq));
    StartDeliveryThread(pic);
    pic.cv.notify_all();
  }
}

}  // namespace host
