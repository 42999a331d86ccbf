// fuzz_seeds DIR: writes the fuzz targets' seed inputs into DIR/<target>/,
// taken from the sample BBS (made in DIR/sample) and from a small database
// made here, in the input forms the targets read (fuzz_support.h and each
// target's comment).
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "filer/btree.h"
#include "filer/data_file.h"
#include "filer/error.h"
#include "filer/page_buffer.h"
#include "filer/startup.h"
#include "host/heap.h"
#include "tools/sample_bbs.h"

namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool WriteSeed(const std::filesystem::path& dir, const std::string& target, const std::string& name,
               const std::string& bytes) {
  std::filesystem::create_directories(dir / target);
  std::ofstream out(dir / target / name, std::ios::binary);
  out << bytes;
  return bool(out);
}

std::string U32(size_t v) {
  std::string b(4, '\0');
  for (int i = 0; i < 4; ++i) b[size_t(i)] = char((v >> (8 * i)) & 0xFF);
  return b;
}

// The database input: mode, the two lengths, the three files.
std::string DatabaseInput(uint8_t mode, const std::string& base) {
  std::string dat = ReadFile(base + ".DAT"), ix = ReadFile(base + ".IX");
  return std::string(1, char(mode)) + U32(dat.size()) + U32(ix.size()) + dat + ix +
         ReadFile(base + ".DIA");
}

// A database of 40 records of 32 bytes with a unique key and a key with
// duplicates, enough for a tree of two levels.
bool MakeSmallDb(const std::string& name) {
  filer_startup();
  filer_init_page_buffer(int32_t(host::HeapTotalFree() - 16 * sizeof(PageBuffer)));
  KeyDefinition keys[10] = {{6, 0}, {2, 1}};
  FilerFile* f = nullptr;
  filer_make_file(&f, name, 32, 2, keys);
  for (int i = 0; filer_ok && i < 80; ++i) {
    std::string record(32, char('a' + i % 26));
    int32_t reference = 0;
    filer_add_record(f, &reference, record.data());
    char key[8];
    std::snprintf(key, sizeof key, "N%05d", i * 7 % 80);
    if (filer_ok) filer_add_key(f, 1, reference, key);
    if (filer_ok) filer_add_key(f, 2, reference, std::string(2, char('A' + i % 3)));
    if (filer_ok && i % 9 == 4) {
      // A record added and deleted again: the free chain holds it.
      filer_add_record(f, &reference, record.data());
      if (filer_ok) filer_delete_record(f, reference);
    }
  }
  if (f != nullptr) filer_close_file(&f);
  filer_release_page_buffer();
  return filer_ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzz_seeds DIR\n");
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  std::filesystem::remove_all(dir);
  tools::SampleBbs bbs;
  std::string error;
  if (!tools::MakeSampleBbs((dir / "sample").string(), &bbs, &error)) {
    std::fprintf(stderr, "fuzz_seeds: %s\n", error.c_str());
    return 1;
  }
  auto sample = [&](std::string_view dos_path) {
    return ReadFile(tools::SampleHostPath(bbs, dos_path));
  };
  bool ok = WriteSeed(dir, "transfer_log", "sample", sample(tools::kSampleLogPath));
  const char* const config_files[] = {"C:\\MAKEWILD.DAT", "C:\\NODES\\NODEINFO.DAT",
                                      "C:\\FILEAREA.DAT", "C:\\SECLEVEL.DAT"};
  for (int which = 0; which < 4; ++which) {
    for (int program = 0; program < 3; ++program) {
      std::string input = std::string(1, char(which + 4 * program)) + sample(config_files[which]);
      ok = ok &&
           WriteSeed(dir, "config", std::to_string(which) + "-" + std::to_string(program), input);
    }
  }
  ok = ok && WriteSeed(dir, "handoff", "sample", std::string(1, char(5)) + sample("C:\\KELVO.001"));
  // 45 minutes, 1000 KB, 14400 bits/s on port 1 (with the upload directory).
  const std::string caller("\x2d\x00\xe8\x03\x01\x40\x38\x00", 8);
  ok = ok &&
       WriteSeed(dir, "bimodem_config", "sample", caller + sample(tools::kSampleBiModemConfigPath));
  // A telnet client's opening, its window size, keys with Enter as CR NUL and
  // CR LF and a doubled 0xFF; an RFC 2217 server's agreement and reports.
  const std::string opening(
      "\xff\xfd\x26\xff\xfb\x26\xff\xfd\x03\xff\xfb\x18\xff\xfb\x1f\xff\xfb\x20\xff\xfb"
      "\x21\xff\xfb\x22\xff\xfb\x27\xff\xfd\x05");
  const std::string window("\xff\xfa\x1f\x00\x50\x00\x18\xff\xf0", 9);
  ok = ok && WriteSeed(dir, "telnet", "client",
                       std::string(1, '\x06') + opening + window + "5\r" + std::string(1, '\0') +
                           "Ab" + window + "cd\xff\xff\r\n");
  ok = ok && WriteSeed(dir, "telnet", "rfc2217",
                       std::string("\x01\xff\xfd\x2c\xff\xfa\x2c\x6b\xb0\xff\xf0keys\xff\xfa\x2c"
                                   "\x6b\x30\xff\xf0"));
  const std::string allfiles = tools::SampleHostPath(bbs, tools::kSampleFileDbName);
  const std::string small = (dir / "small" / "DB").string();
  std::filesystem::create_directories(dir / "small");
  if (!MakeSmallDb(small)) {
    std::fprintf(stderr, "fuzz_seeds: small database: filer error %d\n", filer_error);
    return 1;
  }
  // Plain, shared, shared and journaled, shared with a change; ALLFILES also
  // read as variable-length records.
  for (uint8_t mode : {0, 1, 3, 5, 7}) {
    ok = ok &&
         WriteSeed(dir, "database", "small-" + std::to_string(mode), DatabaseInput(mode, small));
  }
  for (uint8_t mode : {0, 9, 13, 15}) {
    ok = ok && WriteSeed(dir, "database", "allfiles-" + std::to_string(mode),
                         DatabaseInput(mode, allfiles));
  }
  std::filesystem::remove_all(dir / "sample");
  std::filesystem::remove_all(dir / "small");
  if (!ok) std::fprintf(stderr, "fuzz_seeds: cannot write the seeds\n");
  return ok ? 0 : 1;
}
