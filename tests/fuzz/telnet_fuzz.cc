// What anyone on a node's telnet port may send. The first byte picks the
// line (bit 0: RFC 2217) and the size of the reads (16 plus bits 1-7); the
// rest, up to 4 KiB, is the input. Read in pieces, each given again from the
// first byte the one before left unused, as the line reads its socket, the
// input must give the same caller bytes, answers and carrier as read whole.
// The caller bytes sent back out must be in the protocol's form: every 0xFF
// doubled, every CR followed by LF or NUL unless binary is on both ways.
#include <algorithm>
#include <string>

#include "host/telnet.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

struct Read {
  std::string data, reply;
  size_t used = 0;
  bool carrier = true, binary = false;
};

Read ReadAll(std::string_view in, bool com_port, size_t piece) {
  host::Telnet t(com_port);
  t.Opening();
  Read r;
  size_t seen = 0;
  while (r.used < in.size()) {
    seen = std::min(in.size(), std::max(seen, r.used) + piece);
    r.used += t.Take(in.substr(r.used, seen - r.used), false, &r.data, &r.reply);
    if (seen == in.size()) {
      // What the end of the input leaves is a command waiting for its rest.
      r.used += t.Take(in.substr(r.used), false, &r.data, &r.reply);
      break;
    }
  }
  r.carrier = t.Carrier();
  r.binary = t.BinaryBothWays();
  std::string wire;
  t.Send(r.data, &wire);
  t.EndOfOutput(&wire);
  for (size_t i = 0; i < wire.size(); ++i) {
    if (uint8_t(wire[i]) == host::kTelnetIac) {
      FUZZ_CHECK(i + 1 < wire.size() && uint8_t(wire[i + 1]) == host::kTelnetIac);
      ++i;
    } else if (wire[i] == '\r' && !r.binary) {
      FUZZ_CHECK(i + 1 < wire.size() && (wire[i + 1] == '\n' || wire[i + 1] == '\0'));
    }
  }
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 4097) return 0;
  bool com_port = (data[0] & 1) != 0;
  size_t piece = 16 + (data[0] >> 1);
  std::string_view in = kelvos_fuzz::Rest(data, size, 1);
  Read whole = ReadAll(in, com_port, in.size() + 1);
  Read pieces = ReadAll(in, com_port, piece);
  FUZZ_CHECK(whole.data == pieces.data);
  FUZZ_CHECK(whole.reply == pieces.reply);
  FUZZ_CHECK(whole.used == pieces.used);
  FUZZ_CHECK(whole.carrier == pieces.carrier);
  FUZZ_CHECK(whole.data.size() <= in.size());
  // Each option is answered at most once each way, besides the mask.
  FUZZ_CHECK(whole.reply.size() <= 2 * 256 * 3 + 7);
  return 0;
}
