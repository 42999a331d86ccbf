// The modules above the engine include only its public face, filer/filer.h,
// and the narrow faces listed for them (docs/architecture.md, "The engine's
// headers"): a new include of an engine header from outside filer/ fails
// here, so the engine's internals do not spread.
// The tests are not held to it: they look inside the engine on purpose.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>

namespace {

namespace fs = std::filesystem;

// Open to every module: the engine's public face (its operations and the
// error state, filer/error.h, which it includes).
const std::set<std::string> kOpenToAll = {"filer.h"};

// The narrow faces of the engine, and who may include them besides its
// public face: the integrity check (check.h) and the repair with the readers
// of the files' images (repair.h), for the sysop tools and the key-rule
// check, which read a database's files as they lie on disk. A module that
// is not listed includes nothing more.
const std::map<std::string, std::set<std::string>> kAllowed = {
    {"hostdb", {"check.h", "repair.h"}},
    {"tools", {"check.h", "repair.h"}},
    // The benchmarks measure the engine's inner parts, as its tests look
    // at them.
    {"bench",
     {"btree.h", "check.h", "data_file.h", "dialogue.h", "error.h", "headers.h", "net_file.h",
      "net_init.h", "net_ops.h", "page_buffer.h", "settings.h", "startup.h"}},
};

// Every source folder but the engine's own and the tests'.
const char* const kModules[] = {"host", "frame",  "hostdb", "serial", "post",
                                "pre",  "pwlist", "tools",  "bench"};

TEST(EngineIncludes, NoModuleIncludesANewEngineHeader) {
  const fs::path root(KELVOS_SOURCE_DIR);
  static const std::regex include(R"(^\s*#\s*include\s*"filer/([^"]+)\")");
  int includes = 0;
  for (const char* module : kModules) {
    const auto listed = kAllowed.find(module);
    for (const auto& entry : fs::recursive_directory_iterator(root / module)) {
      const std::string ext = entry.path().extension().string();
      if (ext != ".cc" && ext != ".h") continue;
      std::ifstream in(entry.path());
      std::string line;
      while (std::getline(in, line)) {
        std::smatch m;
        if (!std::regex_search(line, m, include)) continue;
        ++includes;
        const std::string header = m[1];
        const bool allowed = kOpenToAll.count(header) != 0 ||
                             (listed != kAllowed.end() && listed->second.count(header) != 0);
        EXPECT_TRUE(allowed) << fs::relative(entry.path(), root).string() << " includes filer/"
                             << header << ", an engine header " << module << "/ did not include";
      }
    }
  }
  EXPECT_GT(includes, 0) << "no include of the engine found: the scan itself is broken";
}

}  // namespace
