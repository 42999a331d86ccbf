// The emulated 8250-family UARTs behind COM1 to COM4 (bases 0x3F8, 0x2F8,
// 0x3E8, 0x2E8; IRQ 4, 3, 4, 3), reached through host/pc_bus.h.
//
// The chip keeps its registers as an 8250 does (divisor latch included, so
// the latch bit of LCR switches offsets 0 and 1): IER, IIR with the causes in
// their priority (line status 0x06, received data 0x04, transmitter empty
// 0x02, modem status 0x00; 0x01 nothing pending; reading IIR clears a
// transmitter-empty cause it reports), LCR, MCR (DTR, RTS, OUT1, OUT2,
// loopback), LSR (data ready, overrun, transmit holding empty, transmitter
// empty), MSR (CTS, DSR, RI, DCD with their delta bits, cleared by reading
// MSR) and scratch. Its interrupt output reaches the 8259 only while OUT2 is
// set. In loopback what is sent comes back as received and MSR follows MCR
// (CTS = RTS, DSR = DTR, RI = OUT1, DCD = OUT2).
//
// Its line side is either a real line (host/serial_line.cc, from the setting
// KELVOS_COM<n>, opened at the first access to the port) or a test's script
// (InstallScriptedUart). Bytes from the line wait in the chip and enter the
// receive buffer one at a time, the next when the one before was read, so
// the emulation itself loses nothing. A port whose line cannot be opened has
// no chip: it reads 0xFF, as an empty address does.
//
// A host line delivers a burst (a paste, a telnet client's opening, a
// backlog after a network stall) far faster than a UART would. So that the
// driver's receive queue never overflows on it, the driver that owns a port
// tells the chip how much room its queue has (SetUartReceiveRoom): the next
// byte enters the receive buffer only while the queue can take it and the
// byte being read before it, and the rest waits in the chip and, beyond the
// line's read-ahead, in the host's own buffers.
#ifndef KELVOS_HOST_UART_H_
#define KELVOS_HOST_UART_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace host {

inline constexpr int kComPorts = 4;
// Base address and IRQ of COM n (1..4).
uint16_t ComBase(int com);
int ComIrq(int com);

// The test's side of an emulated UART. The chip behaves as it does on a real
// line; the test plays the line. Every operation is thread-safe against the
// program and the interrupt thread.
class ScriptedUart {
 public:
  virtual ~ScriptedUart() = default;
  // Bytes arriving from the line, in order.
  virtual void Receive(std::string_view bytes) = 0;
  // Bytes the chip has sent to the line since the last call.
  virtual std::string TakeSent() = 0;
  // Carrier detect (and DSR, CTS) from the modem; a change sets the deltas.
  virtual void SetCarrier(bool present) = 0;
  // No chip answers: every register reads 0xFF, writes are lost.
  virtual void SetAbsent(bool absent) = 0;
  // The transmitter stops: a byte written stays in the holding register, so
  // no transmitter-empty interrupt comes any more.
  virtual void SetTransmitterStuck(bool stuck) = 0;
  // IIR bits 6 and 7 read as set, as on a 16550 whose FIFOs were left on.
  virtual void SetFifoBits(bool on) = 0;
  // Register contents for checks, read without the side effects of a read
  // through the bus (offset 0 gives the receive buffer).
  virtual uint8_t Peek(int offset) = 0;
  // Sets a register as earlier software would have left it (IER, LCR, MCR).
  virtual void Poke(int offset, uint8_t value) = 0;
  // Bytes from the line not yet read by the program (receive buffer included).
  virtual size_t ReceivePending() = 0;
  // The chip ignores the driver's receive room (SetUartReceiveRoom) and
  // hands every byte on as soon as the one before was read, as a UART on a
  // line faster than its program: the driver's own overflow rule applies.
  virtual void IgnoreReceiveRoom(bool ignore) = 0;
};

// Puts a fresh scripted chip at COM n (1..4) in place of its line; carrier
// present, IER 0, LCR 0, MCR 0. The chip lives to the end of the process.
ScriptedUart* InstallScriptedUart(int com);

// The room left in the receive queue of the driver that opened the port at
// `base` (one of the COM bases), or nullptr when no driver asks for the
// gate. ReceiveRoomChanged(base) tells the chip that the program took bytes
// out of the queue, so a byte held back may enter; it must be called with
// interrupts disabled, as the queue is changed.
using ReceiveRoomProbe = int (*)();
void SetUartReceiveRoom(uint16_t base, ReceiveRoomProbe room);
void UartReceiveRoomChanged(uint16_t base);

// The line behind the port at `base` hangs up, as a modem told to: its
// carrier reads as lost for the rest of the process, whatever the line
// reports. A connection (a socket) is shut down both ways, so the caller and
// every other program on it see the end too; a device keeps its modem lines
// as they are (DTR is never dropped). Nothing for an address without a chip.
void HangUpUartLine(uint16_t base);

// For the bus: the chip of the port that holds `port`, reads and writes.
// False when no COM port holds the address.
bool UartPortIn(uint16_t port, uint8_t* value);
bool UartPortOut(uint16_t port, uint8_t value);

// Waits, at most `max_ms`, until what the real lines' chips have sent has
// been handed to their lines. Runs at the end of the process as well.
void FlushSerialLines(int max_ms);

}  // namespace host

#endif  // KELVOS_HOST_UART_H_
