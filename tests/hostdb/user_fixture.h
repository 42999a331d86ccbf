// A user database for tests: ALLUSERS in C:\DATA\ of a temporary drive C:,
// filled the way the BBS fills it (record and keys added through the filer),
// and the check that follows every change: the engine's integrity check and
// the key rules of kelvos-dbcheck --kind users.
#ifndef KELVOS_TESTS_HOSTDB_USER_FIXTURE_H_
#define KELVOS_TESTS_HOSTDB_USER_FIXTURE_H_

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "filer/check.h"
#include "filer/error.h"
#include "frame/config.h"
#include "frame/program.h"
#include "host/env.h"
#include "host/screen.h"
#include "hostdb/db_access.h"
#include "hostdb/db_access_testing.h"
#include "hostdb/key_rules.h"
#include "hostdb/user_db.h"
#include "tests/support/db_check.h"
#include "tests/support/filer_ok.h"
#include "tests/support/screen_text.h"
#include "tests/support/test_support.h"

namespace kelvos_test {

inline constexpr const char* kUserDbName = "C:\\DATA\\ALLUSERS";

// One user as the tests give it.
struct SampleUser {
  const char* name;
  const char* level;
  const char* second_name;
  uint16_t key3;
};

inline hostdb::UserRecord MakeUser(const SampleUser& u) {
  hostdb::UserRecord r;
  r.SetUserName(u.name);
  r.SetSecurityLevel(u.level);
  r.SetSecondName(u.second_name);
  r.SetKey3Value(u.key3);
  r.SetUploads(3);
  r.SetDownloads(4);
  r.SetDownloads2(40);
  r.SetUploadKb(100);
  r.SetDownloadKb(200);
  r.SetDownloadKb2(2000);
  // Reserved spans and extension entries with a pattern of their own.
  r.SetU8(30, 0xA5);
  r.SetU8(869, 0x5A);
  for (size_t i = hostdb::kUserFixedSize; i < hostdb::kUserRecordSize; ++i) {
    r.SetU8(i, uint8_t(i * 7));
  }
  return r;
}

class UserDbFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(setenv("KELVOS_DRIVE_C", tmp_.path().c_str(), 1), 0);
    tmp_.MakeDir("DATA");
    frame::program = frame::Program::kKelvo2nd;
    frame::bbs.main_config.SetUserDbDir("C:\\DATA\\");
    frame::bbs.main_config.SetUserExtCount(3);
    hostdb::SetRetryWait(NoWait);
    hostdb::StartFiler();
    ASSERT_TRUE(hostdb::AllocVarRecordBuffer());
  }

  // Opens (creating) the database and adds the users with their keys, as
  // the BBS does; returns their references.
  std::vector<int32_t> Build(const std::vector<SampleUser>& users) {
    hostdb::OpenUserDb();
    std::vector<int32_t> references;
    for (const SampleUser& u : users) {
      EXPECT_TRUE(hostdb::AddUserRecord(MakeUser(u))) << u.name;
      references.push_back(hostdb::UserRefByName(u.name));
    }
    return references;
  }

  // The record of `reference` as stored now.
  hostdb::UserRecord Stored(int32_t reference) {
    hostdb::UserRecord r;
    hostdb::GetUser(reference, &r);
    EXPECT_FILER_OK();
    return r;
  }

  // Closes the database and checks it with the engine's check and the key
  // rules; then opens it again. max_nodes as filer::CheckDatabase takes it
  // (0: net kind 0).
  void CheckAndReopen(int max_nodes = 0) {
    hostdb::CloseAllDbs();
    ExpectSoundDatabase(kUserDbName, max_nodes);
    std::vector<std::string> violations;
    EXPECT_TRUE(hostdb::CheckKeyRules(hostdb::DbKind::kUsers, kUserDbName, &violations));
    FailOnViolations(violations);
    hostdb::OpenUserDb();
  }

  ProgramEndTrap trap_;
  TempDir tmp_;
};

}  // namespace kelvos_test

#endif  // KELVOS_TESTS_HOSTDB_USER_FIXTURE_H_
