// ComPort: the interrupt-driven driver of one 8250-family UART on COM1 to
// COM4. It takes over a port that the BBS has set up (the line speed and the
// connection stay as they are), queues output and input in two ring queues
// (256 and 128 bytes) filled and emptied by its interrupt handler, reports
// carrier detect, and on ComClose or any end of the program puts the UART's
// MCR and IER, its IRQ's bit of the 8259 mask and the interrupt vector back
// as it found them. No flow control of any kind; only one port is open in a
// process.
//
// On the emulated bus the driver also tells the chip the room left in its
// receive queue (host/uart.h), so a host line faster than a UART holds its
// bytes back instead of overflowing the queue.
//
// The queues are shared with the handler; the program changes their state
// only with interrupts disabled. The state queries read one count without
// disabling interrupts.
#ifndef KELVOS_SERIAL_COM_PORT_H_
#define KELVOS_SERIAL_COM_PORT_H_

#include <cstdint>
#include <string_view>

namespace serial {

inline constexpr int kRxQueueSize = 128;
inline constexpr int kTxQueueSize = 256;

// ComOpen statuses.
inline constexpr uint16_t kComOpened = 0;
inline constexpr uint16_t kComBadPort = 1;  // port number not 1..4; nothing touched
inline constexpr uint16_t kComNoUart = 2;   // IER did not read back 0 (IER left 0)
inline constexpr uint16_t kComAlreadyOpen = 3;

// Opens COM `port_number` (1..4): saves IER, the 8259 mask, the vector and
// MCR, empties the queues, installs the handler, sets 8N1 (LCR 0x03, the
// divisor untouched), MCR (found AND 0x01) OR 0x0A (DTR as found, RTS and
// OUT2 on), IER 0x01 (received data only), and unmasks the IRQ.
void ComOpen(uint16_t port_number, uint16_t* status);
// Puts back MCR, IER, this IRQ's 8259 bit (the others as they are now) and
// the vector. LCR stays 0x03; the queues are left as they are and what is
// still queued is not sent. Nothing when no port is open.
void ComClose();

// True when a port is open and carrier detect (MSR bit 7) is set.
bool ComCarrier();
// True when no port is open or nothing was received.
bool ComRxEmpty();
// The oldest received byte; 0 when no port is open or nothing is waiting.
uint8_t ComReadChar();
// True when no port is open or the transmit queue has room.
bool ComTxReady();
// 256 minus the bytes in the transmit queue (also after ComClose).
int16_t ComTxFree();
// True when no port is open or the transmit queue is empty.
bool ComTxEmpty();
// Queues one byte, waiting while the queue is full; nothing when no port is
// open. A transmitter that has not sent a byte for 10,000 polls (about a
// second or two: the port's interrupt never comes, the line is gone for good) ends
// the wait and the byte is dropped; from then on a full queue drops bytes at once until
// the transmitter moves again.
void ComWriteChar(uint8_t c);
// ComWriteChar for each character in order.
void ComWriteString(std::string_view s);
// Empty one queue (interrupts disabled).
void ComResetRx();
void ComResetTx();

// One poll of a wait for room in the transmit queue (on the emulated
// hardware each poll gives the line a moment). False when the transmitter has
// stalled: the queue is not empty and has not moved for the bound above.
bool ComTxMoving();

// Hangs the line up as a modem told to (host/uart.h HangUpUartLine): the
// carrier is lost from now on. Nothing when no port is open.
void ComHangUp();

// Registers the termination handler in the program's exit chain: on every
// end of the program it calls ComClose, then passes on to the handler
// registered before it. Called once at program start.
void InstallComExitHandler();

// The interrupt handler, exposed for the register-level tests.
void ComInterruptHandler();

}  // namespace serial

#endif  // KELVOS_SERIAL_COM_PORT_H_
