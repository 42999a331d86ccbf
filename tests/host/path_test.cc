#include "host/path.h"

#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "host/dos_error.h"
#include "host/env.h"
#include "tests/support/test_support.h"

namespace host {
namespace {

// Drive C: mapped onto a temporary directory holding a small BBS tree.
class PathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.Write("WC30/Files/Readme.TXT", "x");
    dir_.Write("WC30/ALLUSERS.DAT", "x");
    setenv("KELVOS_DRIVE_C", dir_.path().c_str(), 1);
    // A mapping inherited from the caller's environment would break the case that expects D: to be
    // unmapped.
    unsetenv("KELVOS_DRIVE_D");
  }
  void TearDown() override { unsetenv("KELVOS_DRIVE_C"); }

  int Resolve(std::string_view dos, bool for_create = false) {
    // Emptied first, so that a path left by an earlier call cannot pass for this one's result.
    out_.clear();
    return ResolveDosPath(dos, for_create, &out_);
  }

  kelvos_test::TempDir dir_;
  std::string out_;
};

TEST_F(PathTest, DriveSeparatorsAndCaseFindTheEntry) {
  const std::string want = dir_.path() + "/WC30/Files/Readme.TXT";
  // Doubled separators count as one, and a path without a separator after the colon still starts
  // at the drive's directory.
  for (const char* dos : {"C:\\WC30\\FILES\\README.TXT", "c:/wc30/files/readme.txt",
                          "C:\\WC30/Files\\\\Readme.TXT", "C:WC30\\FILES\\readme.txt"}) {
    EXPECT_EQ(Resolve(dos), kDosOk) << dos;
    EXPECT_EQ(out_, want) << dos;
  }
  // A plain host path is taken as it stands.
  EXPECT_EQ(Resolve(want), kDosOk);
  EXPECT_EQ(out_, want);
  // The drive alone is its directory.
  EXPECT_EQ(Resolve("C:\\"), kDosOk);
  EXPECT_EQ(out_, dir_.path());
}

TEST_F(PathTest, RelativePathStartsAtCurrentDirectory) {
  char old[PATH_MAX];
  ASSERT_NE(getcwd(old, sizeof old), nullptr);
  ASSERT_EQ(chdir(dir_.path().c_str()), 0);
  int rc = Resolve("wc30\\files\\README.txt");
  std::string got = out_;
  // The result is already copied, so the old directory is restored before anything about it is
  // checked.
  ASSERT_EQ(chdir(old), 0);
  EXPECT_EQ(rc, kDosOk);
  // A relative path stays relative and takes the case of the entries on disk.
  EXPECT_EQ(got, "WC30/Files/Readme.TXT");
}

TEST_F(PathTest, MissingPartsGiveTheDosCodes) {
  // `for_create` forgives only a missing last part: MISSING.DAT turns from kDosFileNotFound into
  // kDosOk, while a missing directory such as NOSUCH gives kDosPathNotFound either way.
  struct Case {
    const char* dos;
    bool for_create;
    int want;
  } cases[] = {
      {"", false, kDosPathNotFound},
      {"D:\\WC30\\ALLUSERS.DAT", false, kDosPathNotFound},  // drive not mapped
      {"1:\\WC30", false, kDosPathNotFound},
      {"C:\\NOSUCH\\ALLUSERS.DAT", false, kDosPathNotFound},
      {"C:\\NOSUCH\\NEW.DAT", true, kDosPathNotFound},
      {"C:\\WC30\\ALLUSERS.DAT\\X", false, kDosPathNotFound},  // a file used as a directory
      {"C:\\WC30\\MISSING.DAT", false, kDosFileNotFound},
      {"C:\\WC30\\MISSING.DAT", true, kDosOk},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Resolve(c.dos, c.for_create), c.want) << c.dos << " create=" << c.for_create;
  }
}

// On DOS "C:\.." is "C:\": no path on a drive names a host file outside the
// drive's directory, however many ".." it holds.
TEST_F(PathTest, DotsStayWithinTheDrive) {
  dir_.Write("OUTSIDE.ZIP", "x");
  dir_.Write("WC30/Files/Uploads/GAME.ZIP", "x");
  setenv("KELVOS_DRIVE_C", (dir_.path() + "/WC30").c_str(), 1);
  const std::string drive = dir_.path() + "/WC30";
  struct Case {
    const char* dos;
    bool for_create;
    int want;
    std::string host;
  } cases[] = {
      {"C:\\FILES\\UPLOADS\\..\\..\\..\\OUTSIDE.ZIP", false, kDosFileNotFound, ""},
      {"C:..\\OUTSIDE.ZIP", false, kDosFileNotFound, ""},
      {"C:\\..\\..\\OUTSIDE.ZIP", true, kDosOk, drive + "/OUTSIDE.ZIP"},
      {"C:\\Files\\.\\..\\ALLUSERS.DAT", false, kDosOk, drive + "/ALLUSERS.DAT"},
      {"C:/../Files/./Readme.txt", false, kDosOk, drive + "/Files/Readme.TXT"},
      {"C:\\..", false, kDosOk, drive},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Resolve(c.dos, c.for_create), c.want) << c.dos;
    EXPECT_EQ(out_, c.host) << c.dos;
  }
}

// A file updated in place is reached through a symbolic link only when
// every link of the way and the file itself belong to the running user or
// to root: a link anyone else planted, or one to anyone else's file, is not
// followed. Someone else is uid 65534 here (the test needs root to give
// files away; without it those rows are skipped).
TEST_F(PathTest, LinksAreFollowedOnlyWhenTheUserOrRootOwnsThem) {
  constexpr uid_t kOther = 65534;
  dir_.Write("mine", "x");
  dir_.Write("theirs", "x");
  const bool can_give_away = ::chown(dir_.File("theirs").c_str(), kOther, kOther) == 0;
  auto link = [&](const char* name, const std::string& target, bool other_owns) {
    ASSERT_EQ(::symlink(target.c_str(), dir_.File(name).c_str()), 0);
    if (other_owns) {
      ASSERT_EQ(::lchown(dir_.File(name).c_str(), kOther, kOther), 0);
    }
  };
  struct Case {
    const char* name;
    const char* target;  // "" for a plain file
    bool link_other;     // the link belongs to someone else
    bool needs_root;
    bool followed;
  } cases[] = {
      {"plain", "", false, false, true},        {"to-mine", "mine", false, false, true},
      {"relative", "mine", false, false, true}, {"dangling", "gone", false, false, true},
      {"chain", "to-mine", false, false, true}, {"to-theirs", "theirs", false, true, false},
      {"planted", "mine", true, true, false},   {"via-planted", "planted", false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needs_root && !can_give_away) continue;
    if (c.target[0] == '\0') {
      dir_.Write(c.name, "x");
    } else {
      std::string target =
          std::string(c.name) == "relative" ? std::string(c.target) : dir_.File(c.target);
      link(c.name, target, c.link_other);
    }
    EXPECT_EQ(LinkMayBeFollowed("C:\\" + std::string(c.name)), c.followed);
  }
}

TEST_F(PathTest, ExactNameWinsOverOtherCases) {
  // The three names differ only in case, so the temporary directory must lie on a case-sensitive
  // file system.
  dir_.Write("WC30/a.txt", "lower");
  dir_.Write("WC30/A.TXT", "upper");
  dir_.Write("WC30/A.txt", "mixed");
  ASSERT_EQ(Resolve("C:\\WC30\\a.txt"), kDosOk);
  EXPECT_EQ(out_, dir_.path() + "/WC30/a.txt");
  // No exact entry: the choice among the others does not depend on the
  // directory's order.
  ASSERT_EQ(Resolve("C:\\WC30\\a.TXT"), kDosOk);
  // Of the three names, A.TXT comes first in byte order, as capitals sort before small letters.
  EXPECT_EQ(out_, dir_.path() + "/WC30/A.TXT");
}

TEST_F(PathTest, CreateKeepsWrittenNameAndReusesAnExistingEntry) {
  int h;
  // The existing directory is found as WC30 although written wc30; only the new last part keeps
  // the case it was given.
  ASSERT_EQ(CurrentEnv()->Create("C:\\wc30\\New.Dat", 0, &h), kDosOk);
  ASSERT_EQ(CurrentEnv()->Close(h), kDosOk);
  EXPECT_TRUE(dir_.Exists("WC30/New.Dat"));
  EXPECT_EQ(Resolve("C:\\WC30\\NEW.DAT"), kDosOk);
  EXPECT_EQ(out_, dir_.path() + "/WC30/New.Dat");

  // Creating a name that exists in another case truncates that file, as DOS
  // would, instead of making a second one.
  ASSERT_EQ(CurrentEnv()->Create("C:\\WC30\\FILES\\readme.txt", 0, &h), kDosOk);
  ASSERT_EQ(CurrentEnv()->Close(h), kDosOk);
  EXPECT_TRUE(dir_.Exists("WC30/Files/Readme.TXT"));
  EXPECT_FALSE(dir_.Exists("WC30/Files/readme.txt"));
  // The "x" written in SetUp is gone, which shows that the existing file was the one truncated.
  EXPECT_EQ(dir_.Read("WC30/Files/Readme.TXT"), "");
}

TEST_F(PathTest, OverlongNamesAreRefusedNotCut) {
  const std::string longest(NAME_MAX, 'N');
  EXPECT_EQ(Resolve("C:\\WC30\\" + longest, true), kDosOk);
  EXPECT_EQ(out_, dir_.path() + "/WC30/" + longest);

  // One character above NAME_MAX is refused even for creation, and no partial path is left in
  // out_.
  EXPECT_EQ(Resolve("C:\\WC30\\" + longest + "X", true), kDosPathNotFound);
  EXPECT_EQ(out_, "");
  int h;
  EXPECT_EQ(CurrentEnv()->Create("C:\\WC30\\" + longest + "X", 0, &h), kDosPathNotFound);

  // Each part of 200 characters is within NAME_MAX, so it is the total that grows too long. With a
  // PATH_MAX of 4096, the loop stops after 21 parts at 2 + 21 * 201 = 4223 characters.
  std::string deep = "C:";
  while (deep.size() < PATH_MAX) deep += "\\" + std::string(200, 'D');
  EXPECT_EQ(Resolve(deep, true), kDosPathNotFound);
}

TEST_F(PathTest, FindInDirectoriesTakesTheFirstInAnyCase) {
  dir_.Write("bin1/scanfile.bat", "1");
  dir_.Write("bin2/SCANFILE.BAT", "2");
  dir_.MakeDir("bin3/SCANFILE.BAT");  // a directory is no file
  dir_.Write("own/ScanFile.Bat", "own");
  std::string bin1 = dir_.File("bin1"), bin2 = dir_.File("bin2"), bin3 = dir_.File("bin3");
  std::string own = dir_.File("own");
  // The given directories are searched before those of PATH, and each list in its order: bin2 wins
  // where it stands before bin1. A missing directory and the empty entries in "::" are passed
  // over.
  struct Case {
    std::vector<std::string> dirs;
    std::string path_var;
    std::string found;  // relative to the temporary directory; "" for none
  } cases[] = {
      {{own}, bin1 + ":" + bin2, "own/ScanFile.Bat"},
      {{}, bin3 + ":" + bin2 + ":" + bin1, "bin2/SCANFILE.BAT"},
      {{dir_.File("none")}, "::" + bin1, "bin1/scanfile.bat"},
      {{}, bin3, ""},
      {{}, "", ""},
  };
  for (const Case& c : cases) {
    setenv("PATH", c.path_var.c_str(), 1);
    // An empty `found` is compared as "" because joining it to the temporary directory would not
    // give an empty string.
    EXPECT_EQ(FindInDirectories("SCANFILE.BAT", c.dirs), c.found.empty() ? "" : dir_.File(c.found))
        << c.path_var;
  }
}

TEST_F(PathTest, AbsoluteHostPathOfExistingFiles) {
  char old[PATH_MAX];
  ASSERT_NE(getcwd(old, sizeof old), nullptr);
  ASSERT_EQ(chdir(dir_.File("WC30").c_str()), 0);
  char cwd[PATH_MAX];
  // Read back from the system, since its spelling of the directory can differ from dir_'s when a
  // symbolic link is on the way.
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  EXPECT_EQ(AbsoluteHostPath("C:\\wc30\\files\\readme.txt"), dir_.File("WC30/Files/Readme.TXT"));
  EXPECT_EQ(AbsoluteHostPath("files\\README.TXT"), std::string(cwd) + "/Files/Readme.TXT");
  // The directory itself comes back with a trailing separator, and below, a file that does not
  // exist gives an empty string.
  EXPECT_EQ(AbsoluteHostPath("."), std::string(cwd) + "/");
  EXPECT_EQ(AbsoluteHostPath("files\\GONE.TXT"), "");
  ASSERT_EQ(chdir(old), 0);
}

TEST(BaseNameTest, PartAfterLastSeparator) {
  // The drive colon ends the directory part as both slashes do, so C:FILE.ZIP gives FILE.ZIP; a
  // path ending in a separator has an empty base name.
  struct Case {
    const char* path;
    const char* base;
  } cases[] = {
      {"C:\\WC30\\ALLFILES.DAT", "ALLFILES.DAT"},
      {"/srv/bbs/up/FILE.ZIP", "FILE.ZIP"},
      {"C:FILE.ZIP", "FILE.ZIP"},
      {"FILE.ZIP", "FILE.ZIP"},
      {"C:\\WC30\\", ""},
      {"a/b\\c", "c"},
  };
  for (const Case& c : cases) EXPECT_EQ(BaseName(c.path), c.base) << c.path;
}

}  // namespace
}  // namespace host
