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
  // The page as installed, and its source where the name differs: the
  // command processor's page is kept under the name of what it stands in for.
  struct Page {
    const char* page;
    const char* source;
  };
  for (const Page& p : {Page{"kelvo1st.1", ""}, Page{"kelvo2nd.1", ""}, Page{"kelvopw.1", ""},
                        Page{"kelvos-dbcheck.1", ""}, Page{"kelvos-dbrepair.1", ""},
                        Page{"kelvos-comspec.1", "command-processor.1"}, Page{"kelvos-mkbbs.1", ""},
                        Page{"kelvos-caller.1", ""}, Page{"kelvos.5", ""}}) {
    const char* page = p.page;
    SCOPED_TRACE(page);
    std::ifstream in(std::string(KELVOS_SOURCE_DIR) + "/man/" + (*p.source ? p.source : page));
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
