// The modules above the engine include only the engine headers they
// include today (docs/architecture.md, "The engine's headers"): a new
// include of an engine header from outside filer/ fails here, so the
// engine's internals do not spread while its public face is still to come.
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

// Open to every module: the engine's error state (filer_ok, filer_error,
// the error class and the error numbers), which every failure report shows.
const std::set<std::string> kOpenToAll = {"error.h"};

// What each module includes of the engine besides the error state, as it
// stands. A module that is not listed includes nothing more.
const std::map<std::string, std::set<std::string>> kAllowed = {
    {"hostdb",
     {"btree.h", "check.h", "data_file.h", "file_io.h", "filer_file.h", "headers.h", "net_file.h",
      "index_build.h", "net_init.h", "net_ops.h", "pack.h", "page_buffer.h", "settings.h",
      "startup.h", "var_record.h", "whole_file.h"}},
    {"pwlist", {"btree.h", "net_ops.h", "settings.h"}},
    {"tools",
     {"btree.h", "check.h", "data_file.h", "dialogue.h", "file_io.h", "headers.h", "index_build.h",
      "journal.h", "page_buffer.h", "startup.h", "var_record.h", "whole_file.h"}},
    {"bench",
     {"btree.h", "check.h", "data_file.h", "dialogue.h", "headers.h", "net_file.h", "net_init.h",
      "net_ops.h", "page_buffer.h", "settings.h", "startup.h"}},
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
