// The installed suite: `cmake --install` puts the programs and their manual
// pages in place (man finds them), and `cpack -G DEB` builds a package that,
// unpacked into a scratch root, holds the programs, pages and docs, and
// runs. Both skip where the Debian or CMake tools are missing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "host/program_info.h"
#include "tests/support/test_support.h"

namespace {

using kelvos_test::RunProgram;
using kelvos_test::TempDir;

// Puts the suite in place in two ways, by cmake's install step and by a Debian package unpacked
// into a scratch root, and runs the programs from there. Both tests look for their outside tools
// with OnPath, work in a TempDir and take the build tree from BuildDir, which must already be
// built. Both hand the resulting bin directory to ExpectProgramsRun, which walks this list, so a
// newly installed program has to be added here to be covered.
const char* const kInstalled[] = {"kelvo1st",       "kelvo2nd",        "kelvopw",
                                  "kelvos-dbcheck", "kelvos-dbrepair", "kelvos-comspec",
                                  "kelvos-mkbbs"};

// The path of a program on PATH; "" when there is none.
std::string OnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
  size_t start = 0;
  // The bound includes dirs.size() and a missing colon counts as the end of the string. For
  // "/usr/bin:/bin" start goes 0, 9, 14, and 14 is past the size of 13. With npos left in end, end
  // + 1 would wrap to 0 and the search would never finish.
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string candidate = dirs.substr(start, end - start) + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return "";
}

std::string BuildDir() {
  const char* dir = std::getenv("KELVOS_BIN_DIR");
  return dir != nullptr ? dir : ".";
}

// Every installed program answers --version from prefix/bin; the test tool
// is not there.
void ExpectProgramsRun(const std::string& bin) {
  for (const char* name : kInstalled) {
    std::string out;
    EXPECT_EQ(RunProgram(bin + "/" + name, {"--version"}, bin, {}, {}, &out), 0) << name;
    EXPECT_EQ(out, std::string(name) + " (Kelvos) " + std::string(host::SuiteVersion()) + "\n");
  }
  // kelvos-caller is built with the others but must stay out of the installed set.
  EXPECT_FALSE(std::filesystem::exists(bin + "/kelvos-caller"));
}

TEST(InstallTest, ProgramsAndManualPages) {
  std::string cmake = OnPath("cmake");
  if (cmake.empty()) GTEST_SKIP() << "no cmake";
  TempDir tmp;
  std::string out, err;
  ASSERT_EQ(RunProgram(cmake, {"--install", BuildDir(), "--prefix", tmp.File("usr")}, tmp.path(),
                       {}, {}, &out, &err),
            0)
      << err;
  ExpectProgramsRun(tmp.File("usr/bin"));
  std::string man = OnPath("man");
  // Skipping here, after the programs have run, keeps their check on a machine without man.
  if (man.empty()) GTEST_SKIP() << "no man";
  for (const char* page : {"kelvo2nd", "kelvos-dbrepair", "kelvos.5"}) {
    // With -M the search stays in the scratch prefix, so pages already on the machine cannot
    // satisfy it; -w prints the path found instead of the page.
    EXPECT_EQ(RunProgram(man, {"-M", tmp.File("usr/share/man"), "-w", page}, tmp.path(), {}, {},
                         &out, &err),
              0)
        << page << ": " << err;
    EXPECT_EQ(out.rfind(tmp.File("usr/share/man/"), 0), 0u) << out;
  }
  // Formats a page for real. cat as the pager lets man end without a terminal, and the fixed width
  // keeps the 63-character summary line from wrapping, which would break the search below.
  EXPECT_EQ(RunProgram(man, {"-M", tmp.File("usr/share/man"), "kelvo2nd"}, tmp.path(),
                       {"MANPAGER=cat", "PAGER=cat", "MANWIDTH=80"}, {}, &out, &err),
            0)
      << err;
  EXPECT_NE(out.find("kelvo2nd - book what a caller sent and received through BiModem"),
            std::string::npos)
      << out;
}

TEST(PackageTest, DebInstallsIntoAScratchRootAndRuns) {
  std::string cpack = OnPath("cpack"), dpkg = OnPath("dpkg"), dpkg_deb = OnPath("dpkg-deb");
  if (cpack.empty() || dpkg.empty() || dpkg_deb.empty()) GTEST_SKIP() << "no cpack or dpkg";
  TempDir tmp;
  std::string out, err;
  ASSERT_EQ(RunProgram(
                cpack,
                {"-G", "DEB", "-B", tmp.File("out"), "--config", BuildDir() + "/CPackConfig.cmake"},
                tmp.path(), {}, {}, &out, &err),
            0)
      << out << err;
  std::string deb;
  // The package is found by its extension, so its file name, with version and architecture, may
  // change freely.
  for (const auto& entry : std::filesystem::directory_iterator(tmp.File("out"))) {
    if (entry.path().extension() == ".deb") deb = entry.path().string();
  }
  ASSERT_FALSE(deb.empty()) << out;
  ASSERT_EQ(RunProgram(dpkg_deb, {"--field", deb, "Package", "Depends"}, tmp.path(), {}, {}, &out),
            0);
  EXPECT_NE(out.find("Package: kelvos"), std::string::npos) << out;
  EXPECT_NE(out.find("libstdc++6"), std::string::npos) << "dependencies declared: " << out;
  // dpkg -x merely unpacks: no root rights are needed, and the machine's package database is not
  // touched.
  ASSERT_EQ(RunProgram(dpkg, {"-x", deb, tmp.File("root")}, tmp.path(), {}, {}, &out, &err), 0)
      << err;
  ExpectProgramsRun(tmp.File("root/usr/bin"));
  for (const char* file :
       {"usr/share/man/man1/kelvo2nd.1", "usr/share/man/man1/kelvos-comspec.1",
        "usr/share/man/man5/kelvos.5", "usr/share/doc/kelvos/README.md",
        "usr/share/doc/kelvos/docs/README.md", "usr/share/doc/kelvos/docs/decisions.md"}) {
    EXPECT_TRUE(std::filesystem::exists(tmp.File(std::string("root/") + file))) << file;
  }
  EXPECT_FALSE(std::filesystem::exists(tmp.File("root/usr/share/man/man1/kelvos-caller.1")));
}

}  // namespace
