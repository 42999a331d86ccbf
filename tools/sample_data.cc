// The contents of the sample BBS: its file areas, security levels, nodes,
// files on disk and the transfers of one call in BIMODEM.LOG.
#include <iterator>

#include "tools/sample_bbs.h"

namespace tools {

namespace {

// Area 2 has a second directory, so download lists of two lines per area
// and the area's further paths have something to show.
constexpr SampleArea kAreas[] = {
    {"General Files", "C:\\FILES\\GENERAL\\", ""},
    {"Games", "C:\\FILES\\GAMES\\", "C:\\FILES\\GAMES2\\"},
    {"Utilities", "C:\\FILES\\UTILS\\", ""},
    {"Sysop Only", "C:\\FILES\\SYSOP\\", ""},
    {"New Uploads", "C:\\FILES\\UPLOADS\\", ""},
};

// New callers see the general files and upload to area 5; regular callers
// also get games and utilities; the sysop has every area. Area 4 is the
// sysop's alone, so a run with another level has an area it may not use.
constexpr int kNewDownloads[] = {1};
constexpr int kNewUploads[] = {5};
constexpr int kRegularDownloads[] = {1, 2, 3};
constexpr int kRegularUploads[] = {1, 5};
constexpr int kSysopAreas[] = {1, 2, 3, 4, 5};
constexpr SampleLevel kLevels[] = {
    {"NEW", kNewDownloads, kNewUploads, 512},
    {"REGULAR", kRegularDownloads, kRegularUploads, 2048},
    {"SYSOP", kSysopAreas, kSysopAreas, 16384},
};

// Day number 34406 is 15 March 1994; 52330 seconds is 14:32:10. Record 0
// is the BBS's local node, nobody on line; node 3 is idle.
constexpr SampleNode kNodes[] = {
    {"", 0, 34406, 0},
    {kSampleCallerName, 2400, 34406, 52330},
    {"SUSAN ADLER", 9600, 34406, 51015},
    {"", 0, 34406, 0},
};

// SPACEWAR.ZIP is larger than LineSpeed x 3 (7200) bytes, so its upload
// earns one minute of time credit at 2400; the others earn none.
constexpr SampleFile kFiles[] = {
    {"C:\\FILES\\GENERAL\\WCGUIDE.TXT", 3400},        {"C:\\FILES\\GAMES\\TETRIX.ZIP", 6144},
    {"C:\\FILES\\GAMES2\\CHESS4.ZIP", 5000},          {"C:\\FILES\\UTILS\\PKZ204G.EXE", 4096},
    {"C:\\FILES\\SYSOP\\NODELIST.ZIP", 2048},         {"C:\\FILES\\UPLOADS\\SPACEWAR.ZIP", 9000},
    {"C:\\FILES\\UPLOADS\\QEDIT.ZIP", 2500},          {"C:\\FILES\\UPLOADS\\ASTRO.ZIP", 7300},
    {"C:\\FILES\\UPLOADS\\ABORT\\BIGDEMO.ZIP", 1024},
};

// One call: an upload with a description, a download, a cancelled upload
// (BiModem keeps the part it received in the abort directory), a
// password-protected upload without description (the caller is asked), a
// second download and an upload whose description is longer than the 60
// characters that are stored.
constexpr SampleTransfer kTransfers[] = {
    {'R', 'C', "C:\\FILES\\UPLOADS\\SPACEWAR.ZIP", "",
     "Space War 2.1 - two player space battle for EGA/VGA", 232},
    {'S', 'C', "C:\\FILES\\GAMES\\TETRIX.ZIP", "", "", 235},
    {'R', 'D', "C:\\FILES\\UPLOADS\\ABORT\\BIGDEMO.ZIP", "", "", 228},
    {'R', 'C', "C:\\FILES\\UPLOADS\\QEDIT.ZIP", "ORANGE", "", 230},
    {'S', 'C', "C:\\FILES\\UTILS\\PKZ204G.EXE", "", "", 229},
    {'R', 'C', "C:\\FILES\\UPLOADS\\ASTRO.ZIP", "",
     "Astronomy Lab 3.0 - star charts, planet positions and eclipse tables, any date", 231},
};

}  // namespace

std::span<const SampleArea> SampleAreas() { return kAreas; }
std::span<const SampleLevel> SampleLevels() { return kLevels; }
std::span<const SampleNode> SampleNodes() { return kNodes; }
std::span<const SampleFile> SampleFiles() { return kFiles; }
std::span<const SampleTransfer> SampleTransfers() { return kTransfers; }

}  // namespace tools
