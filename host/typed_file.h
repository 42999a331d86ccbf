// The run time's typed files: files of fixed-length records opened in the
// program's current file mode, with the I/O result of each operation.
//
// Every operation returns its I/O result: 0 on success, the DOS error code of
// a failed open, kIoDiskRead for a read past the end or short, kIoDiskWrite
// for a write that could not be completed, kIoFileNotOpen when the file is not
// open. A program that does not handle the result itself passes it to
// IoCheck, which makes a non-zero result a run-time error stop.
#ifndef KELVOS_HOST_TYPED_FILE_H_
#define KELVOS_HOST_TYPED_FILE_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace host {

// The DOS open mode of Reset; 2 (read/write, compatibility) at start, as the
// run time has it until a program sets another.
extern uint8_t file_mode;

class TypedFile {
 public:
  explicit TypedFile(size_t record_length) : record_length_(record_length) {}
  ~TypedFile();
  TypedFile(const TypedFile&) = delete;
  TypedFile& operator=(const TypedFile&) = delete;

  // Names the file (a DOS path text) for the next Reset or Rewrite.
  void Assign(std::string_view name) { name_ = name; }
  const std::string& name() const { return name_; }
  // Opens the existing file in file_mode at record 0; an open file is closed
  // first.
  int Reset();
  // Creates the file anew (an existing one is truncated), read/write.
  int Rewrite();
  // As Rewrite, for a file that must never be written through a symbolic
  // link in its place: host::CreateAnew.
  int RewriteAnew();
  // Positions at record `record` (counted from 0).
  int Seek(int64_t record);
  // Reads one whole record into `record` (record_length bytes).
  int Read(void* record);
  // Writes one whole record.
  int Write(const void* record);
  int Close();
  bool is_open() const { return handle_ >= 0; }
  size_t record_length() const { return record_length_; }

 private:
  std::string name_;
  size_t record_length_;
  int handle_ = -1;
};

// Run-time I/O check: RunError(io_result) when it is not 0.
void IoCheck(int io_result);

}  // namespace host

#endif  // KELVOS_HOST_TYPED_FILE_H_
