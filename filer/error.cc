/*
 * Keeps the error state that filer operations share: success flag, error number, critical-error
 * flags and the first damage found. BeginOperation resets it all; checks that find damage call
 * Damaged, which only records the place and hands the error number back, and Fail then makes the
 * failure visible. LastDamage, DamageText and ErrorText read the result, and they show damage only
 * once filer_ok is false. filer_error_class sorts the current number by a first-match table, which
 * Fail also consults to decide whether a change without journal left the database torn. The state
 * is plain globals without locking.
 */
#include "filer/error.h"

#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>

#include "filer/filer_file.h"
#include "filer/startup.h"

bool filer_ok = true;
int16_t filer_error = 0;

namespace filer {

// The file primitives test both flags ahead of the host's own result, so a raised flag turns even
// a successful call into a failure.
bool drive_not_ready_flag = false;
bool net_critical_flag = false;

namespace {

// The database the running operation changes, nullptr when it changes none.
FilerFile* changing = nullptr;
uint64_t operations = 0;
DamageRecord damage;

}  // namespace

// Has to follow BeginOperation, which clears the mark; an operation begun inside a change
// therefore ends the marking too.
void BeginChange(FilerFile* f) { changing = f; }

// filer_startup runs before the resets, so they overwrite whatever it leaves in the error state.
// Of the damage record only `broken` is cleared; the other fields keep old values, which is why
// readers test `broken` first.
void BeginOperation() {
  ++operations;
  changing = nullptr;
  filer_startup();
  filer_ok = true;
  filer_error = 0;
  damage.broken = Invariant::kNone;
  drive_not_ready_flag = false;
  net_critical_flag = false;
}

uint64_t OperationCount() { return operations; }

// The number is stored before filer_error_class is asked, because that function reads the global.
// During a marked change without journal, 10200 (class 1) leaves record_torn alone, while 10070
// (class 4) sets it.
bool Fail(int16_t error) {
  filer_ok = false;
  filer_error = error;
  if (changing != nullptr && !changing->journaled && filer_error_class() != 1) {
    changing->record_torn = true;
  }
  return false;
}

namespace {

static_assert(kDamageNameSize == kMaxFileName + 1, "the record holds every name a database keeps");

struct InvariantRow {
  const char* name;
  const char* text;
};

// By Invariant; the headers named in error.h state them in full.
constexpr InvariantRow kInvariants[] = {
    {"", ""},
    {"DAT-1", "the data file holds its 21-byte header"},
    {"DAT-2", "the record length is 21..65520"},
    {"DAT-3", "the key count is 0..10"},
    {"DAT-4", "the open flag is 0 while no process changes the file"},
    {"DAT-5", "the file holds the allocated records, whole"},
    {"DAT-6", "the free chain lies in the allocated records, acyclic, as long as its count"},
    {"IX-1", "a section length stands for a key length of 1..30"},
    {"IX-2", "the file holds every key's allocated pages in whole index records"},
    {"IX-3", "the page free chain lies in the allocated pages, acyclic, as long as its count"},
    {"IX-4", "the tree's pages lie in the allocated pages, each reached once"},
    {"IX-5", "a page holds 0..62 items"},
    {"IX-6", "a page holds 31..62 items, the root 1..62"},
    {"IX-7", "every page is a leaf or has all its children, the leaves at one depth of at most 8"},
    {"IX-8", "a key string is at most the key length"},
    {"IX-9", "the items are in ascending key order"},
    {"IX-10", "the tree holds the header's key count of items"},
    {"IX-11", "every allocated page is in the tree or on the free chain"},
    {"IX-12", "every data reference names a live record"},
    {"VAR-1", "a chain links only to live records"},
    {"VAR-2", "no chain runs into a cycle or into another chain"},
    {"VAR-3", "a section's used length fits its section"},
    {"VAR-4", "a record is at most 65535 bytes"},
    {"DIA-1", "the dialogue file holds the marker 2000 between changes"},
    {"DIA-2", "the dialogue file holds one slot per node"},
};
// Catches a missing row but not a swapped one: the enumerator's value is the index, so rows must
// keep the enum's order.
static_assert(std::size(kInvariants) == size_t(Invariant::kDialogueSlots) + 1,
              "a row for every invariant");

// Copies text into out[size], cut to fit, zero-terminated.
template <size_t size>
void CopyCut(std::string_view text, char (&out)[size]) {
  // One byte stays reserved for the zero: with size 4, "abcdef" becomes "abc".
  size_t n = text.size() < size - 1 ? text.size() : size - 1;
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
}

// The file name without its folders.
std::string_view BaseName(std::string_view path) {
  // For "filer/error.cc" the slash is at 5 and the result is "error.cc"; a path without a slash is
  // returned whole.
  size_t slash = path.find_last_of('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

const char* InvariantName(Invariant invariant) { return kInvariants[size_t(invariant)].name; }
const char* InvariantText(Invariant invariant) { return kInvariants[size_t(invariant)].text; }

int16_t Damaged(int16_t error, DamageSite site, Invariant broken, const char* at_file,
                unsigned at_line) {
  // A later finding still returns its own error, so the caller fails as usual; only the record
  // stays with the first.
  if (damage.broken != Invariant::kNone) return error;
  damage.broken = broken;
  damage.file = site.file;
  damage.key_number = uint8_t(site.key_number);
  damage.number = site.number;
  // site.database is dereferenced here, so it must not be null.
  const FileHandle& file =
      site.file == DamagedFile::kData ? site.database->data : site.database->index;
  CopyCut(FileName(file), damage.file_name);
  const std::string_view source = BaseName(at_file);
  // The precision bounds the view, which carries its own length; snprintf cuts a long result to
  // the array and terminates it.
  std::snprintf(damage.source, sizeof damage.source, "%.*s:%u", int(source.size()), source.data(),
                at_line);
  return error;
}

// Returns a reference to the live record, not a snapshot: the next BeginOperation empties it, so a
// caller who needs it longer must copy it.
const DamageRecord& LastDamage() {
  static const DamageRecord none = {};
  return filer_ok ? none : damage;
}

std::string DamageText() {
  const DamageRecord& d = LastDamage();
  if (d.broken == Invariant::kNone) return "";
  std::string text = d.file == DamagedFile::kData ? "data file " : "index file ";
  text += d.file_name;
  if (d.key_number != 0) text += ", key " + std::to_string(d.key_number);
  // Zero means a header and a positive number a record or page; -1 adds nothing, leaving the text
  // about the file as a whole.
  if (d.number == 0) {
    text += d.file == DamagedFile::kData ? ", the data header" : ", its header";
  } else if (d.number > 0) {
    text += (d.file == DamagedFile::kData ? ", record " : ", page ") + std::to_string(d.number);
  }
  return text + ": " + InvariantName(d.broken) + " " + InvariantText(d.broken) + " (found by " +
         d.source + ")";
}

std::string ErrorText() {
  const std::string damage = DamageText();
  const std::string error = "error " + std::to_string(filer_error);
  return damage.empty() ? error : error + "; damage found: " + damage;
}

namespace {

// One row of the classification: errors first..last belong to `error_class`.
// The rows are tested in order, so an error listed in an earlier row (10110,
// drive not ready, inside the fatal range 10010-10199) takes that row's class.
struct ClassRange {
  // Both ends are inclusive; a single number is written as first = last.
  int16_t first, last;
  int16_t error_class;
};

constexpr ClassRange kClassTable[] = {
    {0, 0, 0},
    // Not found: the caller carries on.
    {9900, 9900, 1},
    {9903, 9903, 1},
    {10200, 10299, 1},
    {10410, 10410, 1},
    {10413, 10413, 1},
    // Temporary conflict: the caller repeats the operation.
    {10110, 10110, 2},
    {10330, 10330, 2},
    {10332, 10332, 2},
    {10335, 10335, 2},
    {10355, 10355, 2},
    {10359, 10374, 2},
    {10380, 10389, 2},
    {10397, 10397, 2},
    // Failed and rolled back from the journal.
    {10001, 10009, 3},
    // Fatal.
    {9901, 9902, 4},
    {9904, 9910, 4},
    {10000, 10000, 4},
    {10010, 10199, 4},
    {10300, 10310, 4},
    {10315, 10315, 4},
    {10320, 10322, 4},
    {10340, 10342, 4},
    {10345, 10345, 4},
    {10356, 10357, 4},
    {10375, 10379, 4},
    {10390, 10390, 4},
    {10393, 10393, 4},
    {10396, 10396, 4},
    {10398, 10398, 4},
    {10411, 10412, 4},
    {10420, 10420, 4},
    {10425, 10425, 4},
    {10430, 10430, 4},
};

// Anything the table does not name.
constexpr int16_t kUnclassified = 99;

}  // namespace
}  // namespace filer

// 10110 meets its own row first and gives 2, 10111 falls through to 10010-10199 and gives 4, and
// 10311 lies in a gap and gives 99.
int16_t filer_error_class() {
  for (const filer::ClassRange& row : filer::kClassTable) {
    if (filer_error >= row.first && filer_error <= row.last) return row.error_class;
  }
  return filer::kUnclassified;
}
