#include "tests/support/filer_ok.h"

namespace kelvos_test {

std::string FilerErrorText() {
  return "filer error " + std::to_string(filer_error) + " (class " +
         std::to_string(filer_error_class()) + ")";
}

}  // namespace kelvos_test
