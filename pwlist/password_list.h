// PASSWORD.TXT, BiModem's list of the password-protected files of the BBS,
// written into the current directory from a walk of the file database by
// key 4 (every file without the password flag before every file with it,
// each group in the order of the packed names).
//
// The file is a text file of lines ended by CR LF, without an end-of-file
// character: one line per listed file, its FileName as stored, ",", its
// Password in upper case; nothing else (no header, no blanks, an empty
// password leaves the line ending in the comma). It is empty when no listed
// file is met. It holds the download passwords in the clear, so it is created
// readable and writable by its owner only. It is written under a name of its
// own in the same directory and takes PASSWORD.TXT's place only when it is
// complete (a symbolic link there is replaced, not followed); a run that
// fails leaves the old list exactly as it was.
#ifndef KELVOS_PWLIST_PASSWORD_LIST_H_
#define KELVOS_PWLIST_PASSWORD_LIST_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "hostdb/file_db.h"

namespace pwlist {

inline constexpr std::string_view kPasswordListName = "PASSWORD.TXT";

// The upper-case form of a code page 437 character as the string module
// gives it: "a" to "z", and the accented small letters of 0x81 to 0xA7 to
// their capitals (or to the plain capital where the code page has none,
// 0x83 "a circumflex" to "A"); every other character stays.
uint8_t UpCase437(uint8_t ch);
std::string UpperCase437(std::string_view text);

// The line of a listed file, without its line end: FileName "," Password,
// the password as it stands in the record.
std::string PasswordLine(const hostdb::FileRecord& record);

// What the walk did: the lines written, and whether list_limit stopped it
// while key 4 held further protected files.
struct ListOutcome {
  uint32_t listed = 0;
  bool limit_reached = false;
};

// Opens the file database and writes PASSWORD.TXT from the walk by key 4,
// which starts at the first protected file (key 4 keeps them together, after
// every unprotected one) and looks at no more than list_limit records: every
// one of them that carries the password flag is listed, its password
// converted to upper case (in the record buffer too; the database is not
// changed). So the limit counts protected files, however many unprotected
// ones the database holds. An empty database is not an error: "No records
// available" blinks in the progress window and PASSWORD.TXT is neither
// created nor changed. A change another node makes during the walk loses the
// key's position; the walk finds it again from the last key it got and goes
// on, so the list is complete. The walk ends at the end of the index; any
// other failure of a step ends the program. A failure to create, write or
// replace the file is a run-time error stop.
ListOutcome WritePasswordList(uint16_t list_limit);

}  // namespace pwlist

#endif  // KELVOS_PWLIST_PASSWORD_LIST_H_
