// The integrity check: each kind of damage to a sound database is found, and
// kelvos-dbcheck reports it through its output and exit code.
#include "filer/check.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "filer/var_record.h"
#include "tests/filer/index_fixture.h"
#include "tests/filer/net_fixture.h"
#include "tests/support/test_support.h"

namespace filer_test {
namespace {

using kelvos_test::Put16;
using kelvos_test::Put32;

// Key 2 (length 5) of a sound database: leaves 1 (11..45, 50..310: 62
// items) and 2 (330..630: 31) under root 3 with (320, 2), 94 items in all,
// page 4 free with link -1; key 1 (length 3, duplicates) holds "A" with references 1..3.
// Data records 1..700, of which 690..700 are deleted (chain 700 -> 699 ->
// ... -> 690). Page p of key 2 lies at p x 1624 + 750.
class CheckTest : public IndexTest {
 protected:
  static constexpr size_t kRecord = 1624;
  static constexpr size_t kKey2 = 750;

  void MakeSound() {
    FilerFile* f = MakeDb({{3, true}, {5, false}});
    AddRecords(f, 700);
    for (int32_t r = 1; r <= 3; ++r) AddKey(f, 1, r, "A");
    AddRun(f, 2, 10, 630);
    AddRun(f, 2, 640, 940);
    for (int base : {10, 20, 30}) AddRun(f, 2, base + 1, base + 9, 1);
    AddRun(f, 2, 41, 45, 1);
    DeleteRun(f, 2, 640, 940);
    DeleteKey(f, 2, 10, K(10));  // page 1 and page 4 merge
    for (int32_t r = 690; r <= 700; ++r) filer_delete_record(f, r);
    Close(&f);
  }
  std::vector<std::string> Check() {
    std::vector<std::string> violations;
    bool clean = filer::CheckDatabase(Db(), &violations);
    EXPECT_EQ(clean, violations.empty());
    return violations;
  }
  static size_t Page(int32_t p) { return size_t(p) * kRecord + kKey2; }
  static size_t Item(int32_t p, int i) { return Page(p) + 6 + size_t(i - 1) * 14; }
};

TEST_F(CheckTest, SoundDatabaseHasNoViolations) {
  MakeSound();
  EXPECT_EQ(Check(), std::vector<std::string>{});
  std::string ix = Ix();
  EXPECT_EQ(I32(ix, kKey2 + 0), 4);  // the free page
  EXPECT_EQ(I32(ix, Page(4)), -1);
  EXPECT_EQ(I32(ix, kKey2 + 22), 94);  // key count
}

TEST_F(CheckTest, EveryKindOfDamageIsFound) {
  using Damage = std::function<void(std::string * dat, std::string * ix)>;
  struct Case {
    const char* what;
    Damage damage;
    std::string expected;  // the end of one of the lines reported, with the invariant broken
  };
  const Case cases[] = {
      {"open flag", [](std::string* dat, std::string*) { (*dat)[20] = 1; },
       "open flag set (the file was not closed cleanly) [DAT-4]"},
      {"key count in the data header", [](std::string* dat, std::string*) { Put32(dat, 16, 11); },
       "key count 11 outside 0..10 [DAT-3]"},
      {"data free count", [](std::string* dat, std::string*) { Put32(dat, 4, 12); },
       "free chain holds 11 records, its free count says 12 [DAT-6]"},
      {"data free chain cycle", [](std::string* dat, std::string*) { Put32(dat, 690 * 21, 700); },
       "cycle at record 700 [DAT-6]"},
      {"data allocated count", [](std::string* dat, std::string*) { Put32(dat, 8, 800); },
       "allocated count 800, but the file holds records 1..700 [DAT-5]"},
      {"reference to a deleted record",
       [](std::string* dat, std::string*) {
         Put32(dat, 100 * 21, I32(*dat, 0));
         Put32(dat, 0, 100);
         Put32(dat, 4, 12);
       },
       "data reference 100 names a deleted record [IX-12]"},
      {"reference outside the file",
       [](std::string*, std::string* ix) { Put32(ix, Item(2, 3), 5000); },
       "data reference 5000 outside 1..700 [IX-12]"},
      {"key order",
       [](std::string*, std::string* ix) {
         std::string first = ix->substr(Item(1, 1), 14);
         ix->replace(Item(1, 1), 14, ix->substr(Item(1, 2), 14));
         ix->replace(Item(1, 2), 14, first);
       },
       "page 1 item 2: out of key order [IX-9]"},
      {"key order across a separator",
       [](std::string*, std::string* ix) { (*ix)[Item(3, 1) + 9] = '9'; },
       "page 2 item 1: out of key order [IX-9]"},
      {"short page", [](std::string*, std::string* ix) { Put16(ix, Page(2), 30); },
       "page 2: 30 items (a page other than the root needs 31..62) [IX-6]"},
      {"item count", [](std::string*, std::string* ix) { Put16(ix, Page(2), 99); },
       "page 2: item count 99 outside 0..62 [IX-5]"},
      {"key string length", [](std::string*, std::string* ix) { (*ix)[Item(2, 1) + 8] = 6; },
       "key string of 6 bytes, the key length is 5 [IX-8]"},
      {"item total", [](std::string*, std::string* ix) { Put32(ix, kKey2 + 22, 95); },
       "the tree holds 94 items, the header's key count says 95 [IX-10]"},
      {"page free chain cycle", [](std::string*, std::string* ix) { Put32(ix, Page(4), 4); },
       "page free chain runs into a cycle at page 4 [IX-3]"},
      {"page free count", [](std::string*, std::string* ix) { Put32(ix, kKey2 + 4, 2); },
       "page free chain holds 1 pages, its free count says 2 [IX-3]"},
      {"live page on the free chain", [](std::string*, std::string* ix) { Put32(ix, Page(4), 2); },
       "page 2 is in the tree and on the free chain [IX-3]"},
      {"leaked page",
       [](std::string*, std::string* ix) {
         Put32(ix, kKey2 + 0, -1);
         Put32(ix, kKey2 + 4, 0);
       },
       "page 4 is neither in the tree nor on the free chain [IX-11]"},
      {"allocated count below a page",
       [](std::string*, std::string* ix) { Put32(ix, kKey2 + 8, 3); },
       "page free chain names page 4 outside 1..3 [IX-3]"},
      {"allocated count beyond the file",
       [](std::string*, std::string* ix) { Put32(ix, kKey2 + 8, 9); },
       "allocated count 9, but the index file holds pages 1..4 [IX-2]"},
      {"page reached twice", [](std::string*, std::string* ix) { Put32(ix, Item(3, 1) + 4, 1); },
       "page 1 is reached more than once [IX-4]"},
      {"child outside the pages",
       [](std::string*, std::string* ix) { Put32(ix, Item(3, 1) + 4, 9); },
       "page 9 at depth 2 is outside 1..4 [IX-4]"},
      {"a right child in a leaf",
       [](std::string*, std::string* ix) { Put32(ix, Item(2, 5) + 4, 1); },
       "page 2: item 5's right child is set unlike the leftmost child's [IX-7]"},
      {"leaves at two depths",
       [](std::string*, std::string* ix) {
         // Page 4 becomes an inner page without items above page 2.
         Put32(ix, kKey2 + 0, -1);
         Put32(ix, kKey2 + 4, 0);
         Put16(ix, Page(4), 0);
         Put32(ix, Page(4) + 2, 2);
         Put32(ix, Item(3, 1) + 4, 4);
       },
       "leaf page 2 at depth 3, other leaves at depth 2 [IX-7]"},
      {"section length", [](std::string*, std::string* ix) { Put32(ix, kKey2 + 12, 875); },
       "key 2: section length 875 stands for no key length 1..30 [IX-1]"},
  };
  for (const Case& c : cases) {
    MakeSound();
    std::string dat = Dat();
    std::string ix = Ix();
    c.damage(&dat, &ix);
    dir_.Write("DB.DAT", dat);
    dir_.Write("DB.IX", ix);
    std::vector<std::string> violations = Check();
    bool found = false;
    for (const std::string& v : violations)
      found = found || v.find(c.expected) != std::string::npos;
    EXPECT_TRUE(found) << c.what << ": expected \"" << c.expected << "\" in:\n"
                       << testing::PrintToString(violations);
  }
}

TEST_F(CheckTest, MissingOrShortFiles) {
  EXPECT_EQ(Check().size(), 1u);  // no data file
  MakeSound();
  dir_.Write("DB.IX", Ix().substr(0, 800));  // both key headers, not all of record 0
  std::vector<std::string> violations = Check();
  EXPECT_NE(testing::PrintToString(violations).find("shorter than index record 0"),
            std::string::npos)
      << testing::PrintToString(violations);
  dir_.Write("DB.IX", Ix().substr(0, 700));
  EXPECT_EQ(Check(), std::vector<std::string>{"key 2: header cannot be read [IX-2]"});
  dir_.Write("DB.DAT", "short");
  EXPECT_EQ(Check().size(), 1u);
  // A FIFO is no data file, and nothing waits for its writer.
  std::remove(DatName().c_str());
  ASSERT_EQ(::mkfifo(DatName().c_str(), 0600), 0);
  ::alarm(20);
  violations = Check();
  ::alarm(0);
  ASSERT_FALSE(violations.empty());
  EXPECT_NE(violations[0].find("cannot be opened (DOS error 5)"), std::string::npos)
      << violations[0];
}

// A piece of a record after every allocated one, as an add record or an
// index extension cut short by a crash or a full disk leaves it, is no
// damage: the engine never reads it and overwrites it with the next. A
// piece inside the allocated records is.
TEST_F(CheckTest, PiecesAfterTheLastRecord) {
  MakeSound();
  const std::string dat = Dat(), ix = Ix();
  dir_.Write("DB.DAT", dat + std::string(7, 'x'));
  dir_.Write("DB.IX", ix + std::string(1000, '\0'));
  EXPECT_EQ(Check(), std::vector<std::string>{});
  for (const char* file : {"DB.DAT", "DB.IX"}) {
    SCOPED_TRACE(file);
    dir_.Write("DB.DAT", dat);
    dir_.Write("DB.IX", ix);
    const std::string& whole = std::string(file) == "DB.DAT" ? dat : ix;
    dir_.Write(file, whole.substr(0, whole.size() - 5));
    std::string found = testing::PrintToString(Check());
    EXPECT_NE(found.find("not a whole number"), std::string::npos) << found;
  }
}

TEST_F(CheckTest, ToolReportsAndExits) {
  const std::string tool = kelvos_test::BuiltProgram("tools/kelvos-dbcheck");
  std::string out;
  EXPECT_EQ(kelvos_test::RunProgram(tool, {}, dir_.path(), {}, {}, nullptr, &out), 2);
  EXPECT_NE(out.find("usage: kelvos-dbcheck [--nodes N] [--wait SECONDS] [--var-records] [--kind "
                     "files|users] DBNAME"),
            std::string::npos);
  for (const std::vector<std::string>& wrong :
       std::vector<std::vector<std::string>>{{"--nodes", "251", Db()},
                                             {"--wait", "-1", Db()},
                                             {"--wait", Db()},
                                             {"--x", Db()},
                                             {Db(), Db()}}) {
    EXPECT_EQ(kelvos_test::RunProgram(tool, wrong, dir_.path(), {}, {}), 2)
        << testing::PrintToString(wrong);
  }
  MakeSound();
  EXPECT_EQ(kelvos_test::RunProgram(tool, {Db()}, dir_.path(), {}, {}, &out), 0);
  EXPECT_EQ(out, Db() + ": no violations found\n");
  std::string dat = Dat();
  dat[20] = 1;
  Put32(&dat, 4, 12);
  dir_.Write("DB.DAT", dat);
  EXPECT_EQ(kelvos_test::RunProgram(tool, {Db()}, dir_.path(), {}, {}, &out), 1);
  EXPECT_EQ(out,
            "data file: open flag set (the file was not closed cleanly) [DAT-4]\n"
            "data file: free chain holds 11 records, its free count says 12 [DAT-6]\n" +
                Db() + ": 2 violations found\n");
}

// A dialogue file of net kind 0 (no other node: one slot) is sound for
// --nodes 0 and when the maximum nodes is not given, not for 250 nodes.
TEST_F(CheckTest, ToolTakesTheMaximumNodes) {
  const std::string tool = kelvos_test::BuiltProgram("tools/kelvos-dbcheck");
  MakeSound();
  std::string dia(3, '\0');
  dia[1] = char(2000 & 0xFF);
  dia[2] = char(2000 >> 8);
  dia += '\0';  // one slot of one byte (two keys)
  dir_.Write("DB.DIA", dia);
  EXPECT_EQ(kelvos_test::RunProgram(tool, {Db()}, dir_.path(), {}, {}), 0);
  EXPECT_EQ(kelvos_test::RunProgram(tool, {"--nodes", "0", Db()}, dir_.path(), {}, {}), 0);
  EXPECT_EQ(kelvos_test::RunProgram(tool, {"--nodes", "250", Db()}, dir_.path(), {}, {}), 1);
  // Cut short, or the slots of net kind 0 followed by part of a slot (two
  // keys give one-byte slots, so a longer file is always whole slots here).
  dir_.Write("DB.DIA", dia.substr(0, 3));  // the marker and no slot
  EXPECT_EQ(kelvos_test::RunProgram(tool, {Db()}, dir_.path(), {}, {}), 1);
  EXPECT_EQ(kelvos_test::RunProgram(tool, {"--nodes", "250", Db()}, dir_.path(), {}, {}), 1);
  dir_.Write("DB.DIA", dia.substr(0, 2));
  EXPECT_EQ(kelvos_test::RunProgram(tool, {Db()}, dir_.path(), {}, {}), 1);
}

// Variable-length records of record length 500 (payloads 494 and 493): A of
// 1200 bytes is head 3 -> 2 -> 1, B of 100 bytes is head 4 alone, record 5
// is free, and records 6..145 are plain records that no key names. Key 1
// names A and B.
class ChainCheckTest : public IndexTest {
 protected:
  static constexpr int32_t kLength = 500;
  ChainCheckTest() { EXPECT_TRUE(filer_alloc_var_buffer(kLength)); }
  ~ChainCheckTest() override { filer_free_var_buffer(); }

  void MakeSound() {
    FilerFile* f = MakeDb({{4, false}}, kLength);
    std::vector<uint8_t> a(1200, 'a'), b(100, 'b');
    int32_t ref = 0;
    filer_add_var_record(f, &ref, a.data(), uint16_t(a.size()));
    ASSERT_EQ(ref, 3);
    filer_add_var_record(f, &ref, b.data(), uint16_t(b.size()));
    ASSERT_EQ(ref, 4);
    filer_add_var_record(f, &ref, b.data(), uint16_t(b.size()));
    ASSERT_EQ(ref, 5);
    for (int i = 6; i <= 145; ++i) ASSERT_EQ(Add(f, std::vector<uint8_t>(kLength, 0)), i);
    filer_delete_var_record(f, 5);
    ASSERT_TRUE(filer_ok) << filer_error;
    AddKey(f, 1, 3, "AAAA");
    AddKey(f, 1, 4, "BBBB");
    Close(&f);
  }
  std::vector<std::string> Check() {
    filer::CheckOptions options;
    options.var_records = true;
    std::vector<std::string> violations;
    filer::CheckResult result = filer::CheckDatabase(Db(), options, &violations);
    EXPECT_EQ(result == filer::CheckResult::kClean, violations.empty());
    return violations;
  }
  static size_t Used(int32_t r) { return size_t(r) * kLength + kLength - 6; }
  static size_t Link(int32_t r) { return size_t(r) * kLength + kLength - 4; }
};

TEST_F(ChainCheckTest, EveryDamagedChainIsFound) {
  MakeSound();
  EXPECT_EQ(Check(), std::vector<std::string>{});
  std::vector<std::string> fixed;
  EXPECT_TRUE(filer::CheckDatabase(Db(), &fixed)) << testing::PrintToString(fixed);

  using Damage = std::function<void(std::string * dat)>;
  struct Case {
    const char* what;
    Damage damage;
    std::string expected;  // the one line reported
  };
  const Case cases[] = {
      {"head used length", [](std::string* dat) { Put16(dat, Used(3), 495); },
       "record 3: section 3 has used length 495 outside 0..494 [VAR-3]"},
      {"continuation used length", [](std::string* dat) { Put16(dat, Used(2), 494); },
       "record 3: section 2 has used length 494 outside 0..493 [VAR-3]"},
      {"negative used length", [](std::string* dat) { Put16(dat, Used(4), -1); },
       "record 4: section 4 has used length -1 outside 0..494 [VAR-3]"},
      {"link beyond the records", [](std::string* dat) { Put32(dat, Link(4), 146); },
       "record 4: section 4 links to record 146 outside 1..145 [VAR-1]"},
      {"negative link", [](std::string* dat) { Put32(dat, Link(1), -7); },
       "record 3: section 1 links to record -7 outside 1..145 [VAR-1]"},
      {"link to a free record", [](std::string* dat) { Put32(dat, Link(4), 5); },
       "record 4: section 4 links to record 5 on the free chain [VAR-1]"},
      {"cycle", [](std::string* dat) { Put32(dat, Link(1), 2); },
       "record 3: its chain runs into a cycle at record 2 [VAR-2]"},
      {"cycle back to the head", [](std::string* dat) { Put32(dat, Link(1), 3); },
       "record 3: its chain runs into a cycle at record 3 [VAR-2]"},
      {"two chains share a section", [](std::string* dat) { Put32(dat, Link(4), 1); },
       "record 4: section 4 links to record 1, a section of record 3 [VAR-2]"},
      {"a chain runs into another head", [](std::string* dat) { Put32(dat, Link(1), 4); },
       "record 3: section 1 links to record 4, the head of record 4 [VAR-2]"},
      {"longer than any record",
       [](std::string* dat) {
         // B goes on through the 140 plain records, each full.
         Put32(dat, Link(4), 6);
         for (int32_t r = 6; r <= 145; ++r) {
           Put16(dat, Used(r), 493);
           Put32(dat, Link(r), r < 145 ? r + 1 : 0);
         }
       },
       "record 4: 69120 bytes, longer than 65535 [VAR-4]"},
  };
  const std::string sound = Dat();
  for (const Case& c : cases) {
    std::string dat = sound;
    c.damage(&dat);
    dir_.Write("DB.DAT", dat);
    EXPECT_EQ(Check(), std::vector<std::string>{c.expected}) << c.what;
  }
}

// The tool checks the chains of the file database without being told:
// named in any letter case, with or without the extension of one of its
// files, or as the file database by --kind files.
TEST_F(ChainCheckTest, ToolChecksTheFileDatabasesChains) {
  MakeSound();
  std::string dat = Dat();
  Put32(&dat, Link(4), 1);
  dir_.MakeDir("lower");
  for (const char* name : {"ALLFILES", "lower/allfiles"}) {
    dir_.Write(std::string(name) + ".DAT", dat);
    dir_.Write(std::string(name) + ".IX", Ix());
  }
  dir_.Write("DB.DAT", dat);
  const std::string tool = kelvos_test::BuiltProgram("tools/kelvos-dbcheck");
  EXPECT_EQ(kelvos_test::RunProgram(tool, {Db()}, dir_.path(), {}, {}), 0);
  const std::string chain =
      "record 4: section 4 links to record 1, a section of record 3 [VAR-2]\n";
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"--var-records", Db()},
                                             {"--kind", "files", Db()},
                                             {dir_.File("ALLFILES")},
                                             {dir_.File("ALLFILES.DAT")},
                                             {dir_.File("lower/allfiles")},
                                             {dir_.File("lower/allfiles.dat")},
                                             {dir_.File("lower\\allfiles.ix")}}) {
    std::string out;
    EXPECT_EQ(kelvos_test::RunProgram(tool, args, dir_.path(), {}, {}, &out), 1)
        << testing::PrintToString(args);
    EXPECT_NE(out.find(chain), std::string::npos) << testing::PrintToString(args) << out;
  }
}

// A shared database that a node is changing is in use, not damaged; once the
// node is done it is checked; a node that died in the middle of a change
// left a database that needs recovery.
class LiveCheckTest : public SharedDbTest {
 protected:
  int Tool(const std::vector<std::string>& args, std::string* out = nullptr) {
    return kelvos_test::RunProgram(kelvos_test::BuiltProgram("tools/kelvos-dbcheck"), args,
                                   dir_.path(), {}, {}, out);
  }
  // A node with the write lock and a record added in its change.
  std::unique_ptr<Node> Changing(bool journaled) {
    for (const char* ext : {".DAT", ".IX", ".DIA"})
      std::remove(dir_.File(std::string("DB") + ext).c_str());
    MakeShared();
    std::unique_ptr<Node> node = OpenNode(1, journaled);
    EXPECT_TRUE(node->Run(NodeOp::kLock).ok);
    EXPECT_TRUE(node->Run(NodeOp::kAddRecord, 0, 0, RecText(11)).ok);
    return node;
  }
};

TEST_F(LiveCheckTest, ChangeInProgressIsInUse) {
  for (bool journaled : {false, true}) {
    SCOPED_TRACE(journaled ? "journaled" : "not journaled");
    std::unique_ptr<Node> node = Changing(journaled);
    std::string out;
    EXPECT_EQ(Tool({"--wait", "0", Db()}, &out), 3);
    EXPECT_EQ(out,
              Db() + ": in use: a node held its write lock for all of 0 seconds; not checked\n");
    filer::CheckOptions options;
    options.wait_milliseconds = 0;
    std::vector<std::string> violations;
    EXPECT_EQ(filer::CheckDatabase(Db(), options, &violations), filer::CheckResult::kInUse);
    EXPECT_EQ(violations, std::vector<std::string>{});

    // The node unlocks while the tool waits.
    int code = -1;
    std::thread check([&] { code = Tool({"--wait", "20", Db()}, &out); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(node->Run(NodeOp::kUnlock).ok);
    check.join();
    EXPECT_EQ(code, 0) << out;

    // The byte the check holds: readers go on, a writer waits.
    int handle = -1;
    ASSERT_EQ(host::CurrentEnv()->Open(dir_.File("DB.DIA"), host::kOpenReadWrite, &handle), 0);
    ASSERT_EQ(host::CurrentEnv()->Lock(handle, 3, 1), 0);
    EXPECT_TRUE(node->Run(NodeOp::kGetRecord, 0, 11).ok);
    NodeReply r = node->Run(NodeOp::kLock);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, filer::kErrLockConflict);
    host::CurrentEnv()->Close(handle);
  }
}

TEST_F(LiveCheckTest, DeadNodeNeedsRecovery) {
  for (bool journaled : {false, true}) {
    SCOPED_TRACE(journaled ? "journaled" : "not journaled");
    std::unique_ptr<Node> node = Changing(journaled);
    node->Kill();
    std::string out;
    EXPECT_EQ(Tool({"--wait", "0", Db()}, &out), 1);
    EXPECT_NE(out.find(journaled ? "a journal is left by an interrupted change [DIA-1]"
                                 : "open flag set (the file was not closed cleanly) [DAT-4]"),
              std::string::npos)
        << out;
  }
}

}  // namespace
}  // namespace filer_test
