// The conversation with the caller on top of the serial port: bring the
// caller line up, send texts to the caller (echoed on the local screen), and
// take the line down at the end of the run.
//
// SendToCaller comes in two variants that treat a missing carrier
// differently; the running program (frame::program) picks its own:
// - KELVO2ND: a text is sent, and shown locally, only while the line is open
//   and the carrier is present; otherwise CarrierLost is set and the text is
//   dropped unseen.
// - KELVO1ST: every text that fits into the transmit queue is shown locally,
//   also when no port is open; a missing carrier sets CarrierLost.
#ifndef KELVOS_SERIAL_CALLER_H_
#define KELVOS_SERIAL_CALLER_H_

#include <string_view>

namespace serial {

// Set when the port opened; never cleared.
extern bool RemoteActive;
// Set when a text or a key wait found no carrier.
extern bool CarrierLost;

// Opens the serial port named by the port number of the BBS configuration
// and sets RemoteActive when it opened. A port that does not open is not an
// error and shows nothing: the run then has no caller line.
void StartCallerLine();

// Queues the whole text (cut to 255 characters, never split) for the
// caller and writes it to the standard text output, by the rules of the
// running program's variant above. With a carrier it waits until the text
// fits into the transmit queue.
void SendToCaller(std::string_view text);

// Lets the transmit queue drain for at most 10,000 polls, then closes the
// port.
void FinishCallerLine();

}  // namespace serial

#endif  // KELVOS_SERIAL_CALLER_H_
