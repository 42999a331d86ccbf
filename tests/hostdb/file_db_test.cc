// The file database against the integrity check and the key rules of its
// records: after every change each key of each record is in its index exactly
// once, and nothing else is.
#include "hostdb/file_db.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "filer/check.h"
#include "filer/dialogue.h"
#include "filer/error.h"
#include "filer/net_file.h"
#include "filer/net_init.h"
#include "filer/net_ops.h"
#include "filer/settings.h"
#include "filer/startup.h"
#include "filer/var_record.h"
#include "frame/config.h"
#include "frame/program.h"
#include "host/bytes.h"
#include "host/env.h"
#include "host/screen.h"
#include "hostdb/dates.h"
#include "hostdb/db_access.h"
#include "hostdb/db_access_testing.h"
#include "hostdb/keys.h"
#include "tests/hostdb/index_damage.h"
#include "tests/support/db_check.h"
#include "tests/support/fault_env.h"
#include "tests/support/filer_ok.h"
#include "tests/support/screen_text.h"
#include "tests/support/test_support.h"

namespace {

using hostdb::FileRecord;
using kelvos_test::Hex;
using kelvos_test::NoWait;
using kelvos_test::ProgramEnded;
using kelvos_test::ScreenRow;

constexpr const char* kDbDir = "C:\\DATA\\";
constexpr const char* kDbName = "C:\\DATA\\ALLFILES";

std::string Bytes(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s += char(b);
  return s;
}

uint8_t AttrAt(int row, int col) { return host::ScreenCell(row, col).attr; }

// Records, for the index file, the byte ranges every write covered, and the
// length of every read of any file.
class IndexWriteEnv : public host::FaultEnv {
 public:
  IndexWriteEnv() : FaultEnv(host::DefaultEnv()) {}
  struct Range {
    int64_t offset;
    uint32_t length;
  };
  std::vector<Range> index_writes;
  std::vector<uint32_t> read_lengths;

  int Read(int handle, void* buf, uint32_t n, uint32_t* done) override {
    read_lengths.push_back(n);
    return FaultEnv::Read(handle, buf, n, done);
  }

  int Open(std::string_view dos_path, uint8_t mode, int* handle) override {
    int r = FaultEnv::Open(dos_path, mode, handle);
    if (r == 0) Note(dos_path, *handle);
    return r;
  }
  int Create(std::string_view dos_path, uint8_t attributes, int* handle) override {
    int r = FaultEnv::Create(dos_path, attributes, handle);
    if (r == 0) Note(dos_path, *handle);
    return r;
  }
  int Close(int handle) override {
    handles_.erase(handle);
    return FaultEnv::Close(handle);
  }
  int Seek(int handle, int64_t offset, int origin, int64_t* position) override {
    int r = FaultEnv::Seek(handle, offset, origin, position);
    if (r == 0 && handles_.count(handle)) handles_[handle] = *position;
    return r;
  }
  int Write(int handle, const void* buf, uint32_t n, uint32_t* done) override {
    int r = FaultEnv::Write(handle, buf, n, done);
    auto it = handles_.find(handle);
    if (r == 0 && it != handles_.end()) {
      index_writes.push_back({it->second, *done});
      it->second += *done;
    }
    return r;
  }

 private:
  void Note(std::string_view dos_path, int handle) {
    std::string upper(dos_path);
    for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
    if (upper.size() >= 3 && upper.substr(upper.size() - 3) == ".IX") handles_[handle] = 0;
  }
  std::map<int, int64_t> handles_;
};

// The keys whose sections of the index file a write touched. Index record r
// holds one section per key, 6 + 62 x (key length + 9) bytes each, in key
// order.
std::set<int> KeysWritten(const std::vector<IndexWriteEnv::Range>& writes) {
  int64_t starts[hostdb::kFileKeyCount + 1];
  int64_t record_length = 0;
  for (int k = 0; k < hostdb::kFileKeyCount; ++k) {
    starts[k] = record_length;
    record_length += 6 + 62 * (hostdb::kFileKeys[k].length + 9);
  }
  starts[hostdb::kFileKeyCount] = record_length;
  std::set<int> keys;
  for (const auto& w : writes) {
    for (int64_t o = w.offset; o < w.offset + w.length; ++o) {
      int64_t in_record = o % record_length;
      for (int k = 0; k < hostdb::kFileKeyCount; ++k) {
        if (in_record >= starts[k] && in_record < starts[k + 1]) keys.insert(k + 1);
      }
    }
  }
  return keys;
}

// An index entry: key number, key text, reference.
using Entry = std::tuple<int, std::string, int32_t>;

struct Sample {
  const char* name;
  uint16_t area;
  const char* uploader;
  const char* password;  // nullptr: not protected
  std::vector<const char*> keywords;
};

FileRecord Make(const Sample& s) {
  FileRecord r;
  r.SetFileSize(1000 + int32_t(s.area));
  r.SetFileName(s.name);
  r.SetFileDate(34406);
  r.SetFileTime(52330 + int32_t(s.area));
  r.SetLastDate(34406);
  r.SetUploader(s.uploader);
  r.SetFileDescription(std::string("About ") + s.name);
  r.SetAreaNumber(s.area);
  if (s.password != nullptr) {
    r.SetPassword(s.password);
    r.SetFileFlags(hostdb::kFilePasswordFlag);
  }
  for (size_t j = 0; j < s.keywords.size(); ++j) r.SetKeyword(int(j) + 1, s.keywords[j]);
  return r;
}

class FileDbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(setenv("KELVOS_DRIVE_C", tmp_.path().c_str(), 1), 0);
    tmp_.MakeDir("DATA");
    old_env_ = host::SetCurrentEnv(&env_);
    frame::program = frame::Program::kKelvo2nd;
    frame::bbs.main_config.SetFileDbDir(kDbDir);
    hostdb::SetRetryWait(NoWait);
    hostdb::StartFiler();
    ASSERT_TRUE(hostdb::AllocVarRecordBuffer());
  }
  void TearDown() override { host::SetCurrentEnv(old_env_); }

  void Open() {
    hostdb::OpenFileDb();
    ASSERT_TRUE(hostdb::file_slot.open);
  }

  // Opens a new database and adds the records, each of which must be added.
  void Build(const std::vector<Sample>& samples) {
    Open();
    for (const Sample& s : samples) {
      FileRecord r = Make(s);
      ASSERT_TRUE(hostdb::AddFileRecord(&r)) << s.name;
    }
  }

  // Walks every index, closes the database and checks it: the integrity
  // check finds nothing, and the index entries are exactly the keys of the
  // records stored (read from the data file as it is on disk). Returns the
  // records by name.
  std::map<std::string, FileRecord> CloseAndCheck() {
    FilerFile* f = hostdb::file_slot.file;
    std::vector<Entry> entries;
    for (int16_t k = 1; k <= hostdb::kFileKeyCount; ++k) {
      filer_net_clear_key(f, k);
      for (;;) {
        int32_t reference = 0;
        std::string key;
        filer_net_next_key(f, k, &reference, &key);
        if (!filer_ok) break;
        entries.emplace_back(k, key, reference);
      }
      EXPECT_EQ(filer_error, 10250) << "walk of key " << k;
    }
    hostdb::CloseAllDbs();
    EXPECT_FALSE(hostdb::file_slot.open);

    kelvos_test::ExpectSoundDatabase(kDbName, 0);

    std::map<std::string, FileRecord> records;
    std::vector<Entry> expected;
    std::string dat = tmp_.Read("DATA/ALLFILES.DAT");
    const uint8_t* p = reinterpret_cast<const uint8_t*>(dat.data());
    int32_t length = host::GetI32(p + 12);
    int32_t allocated = host::GetI32(p + 8);
    EXPECT_EQ(length, hostdb::kFileSectionLength);
    EXPECT_EQ(host::GetI32(p + 16), hostdb::kFileKeyCount);
    if (length != hostdb::kFileSectionLength || dat.size() < size_t((allocated + 1) * length)) {
      ADD_FAILURE() << "data file of " << dat.size() << " bytes";
      return records;
    }
    for (int32_t n = 1; n <= allocated; ++n) {
      const uint8_t* head = p + size_t(n) * size_t(length);
      // A head in use begins with the 4 reserved bytes 0; a continuation
      // with 1, a free record with its link (-1 or a record number).
      if (host::GetU32(head) != 0) continue;
      std::string bytes;
      const uint8_t* section = head;
      int start = 0;
      for (int guard = 0; guard < allocated; ++guard) {
        int used = host::GetI16(section + length - 6);
        bytes.append(reinterpret_cast<const char*>(section + start), size_t(used));
        int32_t next = host::GetI32(section + length - 4);
        if (next == 0) break;
        section = p + size_t(next) * size_t(length);
        start = 1;
      }
      FileRecord r;
      std::copy_n(bytes.begin(), std::min(bytes.size(), FileRecord::kSize), r.bytes.begin());
      EXPECT_EQ(bytes.size(), r.StoredLength()) << r.FileName();
      for (int i = 1; i <= 5; ++i) {
        std::string key = hostdb::FileKey(r, i);
        if (!key.empty()) expected.emplace_back(i, key, n);
      }
      for (int j = 1; j <= hostdb::kKeywordCount; ++j) {
        std::string key = hostdb::KeywordKey(r.Keyword(j));
        if (!key.empty()) expected.emplace_back(hostdb::kFileKeywordKey, key, n);
      }
      records[r.FileName()] = r;
    }
    std::sort(entries.begin(), entries.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(entries.size(), expected.size());
    std::vector<Entry> missing, extra;
    std::set_difference(expected.begin(), expected.end(), entries.begin(), entries.end(),
                        std::back_inserter(missing));
    std::set_difference(entries.begin(), entries.end(), expected.begin(), expected.end(),
                        std::back_inserter(extra));
    for (const Entry& e : missing) {
      ADD_FAILURE() << "missing: key " << std::get<0>(e) << " " << Hex(std::get<1>(e)) << " of "
                    << std::get<2>(e);
    }
    for (const Entry& e : extra) {
      ADD_FAILURE() << "extra: key " << std::get<0>(e) << " " << Hex(std::get<1>(e)) << " of "
                    << std::get<2>(e);
    }
    return records;
  }

  kelvos_test::ProgramEndTrap trap_;
  kelvos_test::TempDir tmp_;
  IndexWriteEnv env_;
  host::Env* old_env_ = nullptr;
};

const std::vector<Sample> kThree = {
    {"TETRIX.ZIP", 2, "WALTER PENROSE", nullptr, {"ARCADE", "GAMES", "DOS"}},
    {"QEDIT.ZIP", 3, "", "ORANGE", {}},
    {"PKZ204G.EXE", 3, "SUSAN ADLER", nullptr, {"ARCHIVE", "", "UTILITY"}},
};

TEST(FileKeyTest, KeysAreTheBytesTheBbsBuilds) {
  FileRecord r;
  r.SetFileName("abc");
  r.SetAreaNumber(5);
  r.SetFileDate(34406);  // 86 66
  r.SetFileTime(52330);  // 00 00 CC 6A
  r.SetUploader("abc");
  std::string name = Bytes({0x86, 0x28, 0xC0, 0, 0, 0, 0, 0, 0});
  EXPECT_EQ(Hex(hostdb::FileKey(r, 1)), Hex(name));
  EXPECT_EQ(Hex(hostdb::FileKey(r, 2)), Hex(Bytes({0, 5}) + name));
  EXPECT_EQ(Hex(hostdb::FileKey(r, 3)), Hex(Bytes({0, 5, 0x86, 0x66, 0x80, 0, 0xCC, 0x6A})));
  EXPECT_EQ(Hex(hostdb::FileKey(r, 4)), Hex("0" + name));
  EXPECT_EQ(Hex(hostdb::FileKey(r, 5)), Hex(Bytes({0x86, 0x28, 0xC0}) + std::string(16, '\0')));
  EXPECT_EQ(hostdb::FileKey(r, 0), "");
  EXPECT_EQ(hostdb::FileKey(r, 6), "");
  r.SetFileFlags(hostdb::kFilePasswordFlag | 0x4000);
  EXPECT_EQ(Hex(hostdb::FileKey(r, 4)), Hex("1" + name));
  r.SetUploader("");
  EXPECT_EQ(hostdb::FileKey(r, 5), "") << "no uploader, no key 5";

  EXPECT_EQ(hostdb::KeywordKey(""), "");
  EXPECT_EQ(Hex(hostdb::KeywordKey("abc")), Hex(Bytes({0x86, 0x28, 0xC0, 0, 0, 0, 0, 0})));
  // 8 bytes take 10 characters and 4 bits of an 11th, which does not count.
  EXPECT_EQ(hostdb::KeywordKey("ABCDEFGHIJK"), hostdb::KeywordKey("abcdefghij"));
  EXPECT_NE(hostdb::KeywordKey("ABCDEFGHIJK"), hostdb::PackKey6("ABCDEFGHIJK", 8));
  EXPECT_EQ(hostdb::KeywordKey(" ").size(), 8u) << "a blank keyword is not empty";
}

// The keys as they were first composed: each part a text of its own, the
// name cut and padded to 12 before it was packed.
std::string ComposedKey(const FileRecord& r, int k) {
  const std::string name = hostdb::PackKey6(hostdb::PadNul(r.FileName().substr(0, 12), 12), 9);
  switch (k) {
    case 1:
      return name;
    case 2:
      return hostdb::WordKey(r.AreaNumber()) + name;
    case 3:
      return hostdb::WordKey(r.AreaNumber()) + hostdb::WordKey(r.FileDate()) +
             hostdb::LongKey(r.FileTime());
    case 4:
      return (r.PasswordProtected() ? "1" : "0") + name;
    case 5:
      return r.Uploader().empty() ? "" : hostdb::PackKey6(hostdb::PadNul(r.Uploader(), 25), 19);
    default:
      return "";
  }
}

// Texts of every kind a record may hold: lower case, spaces, NUL, bytes of
// 0x80 and more, the longest a field takes, nothing.
const std::string kTrickyTexts[] = {
    "",
    "a",
    "tetrix.zip",
    "ABCDEFGH.ZIP",
    "walter penrose, jr. the 3rd",
    std::string("A\0B C", 5),
    "\x80\xE9t\xE9 `{~}",
    " ",
};

TEST(FileKeyTest, KeysOfTheFixedBufferAreTheComposedOnes) {
  const uint16_t words[] = {0, 1, 0x8000, 0xFFFF};
  const int32_t longs[] = {0, -1, 86399, INT32_MIN, INT32_MAX};
  int n = 0;
  for (const std::string& text : kTrickyTexts) {
    for (uint16_t word : words) {
      FileRecord r;
      r.SetFileName(text);
      r.SetUploader(text);
      r.SetKeyword(1 + n % hostdb::kKeywordCount, text);
      r.SetAreaNumber(word);
      r.SetFileDate(uint16_t(~word));
      r.SetFileTime(longs[n % 5]);
      r.SetFileFlags(word);
      ++n;
      for (int k = 0; k <= 6; ++k) {
        EXPECT_EQ(Hex(hostdb::FileKey(r, k)), Hex(ComposedKey(r, k)))
            << "key " << k << " of \"" << text << "\"";
      }
      for (int j = 1; j <= hostdb::kKeywordCount; ++j) {
        const std::string keyword = r.Keyword(j);
        EXPECT_EQ(Hex(hostdb::KeywordKey(keyword)),
                  Hex(keyword.empty() ? "" : hostdb::PackKey6(keyword.substr(0, 10), 8)));
      }
    }
  }
  // A length byte beyond the field is taken as the field's length.
  FileRecord r;
  r.SetFileName("ABCDEFGHIJKL");
  r.SetU8(8, 200);
  r.SetUploader("X");
  r.SetU8(48, 255);
  for (int k = 1; k <= 5; ++k) EXPECT_EQ(Hex(hostdb::FileKey(r, k)), Hex(ComposedKey(r, k)));
}

// Every key of a record is the same text as another's when SameFileKeys says
// so: each single byte of the fixed part changed, and only the bytes no key
// is built from leave it true (a download count changes those).
TEST(FileKeyTest, SameFileKeysOnlyWhenNoKeyCanDiffer) {
  FileRecord base;
  base.SetFileName("tetrix.zip");
  base.SetUploader("Walter Penrose");
  base.SetFileDate(34406);
  base.SetFileTime(52330);
  base.SetAreaNumber(2);
  base.SetFileFlags(hostdb::kFilePasswordFlag);
  base.SetKeyword(1, "ARCADE");
  base.SetKeyword(6, "DOS");
  auto keys = [](const FileRecord& r) {
    std::vector<std::string> texts;
    for (int k = 1; k <= 5; ++k) texts.push_back(hostdb::FileKey(r, k));
    for (int j = 1; j <= hostdb::kKeywordCount; ++j) {
      texts.push_back(hostdb::KeywordKey(r.Keyword(j)));
    }
    return texts;
  };
  const std::vector<std::string> base_keys = keys(base);
  for (size_t at = 0; at < hostdb::kFileFixedSize; ++at) {
    for (uint8_t value : {0x00, 0x01, 0x08, 0x41, 0x61, 0x80, 0xFF}) {
      FileRecord changed = base;
      if (changed.U8(at) == value) continue;
      changed.SetU8(at, value);
      if (hostdb::SameFileKeys(base, changed)) {
        EXPECT_EQ(keys(changed), base_keys) << "byte " << at << " := " << int(value);
      }
    }
  }
  FileRecord counted = base;
  counted.SetDownloadCount(7);
  counted.SetLastDate(40000);
  counted.SetLastTime(3600);
  counted.SetFileSize(12345);
  counted.SetFileDescription("other");
  counted.SetPassword("SECRET");
  EXPECT_TRUE(hostdb::SameFileKeys(base, counted));
  FileRecord renamed = base;
  renamed.SetFileName("TETRIX.ZIP");
  EXPECT_FALSE(hostdb::SameFileKeys(base, renamed)) << "the stored name's bytes differ";
}

TEST(FileRecordTest, FieldsLieAtTheirOffsets) {
  FileRecord r;
  r.SetFileSize(0x01020304);
  r.SetFileName("ABCDEFGHIJKLMN");
  r.SetPassword("P");
  r.SetDownloadCount(0xBEEF);
  r.SetAreaNumber(0x0102);
  r.SetAttachLength(7);
  r.SetKeyword(6, "Z");
  EXPECT_EQ(host::GetI32(r.data() + 4), 0x01020304);
  EXPECT_EQ(r.U8(8), 12) << "name cut to 12";
  EXPECT_EQ(r.U8(21), 1);
  EXPECT_EQ(r.U8(22), 'P');
  EXPECT_EQ(host::GetU16(r.data() + 139), 0xBEEF);
  EXPECT_EQ(host::GetU16(r.data() + 143), 0x0102);
  EXPECT_EQ(r.U8(200), 1);
  EXPECT_EQ(r.U8(201), 'Z');
  EXPECT_EQ(r.StoredLength(), 298u);
  EXPECT_EQ(FileRecord::kSize, 2339u);
}

TEST_F(FileDbTest, OpenCreatesAMissingDatabaseAndOpensItAsUsual) {
  // Journaled mode shows that the new database went through the usual open.
  frame::bbs.main_config.SetDbWriteMode(2);
  ASSERT_FALSE(tmp_.Exists("DATA/ALLFILES.DAT"));
  Open();
  EXPECT_TRUE(hostdb::file_slot.file->journaled);
  EXPECT_TRUE(tmp_.Exists("DATA/ALLFILES.IX"));
  EXPECT_EQ(filer_net_used_records(hostdb::file_slot.file), 0);
  CloseAndCheck();
  // The second open finds it.
  Open();
  EXPECT_EQ(filer_net_used_records(hostdb::file_slot.file), 0);
}

TEST_F(FileDbTest, OpenEndsTheProgramWhenTheDatabaseCannotBeMade) {
  frame::bbs.main_config.SetFileDbDir("C:\\NOWHERE\\");
  EXPECT_THROW(hostdb::OpenFileDb(), ProgramEnded);
  EXPECT_EQ(ScreenRow(20, 11).rfind("Unable to create file database", 0), 0u) << ScreenRow(20);
  EXPECT_FALSE(hostdb::file_slot.open);
}

// An open that cannot succeed however often it is tried ends the program at
// once with its own error: a directory in the data file's place, and (on a
// network) another process with this node's number, which the message names.
TEST_F(FileDbTest, OpenFailuresThatNoRetryMends) {
  Build(kThree);
  hostdb::CloseAllDbs();
  hostdb::file_slot.open = false;
  const std::string dat = tmp_.File("DATA/ALLFILES.DAT");
  ASSERT_EQ(std::rename(dat.c_str(), tmp_.File("DATA/KEEP").c_str()), 0);
  tmp_.MakeDir("DATA/ALLFILES.DAT");
  EXPECT_THROW(hostdb::OpenFileDb(), ProgramEnded);
  EXPECT_EQ(ScreenRow(20, 11).rfind("Unable to open file database10145", 0), 0u) << ScreenRow(20);
  std::remove(dat.c_str());
  ASSERT_EQ(std::rename(tmp_.File("DATA/KEEP").c_str(), dat.c_str()), 0);

  filer_startup();  // the program's end above ended the engine
  filer::settings.node_number = 7;
  filer::settings.net_kind = 2;
  filer_init_net(true);
  ASSERT_TRUE(filer_ok) << filer_error;
  host::Env* env = host::CurrentEnv();
  int other = -1;
  ASSERT_EQ(env->Open(tmp_.File("DATA/ALLFILES.DIA"), host::kOpenReadWrite, &other), 0);
  ASSERT_EQ(env->Lock(other, filer::kNodeGuardBase + 7, 1), 0);
  EXPECT_THROW(hostdb::OpenFileDb(), ProgramEnded);
  EXPECT_EQ(ScreenRow(20, 11).rfind("node number 7 is already in use on this database 10345", 0),
            0u)
      << ScreenRow(20);
  EXPECT_FALSE(hostdb::file_slot.open);
  env->Close(other);
  Open();
}

// Another node of a shared database ended in the middle of a change and left
// the open flag set: the next booking's write lock refuses the database, and
// the program ends with the cause (10010, the data header's open flag)
// instead of a change refused for want of the lock.
TEST_F(FileDbTest, ChangeCutShortByAnotherNodeEndsTheAddWithItsCause) {
  filer_startup();
  filer::settings.node_number = 7;
  filer::settings.net_kind = 2;
  filer_init_net(true);
  ASSERT_FILER_OK();
  Build(kThree);
  ASSERT_TRUE(kelvos_test::WriteOpenFlag(tmp_.File("DATA/ALLFILES.DAT"), 1));
  const std::string before = tmp_.Read("DATA/ALLFILES.DAT");
  FileRecord r = Make({"NEW.ZIP", 2, "", nullptr, {}});
  EXPECT_THROW(hostdb::AddFileRecord(&r), ProgramEnded);
  EXPECT_EQ(ScreenRow(20, 11).rfind("Attempted to add record10010", 0), 0u) << ScreenRow(20);
  EXPECT_EQ(tmp_.Read("DATA/ALLFILES.DAT"), before);
}

TEST_F(FileDbTest, AddKeepsEveryKeyAndRefusesANameInAnyCase) {
  Build(kThree);
  FileRecord again = Make({"tetrix.zip", 4, "X", nullptr, {"OTHER"}});
  EXPECT_FALSE(hostdb::AddFileRecord(&again));
  FileRecord lower = Make({"chess4.zip", 2, "", nullptr, {}});
  EXPECT_TRUE(hostdb::AddFileRecord(&lower));
  EXPECT_FALSE(hostdb::file_slot.locked) << "the add released the lock it took";

  auto records = CloseAndCheck();
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records.count("CHESS4.ZIP"), 1u) << "names are stored in upper case";
  EXPECT_EQ(records["TETRIX.ZIP"].AreaNumber(), 2) << "the refused add changed nothing";
  EXPECT_EQ(records["QEDIT.ZIP"].Password(), "ORANGE");
}

TEST_F(FileDbTest, LookUpsFindNamesInAnyCase) {
  Build(kThree);
  int32_t reference = 0;
  EXPECT_TRUE(hostdb::FindFile("Qedit.Zip", &reference));
  EXPECT_NE(reference, 0);
  FileRecord r;
  hostdb::GetFileRecord(reference, &r);
  ASSERT_FILER_OK();
  EXPECT_EQ(r.FileName(), "QEDIT.ZIP");
  EXPECT_FALSE(r.partial);
  ASSERT_TRUE(hostdb::FindFile("pkz204g.exe", &reference));
  hostdb::GetFileRecord(reference, &r);
  EXPECT_EQ(r.AreaNumber(), 3);
  EXPECT_FALSE(hostdb::FindFile("NOTHERE.ZIP", &reference));
  EXPECT_EQ(reference, 0);
  CloseAndCheck();
}

// A look-up that fails on a damaged index is no missing file: the upload
// would add the file a second time. Each look-up ends the program (the end
// closes the databases, so each runs on a database of its own).
TEST_F(FileDbTest, FailedLookUpEndsTheProgram) {
  const std::function<void()> look_ups[] = {
      [] {
        int32_t reference = 0;
        hostdb::FindFile("QEDIT.ZIP", &reference);
      },
      [this] {
        FileRecord r = Make({"NEW.ZIP", 2, "", nullptr, {}});
        hostdb::AddFileRecord(&r);
      },
  };
  for (size_t i = 0; i < std::size(look_ups); ++i) {
    SCOPED_TRACE(i);
    std::remove(tmp_.File("DATA/ALLFILES.DAT").c_str());
    std::remove(tmp_.File("DATA/ALLFILES.IX").c_str());
    std::remove(tmp_.File("DATA/ALLFILES.DIA").c_str());
    Build(kThree);
    hostdb::CloseAllDbs();
    kelvos_test::OverfillRootPage(tmp_, "DATA/ALLFILES", hostdb::kFileNameKey);
    Open();
    host::WriteAt(std::string(80, ' '), 20, 1, 7);
    EXPECT_THROW(look_ups[i](), ProgramEnded);
    EXPECT_EQ(ScreenRow(20, 11).rfind(hostdb::kFileDbReadError, 0), 0u) << ScreenRow(20);
    EXPECT_NE(ScreenRow(20, 11), hostdb::kFileDbReadError) << "the error number follows";
  }
}

TEST_F(FileDbTest, KeywordChangeTouchesOnlyTheKeywordIndex) {
  Build(kThree);
  // Flush the adds, so the writes that follow are the update's alone.
  ASSERT_TRUE(hostdb::LockDb(&hostdb::file_slot));
  hostdb::UnlockDb(&hostdb::file_slot);
  env_.index_writes.clear();

  FileRecord r = Make(kThree[0]);
  r.SetKeyword(2, "UTILITY");
  EXPECT_TRUE(hostdb::UpdateFileRecord(&r, "tetrix.zip"));
  EXPECT_EQ(KeysWritten(env_.index_writes), std::set<int>{6});

  auto records = CloseAndCheck();
  const FileRecord& stored = records["TETRIX.ZIP"];
  EXPECT_EQ(stored.Keyword(1), "ARCADE");
  EXPECT_EQ(stored.Keyword(2), "UTILITY");
  EXPECT_EQ(stored.Keyword(3), "DOS");
}

TEST_F(FileDbTest, UpdateRenamesMovesAndRefusesATakenName) {
  Build(kThree);
  FileRecord r = Make(kThree[1]);
  r.SetFileName("PKZ204G.EXE");
  EXPECT_FALSE(hostdb::UpdateFileRecord(&r, "QEDIT.ZIP")) << "the new name is another file's";
  r.SetFileName("missing.zip");
  EXPECT_FALSE(hostdb::UpdateFileRecord(&r, "MISSING.ZIP")) << "no such file";

  // Renamed, moved to area 1, password dropped, uploader and keywords set:
  // keys 1 to 6 all change.
  FileRecord moved = Make({"qedit2.zip", 1, "NEW UPLOADER", nullptr, {"EDITOR", "TEXT"}});
  EXPECT_TRUE(hostdb::UpdateFileRecord(&moved, "QEDIT.ZIP"));
  // The same name in other letters is the same file.
  FileRecord same = Make(kThree[2]);
  same.SetFileName("Pkz204g.Exe");
  same.SetKeyword(2, "DOS");
  EXPECT_TRUE(hostdb::UpdateFileRecord(&same, "PKZ204G.EXE"));
  EXPECT_FALSE(hostdb::file_slot.locked);

  auto records = CloseAndCheck();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records.count("QEDIT.ZIP"), 0u);
  EXPECT_EQ(records["QEDIT2.ZIP"].AreaNumber(), 1);
  EXPECT_EQ(records["PKZ204G.EXE"].Keyword(2), "DOS");
}

// The same keyword in two places: the second entry of the pair already
// exists, and the change ends the program.
TEST_F(FileDbTest, SameKeywordTwiceInAnAddIsFatal) {
  Open();
  FileRecord r = Make({"TWICE.ZIP", 1, "", nullptr, {"GAMES", "", "GAMES"}});
  EXPECT_THROW(hostdb::AddFileRecord(&r), ProgramEnded);
  EXPECT_EQ(ScreenRow(20, 11), "Adding Keyword: GAMES10230");
}

TEST_F(FileDbTest, SameKeywordTwiceInAnUpdateIsFatal) {
  Build(kThree);
  FileRecord r = Make(kThree[0]);
  r.SetKeyword(3, "GAMES");
  EXPECT_THROW(hostdb::UpdateFileRecord(&r, "TETRIX.ZIP"), ProgramEnded);
  EXPECT_EQ(ScreenRow(20, 11), "Unable to add file key/keyword index: GAMES10230");
}

TEST_F(FileDbTest, CountDownloadWrapsTheCountAndTouchesNoKey) {
  Open();
  FileRecord r = Make(kThree[0]);
  r.SetDownloadCount(65535);
  r.SetFileFlags(0x0a01);  // bits of the BBS's own are carried over
  ASSERT_TRUE(hostdb::AddFileRecord(&r));
  ASSERT_TRUE(hostdb::LockDb(&hostdb::file_slot));
  hostdb::UnlockDb(&hostdb::file_slot);
  env_.index_writes.clear();

  env_.read_lengths.clear();
  EXPECT_EQ(hostdb::CountDownload("Tetrix.zip"), r.AreaNumber()) << "the area for the log line";
  EXPECT_EQ(KeysWritten(env_.index_writes), std::set<int>{});
  // The record is read once, and last: its rewrite takes the head's link
  // from that read, under the same lock.
  const auto& reads = env_.read_lengths;
  EXPECT_EQ(std::count(reads.begin(), reads.end(), uint32_t(hostdb::kFileSectionLength)), 1);
  ASSERT_FALSE(reads.empty());
  EXPECT_EQ(reads.back(), uint32_t(hostdb::kFileSectionLength)) << "read after the record";
  EXPECT_EQ(ScreenRow(13), "File: TETRIX.ZIP   Updated In The DataBase.");
  EXPECT_EQ(AttrAt(13, 1), 14);
  EXPECT_EQ(AttrAt(13, 7), 15);
  EXPECT_EQ(AttrAt(13, 20), 10);

  host::WriteAt(std::string(80, ' '), 13, 1, 7);
  EXPECT_EQ(hostdb::CountDownload("GONE.ZIP"), 0);
  EXPECT_EQ(ScreenRow(13), "Error  GONE.ZIP Doesn't exist in database");
  EXPECT_EQ(AttrAt(13, 1), 12);
  EXPECT_EQ(AttrAt(13, 8), 12);
  EXPECT_FALSE(hostdb::file_slot.locked);

  auto records = CloseAndCheck();
  const FileRecord& stored = records["TETRIX.ZIP"];
  EXPECT_EQ(stored.DownloadCount(), 0);
  EXPECT_EQ(stored.LastDate(), hostdb::Today());
  EXPECT_EQ(stored.FileFlags(), 0x0a01);
  EXPECT_EQ(stored.Keyword(2), "GAMES");
}

// A record of the BBS with an attachment larger than the buffer: it can be
// read in part, but neither an update nor a download count writes it back.
TEST_F(FileDbTest, RecordTooLargeForTheBufferIsNeverWrittenBack) {
  Open();
  FilerFile* f = hostdb::file_slot.file;
  std::vector<uint8_t> big(hostdb::kFileFixedSize + 3000);
  for (size_t i = hostdb::kFileFixedSize; i < big.size(); ++i) big[i] = uint8_t(i * 7);
  FileRecord fixed = Make(kThree[0]);
  fixed.SetAttachLength(3000);
  std::copy_n(fixed.bytes.begin(), hostdb::kFileFixedSize, big.begin());
  ASSERT_TRUE(hostdb::LockDb(&hostdb::file_slot));
  int32_t reference = 0;
  filer_add_var_record(f, &reference, big.data(), uint16_t(big.size()));
  ASSERT_FILER_OK();
  for (int i = 1; i <= 5; ++i)
    filer_net_add_key(f, int16_t(i), reference, hostdb::FileKey(fixed, i));
  for (int j = 1; j <= 3; ++j) {
    filer_net_add_key(f, hostdb::kFileKeywordKey, reference, hostdb::KeywordKey(fixed.Keyword(j)));
  }
  hostdb::UnlockDb(&hostdb::file_slot);

  FileRecord r;
  hostdb::GetFileRecord(reference, &r);
  EXPECT_FILER_OK();
  EXPECT_TRUE(r.partial);
  EXPECT_FALSE(r.Whole());
  EXPECT_EQ(r.FileName(), "TETRIX.ZIP");
  EXPECT_EQ(r.Attachment()[2047], big[hostdb::kFileFixedSize + 2047]);

  r.SetKeyword(2, "UTILITY");
  EXPECT_FALSE(hostdb::UpdateFileRecord(&r, "TETRIX.ZIP"));
  EXPECT_EQ(ScreenRow(13), "Error  TETRIX.ZIP is too large to update (3291 bytes)");
  host::WriteAt(std::string(80, ' '), 13, 1, 7);
  EXPECT_EQ(hostdb::CountDownload("TETRIX.ZIP"), 2) << "the fixed part is read whole";
  EXPECT_EQ(ScreenRow(13), "Error  TETRIX.ZIP is too large to update (3291 bytes)");
  EXPECT_FALSE(hostdb::file_slot.locked);

  std::vector<uint8_t> now(big.size());
  uint16_t length = 0;
  filer_get_var_record(f, reference, now.data(), uint16_t(now.size()), &length);
  ASSERT_FILER_OK();
  EXPECT_EQ(length, big.size());
  EXPECT_TRUE(now == big) << "the record is as it was";
  CloseAndCheck();
}

TEST_F(FileDbTest, AddUploadedFileBuildsTheRecordOfTheUpload) {
  Open();
  int32_t size = 9000;
  int16_t uploads = 3;
  std::string current;
  hostdb::AddUploadedFile("C:\\FILES\\UPLOADS\\qedit.zip", &size, "An editor", "WALTER PENROSE", 5,
                          true, true, "orange", 34000, 3600, &uploads, &current);
  EXPECT_EQ(current, "QEDIT.ZIP");
  EXPECT_EQ(size, 9000);
  EXPECT_EQ(uploads, 3);
  EXPECT_EQ(ScreenRow(12), "File: QEDIT.ZIP    Added To The DataBase");
  EXPECT_EQ(AttrAt(12, 1), 14);
  EXPECT_EQ(AttrAt(12, 7), 15);
  EXPECT_EQ(AttrAt(12, 20), 10);

  // A second upload of the name in other letters is refused.
  host::WriteAt(std::string(80, ' '), 12, 1, 7);
  size = 1234;
  hostdb::AddUploadedFile("D:\\OTHER\\QEdit.Zip", &size, "Again", "X", 1, false, false, "", 1, 2,
                          &uploads, &current);
  EXPECT_EQ(current, "");
  EXPECT_EQ(size, 0);
  EXPECT_EQ(uploads, 2);
  EXPECT_EQ(ScreenRow(12),
            "* ERROR * File: QEDIT.ZIP    already exists, add can not be completed!!");
  EXPECT_EQ(AttrAt(12, 1), 12);
  EXPECT_EQ(AttrAt(12, 11), 11);
  EXPECT_EQ(AttrAt(12, 17), 15);
  EXPECT_EQ(AttrAt(12, 29), 10);

  auto records = CloseAndCheck();
  ASSERT_EQ(records.size(), 1u);
  const FileRecord& r = records["QEDIT.ZIP"];
  EXPECT_EQ(r.FileSize(), 9000);
  EXPECT_EQ(r.Password(), "ORANGE");
  EXPECT_EQ(r.FileDate(), 34000);
  EXPECT_EQ(r.FileTime(), 3600);
  EXPECT_EQ(r.LastDate(), hostdb::Today());
  EXPECT_EQ(r.Uploader(), "WALTER PENROSE");
  EXPECT_EQ(r.FileDescription(), "An editor");
  EXPECT_EQ(r.FileFlags(), hostdb::kFilePasswordFlag | hostdb::kFileRejectedFlag);
  EXPECT_EQ(r.AreaNumber(), 5);
  EXPECT_EQ(r.DownloadCount(), 0);
  EXPECT_EQ(r.AttachLength(), 0);
  EXPECT_EQ(hostdb::FileKey(r, 4)[0], '1');
  // Everything else is 0: the reserved spans and the keywords.
  for (size_t off : {0, 1, 2, 3, 141, 142}) EXPECT_EQ(r.U8(off), 0) << off;
  for (size_t off = 145; off < hostdb::kFileFixedSize; ++off) EXPECT_EQ(r.U8(off), 0) << off;
}

// The record's name is the part of the path after its last '\', '/' or ':',
// in upper case, at most 12 characters; a path without one is a bare name.
TEST_F(FileDbTest, AddUploadedFileTakesTheNameAfterTheLastSeparator) {
  struct Case {
    const char* path;
    const char* name;
  } cases[] = {
      {"C:\\UPLOADS\\new.zip", "NEW.ZIP"},
      {"new2.zip", "NEW2.ZIP"},
      {"A:floppy.arj", "FLOPPY.ARJ"},
      {"C:/UPLOADS/unix.lzh", "UNIX.LZH"},
      {"C:\\UP\\LONGERTHANTWELVE.ZIP", "LONGERTHANTW"},
      {"\\root.zip", "ROOT.ZIP"},
  };
  Open();
  for (const Case& c : cases) {
    int32_t size = 10;
    int16_t uploads = 1;
    std::string current;
    hostdb::AddUploadedFile(c.path, &size, "", "", 5, false, false, "", 1, 1, &uploads, &current);
    EXPECT_EQ(current, c.name) << c.path;
    EXPECT_EQ(uploads, 1) << c.path;
  }
  // A name is cut to 12 characters before it is looked up, as it was stored.
  int32_t reference = 0;
  EXPECT_TRUE(hostdb::FindFile("LongerThanTwelve.zip", &reference));
  auto records = CloseAndCheck();
  EXPECT_EQ(records.size(), std::size(cases));
  for (const Case& c : cases) EXPECT_EQ(records.count(c.name), 1u) << c.path;
}

}  // namespace
