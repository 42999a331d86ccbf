// kelvos-dbcheck [--nodes N] DBNAME: checks the data, index and dialogue files
// of a database (the name as the programs give it, e.g. C:\WC30\ALLFILES) and
// lists every violation of their formats found. --nodes gives the maximum
// nodes of the network the database is shared on (0 for net kind 0); without
// it the dialogue file only has to hold whole node slots. Exit code 0 when
// there is no violation, 1 when there is any, 2 on a wrong command line.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "filer/check.h"

namespace {

int Usage() {
  std::fprintf(stderr, "usage: kelvos-dbcheck [--nodes N] DBNAME\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  int max_nodes = filer::kAnyMaxNodes;
  int arg = 1;
  if (argc == 4 && std::strcmp(argv[1], "--nodes") == 0) {
    char* end = nullptr;
    long n = std::strtol(argv[2], &end, 10);
    if (end == argv[2] || *end != '\0' || n < 0 || n > filer::kMaxNetNode) return Usage();
    max_nodes = int(n);
    arg = 3;
  } else if (argc != 2) {
    return Usage();
  }
  const char* name = argv[arg];
  std::vector<std::string> violations;
  bool clean = filer::CheckDatabase(name, &violations, max_nodes);
  for (const std::string& line : violations) std::printf("%s\n", line.c_str());
  if (clean) {
    std::printf("%s: no violations found\n", name);
    return 0;
  }
  std::printf("%s: %zu violation%s found\n", name, violations.size(),
              violations.size() == 1 ? "" : "s");
  return 1;
}
