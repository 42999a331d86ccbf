// The manual pages: one in section 1 for every program and tool, one in
// section 5, each of the suite's version and naming itself.
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <string>

#include "host/program_info.h"

namespace {

TEST(ManPages, EveryProgramAndToolHasOneOfThisVersion) {
  const std::string version = "\"Kelvos " + std::string(host::SuiteVersion()) + "\"";
  for (const char* page :
       {"kelvo1st.1", "kelvo2nd.1", "kelvopw.1", "kelvos-dbcheck.1", "kelvos-dbrepair.1",
        "kelvos-comspec.1", "kelvos-mkbbs.1", "kelvos-caller.1", "kelvos.5"}) {
    SCOPED_TRACE(page);
    std::ifstream in(std::string(KELVOS_SOURCE_DIR) + "/man/" + page);
    std::string th, line;
    while (std::getline(in, line) && th.empty()) {
      if (line.rfind(".TH ", 0) == 0) th = line;
    }
    ASSERT_FALSE(th.empty()) << "no page, or no .TH line";
    std::string name(page);
    std::string upper = name.substr(0, name.find('.'));
    for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(th.rfind(".TH " + upper + " " + name.substr(name.find('.') + 1) + " ", 0), 0u) << th;
    EXPECT_NE(th.find(version), std::string::npos) << th;
  }
}

}  // namespace
