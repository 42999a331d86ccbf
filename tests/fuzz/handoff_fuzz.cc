// KELVO.nnn as kelvo1st (or anything else) may have left it. The first byte
// gives the highest file area of the main configuration; the rest is the
// file. kelvo2nd's read either gives an area with its validity or ends the
// program with its message.
#include <string>

#include "frame/config.h"
#include "frame/handoff.h"
#include "frame/program.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  host::MemEnv& env = kelvos_fuzz::BeginInput();
  frame::program = frame::Program::kKelvo2nd;
  frame::bbs.node_number = 1;
  frame::bbs.main_config.SetHighestFileArea(data[0]);
  env.Put(frame::HandoffFileName(1), std::string(kelvos_fuzz::Rest(data, size, 1)));
  try {
    frame::Handoff h = frame::ReadHandoff();
    FUZZ_CHECK(h.area_valid == (h.upload_area >= 1 && h.upload_area <= data[0]));
    FUZZ_CHECK(size >= 3);
  } catch (const kelvos_fuzz::ProgramEnded&) {
    FUZZ_CHECK(size < 3);  // only a file without its record ends the run
  }
  FUZZ_CHECK(env.OpenHandles() == 0);
  return 0;
}
