// The telnet protocol (RFC 854, 855) of a telnet line, between the
// connection and the emulated UART: what the caller's client sends is taken
// apart into the caller's bytes and the protocol's commands, and what the
// program sends is put into the protocol's form. No I/O of its own: the line
// (host/serial_line.cc) feeds it what it reads and writes what it gives.
//
// Input: WILL, WONT, DO, DONT, subnegotiations (SB ... SE, of any length)
// and the other two-byte commands are taken out; IAC IAC is the data byte
// 0xFF; CR NUL and CR LF are one CR (in binary mode as well: no key of the
// programs is a NUL or LF after an Enter; a NUL or LF that a connection
// starts with is taken as the end of a CR the program before read). A command that the input ends
// in is left unused (Take returns the bytes it used), so the rest of it is read with it later, also
// by the next program on the same connection; only a subnegotiation longer than a whole read is
// taken in parts.
//
// Negotiation: at the start the line offers WILL ECHO, WILL SUPPRESS-GO-AHEAD
// and BINARY both ways (RFC 856-858), and on an RFC 2217 line WILL
// COM-PORT-OPTION; the far side's SUPPRESS-GO-AHEAD is accepted too. Every
// other option is refused, once per option and direction, and an answer to
// an offer is never answered again (the Q method of RFC 1143 without its
// queue), so no negotiation loops. Nothing waits for an answer.
//
// Output: 0xFF is sent as IAC IAC; a CR not followed by LF as CR NUL unless
// BINARY is on both ways.
//
// RFC 2217: once the server agrees to COM-PORT-OPTION the line asks for
// modem-state notifications with carrier detect in the mask; each
// NOTIFY-MODEMSTATE gives the carrier. No line setting of the server is ever
// changed.
#ifndef KELVOS_HOST_TELNET_H_
#define KELVOS_HOST_TELNET_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace host {

inline constexpr uint8_t kTelnetIac = 255;
inline constexpr uint8_t kTelnetDont = 254;
inline constexpr uint8_t kTelnetDo = 253;
inline constexpr uint8_t kTelnetWont = 252;
inline constexpr uint8_t kTelnetWill = 251;
inline constexpr uint8_t kTelnetSb = 250;
inline constexpr uint8_t kTelnetSe = 240;
inline constexpr uint8_t kOptBinary = 0;
inline constexpr uint8_t kOptEcho = 1;
inline constexpr uint8_t kOptSga = 3;
inline constexpr uint8_t kOptComPort = 44;
// COM-PORT-OPTION commands, client to server; the server's answers add 100.
inline constexpr uint8_t kComPortSetModemStateMask = 11;
inline constexpr uint8_t kComPortNotifyModemState = 107;
inline constexpr uint8_t kModemStateCarrier = 0x80;

class Telnet {
 public:
  // `com_port`: an RFC 2217 line.
  explicit Telnet(bool com_port);

  // What the line sends at the start: its offers.
  std::string Opening();

  // Takes what the connection delivered. The caller's bytes are appended to
  // *data, the protocol's answers to *reply. Returns the bytes used: what is
  // left is the start of a command, to be given again with what follows.
  // With `all` set (the read was full, or the connection ended) a long
  // subnegotiation is taken in parts so the input always moves.
  size_t Take(std::string_view in, bool all, std::string* data, std::string* reply);

  // Appends the protocol form of bytes the program sent. A CR at the end of
  // `out` is held until the next call says what follows it; EndOfOutput
  // sends it alone when nothing follows for now.
  void Send(std::string_view out, std::string* wire);
  void EndOfOutput(std::string* wire);

  // The carrier as the server last reported it (RFC 2217): true until a
  // notification says otherwise.
  bool Carrier() const { return carrier_; }
  bool BinaryBothWays() const;

 private:
  enum State : uint8_t { kNo, kYes, kWantYes };
  struct Option {
    State us = kNo, him = kNo;
    bool refused_us = false, refused_him = false;
  };
  bool WeOffer(uint8_t option) const;
  bool WeAccept(uint8_t option) const;
  void Negotiate(uint8_t verb, uint8_t option, std::string* reply);
  void Subnegotiation(std::string_view body, std::string* reply);
  void Data(uint8_t byte, std::string* data);

  bool com_port_;
  Option options_[256];
  bool after_cr_ = true;  // the last data byte was CR: a NUL or LF goes
  bool cr_held_ = false;  // a CR sent last, its follower not yet known
  bool in_sb_ = false;    // inside a long subnegotiation taken in parts
  std::string sb_;        // its start, enough for the commands read here
  bool carrier_ = true;
};

}  // namespace host

#endif  // KELVOS_HOST_TELNET_H_
