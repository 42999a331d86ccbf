// The repair: the data file read whole, the records in use and the free
// chain worked out from it, a new index built at once from the sorted keys.
#include "tools/db_repair.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>

#include "filer/filer.h"
#include "filer/repair.h"
#include "host/bytes.h"
#include "host/dos_error.h"
#include "host/env.h"
#include "host/report_text.h"
#include "hostdb/file_db.h"
#include "hostdb/user_db.h"

namespace tools {

namespace {

using filer::DataImage;
using filer::RecordState;
using host::FormatLine;
using host::HexText;

constexpr int32_t kNoFree = filer::kEndOfFreeChain;
// Records that are not listed one by one beyond this many.
constexpr int kListed = 10;

// What the repair says of a record in use.
std::string Describe(DbKind kind, const uint8_t* record, size_t length) {
  // The bytes are copied into a record object on the heap so that the record's own accessors can
  // read them. The copy is bounded by the shorter side: a record whose chain was cut delivers
  // fewer bytes than the fixed part, and a stored record may be longer than what is described.
  if (kind == DbKind::kUsers) {
    auto user = std::make_unique<hostdb::UserRecord>();
    std::copy_n(record, std::min(length, hostdb::UserRecord::kSize), user->data());
    return FormatLine("user %s, level %s", user->UserName().c_str(), user->SecurityLevel().c_str());
  }
  auto file = std::make_unique<hostdb::FileRecord>();
  std::copy_n(record, std::min(length, hostdb::kFileFixedSize), file->data());
  return FormatLine("file %s, area %u, %d bytes, uploader %s", file->FileName().c_str(),
                    unsigned(file->AreaNumber()), file->FileSize(), file->Uploader().c_str());
}

class Repair {
 public:
  Repair(std::string_view name, const RepairOptions& options, RepairReport* report)
      : names_(filer::DeriveNames(name)),
        shut_out_(names_.dialogue),
        name_(name),
        options_(options),
        rules_(hostdb::KeyLayoutOf(options.kind)),
        report_(report) {}

  // The data and index files are closed first, then the dialogue file
  // with its locks (shut_out_).
  ~Repair() {
    host::Env* env = host::CurrentEnv();
    if (data_ >= 0) env->Close(data_);
    if (index_ >= 0) env->Close(index_);
  }

  RepairResult Run() {
    if (RepairResult r = ShutOut(); r != RepairResult::kRepaired) return r;
    filer::CheckOptions check;
    check.max_nodes = filer::kAnyMaxNodes;
    check.progress = options_.progress;
    check.keep = &kept_;
    hostdb::KeyRulesOptions before;
    before.keep = &live_keys_;
    hostdb::CheckDatabaseAndKeys(options_.kind, name_, check, &report_->found, before);
    check.keep = nullptr;
    if (journal_left_) {
      // The rollback changes the files the check read.
      kept_ = {};
      live_keys_ = {};
      if (RepairResult r = RollBack(); r != RepairResult::kRepaired) return r;
    }
    if (RepairResult r = ReadData(true); r != RepairResult::kRepaired) return r;
    Tell("finding the records in use", 0, 0);
    FindRecords();
    WalkFreeChain();
    storage_.index = std::move(kept_.index);
    if (RepairResult r = WriteData(); r != RepairResult::kRepaired) return r;
    if (RepairResult r = BuildIndex(); r != RepairResult::kRepaired) return r;
    if (RepairResult r = Finish(); r != RepairResult::kRepaired) return r;
    check.max_nodes = max_nodes_;
    // The check after reads the files into the storage of the repair's own
    // images of them.
    storage_.data = std::move(image_.bytes);
    check.storage = &storage_;
    check.progress = [this](const char* phase, int64_t done, int64_t total) {
      Tell(after_phase_.assign("after the repair: ").append(phase).c_str(), done, total);
    };
    // The records are as the repair read them: the check after takes
    // their keys' sums from the build instead of building them again.
    hostdb::KeyRulesOptions after;
    if (sums_built_) after.expected = &sums_;
    hostdb::CheckDatabaseAndKeys(options_.kind, name_, check, &report_->after, after);
    if (!report_->after.empty()) return RepairResult::kFindings;
    return report_->listed.empty() ? RepairResult::kRepaired : RepairResult::kListed;
  }

  // The records as the repair sees them, and the index as it is.
  void Dump(std::FILE* out) {
    if (ReadData(false) == RepairResult::kRepaired) {
      FindRecords();
      WalkFreeChain();
      DataImage& d = image_;
      std::fprintf(out, "%s: record length %d, records 1..%d, first free %d, free count %d%s\n",
                   names_.data.c_str(), d.length, d.allocated, header_.first_free,
                   header_.free_count, open_flag_ != 0 ? ", open flag set" : "");
      std::map<int32_t, int32_t> owner;
      for (int32_t head : d.in_use) {
        if (!rules_.var_records) continue;
        for (int32_t section = head, n = sections_[size_t(head)]; n > 0;
             --n, section = d.Trailer(section)) {
          owner[section] = head;
        }
      }
      for (int32_t r = 1; r <= d.allocated; ++r) {
        switch (d.state[size_t(r)]) {
          case RecordState::kFree:
            std::fprintf(out, "record %d: free, link %d\n", r, d.Link(r));
            break;
          case RecordState::kSection:
            std::fprintf(out, "record %d: a section of record %d\n", r, owner[r]);
            break;
          case RecordState::kNone:
            std::fprintf(out, "record %d: neither free nor part of a record\n", r);
            break;
          case RecordState::kInUse: {
            const std::vector<uint8_t>& fixed = Fixed(r);
            std::fprintf(out, "record %d: %s\n", r,
                         Describe(options_.kind, fixed.data(), fixed.size()).c_str());
            for (const hostdb::RecordKey& key :
                 hostdb::RecordKeys(options_.kind, fixed.data(), fixed.size())) {
              std::fprintf(out, "  key %d: %s\n", key.key, HexText(key.text).c_str());
            }
            break;
          }
        }
      }
    }
    for (const std::string& line : report_->changed) {
      std::fprintf(out, "note: %s\n", line.c_str());
    }
    for (const std::string& line : report_->listed) {
      std::fprintf(out, "note: %s\n", line.c_str());
    }
    DumpIndex(out);
  }

 private:
  void DumpIndex(std::FILE* out) {
    FilerFile* f = nullptr;
    filer_open_file(&f, names_.data, names_.index, true);
    if (!filer_ok) {
      std::fprintf(out, "index not listed: the database cannot be opened (%s)\n",
                   filer::ErrorText().c_str());
      return;
    }
    const filer::DatabaseCounts counts = filer::CountsOf(f);
    for (int16_t k = 1; k <= counts.key_count; ++k) {
      std::fprintf(out, "key %d: %d items\n", k, counts.items[k]);
      filer_clear_key(f, k);
      // A damaged tree may lead the walk in circles: it ends one past the
      // items its pages can hold.
      const int64_t bound = int64_t(counts.pages[k]) * filer::kPageItems + 1;
      for (int64_t n = 0; n < bound; ++n) {
        int32_t reference = 0;
        std::string key;
        filer_next_key(f, k, &reference, &key);
        if (!filer_ok) break;
        std::fprintf(out, "  %s -> record %d\n", HexText(key).c_str(), reference);
      }
      if (!filer_ok && filer_error != filer::kErrEndOfIndex) {
        std::fprintf(out, "  the walk of key %d stopped (%s)\n", k, filer::ErrorText().c_str());
      }
    }
    filer_close_file(&f);
  }

  void Changed(std::string line) { report_->changed.push_back(std::move(line)); }
  void Tell(const char* phase, int64_t done, int64_t total) {
    if (options_.progress) options_.progress(phase, done, total);
  }
  void Listed(std::string line) { report_->listed.push_back(std::move(line)); }
  // A line of a list that is summed up after kListed lines.
  void ListedCounted(int* n, std::string line) {
    if (++*n <= kListed) Listed(std::move(line));
  }
  void ListedRest(int n, const char* what) {
    if (n > kListed) Listed(FormatLine("%d more %s", n - kListed, what));
  }

  // The references of every item of the old index's trees, each tree walked
  // from its root (every page once); a damaged index names fewer records,
  // one that cannot be read names none. Read when first needed.
  const std::vector<int32_t>& NamedList() {
    if (!named_read_) {
      named_read_ = true;
      ReadOldIndex();
    }
    return named_list_;
  }
  void ReadOldIndex() {
    Tell("reading the old index", 0, 0);
    named_list_.clear();
    std::vector<uint8_t>& ix = kept_.index;
    if (ix.empty() && filer::ReadNamedFile(names_.index, &ix) != 0) return;
    filer::IndexImage index;
    if (!filer::ReadIndexImage(ix, rules_.key_count, &index)) return;
    named_list_ = filer::TreeReferences(index);
  }

  // named_[r]: the old index names record r (once the allocated count is
  // known).
  void MarkNamed() {
    if (!named_.empty()) return;
    named_.assign(size_t(image_.allocated) + 1, 0);
    for (int32_t r : NamedList()) {
      if (r >= 1 && r <= image_.allocated) named_[size_t(r)] = 1;
    }
    named_list_.clear();
    named_list_.shrink_to_fit();
  }
  RepairResult Refuse(std::string why) {
    if (flag_set_) {
      // Only the rollback of a journal came first.
      Changed("the repair stops: " + why +
              "; the journal was rolled back and the open flag stays set, so the nodes refuse "
              "the database until a repair finishes");
    } else {
      Changed("nothing changed: " + why);
    }
    return RepairResult::kRefused;
  }
  RepairResult Fail(const std::string& what, int error) {
    Changed(FormatLine("%s failed (error %d); %s", what.c_str(), error,
                       flag_set_
                           ? "the database is left with its open flag set: run the repair again"
                           : "nothing changed"));
    return RepairResult::kFailed;
  }

  // Opens the dialogue file (making it when there is none, as the nodes'
  // open does) and takes every lock region of it; works out the maximum
  // nodes its slots are for.
  RepairResult ShutOut() {
    const int dos = shut_out_.Open(options_.max_nodes != filer::kAnyMaxNodes);
    if (dos == host::kDosFileNotFound && options_.max_nodes == filer::kAnyMaxNodes) {
      return Refuse("there is no dialogue file " + names_.dialogue +
                    ": give the maximum nodes of the network (--nodes)");
    }
    if (dos != 0) {
      return Refuse(FormatLine("the dialogue file %s cannot be opened (DOS error %d)",
                               names_.dialogue.c_str(), dos));
    }
    if (!shut_out_.Lock()) {
      Changed(
          "nothing changed: a node holds a lock of the database (it has it open, reads or "
          "writes it, or a check runs); close the BBS's nodes and try again");
      return RepairResult::kInUse;
    }

    std::vector<uint8_t> dialogue;
    if (int e = shut_out_.Read(&dialogue)) return Fail("reading the dialogue file", e);
    const filer::DialogueFacts facts = filer::ReadDialogueFacts(dialogue, rules_.key_count);
    journal_left_ = facts.journal_left;
    max_nodes_ = options_.max_nodes != filer::kAnyMaxNodes ? options_.max_nodes : facts.max_nodes;
    if (max_nodes_ == filer::kAnyMaxNodes) {
      return Refuse(
          FormatLine("the dialogue file's %zu bytes are not whole node slots: give the "
                     "maximum nodes of the network (--nodes)",
                     dialogue.size()));
    }
    return RepairResult::kRepaired;
  }

  // The data file's header, its geometry and the allocated count.
  RepairResult ReadData(bool for_writing) {
    host::Env* env = host::CurrentEnv();
    const uint8_t mode = for_writing ? host::kOpenReadWrite : host::kOpenRead;
    if (data_ < 0) {
      if (int e = env->Open(names_.data, mode | host::kShareDenyNone, &data_)) {
        data_ = -1;
        return Refuse(
            FormatLine("the data file %s cannot be opened (DOS error %d)", names_.data.c_str(), e));
      }
    }
    image_.bytes = std::move(kept_.data);
    if (image_.bytes.empty()) {
      if (int e = filer::ReadWholeFile(data_, &image_.bytes)) {
        return Fail("reading the data file", e);
      }
    }
    const std::vector<uint8_t>& bytes = image_.bytes;
    filer::DataHeaderImage header;
    if (!filer::ReadDataHeaderImage(bytes, &header)) {
      return Refuse(
          FormatLine("the data file holds %zu bytes, less than its header", bytes.size()));
    }
    const KeyDescriptor d0 = header.d;
    header_ = d0;
    open_flag_ = header.open_flag;
    const int32_t keys = header.key_count;
    const int32_t length = RecordLengthOf(d0);
    // A header that disagrees with the kind in both is another kind's.
    if (keys != rules_.key_count && length != d0.section_length) {
      return Refuse(FormatLine(
          "the data header gives %d keys and the record length %d, this kind of database has %d "
          "keys and another record length",
          keys, d0.section_length, rules_.key_count));
    }
    if (length == 0) {
      return Refuse(
          FormatLine("the data header gives the record length %d, and no record length of this "
                     "kind of database fits the data file's %zu bytes: give it (--record-length)",
                     d0.section_length, bytes.size()));
    }
    if (bytes.size() < size_t(length)) {
      return Refuse(FormatLine("the data file holds %zu bytes, less than a record of %d",
                               bytes.size(), length));
    }
    if (keys != rules_.key_count) {
      Changed(
          FormatLine("key count %d in the data header becomes %d, the keys of this kind of "
                     "database",
                     keys, rules_.key_count));
    }
    if (length != d0.section_length) {
      Changed(
          FormatLine("record length %d in the data header becomes %d, the length the data "
                     "file's records have",
                     d0.section_length, length));
    }
    image_.length = length;
    const int32_t whole = int32_t(std::min<size_t>(bytes.size() / size_t(length) - 1, INT32_MAX));
    if (size_t rest = bytes.size() % size_t(length)) {
      Listed(
          FormatLine("record %d: only %zu of its %d bytes are in the data file; filled up with "
                     "zero bytes, not counted as handed out",
                     whole + 1, rest, length));
      image_.bytes.resize(bytes.size() + size_t(length) - rest, 0);
      padded_from_ = int64_t(bytes.size()) - int64_t(length) + int64_t(rest);
    }
    const int32_t counted = std::max(d0.allocated_count, 0);
    int32_t allocated = counted;
    if (d0.allocated_count > whole) {
      Listed(
          FormatLine("records %d..%d are missing: the data file ends after record %d; the "
                     "allocated count becomes %d",
                     whole + 1, d0.allocated_count, whole, whole));
      allocated = whole;
    } else if (d0.allocated_count < 0 || (open_flag_ != 0 && allocated < whole)) {
      allocated = std::max(LastWritten(counted, whole), counted);
      if (allocated > counted) {
        Changed(
            FormatLine("records %d..%d were written after the data header: counted as handed out",
                       counted + 1, allocated));
      }
    } else if (allocated < whole) {
      // A count below what the index or the free chain names is damage:
      // those records are handed out, with the sections of their chains.
      const int32_t named = LastNamed(whole);
      if (named > allocated) {
        Changed(
            FormatLine("records %d..%d lie beyond the allocated count %d, but the index or "
                       "the free chain names them: counted as handed out",
                       allocated + 1, named, allocated));
        allocated = named;
      }
    }
    image_.allocated = allocated;
    image_.state.assign(size_t(allocated) + 1, RecordState::kNone);
    return RepairResult::kRepaired;
  }

  // The record length of the data file: the kind's for the file database;
  // for the user database (870 + 4 x UserExtCount bytes, a count the
  // database does not hold) the one given, or the header's when it fits the
  // file, else the one that the allocated count or record 0's filler tells.
  // 0 when none can be told.
  int32_t RecordLengthOf(const KeyDescriptor& d0) const {
    if (options_.kind == DbKind::kFiles) return hostdb::kFileSectionLength;
    if (options_.record_length != 0) return options_.record_length;
    const std::vector<uint8_t>& bytes = image_.bytes;
    const int64_t size = int64_t(bytes.size());
    auto user_length = [](int64_t l) {
      const int64_t extra = l - int64_t(hostdb::kUserFixedSize);
      return extra >= 0 && extra % int64_t(hostdb::kUserExtEntrySize) == 0 &&
             extra / int64_t(hostdb::kUserExtEntrySize) <= hostdb::kMaxUserExtCount;
    };
    auto zero_filler = [&](int64_t l) { return filer::ZeroFillerUpTo(bytes, l); };
    auto whole_records = [&](int64_t l) {
      return user_length(l) && size % l == 0 && size >= 2 * l;
    };
    if (whole_records(d0.section_length)) return d0.section_length;
    if (d0.allocated_count >= 0 && size % (int64_t(d0.allocated_count) + 1) == 0) {
      const int64_t l = size / (int64_t(d0.allocated_count) + 1);
      if (whole_records(l) && zero_filler(l)) return int32_t(l);
    }
    // The allocated records and less than one more: the last record cut
    // short.
    const int64_t counted = int64_t(d0.allocated_count) + 1;
    if (user_length(d0.section_length) && d0.allocated_count >= 1 &&
        size > counted * d0.section_length && size < (counted + 1) * d0.section_length) {
      return d0.section_length;
    }
    int32_t found = 0;
    int candidates = 0;
    for (int64_t n = 0; n <= hostdb::kMaxUserExtCount; ++n) {
      const int64_t l = int64_t(hostdb::kUserFixedSize) + n * int64_t(hostdb::kUserExtEntrySize);
      if (whole_records(l) && zero_filler(l)) {
        found = int32_t(l);
        ++candidates;
      }
    }
    if (candidates == 1) return found;
    // The file ends in a record cut short.
    if (user_length(d0.section_length) && size >= 2 * int64_t(d0.section_length)) {
      return d0.section_length;
    }
    return 0;
  }

  bool ZeroRecord(int32_t r) {
    const uint8_t* p = image_.Record(r);
    return std::all_of(p, p + image_.length, [](uint8_t b) { return b == 0; });
  }

  // The last record of 1..whole a cut-short writer left: records of zero
  // bytes at the end are no records (the filler of a record cut short).
  int32_t LastWritten(int32_t counted, int32_t whole) {
    int32_t last = whole;
    while (last > counted && ZeroRecord(last)) --last;
    return last;
  }

  // The last record of 1..whole that the old index names, that the free
  // chain reaches, or that a section of the chain of such a record is.
  int32_t LastNamed(int32_t whole) {
    int32_t last = 0;
    for (int32_t r : NamedList()) {
      if (r <= whole) last = std::max(last, r);
    }
    std::vector<uint8_t> seen(size_t(whole) + 1, 0);
    for (int32_t at = header_.first_free; at >= 1 && at <= whole && !seen[size_t(at)];
         at = image_.Link(at)) {
      seen[size_t(at)] = 1;
      last = std::max(last, at);
    }
    if (rules_.var_records) {
      std::fill(seen.begin(), seen.end(), 0);
      for (int32_t r : NamedList()) {
        if (r > whole || host::GetU32(image_.Record(r)) != 0) continue;
        for (int32_t at = image_.Trailer(r); at >= 1 && at <= whole && !seen[size_t(at)];
             at = image_.Trailer(at)) {
          seen[size_t(at)] = 1;
          last = std::max(last, at);
        }
      }
    }
    return last;
  }

  // The records in use of the file database and the sections of their
  // chains; the sections of every record, for reading its fixed part.
  void FindRecords() {
    if (!rules_.var_records) return;
    std::vector<filer::BrokenChain> broken;
    filer::FindVarRecords(&image_, &sections_, &broken);
    int unreadable = 0;
    for (const filer::BrokenChain& b : broken) {
      const char* why = b.why == filer::ChainBreak::kOutside ? "outside the records handed out"
                        : b.why == filer::ChainBreak::kHead
                            ? "the head of a record"
                            : "a section of a record's chain already";
      ListedCounted(&unreadable,
                    FormatLine("record %d cannot be read whole: section %d links to %d, %s; "
                               "its keys are built from the sections before",
                               b.head, b.at, b.link, why));
    }
    ListedRest(unreadable, "records cannot be read whole");
    unreadable_ = unreadable;
  }

  // The fixed part of record r in use: the record itself, or for a
  // variable-length record the payload of the sections of its chain that
  // could be followed (up to the fixed part's size).
  const std::vector<uint8_t>& Fixed(int32_t r) {
    const int32_t sections = rules_.var_records ? sections_[size_t(r)] : 0;
    filer::FixedPart(image_, r, rules_.var_records, sections, rules_.fixed_size, &fixed_);
    return fixed_;
  }

  // Walks the free chain and cuts it where it goes wrong; in the file
  // database the records that look free are put back on a cut chain.
  void WalkFreeChain() {
    DataImage& d = image_;
    filer::FreeChainWalk walk = filer::WalkFreeChain(&d, header_.first_free);
    std::vector<int32_t>& chain = walk.chain;
    if (walk.cut == filer::FreeCut::kCycle) {
      Changed(
          FormatLine("free chain: record %d links back to record %d (a cycle); the chain ends "
                     "at it",
                     walk.at, walk.link));
    } else if (walk.cut != filer::FreeCut::kNone) {
      const char* why = walk.cut == filer::FreeCut::kOutside ? "is outside the records handed out"
                        : walk.cut == filer::FreeCut::kInUse ? "is in use"
                                                             : "holds no link of the free chain";
      Changed(FormatLine("free chain: record %d %s; the chain ends before it", walk.at, why));
      cut_off_ = true;
    }
    if (rules_.var_records) {
      int none = 0;
      int freed = 0;
      for (int32_t r = 1; r <= d.allocated; ++r) {
        if (d.state[size_t(r)] != RecordState::kNone) continue;
        // Cut off the chain, it would be lost for good: a record that is
        // no record's head or section and holds a link is free.
        if (cut_off_ && d.LinkValue(d.Link(r))) {
          d.state[size_t(r)] = RecordState::kFree;
          chain.push_back(r);
          ++freed;
        } else {
          ++none;
        }
      }
      if (freed > 0) {
        Changed(
            FormatLine("%d records that are no part of a record and hold a link are put on the "
                       "free chain again",
                       freed));
      }
      if (none > 0) {
        Changed(FormatLine("%d records are neither free nor part of a record (left as they are)",
                           none));
      }
    } else {
      // Off the free chain, a record is in use; the state of one that the
      // old index does not name is guessed from its first 4 bytes: a link of
      // the free chain is a deleted record's, which stays deleted.
      int deleted = 0;
      int unnamed = 0;
      MarkNamed();
      for (int32_t r = 1; r <= d.allocated; ++r) {
        if (d.state[size_t(r)] == RecordState::kFree) continue;
        if (!named_[size_t(r)] && d.LinkValue(d.Link(r))) {
          d.state[size_t(r)] = RecordState::kFree;
          chain.push_back(r);
          ListedCounted(
              &deleted,
              FormatLine("record %d (%s): on no free chain and in no key, its first 4 "
                         "bytes a link of the free chain: kept as a deleted record",
                         r, Describe(options_.kind, d.Record(r), size_t(d.length)).c_str()));
          continue;
        }
        d.state[size_t(r)] = RecordState::kInUse;
        d.in_use.push_back(r);
        if (!named_[size_t(r)]) {
          ListedCounted(
              &unnamed,
              FormatLine("record %d (%s): on no free chain and in no key: taken as a "
                         "record in use, its keys added",
                         r, Describe(options_.kind, d.Record(r), size_t(d.length)).c_str()));
        }
      }
      ListedRest(deleted, "records kept as deleted records");
      ListedRest(unnamed, "records taken as records in use");
    }
    filer::LinkFreeChain(&d, chain, &relinked_);
    first_free_ = chain.empty() ? kNoFree : chain.front();
    free_count_ = int32_t(chain.size());
    if (free_count_ != header_.free_count) {
      Changed(FormatLine("free count %d becomes %d, the records on the free chain",
                         header_.free_count, free_count_));
    }
  }

  // The journal that an interrupted change left, rolled back by the
  // engine's own rollback (the open flag set first), so the free-chain links
  // and the index pages it holds are put back before the records are read.
  // A journal the rollback cannot use is dropped: the index and the
  // counters are rebuilt from the records.
  RepairResult RollBack() {
    host::Env* env = host::CurrentEnv();
    if (int e = env->Open(names_.data, host::kOpenReadWrite | host::kShareDenyNone, &data_)) {
      data_ = -1;
      return Refuse(
          FormatLine("the data file %s cannot be opened (DOS error %d)", names_.data.c_str(), e));
    }
    if (int e = SetOpenFlag(1)) return Fail("setting the open flag", e);
    if (int16_t e = filer::RollBackForRepair(names_)) {
      Changed(
          FormatLine("the journal of an interrupted change cannot be rolled back (error %d): it "
                     "is dropped, the index and the counters are rebuilt from the records",
                     e));
    } else {
      Changed(
          "the journal of an interrupted change is rolled back: the change is undone as a node "
          "undoes it");
    }
    return RepairResult::kRepaired;
  }

  // The open flag first, then the free records whose links changed and a
  // last record filled up.
  RepairResult WriteData() {
    if (int e = SetOpenFlag(1)) return Fail("setting the open flag", e);
    for (int32_t r : relinked_) {
      if (int e = filer::WriteFileBytes(data_, int64_t(r) * image_.length, image_.Record(r), 4)) {
        return Fail(FormatLine("writing the link of record %d", r), e);
      }
    }
    if (padded_from_ >= 0) {
      const int64_t end = int64_t(image_.bytes.size());
      if (int e = filer::WriteFileBytes(data_, padded_from_, image_.bytes.data() + padded_from_,
                                        uint32_t(end - padded_from_))) {
        return Fail("filling up the last record", e);
      }
    }
    return RepairResult::kRepaired;
  }

  int SetOpenFlag(uint8_t flag) {
    flag_set_ = true;  // from the first write on, whatever its outcome
    return filer::WriteOpenFlag(data_, flag);
  }

  // Every record's keys as items of their keys, in record order, and the
  // key rules' sums of them when every record could be read whole.
  RepairResult BuildKeys(std::vector<std::vector<filer::IndexItem>>* items) {
    const int64_t records = int64_t(image_.in_use.size());
    for (int k = 1; k <= rules_.key_count; ++k) {
      // Keys 1..5 of the file database and those of the user database have
      // one item per record.
      if (k != hostdb::kFileKeywordKey) (*items)[size_t(k - 1)].reserve(size_t(records));
    }
    sums_ = hostdb::KeySums(rules_.key_count);
    sums_built_ = true;
    std::vector<hostdb::RecordKey> keys;
    int64_t done = 0;
    for (int32_t r : image_.in_use) {
      if (++done % (1 << 14) == 0) Tell("building the keys", done, records);
      const std::vector<uint8_t>& fixed = Fixed(r);
      // A record cut short is left to the check after to read.
      if (rules_.var_records && fixed.size() != rules_.fixed_size) sums_built_ = false;
      hostdb::RecordKeysInto(options_.kind, fixed.data(), fixed.size(), &keys);
      sums_.AddRecordKeys(r, keys);
      for (const hostdb::RecordKey& key : keys) {
        if (key.text.size() > rules_.keys[key.key - 1].length) {
          return Fail(FormatLine("record %d's key %d, %zu bytes, is longer than the key", r,
                                 key.key, key.text.size()),
                      filer::kErrAddKeyTooLong);
        }
        (*items)[size_t(key.key - 1)].push_back(filer::MakeIndexItem(key.text, r));
      }
    }
    if (unreadable_ > 0) sums_built_ = false;
    return RepairResult::kRepaired;
  }

  // The new index, built at once from every record's keys (filer/
  // index_build.h) and written over the old index file in place.
  RepairResult BuildIndex() {
    std::vector<std::vector<filer::IndexItem>> items(size_t(rules_.key_count));
    // The keys the check before took in key order from the old index,
    // which it found to hold the records' keys: of them, the items a record
    // gives more than once, per key.
    std::vector<std::vector<filer::IndexItem>> repeats;
    // They serve when the repair found the records in use the check found
    // live, of the length the check read them with, and could read each of
    // them whole, as the check did.
    const bool sorted = !live_keys_.items.empty() && live_keys_.live == image_.in_use &&
                        unreadable_ == 0 && image_.length == header_.section_length;
    if (sorted) {
      items = std::move(live_keys_.items);
      repeats = std::move(live_keys_.repeats);
      sums_ = std::move(live_keys_.sums);
      sums_built_ = true;
    } else if (RepairResult r = BuildKeys(&items); r != RepairResult::kRepaired) {
      return r;
    }
    live_keys_ = {};
    int clashes = 0;
    filer::IndexSorter sorter;
    for (int k = 1; k <= rules_.key_count; ++k) {
      std::vector<filer::IndexItem>& key_items = items[size_t(k - 1)];
      const bool duplicates = rules_.keys[k - 1].duplicates != 0;
      std::vector<filer::IndexItem> left_out;
      Tell("sorting the keys", k - 1, rules_.key_count);
      if (sorted) {
        // Left out in key order, as the sort leaves them out.
        left_out = std::move(repeats[size_t(k - 1)]);
        filer::SortLeftOut(&left_out);
      } else {
        sorter.Sort(&key_items, duplicates, &left_out);
      }
      for (const filer::IndexItem& item : left_out) {
        if (++clashes > kListed) continue;
        const std::string text(item.Text());
        // The one kept is the lowest record's, found before it in key order.
        const int32_t holder = filer::HolderOf(key_items, item, duplicates);
        if (duplicates || holder == item.reference) {
          Changed(FormatLine("record %d: key %d holds %s once, not once per place in the record",
                             item.reference, k, HexText(text).c_str()));
        } else {
          Changed(
              FormatLine("record %d: key %d %s is record %d's already (the key is unique): the "
                         "record is kept without it",
                         item.reference, k, HexText(text).c_str(), holder));
        }
      }
    }
    if (clashes > kListed) Changed(FormatLine("%d more key clashes", clashes - kListed));
    Tell("writing the new index", 0, 0);
    // Built in the storage of the old index file's image.
    std::vector<uint8_t>& index = storage_.index;
    const int e = filer::RebuildIndexFile(names_.index, rules_.key_count, rules_.keys, items,
                                          &index, &index_);
    if (e != 0) return Fail("writing the new index into " + names_.index, e);
    std::string counts;
    for (int k = 1; k <= rules_.key_count; ++k) {
      counts += FormatLine("%skey %d %zu", k == 1 ? "" : ", ", k, items[size_t(k - 1)].size());
    }
    Changed(FormatLine("index file rebuilt from the %zu records in use: %s items",
                       image_.in_use.size(), counts.c_str()));
    return RepairResult::kRepaired;
  }

  // The data header with the counters and the open flag 0; the dialogue
  // file's marker and slots.
  RepairResult Finish() {
    // The dialogue file is the database's from now on.
    int e = shut_out_.Reset(rules_.key_count, max_nodes_);
    if (e != 0) return Fail("writing the dialogue file", e);
    Changed(
        FormatLine("dialogue file reset for nodes 0..%d: marker 2000, every slot "
                   "everything-changed",
                   max_nodes_));

    if (first_free_ != header_.first_free) {
      Changed(FormatLine("first free %d becomes %d", header_.first_free, first_free_));
    }
    if (image_.allocated != header_.allocated_count) {
      Changed(
          FormatLine("allocated count %d becomes %d", header_.allocated_count, image_.allocated));
    }
    if (open_flag_ != 0) Changed("open flag cleared");
    e = filer::WriteRepairedDataHeader(data_, first_free_, free_count_, image_.allocated,
                                       image_.length, rules_.key_count);
    if (e != 0) return Fail("writing the data header", e);
    return RepairResult::kRepaired;
  }

  filer::DatabaseNames names_;
  filer::ShutOut shut_out_;  // the dialogue file with every lock region taken
  std::string name_;
  RepairOptions options_;
  const hostdb::KeyLayout rules_;
  RepairReport* report_;
  int data_ = -1;
  int index_ = -1;
  bool flag_set_ = false;      // the repair has begun to change the database
  bool journal_left_ = false;  // the dialogue file holds a journal
  int max_nodes_ = filer::kAnyMaxNodes;
  KeyDescriptor header_ = {};
  uint8_t open_flag_ = 0;
  DataImage image_;
  std::string after_phase_;  // the phase told of the check after the repair
  filer::CheckImages kept_;
  filer::CheckImages storage_;  // the new index, then storage for the check after  // the files as
                                // the check before the repair read them
  int64_t padded_from_ = -1;
  std::vector<int32_t> sections_;  // of each record in use: the sections of its chain read
  std::vector<uint8_t> fixed_;     // the fixed part Fixed gives
  bool named_read_ = false;
  std::vector<int32_t> named_list_;  // references of the old index's items
  std::vector<uint8_t> named_;       // 1 for records 1..allocated the old index names
  std::vector<int32_t> relinked_;    // free records whose link the repair writes
  bool cut_off_ = false;             // records after the cut are no longer known as free
  int32_t first_free_ = kNoFree;
  int32_t free_count_ = 0;
  int unreadable_ = 0;  // records whose chains cannot be followed
  // The keys of the old index as the check before found them to be the
  // records' keys.
  hostdb::LiveKeys live_keys_;
  // The key rules' sums of the records' keys, when the repair knows them.
  hostdb::KeySums sums_;
  bool sums_built_ = false;
};

}  // namespace

RepairResult RepairDatabase(std::string_view database_name, const RepairOptions& options,
                            RepairReport* report) {
  // The temporary object lives until Run has returned, so the lock is released and the files are
  // closed by the time the caller has the result.
  return Repair(database_name, options, report).Run();
}

void DumpDatabase(std::string_view database_name, DbKind kind, std::FILE* out) {
  RepairOptions options;
  options.kind = kind;
  // Gathers the notes of the reading steps, which Dump prints itself; it is not handed on to the
  // caller.
  RepairReport report;
  Repair(database_name, options, &report).Dump(out);
}

}  // namespace tools
