// The files KELVO1ST leaves for the transfer: the handoff file for KELVO2ND
// and BiModem's download list.
//
// The download list, "BIMODEM." + node suffix in the current directory, is a
// text file of CR LF lines, one directory per line: for every file area the
// caller's security level may download from, in ascending order, its
// AreaPath1 (also when empty), then each of AreaPath2 to AreaPath4 that has
// more than 1 character.
#ifndef KELVOS_PRE_TRANSFER_FILES_H_
#define KELVOS_PRE_TRANSFER_FILES_H_

#include <cstdint>
#include <optional>
#include <string>

namespace pre {

// "BIMODEM." + NodeSuffix(node).
std::string DownloadListName(uint8_t node);

// Reads the chosen area's record for its upload directory (AreaPath1), writes
// the handoff file with the area and creates the download list anew from the
// security level in frame::bbs. Area 0 (no area chosen) has no record: the
// handoff file holds 0 and there is no upload directory. Every I/O error is a
// run-time error stop (a listed area beyond FILEAREA.DAT leaves the list
// incomplete).
std::optional<std::string> WriteTransferFiles(uint16_t area);

}  // namespace pre

#endif  // KELVOS_PRE_TRANSFER_FILES_H_
