// The node's activity log: HOMEPATH + "ACTIVITY." + node suffix, a text file
// of the BBS with lines ended by CR LF. It is only appended to, never
// created: when it is missing, or a write fails, the lines are lost without
// a message and the run goes on.
#ifndef KELVOS_POST_ACTIVITY_LOG_H_
#define KELVOS_POST_ACTIVITY_LOG_H_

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

}  // namespace post

#endif  // KELVOS_POST_ACTIVITY_LOG_H_
