// DOS path texts resolved to host paths: drive letters through
// KELVOS_DRIVE_<letter>, both separators, and a case-insensitive lookup for
// names that DOS would have found in any case.
#include "host/path.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string>
#include <vector>

#include "host/ascii_case.h"
#include "host/dos_error.h"
#include "host/env.h"

namespace host {

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// How a name stands in a directory. kFoundDirectory: found, and known to be
// a directory itself (not a link to one), so it needs no further look.
enum class Lookup { kFound, kFoundDirectory, kMissing, kUnknown };

// Looks `name` up in directory `dir` ("" is the current directory). On
// kFound, *actual is the entry's name: `name` itself when it exists as
// written, otherwise the entry that equals it ignoring case (the smallest one
// when several do, so the choice does not depend on the directory's order).
// kUnknown when the host cannot tell (no permission to search the
// directory); the name is then kept as written and the real call reports
// what is wrong.
Lookup FindEntry(const std::string& dir, std::string_view name, std::string* actual) {
  std::string exact = dir;
  if (!exact.empty() && exact.back() != '/') exact += '/';
  exact += name;
  struct stat st;
  if (::lstat(exact.c_str(), &st) == 0) {
    *actual = std::string(name);
    return S_ISDIR(st.st_mode) ? Lookup::kFoundDirectory : Lookup::kFound;
  }
  if (errno != ENOENT) return Lookup::kUnknown;
  if (name == "." || name == "..") return Lookup::kMissing;
  DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
  if (d == nullptr) return errno == ENOENT ? Lookup::kMissing : Lookup::kUnknown;
  bool found = false;
  bool directory = false;
  while (struct dirent* e = ::readdir(d)) {
    std::string_view entry(e->d_name);
    if (!SameIgnoringAsciiCase(entry, name)) continue;
    if (!found || entry < std::string_view(*actual)) {
      *actual = std::string(entry);
      directory = e->d_type == DT_DIR;
    }
    found = true;
  }
  ::closedir(d);
  if (!found) return Lookup::kMissing;
  return directory ? Lookup::kFoundDirectory : Lookup::kFound;
}

bool IsDirectory(const std::string& path) {
  struct stat st;
  return ::stat(path.empty() ? "." : path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

int ResolveDosPath(std::string_view dos_path, bool for_create, std::string* host_path) {
  host_path->clear();
  if (dos_path.empty()) return kDosPathNotFound;

  // The directory the path starts from: a mapped drive, the root, or the
  // current directory ("").
  std::string base;
  std::string_view rest = dos_path;
  bool on_drive = false;
  if (rest.size() >= 2 && rest[1] == ':') {
    on_drive = true;
    char letter = AsciiUpper(rest[0]);
    if (letter < 'A' || letter > 'Z') return kDosPathNotFound;
    std::string var = "KELVOS_DRIVE_";
    var += letter;
    base = CurrentEnv()->GetVar(var);
    if (base.empty()) return kDosPathNotFound;
    // A drive stands for its mapped directory whether or not the path says
    // "\" after the colon: the programs have no current directory per drive.
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    rest.remove_prefix(2);
  } else if (IsSeparator(rest[0])) {
    base.assign(1, '/');
  }

  std::vector<std::string_view> components;
  size_t start = 0;
  while (start <= rest.size()) {
    size_t end = start;
    while (end < rest.size() && !IsSeparator(rest[end])) ++end;
    std::string_view component = rest.substr(start, end - start);
    start = end + 1;
    if (component.empty()) continue;
    // On a drive, "." and ".." are taken as DOS takes them, within the
    // drive: "C:\.." is "C:\". Followed on the host they could lead out of
    // the drive's directory.
    if (on_drive && component == ".") continue;
    if (on_drive && component == "..") {
      if (!components.empty()) components.pop_back();
      continue;
    }
    components.push_back(component);
  }

  // A name the host cannot hold is refused whole; cutting it could open a
  // different file.
  size_t total = base.size();
  for (std::string_view c : components) {
    if (c.size() > NAME_MAX) return kDosPathNotFound;
    total += c.size() + 1;
  }
  if (total >= PATH_MAX) return kDosPathNotFound;

  std::string path = base;
  for (size_t i = 0; i < components.size(); ++i) {
    bool last = i + 1 == components.size();
    std::string actual;
    Lookup found = FindEntry(path, components[i], &actual);
    if (found == Lookup::kMissing) {
      if (!last) return kDosPathNotFound;
      if (!for_create) return kDosFileNotFound;
      actual = std::string(components[i]);
    } else if (found == Lookup::kUnknown) {
      actual = std::string(components[i]);
    }
    if (!path.empty() && path.back() != '/') path += '/';
    path += actual;
    // A link, or an entry whose kind the listing did not tell, is looked at
    // where it leads.
    if (!last && found == Lookup::kFound && !IsDirectory(path)) return kDosPathNotFound;
  }
  if (path.empty()) path.push_back('.');  // the current directory
  *host_path = std::move(path);
  return kDosOk;
}

std::string_view BaseName(std::string_view path) {
  size_t pos = path.find_last_of("\\/:");
  return pos == std::string_view::npos ? path : path.substr(pos + 1);
}

std::string AbsoluteHostPath(std::string_view dos_path) {
  std::string path;
  if (ResolveDosPath(dos_path, /*for_create=*/false, &path) != kDosOk) return "";
  if (path[0] == '/') return path;
  char cwd[PATH_MAX];
  if (::getcwd(cwd, sizeof cwd) == nullptr) return "";
  std::string absolute = cwd;
  if (absolute.back() != '/') absolute += '/';
  if (path != ".") absolute += path;
  return absolute;
}

std::string ProgramDirectory() {
  char exe[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return "";
  std::string path(exe, size_t(n));
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? "" : path.substr(0, slash == 0 ? 1 : slash);
}

std::string FindInDirectories(std::string_view name, std::span<const std::string> dirs) {
  std::vector<std::string> search(dirs.begin(), dirs.end());
  std::string path_var = CurrentEnv()->GetVar("PATH");
  size_t start = 0;
  while (!path_var.empty() && start <= path_var.size()) {
    size_t end = path_var.find(':', start);
    if (end == std::string::npos) end = path_var.size();
    search.push_back(path_var.substr(start, end - start));
    start = end + 1;
  }
  for (const std::string& dir : search) {
    std::string candidate = dir;
    if (!candidate.empty() && !IsSeparator(candidate.back())) candidate += '/';
    candidate += name;
    FileInfo info;
    if (CurrentEnv()->Find(candidate, &info) != kDosOk || info.is_directory) continue;
    std::string found = AbsoluteHostPath(candidate);
    if (!found.empty()) return found;
  }
  return "";
}

namespace {

bool OwnedByUserOrRoot(const struct stat& st) { return st.st_uid == ::geteuid() || st.st_uid == 0; }

// The number of links followed before a chain is taken for a loop, as the
// host's own limit.
constexpr int kMaxLinkHops = 40;

}  // namespace

bool LinkMayBeFollowed(std::string_view dos_path) {
  std::string path;
  if (ResolveDosPath(dos_path, /*for_create=*/false, &path) != kDosOk) return true;
  for (int hop = 0; hop <= kMaxLinkHops; ++hop) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return true;  // a dangling link: nothing to write to
    if (!S_ISLNK(st.st_mode)) return hop == 0 || OwnedByUserOrRoot(st);
    if (!OwnedByUserOrRoot(st)) return false;
    char target[PATH_MAX];
    ssize_t n = ::readlink(path.c_str(), target, sizeof target - 1);
    if (n <= 0) return false;
    std::string next(target, size_t(n));
    if (next[0] != '/') {
      size_t slash = path.find_last_of('/');
      next = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + next;
    }
    path = std::move(next);
  }
  return false;
}

}  // namespace host
