// BiModem's transfer log, BIMODEM.LOG: one fixed-length record per file that
// BiModem transferred during the call, in file order.
//
// TransferLogRecord, 236 bytes, little-endian:
//   offset  size  field
//   0       8     reserved
//   8       1     Direction     'R' the BBS received the file (upload),
//                               'S' the BBS sent it (download), else ignored
//   9       79    PathField     full path; ends at the first ',', NUL or space,
//                               or fills all 79; after a ',' comes the password
//   88      1     Status        'D' or 'A': the transfer was cancelled
//   89      80    Description   padded with spaces or NULs
//   169     2     Cps           characters per second, signed 16-bit
//   171     65    reserved
//
// Positions inside PathField and Description count from 1 (offset 9 is
// PathField position 1, offset 89 is Description position 1).
#ifndef KELVOS_POST_TRANSFER_LOG_H_
#define KELVOS_POST_TRANSFER_LOG_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "host/bytes.h"

namespace post {

inline constexpr size_t kPathFieldOffset = 9;
inline constexpr size_t kPathFieldSize = 79;
inline constexpr size_t kDescriptionOffset = 89;
inline constexpr size_t kDescriptionSize = 80;
// The part of a description that is stored with an upload.
inline constexpr size_t kDescriptionLineMax = 60;

struct TransferLogRecord : host::ByteImage<236> {
  uint8_t Direction() const { return U8(8); }
  const uint8_t* PathField() const { return data() + kPathFieldOffset; }
  uint8_t Status() const { return U8(88); }
  const uint8_t* Description() const { return data() + kDescriptionOffset; }
  int16_t Cps() const { return I16(169); }
  // Setters, for tests and tools that write logs.
  void SetDirection(uint8_t v) { SetU8(8, v); }
  void SetStatus(uint8_t v) { SetU8(88, v); }
  void SetCps(int16_t v) { SetU16(169, uint16_t(v)); }
  // Copies text into the field (cut to its size); the rest of the field is
  // filled with `pad`.
  void SetPathField(std::string_view text, uint8_t pad = 0);
  void SetDescription(std::string_view text, uint8_t pad = ' ');
};

// One record taken apart.
struct ParsedTransfer {
  std::string path;      // 1..79 characters
  std::string name;      // the path after its last '\', ':' or '/'
  std::string password;  // empty unless has_password
  bool has_password = false;
  std::string description;  // up to 80 characters, spaces and NULs inside kept
  // The part of the description stored with an upload, up to 60 characters;
  // empty when the description is.
  std::string description_line;
  uint8_t direction = 0;
  uint8_t status = 0;
  int16_t cps = 0;
};

// Opens the log named by path read-only, others may read and write it.
// Returns only when the log is open and holds at least one whole record;
// otherwise it clears the screen, writes "Error " at row 20, column 1,
// attribute 12 and "Can't open or find the BIMODEM.LOG file - aborting." at
// row 20, column 7, attribute 15, and ends the program with exit code 0.
void OpenTransferLog(std::string_view path);

// Reads the next record. False at the end of the log (no record, or only a
// part of one, is left) and on a read error; the record loop ends there.
bool ReadTransferRecord(TransferLogRecord* record);

// Closes the log; returns the I/O result.
int CloseTransferLog();

// Takes a record apart (pure):
// - path: PathField up to the first ',', NUL or space from position 2 on
//   (position 1 is always part of it), or all 79 characters;
// - password: only when the path ended at a ','; from there to the next NUL
//   or space or to position 79; it may be empty;
// - description: Description up to its last character that is neither a
//   space nor a NUL;
// - description line: the whole description when it has at most 60
//   characters; otherwise the description cut before its last space or NUL
//   in positions 2..61, with the spaces before that break removed (at least
//   one character is kept). A description of more than 60 characters with no
//   space or NUL in positions 2..61 has no word break: its line is the first
//   60 characters (a hard break), so a line never exceeds 60 characters.
ParsedTransfer ParseTransfer(const TransferLogRecord& record);

}  // namespace post

#endif  // KELVOS_POST_TRANSFER_LOG_H_
