// The repair of a damaged database: each kind of damage a node or a disk
// leaves is repaired into a database that passes the check with its key
// rules, every record in use still there and found by every key; a sound
// database keeps its data file and its key items; nothing is touched while
// a node holds a lock of the database.
#include "tools/db_repair.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "filer/btree.h"
#include "filer/data_file.h"
#include "filer/dialogue.h"
#include "filer/error.h"
#include "filer/headers.h"
#include "filer/journal.h"
#include "filer/net_ops.h"
#include "filer/var_record.h"
#include "frame/config.h"
#include "frame/program.h"
#include "host/bytes.h"
#include "host/env.h"
#include "hostdb/db_access.h"
#include "hostdb/db_access_testing.h"
#include "hostdb/file_db.h"
#include "hostdb/key_rules.h"
#include "hostdb/user_db.h"
#include "tests/support/db_check.h"
#include "tests/support/fault_env.h"
#include "tests/support/net_node.h"
#include "tests/support/test_support.h"

namespace {

using filer_test::Node;
using filer_test::NodeOp;
using filer_test::NodeSetup;
using hostdb::DbKind;
using hostdb::FileRecord;

// The DOS-style name carries no extension. Fresh maps drive C: to a temporary directory, where the
// helpers reach the same database as DATA/ALLFILES.DAT, .IX and .DIA.
constexpr const char* kDbName = "C:\\DATA\\ALLFILES";
constexpr int kNodes = 250;  // the maximum nodes of net kind 2

// An index item: key number, key text, reference.
using Item = std::tuple<int, std::string, int32_t>;

// Builds a record whose size and time depend on the area number. Keywords fill the slots from 1,
// so an empty string leaves its slot blank while later ones keep their place. The attachment is a
// pattern that ExpectRepaired recomputes: byte i is i * 13 modulo 256, so byte 20 is 260 - 256 =
// 4.
FileRecord MakeFile(const std::string& name, uint16_t area, const char* uploader,
                    std::vector<const char*> keywords = {}, uint16_t attach = 0) {
  FileRecord r;
  r.SetFileSize(1000 + area);
  r.SetFileName(name);
  r.SetFileDate(34406);
  r.SetFileTime(52330 + area);
  r.SetUploader(uploader);
  r.SetFileDescription("About " + name);
  r.SetAreaNumber(area);
  for (size_t j = 0; j < keywords.size(); ++j) r.SetKeyword(int(j) + 1, keywords[j]);
  r.SetAttachLength(attach);
  for (uint16_t i = 0; i < attach; ++i) r.Attachment()[i] = uint8_t(i * 13);
  return r;
}

// The head section of a file record that fits one section, as a node's add
// record writes it: the fixed part, its used length and no continuation.
std::string HeadSection(const FileRecord& r) {
  // The zero fill matters: whatever follows the used length stays zero, which is how the section
  // says that nothing continues it.
  std::string s(size_t(hostdb::kFileSectionLength), '\0');
  std::copy_n(r.data(), hostdb::kFileFixedSize, s.begin());
  // The used length sits right behind the fixed part and counts that part alone, so a record with
  // an attachment does not fit this helper.
  host::PutI16(reinterpret_cast<uint8_t*>(s.data()) + hostdb::kFileFixedSize,
               int16_t(hostdb::kFileFixedSize));
  return s;
}

// The cases' damage functions use the fixture from outside.
class RepairTest : public ::testing::Test {
 public:
  void SetUp() override {
    Fresh();
    frame::program = frame::Program::kKelvo2nd;
    frame::bbs.main_config.SetFileDbDir("C:\\DATA\\");
    frame::bbs.main_config.SetNetKind(2);
    frame::bbs.node_number = 9;
    hostdb::SetRetryWait(kelvos_test::NoWait);
    hostdb::StartFiler();
    ASSERT_TRUE(hostdb::AllocVarRecordBuffer());
  }

  // A drive C: of its own with an empty DATA directory.
  void Fresh() {
    // The assignment drops the previous temporary directory with its contents, so the databases
    // must be closed before a test calls this again. The environment variable is then overwritten
    // to point at the new one.
    tmp_ = std::make_unique<kelvos_test::TempDir>();
    ASSERT_EQ(setenv("KELVOS_DRIVE_C", tmp_->path().c_str(), 1), 0);
    tmp_->MakeDir("DATA");
    names_.clear();
  }

  // Twelve files (three with attachments over several sections, keywords,
  // files without uploader) of which two are deleted again, so the free
  // chain holds records; the database closed.
  void Build() {
    // File i gets area 1 + i % 4, uploader i % 3, keywords when i divides by 3, and 700 attachment
    // bytes for i = 1, 6 and 11. FILE11.ZIP thus has area 4, no uploader and an attachment. The
    // expected record numbers in the tests follow from this layout, so changing it means
    // recomputing them.
    hostdb::OpenFileDb();
    const char* uploaders[] = {"WALTER PENROSE", "SUSAN ADLER", ""};
    for (int i = 0; i < 12; ++i) {
      std::vector<const char*> keywords;
      if (i % 3 == 0) keywords = {"GAMES", "", "DOS"};
      FileRecord r = MakeFile("FILE" + std::to_string(i) + ".ZIP", uint16_t(1 + i % 4),
                              uploaders[i % 3], keywords, i % 5 == 1 ? 700 : 0);
      ASSERT_TRUE(hostdb::AddFileRecord(&r));
      names_.insert(r.FileName());
    }
    // FILE4.ZIP frees one record and FILE6.ZIP four, so the free chain holds five. The
    // killed-writer cases count on that number.
    Remove("FILE4.ZIP");
    Remove("FILE6.ZIP");  // a record of four sections
    hostdb::CloseAllDbs();
    // A database that is already unsound would make every later expectation meaningless, so the
    // starting point is checked after closing.
    ASSERT_TRUE(Check().empty());
  }

  // Deletes a file with its keys, as the BBS does.
  void Remove(const std::string& name) {
    // The record is read before anything is deleted, because its key texts are derived from its
    // contents. The keys go first and the record last, under one write lock, so no item is left
    // pointing at a freed record.
    int32_t reference = 0;
    ASSERT_TRUE(hostdb::FindFile(name, &reference));
    FileRecord r;
    hostdb::GetFileRecord(reference, &r);
    ASSERT_TRUE(hostdb::LockDb(&hostdb::file_slot));
    for (const hostdb::RecordKey& key : hostdb::RecordKeys(DbKind::kFiles, r.data(), r.kSize)) {
      filer_delete_key(hostdb::file_slot.file, key.key, reference, key.text);
      ASSERT_TRUE(filer_ok) << key.key;
    }
    filer_delete_var_record(hostdb::file_slot.file, reference);
    ASSERT_TRUE(filer_ok);
    hostdb::UnlockDb(&hostdb::file_slot);
    // Keeps names_ equal to the files that a sound database must hold; ExpectRepaired compares
    // against it.
    names_.erase(name);
  }

  // Returns the violations of both the file structure and the key rules; an empty list means
  // sound. It works on the database by name, so callers close their own handle first.
  std::vector<std::string> Check() {
    filer::CheckOptions options;
    options.max_nodes = kNodes;
    std::vector<std::string> violations;
    hostdb::CheckDatabaseAndKeys(DbKind::kFiles, kDbName, options, &violations);
    return violations;
  }

  // Runs the repair on the files database. The node count matters when the dialogue file is
  // missing, since its size cannot then tell how many slots to make.
  tools::RepairResult Repair(tools::RepairReport* report, int max_nodes = kNodes) {
    tools::RepairOptions options;
    options.kind = DbKind::kFiles;
    options.max_nodes = max_nodes;
    return tools::RepairDatabase(kDbName, options, report);
  }

  // Every item of every key, read through the engine.
  std::set<Item> Items() {
    // Collecting into a set makes two snapshots comparable whatever the page layout of the index,
    // which a rebuild may change.
    std::set<Item> items;
    FilerFile* f = nullptr;
    // Opens the files by their real paths instead of the C: name, apart from the slot that
    // OpenFileDb uses.
    filer_open_file(&f, tmp_->File("DATA/ALLFILES.DAT"), tmp_->File("DATA/ALLFILES.IX"), true);
    EXPECT_TRUE(filer_ok) << filer_error;
    if (!filer_ok) return items;
    for (int16_t k = 1; k <= f->key_count; ++k) {
      // Positions before the first item of key k; filer_next_key then walks in key order and
      // clears filer_ok at the end, which ends the loop.
      filer_clear_key(f, k);
      for (;;) {
        int32_t reference = 0;
        std::string key;
        filer_next_key(f, k, &reference, &key);
        if (!filer_ok) break;
        items.emplace(k, key, reference);
      }
    }
    filer_close_file(&f);
    return items;
  }

  // Every file expected is in the database, whole, found by key 1; the
  // check with the key rules (each record in use found by every one of its
  // keys, no other item) finds nothing.
  void ExpectRepaired(const std::set<std::string>& names) {
    kelvos_test::FailOnViolations(Check());
    hostdb::OpenFileDb();
    for (const std::string& name : names) {
      int32_t reference = 0;
      ASSERT_TRUE(hostdb::FindFile(name, &reference)) << name;
      FileRecord r;
      hostdb::GetFileRecord(reference, &r);
      ASSERT_TRUE(filer_ok) << name;
      EXPECT_EQ(r.FileName(), name);
      for (uint16_t i = 0; i < r.AttachLength(); ++i) {
        ASSERT_EQ(r.Attachment()[i], uint8_t(i * 13)) << name;
      }
    }
    int32_t files = 0;
    filer_net_clear_key(hostdb::file_slot.file, hostdb::kFileNameKey);
    for (;;) {
      int32_t reference = 0;
      std::string key;
      filer_net_next_key(hostdb::file_slot.file, hostdb::kFileNameKey, &reference, &key);
      if (!filer_ok) break;
      ++files;
    }
    EXPECT_EQ(files, int32_t(names.size()));
    hostdb::CloseAllDbs();
  }

  std::string Dat() const { return tmp_->Read("DATA/ALLFILES.DAT"); }
  std::string Ix() const { return tmp_->Read("DATA/ALLFILES.IX"); }
  std::string Dia() const { return tmp_->Read("DATA/ALLFILES.DIA"); }
  // Reads a 32-bit word at a byte offset of the data file. Offset 0 holds the head of the free
  // chain, and record n starts at n * 297, so record 8 is at 2376.
  int32_t DatWord(size_t at) const {
    std::string dat = Dat();
    return host::GetI32(reinterpret_cast<const uint8_t*>(dat.data()) + at);
  }
  // Rewrites the whole data file with one word changed, behind the engine's back; use it only
  // while the database is closed.
  void SetDatWord(size_t at, int32_t value) {
    std::string dat = Dat();
    host::PutI32(reinterpret_cast<uint8_t*>(dat.data()) + at, value);
    tmp_->Write("DATA/ALLFILES.DAT", dat);
  }

  // A node of net kind 2 with the database open (journaled when asked).
  std::unique_ptr<Node> OpenNode(int16_t number, bool journaled = false) {
    // Failures here are EXPECTs because an ASSERT cannot return from a function that yields a
    // value. The caller owns the node, and the returned pointer must outlive the damage being
    // made.
    NodeSetup setup;
    setup.node_number = number;
    auto node = std::make_unique<Node>(kDbName, setup);
    EXPECT_TRUE(node->started().ok);
    EXPECT_TRUE(node->Run(NodeOp::kOpen, 0, journaled ? 1 : 0).ok);
    return node;
  }
  // The node adds the file's head record and, of its keys, the first
  // `keys` entries.
  void NodeAdds(Node* node, const FileRecord& r, size_t keys) {
    // Only the head section is sent, so the record must have no attachment. With keys = 0 the
    // record is in the data file and the index knows nothing of it; with 1 or 2 it is partly
    // indexed.
    filer_test::NodeReply added = node->Run(NodeOp::kAddRecord, 0, 0, HeadSection(r));
    ASSERT_TRUE(added.ok) << added.error;
    std::vector<hostdb::RecordKey> all = hostdb::RecordKeys(DbKind::kFiles, r.data(), r.kSize);
    for (size_t i = 0; i < keys && i < all.size(); ++i) {
      ASSERT_TRUE(node->Run(NodeOp::kAddKey, all[i].key, added.reference, all[i].text).ok);
    }
  }

  // A node that adds `records` files with their first key under the write
  // lock and is killed before it releases the lock.
  void KilledWriter(int records) {
    // The caller must have closed the database. After the kill the locks are gone, as a repair is
    // not refused, but the open flag at byte 20 of the data file stays 1 and tells of the
    // unfinished write.
    auto node = OpenNode(2);
    ASSERT_TRUE(node->Run(NodeOp::kLock).ok);
    for (int i = 1; i <= records; ++i) {
      NodeAdds(node.get(), MakeFile("KILLED" + std::to_string(i) + ".ZIP", 2, "X"), 1);
    }
    node->Kill();
    ASSERT_EQ(Dat()[20], 1);
  }

  // Declared first, so it is set up before the drive and torn down after the temporary directory
  // is gone.
  kelvos_test::ProgramEndTrap trap_;
  std::unique_ptr<kelvos_test::TempDir> tmp_;
  std::set<std::string> names_;
};

TEST_F(RepairTest, DamagedDatabasesAreRepairedWithEveryRecord) {
  struct Case {
    const char* damage;
    std::function<void(RepairTest*)> make;
    std::vector<std::string> added;      // files the damage leaves in the data file
    std::vector<std::string> lost = {};  // files it leaves unreadable
    // Records the repair cannot keep whole are listed.
    tools::RepairResult result = tools::RepairResult::kRepaired;
  };
  const std::vector<Case> cases = {
      {"a writer killed after three records and one key each, all three taken from the free "
       "chain; the open flag left 1",
       [](RepairTest* t) { t->KilledWriter(3); },
       {"KILLED1.ZIP", "KILLED2.ZIP", "KILLED3.ZIP"}},
      {"a writer killed after six records, five of them taken from the free chain, one "
       "appended",
       [](RepairTest* t) { t->KilledWriter(6); },
       {"KILLED1.ZIP", "KILLED2.ZIP", "KILLED3.ZIP", "KILLED4.ZIP", "KILLED5.ZIP", "KILLED6.ZIP"}},
      {"a journaled writer killed between its record and its keys",
       [](RepairTest* t) {
         auto node = t->OpenNode(3, true);
         ASSERT_TRUE(node->Run(NodeOp::kLock).ok);
         t->NodeAdds(node.get(), MakeFile("HALF.ZIP", 3, "SUSAN ADLER", {"DOS"}), 2);
         node->Kill();
       },
       {"HALF.ZIP"}},
      {"the index file cut short in its second page",
       [](RepairTest* t) {
         std::string ix = t->Ix();
         t->tmp_->Write("DATA/ALLFILES.IX", ix.substr(0, ix.size() * 3 / 4));
       },
       {}},
      {"the first two items of key 1's root page swapped",
       [](RepairTest* t) {
         FilerFile* f = nullptr;
         filer_open_file(&f, t->tmp_->File("DATA/ALLFILES.DAT"), t->tmp_->File("DATA/ALLFILES.IX"),
                         false);
         ASSERT_TRUE(filer_ok);
         size_t root = size_t(f->keys[1].root_page) * size_t(f->index_record_length);
         filer_close_file(&f);
         std::string ix = t->Ix();
         const size_t item = 9 + 9;
         std::string first = ix.substr(root + 6, item);
         ix.replace(root + 6, item, ix.substr(root + 6 + item, item));
         ix.replace(root + 6 + item, item, first);
         t->tmp_->Write("DATA/ALLFILES.IX", ix);
       },
       {}},
      {"key 1's item count in its header far beyond what its pages can hold",
       [](RepairTest* t) {
         std::string ix = t->Ix();
         auto* header = reinterpret_cast<uint8_t*>(ix.data());
         KeyDescriptor d = {};
         filer::DecodeKeyHeader(header, &d);
         d.key_count = INT32_MAX;
         filer::EncodeKeyHeader(d, header);
         t->tmp_->Write("DATA/ALLFILES.IX", ix);
       },
       {}},
      {"the free chain's last record linked back to its head",
       [](RepairTest* t) {
         const int32_t head = t->DatWord(0);
         int32_t last = head;
         while (t->DatWord(size_t(last) * 297) != -1) last = t->DatWord(size_t(last) * 297);
         ASSERT_NE(last, head);
         t->SetDatWord(size_t(last) * 297, head);
       },
       {}},
      {"a deleted record's items left in the index",
       [](RepairTest* t) {
         hostdb::OpenFileDb();
         int32_t reference = 0;
         ASSERT_TRUE(hostdb::FindFile("FILE8.ZIP", &reference));
         ASSERT_TRUE(hostdb::LockDb(&hostdb::file_slot));
         filer_delete_var_record(hostdb::file_slot.file, reference);
         hostdb::UnlockDb(&hostdb::file_slot);
         hostdb::CloseAllDbs();
         t->names_.erase("FILE8.ZIP");
       },
       {}},
      {"the data file cut short in its last record, FILE11.ZIP's head",
       [](RepairTest* t) {
         std::string dat = t->Dat();
         t->tmp_->Write("DATA/ALLFILES.DAT", dat.substr(0, dat.size() - 100));
       },
       {},
       {"FILE11.ZIP"},
       tools::RepairResult::kListed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.damage);
    Fresh();
    Build();
    c.make(this);
    EXPECT_FALSE(Check().empty()) << "the damage is seen";

    tools::RepairReport report;
    EXPECT_EQ(Repair(&report), c.result);
    EXPECT_EQ(report.listed.empty(), c.result == tools::RepairResult::kRepaired);
    EXPECT_FALSE(report.found.empty());
    EXPECT_FALSE(report.changed.empty());
    kelvos_test::FailOnViolations(report.after);
    if (getenv("SHOW")) {
      for (auto& l : report.found) printf("F %s\n", l.c_str());
      for (auto& l : report.changed) printf("C %s\n", l.c_str());
    }
    std::set<std::string> expected = names_;
    expected.insert(c.added.begin(), c.added.end());
    for (const std::string& name : c.lost) expected.erase(name);
    ExpectRepaired(expected);
  }
}

TEST_F(RepairTest, SoundDatabaseKeepsItsDataFileAndEveryKeyItem) {
  Build();
  const std::string dat = Dat();
  const std::set<Item> items = Items();
  ASSERT_FALSE(items.empty());

  tools::RepairReport report;
  ASSERT_EQ(Repair(&report), tools::RepairResult::kRepaired);
  kelvos_test::FailOnViolations(report.found);
  EXPECT_EQ(Dat(), dat);
  EXPECT_EQ(Items(), items);
  std::string dia = Dia();
  ASSERT_EQ(dia.size(), 3u + kNodes + 1) << "one byte per slot for six keys";
  EXPECT_EQ(host::GetI16(reinterpret_cast<const uint8_t*>(dia.data()) + 1), 2000);
  EXPECT_EQ(dia.find_first_not_of('\xFF', 3), std::string::npos) << "every slot everything";
  std::set<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(tmp_->File("DATA"))) {
    files.insert(entry.path().filename().string());
  }
  EXPECT_EQ(files, (std::set<std::string>{"ALLFILES.DAT", "ALLFILES.IX", "ALLFILES.DIA"}))
      << "nothing of the new index left beside it";
  ExpectRepaired(names_);
}

// A sound database's new index is laid out from the old index's items,
// which the check before found to be the records' keys; so is that of one
// whose open flag alone is set (the check still reports the flag and that
// it cannot check the key rules); one whose index is gone has its keys built
// from the records and sorted. The same index either way, and the same
// report of a keyword that a record holds twice.
TEST_F(RepairTest, TheIndexIsTheSameFromTheOldItemsAsFromTheRecords) {
  Build();
  hostdb::OpenFileDb();
  FileRecord twice = MakeFile("TWICE.ZIP", 2, "SUSAN ADLER", {"GAMES", "DOS"});
  ASSERT_TRUE(hostdb::AddFileRecord(&twice));
  int32_t reference = 0;
  ASSERT_TRUE(hostdb::FindFile("TWICE.ZIP", &reference));
  hostdb::CloseAllDbs();
  // The node adds the keyword's item once; its record has it twice.
  twice.SetKeyword(3, "GAMES");
  std::string dat = Dat();
  const size_t keyword3 = 145 + 2 * 11;
  std::copy_n(twice.data() + keyword3, 11, dat.begin() + size_t(reference) * 297 + keyword3);
  tmp_->Write("DATA/ALLFILES.DAT", dat);
  ASSERT_TRUE(Check().empty());
  names_.insert("TWICE.ZIP");
  tools::RepairReport sound;
  ASSERT_EQ(Repair(&sound), tools::RepairResult::kRepaired);
  const std::string ix = Ix();
  dat = Dat();
  auto holds_once = [](const tools::RepairReport& report) {
    return std::count_if(report.changed.begin(), report.changed.end(), [](const std::string& l) {
      return l.find("once, not once per place") != std::string::npos;
    });
  };
  EXPECT_EQ(holds_once(sound), 1) << "the keyword given twice";

  struct Case {
    const char* damage;
    std::string dat, ix;
    const char* found;  // a line the check before reports
  };
  std::string flagged = dat;
  flagged[20] = 1;
  const Case cases[] = {
      {"open flag set", flagged, ix, "key rules not checked"},
      {"index file empty", dat, "", "key 1: header cannot be read"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.damage);
    tmp_->Write("DATA/ALLFILES.DAT", c.dat);
    tmp_->Write("DATA/ALLFILES.IX", c.ix);
    tools::RepairReport report;
    ASSERT_EQ(Repair(&report), tools::RepairResult::kRepaired);
    EXPECT_EQ(Ix(), ix);
    EXPECT_EQ(Dat(), dat);
    EXPECT_EQ(holds_once(report), 1);
    EXPECT_TRUE(std::any_of(report.found.begin(), report.found.end(), [&c](const std::string& l) {
      return l.find(c.found) == 0;
    })) << c.found;
    kelvos_test::FailOnViolations(report.after);
  }
  ExpectRepaired(names_);
}

TEST_F(RepairTest, NothingIsTouchedWhileANodeHoldsALock) {
  Build();
  // Takes all three files before the attempt and compares them after it. An empty found list shows
  // that the repair gave up before it examined the database.
  auto unchanged = [this](const char* holder) {
    const std::string dat = Dat(), ix = Ix(), dia = Dia();
    tools::RepairReport report;
    EXPECT_EQ(Repair(&report), tools::RepairResult::kInUse) << holder;
    EXPECT_EQ(Dat(), dat) << holder;
    EXPECT_EQ(Ix(), ix) << holder;
    EXPECT_EQ(Dia(), dia) << holder;
    EXPECT_TRUE(report.found.empty()) << holder;
  };
  {
    // An open database is enough to refuse the repair, even with no lock taken. The node then
    // unlocks and closes, so the regions below are tested one at a time with no other holder.
    auto node = OpenNode(2);
    unchanged("a node with the database open (its guard byte)");
    ASSERT_TRUE(node->Run(NodeOp::kLock).ok);
    unchanged("a node's write lock");
    ASSERT_TRUE(node->Run(NodeOp::kUnlock).ok);
    ASSERT_TRUE(node->Run(NodeOp::kClose).ok);
  }
  // Locks of a handle of its own, as another process holds them.
  const struct {
    const char* holder;
    uint32_t offset;
  } regions[] = {
      {"the open lock", 0},
      {"node 7's read lock", 3 + 7},
      {"the check's lock on slot 0", 3},
      {"node 250's guard byte", filer::kNodeGuardBase + 250},
  };
  host::Env* env = host::CurrentEnv();
  for (const auto& region : regions) {
    int handle = -1;
    ASSERT_EQ(env->Open(tmp_->File("DATA/ALLFILES.DIA"), host::kOpenReadWrite, &handle), 0);
    ASSERT_EQ(env->Lock(handle, region.offset, 1), 0);
    unchanged(region.holder);
    // Closing the handle gives up its lock, so the next region is the only one held.
    env->Close(handle);
  }
  tools::RepairReport report;
  EXPECT_EQ(Repair(&report), tools::RepairResult::kRepaired) << "free once the locks are gone";
}

// A repair whose n-th write fails leaves the open flag set (the nodes
// refuse the database) and nothing beside the database's files; the next
// repair finishes the work.
TEST_F(RepairTest, RepairCutShortAtAnyWriteCanBeRunAgain) {
  Build();
  KilledWriter(3);
  std::set<std::string> expected = names_;
  expected.insert({"KILLED1.ZIP", "KILLED2.ZIP", "KILLED3.ZIP"});
  const std::string dat = Dat(), ix = Ix(), dia = Dia();
  host::FaultEnv fault(host::DefaultEnv());
  host::Env* base = host::SetCurrentEnv(&fault);
  tools::RepairReport report;
  ASSERT_EQ(Repair(&report), tools::RepairResult::kRepaired);
  const int writes = fault.writes;
  ASSERT_GT(writes, 5);
  for (int n = 1; n <= writes; ++n) {
    SCOPED_TRACE("write " + std::to_string(n) + " of " + std::to_string(writes) + " fails");
    tmp_->Write("DATA/ALLFILES.DAT", dat);
    tmp_->Write("DATA/ALLFILES.IX", ix);
    tmp_->Write("DATA/ALLFILES.DIA", dia);
    fault.Reset();
    fault.plan.fail_write_at = n;
    tools::RepairReport failed;
    EXPECT_EQ(Repair(&failed), tools::RepairResult::kFailed);
    EXPECT_EQ(Dat()[20], 1);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(tmp_->File("DATA")),
                            std::filesystem::directory_iterator()),
              3)
        << "nothing of the new index left beside the database's three files";
    fault.plan.fail_write_at = 0;
    tools::RepairReport again;
    EXPECT_EQ(Repair(&again), tools::RepairResult::kRepaired);
    kelvos_test::FailOnViolations(again.after);
  }
  host::SetCurrentEnv(base);
  ExpectRepaired(expected);
}

TEST_F(RepairTest, MissingDialogueFileIsMadeForTheNodesGiven) {
  Build();
  std::filesystem::remove(tmp_->File("DATA/ALLFILES.DIA"));
  const std::string dat = Dat();
  tools::RepairReport report;
  EXPECT_EQ(Repair(&report, filer::kAnyMaxNodes), tools::RepairResult::kRefused);
  EXPECT_FALSE(tmp_->Exists("DATA/ALLFILES.DIA")) << "nothing made without the nodes";
  EXPECT_EQ(Dat(), dat);
  // The new file's first byte cannot be written: it is closed and removed
  // again, and nothing else is touched.
  host::FaultEnv fault(host::DefaultEnv());
  host::Env* base = host::SetCurrentEnv(&fault);
  fault.plan.fail_write_at = 1;
  EXPECT_EQ(Repair(&report, 4), tools::RepairResult::kRefused);
  host::SetCurrentEnv(base);
  EXPECT_EQ(fault.creates, 1);
  EXPECT_EQ(fault.closes, 1) << "the dialogue file made is closed again";
  EXPECT_FALSE(tmp_->Exists("DATA/ALLFILES.DIA"));
  EXPECT_EQ(Repair(&report, 4), tools::RepairResult::kRepaired);
  EXPECT_EQ(Dia().size(), 3u + 5);
  EXPECT_EQ(Dat(), dat);
}

TEST_F(RepairTest, ClashingKeysAreReportedAndBothRecordsKept) {
  Build();
  {
    auto node = OpenNode(2);
    ASSERT_TRUE(node->Run(NodeOp::kLock).ok);
    // The name is already taken by a file in area 3, and the new record gets no keys at all. The
    // repair must therefore find it in the data file and try to index it.
    NodeAdds(node.get(), MakeFile("FILE2.ZIP", 4, "ANOTHER UPLOADER"), 0);
    node->Kill();
  }
  tools::RepairReport report;
  // A record that lacks one of its keys breaks the key rules, so the repair ends with findings and
  // report.after is not empty.
  EXPECT_EQ(Repair(&report), tools::RepairResult::kFindings);
  int clashes = 0;
  for (const std::string& line : report.changed) {
    // Counts lines about a unique key left out, passing over those that mention FILE2; each match
    // adds 1.
    clashes += line.find("FILE2") == std::string::npos &&
               line.find("(the key is unique): the record is kept without it") != std::string::npos;
  }
  EXPECT_EQ(clashes, 2) << "key 1 and key 4 hold the name";
  EXPECT_FALSE(report.after.empty());
  // Both records are in the data file, each found by the keys it could keep.
  std::string dat = Dat();
  int found = 0;
  // Starts at 297 to skip the header record. A record in use begins with a zero word, and the text
  // of its file name starts at byte 9.
  for (size_t at = 297; at + 297 <= dat.size(); at += 297) {
    found += host::GetU32(reinterpret_cast<const uint8_t*>(dat.data()) + at) == 0 &&
             dat.compare(at + 9, 9, "FILE2.ZIP") == 0;
  }
  EXPECT_EQ(found, 2);
  const std::set<Item> items = Items();
  std::set<int32_t> uploader_refs;
  for (const auto& [k, key, reference] : items) {
    if (k == hostdb::kFileUploaderKey) uploader_refs.insert(reference);
  }
  FileRecord second = MakeFile("FILE2.ZIP", 4, "ANOTHER UPLOADER");
  // The area key tells area 4 from the first file's area 3, so it does not clash and must be
  // present exactly once.
  EXPECT_EQ(std::count_if(items.begin(), items.end(),
                          [&](const Item& i) {
                            return std::get<0>(i) == hostdb::kFileAreaNameKey &&
                                   std::get<1>(i) == hostdb::FileKey(second, 2);
                          }),
            1)
      << "the second record keeps its own area key";
}

TEST_F(RepairTest, ToolChecksRepairsAndDumps) {
  Build();
  // FILE0.ZIP, record 1, no longer begins a chain: it is no record now.
  SetDatWord(297, 0x01020304);
  const std::string tool = kelvos_test::BuiltProgram("tools/kelvos-dbrepair");
  const std::vector<std::string> env = {"KELVOS_DRIVE_C=" + tmp_->path()};
  auto run = [&](std::vector<std::string> args, std::string* out) {
    args.push_back(kDbName);
    std::string err;
    const int code = kelvos_test::RunProgram(tool, args, tmp_->path(), env, {}, out, &err);
    // Off a terminal no progress line: standard error holds only a usage.
    if (code != 2) {
      EXPECT_EQ(err, "");
    }
    return code;
  };
  std::string out;
  EXPECT_EQ(run({"--kind", "files", "--check"}, &out), 1) << out;
  EXPECT_NE(out.find("violation"), std::string::npos) << out;
  EXPECT_EQ(run({"--kind", "users", "--check"}, &out), 1) << out;

  EXPECT_EQ(run({"--kind", "users"}, &out), 4) << out;
  EXPECT_NE(out.find("nothing changed: the data header gives 6 keys"), std::string::npos) << out;
  EXPECT_EQ(run({"--kind", "files"}, &out), 0) << out;
  EXPECT_NE(out.find("changed:"), std::string::npos) << out;
  EXPECT_NE(out.find("index file rebuilt from the 9 records in use"), std::string::npos) << out;
  EXPECT_NE(out.find("repaired; the check finds nothing"), std::string::npos) << out;
  EXPECT_EQ(run({"--kind", "files", "--check"}, &out), 0) << out;

  EXPECT_EQ(run({"--kind", "files", "--dump"}, &out), 0);
  EXPECT_NE(out.find("record 1: neither free nor part of a record"), std::string::npos) << out;
  EXPECT_NE(out.find("record 21: file FILE11.ZIP, area 4"), std::string::npos) << out;
  EXPECT_NE(out.find("key 1: 9 items"), std::string::npos) << out;
  EXPECT_EQ(run({"--kind", "files", "--nodes", "251"}, &out), 2) << "beyond 250 nodes";
}

// Every single-bit flip of every field of the data header (first free,
// free count, allocated count, record length, key count, open flag): the
// repair keeps every live record and brings no deleted one back, and a
// second repair finds nothing more to do.
TEST_F(RepairTest, EveryBitFlipOfTheDataHeaderKeepsEveryLiveRecord) {
  Build();
  const std::string dat = Dat(), ix = Ix(), dia = Dia();
  for (size_t bit = 0; bit < filer::kDataHeaderSize * 8; ++bit) {
    SCOPED_TRACE("byte " + std::to_string(bit / 8) + " bit " + std::to_string(bit % 8));
    std::string flipped = dat;
    flipped[bit / 8] = char(flipped[bit / 8] ^ (1 << (bit % 8)));
    tmp_->Write("DATA/ALLFILES.DAT", flipped);
    tmp_->Write("DATA/ALLFILES.IX", ix);
    tmp_->Write("DATA/ALLFILES.DIA", dia);
    tools::RepairReport report;
    const tools::RepairResult result = Repair(&report);
    EXPECT_TRUE(result == tools::RepairResult::kRepaired || result == tools::RepairResult::kListed);
    kelvos_test::FailOnViolations(report.after);
    ExpectRepaired(names_);
    tools::RepairReport again;
    EXPECT_EQ(Repair(&again), tools::RepairResult::kRepaired);
    kelvos_test::FailOnViolations(again.listed);
  }
}

// The filer as a program starts it, for a user database with two extension
// entries per user (878-byte records).
void StartUserFiler() {
  frame::program = frame::Program::kKelvo2nd;
  frame::bbs.main_config.SetUserDbDir("C:\\DATA\\");
  frame::bbs.main_config.SetUserExtCount(2);
  hostdb::SetRetryWait(kelvos_test::NoWait);
  hostdb::StartFiler();
}

// A user database of the users given, then the records `deleted` deleted
// with their keys, in that order; closed.
void MakeUserDb(const std::vector<const char*>& names, const std::vector<int32_t>& deleted) {
  hostdb::OpenUserDb();
  for (const char* name : names) {
    hostdb::UserRecord r;
    r.SetUserName(name);
    r.SetSecurityLevel("REGULAR");
    r.SetSecondName(std::string("SECOND ") + name);
    ASSERT_TRUE(hostdb::AddUserRecord(r));
  }
  for (int32_t reference : deleted) {
    hostdb::UserRecord r;
    hostdb::GetUser(reference, &r);
    ASSERT_TRUE(hostdb::LockDb(&hostdb::user_slot));
    for (const hostdb::RecordKey& key : hostdb::RecordKeys(DbKind::kUsers, r.data(), r.kSize)) {
      filer_delete_key(hostdb::user_slot.file, key.key, reference, key.text);
    }
    filer_delete_record(hostdb::user_slot.file, reference);
    ASSERT_TRUE(filer_ok);
    hostdb::UnlockDb(&hostdb::user_slot);
  }
  hostdb::CloseAllDbs();
}

// Randomized damage: a few bytes of the data, index or dialogue file set to
// random values. The repair never reads or writes outside a buffer (the
// sanitizer build reports it); what it calls repaired passes the check, and
// a second repair finds nothing more to do. KELVOS_DAMAGE_RUNS sets the
// number of damaged databases (default 200).
TEST_F(RepairTest, RandomDamageIsRepairedOnceAndForAll) {
  Build();
  const std::string files[3] = {Dat(), Ix(), Dia()};
  const char* names[3] = {"DATA/ALLFILES.DAT", "DATA/ALLFILES.IX", "DATA/ALLFILES.DIA"};
  const char* runs_text = getenv("KELVOS_DAMAGE_RUNS");
  const int runs = runs_text != nullptr ? atoi(runs_text) : 200;
  for (int seed = 1; seed <= runs; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng{uint32_t(seed)};
    std::string damaged[3] = {files[0], files[1], files[2]};
    for (int n = 1 + int(rng() % 8); n > 0; --n) {
      std::string& file = damaged[rng() % 3];
      if (file.empty()) continue;
      // Headers are hit as often as the rest.
      const size_t at =
          rng() % 2 == 0 ? rng() % std::min<size_t>(file.size(), 32) : rng() % file.size();
      file[at] = char(rng());
    }
    for (int i = 0; i < 3; ++i) tmp_->Write(names[i], damaged[i]);
    tools::RepairReport report;
    const tools::RepairResult result = Repair(&report);
    if (result != tools::RepairResult::kRepaired && result != tools::RepairResult::kListed) {
      continue;
    }
    EXPECT_TRUE(report.after.empty());
    EXPECT_TRUE(Check().empty());
    tools::RepairReport again;
    EXPECT_EQ(Repair(&again), tools::RepairResult::kRepaired);
    kelvos_test::FailOnViolations(again.listed);
  }
}

// A drive C: of its own with an empty DATA directory.
std::unique_ptr<kelvos_test::TempDir> UserDrive() {
  auto tmp = std::make_unique<kelvos_test::TempDir>();
  EXPECT_EQ(setenv("KELVOS_DRIVE_C", tmp->path().c_str(), 1), 0);
  tmp->MakeDir("DATA");
  return tmp;
}

// Five users, of whom the second and the fourth are deleted (the free chain
// 4 -> 2).
void MakeFiveUsers() {
  MakeUserDb({"JOHN Q PUBLIC", "MARY MILLER", "WALTER PENROSE", "PETER PAN", "ANN MARIE SMITH"},
             {2, 4});
}

// The user database, whose records in use are all records off the free
// chain: users added, two of them deleted (the chain 4 -> 2), then damaged.
TEST(RepairUsersTest, DamagedUserDatabasesKeepEveryUser) {
  kelvos_test::ProgramEndTrap trap;
  struct Case {
    const char* damage;
    // Writes into the data file: (record, user name or "" for the word
    // -1 .. link at the record's start); the open flag is set when asked.
    int32_t record;
    const char* name;
    int32_t link;
    bool open_flag;
    std::vector<std::string> users;  // found by name after the repair
    // The lines of the records listed (whose state the repair guessed).
    std::vector<std::string> listed;
    const char* reported = nullptr;  // a line the repair's report holds
  };
  const std::vector<Case> cases = {
      {"a writer killed after a user appended",
       6,
       "SUSAN ADLER",
       0,
       true,
       {"JOHN Q PUBLIC", "WALTER PENROSE", "ANN MARIE SMITH", "SUSAN ADLER"},
       {"record 6 (user SUSAN ADLER, level SYSOP): on no free chain and in no key: taken as a "
        "record in use, its keys added"}},
      {"the free chain's last record linked back to its head",
       2,
       "",
       4,
       false,
       {"JOHN Q PUBLIC", "WALTER PENROSE", "ANN MARIE SMITH"},
       {},
       "free chain: record 2 links back to record 4 (a cycle); the chain ends at it"},
      {"a writer killed after a user written into the chain's head: the rest of the chain "
       "stays deleted",
       4,
       "SUSAN ADLER",
       0,
       true,
       {"JOHN Q PUBLIC", "WALTER PENROSE", "ANN MARIE SMITH", "SUSAN ADLER"},
       {"record 2 (user MARY MILLER, level REGULAR): on no free chain and in no key, its first 4 "
        "bytes a link of the free chain: kept as a deleted record",
        "record 4 (user SUSAN ADLER, level SYSOP): on no free chain and in no key: taken as a "
        "record in use, its keys added"},
       "free chain: record 4 holds no link of the free chain; the chain ends before it"},
  };
  StartUserFiler();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.damage);
    auto drive = UserDrive();
    kelvos_test::TempDir& tmp = *drive;
    MakeFiveUsers();

    const size_t length = size_t(hostdb::UserRecordLength());
    std::string dat = tmp.Read("DATA/ALLUSERS.DAT");
    const size_t at = size_t(c.record) * length;
    if (dat.size() < at + length) dat.resize(at + length, '\0');
    if (*c.name != '\0') {
      hostdb::UserRecord added;
      added.SetUserName(c.name);
      added.SetSecurityLevel("SYSOP");
      dat.replace(at, length, reinterpret_cast<const char*>(added.data()), length);
    } else {
      host::PutI32(reinterpret_cast<uint8_t*>(dat.data()) + at, c.link);
    }
    if (c.open_flag) dat[20] = 1;
    tmp.Write("DATA/ALLUSERS.DAT", dat);

    tools::RepairOptions options;
    options.kind = DbKind::kUsers;
    tools::RepairReport report;
    EXPECT_EQ(tools::RepairDatabase("C:\\DATA\\ALLUSERS", options, &report),
              c.listed.empty() ? tools::RepairResult::kRepaired : tools::RepairResult::kListed);
    kelvos_test::FailOnViolations(report.after);
    EXPECT_EQ(report.listed, c.listed);
    if (c.reported != nullptr) {
      EXPECT_NE(std::find(report.changed.begin(), report.changed.end(), c.reported),
                report.changed.end());
    }
    hostdb::OpenUserDb();
    for (const char* name : {"JOHN Q PUBLIC", "MARY MILLER", "WALTER PENROSE", "PETER PAN",
                             "ANN MARIE SMITH", "SUSAN ADLER"}) {
      const bool expected = std::find(c.users.begin(), c.users.end(), name) != c.users.end();
      EXPECT_EQ(hostdb::UserRefByName(name) != 0, expected) << name;
    }
    hostdb::CloseAllDbs();
  }
}

// The user database with three deleted users and the sysop's record last:
// no single-bit flip of its data header loses a user or brings a deleted
// one back (a flip of first free cuts the chain: the deleted records are
// told by their links and listed).
TEST(RepairUsersTest, EveryBitFlipOfTheDataHeaderKeepsUsersAndDeletedUsers) {
  kelvos_test::ProgramEndTrap trap;
  StartUserFiler();
  auto drive = UserDrive();
  kelvos_test::TempDir& tmp = *drive;
  const std::vector<const char*> users = {"JOHN Q PUBLIC", "MARY MILLER",     "WALTER PENROSE",
                                          "PETER PAN",     "ANN MARIE SMITH", "OTTO LARSEN",
                                          "EVA NORD",      "THE SYSOP"};
  MakeUserDb(users, {2, 7, 4});
  const std::set<std::string> deleted = {"MARY MILLER", "PETER PAN", "EVA NORD"};
  const std::string dat = tmp.Read("DATA/ALLUSERS.DAT"), ix = tmp.Read("DATA/ALLUSERS.IX"),
                    dia = tmp.Read("DATA/ALLUSERS.DIA");
  tools::RepairOptions options;
  options.kind = DbKind::kUsers;
  for (size_t bit = 0; bit < filer::kDataHeaderSize * 8; ++bit) {
    SCOPED_TRACE("byte " + std::to_string(bit / 8) + " bit " + std::to_string(bit % 8));
    std::string flipped = dat;
    flipped[bit / 8] = char(flipped[bit / 8] ^ (1 << (bit % 8)));
    tmp.Write("DATA/ALLUSERS.DAT", flipped);
    tmp.Write("DATA/ALLUSERS.IX", ix);
    tmp.Write("DATA/ALLUSERS.DIA", dia);
    tools::RepairReport report;
    const tools::RepairResult result =
        tools::RepairDatabase("C:\\DATA\\ALLUSERS", options, &report);
    EXPECT_TRUE(result == tools::RepairResult::kRepaired || result == tools::RepairResult::kListed);
    kelvos_test::FailOnViolations(report.after);
    hostdb::OpenUserDb();
    for (const char* name : users) {
      EXPECT_EQ(hostdb::UserRefByName(name) != 0, deleted.count(name) == 0) << name;
    }
    EXPECT_EQ(filer_used_records(hostdb::user_slot.file), int32_t(users.size() - deleted.size()));
    hostdb::CloseAllDbs();
    tools::RepairReport again;
    EXPECT_EQ(tools::RepairDatabase("C:\\DATA\\ALLUSERS", options, &again),
              tools::RepairResult::kRepaired);
  }
  // The last record cut short: the header's record length is kept, the
  // record is listed, the other users stay.
  tmp.Write("DATA/ALLUSERS.DAT", dat.substr(0, dat.size() - 100));
  tmp.Write("DATA/ALLUSERS.IX", ix);
  tmp.Write("DATA/ALLUSERS.DIA", dia);
  tools::RepairReport report;
  EXPECT_EQ(tools::RepairDatabase("C:\\DATA\\ALLUSERS", options, &report),
            tools::RepairResult::kListed);
  for (const std::string& line : report.changed) {
    EXPECT_EQ(line.find("record length"), std::string::npos) << line;
  }
  hostdb::OpenUserDb();
  for (const char* name : users) {
    EXPECT_EQ(hostdb::UserRefByName(name) != 0,
              deleted.count(name) == 0 && std::string(name) != "THE SYSOP")
        << name;
  }
  hostdb::CloseAllDbs();
}

// A journaled add that took the free chain's head (record 4, the chain
// 4 -> 2) and was killed once the user was in the record: the journal left
// in the dialogue file is rolled back first, so record 4 is free again with
// its link, the chain behind it is kept, and no user's state is guessed.
TEST(RepairUsersTest, JournalLeftIsRolledBackBeforeTheRepair) {
  kelvos_test::ProgramEndTrap trap;
  StartUserFiler();
  auto drive = UserDrive();
  kelvos_test::TempDir& tmp = *drive;
  MakeFiveUsers();
  const size_t length = size_t(hostdb::UserRecordLength());
  std::string dat = tmp.Read("DATA/ALLUSERS.DAT");
  auto* bytes = reinterpret_cast<uint8_t*>(dat.data());
  ASSERT_EQ(host::GetI32(bytes), 4);
  // The journal: byte 0, then the data header's record with the header as
  // it was and the head's link.
  std::string journal(1 + filer::kJournalHeaderRecordSize, '\0');
  auto* record = reinterpret_cast<uint8_t*>(journal.data()) + 1;
  host::PutI16(record, filer::kJournalHeaderType);
  std::copy_n(bytes, filer::kDataHeaderSize, record + 4);
  host::PutI32(record + 30, host::GetI32(bytes + 4 * length));
  hostdb::UserRecord added;
  added.SetUserName("SUSAN ADLER");
  added.SetSecurityLevel("SYSOP");
  std::copy_n(added.data(), length, bytes + 4 * length);
  tmp.Write("DATA/ALLUSERS.DAT", dat);
  tmp.Write("DATA/ALLUSERS.DIA", journal);

  tools::RepairOptions options;
  options.kind = DbKind::kUsers;
  options.max_nodes = 4;
  tools::RepairReport report;
  EXPECT_EQ(tools::RepairDatabase("C:\\DATA\\ALLUSERS", options, &report),
            tools::RepairResult::kRepaired);
  kelvos_test::FailOnViolations(report.listed);
  kelvos_test::FailOnViolations(report.after);
  EXPECT_NE(std::find(report.changed.begin(), report.changed.end(),
                      "the journal of an interrupted change is rolled back: the change is undone "
                      "as a node undoes it"),
            report.changed.end());
  hostdb::OpenUserDb();
  for (const char* name : {"JOHN Q PUBLIC", "WALTER PENROSE", "ANN MARIE SMITH"}) {
    EXPECT_NE(hostdb::UserRefByName(name), 0) << name;
  }
  for (const char* name : {"MARY MILLER", "PETER PAN", "SUSAN ADLER"}) {
    EXPECT_EQ(hostdb::UserRefByName(name), 0) << name;
  }
  EXPECT_EQ(filer_used_records(hostdb::user_slot.file), 3);
  hostdb::CloseAllDbs();
}

}  // namespace
