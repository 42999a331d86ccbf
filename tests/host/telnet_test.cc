// The telnet protocol of a telnet line, as clients and terminal servers
// speak it.
#include "host/telnet.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/test_support.h"

namespace host {
namespace {

using kelvos_test::Hex;
using std::string_literals::operator""s;

// What a client connecting to port 23 opens with (inetutils' telnet).
const std::string kPort23Opening(
    "\xff\xfd\x26\xff\xfb\x26\xff\xfd\x03\xff\xfb\x18\xff\xfb\x1f\xff\xfb\x20\xff\xfb\x21"
    "\xff\xfb\x22\xff\xfb\x27\xff\xfd\x05");
// A window-size report: 80 columns, 24 rows.
const std::string kWindowSize("\xff\xfa\x1f\x00\x50\x00\x18\xff\xf0", 9);

struct Taken {
  std::string data, reply;
};

// Feeds `in` in pieces of `piece` bytes, each read given again from the
// first byte the one before left unused, as the line does with its socket.
Taken Feed(Telnet* t, const std::string& in, size_t piece = SIZE_MAX) {
  Taken got;
  size_t used = 0, seen = 0;
  while (used < in.size()) {
    seen = std::min(in.size(), std::max(seen, used) + piece);
    used += t->Take(std::string_view(in).substr(used, seen - used), false, &got.data, &got.reply);
    if (seen == in.size() && used < in.size()) break;  // a command never finished
  }
  return got;
}

TEST(TelnetTest, OffersWhatABbsOffers) {
  Telnet t(false);
  EXPECT_EQ(Hex(t.Opening()), "FF FB 01 FF FB 03 FF FB 00 FF FD 00");
  Telnet rfc2217(true);
  EXPECT_EQ(Hex(rfc2217.Opening()), "FF FB 01 FF FB 03 FF FB 00 FF FD 00 FF FB 2C");
}

TEST(TelnetTest, CallerBytesComeOutClean) {
  const struct {
    const char* what;
    std::string in, data;
  } cases[] = {
      {"port-23 opening, then an area", kPort23Opening + "5\r\n", "5\r"},
      {"window size at connect", kWindowSize + "5\r" + std::string(1, '\0'), "5\r"},
      {"window size mid-description", "Ab" + kWindowSize + "cdef\r\n", "Abcdef\r"},
      {"IAC IAC is 0xFF",
       "a\xff\xff"
       "b",
       "a\xff"
       "b"},
      {"two-byte commands",
       "a\xff\xf1"
       "b\xff\xf6\xff\xf9"
       "c\xff\xf4",
       "abc"},
      {"CR NUL and CR LF are one CR; a lone LF stays", std::string("x\r\0y\r\nz\n", 8),
       "x\ry\rz\n"},
      {"a subnegotiation holding IAC IAC and IAC SE",
       "a\xff\xfa\x18\x00xt\xff\xff"
       "erm\xff\xf0"
       "b"s,
       "ab"},
      {"a NUL or LF the connection starts with ends the CR before it", std::string("\nq\n", 3),
       "q\n"},
  };
  for (const auto& c : cases) {
    for (size_t piece : {SIZE_MAX, size_t(1), size_t(2), size_t(3)}) {
      Telnet t(false);
      t.Opening();
      Taken got = Feed(&t, c.in, piece);
      EXPECT_EQ(Hex(got.data), Hex(c.data)) << c.what << ", read " << piece << " at a time";
    }
  }
}

TEST(TelnetTest, RefusesEveryOtherOptionOnceAndNeverLoops) {
  Telnet t(false);
  t.Opening();
  Taken got = Feed(&t, kPort23Opening);
  // ENCRYPT both ways, TTYPE, NAWS, TSPEED, LFLOW, LINEMODE, NEW-ENVIRON and
  // STATUS refused; the DO SGA answers our offer and is not answered again.
  EXPECT_EQ(Hex(got.reply),
            "FF FC 26 FF FE 26 FF FE 18 FF FE 1F FF FE 20 FF FE 21 FF FE 22 FF FE 27 FF FC 05");
  EXPECT_TRUE(got.data.empty());
  // The same again, and the answers to our offers: nothing more to say.
  got = Feed(&t, kPort23Opening + "\xff\xfd\x01\xff\xfd\x00\xff\xfb\x00"s);
  EXPECT_EQ(Hex(got.reply), "");
  EXPECT_TRUE(t.BinaryBothWays());
  // The client takes an option back and asks again: each is answered once.
  got = Feed(&t, "\xff\xfe\x01\xff\xfd\x01\xff\xfb\x03");
  EXPECT_EQ(Hex(got.reply), "FF FC 01 FF FB 01 FF FD 03");
}

TEST(TelnetTest, ACommandTheInputEndsInIsLeftForTheRest) {
  Telnet t(false);
  std::string data, reply;
  EXPECT_EQ(t.Take("ab\xff", false, &data, &reply), 2u);
  EXPECT_EQ(t.Take("ab\xff\xfb", false, &data, &reply), 2u) << "IAC WILL waits for its option";
  data.clear();
  EXPECT_EQ(t.Take(kWindowSize.substr(0, 6), false, &data, &reply), 0u);
  EXPECT_EQ(t.Take(kWindowSize.substr(0, 6), true, &data, &reply), 6u)
      << "a subnegotiation that fills a whole read is taken in parts";
  EXPECT_EQ(t.Take(kWindowSize.substr(6) + "ok", false, &data, &reply), 5u);
  EXPECT_EQ(data, "ok");
}

TEST(TelnetTest, OutputInTheProtocolsForm) {
  Telnet t(false);
  std::string wire;
  t.Send(
      "a\xff"
      "b\r\nc\r",
      &wire);
  t.Send("d\r", &wire);
  t.EndOfOutput(&wire);
  EXPECT_EQ(Hex(wire), Hex(std::string("a\xff\xff"
                                       "b\r\nc\r\0d\r\0",
                                       12)));
  t.Opening();
  std::string reply, data;
  t.Take("\xff\xfd\x00\xff\xfb\x00"s, false, &data, &reply);
  ASSERT_TRUE(t.BinaryBothWays());
  wire.clear();
  t.Send("c\rd\xff", &wire);
  t.EndOfOutput(&wire);
  EXPECT_EQ(Hex(wire), Hex("c\rd\xff\xff")) << "binary both ways: a CR is a CR";
}

TEST(TelnetTest, Rfc2217CarrierFromTheModemStateAndNoLineSetting) {
  Telnet t(true);
  t.Opening();
  Taken got = Feed(&t, "\xff\xfd\x2c");
  EXPECT_EQ(Hex(got.reply), "FF FA 2C 0B 80 FF F0") << "only the modem-state mask is set";
  EXPECT_TRUE(t.Carrier());
  const struct {
    std::string in;
    bool carrier;
  } reports[] = {
      {std::string("\xff\xfa\x2c\x6b\x30\xff\xf0", 7), false},  // DSR, CTS, no DCD
      {"\xff\xfa\x2c\x6b\xb0\xff\xf0", true},
      {std::string("\xff\xfa\x2c\x6a\x00\xff\xf0", 7), true},   // a line-state report
      {std::string("\xff\xfa\x2c\x6b\x08\xff\xf0", 7), false},  // delta only: DCD is off
  };
  for (const auto& r : reports) {
    got = Feed(&t, r.in, 2);
    EXPECT_EQ(t.Carrier(), r.carrier) << Hex(r.in);
    EXPECT_EQ(got.reply, "");
  }
  Telnet plain(false);
  plain.Opening();
  Feed(&plain, std::string("\xff\xfa\x2c\x6b\x00\xff\xf0", 7));
  EXPECT_TRUE(plain.Carrier()) << "a plain telnet line has no modem lines";
}

}  // namespace
}  // namespace host
