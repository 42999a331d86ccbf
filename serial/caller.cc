#include "serial/caller.h"

#include <string>

#include "frame/config.h"
#include "frame/console.h"
#include "frame/program.h"
#include "host/clock.h"
#include "host/env.h"
#include "host/keyboard.h"
#include "host/pc_bus.h"
#include "host/run_log.h"
#include "host/screen.h"
#include "host/signals.h"
#include "serial/com_port.h"

namespace serial {

bool RemoteActive = false;
bool CarrierLost = false;

namespace {

// The drain at the end is a number of polls, not a time.
constexpr int kDrainPolls = 10000;

// The longest idle limit taken: beyond it the setting is no number of seconds.
constexpr uint32_t kMaxIdleLimit = 86400 * 7;

bool PreTransfer() { return frame::program == frame::Program::kKelvo1st; }

// One idle pass of a wait on the caller line: a safe point for a break, so
// a node waiting for its caller can still be stopped.
void IdlePass() {
  host::CheckBreak();
  host::BusIdle();
}

// One pass of a wait for room in the transmit queue; false when the
// transmitter has stalled for good.
bool WaitForRoom() {
  host::CheckBreak();
  return ComTxMoving();
}

bool Fits(std::string_view text) { return int(text.size()) < ComTxFree(); }

void Send(std::string_view text) {
  ComWriteString(text);
  host::WriteStd(text);
}

void SendPostTransfer(std::string_view text) {
  for (;;) {
    if (ComCarrier() && RemoteActive) {
      if (Fits(text)) {
        Send(text);
        return;
      }
    } else {
      CarrierLost = true;
    }
    if (!ComCarrier() || !WaitForRoom()) return;
  }
}

void SendPreTransfer(std::string_view text) {
  for (;;) {
    if (!ComCarrier()) CarrierLost = true;
    if (Fits(text)) {
      Send(text);
      return;
    }
    if (CarrierLost || !WaitForRoom()) return;
  }
}

}  // namespace

void StartCallerLine() {
  uint16_t status = kComBadPort;
  ComOpen(frame::bbs.port_number, &status);
  if (status == kComOpened) RemoteActive = true;
  // Once, and again only when a reopen (after the scanner) turns out
  // otherwise.
  static int logged = -1;
  if (logged != int(status == kComOpened)) {
    logged = int(status == kComOpened);
    LogCallerLine(logged ? "connected" : "not opened, the run goes on without a caller");
  }
}

void LogCallerLine(std::string_view event) {
  int port = frame::bbs.port_number;
  std::string line = "caller line COM" + std::to_string(port);
  if (port >= 1 && port <= 4) {
    std::string setting = host::CurrentEnv()->GetVar("KELVOS_COM" + std::to_string(port));
    if (setting.empty()) setting = "/dev/ttyS" + std::to_string(port - 1);
    const char* kind = setting.starts_with("tcp:")         ? "a TCP connection"
                       : setting.starts_with("fd:")        ? "a connection handed over"
                       : setting.starts_with("telnet:fd:") ? "a telnet connection handed over"
                       : setting.starts_with("telnet:")    ? "a telnet connection"
                       : setting.starts_with("rfc2217:")   ? "a telnet line with modem lines"
                                                           : "a serial device or pty";
    line += " (" + setting + ", " + kind + ")";
  } else {
    line += " (no such port)";
  }
  host::RunLog(line + ": " + std::string(event));
}

void SendToCaller(std::string_view text) {
  text = text.substr(0, frame::kMaxText);
  if (PreTransfer()) {
    SendPreTransfer(text);
  } else {
    SendPostTransfer(text);
  }
}

uint32_t IdleLimitSeconds() {
  static const uint32_t limit = [] {
    std::string text = host::CurrentEnv()->GetVar("KELVOS_IDLE_LIMIT");
    if (text.empty() || text.size() > 7) return 0u;
    uint32_t seconds = 0;
    for (char c : text) {
      if (c < '0' || c > '9') return 0u;
      seconds = seconds * 10 + uint32_t(c - '0');
    }
    return seconds <= kMaxIdleLimit ? seconds : 0u;
  }();
  return limit;
}

uint8_t ReadCallerKey() {
  uint8_t key = 0;
  const uint64_t limit_ms = uint64_t(IdleLimitSeconds()) * 1000u;
  const uint64_t since = limit_ms != 0 ? host::MonotonicMs() : 0;
  for (;;) {
    if (ComRxEmpty()) {
      if (host::KeyPressed()) {
        key = host::ReadKey();
        if (key == 0) host::ReadKey();  // the scan code of an extended key
      }
    } else if (ComCarrier()) {
      key = ComReadChar();
    } else {
      CarrierLost = true;
    }
    if (key != 0) return key;
    if (!ComCarrier()) {
      CarrierLost = true;
      return 0;
    }
    if (PreTransfer() && CarrierLost) return 0;
    if (limit_ms != 0 && host::MonotonicMs() - since >= limit_ms) {
      host::WriteStd("\r\nNo key from the caller for " + std::to_string(IdleLimitSeconds()) +
                     " seconds: the line is hung up\r\n");
      LogCallerLine("idle limit of " + std::to_string(IdleLimitSeconds()) +
                    " seconds reached, the line is hung up");
      ComHangUp();
      CarrierLost = true;
      return 0;
    }
    IdlePass();
  }
}

void FinishCallerLine() {
  int polls = 1;
  for (;;) {
    ++polls;
    if (ComTxEmpty() || polls > kDrainPolls) break;
    IdlePass();
  }
  if (CarrierLost && RemoteActive) LogCallerLine("carrier lost");
  ComClose();
}

}  // namespace serial
