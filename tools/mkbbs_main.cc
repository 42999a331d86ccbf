// kelvos-mkbbs DIR: writes the sample BBS into DIR and prints how to run the
// suite's programs on it.
#include <cstdio>
#include <string>

#include "tools/sample_bbs.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: kelvos-mkbbs DIR\n");
    return 2;
  }
  tools::SampleBbs bbs;
  std::string error;
  if (!tools::MakeSampleBbs(argv[1], &bbs, &error)) {
    std::fprintf(stderr, "kelvos-mkbbs: %s\n", error.c_str());
    return 1;
  }
  std::fputs(tools::RunInstructions(bbs).c_str(), stdout);
  return 0;
}
