// MemEnv: files in memory.
#include "tests/support/mem_env.h"

#include <algorithm>
#include <cstring>

#include "host/dos_error.h"

namespace host {

// Each path must pass through here before it is looked up in files, whose keys are folded. Only
// ASCII letters and the slash change, and nothing is resolved: "X.DAT" and "C:\X.DAT" stay two
// files.
std::string MemEnv::Fold(std::string_view dos_path) {
  std::string name(dos_path);
  for (char& c : name) {
    if (c == '/') c = '\\';
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  }
  return name;
}

std::string MemEnv::Read(std::string_view dos_path) const {
  auto it = files.find(Fold(dos_path));
  return it == files.end() ? std::string() : it->second;
}

// Callers that change a file do so first and tell afterwards, so the listener finds the new state
// in files. Write still uses its description after this returns, so the listener must not close
// that handle.
void MemEnv::Tell(MemEvent::Kind kind, const std::string& file, int64_t offset, std::string bytes) {
  if (!listener) return;
  MemEvent event;
  event.kind = kind;
  event.file = file;
  event.offset = offset;
  event.bytes = std::move(bytes);
  listener(event);
}

// Handle numbers only go up, so a closed one is not given out again and stays invalid. The id
// belongs to the description, not to the handle, and is what locks_ records as owner.
int MemEnv::NewHandle(const std::string& file, bool writable) {
  auto d = std::make_shared<Description>();
  d->file = file;
  d->writable = writable;
  d->id = next_description_++;
  int handle = next_handle_++;
  handles_[handle] = std::move(d);
  return handle;
}

MemEnv::Description* MemEnv::Lookup(int handle) {
  auto it = handles_.find(handle);
  return it == handles_.end() ? nullptr : it->second.get();
}

int MemEnv::Create(std::string_view dos_path, uint8_t, int* handle) {
  *handle = -1;
  if (dos_path.empty()) return kDosPathNotFound;
  std::string name = Fold(dos_path);
  // Makes the entry or empties an existing one. Handles already open on the name see the empty
  // file, since a description holds the name and not the bytes.
  files[name].clear();
  Tell(MemEvent::kTruncate, name, 0);
  *handle = NewHandle(name, true);
  return kDosOk;
}

int MemEnv::CreatePrivate(std::string_view dos_path, uint8_t attributes, int* handle) {
  return Create(dos_path, attributes, handle);
}

int MemEnv::CreateNew(std::string_view dos_path, uint8_t attributes, int* handle) {
  *handle = -1;
  if (files.count(Fold(dos_path)) != 0) return kDosFileExists;
  return Create(dos_path, attributes, handle);
}

int MemEnv::CreateUnique(std::string_view beside_path, uint8_t attributes, std::string* dos_path,
                         int* handle) {
  // "C:\DATA\X.DAT" is cut at 7, which gives "C:\DATA\KV1.$$$" as the first name; without a
  // separator the directory is empty and the name is "KV1.$$$".
  size_t cut = beside_path.find_last_of("\\/:");
  std::string dir(cut == std::string_view::npos ? "" : beside_path.substr(0, cut + 1));
  for (;;) {
    *dos_path = dir + "KV" + std::to_string(next_unique_++) + ".$$$";
    int e = CreateNew(*dos_path, attributes, handle);
    if (e != kDosFileExists) return e;
  }
}

int MemEnv::Open(std::string_view dos_path, uint8_t mode, int* handle) {
  *handle = -1;
  if ((mode & 0x07) > kOpenReadWrite) return kDosInvalidAccess;
  std::string name = Fold(dos_path);
  if (files.count(name) == 0) return kDosFileNotFound;
  *handle = NewHandle(name, (mode & 0x07) != kOpenRead);
  return kDosOk;
}

int MemEnv::Close(int handle) {
  auto it = handles_.find(handle);
  if (it == handles_.end()) return kDosInvalidHandle;
  // Copied before the erase, which may free the description.
  int id = it->second->id;
  handles_.erase(it);
  // The locks go with the last handle of their description.
  for (const auto& [h, d] : handles_) {
    if (d->id == id) return kDosOk;
  }
  std::erase_if(locks_, [&](const HeldLock& l) { return l.owner == id; });
  return kDosOk;
}

int MemEnv::Read(int handle, void* buf, uint32_t n, uint32_t* done) {
  *done = 0;
  Description* d = Lookup(handle);
  if (d == nullptr) return kDosInvalidHandle;
  const std::string& bytes = files[d->file];
  if (d->position < int64_t(bytes.size())) {
    // Size 10, position 8 and n = 4 give 2 bytes; at or past the end done stays 0 with kDosOk,
    // which is how the end of the file shows.
    uint32_t count = uint32_t(std::min<int64_t>(n, int64_t(bytes.size()) - d->position));
    std::memcpy(buf, bytes.data() + d->position, count);
    d->position += count;
    *done = count;
  }
  return kDosOk;
}

int MemEnv::Write(int handle, const void* buf, uint32_t n, uint32_t* done) {
  *done = 0;
  Description* d = Lookup(handle);
  if (d == nullptr) return kDosInvalidHandle;
  if (!d->writable) return kDosAccessDenied;
  std::string& bytes = files[d->file];
  if (n == 0) {
    // A write of 0 bytes sets the length to the position: it cuts the file, or extends it with
    // zero bytes when the position lies past the end.
    bytes.resize(size_t(std::min(d->position, max_file_size)));
    Tell(MemEvent::kTruncate, d->file, int64_t(bytes.size()));
    return kDosOk;
  }
  if (d->position >= max_file_size) return kDosOk;
  // With max_file_size = 100 and position 90, n = 20 writes 10 bytes.
  uint32_t count = uint32_t(std::min<int64_t>(n, max_file_size - d->position));
  size_t end = size_t(d->position) + count;
  // A gap is filled with zeros: size 4, position 10 and count 2 make a file of 12 bytes with 4 to
  // 9 zero. The event carries only the 2 bytes, so a listener that rebuilds the file has to fill
  // the gap itself.
  if (bytes.size() < end) bytes.resize(end, '\0');
  std::memcpy(bytes.data() + d->position, buf, count);
  Tell(MemEvent::kWrite, d->file, d->position, std::string(static_cast<const char*>(buf), count));
  d->position += count;
  *done = count;
  return kDosOk;
}

int MemEnv::Seek(int handle, int64_t offset, int origin, int64_t* position) {
  *position = 0;
  Description* d = Lookup(handle);
  if (d == nullptr) return kDosInvalidHandle;
  int64_t base = 0;
  if (origin == kSeekCur) {
    base = d->position;
  } else if (origin == kSeekEnd) {
    base = int64_t(files[d->file].size());
  } else if (origin != kSeekSet) {
    return kDosInvalidFunction;
  }
  // A position before the start is refused and the old one kept. One past the end is allowed and
  // leaves the size alone until a write.
  if (base + offset < 0) return kDosInvalidFunction;
  d->position = base + offset;
  *position = d->position;
  return kDosOk;
}

int MemEnv::Duplicate(int handle, int* duplicate) {
  *duplicate = -1;
  auto it = handles_.find(handle);
  if (it == handles_.end()) return kDosInvalidHandle;
  *duplicate = next_handle_++;
  handles_[*duplicate] = it->second;
  return kDosOk;
}

int MemEnv::Sync(int handle) {
  Description* d = Lookup(handle);
  if (d == nullptr) return kDosInvalidHandle;
  Tell(MemEvent::kSync, d->file, 0);
  return kDosOk;
}

int MemEnv::Remove(std::string_view dos_path) {
  std::string name = Fold(dos_path);
  if (files.erase(name) == 0) return kDosFileNotFound;
  Tell(MemEvent::kTruncate, name, -1);
  return kDosOk;
}

int MemEnv::Replace(std::string_view from_path, std::string_view to_path) {
  std::string from = Fold(from_path), to = Fold(to_path);
  auto it = files.find(from);
  if (it == files.end()) return kDosFileNotFound;
  // Without this return the file would be copied onto itself and then erased.
  if (from == to) return kDosOk;
  files[to] = it->second;
  Tell(MemEvent::kTruncate, to, 0);
  Tell(MemEvent::kWrite, to, 0, files[to]);
  files.erase(from);
  Tell(MemEvent::kTruncate, from, -1);
  return kDosOk;
}

int MemEnv::GetAttributes(std::string_view dos_path, uint16_t* attributes) {
  *attributes = 0;
  if (files.count(Fold(dos_path)) == 0) return kDosFileNotFound;
  *attributes = 0x20;
  return kDosOk;
}

int MemEnv::Find(std::string_view dos_path, FileInfo* info) {
  *info = FileInfo();
  auto it = files.find(Fold(dos_path));
  if (it == files.end()) return kDosFileNotFound;
  info->size = int64_t(it->second.size());
  return kDosOk;
}

int MemEnv::Lock(int handle, uint32_t offset, uint32_t length) {
  Description* d = Lookup(handle);
  if (d == nullptr) return kDosInvalidHandle;
  if (length == 0) return kDosOk;
  // Ranges are half open and summed in 64 bits, so offset + length cannot wrap. A lock on bytes 0
  // to 9 and one at offset 10 do not meet.
  uint64_t end = uint64_t(offset) + length;
  for (const HeldLock& l : locks_) {
    if (l.file == d->file && l.owner != d->id && offset < uint64_t(l.offset) + l.length &&
        l.offset < end) {
      return kDosLockViolation;
    }
  }
  // A description may lock a range it already holds; that adds a second entry, and one Unlock of
  // the range frees both.
  locks_.push_back({d->file, d->id, offset, length});
  return kDosOk;
}

int MemEnv::Unlock(int handle, uint32_t offset, uint32_t length) {
  Description* d = Lookup(handle);
  if (d == nullptr) return kDosInvalidHandle;
  // As the host's: every byte of the range this description holds is freed,
  // the parts of its locks outside the range stay held.
  const uint64_t end = uint64_t(offset) + length;
  std::vector<HeldLock> kept;
  for (const HeldLock& l : locks_) {
    const uint64_t l_end = uint64_t(l.offset) + l.length;
    if (l.file != d->file || l.owner != d->id || l_end <= offset || l.offset >= end) {
      kept.push_back(l);
      continue;
    }
    // Held 10 to 29, freed 15 to 19: the first line keeps offset 10 with length 5, the second
    // offset 20 with length 10. Unlocking bytes nobody holds changes nothing and returns kDosOk.
    if (l.offset < offset) kept.push_back({l.file, l.owner, l.offset, offset - l.offset});
    if (l_end > end) kept.push_back({l.file, l.owner, uint32_t(end), uint32_t(l_end - end)});
  }
  locks_ = std::move(kept);
  return kDosOk;
}

int MemEnv::FreeDiskSpace(std::string_view, int64_t* free_bytes) {
  *free_bytes = free_disk_space;
  return kDosOk;
}

int MemEnv::Execute(std::string_view, const std::vector<std::string>&, int* exit_status) {
  *exit_status = 0;
  return kDosFileNotFound;
}

std::string MemEnv::GetVar(std::string_view name) {
  auto it = vars.find(name);
  return it == vars.end() ? std::string() : it->second;
}

}  // namespace host
