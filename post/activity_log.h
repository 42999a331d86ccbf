// The node's activity log: HOMEPATH + "ACTIVITY." + node suffix, a text file
// of the BBS with lines ended by CR LF. It is only appended to, never
// created: when it is missing, the lines are lost and the run goes on; the
// first time in a run that it cannot be opened, a notice on row 19 and the
// failure report (host/failure_report.h) tell the sysop. When the lines
// cannot be written whole (a full disk), the log is put back as it was (the
// bytes overwritten and its length) and "Error " and "Activity lines not
// written to " + the name show on row 14; a log that is a symbolic link is
// followed only as host::LinkMayBeFollowed allows, else nothing is written
// and "Not a link to follow: " + the name shows there. Either way the run
// goes on.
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
// (character 26) in its last 128 bytes, which is overwritten. The log is
// opened at the first append of a run that finds it and held open until
// CloseActivityLog; each append writes at the file's end as it is then.
void AppendActivity(std::initializer_list<std::string_view> lines);

// Closes the log the run holds open (none: nothing); the run's end.
void CloseActivityLog();

// A text taken from the transfer log as the activity log shows it: every
// control character (below 32, and 127) as '?', so that no byte of the log
// can split a line of the BBS's log or act on the terminal of a sysop who
// views it. Other characters (code page 437) are kept.
std::string VisibleText(std::string_view text);

// "      * Upload cancelled by caller for file: " followed by the path (as
// VisibleText).
void WriteCancelLine(std::string_view path);

// The upload area's name, read the first time the upload lines of a run
// are written, and kept for the rest of the run.
struct AreaNameCache {
  bool read = false;
  std::string name;
};

// The two lines of an upload:
//   "      * File [" name "] UPLOADED via BiModem into " area name
//   "      - Desc: " description line
// upload_name is the name as the file database stores it (upper case), also
// for a file the database refused as a duplicate, written as VisibleText;
// the description line is written as given (the caller makes one from the
// log visible; one the caller typed keeps its characters). The area name is
// the AreaName of file area `area`, read from FILEAREA.DAT once the log is
// open, the first time for `cache` (OpenFileAreas: a FILEAREA.DAT that
// cannot be opened ends the program); when that area's record cannot be
// read, the name of area 1. FILEAREA.DAT is closed again after the lines.
void WriteUploadLines(std::string_view upload_name, uint16_t area,
                      std::string_view description_line, AreaNameCache* cache);

// The line of a download:
//   "      * File [" name "] downloaded from (Area " area ") via BiModem (CPS = "
//   rate ")"
// name as in the transfer log (as VisibleText); area the file's area number (0 when it is not
// in the file database); rate the RateText of cps.
void WriteDownloadLine(std::string_view download_name, uint16_t area, int16_t cps);

// The rate text of a transfer: cps in decimal, cut to its first four
// characters (12345 gives "1234", -100 gives "-100").
std::string RateText(int16_t cps);

}  // namespace post

#endif  // KELVOS_POST_ACTIVITY_LOG_H_
