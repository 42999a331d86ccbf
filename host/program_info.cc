/*
 * Builds the reply to a lone --help or --version as one string, then writes and flushes it.
 */
#include "host/program_info.h"

#include <cstdio>
#include <string>

#ifndef KELVOS_VERSION
#define KELVOS_VERSION "unknown"
#endif

namespace host {

std::string_view SuiteVersion() { return KELVOS_VERSION; }

bool AnswerInfoOption(int argc, const char* const argv[], std::string_view name,
                      std::string_view help) {
  // Also guards the read of argv[1] below.
  if (argc != 2) return false;
  std::string_view word = argv[1];
  std::string text;
  if (word == "--help") {
    text = std::string(help);
    // Calling back() on empty text is undefined, so empty() goes first; empty help prints one
    // newline.
    if (text.empty() || text.back() != '\n') text += '\n';
  } else if (word == "--version") {
    text = std::string(name) + " (Kelvos) " + std::string(SuiteVersion()) + "\n";
  } else {
    return false;
  }
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
  return true;
}

}  // namespace host
