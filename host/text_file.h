// The run time's text files, written line by line: each line ends in CR LF,
// and every failure is a run-time error stop with its I/O error number (a
// drive that stops answering 150 + its critical error code, a failed or
// short write 101, a failed create or close its DOS code).
#ifndef KELVOS_HOST_TEXT_FILE_H_
#define KELVOS_HOST_TEXT_FILE_H_

#include <string_view>

namespace host {

class TextFile {
 public:
  TextFile() = default;
  // A file still open is closed without a check.
  ~TextFile();
  TextFile(const TextFile&) = delete;
  TextFile& operator=(const TextFile&) = delete;

  // Creates the file anew (an existing one is truncated).
  void Rewrite(std::string_view dos_path);
  // As Rewrite, for a file that must never be written through a symbolic
  // link in its place: host::CreateAnew.
  void RewriteAnew(std::string_view dos_path);
  // Writes text and the line end.
  void WriteLine(std::string_view text);
  void Close();

 private:
  int handle_ = -1;
};

}  // namespace host

#endif  // KELVOS_HOST_TEXT_FILE_H_
