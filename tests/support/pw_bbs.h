// A BBS for the password list (its tests and the end-to-end runs of kelvopw):
// its configuration files and a file database written through the suite's
// own file database operations.
//
// The BBS lies in one directory, mapped as drive C: (KELVOS_DRIVE_C): the
// configuration files MAKEWILD.DAT (in the directory itself, where KELVOPW
// looks for it) and NODES\NODEINFO.DAT, the database C:\DATA\ALLFILES.
#ifndef KELVOS_TESTS_SUPPORT_PW_BBS_H_
#define KELVOS_TESTS_SUPPORT_PW_BBS_H_

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "filer/error.h"
#include "filer/net_ops.h"
#include "filer/var_record.h"
#include "frame/config.h"
#include "frame/program.h"
#include "host/typed_file.h"
#include "hostdb/db_access.h"
#include "hostdb/file_db.h"
#include "tests/support/test_support.h"

namespace pw_test {

inline constexpr const char* kDbDir = "C:\\DATA\\";
inline constexpr const char* kNodeInfoDir = "C:\\NODES\\";

struct PwFile {
  std::string name;
  bool protected_file;
  std::string password;
  // Attachment bytes (carried by the BBS, not by the suite); beyond 2048
  // the record does not fit the suite's record buffer.
  uint16_t attach_length = 0;
};

inline frame::MainConfigRecord Config(uint8_t net_kind, uint16_t highest_area) {
  frame::MainConfigRecord config;
  config.SetFileDbDir(kDbDir);
  config.SetUserDbDir(kDbDir);
  config.SetNodeInfoDir(kNodeInfoDir);
  config.SetNetKind(net_kind);
  config.SetHighestFileArea(highest_area);
  return config;
}

template <typename Record>
void WriteRecords(const std::string& path, const std::vector<Record>& records) {
  host::TypedFile file(Record::kSize);
  file.Assign(path);
  ASSERT_EQ(file.Rewrite(), 0) << path;
  for (const Record& r : records) ASSERT_EQ(file.Write(r.data()), 0) << path;
  ASSERT_EQ(file.Close(), 0) << path;
}

// MAKEWILD.DAT and NODEINFO.DAT (nodes 0 to 2; record 0 holds ListLimit).
inline void WriteConfigFiles(const kelvos_test::TempDir& dir, const frame::MainConfigRecord& config,
                             uint16_t list_limit) {
  WriteRecords(dir.File("MAKEWILD.DAT"), std::vector<frame::MainConfigRecord>{config});
  std::vector<frame::NodeInfoRecord> nodes(3);
  nodes[0].SetListLimit(list_limit);
  nodes[1].SetCallerName("NOBODY ON LINE");
  dir.MakeDir("NODES");
  WriteRecords(dir.File("NODES/NODEINFO.DAT"), nodes);
  dir.MakeDir("DATA");
}

inline hostdb::FileRecord RecordOf(const PwFile& f) {
  hostdb::FileRecord r;
  r.SetFileName(f.name);
  r.SetPassword(f.password);
  r.SetFileFlags(f.protected_file ? hostdb::kFilePasswordFlag : 0);
  r.SetFileSize(1000);
  r.SetAreaNumber(1);
  r.SetUploader("SOME CALLER");
  r.SetFileDescription("A file of the test");
  return r;
}

// A record with an attachment too long for the record buffer, stored and
// keyed as the BBS would (the suite refuses to write such a record).
inline void AddLongRecord(const PwFile& f) {
  hostdb::FileRecord head = RecordOf(f);
  head.SetAttachLength(f.attach_length);
  std::vector<uint8_t> stored(hostdb::kFileFixedSize + f.attach_length, 0x5A);
  std::copy(head.data(), head.data() + hostdb::kFileFixedSize, stored.begin());
  bool took = hostdb::LockDb(&hostdb::file_slot);
  int32_t reference = 0;
  filer_add_var_record(hostdb::file_slot.file, &reference, stored.data(), uint16_t(stored.size()));
  ASSERT_TRUE(filer_ok) << filer_error;
  for (int16_t k = 1; k <= 5; ++k) {
    std::string key = hostdb::FileKey(head, k);
    if (key.empty()) continue;
    filer_net_add_key(hostdb::file_slot.file, k, reference, key);
    ASSERT_TRUE(filer_ok) << filer_error;
  }
  if (took) hostdb::UnlockDb(&hostdb::file_slot);
}

// A filer session of this process as a node of the BBS (KELVO2ND's start-up).
inline void StartNode(const frame::MainConfigRecord& config, uint8_t node) {
  frame::program = frame::Program::kKelvo2nd;
  frame::bbs.main_config = config;
  frame::bbs.node_number = node;
  hostdb::StartFiler();
  ASSERT_TRUE(hostdb::AllocVarRecordBuffer());
  hostdb::OpenFileDb();
}

inline void StopNode() {
  hostdb::CloseAllDbs();
  hostdb::FreeVarRecordBuffer();
  hostdb::ReleasePageBuffer();
  hostdb::RunFilerExitHook();
}

// Adds the files to the open file database.
inline void AddFiles(const std::vector<PwFile>& files) {
  for (const PwFile& f : files) {
    if (f.attach_length > hostdb::kMaxAttachLength) {
      AddLongRecord(f);
      continue;
    }
    hostdb::FileRecord r = RecordOf(f);
    ASSERT_TRUE(hostdb::AddFileRecord(&r)) << f.name;
  }
}

}  // namespace pw_test

#endif  // KELVOS_TESTS_SUPPORT_PW_BBS_H_
