// Set-up of the journal tests: a journaled database in single-user mode, a
// log of the file calls the engine makes, a reader of journal records, and
// the state of a database as it stands on disk (headers, trees, free chains),
// so that a rolled-back change can be compared with the state before it.
#ifndef KELVOS_TESTS_FILER_JOURNAL_FIXTURE_H_
#define KELVOS_TESTS_FILER_JOURNAL_FIXTURE_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "filer/file_io.h"
#include "filer/journal.h"
#include "filer/net_init.h"
#include "filer/startup.h"
#include "tests/filer/index_fixture.h"
#include "tests/support/filer_ok.h"

namespace filer_test {

// One file call of the engine: 'W' write (bytes, at position), 'S' commit to
// disk, each with the base name of its file ("DB.DIA").
struct FileEvent {
  char kind;
  std::string file;
  int64_t position;
  std::string bytes;
};

// Passes every call on to the fixture's FaultEnv (so its plan applies) and
// logs writes and commits by file name. Commits go no further than the log:
// the tests end processes, they do not cut the power, and a commit per
// change would only make them slow.
class LoggingEnv : public host::FaultEnv {
 public:
  explicit LoggingEnv(host::Env* base) : host::FaultEnv(base) {}
  std::vector<FileEvent> events;

  int Create(std::string_view path, uint8_t attributes, int* handle) override {
    int dos = host::FaultEnv::Create(path, attributes, handle);
    if (dos == 0) names_[*handle] = BaseName(path);
    return dos;
  }
  int Open(std::string_view path, uint8_t mode, int* handle) override {
    int dos = host::FaultEnv::Open(path, mode, handle);
    if (dos == 0) names_[*handle] = BaseName(path);
    return dos;
  }
  int Duplicate(int handle, int* duplicate) override {
    int dos = host::FaultEnv::Duplicate(handle, duplicate);
    if (dos == 0) names_[*duplicate] = names_[handle];
    return dos;
  }
  int Seek(int handle, int64_t offset, int origin, int64_t* position) override {
    int dos = host::FaultEnv::Seek(handle, offset, origin, position);
    if (dos == 0) positions_[handle] = *position;
    return dos;
  }
  int Write(int handle, const void* buf, uint32_t n, uint32_t* done) override {
    int dos = host::FaultEnv::Write(handle, buf, n, done);
    if (dos == 0) {
      events.push_back({'W', names_[handle], positions_[handle],
                        std::string(static_cast<const char*>(buf), *done)});
      positions_[handle] += *done;
    }
    return dos;
  }
  int Sync(int handle) override {
    events.push_back({'S', names_[handle], 0, {}});
    return 0;
  }

 private:
  static std::string BaseName(std::string_view path) {
    size_t slash = path.find_last_of("/\\");
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
  }
  std::map<int, std::string> names_;
  std::map<int, int64_t> positions_;
};

// A journal record as read back: 'H' header record (key, link, the 26-byte
// image), 'P' page record (key, page, item count, leftmost child, items).
struct JournalRecord {
  char kind;
  int key;
  int32_t page;
  int count;
  int32_t leftmost;
  int32_t link;
  std::string image;  // header record: the header; page record: the used page bytes
};

// A change of the test database and the code it reports when rolled back.
struct ChangeCase {
  const char* name;
  std::function<void(FilerFile*)> setup;
  std::function<void(FilerFile*)> change;
  int16_t rolled_back;
};

inline void AddRecord(FilerFile* f) {
  std::vector<uint8_t> record(21, 'n');
  int32_t ref = 0;
  filer_add_record(f, &ref, record.data());
}
inline void AddKeyOf(FilerFile* f, int n) { filer_add_key(f, 1, 1, K(n)); }
inline void DeleteKeyOf(FilerFile* f, int n) { filer_delete_key(f, 1, 1, K(n)); }

class JournalTest : public IndexTest {
 protected:
  JournalTest() : log_(&env_) {
    filer_startup();
    host::SetCurrentEnv(&log_);
  }
  ~JournalTest() override { host::SetCurrentEnv(&env_); }

  void SetUp() override {
    IndexTest::SetUp();
    filer_init_net(false);  // single-user: the journal is committed before the pages
    ASSERT_FILER_OK();
  }

  std::string DiaName() const { return dir_.File("DB.DIA"); }
  std::string Dia() const { return dir_.Read("DB.DIA"); }

  // Opens DB as journaled, with its dialogue file (made with its single byte
  // when missing), as a journaled shared open does.
  FilerFile* OpenJournaled() {
    if (!dir_.Exists("DB.DIA")) dir_.Write("DB.DIA", std::string(1, '\0'));
    FilerFile* f = Open();
    if (f == nullptr) return nullptr;
    filer::InitFileHandle(&f->dialogue, DiaName());
    EXPECT_EQ(filer::FileOpen(&f->dialogue, false), 0);
    f->journaled = true;
    return f;
  }

  // Makes DB with the keys, closes it and opens it journaled.
  FilerFile* MakeJournaled(const std::vector<KeyKind>& keys, int32_t record_length = 21) {
    FilerFile* f = MakeDb(keys, record_length);
    Close(&f);
    return OpenJournaled();
  }

  // The journal records in the dialogue writes logged since event `from`
  // (the commit's cut, a write of no bytes, ends nothing: records follow each
  // other in the writes of records).
  std::vector<JournalRecord> JournalWritten(size_t from = 0) const {
    std::string bytes;
    for (size_t i = from; i < log_.events.size(); ++i) {
      const FileEvent& e = log_.events[i];
      if (e.kind == 'W' && e.file == "DB.DIA") bytes += e.bytes;
    }
    return ParseJournal(bytes);
  }

  // Reads records from the bytes of a journal (without its byte 0).
  std::vector<JournalRecord> ParseJournal(const std::string& bytes) const {
    std::vector<JournalRecord> records;
    size_t at = 0;
    while (at + 2 <= bytes.size()) {
      const auto* p = reinterpret_cast<const uint8_t*>(bytes.data()) + at;
      int type = host::GetI16(p);
      if (type == 1000 && at + 34 <= bytes.size()) {
        records.push_back(
            {'H', host::GetI16(p + 2), 0, 0, 0, host::GetI32(p + 30), bytes.substr(at + 4, 26)});
        at += 34;
      } else if (type >= 1 && type <= 62 && at + 4 <= bytes.size() && p[2] >= 1 &&
                 p[2] <= key_lengths_.size()) {
        size_t used = 6 + size_t(type) * (key_lengths_[p[2] - 1] + 9u);
        if (at + used + 8 > bytes.size()) break;
        std::string page = bytes.substr(at, used);
        records.push_back(
            {'P', p[2], host::GetI32(p + used), type, host::GetI32(p + used + 4), 0, page});
        at += used + 8;
      } else {
        ADD_FAILURE() << "no journal record at " << at << " (word " << type << ")";
        break;
      }
    }
    return records;
  }

  // "P1:2 H1:-2 P1:3": page records as P<key>:<page>, header records as
  // H<key>:<link>.
  static std::string Kinds(const std::vector<JournalRecord>& records) {
    std::ostringstream out;
    for (const JournalRecord& r : records) {
      if (!out.str().empty()) out << ' ';
      if (r.kind == 'H') {
        out << "H" << r.key << ":" << r.link;
      } else {
        out << "P" << r.key << ":" << r.page;
      }
    }
    return out.str();
  }

  // A page record's page as it stands on disk: the used part with the
  // leftmost child from the trailer in place of the key number.
  static std::string RecordedPage(const JournalRecord& r) {
    std::string page = r.image;
    host::PutI32(reinterpret_cast<uint8_t*>(page.data()) + 2, r.leftmost);
    return page;
  }

  // The data file's records in order of its free chain.
  std::vector<int32_t> DataChain(const std::string& dat) const {
    std::vector<int32_t> chain;
    int32_t length = I32(dat, 12);
    for (int32_t at = I32(dat, 0); at != -1 && chain.size() < 100000;) {
      chain.push_back(at);
      if (at < 1 || length < 21 || (size_t(at) + 1) * size_t(length) > dat.size()) break;
      at = I32(dat, size_t(at) * size_t(length));
    }
    return chain;
  }
  // Key k's pages in order of its free chain.
  std::vector<int32_t> PageChain(const std::string& ix, int k) const {
    std::vector<int32_t> chain;
    for (int32_t at = I32(ix, size_t(SectionOffset(k))); at != -1 && chain.size() < 100000;) {
      chain.push_back(at);
      size_t offset = size_t(at) * size_t(RecordLength()) + size_t(SectionOffset(k));
      if (at < 1 || offset + 4 > ix.size()) break;  // a broken chain ends here
      at = I32(ix, offset);
    }
    return chain;
  }

  // What a change must leave as it was when it is rolled back: the data
  // header and free chain, and for every key its header, its tree's pages and
  // its free chain.
  std::string DiskState() const {
    std::string dat = Dat();
    std::string ix = Ix();
    std::ostringstream out;
    out << "data";
    for (int32_t v : HeaderOf(dat)) out << ' ' << v;
    out << " free";
    for (int32_t r : DataChain(dat)) out << ' ' << r;
    for (size_t k = 1; k <= key_lengths_.size(); ++k) {
      out << "\nkey " << k << " free";
      for (int32_t p : PageChain(ix, int(k))) out << ' ' << p;
      out << "\n" << testing::PrintToString(DiskTree(ix, int(k)));
    }
    return out.str();
  }

  // The integrity check of the data and index files, and an empty journal:
  // the dialogue file is its single byte, as the commit leaves it (the shared
  // layer's unlock writes the marker and slots; this fixture has none).
  // Violations that hold `tolerated` are not counted.
  void ExpectCleanAndEmpty(const std::string& tolerated = "") {
    EXPECT_EQ(Dia(), std::string(1, '\0'));
    std::string dia = Dia();
    std::remove(DiaName().c_str());
    std::vector<std::string> violations;
    filer::CheckDatabase(Db(), &violations);
    for (const std::string& v : violations) {
      if (tolerated.empty() || v.find(tolerated) == std::string::npos) ADD_FAILURE() << v;
    }
    dir_.Write("DB.DIA", dia);
  }

  // Key 1: four-digit keys, no duplicates (the reference is payload, 1),
  // and 14 data records.
  FilerFile* MakePlain() {
    FilerFile* f = MakeDb({{4, false}});
    AddRecords(f, 14);
    return f;
  }
  void AddKeys(FilerFile* f, int from, int to, int step = 10) {
    for (int n = from; n <= to; n += step) AddKey(f, 1, 1, K(n));
  }
  // Pages on key 1's free chain, left by a tree that grew and was deleted.
  void FreePages(FilerFile* f, int keys) {
    AddKeys(f, 1, keys, 1);
    for (int n = 1; n <= keys; ++n) DeleteKey(f, 1, 1, K(n));
    ASSERT_GT(f->keys[1].free_count, 3);
  }
  // Keys 10..630: a root of one item over two leaves of 31 (pages 1 and 2,
  // the root page 3 when no page was free).
  void TwoLeaves(FilerFile* f) { AddKeys(f, 10, 630); }
  // Pages on the free chain, then ascending keys until the next one splits
  // the last leaf, whose left sibling is full, under a full root, so that it
  // takes three pages from the chain (two splits and a new root). Returns
  // the number of that key (0 after a failure).
  int BeforeSplitsUpToANewRoot(FilerFile* f) {
    FreePages(f, 5000);
    for (int n = 1; n < 9999; ++n) {
      AddKey(f, 1, 1, K(n));
      PageBuffer* root = nullptr;
      if (filer::FetchPage(f, 1, f->keys[1].root_page, &root) != 0) return 0;
      if (filer::LeftmostChild(root->image) == 0 || filer::ItemCount(root->image) < 62) continue;
      int32_t last = filer::ChildAt(root->image, 62);
      int32_t left = filer::ChildAt(root->image, 61);
      PageBuffer* b = nullptr;
      if (filer::FetchPage(f, 1, left, &b) != 0) return 0;
      if (filer::ItemCount(b->image) < 62) continue;
      if (filer::FetchPage(f, 1, last, &b) != 0) return 0;
      if (filer::ItemCount(b->image) < 62) continue;
      return f->keys[1].free_count >= 3 ? n + 1 : 0;
    }
    return 0;
  }

  // Changes of every kind: records added at the end and from the free chain,
  // deleted; keys added with and without a new page (from the chain) and by
  // sharing with a sibling, deleted from a leaf, from an inner page and with
  // a merge that frees two pages.
  std::vector<ChangeCase> ChangeCases() {
    return {
        {"add record at the end", [](FilerFile*) {}, AddRecord, 10001},
        {"add record reusing record 7",
         [](FilerFile* f) {
           filer_delete_record(f, 12);
           filer_delete_record(f, 7);
         },
         AddRecord, 10001},
        {"delete record", [](FilerFile*) {}, [](FilerFile* f) { filer_delete_record(f, 5); },
         10002},
        {"add key into a leaf with room",
         [this](FilerFile* f) {
           FreePages(f, 700);
           TwoLeaves(f);
         },
         [](FilerFile* f) { AddKeyOf(f, 335); }, 10003},
        {"add key splitting a leaf, the new page from the free chain",
         [this](FilerFile* f) {
           FreePages(f, 700);
           TwoLeaves(f);
           AddKeys(f, 15, 315);
           AddKeys(f, 335, 635);
         },
         [](FilerFile* f) { AddKeyOf(f, 5); }, 10003},
        {"add key sharing with the left sibling",
         [this](FilerFile* f) {
           FreePages(f, 700);
           TwoLeaves(f);
           AddKeys(f, 640, 950);
         },
         [](FilerFile* f) { AddKeyOf(f, 960); }, 10003},
        {"delete key merging two leaves and freeing the root",
         [this](FilerFile* f) { TwoLeaves(f); }, [](FilerFile* f) { DeleteKeyOf(f, 100); }, 10004},
        {"delete key of the root, the predecessor's leaf borrowing",
         [this](FilerFile* f) {
           TwoLeaves(f);
           AddKeys(f, 635, 635);
         },
         [](FilerFile* f) { DeleteKeyOf(f, 320); }, 10004},
        {"delete key from a leaf",
         [this](FilerFile* f) {
           TwoLeaves(f);
           AddKeys(f, 635, 635);
         },
         [](FilerFile* f) { DeleteKeyOf(f, 630); }, 10004},
    };
  }

  // The database as the setup leaves it, closed; its files are put back
  // before every run (the dialogue file as dia_ holds it).
  void Build(const std::function<void(FilerFile*)>& setup) {
    FilerFile* f = MakePlain();
    setup(f);
    Close(&f);
    dat_ = Dat();
    ix_ = Ix();
  }
  void PutBack() {
    dir_.Write("DB.DAT", dat_);
    dir_.Write("DB.IX", ix_);
    dir_.Write("DB.DIA", dia_);
    env_.Reset();
    env_.plan = {};
    log_.events.clear();
  }
  // The built database, opened journaled.
  FilerFile* Fresh() {
    PutBack();
    return OpenJournaled();
  }

  LoggingEnv log_;
  std::string dat_, ix_, dia_ = std::string(1, '\0');
};

}  // namespace filer_test

#endif  // KELVOS_TESTS_FILER_JOURNAL_FIXTURE_H_
