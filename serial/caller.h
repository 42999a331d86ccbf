// The conversation with the caller on top of the serial port driver
// (serial/com_port.h): bring the caller line up, send texts to the caller
// (echoed on the local screen's standard text output), read a key from the
// caller or the local keyboard, and take the line down at the end of the run.
//
// SendToCaller and ReadCallerKey come in two variants that treat a missing
// carrier differently; the running program (frame::program) picks its own:
// - KELVO2ND (post-transfer): a text is sent, and shown locally, only while
//   the line is open (RemoteActive) and the carrier is present; otherwise
//   CarrierLost is set and the text is dropped unseen.
// - KELVO1ST (pre-transfer): every text that fits into the transmit queue is
//   shown locally, also when no port is open; a missing carrier sets
//   CarrierLost, and a text that does not fit at once is then dropped. Once
//   CarrierLost is set, ReadCallerKey returns after one pass.
//
// The key wait has no time-out of its own: while the carrier is present it
// goes on, unless the setting KELVOS_IDLE_LIMIT=SECONDS (a decimal number
// above 0) limits it. A caller who sends nothing for that long while
// ReadCallerKey waits is taken as gone: the local screen says so, the line
// is hung up (ComHangUp), and the wait ends as for a lost carrier.
#ifndef KELVOS_SERIAL_CALLER_H_
#define KELVOS_SERIAL_CALLER_H_

#include <cstdint>
#include <string_view>

namespace serial {

// Set when the port opened; never cleared.
extern bool RemoteActive;
// Set when a text or a key wait found no carrier. KELVO2ND clears it at the
// start of each description entry, KELVO1ST once at program start.
extern bool CarrierLost;

// Opens the serial port named by frame::bbs.port_number (1..4; any other
// number means no caller line) and sets RemoteActive when it opened. A port
// that does not open is not an error and shows nothing; the run log says
// which line it was and whether it connected.
void StartCallerLine();
// A run-log line of the caller line: "caller line COM1 (tcp:host:7002, a TCP
// connection): <event>", the port, its KELVOS_COM<n> setting and its kind.
void LogCallerLine(std::string_view event);

// Queues the whole text (cut to 255 characters, never split; line ends are
// part of the text) for the caller and writes it to the standard text
// output, by the rules of the running program's variant above. A text of n
// characters waits for n + 1 free transmit slots. A transmitter that has
// stalled for good (ComTxMoving) drops the text instead of waiting for ever.
void SendToCaller(std::string_view text);

// The idle limit in seconds from KELVOS_IDLE_LIMIT, read once; 0 for none.
uint32_t IdleLimitSeconds();

// Waits for one key from the caller or the local keyboard. Received bytes
// come first; a received byte 0 is skipped; a local extended key (0 and its
// scan code) is ignored. Returns 0 when the carrier is gone (CarrierLost is
// set then; received bytes still waiting are left unread), at once when
// there is no caller line and no local key is waiting.
uint8_t ReadCallerKey();

// Lets the transmit queue drain for at most 10,000 polls, then closes the
// port. On the emulated bus a poll gives the line a moment, so what was
// queued for a live caller reaches the line; a dead line holds the end up
// for one to two seconds at most.
// The run log notes a carrier lost during the run.
void FinishCallerLine();

}  // namespace serial

#endif  // KELVOS_SERIAL_CALLER_H_
