/*
 * Writes lines of text through the current Env, keeping one handle from an opening call to Close;
 * each DOS code except that of the destructor's close goes through Check, which stops the program
 * on a failure.
 */
#include "host/text_file.h"

#include <string>

#include "host/dos_error.h"
#include "host/env.h"
#include "host/run_error.h"

namespace host {

namespace {

constexpr std::string_view kLineEnd = "\r\n";

// A transfer_result of 0 keeps the DOS code, and a drive that is not ready outranks both.
void Check(int dos_code, int transfer_result) {
  if (dos_code == kDosOk) return;
  if (dos_code == kDosDriveNotReady) RunError(kIoDriveNotReady);
  RunError(transfer_result != 0 ? transfer_result : dos_code);
}

}  // namespace

TextFile::~TextFile() {
  if (handle_ >= 0) CurrentEnv()->Close(handle_);
}

void TextFile::Rewrite(std::string_view dos_path) {
  if (handle_ >= 0) Close();
  int handle = -1;
  Check(CurrentEnv()->Create(dos_path, 0, &handle), 0);
  handle_ = handle;
}

void TextFile::RewriteAnew(std::string_view dos_path) {
  if (handle_ >= 0) Close();
  int handle = -1;
  Check(CreateAnew(CurrentEnv(), dos_path, &handle), 0);
  handle_ = handle;
}

void TextFile::WriteLine(std::string_view text) {
  if (handle_ < 0) RunError(kIoFileNotOpen);
  std::string line(text);
  line += kLineEnd;
  uint32_t done = 0;
  Check(CurrentEnv()->Write(handle_, line.data(), uint32_t(line.size()), &done), kIoDiskWrite);
  if (done != line.size()) RunError(kIoDiskWrite);  // the disk is full
}

void TextFile::Close() {
  if (handle_ < 0) RunError(kIoFileNotOpen);
  int handle = handle_;
  // Given up before the close is tried, so the destructor does not close the same handle again
  // after a failure.
  handle_ = -1;
  Check(CurrentEnv()->Close(handle), 0);
}

}  // namespace host
