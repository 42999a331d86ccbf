// Temporary stand-ins until the screen module is in the tree; the real
// definitions replace these weak ones. TO BE DELETED.
#include <cstdio>
#include <string_view>

#include "host/screen.h"

namespace host {
__attribute__((weak)) void FinishScreen() {}
__attribute__((weak)) void WriteStd(std::string_view text) {
  fwrite(text.data(), 1, text.size(), stdout);
}
__attribute__((weak)) void ResetScreen() {}
}  // namespace host
