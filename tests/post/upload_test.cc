// The upload booking in the program's own process, where the serial port's
// hardware can be looked at while the scanner runs.
#include "post/upload.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "frame/program.h"
#include "host/pc_bus.h"
#include "host/uart.h"
#include "post/main_flow.h"
#include "serial/caller.h"
#include "serial/com_port.h"
#include "tests/support/fault_env.h"
#include "tests/support/test_support.h"
#include "tools/sample_bbs.h"

namespace post {
namespace {

using kelvos_test::ProgramEndTrap;
using kelvos_test::TempDir;

// COM1's interrupt vector and its IRQ's bit in the 8259 mask.
constexpr uint8_t kCom1Vector = 0x0C;
constexpr uint8_t kCom1Mask = 0x10;

struct PortDuringScan {
  bool scanned = false;
  bool line_was_up = false;  // the port had opened at start-up
  host::InterruptHandler vector = nullptr;
  bool irq_masked = false;
  bool carrier = true;
};

// Looks at the port instead of running the command processor.
class ScanEnv : public host::FaultEnv {
 public:
  ScanEnv() : host::FaultEnv(host::DefaultEnv()) {}
  int Execute(std::string_view, const std::vector<std::string>&, int* exit_status) override {
    *exit_status = 0;
    seen.scanned = true;
    seen.line_was_up = serial::RemoteActive;
    seen.vector = host::GetInterruptVector(kCom1Vector);
    seen.irq_masked = (host::PortIn(0x21) & kCom1Mask) != 0;
    seen.carrier = serial::ComCarrier();
    return 0;
  }
  PortDuringScan seen;
};

TEST(UploadScanTest, SerialPortIsGivenBackWhileTheScannerRuns) {
  ProgramEndTrap trap;
  TempDir tmp;
  tools::SampleBbs bbs;
  std::string error;
  ASSERT_TRUE(tools::MakeSampleBbs(tmp.File("bbs"), &bbs, &error)) << error;
  for (const std::string& var : bbs.env) {
    size_t eq = var.find('=');
    ASSERT_EQ(setenv(var.substr(0, eq).c_str(), var.substr(eq + 1).c_str(), 1), 0);
  }
  setenv("COMSPEC", "/bin/true", 1);
  char cwd[4096];
  ASSERT_EQ(getcwd(cwd, sizeof cwd), cwd);
  ASSERT_EQ(chdir(bbs.dir.c_str()), 0);
  TransferLogRecord upload;
  upload.SetDirection('R');
  upload.SetStatus('C');
  upload.SetPathField("C:\\FILES\\UPLOADS\\SPACEWAR.ZIP");
  upload.SetDescription("Space War 2.1");
  tmp.Write("bbs/BIMODEM/BIMODEM.LOG", kelvos_test::ImageBytes(upload));

  host::ScriptedUart* uart = host::InstallScriptedUart(1);
  const host::InterruptHandler vector_found = host::GetInterruptVector(kCom1Vector);
  ScanEnv env;
  host::SetCurrentEnv(&env);
  frame::program = frame::Program::kKelvo2nd;
  const char* argv[] = {"kelvo2nd", "C:\\BIMODEM\\BIMODEM.LOG", nullptr};
  RunKelvo2nd(2, argv);
  host::SetCurrentEnv(nullptr);
  ASSERT_EQ(chdir(cwd), 0);

  ASSERT_TRUE(env.seen.scanned);
  EXPECT_TRUE(env.seen.line_was_up);
  EXPECT_EQ(env.seen.vector, vector_found);
  EXPECT_TRUE(env.seen.irq_masked);
  EXPECT_FALSE(env.seen.carrier);
  // Opened again after the scan: the summary reached the caller.
  std::string sent;
  for (int i = 0; i < 5000 && sent.find("Have Been Updated ") == std::string::npos; ++i) {
    sent += uart->TakeSent();
    usleep(1000);
  }
  EXPECT_NE(sent.find("File Conversion Complete! "), std::string::npos) << sent;
}

}  // namespace
}  // namespace post
