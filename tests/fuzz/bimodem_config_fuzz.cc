// BiModem's configuration file as BiModem (or a damaged disk) may leave it.
// The first 8 bytes give the caller's settings (call minutes, KB limit, line
// speed, port; an upload directory when the port byte is odd); the rest is
// the file. kelvo1st's update either rewrites record 0 with the caller's
// fields, every other byte as it was, or leaves a file without a whole
// record unchanged.
#include <string>

#include "pre/bimodem_config.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

// The bytes the caller's settings write: call time, byte limit, line speed
// and port, then the two directories.
bool CallerField(size_t i, bool dirs) {
  if (i < 13) return true;
  return dirs && ((i >= 121 && i < 201) || (i >= 474 && i < 554));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 8) return 0;
  host::MemEnv& env = kelvos_fuzz::BeginInput();
  pre::CallerSettings settings;
  settings.call_minutes = uint16_t(data[0] | data[1] << 8);
  settings.kb_limit = uint16_t(data[2] | data[3] << 8);
  settings.line_speed = int32_t(kelvos_fuzz::U32At(data, size, 4) >> 8);
  settings.port = data[4];
  const bool dirs = (data[4] & 1) != 0;
  if (dirs) settings.upload_dir = std::string(size_t(data[5] % 100), 'D');
  const std::string before(kelvos_fuzz::Rest(data, size, 8));
  env.Put("BIMODEM.CFG", before);
  try {
    pre::OpenBiModemConfig("BIMODEM.CFG");
    pre::UpdateBiModemConfig(settings);
    pre::CloseBiModemConfig();
  } catch (const kelvos_fuzz::ProgramEnded&) {
  }
  const std::string after = env.Read("BIMODEM.CFG");
  FUZZ_CHECK(after.size() == before.size());
  if (before.size() < pre::BiModemConfigRecord::kSize) {
    FUZZ_CHECK(after == before);
  } else {
    for (size_t i = 0; i < before.size(); ++i) {
      FUZZ_CHECK(after[i] == before[i] || CallerField(i, dirs));
    }
  }
  FUZZ_CHECK(env.OpenHandles() == 0);
  return 0;
}
