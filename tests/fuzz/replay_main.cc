// A main for a fuzz target built without libFuzzer: every file named on the
// command line (or found in a directory named there) is given to the target
// as it is, cut short at eight points and with bytes inverted at 64 places
// spread over it, so the normal test run tries each target on the seeds and
// on damaged forms of them.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

void Run(const std::string& bytes) {
  LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

int Replay(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string seed((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Run(seed);
  for (int cut = 0; cut < 8; ++cut) Run(seed.substr(0, seed.size() * size_t(cut) / 8));
  if (seed.empty()) return 1;
  const size_t stride = seed.size() / 64 + 1;
  for (size_t at = 0; at < seed.size(); at += stride) {
    std::string damaged = seed;
    damaged[at] = char(~uint8_t(damaged[at]));
    Run(damaged);
  }
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  int seeds = 0;
  for (int i = 1; i < argc; ++i) {
    std::filesystem::path path(argv[i]);
    if (std::filesystem::is_directory(path)) {
      std::vector<std::filesystem::path> files;
      for (const auto& entry : std::filesystem::directory_iterator(path)) files.push_back(entry);
      std::sort(files.begin(), files.end());
      for (const auto& file : files) seeds += Replay(file);
    } else {
      seeds += Replay(path);
    }
  }
  std::printf("%d seeds replayed\n", seeds);
  return seeds > 0 ? 0 : 1;
}
