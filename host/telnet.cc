// The telnet protocol of a telnet line.
#include "host/telnet.h"

namespace host {

namespace {

constexpr char kCr = '\r', kLf = '\n', kNul = '\0';
// The start of a subnegotiation kept for reading it; the rest is skipped.
constexpr size_t kSbKept = 64;

void Command(uint8_t verb, uint8_t option, std::string* out) {
  out->push_back(char(kTelnetIac));
  out->push_back(char(verb));
  out->push_back(char(option));
}

}  // namespace

Telnet::Telnet(bool com_port) : com_port_(com_port) {}

bool Telnet::WeOffer(uint8_t option) const {
  return option == kOptEcho || option == kOptSga || option == kOptBinary ||
         (com_port_ && option == kOptComPort);
}

bool Telnet::WeAccept(uint8_t option) const { return option == kOptBinary || option == kOptSga; }

bool Telnet::BinaryBothWays() const {
  return options_[kOptBinary].us == kYes && options_[kOptBinary].him == kYes;
}

std::string Telnet::Opening() {
  std::string out;
  for (uint8_t option : {kOptEcho, kOptSga, kOptBinary}) {
    options_[option].us = kWantYes;
    Command(kTelnetWill, option, &out);
  }
  options_[kOptBinary].him = kWantYes;
  Command(kTelnetDo, kOptBinary, &out);
  if (com_port_) {
    options_[kOptComPort].us = kWantYes;
    Command(kTelnetWill, kOptComPort, &out);
  }
  return out;
}

void Telnet::Negotiate(uint8_t verb, uint8_t option, std::string* reply) {
  Option& o = options_[option];
  switch (verb) {
    case kTelnetWill:  // he will, or agrees to our DO
      if (o.him == kYes) break;
      if (WeAccept(option)) {
        if (o.him == kNo) Command(kTelnetDo, option, reply);
        o.him = kYes;
      } else if (!o.refused_him) {
        o.refused_him = true;
        Command(kTelnetDont, option, reply);
      }
      break;
    case kTelnetWont:
      if (o.him == kYes) Command(kTelnetDont, option, reply);
      o.him = kNo;
      break;
    case kTelnetDo:  // he asks us to, or agrees to our WILL
      if (o.us == kYes) break;
      if (WeOffer(option)) {
        if (o.us == kNo) Command(kTelnetWill, option, reply);
        o.us = kYes;
        if (option == kOptComPort) {
          // Modem-state notifications for carrier detect; nothing else.
          const char mask[] = {char(kTelnetIac),         char(kTelnetSb),
                               char(kOptComPort),        char(kComPortSetModemStateMask),
                               char(kModemStateCarrier), char(kTelnetIac),
                               char(kTelnetSe)};
          reply->append(mask, sizeof mask);
        }
      } else if (!o.refused_us) {
        o.refused_us = true;
        Command(kTelnetWont, option, reply);
      }
      break;
    case kTelnetDont:
      if (o.us == kYes) Command(kTelnetWont, option, reply);
      o.us = kNo;
      break;
    default:
      break;
  }
}

void Telnet::Subnegotiation(std::string_view body, std::string* reply) {
  (void)reply;
  if (!com_port_ || body.size() < 3 || uint8_t(body[0]) != kOptComPort) return;
  if (uint8_t(body[1]) == kComPortNotifyModemState)
    carrier_ = (uint8_t(body[2]) & kModemStateCarrier) != 0;
}

void Telnet::Data(uint8_t byte, std::string* data) {
  bool follows_cr = after_cr_;
  after_cr_ = byte == uint8_t(kCr);
  if (follows_cr && (byte == uint8_t(kLf) || byte == uint8_t(kNul))) return;
  data->push_back(char(byte));
}

size_t Telnet::Take(std::string_view in, bool all, std::string* data, std::string* reply) {
  size_t i = 0;
  const size_t n = in.size();
  auto at = [&](size_t k) { return uint8_t(in[k]); };
  while (i < n) {
    if (in_sb_) {
      // The rest of a long subnegotiation: up to its IAC SE.
      while (i < n) {
        if (at(i) != kTelnetIac) {
          if (sb_.size() < kSbKept) sb_.push_back(in[i]);
          ++i;
          continue;
        }
        if (i + 1 >= n) return i;  // IAC: the next read tells what it is
        if (at(i + 1) == kTelnetSe) {
          i += 2;
          in_sb_ = false;
          Subnegotiation(sb_, reply);
          sb_.clear();
          break;
        }
        if (at(i + 1) == kTelnetIac && sb_.size() < kSbKept) sb_.push_back(in[i]);
        i += 2;  // IAC IAC is a 0xFF of the body; any other pair is skipped
      }
      continue;
    }
    if (at(i) != kTelnetIac) {
      Data(at(i++), data);
      continue;
    }
    if (i + 1 >= n) return i;
    uint8_t verb = at(i + 1);
    if (verb == kTelnetIac) {
      Data(kTelnetIac, data);
      i += 2;
    } else if (verb >= kTelnetWill) {
      if (i + 2 >= n) return i;
      Negotiate(verb, at(i + 2), reply);
      i += 3;
    } else if (verb == kTelnetSb) {
      // A whole subnegotiation in this input is read at once; one that does
      // not end in it waits for the rest, unless it could never fit.
      size_t end = i + 2;
      std::string body;
      bool complete = false;
      while (end < n) {
        if (at(end) == kTelnetIac) {
          if (end + 1 >= n) break;
          if (at(end + 1) == kTelnetSe) {
            complete = true;
            end += 2;
            break;
          }
          if (at(end + 1) == kTelnetIac && body.size() < kSbKept) body.push_back(in[end]);
          end += 2;
          continue;
        }
        if (body.size() < kSbKept) body.push_back(in[end]);
        ++end;
      }
      if (complete) {
        Subnegotiation(body, reply);
        i = end;
      } else if (all && i == 0) {
        in_sb_ = true;
        sb_ = body;
        i = end;
      } else {
        return i;
      }
    } else {
      i += 2;  // NOP, data mark, break, interrupt, AYT, erase, GA, a stray SE
    }
  }
  return i;
}

void Telnet::Send(std::string_view out, std::string* wire) {
  for (char c : out) {
    if (cr_held_) {
      cr_held_ = false;
      if (c != kLf && !BinaryBothWays()) wire->push_back(kNul);
    }
    if (uint8_t(c) == kTelnetIac) wire->push_back(char(kTelnetIac));
    wire->push_back(c);
    if (c == kCr) cr_held_ = true;
  }
}

void Telnet::EndOfOutput(std::string* wire) {
  if (!cr_held_) return;
  cr_held_ = false;
  if (!BinaryBothWays()) wire->push_back(kNul);
}

}  // namespace host
