/*
 * Puts the engine's error number, its class and its damage text into messages for failed
 * expectations; the damage check adds the whole error text to its own.
 */
#include "tests/support/filer_ok.h"

namespace kelvos_test {

std::string FilerErrorText() {
  const std::string damage = filer::DamageText();
  return "filer error " + std::to_string(filer_error) + " (class " +
         std::to_string(filer_error_class()) + ")" +
         (damage.empty() ? "" : "; damage found: " + damage);
}

testing::AssertionResult DamageFoundAt(std::string_view start) {
  const std::string damage = filer::DamageText();
  // An empty start matches everything, even no recorded damage.
  if (damage.starts_with(start)) return testing::AssertionSuccess();
  return testing::AssertionFailure() << "damage found: \"" << damage << "\", expected it to begin "
                                     << "with \"" << start << "\" (" << FilerErrorText() << ")";
}

}  // namespace kelvos_test
