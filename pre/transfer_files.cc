#include "pre/transfer_files.h"

#include "frame/config.h"
#include "frame/handoff.h"
#include "host/dos_error.h"
#include "host/path.h"
#include "host/text_file.h"
#include "host/typed_file.h"

namespace pre {

namespace {

using frame::bbs;

// AreaPath2 to AreaPath4 name a directory only with 2 characters or more.
constexpr size_t kShortestFurtherPath = 2;

// A file made anew never writes through a symbolic link that stands in its
// place: the link goes, and the file is made in its place. A link that
// cannot be removed refuses the write (a run-time error stop).
void ClearLinkFor(const std::string& name) {
  if (!host::RemoveLinkInPlace(name)) host::IoCheck(host::kDosAccessDenied);
}

void WriteDownloadList() {
  host::TextFile list;
  ClearLinkFor(DownloadListName(bbs.node_number));
  list.Rewrite(DownloadListName(bbs.node_number));
  for (uint32_t a = 1; a <= bbs.main_config.HighestFileArea(); ++a) {
    if (!frame::InAreaSet(bbs.security_level.DownloadAreas(), int(a))) continue;
    frame::ReadFileArea(uint16_t(a));
    list.WriteLine(bbs.file_area.AreaPath(1));
    for (int n = 2; n <= 4; ++n) {
      std::string path = bbs.file_area.AreaPath(n);
      if (path.size() >= kShortestFurtherPath) list.WriteLine(path);
    }
  }
  list.Close();
}

}  // namespace

std::string DownloadListName(uint8_t node) { return "BIMODEM." + frame::NodeSuffix(node); }

std::optional<std::string> WriteTransferFiles(uint16_t area) {
  std::optional<std::string> upload_dir;
  if (area != 0) {
    frame::ReadFileArea(area);
    upload_dir = bbs.file_area.AreaPath(1);
  }
  ClearLinkFor(frame::HandoffFileName(bbs.node_number));
  frame::WriteHandoff(area);
  WriteDownloadList();
  return upload_dir;
}

}  // namespace pre
