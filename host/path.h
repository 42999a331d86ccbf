// DOS path texts on a Linux host.
//
// A path text from a BBS file, an environment variable or a command line is a
// DOS path: '\' and '/' both separate components; a leading drive "X:" maps to
// the host directory named by the environment variable KELVOS_DRIVE_X (an
// unmapped drive gives "path not found"); on a drive, "." and ".." are
// resolved within it as DOS does ("C:\.." is "C:\"), so a path on a drive
// never names a host file outside the drive's directory; a component that does not exist
// under its exact name is looked up case-insensitively among the directory's
// entries. A file that is created gets its last component as written. Plain
// Linux paths work unchanged. A relative path is taken from the current
// directory.
#ifndef KELVOS_HOST_PATH_H_
#define KELVOS_HOST_PATH_H_

#include <span>
#include <string>
#include <string_view>

namespace host {

// Resolves dos_path to a host path. Every directory component must exist (exact
// name first, then case-insensitively); the last component must exist too
// unless for_create is true, in which case a missing last component is kept as
// written. Returns kDosOk, kDosFileNotFound (the last component is missing) or
// kDosPathNotFound (an unmapped drive, a missing directory, an empty path, or a
// name longer than the host accepts: never cut).
int ResolveDosPath(std::string_view dos_path, bool for_create, std::string* host_path);

// The part of a path after its last '\', '/' or ':' (the whole text if none).
std::string_view BaseName(std::string_view path);

// The host path of an existing file named by dos_path, made absolute (the
// current directory in front of a relative one); "" when it cannot be
// resolved.
std::string AbsoluteHostPath(std::string_view dos_path);

// The directory the running program was started from (where its executable
// lies); "" when the host cannot tell.
std::string ProgramDirectory();

// Looks for the file `name` (found in any letter case) in each of `dirs` in
// turn ("" is the current directory), then in each directory of the PATH
// environment variable (separated by ':'; an empty entry is the current
// directory). Returns the absolute host path of the first one that is a
// file, or "" when none is.
std::string FindInDirectories(std::string_view name, std::span<const std::string> dirs);

// Whether a program may update or append to the file dos_path names in
// place: true when it is no symbolic link, and when it is a chain of links
// each of which belongs to the running user or to root, ending in a file
// that belongs to one of them; false for any other link (one that anyone
// else could have planted, or that leads to someone else's file). True also
// when nothing is there: the open itself then tells.
bool LinkMayBeFollowed(std::string_view dos_path);

}  // namespace host

#endif  // KELVOS_HOST_PATH_H_
