// The per-node handoff file and the node suffix.
//
// KELVO1ST leaves the caller's upload area for KELVO2ND in "KELVO." + node
// suffix in the current directory:
//
//   offset  size  field
//   0       2     upload area, 16-bit unsigned, counted from 1; 0 = no answer
//
// Bytes after the first two are never read. Nothing deletes the file.
#ifndef KELVOS_FRAME_HANDOFF_H_
#define KELVOS_FRAME_HANDOFF_H_

#include <cstdint>
#include <string>

namespace frame {

// The node number in decimal padded with '0' to three characters ("001").
std::string NodeSuffix(uint8_t node);
// "KELVO." + NodeSuffix(node).
std::string HandoffFileName(uint8_t node);

// Creates the handoff file of this node anew with the one record. An I/O
// error is a run-time error stop.
void WriteHandoff(uint16_t area);

struct Handoff {
  uint16_t upload_area = 0;
  bool area_valid = false;  // 1 <= upload_area <= HighestFileArea
};
// Reads this node's handoff file. A missing file: ClearScreen, the message
// "ERROR - KELVO" + suffix + "does not exist in this directory" at row 8,
// column 7, attribute 15, and the end of the program (exit code 0). A file
// shorter than 2 bytes, or a failed close, is a run-time error stop.
Handoff ReadHandoff();

}  // namespace frame

#endif  // KELVOS_FRAME_HANDOFF_H_
