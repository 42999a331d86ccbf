// The sample BBS: a small, complete node set-up on which the suite's programs
// can be run and tried out.
//
// The sample lies in one host directory, which is the BBS's drive C: (mapped
// with KELVOS_DRIVE_C) and also its home directory (HOMEPATH "C:\"), so every
// path inside the BBS's files is a DOS path such as C:\FILES\GAMES\ and stays
// short whatever the host directory is called. The programs are run with that
// directory as their current directory (the handoff file KELVO.001 lies there).
//
//   MAKEWILD.DAT           main configuration, 5 file areas, node 1, port 1
//   NODES\NODEINFO.DAT     nodes 0 to 3; the caller on node 1
//   FILEAREA.DAT           the 5 file areas; their directories below FILES\ (C:\FILES\GAMES\ ...)
//   SECLEVEL.DAT           3 security levels
//   ACTIVITY.001           node 1's activity log, empty
//   KELVO.001              handoff file: uploads go to area 5
//   DATA\ALLFILES.*        the file database: the files of the areas, some
//                          with passwords, one rejected by the scan
//   DATA\ALLUSERS.*        the user database: the caller on node 1 and a few
//                          more users, with extension entries
//   BIMODEM\BIMODEM.LOG    uploads, downloads and a cancelled upload
//   BIMODEM\BIMODEM.CFG    BiModem's configuration as the previous call left it
//   FILES\...              the transferred files and a few more
//   SCANFILE.BAT           the sysop's scanner: rejects every file whose
//                          name holds VIRUS (any case) by writing SCANFILE.BAD
#ifndef KELVOS_TOOLS_SAMPLE_BBS_H_
#define KELVOS_TOOLS_SAMPLE_BBS_H_

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tools {

// The node the sample runs as, and its serial port.
inline constexpr uint8_t kSampleNode = 1;
inline constexpr uint8_t kSamplePort = 1;
// The caller on line at node 1.
inline constexpr std::string_view kSampleCallerName = "WALTER PENROSE";
// The caller's security level (its record in SECLEVEL.DAT).
inline constexpr std::string_view kSampleCallerLevel = "REGULAR";
// The area the caller chose for uploads (the handoff file).
inline constexpr uint16_t kSampleUploadArea = 5;
inline constexpr std::string_view kSampleHomePath = "C:\\";
inline constexpr std::string_view kSampleLogPath = "C:\\BIMODEM\\BIMODEM.LOG";
inline constexpr std::string_view kSampleBiModemConfigPath = "C:\\BIMODEM\\BIMODEM.CFG";

// One file area (FILEAREA.DAT record area - 1).
struct SampleArea {
  std::string_view name;
  std::string_view path1;  // DOS path with a final '\'
  std::string_view path2;  // "" when the area has one directory
};
// One security level (SECLEVEL.DAT, in this order).
struct SampleLevel {
  std::string_view name;
  std::span<const int> download_areas;
  std::span<const int> upload_areas;
  uint16_t kb_limit;
};
// One node record (NODEINFO.DAT record n is node n).
struct SampleNode {
  std::string_view caller_name;  // "" when nobody is on line
  int32_t line_speed;
  uint16_t time_base_date;  // day number
  int32_t time_base_time;   // seconds since midnight
};
// One file on disk, below the sample's drive C:.
struct SampleFile {
  std::string_view path;  // DOS path
  int32_t size;
};
// One BIMODEM.LOG record.
struct SampleTransfer {
  char direction;  // 'R' upload, 'S' download
  char status;     // 'D' cancelled, 'C' completed
  std::string_view path;
  std::string_view password;  // "" when the file has none
  std::string_view description;
  int16_t cps;
};

// One record of the file database (ALLFILES), for a file on disk.
struct SampleDbFile {
  std::string_view path;  // DOS path, one of SampleFiles(); the record's name is its last part
  uint16_t area;
  std::string_view password;  // "" when the file has none
  bool rejected;              // rejected by the sysop's scan when it was uploaded
  std::string_view uploader;  // "" for the sysop's own files
  std::string_view description;
  uint16_t file_date;  // day number of the file on disk
  int32_t file_time;   // seconds since midnight
  uint16_t last_date;  // day number: added or last downloaded
  int32_t last_time;
  uint16_t download_count;
  std::array<std::string_view, 6> keywords;  // "" for an empty place
};

// One record of the user database (ALLUSERS).
struct SampleUser {
  std::string_view name;
  std::string_view level;        // a LevelName of SECLEVEL.DAT
  std::string_view second_name;  // "" for none
  uint16_t key3_value;
  uint16_t call_minutes;
  uint16_t uploads, downloads;
  int32_t upload_kb, download_kb;
};

std::span<const SampleArea> SampleAreas();
std::span<const SampleUser> SampleUsers();
std::span<const SampleLevel> SampleLevels();
std::span<const SampleNode> SampleNodes();
std::span<const SampleFile> SampleFiles();
std::span<const SampleTransfer> SampleTransfers();
std::span<const SampleDbFile> SampleDbFiles();
// The file database, in the main configuration's FileDbDir.
inline constexpr std::string_view kSampleFileDbName = "C:\\DATA\\ALLFILES";
// The user database, in the main configuration's UserDbDir; its records
// carry kSampleUserExtCount extension entries, entry i of user u holding the
// bytes 'E', 'X', u, i (u counted from 1 in SampleUsers order, i from 0).
inline constexpr std::string_view kSampleUserDbName = "C:\\DATA\\ALLUSERS";
inline constexpr uint16_t kSampleUserExtCount = 4;
// Record 0 of NODEINFO.DAT: the number of file records KELVOPW walks.
inline constexpr uint16_t kSampleListLimit = 1000;
// The caller's CallMinutes, which KELVO1ST passes on to BiModem.
inline constexpr int kSampleCallMinutes = 45;
// BiModem's configuration as the node's previous call left it: the sysop's
// (4 hours, the SYSOP level's byte limit, 9600 bps, uploads to area 4);
// KELVO1ST sets it up for the sample's caller. The caller gets 30 seconds
// to start BiModem.
inline constexpr uint16_t kSamplePreviousCallMinutes = 240;
inline constexpr int32_t kSamplePreviousLineSpeed = 9600;
inline constexpr uint16_t kSamplePreviousUploadArea = 4;
inline constexpr int16_t kSampleStartSeconds = 30;

// The second node's BiModem log when the sample has two nodes or more: a
// download of TETRIX.ZIP, the file node 1's caller downloads too.
inline constexpr std::string_view kSampleNode2LogPath = "C:\\NODE002\\BIMODEM.LOG";
// The net kinds kelvos-mkbbs makes: 0, one program at a time (no locks),
// and 2, shared (the node number from WCNODEID, the host's locks).
inline constexpr uint8_t kSampleSingleUser = 0;
inline constexpr uint8_t kSampleShared = 2;
inline constexpr int kSampleMaxNodes = 250;

// What each net kind the sample can be made with means, one line each.
std::string NetKindMeaning(uint8_t net_kind);

// A made sample.
struct SampleBbs {
  // Given to MakeSampleBbs: NetKind of MAKEWILD.DAT (kSampleSingleUser or
  // kSampleShared) and the nodes 1..nodes that get their own files
  // (ACTIVITY.nnn, KELVO.nnn, a record in NODEINFO.DAT); more than one only
  // when shared. The dialogue files are those the engine makes for the net
  // kind (shared: a slot for every node 0 to 250, as every program of net
  // kind 2 has them).
  uint8_t net_kind = kSampleSingleUser;
  int nodes = 1;
  std::string dir;  // absolute host directory: drive C:, home, current directory
  // "NAME=value": what the programs are to be run with; COMSPEC (the
  // kelvos-comspec beside the running program) only when that is there.
  std::vector<std::string> env;
};

// Writes the sample BBS into dir (made when missing); files of an earlier
// sample are replaced. On failure returns false with a one-line reason.
// The file database is written through the suite's own file database
// operations: the filer is started and ended for it (the program's screen
// and exit chain), and a failure of the filer ends the program as the
// suite's programs end (FatalError).
bool MakeSampleBbs(std::string_view dir, SampleBbs* bbs, std::string* error);

// The upload and download figures of the sample's caller as the user
// database of the sample in dir holds them, one line ("WALTER PENROSE:
// uploads 3 files 120 KB, downloads ..."); false with a one-line reason
// when they cannot be read. Reads through the suite's own user database
// operations (the filer started and ended for it).
bool CallerStatistics(std::string_view dir, std::string* line, std::string* error);

// BiModem's part of the call, on a sample made before: the caller's uploads
// received into UploadDir of BiModem's configuration (the cancelled one into
// AbortDir), as KELVO1ST has set them for the call, and BIMODEM.LOG naming
// them there. MakeSampleBbs has done the same for the sample's upload area.
// On failure returns false with a one-line reason.
bool WriteCallTransfer(std::string_view dir, std::string* error);

// The host path of a DOS path on the sample's drive C:.
std::string SampleHostPath(const SampleBbs& bbs, std::string_view dos_path);

// The sample's scanner, run by kelvos-comspec with the upload's path as $1.
extern const std::string_view kSampleScanBatch;

// One line of what the file database in dir holds of the file `name`: area,
// size, uploader, flags, password, description and download count; false with a one-line
// reason when the name is not there or the database cannot be read.
bool FileRecordLine(std::string_view dir, std::string_view name, std::string* line,
                    std::string* error);

// What kelvos-mkbbs prints: comment lines ("# ...": the net kind and what it
// means, the other nodes' command lines), one "export NAME=value" line per
// variable, then the command line that runs KELVO2ND on the sample's log
// from its directory.
std::string RunInstructions(const SampleBbs& bbs);

// word quoted for the POSIX shell (unchanged when it needs no quotes).
std::string ShellQuote(std::string_view word);

}  // namespace tools

#endif  // KELVOS_TOOLS_SAMPLE_BBS_H_
