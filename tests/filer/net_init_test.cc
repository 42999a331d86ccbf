// Start and end of the network support, and the drivers of net kinds 0 to 7.
#include "filer/net_init.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "filer/error.h"
#include "filer/file_io.h"
#include "filer/settings.h"
#include "filer/startup.h"
#include "host/dos_error.h"
#include "host/env.h"
#include "host/exit.h"
#include "host/net_services.h"
#include "tests/support/fault_env.h"
#include "tests/support/filer_ok.h"
#include "tests/support/test_support.h"

namespace filer {
namespace {

// The host Env with the test's network settings in place of the process
// environment.
class SettingsEnv : public host::FaultEnv {
 public:
  SettingsEnv() : host::FaultEnv(host::DefaultEnv()) {}
  std::map<std::string, std::string, std::less<>> vars;
  std::string GetVar(std::string_view name) override {
    auto it = vars.find(name);
    return it != vars.end() ? it->second : std::string();
  }
};

class NetInitTest : public ::testing::Test {
 protected:
  // The engine is started first, as the programs start it before they set
  // the node number and the net kind.
  NetInitTest() {
    host::SetCurrentEnv(&env_);
    filer_startup();
  }
  ~NetInitTest() override { host::SetCurrentEnv(nullptr); }

  // Starts kind `kind` with the node number a program set.
  void Init(uint8_t kind, int16_t program_node, bool enable = true) {
    settings.net_kind = kind;
    settings.node_number = program_node;
    filer_init_net(enable);
  }

  // Raises a critical error as a network drive that stopped answering does:
  // true when the network handler took it, false when the base handler did.
  static bool NetHandlerTakesDriveFailure() {
    drive_not_ready_flag = false;
    net_critical_flag = false;
    host::RaiseCriticalError(host::kCriticalDriveNotReady, host::kErrorClassTemporary);
    EXPECT_NE(drive_not_ready_flag, net_critical_flag);
    return net_critical_flag;
  }

  static bool KindZeroInstalled() {
    return net_driver.lock == kNoNetDriver.lock && net_driver.shut_down == kNoNetDriver.shut_down;
  }

  int OpenDialogue() {
    int h = -1;
    EXPECT_EQ(env_.Open(dir_.File("L.DIA"), host::kOpenReadWrite | host::kShareDenyNone, &h),
              host::kDosOk);
    return h;
  }

  SettingsEnv env_;
  kelvos_test::TempDir dir_;
};

constexpr const char* kConn = host::kNetConnectionSetting;
constexpr const char* kServer = host::kNetServerConnectionsSetting;
constexpr const char* kStation = host::kNetStationSetting;
constexpr const char* kName = host::kMachineNameSetting;

// Each kind's node number and maximum nodes, the kinds that install the
// network critical-error handler, and every way a driver is unavailable.
TEST_F(NetInitTest, NodeNumberOfEveryKind) {
  constexpr int16_t kUnavailable = -2;
  struct Case {
    uint8_t kind;
    int16_t program_node;
    std::vector<std::pair<const char*, const char*>> vars;
    int16_t node;  // kUnavailable: 10310
    int16_t max_nodes;
    bool handler;
  } cases[] = {
      {0, 9, {}, 0, 0, false},
      // NetWare connection number; the server's connections give the
      // maximum, at most 250, 250 when the server does not answer.
      {1, 9, {{kConn, "12"}, {kServer, "100"}}, 12, 100, false},
      {1, 9, {{kConn, "12"}}, 12, 250, false},
      {1, 9, {{kConn, "12"}, {kServer, "1000"}}, 12, 250, false},
      {1, 9, {{kConn, "12"}, {kServer, "12"}}, 12, 12, false},
      {1, 9, {{kConn, "12"}, {kServer, "11"}}, kUnavailable, 0, false},
      {1, 9, {{kServer, "100"}}, kUnavailable, 0, false},
      {1, 9, {{kConn, "0"}}, kUnavailable, 0, false},
      {1, 9, {{kConn, "251"}}, kUnavailable, 0, false},
      // The program's node number.
      {2, 7, {}, 7, 250, true},
      {2, 250, {}, 250, 250, true},
      {2, 0, {}, kUnavailable, 0, false},
      {2, 251, {}, kUnavailable, 0, false},
      {2, -1, {}, kUnavailable, 0, false},
      // Sum of the machine name as a text: 5 + 78 + 79 + 68 + 69 + 55 = 354.
      {3, 9, {{kName, "NODE7"}}, 105, 250, true},
      {3, 9, {{kName, "NODE7    "}}, 105, 250, true},
      {3, 9, {{kName, "   "}}, kUnavailable, 0, false},
      {4, 9, {{kConn, "9"}}, 9, 250, true},
      {4, 9, {}, kUnavailable, 0, false},
      {4, 9, {{kConn, "251"}}, kUnavailable, 0, false},
      // Node service word + 1.
      {5, 9, {{kStation, "4"}}, 5, 250, false},
      {5, 9, {{kStation, "249"}}, 250, 250, false},
      {5, 9, {{kStation, "250"}}, kUnavailable, 0, false},
      {5, 9, {{kStation, "65535"}}, kUnavailable, 0, false},
      {5, 9, {}, kUnavailable, 0, false},
      // The number the machine name ends in + 1; the name is cut to 15
      // characters first.
      {6, 9, {{kName, "STATION12"}}, 13, 250, true},
      {6, 9, {{kName, "PC0"}}, 1, 250, true},
      {6, 9, {{kName, "NODE249"}}, 250, 250, true},
      {6, 9, {{kName, "N00000000000007"}}, 8, 250, true},
      {6, 9, {{kName, "VERYLONGNAME0012345"}}, 2, 250, true},
      {6, 9, {{kName, "NODE250"}}, kUnavailable, 0, false},
      {6, 9, {{kName, "N99999999999999"}}, kUnavailable, 0, false},
      {6, 9, {{kName, "SERVER"}}, kUnavailable, 0, false},
      {6, 9, {{kName, "12 "}}, 13, 250, true},
      // Node service byte + 1.
      {7, 9, {{kStation, "0"}}, 1, 250, true},
      {7, 9, {{kStation, "249"}}, 250, 250, true},
      {7, 9, {{kStation, "255"}}, kUnavailable, 0, false},
      {7, 9, {}, kUnavailable, 0, false},
      {8, 9, {}, kUnavailable, 0, false},
  };
  for (const Case& c : cases) {
    env_.vars.clear();
    std::string trace = "kind " + std::to_string(c.kind);
    for (const auto& [name, value] : c.vars) {
      env_.vars[name] = value;
      trace += std::string(" ") + name + "=" + value;
    }
    SCOPED_TRACE(trace);
    Init(c.kind, c.program_node);
    if (c.node == kUnavailable) {
      EXPECT_FALSE(filer_ok);
      EXPECT_EQ(filer_error, 10310);
      EXPECT_EQ(settings.node_number, c.program_node);
      EXPECT_EQ(settings.max_nodes, 0);
      EXPECT_EQ(settings.active_net_kind, 0);
      EXPECT_TRUE(KindZeroInstalled());
      EXPECT_FALSE(NetHandlerTakesDriveFailure());
      continue;
    }
    EXPECT_TRUE(filer_ok) << filer_error;
    EXPECT_EQ(settings.node_number, c.node);
    EXPECT_EQ(settings.max_nodes, c.max_nodes);
    EXPECT_EQ(settings.active_net_kind, c.kind);
    EXPECT_FALSE(settings.single_user);
    EXPECT_EQ(NetHandlerTakesDriveFailure(), c.handler);
    // The end puts kind 0 back and takes the handler away.
    filer_exit_net();
    EXPECT_TRUE(filer_ok) << filer_error;
    EXPECT_EQ(settings.node_number, 0);
    EXPECT_EQ(settings.max_nodes, 0);
    EXPECT_EQ(settings.net_kind, 0);
    EXPECT_EQ(settings.active_net_kind, 0);
    EXPECT_TRUE(settings.single_user);
    EXPECT_TRUE(KindZeroInstalled());
    EXPECT_FALSE(NetHandlerTakesDriveFailure());
  }
}

TEST_F(NetInitTest, DisabledMeansKindZeroAndSingleUser) {
  env_.vars[kName] = "NODE7";
  Init(3, 5, /*enable=*/false);
  EXPECT_FILER_OK();
  EXPECT_EQ(settings.net_kind, 0);
  EXPECT_EQ(settings.active_net_kind, 0);
  EXPECT_EQ(settings.node_number, 0);
  EXPECT_TRUE(settings.single_user);
  Init(0, 5, /*enable=*/true);
  EXPECT_FILER_OK();
  EXPECT_FALSE(settings.single_user);
}

// An unavailable driver leaves the one installed before in place.
TEST_F(NetInitTest, UnavailableDriverChangesNothing) {
  Init(2, 7);
  ASSERT_FILER_OK();
  Init(5, 7);  // no station setting
  EXPECT_EQ(filer_error, 10310);
  EXPECT_EQ(settings.active_net_kind, 2);
  EXPECT_EQ(settings.node_number, 7);
  EXPECT_EQ(settings.max_nodes, 250);
  EXPECT_FALSE(KindZeroInstalled());
  EXPECT_TRUE(NetHandlerTakesDriveFailure());
}

// The engine's exit routine puts back the critical-error handler from
// before start-up, the network handler with it; a new start installs it
// again.
TEST_F(NetInitTest, ProgramEndTakesTheNetworkHandlerAway) {
  Init(2, 7);
  ASSERT_FILER_OK();
  host::ExitProc exit_routine = host::exit_proc;
  ASSERT_NE(exit_routine, nullptr);
  exit_routine();
  EXPECT_EQ(host::GetCriticalErrorHandler(), nullptr);
  filer_startup();
  Init(2, 7);
  ASSERT_FILER_OK();
  EXPECT_TRUE(NetHandlerTakesDriveFailure());
}

bool FailingShutDown() { return false; }

TEST_F(NetInitTest, ShutDownFailureKeepsTheDriver) {
  Init(2, 7);
  ASSERT_FILER_OK();
  net_driver.shut_down = FailingShutDown;
  filer_exit_net();
  EXPECT_FALSE(filer_ok);
  EXPECT_EQ(filer_error, 10315);
  EXPECT_EQ(filer_error_class(), 4);
  EXPECT_EQ(net_driver.shut_down, &FailingShutDown);
  EXPECT_EQ(settings.active_net_kind, 2);
  EXPECT_EQ(settings.net_kind, 2);
  EXPECT_EQ(settings.node_number, 7);
}

// Kind 0 locks nothing; the record locks of kind 1 and the region locks of
// the other kinds refuse at once a range that another open of the file
// holds, and free it on unlock.
TEST_F(NetInitTest, DriverLocks) {
  dir_.Write("L.DIA", std::string(16, '\0'));
  int mine = OpenDialogue();
  int other = OpenDialogue();
  env_.vars[kConn] = "3";
  env_.vars[kStation] = "3";
  env_.vars[kName] = "NODE3";
  for (uint8_t kind = 0; kind <= kLastNetKind; ++kind) {
    SCOPED_TRACE("kind " + std::to_string(kind));
    Init(kind, 3);
    ASSERT_TRUE(filer_ok) << filer_error;
    ASSERT_TRUE(net_driver.lock(3, 4, int16_t(mine)));
    bool free = env_.Lock(other, 6, 1) == host::kDosOk;
    EXPECT_EQ(free, kind == 0);
    if (free) env_.Unlock(other, 6, 1);
    EXPECT_EQ(net_driver.lock(6, 1, int16_t(other)), kind == 0);
    EXPECT_TRUE(net_driver.unlock(3, 4, int16_t(mine)));
    EXPECT_EQ(env_.Lock(other, 3, 4), host::kDosOk);
    env_.Unlock(other, 3, 4);
    filer_exit_net();
    ASSERT_FILER_OK();
  }
  env_.Close(mine);
  env_.Close(other);
}

// Kind 1 gives a file its attribute (which needs the file); the other open
// hooks do nothing.
TEST_F(NetInitTest, OpenHooks) {
  dir_.Write("A.DAT", "x");
  auto present = std::make_unique<FileHandle>();
  auto missing = std::make_unique<FileHandle>();
  InitFileHandle(present.get(), dir_.File("A.DAT"));
  InitFileHandle(missing.get(), dir_.File("B.DAT"));
  env_.vars[kConn] = "3";
  Init(1, 3);
  ASSERT_FILER_OK();
  EXPECT_TRUE(net_driver.open_hook(present.get()));
  EXPECT_FALSE(net_driver.open_hook(missing.get()));
  filer_exit_net();
  Init(2, 3);
  ASSERT_FILER_OK();
  EXPECT_TRUE(net_driver.open_hook(missing.get()));
  filer_exit_net();
}

}  // namespace
}  // namespace filer
