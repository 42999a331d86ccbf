// The PC hardware the serial driver works on: port I/O, the processor's
// interrupt flag, the hardware interrupt vectors and the master 8259
// interrupt controller. Linux gives a program none of these, so they are
// emulated here; the serial driver uses them as it would the real ones.
//
// - Port I/O reaches the emulated 8250 UARTs at the four standard COM base
//   addresses (host/uart.h) and the master 8259 at 0x20 (command; 0x20 is the
//   non-specific end of interrupt) and 0x21 (interrupt mask, a set bit masks
//   that IRQ). Any other address reads 0xFF and ignores writes, as an empty
//   ISA bus does. The mask starts as a PC's BIOS leaves it: 0xB8 (IRQ 3, 4,
//   5 and 7 masked).
// - An interrupt is delivered by a host thread: when an unmasked IRQ line has
//   risen and no interrupt is in service, that thread disables interrupts,
//   calls the handler installed at vector 8 + IRQ, and enables them again. So
//   one interrupt runs at a time, never while the program has interrupts
//   disabled, and the handler must end it with an end of interrupt. An IRQ
//   whose vector holds no handler is ended by the stand-in itself.
// - DisableInterrupts/EnableInterrupts are a critical section against that
//   thread; calling either twice in a row is harmless, as CLI and STI are.
#ifndef KELVOS_HOST_PC_BUS_H_
#define KELVOS_HOST_PC_BUS_H_

#include <cstdint>

namespace host {

uint8_t PortIn(uint16_t port);
void PortOut(uint16_t port, uint8_t value);

// The processor's interrupt flag.
void DisableInterrupts();
void EnableInterrupts();

// A hardware interrupt handler; nullptr is the vector's power-on content.
using InterruptHandler = void (*)();
InterruptHandler GetInterruptVector(uint8_t vector);
void SetInterruptVector(uint8_t vector, InterruptHandler handler);

// One poll of a busy wait on the emulated hardware: yields the processor for
// a moment (about 50 microseconds) so the emulated devices and the interrupt
// thread can move. A poll on the real bus costs a bus cycle; here it must
// cost enough for a wait counted in polls to outlast a byte's way to the line.
void BusIdle();

// The interrupt output of device `source` (0..7) on IRQ line `irq` (0..7)
// of the master 8259, raised or lowered; the line is high while any of its
// devices holds it high, and its rise requests the interrupt. Used by the
// emulated devices.
void SetIrqLine(int irq, int source, bool level);

}  // namespace host

#endif  // KELVOS_HOST_PC_BUS_H_
