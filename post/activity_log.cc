#include "post/activity_log.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include "frame/config.h"
#include "frame/console.h"
#include "frame/handoff.h"
#include "host/dos_error.h"
#include "host/env.h"

namespace post {

namespace {

// A DOS text file may end in a Ctrl-Z mark; appending looks for one in the
// last block of 128 bytes, as the run time's append does.
constexpr uint8_t kEndOfFileMark = 26;
constexpr int64_t kEofBlock = 128;

// The position at which appending starts: the first end-of-file mark of the
// last block, else the end. False when the file cannot be examined.
bool AppendPosition(host::Env* env, int handle, int64_t* position) {
  int64_t end = 0;
  if (env->Seek(handle, 0, host::kSeekEnd, &end) != host::kDosOk) return false;
  int64_t start = std::max<int64_t>(0, end - kEofBlock);
  uint8_t block[kEofBlock];
  uint32_t done = 0;
  int64_t at = 0;
  if (env->Seek(handle, start, host::kSeekSet, &at) != host::kDosOk ||
      env->Read(handle, block, uint32_t(end - start), &done) != host::kDosOk) {
    return false;
  }
  const uint8_t* mark = std::find(block, block + done, kEndOfFileMark);
  *position = mark == block + done ? end : start + (mark - block);
  return env->Seek(handle, *position, host::kSeekSet, &at) == host::kDosOk;
}

}  // namespace

std::string ActivityLogName() {
  return frame::bbs.home_path + "ACTIVITY." + frame::NodeSuffix(frame::bbs.node_number);
}

void AppendActivity(std::initializer_list<std::string_view> lines) {
  host::Env* env = host::CurrentEnv();
  int handle = -1;
  if (env->Open(ActivityLogName(), host::kOpenReadWrite | host::kShareDenyNone, &handle) !=
      host::kDosOk) {
    return;
  }
  int64_t position = 0;
  if (AppendPosition(env, handle, &position)) {
    for (std::string_view line : lines) {
      std::string text(line.substr(0, frame::kMaxText));
      text += "\r\n";
      uint32_t done = 0;
      if (env->Write(handle, text.data(), uint32_t(text.size()), &done) != host::kDosOk ||
          done != text.size()) {
        break;
      }
    }
  }
  env->Close(handle);
}

void WriteCancelLine(std::string_view path) {
  std::string line = "      * Upload cancelled by caller for file: ";
  line += path;
  AppendActivity({line});
}

}  // namespace post
