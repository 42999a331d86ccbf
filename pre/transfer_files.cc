#include "pre/transfer_files.h"

#include "frame/config.h"
#include "frame/handoff.h"
#include "host/text_file.h"

namespace pre {

namespace {

using frame::bbs;

// AreaPath2 to AreaPath4 name a directory only with 2 characters or more.
constexpr size_t kShortestFurtherPath = 2;

void WriteDownloadList() {
  host::TextFile list;
  // Made anew, never through a symbolic link that stands in its place (the
  // link goes; one planted again meanwhile stops the run).
  list.RewriteAnew(DownloadListName(bbs.node_number));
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
  frame::WriteHandoff(area);
  WriteDownloadList();
  return upload_dir;
}

}  // namespace pre
