// kelvos-dbcheck DBNAME: checks the data and index files of a database (the
// name as the programs give it, e.g. C:\WC30\ALLFILES) and lists every
// violation of their formats found. Exit code 0 when there is none, 1 when
// there is any, 2 on a wrong command line.
#include <cstdio>
#include <string>
#include <vector>

#include "filer/check.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: kelvos-dbcheck DBNAME\n");
    return 2;
  }
  std::vector<std::string> violations;
  bool clean = filer::CheckDatabase(argv[1], &violations);
  for (const std::string& line : violations) std::printf("%s\n", line.c_str());
  if (clean) {
    std::printf("%s: no violations found\n", argv[1]);
    return 0;
  }
  std::printf("%s: %zu violation%s found\n", argv[1], violations.size(),
              violations.size() == 1 ? "" : "s");
  return 1;
}
