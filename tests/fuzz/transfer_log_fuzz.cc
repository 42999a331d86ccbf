// BIMODEM.LOG as BiModem may leave it: any bytes. The log is opened and read
// record by record as kelvo2nd does, and every record is taken apart; the
// parts keep the sizes and forms the bookings rely on.
#include <string>

#include "post/transfer_log.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  host::MemEnv& env = kelvos_fuzz::BeginInput();
  env.Put("BIMODEM.LOG", std::string(kelvos_fuzz::Rest(data, size, 0)));
  try {
    post::OpenTransferLog("BIMODEM.LOG");
    post::TransferLogRecord record;
    while (post::ReadTransferRecord(&record)) {
      post::ParsedTransfer t = post::ParseTransfer(record);
      FUZZ_CHECK(!t.path.empty() && t.path.size() <= post::kPathFieldSize);
      FUZZ_CHECK(t.path.find_first_of(std::string(",\0 ", 3), 1) == std::string::npos);
      FUZZ_CHECK(t.name.size() <= t.path.size() &&
                 t.path.compare(t.path.size() - t.name.size(), t.name.size(), t.name) == 0);
      FUZZ_CHECK(t.has_password || t.password.empty());
      FUZZ_CHECK(!t.has_password || t.path.size() + 1 + t.password.size() <= post::kPathFieldSize);
      FUZZ_CHECK(t.description.size() <= post::kDescriptionSize);
      FUZZ_CHECK(t.description_line.size() <= post::kDescriptionLineMax);
      FUZZ_CHECK(t.description.compare(0, t.description_line.size(), t.description_line) == 0);
      FUZZ_CHECK(t.description.empty() == t.description_line.empty());
    }
  } catch (const kelvos_fuzz::ProgramEnded&) {
    // A log without a whole record ends the program with its message.
  }
  post::CloseTransferLog();
  FUZZ_CHECK(env.OpenHandles() == 0);
  return 0;
}
