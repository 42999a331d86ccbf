// The node's activity log: HOMEPATH + "ACTIVITY." + node suffix, a text file
// of the BBS with lines ended by CR LF. It is only appended to, never
// created: when it is missing, or a write fails, the lines are lost and the
// run goes on. The first time in a run that it cannot be opened, a notice
// on row 19 and the failure report (host/failure_report.h) tell the sysop.
#ifndef KELVOS_POST_ACTIVITY_LOG_H_
#define KELVOS_POST_ACTIVITY_LOG_H_

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace post {

// HOMEPATH + "ACTIVITY." + the node suffix.
std::string ActivityLogName();

// Appends the lines, each followed by CR LF (each cut to 255 characters).
// Writing starts at the end of the file, or at the first end-of-file mark
// (character 26) in its last 128 bytes, which is overwritten.
void AppendActivity(std::initializer_list<std::string_view> lines);

// "      * Upload cancelled by caller for file: " followed by the path.
void WriteCancelLine(std::string_view path);

// The two lines of an upload:
//   "      * File [" name "] UPLOADED via BiModem into " area name
//   "      - Desc: " description line
// upload_name is the name as the file database stores it (upper case), also
// for a file the database refused as a duplicate. The area name is the
// AreaName of file area `area`, read from FILEAREA.DAT once the log is open
// (OpenFileAreas: a FILEAREA.DAT that cannot be opened ends the program);
// when that area's record cannot be read, the name of area 1. FILEAREA.DAT
// is closed again after the lines.
void WriteUploadLines(std::string_view upload_name, uint16_t area,
                      std::string_view description_line);

// The line of a download:
//   "      * File [" name "] downloaded from (Area " area ") via BiModem (CPS = "
//   rate ")"
// name as in the transfer log; area the file's area number (0 when it is not
// in the file database); rate the RateText of cps.
void WriteDownloadLine(std::string_view download_name, uint16_t area, int16_t cps);

// The rate text of a transfer: cps in decimal, cut to its first four
// characters (12345 gives "1234", -100 gives "-100").
std::string RateText(int16_t cps);

}  // namespace post

#endif  // KELVOS_POST_ACTIVITY_LOG_H_
