// The BBS's configuration files and environment variables.
//
// Four files of fixed-length records, the BBS's own: MAKEWILD.DAT (one main
// configuration record), NODEINFO.DAT (one record per node), FILEAREA.DAT (one
// record per file area) and SECLEVEL.DAT (one record per security level).
// Each record is kept as a byte image of its exact length; the accessors read
// the fields the suite uses at their offsets and every other byte is carried
// over unchanged. Text fields are length-prefixed: a field of n bytes holds at
// most n - 1 characters.
#ifndef KELVOS_FRAME_CONFIG_H_
#define KELVOS_FRAME_CONFIG_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "host/bytes.h"
#include "host/typed_file.h"

namespace frame {

// MAKEWILD.DAT, 5379 bytes:
//   offset  size  field
//   0       95    reserved
//   95      68    FileDbDir      text, "ALLFILES" is appended
//   163     68    UserDbDir      text, "ALLUSERS" is appended
//   231     68    NodeInfoDir    text, "NODEINFO.DAT" is appended
//   299     81    reserved
//   380     1     NetKind        0 = single user, else network locking driver
//   381     1     DbWriteMode    1 = flush always, 2 = journaled
//   382     412   reserved
//   794     1     DefaultNode    node number when WCNODEID is empty
//   795     6     reserved
//   801     2     HighestFileArea  areas are numbered 1..this
//   803     2     UserExtCount   4-byte entries at the end of a user record
//   805     4254  reserved
//   5059    1     DefaultPort    port number when WCPORTID is empty
//   5060    319   reserved
struct MainConfigRecord : host::ByteImage<5379> {
  // The fields, as the table above gives them.
  static constexpr host::TextField kFileDbDir{95, 68};
  static constexpr host::TextField kUserDbDir{163, 68};
  static constexpr host::TextField kNodeInfoDir{231, 68};
  static constexpr host::NumberField<uint8_t> kNetKind{380};
  static constexpr host::NumberField<uint8_t> kDbWriteMode{381};
  static constexpr host::NumberField<uint8_t> kDefaultNode{794};
  static constexpr host::NumberField<uint16_t> kHighestFileArea{801};
  static constexpr host::NumberField<uint16_t> kUserExtCount{803};
  static constexpr host::NumberField<uint8_t> kDefaultPort{5059};

  std::string FileDbDir() const { return Get(kFileDbDir); }
  std::string UserDbDir() const { return Get(kUserDbDir); }
  std::string NodeInfoDir() const { return Get(kNodeInfoDir); }
  uint8_t NetKind() const { return Get(kNetKind); }
  uint8_t DbWriteMode() const { return Get(kDbWriteMode); }
  uint8_t DefaultNode() const { return Get(kDefaultNode); }
  uint16_t HighestFileArea() const { return Get(kHighestFileArea); }
  uint16_t UserExtCount() const { return Get(kUserExtCount); }
  uint8_t DefaultPort() const { return Get(kDefaultPort); }
  // Setters, for tools that make configuration files.
  void SetFileDbDir(std::string_view v) { Set(kFileDbDir, v); }
  void SetUserDbDir(std::string_view v) { Set(kUserDbDir, v); }
  void SetNodeInfoDir(std::string_view v) { Set(kNodeInfoDir, v); }
  void SetNetKind(uint8_t v) { Set(kNetKind, v); }
  void SetDbWriteMode(uint8_t v) { Set(kDbWriteMode, v); }
  void SetDefaultNode(uint8_t v) { Set(kDefaultNode, v); }
  void SetHighestFileArea(uint16_t v) { Set(kHighestFileArea, v); }
  void SetUserExtCount(uint16_t v) { Set(kUserExtCount, v); }
  void SetDefaultPort(uint8_t v) { Set(kDefaultPort, v); }
};

// NODEINFO.DAT record n belongs to node n, 238 bytes:
//   offset  size  field
//   0       15    reserved
//   15      32    CallerName     text
//   47      2     ListLimit      16-bit unsigned (KELVOPW, record 0)
//   49      69    reserved
//   118     4     LineSpeed      int32, speed of the current call
//   122     12    reserved
//   134     2     TimeBaseDate   day number of the node's time base
//   136     4     TimeBaseTime   int32 seconds since midnight, 0..86399
//   140     98    reserved
struct NodeInfoRecord : host::ByteImage<238> {
  // The fields, as the table above gives them.
  static constexpr host::TextField kCallerName{15, 32};
  static constexpr host::NumberField<uint16_t> kListLimit{47};
  static constexpr host::NumberField<int32_t> kLineSpeed{118};
  static constexpr host::NumberField<uint16_t> kTimeBaseDate{134};
  static constexpr host::NumberField<int32_t> kTimeBaseTime{136};

  std::string CallerName() const { return Get(kCallerName); }
  uint16_t ListLimit() const { return Get(kListLimit); }
  int32_t LineSpeed() const { return Get(kLineSpeed); }
  uint16_t TimeBaseDate() const { return Get(kTimeBaseDate); }
  int32_t TimeBaseTime() const { return Get(kTimeBaseTime); }
  void SetTimeBaseDate(uint16_t v) { Set(kTimeBaseDate, v); }
  void SetTimeBaseTime(int32_t v) { Set(kTimeBaseTime, v); }
  void SetCallerName(std::string_view v) { Set(kCallerName, v); }
  void SetListLimit(uint16_t v) { Set(kListLimit, v); }
  void SetLineSpeed(int32_t v) { Set(kLineSpeed, v); }
};

// FILEAREA.DAT record k describes file area k + 1, 303 bytes:
//   offset  size  field
//   0       31    AreaName
//   31      68    AreaPath1      upload directory of the area
//   99      68    AreaPath2      ignored when shorter than 2 characters
//   167     68    AreaPath3
//   235     68    AreaPath4
struct FileAreaRecord : host::ByteImage<303> {
  // The fields, as the table above gives them.
  static constexpr host::TextField kAreaName{0, 31};
  // n = 1..4
  static constexpr host::TextField AreaPathField(int n) { return {31 + size_t(n - 1) * 68, 68}; }

  std::string AreaName() const { return Get(kAreaName); }
  std::string AreaPath(int n) const { return Get(AreaPathField(n)); }
  void SetAreaName(std::string_view v) { Set(kAreaName, v); }
  void SetAreaPath(int n, std::string_view v) { Set(AreaPathField(n), v); }
};

// SECLEVEL.DAT, one record per security level, 592 bytes:
//   offset  size  field
//   0       156   LevelName (text from offset 0), then reserved
//   156     126   DownloadAreas  area set
//   282     126   UploadAreas    area set
//   408     182   reserved
//   590     2     KbLimit        16-bit unsigned, units of 1024 bytes
struct SecurityLevelRecord : host::ByteImage<592> {
  // The fields, as the table above gives them.
  static constexpr host::TextField kLevelName{0, 156};
  static constexpr size_t kDownloadAreasAt = 156;  // area sets of kAreaSetBytes
  static constexpr size_t kUploadAreasAt = 282;
  static constexpr host::NumberField<uint16_t> kKbLimit{590};

  // The level name: a text from offset 0, its length byte taken as it stands
  // (the span is 156 bytes, so any length fits).
  std::string LevelName() const { return Get(kLevelName); }
  const uint8_t* DownloadAreas() const { return data() + kDownloadAreasAt; }
  const uint8_t* UploadAreas() const { return data() + kUploadAreasAt; }
  uint16_t KbLimit() const { return Get(kKbLimit); }
  void SetLevelName(std::string_view v) { Set(kLevelName, v); }
  uint8_t* DownloadAreas() { return data() + kDownloadAreasAt; }
  uint8_t* UploadAreas() { return data() + kUploadAreasAt; }
  void SetKbLimit(uint16_t v) { Set(kKbLimit, v); }
};

inline constexpr size_t kAreaSetBytes = 126;
// Area a belongs to a 126-byte set when bit (a + 8) mod 8 of byte
// (a + 8) div 8 is 1; only areas 1..999 can belong to one.
bool InAreaSet(const uint8_t* set, int area);
// Puts area into a 126-byte set (the bit InAreaSet tests); areas outside
// 1..999 are left out.
inline void AddToAreaSet(uint8_t* set, int area) {
  if (area < 1 || area > 999) return;
  set[(area + 8) / 8] |= uint8_t(1u << ((area + 8) % 8));
}

// The configuration a program has read; one instance per run.
struct Bbs {
  std::string home_path;
  uint8_t node_number = 0;
  uint8_t port_number = 0;
  MainConfigRecord main_config;
  NodeInfoRecord node_record;
  std::string caller_name;
  uint16_t line_speed = 0;  // low 16 bits of LineSpeed (KELVO1ST)
  FileAreaRecord file_area;
  SecurityLevelRecord security_level;
  host::TypedFile main_config_file{MainConfigRecord::kSize};
  host::TypedFile node_info_file{NodeInfoRecord::kSize};
  host::TypedFile file_area_file{FileAreaRecord::kSize};
  host::TypedFile security_level_file{SecurityLevelRecord::kSize};
};
extern Bbs bbs;

// Node number from a WCNODEID or WCPORTID text: empty gives if_empty; a text
// that is not a signed 16-bit decimal number gives if_invalid; otherwise the
// low 8 bits of the number ("300" 44, "-1" 255).
uint8_t NumberFromText(std::string_view text, uint8_t if_empty, uint8_t if_invalid);

void ReadHomePath();

// The settings to check when a step fails, for the failure report
// (host/failure_report.h): HOMEPATH with its value and what is wrong with
// it; WCNODEID with its value, the node it gave and `what` the failure says.
std::string HomePathHint();
std::string NodeNumberHint(std::string_view what);
void LoadMainConfig();
void ReadNodeNumber();
void ReadPortNumber();
void LoadNodeInfo();
// Moves this node's time base forward by the upload time credit for a file of
// file_size bytes and writes the node record back.
void CreditUploadTime(int32_t file_size);
void OpenFileAreas();
// Reads the record of file area `area` (1-based) into bbs.file_area; a
// failure is a run-time error stop.
void ReadFileArea(uint16_t area);
// Finds the record of level_name in SECLEVEL.DAT and keeps it in
// bbs.security_level (an empty level when none matches).
void FindSecurityLevel(std::string_view level_name);

}  // namespace frame

#endif  // KELVOS_FRAME_CONFIG_H_
