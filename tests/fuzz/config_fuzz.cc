// The BBS's four configuration files as a damaged or foreign BBS may hold
// them. The first byte chooses the program and the file that takes the rest
// of the input (MAKEWILD.DAT, NODEINFO.DAT, FILEAREA.DAT, SECLEVEL.DAT);
// the others are records of zeros. The readers run as the programs' start
// does; each either reads or ends the program with its message.
#include <string>

#include "frame/config.h"
#include "frame/program.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

const char* const kFiles[] = {"MAKEWILD.DAT", "NODEINFO.DAT", "FILEAREA.DAT", "SECLEVEL.DAT"};
const size_t kSizes[] = {frame::MainConfigRecord::kSize, frame::NodeInfoRecord::kSize,
                         frame::FileAreaRecord::kSize, frame::SecurityLevelRecord::kSize};
const frame::Program kPrograms[] = {frame::Program::kKelvo2nd, frame::Program::kKelvo1st,
                                    frame::Program::kKelvoPw};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  host::MemEnv& env = kelvos_fuzz::BeginInput();
  const int which = data[0] % 4;
  frame::program = kPrograms[(data[0] / 4) % 3];
  for (int i = 0; i < 4; ++i) {
    env.Put(kFiles[i], i == which ? std::string(kelvos_fuzz::Rest(data, size, 1))
                                  : std::string(kSizes[i], '\0'));
  }
  env.vars["WCNODEID"] = std::to_string(data[0] / 12);
  try {
    frame::ReadHomePath();
    frame::LoadMainConfig();
    frame::ReadNodeNumber();
    frame::ReadPortNumber();
    frame::LoadNodeInfo();
    FUZZ_CHECK(frame::bbs.caller_name.size() < frame::NodeInfoRecord::kSize);
    if (frame::program != frame::Program::kKelvoPw) {
      frame::OpenFileAreas();
      const uint16_t areas = frame::bbs.main_config.HighestFileArea();
      for (uint16_t area = 1; area <= areas && area <= 8; ++area) frame::ReadFileArea(area);
      frame::FindSecurityLevel(frame::bbs.caller_name);
    }
  } catch (const kelvos_fuzz::ProgramEnded&) {
    // A missing or short record ends the program with its message.
  }
  return 0;
}
