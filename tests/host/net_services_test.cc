/*
 * Checks the host's network services (machine name, connection and station numbers, server reply,
 * record locks, file attributes) against settings a test chooses. The fixture installs its own Env
 * as the current one, so a test steers the services by filling the vars map before it calls them.
 * That Env is built over the default one, and the lock and attribute tests work on real files in a
 * temporary directory. Each test gets a new fixture, so it starts with no settings and an empty
 * directory.
 */
#include "host/net_services.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <string>

#include "host/dos_error.h"
#include "host/env.h"
#include "tests/support/fault_env.h"
#include "tests/support/test_support.h"

namespace host {
namespace {

// The host Env with the settings of the test in place of the process
// environment.
class SettingsEnv : public FaultEnv {
 public:
  SettingsEnv() : FaultEnv(DefaultEnv()) {}
  // The transparent comparator lets find() take a string_view without building a string.
  std::map<std::string, std::string, std::less<>> vars;
  // An absent name and one set to "" both read as an empty string, so callers cannot tell them
  // apart.
  std::string GetVar(std::string_view name) override {
    auto it = vars.find(name);
    return it != vars.end() ? it->second : std::string();
  }
};

class NetServicesTest : public ::testing::Test {
 protected:
  NetServicesTest() { SetCurrentEnv(&env_); }
  // Runs before env_ is destroyed, so the current Env never points at a dead object.
  ~NetServicesTest() override { SetCurrentEnv(nullptr); }

  std::string MachineName() {
    // The buffer has no room for a terminator, so the string is built from an explicit length.
    char name[kMachineNameLength];
    if (!GetMachineName(name)) return "(failed)";
    return std::string(name, kMachineNameLength);
  }

  SettingsEnv env_;
  kelvos_test::TempDir dir_;
};

TEST_F(NetServicesTest, MachineNameIsTheSettingCutAndPadded) {
  // Five letters gain ten spaces to fill 15; the 18 letters below lose PQR.
  env_.vars[kMachineNameSetting] = "NODE7";
  EXPECT_EQ(MachineName(), "NODE7          ");
  env_.vars[kMachineNameSetting] = "ABCDEFGHIJKLMNOPQR";
  EXPECT_EQ(MachineName(), "ABCDEFGHIJKLMNO");
}

TEST_F(NetServicesTest, MachineNameFallsBackToTheHostNameWithoutDomain) {
  char host[256] = {};
  // The last byte is held back and stays zero, so a name cut to fit is still terminated.
  ASSERT_EQ(gethostname(host, sizeof(host) - 1), 0);
  std::string expected(host);
  // Without a dot, find() gives npos and the whole name is kept.
  expected = expected.substr(0, expected.find('.')).substr(0, kMachineNameLength);
  if (expected.empty()) GTEST_SKIP() << "the host has no name";
  expected.resize(kMachineNameLength, ' ');
  EXPECT_EQ(MachineName(), expected);
}

// Each numeric service takes decimal digits only, up to the width of the
// register it answers in.
TEST_F(NetServicesTest, NumericSettings) {
  struct Case {
    const char* text;  // nullptr: unset
    bool byte_ok;      // connection number, station byte
    bool word_ok;      // server connections, station word
    uint32_t value;
  } cases[] = {
      {nullptr, false, false, 0},       {"", false, false, 0},         {"0", true, true, 0},
      {"12", true, true, 12},           {"000012", true, true, 12},    {"255", true, true, 255},
      {"256", false, true, 256},        {"65535", false, true, 65535}, {"65536", false, false, 0},
      {"99999999999", false, false, 0}, {"12a", false, false, 0},      {" 12", false, false, 0},
      {"-1", false, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text != nullptr ? c.text : "(unset)");
    // Without this, the unset row would see the text of an earlier one.
    env_.vars.clear();
    if (c.text != nullptr) {
      env_.vars[kNetConnectionSetting] = c.text;
      env_.vars[kNetStationSetting] = c.text;
      env_.vars[kNetServerConnectionsSetting] = c.text;
    }
    uint8_t connection = 0, station_byte = 0;
    uint16_t station_word = 0;
    uint8_t reply[kServerInfoReplyLength];
    EXPECT_EQ(NetWareConnectionNumber(&connection), c.byte_ok);
    EXPECT_EQ(GetStationByte(&station_byte), c.byte_ok);
    EXPECT_EQ(GetStationWord(&station_word), c.word_ok);
    EXPECT_EQ(NetWareServerInformation(reply), c.word_ok);
    if (c.byte_ok) {
      EXPECT_EQ(connection, c.value);
      EXPECT_EQ(station_byte, c.value);
    }
    if (c.word_ok) {
      EXPECT_EQ(station_word, c.value);
      // High byte first: 256 arrives as 1, 0 and 1 << 8 | 0 gives 256 back.
      EXPECT_EQ(reply[kServerInfoConnectionsOffset] << 8 | reply[kServerInfoConnectionsOffset + 1],
                int(c.value));
    }
  }
}

// The server's reply: the length word, the big-endian connections word at
// offset 52, zeros elsewhere; all zeros when the server does not answer.
TEST_F(NetServicesTest, ServerInformationReply) {
  uint8_t reply[kServerInfoReplyLength];
  uint8_t expected[kServerInfoReplyLength] = {};
  env_.vars[kNetServerConnectionsSetting] = "300";
  ASSERT_TRUE(NetWareServerInformation(reply));
  // The length leaves out its own two bytes and is stored low byte first, unlike the connections
  // word, where 300 is 0x01, 0x2C.
  expected[0] = kServerInfoReplyLength - 2;
  expected[52] = 0x01;
  expected[53] = 0x2C;
  EXPECT_EQ(std::string(reply, reply + sizeof(reply)),
            std::string(expected, expected + sizeof(expected)));
  env_.vars.clear();
  // The reply still holds the successful answer, so the zeros prove that a failure overwrites it.
  EXPECT_FALSE(NetWareServerInformation(reply));
  EXPECT_EQ(std::string(reply, reply + sizeof(reply)), std::string(kServerInfoReplyLength, '\0'));
}

// Physical record locks are byte-range locks: a second open of the file
// (another node) cannot lock an overlapping range until it is cleared.
TEST_F(NetServicesTest, RecordLocksExcludeOtherOpens) {
  dir_.Write("L.DIA", std::string(32, '\0'));
  int mine = -1, other = -1;
  ASSERT_EQ(env_.Open(dir_.File("L.DIA"), kOpenReadWrite | kShareDenyNone, &mine), kDosOk);
  ASSERT_EQ(env_.Open(dir_.File("L.DIA"), kOpenReadWrite | kShareDenyNone, &other), kDosOk);
  // Ten bytes from 3 cover 3..12, so 12 is refused to the other handle and 13 is free.
  ASSERT_TRUE(NetWareLockRecord(mine, 3, 10));
  EXPECT_FALSE(NetWareLockRecord(other, 12, 1));
  EXPECT_TRUE(NetWareLockRecord(other, 13, 1));
  EXPECT_TRUE(NetWareClearRecord(mine, 3, 10));
  EXPECT_TRUE(NetWareLockRecord(other, 12, 1));
  env_.Close(mine);
  env_.Close(other);
}

TEST_F(NetServicesTest, SetFileAttributesChangesNothingAndNeedsTheFile) {
  dir_.Write("A.DAT", "abc");
  EXPECT_TRUE(SetFileAttributes(dir_.File("A.DAT"), 0x80));
  EXPECT_EQ(dir_.Read("A.DAT"), "abc");
  // B.DAT was never written, so the call has no file to find.
  EXPECT_FALSE(SetFileAttributes(dir_.File("B.DAT"), 0x80));
}

}  // namespace
}  // namespace host
