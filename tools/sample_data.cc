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
// earns one minute of time credit at 2400; the others earn none. QEdit.zip
// lies on disk in the letters the caller gave it.
constexpr SampleFile kFiles[] = {
    {"C:\\FILES\\GENERAL\\WCGUIDE.TXT", 3400},  {"C:\\FILES\\GENERAL\\BBSLIST.TXT", 1800},
    {"C:\\FILES\\GAMES\\TETRIX.ZIP", 6144},     {"C:\\FILES\\GAMES\\DUNGEON.ZIP", 4500},
    {"C:\\FILES\\GAMES2\\CHESS4.ZIP", 5000},    {"C:\\FILES\\UTILS\\PKZ204G.EXE", 4096},
    {"C:\\FILES\\UTILS\\DISKFIX.ZIP", 3000},    {"C:\\FILES\\SYSOP\\NODELIST.ZIP", 2048},
    {"C:\\FILES\\UPLOADS\\FREEGAME.ZIP", 2200}, {"C:\\FILES\\UPLOADS\\MODEMFAQ.TXT", 2600},
    {"C:\\FILES\\UPLOADS\\SPACEWAR.ZIP", 9000}, {"C:\\FILES\\UPLOADS\\QEdit.zip", 2500},
    {"C:\\FILES\\UPLOADS\\ASTRO.ZIP", 7300},    {"C:\\FILES\\UPLOADS\\ABORT\\BIGDEMO.ZIP", 1024},
    {"C:\\FILES\\UPLOADS\\VIRUSDMO.ZIP", 1500},
};

// One call: an upload with a description, a download, a cancelled upload
// (BiModem keeps the part it received in the abort directory), a
// password-protected upload without description (the caller is asked), a
// second download, an upload whose description is longer than the 60
// characters that are stored, and an upload that the sample's scanner
// rejects (its name holds VIRUS). BiModem writes the names as the caller typed
// them: a download and an upload in mixed case.
constexpr SampleTransfer kTransfers[] = {
    {'R', 'C', "C:\\FILES\\UPLOADS\\SPACEWAR.ZIP", "",
     "Space War 2.1 - two player space battle for EGA/VGA", 232},
    {'S', 'C', "C:\\FILES\\GAMES\\Tetrix.zip", "", "", 235},
    {'R', 'D', "C:\\FILES\\UPLOADS\\ABORT\\BIGDEMO.ZIP", "", "", 228},
    {'R', 'C', "C:\\FILES\\UPLOADS\\QEdit.zip", "ORANGE", "", 230},
    {'S', 'C', "C:\\FILES\\UTILS\\PKZ204G.EXE", "", "", 229},
    {'R', 'C', "C:\\FILES\\UPLOADS\\ASTRO.ZIP", "",
     "Astronomy Lab 3.0 - star charts, planet positions and eclipse tables, any date", 231},
    {'R', 'C', "C:\\FILES\\UPLOADS\\VIRUSDMO.ZIP", "",
     "Virus demo - a test file the scanner rejects", 233},
};

// The file database before the call: the files of every area, the BBS's own
// (no uploader) and earlier callers' uploads; three with a download
// password, one that the scan rejected. The call's downloads are here, its
// uploads are not. Day numbers: 34273 is 2 November 1993, 34321 20 December
// 1993, 34346 14 January 1994, 34368 5 February 1994, 34391 28 February,
// 34392 1 March, 34398 7 March, 34400 9 March, 34401 10 March, 34403 12
// March and 34406 15 March 1994.
constexpr SampleDbFile kDbFiles[] = {
    {"C:\\FILES\\GENERAL\\WCGUIDE.TXT",
     1,
     "",
     false,
     "",
     "The caller's guide to this BBS - commands and menus",
     34273,
     36000,
     34398,
     52400,
     17,
     {"GUIDE", "WILDCAT"}},
    {"C:\\FILES\\GENERAL\\BBSLIST.TXT",
     1,
     "",
     false,
     "SUSAN ADLER",
     "Local BBS list, March 1994 - numbers, speeds and hours",
     34392,
     72000,
     34400,
     30000,
     9,
     {"LIST"}},
    {"C:\\FILES\\GAMES\\TETRIX.ZIP",
     2,
     "",
     false,
     "WALTER PENROSE",
     "Tetrix 1.3 - falling blocks for VGA with sound",
     34321,
     43200,
     34401,
     61200,
     41,
     {"GAMES", "ARCADE", "VGA"}},
    {"C:\\FILES\\GAMES2\\CHESS4.ZIP",
     2,
     "",
     false,
     "",
     "Chess 4.0 - chess against the computer, ten levels",
     34346,
     50000,
     34391,
     45000,
     6,
     {"GAMES", "BOARD"}},
    {"C:\\FILES\\GAMES\\DUNGEON.ZIP",
     2,
     "DRAGON",
     false,
     "SUSAN ADLER",
     "Dungeon of Doom - registered version, ask the sysop",
     34368,
     65000,
     34403,
     40000,
     2,
     {"GAMES", "RPG"}},
    {"C:\\FILES\\UTILS\\PKZ204G.EXE",
     3,
     "",
     false,
     "",
     "Zip archiver 2.04g - packs and unpacks, self-extracting",
     34273,
     7200,
     34406,
     36000,
     88,
     {"ARCHIVE", "", "UTILITY", "ZIP"}},
    {"C:\\FILES\\UTILS\\DISKFIX.ZIP",
     3,
     "WRENCH",
     false,
     "",
     "Disk Fixer 2.0 - repairs the FAT and lost directories",
     34346,
     30000,
     34400,
     50000,
     4,
     {"DISK", "UTILITY"}},
    {"C:\\FILES\\SYSOP\\NODELIST.ZIP",
     4,
     "SYSOP",
     false,
     "",
     "Network nodelist, day 067",
     34398,
     3600,
     34398,
     3600,
     1,
     {"NETWORK", "NODELIST"}},
    {"C:\\FILES\\UPLOADS\\FREEGAME.ZIP",
     5,
     "",
     true,
     "HARRY VOSS",
     "Fifty free games - unzip and play!!!",
     34401,
     80000,
     34401,
     80000,
     0,
     {}},
    {"C:\\FILES\\UPLOADS\\MODEMFAQ.TXT",
     5,
     "",
     false,
     "SUSAN ADLER",
     "Modem FAQ - init strings for thirty modems",
     34403,
     70000,
     34406,
     40100,
     3,
     {"MODEM", "FAQ"}},
};

}  // namespace

std::span<const SampleArea> SampleAreas() { return kAreas; }
// The caller on node 1, the caller on node 2 (with a second name) and a new
// user; their levels are the ones of SECLEVEL.DAT.
constexpr SampleUser kUsers[] = {
    {kSampleCallerName, kSampleCallerLevel, "", 3, kSampleCallMinutes, 12, 57, 410, 1880},
    {"SUSAN ADLER", "SYSOP", "SYSOP SUE", 1, 240, 31, 8, 2650, 96},
    {"JOHN Q PUBLIC", "NEW", "", 3, 30, 0, 2, 0, 41},
};

std::span<const SampleLevel> SampleLevels() { return kLevels; }
std::span<const SampleUser> SampleUsers() { return kUsers; }
std::span<const SampleNode> SampleNodes() { return kNodes; }
std::span<const SampleFile> SampleFiles() { return kFiles; }
std::span<const SampleTransfer> SampleTransfers() { return kTransfers; }
std::span<const SampleDbFile> SampleDbFiles() { return kDbFiles; }

}  // namespace tools
