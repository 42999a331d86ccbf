// The key rules of kelvos-dbcheck --kind: shown to catch a record without one
// of its keys, an item of a deleted record and an item that is no key of its
// record, in both databases, and to leave the files as they were.
#include "hostdb/key_rules.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "filer/error.h"
#include "filer/filer_file.h"
#include "filer/headers.h"
#include "filer/net_ops.h"
#include "filer/var_record.h"
#include "host/bytes.h"
#include "hostdb/file_db.h"
#include "hostdb/keys.h"
#include "tests/hostdb/user_fixture.h"
#include "tests/support/filer_ok.h"

namespace {

using kelvos_test::kUserDbName;

class KeyRulesTest : public kelvos_test::UserDbFixture {
 protected:
  std::vector<std::string> Check(hostdb::DbKind kind, const char* name) {
    hostdb::CloseAllDbs();
    std::string before = tmp_.Read("DATA/ALLUSERS.DAT") + tmp_.Read("DATA/ALLUSERS.IX") +
                         tmp_.Read("DATA/ALLFILES.DAT") + tmp_.Read("DATA/ALLFILES.IX");
    std::vector<std::string> violations;
    bool clean = hostdb::CheckKeyRules(kind, name, &violations);
    EXPECT_EQ(clean, violations.empty());
    EXPECT_EQ(tmp_.Read("DATA/ALLUSERS.DAT") + tmp_.Read("DATA/ALLUSERS.IX") +
                  tmp_.Read("DATA/ALLFILES.DAT") + tmp_.Read("DATA/ALLFILES.IX"),
              before)
        << "the check writes nothing";
    return violations;
  }
};

using Lines = std::vector<std::string>;

TEST_F(KeyRulesTest, UserDatabaseFaultsAreReported) {
  std::vector<int32_t> refs = Build({{"JOHN PUBLIC", "REGULAR", "", 7},
                                     {"ANN SMITH", "SYSOP", "ANNIE", 7},
                                     {"WALTER PENROSE", "REGULAR", "", 9}});
  EXPECT_EQ(Check(hostdb::DbKind::kUsers, kUserDbName), Lines{});

  hostdb::OpenUserDb();
  FilerFile* f = hostdb::user_slot.file;
  ASSERT_TRUE(hostdb::LockDb(&hostdb::user_slot));
  hostdb::UserRecord ann = Stored(refs[1]);
  hostdb::UserRecord walter = Stored(refs[2]);
  // A booking cut short: the record of a new user without its keys 2 to 4.
  hostdb::UserRecord new_user = kelvos_test::MakeUser({"NEW CALLER", "REGULAR", "NEWBIE", 1});
  int32_t added = 0;
  filer_net_add_record(f, &added, new_user.data());
  filer_net_add_key(f, 1, added, hostdb::UserKey(new_user, 1));
  // Walter deleted, but his keys left behind.
  filer_net_delete_record(f, refs[2]);
  // Ann's second name key replaced by a wrong one.
  filer_net_delete_key(f, 4, refs[1], hostdb::UserKey(ann, 4));
  filer_net_add_key(f, 4, refs[1], hostdb::PackKey6(hostdb::PadNul("ANNA", 30), 19));
  ASSERT_FILER_OK();
  hostdb::UnlockDb(&hostdb::user_slot);

  std::string n = std::to_string(added), w = std::to_string(refs[2]), a = std::to_string(refs[1]);
  std::string anna = kelvos_test::Hex(hostdb::PackKey6(hostdb::PadNul("ANNA", 30), 19));
  std::string walter1 = kelvos_test::Hex(hostdb::UserKey(walter, 1));
  std::string walter2 = kelvos_test::Hex(hostdb::UserKey(walter, 2));
  std::string walter3 = kelvos_test::Hex(hostdb::UserKey(walter, 3));
  Lines violations = Check(hostdb::DbKind::kUsers, kUserDbName);
  Lines expected = {
      "record " + a + " lacks key 4",
      "record " + n + " lacks key 2",
      "record " + n + " lacks key 3",
      "record " + n + " lacks key 4",
      "key 1 item " + walter1 + " points at record " + w + ", which is not a live record",
      "key 2 item " + walter2 + " points at record " + w + ", which is not a live record",
      "key 3 item " + walter3 + " points at record " + w + ", which is not a live record",
      "key 4 item " + anna + " of record " + a + " is not a key of that record",
  };
  std::sort(violations.begin(), violations.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(violations, expected);

  // The sysop's tool reports them with --kind, beside the engine's own
  // findings (the items of the deleted record), and only with it.
  const std::string tool = kelvos_test::BuiltProgram("tools/kelvos-dbcheck");
  const std::vector<std::string> env = {"KELVOS_DRIVE_C=" + tmp_.path()};
  std::string out;
  EXPECT_EQ(
      kelvos_test::RunProgram(tool, {"--kind", "users", kUserDbName}, tmp_.path(), env, {}, &out),
      1);
  for (const std::string& line : expected) {
    EXPECT_NE(out.find(line + "\n"), std::string::npos) << line << "\n" << out;
  }
  EXPECT_NE(out.find("names a deleted record [IX-12]\n"), std::string::npos) << out;
  EXPECT_EQ(kelvos_test::RunProgram(tool, {kUserDbName}, tmp_.path(), env, {}, &out), 1);
  EXPECT_EQ(out.find("lacks key"), std::string::npos) << out;
  EXPECT_EQ(kelvos_test::RunProgram(tool, {"--kind", "groups", kUserDbName}, tmp_.path(), env), 2);
}

// A check hands over the keys of a sound database (in key order, as its
// trees hold them); their sums stand in for the records in a later check of
// the same records, which still reports an index that lacks an item or a
// record that is no longer live.
TEST_F(KeyRulesTest, KeysOfACheckServeTheNextCheck) {
  std::vector<int32_t> refs = Build({{"JOHN PUBLIC", "REGULAR", "", 7},
                                     {"ANN SMITH", "SYSOP", "ANNIE", 7},
                                     {"WALTER PENROSE", "REGULAR", "", 9}});
  std::vector<hostdb::UserRecord> users;
  for (int32_t r : refs) users.push_back(Stored(r));
  hostdb::CloseAllDbs();
  auto check = [](const hostdb::KeyRulesOptions& rules) {
    filer::CheckOptions options;
    options.max_nodes = filer::kAnyMaxNodes;
    Lines violations;
    hostdb::CheckDatabaseAndKeys(hostdb::DbKind::kUsers, kUserDbName, options, &violations, rules);
    return violations;
  };
  hostdb::LiveKeys kept;
  hostdb::KeyRulesOptions keep;
  keep.keep = &kept;
  ASSERT_EQ(check(keep), Lines{});
  EXPECT_EQ(kept.live, refs);
  ASSERT_EQ(kept.items.size(), 4u);
  for (int k = 1; k <= 4; ++k) {
    std::vector<std::pair<std::string, int32_t>> got, want;
    for (const filer::IndexItem& item : kept.items[size_t(k - 1)]) {
      got.emplace_back(item.Text(), item.reference);
    }
    for (size_t i = 0; i < refs.size(); ++i) {
      const std::string text = hostdb::UserKey(users[i], int16_t(k));
      if (!text.empty()) want.emplace_back(text, refs[i]);
    }
    std::sort(want.begin(), want.end());  // key order
    EXPECT_EQ(got, want) << "key " << k;
  }
  hostdb::KeyRulesOptions expected;
  expected.expected = &kept.sums;
  EXPECT_EQ(check(expected), Lines{});

  // Key 1's root (a leaf of the three users) with its first two items
  // swapped: the same items, out of order; none are handed over.
  const std::string ix = tmp_.Read("DATA/ALLUSERS.IX");
  std::string swapped = ix;
  KeyDescriptor d = {};
  int64_t record_length = 0;
  for (int k = 1; k <= 4; ++k) {
    KeyDescriptor key = {};
    filer::DecodeKeyHeader(reinterpret_cast<const uint8_t*>(ix.data()) + record_length, &key);
    if (k == 1) d = key;
    record_length += key.section_length;
  }
  const size_t item = size_t(filer::ItemLength(filer::KeyLengthOfSection(d.section_length)));
  const size_t first = size_t(d.root_page * record_length) + size_t(filer::kPageHead);
  ASSERT_EQ(host::GetI16(reinterpret_cast<const uint8_t*>(ix.data()) + first - filer::kPageHead),
            3);
  std::swap_ranges(swapped.begin() + first, swapped.begin() + first + item,
                   swapped.begin() + first + item);
  tmp_.Write("DATA/ALLUSERS.IX", swapped);
  hostdb::LiveKeys disordered;
  keep.keep = &disordered;
  EXPECT_FALSE(check(keep).empty()) << "the engine's check finds the order broken";
  EXPECT_TRUE(disordered.items.empty());
  tmp_.Write("DATA/ALLUSERS.IX", ix);
  keep.keep = &kept;

  // With the open flag set the check reports as without keys kept, and
  // hands them over.
  const std::string dat = tmp_.Read("DATA/ALLUSERS.DAT");
  std::string flagged = dat;
  flagged[20] = 1;
  tmp_.Write("DATA/ALLUSERS.DAT", flagged);
  const Lines reported = check({});
  EXPECT_FALSE(reported.empty());
  EXPECT_EQ(check(keep), reported);
  EXPECT_EQ(kept.live, refs);
  tmp_.Write("DATA/ALLUSERS.DAT", dat);

  const std::string a = std::to_string(refs[1]), w = std::to_string(refs[2]);
  hostdb::OpenUserDb();
  ASSERT_TRUE(hostdb::LockDb(&hostdb::user_slot));
  filer_net_delete_key(hostdb::user_slot.file, 4, refs[1], hostdb::UserKey(users[1], 4));
  ASSERT_TRUE(filer_ok);
  hostdb::UnlockDb(&hostdb::user_slot);
  hostdb::CloseAllDbs();
  EXPECT_EQ(check(expected), Lines{"record " + a + " lacks key 4"});
  hostdb::LiveKeys none;
  keep.keep = &none;
  EXPECT_EQ(check(keep), Lines{"record " + a + " lacks key 4"});
  EXPECT_TRUE(none.live.empty() && none.items.empty()) << "nothing handed over";

  hostdb::OpenUserDb();
  ASSERT_TRUE(hostdb::LockDb(&hostdb::user_slot));
  filer_net_add_key(hostdb::user_slot.file, 4, refs[1], hostdb::UserKey(users[1], 4));
  filer_net_delete_record(hostdb::user_slot.file, refs[2]);  // its keys left
  ASSERT_TRUE(filer_ok);
  hostdb::UnlockDb(&hostdb::user_slot);
  hostdb::CloseAllDbs();
  Lines violations = check(expected);
  ASSERT_FALSE(violations.empty());
  for (const std::string& line : violations) {
    EXPECT_TRUE(line.find("names a deleted record") != std::string::npos ||
                line.find("points at record " + w + ", which is not a live record") !=
                    std::string::npos)
        << line;
  }
}

TEST_F(KeyRulesTest, FileDatabaseKeywordAndChainsAreChecked) {
  frame::bbs.main_config.SetFileDbDir("C:\\DATA\\");
  hostdb::OpenFileDb();
  hostdb::FileRecord r;
  r.SetFileName("TETRIX.ZIP");
  r.SetAreaNumber(2);
  r.SetUploader("WALTER PENROSE");
  r.SetKeyword(1, "GAMES");
  r.SetKeyword(3, "DOS");
  // An attachment long enough to take continuations, which are no records.
  r.SetAttachLength(700);
  ASSERT_TRUE(hostdb::AddFileRecord(&r));
  int32_t reference = 0;
  ASSERT_TRUE(hostdb::FindFile("TETRIX.ZIP", &reference));
  const char* kFiles = "C:\\DATA\\ALLFILES";
  EXPECT_EQ(Check(hostdb::DbKind::kFiles, kFiles), Lines{});

  hostdb::OpenFileDb();
  ASSERT_TRUE(hostdb::LockDb(&hostdb::file_slot));
  filer_net_delete_key(hostdb::file_slot.file, 6, reference, hostdb::KeywordKey("DOS"));
  ASSERT_FILER_OK();
  hostdb::UnlockDb(&hostdb::file_slot);
  EXPECT_EQ(Check(hostdb::DbKind::kFiles, kFiles),
            Lines{"record " + std::to_string(reference) + " lacks key 6"});
  // The wrong kind: a file database read as users has none of their keys.
  Lines wrong = Check(hostdb::DbKind::kUsers, kFiles);
  ASSERT_EQ(wrong.size(), 1u);
  EXPECT_EQ(wrong[0], "key rules not checked: the database has 6 keys, not 4");
}

// A page the engine finds damaged (an item count of 99, IX-5) stops the
// walk of its key: the rules are not checked, and the line says where the
// engine found the damage.
TEST_F(KeyRulesTest, DamageFoundByTheWalkIsLocated) {
  Build({{"JOHN PUBLIC", "REGULAR", "", 7}});
  hostdb::CloseAllDbs();
  std::string ix = tmp_.Read("DATA/ALLUSERS.IX");
  auto* bytes = reinterpret_cast<uint8_t*>(ix.data());
  int32_t record_length = 0;  // the sum of the four keys' section lengths
  for (int k = 0; k < 4; ++k) record_length += host::GetI32(bytes + record_length + 12);
  const int32_t root = host::GetI32(bytes + 16);  // key 1's
  host::PutI16(bytes + size_t(root) * size_t(record_length), 99);
  tmp_.Write("DATA/ALLUSERS.IX", ix);
  const Lines violations = Check(hostdb::DbKind::kUsers, kUserDbName);
  ASSERT_EQ(violations.size(), 1u);
  EXPECT_EQ(violations[0].rfind("key rules not checked: the walk of key 1 failed (error 10190; "
                                "damage found: index file C:\\DATA\\ALLUSERS.IX, key 1, page " +
                                    std::to_string(root) + ": IX-5 a page holds 0..62 items",
                                0),
            0u)
      << violations[0];
}

}  // namespace
