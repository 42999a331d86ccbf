#include "serial/caller.h"

#include "frame/config.h"
#include "frame/console.h"
#include "frame/program.h"
#include "host/screen.h"

namespace serial {

bool RemoteActive = false;
bool CarrierLost = false;

namespace {

// No UART driver is linked in yet: no port is ever open, so there is no
// carrier, the transmit queue stays empty and writes go nowhere.
constexpr int kTxQueueSize = 256;
int ComOpen(int /*port*/) { return 1; }
bool ComCarrier() { return false; }
int ComTxFree() { return kTxQueueSize; }
bool ComTxEmpty() { return true; }
void ComWriteString(std::string_view) {}
void ComClose() {}

// The drain at the end is a number of polls, not a time.
constexpr int kDrainPolls = 10000;

void SendPostTransfer(std::string_view text) {
  bool sent = false;
  do {
    if (ComCarrier() && RemoteActive) {
      if (int(text.size()) < ComTxFree()) {
        ComWriteString(text);
        host::WriteStd(text);
        sent = true;
      }
    } else {
      CarrierLost = true;
    }
  } while (!sent && ComCarrier());
}

void SendPreTransfer(std::string_view text) {
  bool sent = false;
  do {
    if (!ComCarrier()) CarrierLost = true;
    if (int(text.size()) < ComTxFree()) {
      ComWriteString(text);
      host::WriteStd(text);
      sent = true;
    }
  } while (!sent && !CarrierLost);
}

}  // namespace

void StartCallerLine() {
  if (ComOpen(frame::bbs.port_number) == 0) RemoteActive = true;
}

void SendToCaller(std::string_view text) {
  text = text.substr(0, frame::kMaxText);
  if (frame::program == frame::Program::kKelvo1st) {
    SendPreTransfer(text);
  } else {
    SendPostTransfer(text);
  }
}

void FinishCallerLine() {
  int polls = 1;
  do {
    ++polls;
  } while (!ComTxEmpty() && polls <= kDrainPolls);
  ComClose();
}

}  // namespace serial
