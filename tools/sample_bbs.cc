// Writes the sample BBS: the BBS's configuration files, the node's working
// files, BiModem's files and the files on disk.
#include "tools/sample_bbs.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "frame/config.h"
#include "frame/handoff.h"
#include "host/bytes.h"
#include "host/dos_error.h"
#include "host/env.h"
#include "host/env_wrapper.h"
#include "host/path.h"
#include "host/typed_file.h"
#include "hostdb/db_access.h"
#include "hostdb/file_db.h"
#include "hostdb/user_db.h"
#include "post/transfer_log.h"
#include "pre/bimodem_config.h"

namespace tools {

namespace {

// The databases' directory and the directory of NODEINFO.DAT. Both differ
// from the home directory, so a program that looks for them at the wrong
// place fails on the sample.
constexpr std::string_view kDbDir = "C:\\DATA\\";
constexpr std::string_view kNodeInfoDir = "C:\\NODES\\";

// Writes the sample step by step; the first failure is kept and ends it.
class Writer {
 public:
  // Keeps a reference, so the SampleBbs must outlive the Writer, and its dir must be set before
  // the first path is mapped.
  explicit Writer(const SampleBbs& bbs) : bbs_(bbs) {}

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  // Only the first reason is kept. Later failures usually follow from it, and each write method
  // returns at once when a reason is already there, so callers can run their steps in sequence and
  // check ok() at the end.
  void Fail(std::string reason) {
    if (ok()) error_ = std::move(reason);
  }

  // The directory of a DOS path (with a final '\'), made with its parents.
  void MakeDir(std::string_view dos_dir) {
    if (!ok()) return;
    std::error_code ec;
    std::string path = SampleHostPath(bbs_, dos_dir);
    std::filesystem::create_directories(path, ec);
    if (ec) error_ = "cannot make directory " + path + ": " + ec.message();
  }

  // A file of fixed-length records, created anew.
  template <typename Record>
  void WriteRecords(std::string_view dos_path, const std::vector<Record>& records) {
    // Each record is written whole, so the file's length is the number of records times
    // Record::kSize. An empty vector leaves an empty file.
    if (!ok()) return;
    host::TypedFile file(Record::kSize);
    std::string path = SampleHostPath(bbs_, dos_path);
    file.Assign(path);
    int result = file.Rewrite();
    for (size_t i = 0; result == 0 && i < records.size(); ++i)
      result = file.Write(records[i].data());
    // Close runs even after a failed Rewrite or Write. Its result counts only when everything
    // before it succeeded, so the message carries the earliest error.
    int close_result = file.Close();
    if (result == 0) result = close_result;
    if (result != 0) error_ = "cannot write " + path + ": I/O error " + std::to_string(result);
  }

  // A file of bytes, created anew.
  void WriteBytes(std::string_view dos_path, std::string_view bytes) {
    if (!ok()) return;
    host::Env* env = host::CurrentEnv();
    std::string path = SampleHostPath(bbs_, dos_path);
    int handle = -1;
    int result = env->Create(path, 0, &handle);
    if (result == 0) {
      uint32_t done = 0;
      result = env->Write(handle, bytes.data(), uint32_t(bytes.size()), &done);
      // A write can report success and still store fewer bytes than asked, as on a full disk. The
      // count is compared so that this becomes an error too.
      if (result == 0 && done != bytes.size()) result = host::kDosWriteFault;
      int close_result = env->Close(handle);
      if (result == 0) result = close_result;
    }
    if (result != 0) error_ = "cannot write " + path + ": DOS error " + std::to_string(result);
  }

 private:
  const SampleBbs& bbs_;
  std::string error_;
};

std::string Home(std::string_view name) { return std::string(kSampleHomePath) + std::string(name); }

// An unknown name gives the first level instead of an error, so SampleLevels() must not be empty.
const SampleLevel& LevelNamed(std::string_view name) {
  for (const SampleLevel& level : SampleLevels()) {
    if (level.name == name) return level;
  }
  return SampleLevels()[0];
}

// Area numbers count from 1 and the table from 0: area 5 is entry 4.
const SampleArea& UploadArea() { return SampleAreas()[kSampleUploadArea - 1]; }

// Used for MAKEWILD.DAT and also, through WithFiler, for the configuration in memory, so the filer
// works with the same directories and net kind that the sample's programs will read.
frame::MainConfigRecord MainConfig(uint8_t net_kind) {
  frame::MainConfigRecord r;
  r.SetFileDbDir(kDbDir);
  r.SetUserDbDir(kDbDir);
  r.SetNodeInfoDir(kNodeInfoDir);
  r.SetNetKind(net_kind);
  r.SetDbWriteMode(0);  // neither flush-always nor journaled
  r.SetDefaultNode(kSampleNode);
  r.SetHighestFileArea(uint16_t(SampleAreas().size()));
  r.SetUserExtCount(kSampleUserExtCount);
  r.SetDefaultPort(kSamplePort);
  return r;
}

void WriteMainConfig(Writer* w, uint8_t net_kind) {
  std::vector<frame::MainConfigRecord> records(1, MainConfig(net_kind));
  w->WriteRecords(Home("MAKEWILD.DAT"), records);
}

void WriteNodeInfo(Writer* w, int nodes) {
  // Record n belongs to node n, and record 0 takes a place too, hence nodes + 1. The larger size
  // wins: with four table entries, one node gives four records and ten nodes give eleven. Records
  // past the table keep their default contents.
  std::vector<frame::NodeInfoRecord> records(std::max(SampleNodes().size(), size_t(nodes) + 1));
  for (size_t n = 0; n < SampleNodes().size(); ++n) {
    const SampleNode& node = SampleNodes()[n];
    records[n].SetCallerName(node.caller_name);
    records[n].SetLineSpeed(node.line_speed);
    records[n].SetTimeBaseDate(node.time_base_date);
    records[n].SetTimeBaseTime(node.time_base_time);
  }
  records[0].SetListLimit(kSampleListLimit);
  w->WriteRecords(std::string(kNodeInfoDir) + "NODEINFO.DAT", records);
}

// Besides the records, this makes the directories the areas point to. Record k describes area k +
// 1, and the second directory is made only when the area has one.
void WriteFileAreas(Writer* w) {
  std::vector<frame::FileAreaRecord> records(SampleAreas().size());
  for (size_t k = 0; k < records.size(); ++k) {
    const SampleArea& area = SampleAreas()[k];
    records[k].SetAreaName(area.name);
    records[k].SetAreaPath(1, area.path1);
    records[k].SetAreaPath(2, area.path2);
    w->MakeDir(area.path1);
    if (!area.path2.empty()) w->MakeDir(area.path2);
  }
  w->WriteRecords(Home("FILEAREA.DAT"), records);
}

void WriteSecurityLevels(Writer* w) {
  std::vector<frame::SecurityLevelRecord> records(SampleLevels().size());
  for (size_t i = 0; i < records.size(); ++i) {
    const SampleLevel& level = SampleLevels()[i];
    records[i].SetLevelName(level.name);
    // The record starts with its default area sets, and each listed area is added on its own. The
    // lists hold area numbers counted from 1, not table positions.
    for (int a : level.download_areas) frame::AddToAreaSet(records[i].DownloadAreas(), a);
    for (int a : level.upload_areas) frame::AddToAreaSet(records[i].UploadAreas(), a);
    records[i].SetKbLimit(level.kb_limit);
  }
  w->WriteRecords(Home("SECLEVEL.DAT"), records);
}

// The node's activity log (the programs only append to it) and the handoff
// file KELVO1ST would have left.
void WriteNodeFiles(Writer* w, int nodes) {
  // MakeSampleBbs has limited nodes to 250 before this runs, so the casts to uint8_t below lose
  // nothing.
  for (int node = 1; node <= nodes; ++node) {
    w->WriteBytes(Home("ACTIVITY." + frame::NodeSuffix(uint8_t(node))), "");
    uint8_t handoff[2];
    // The handoff file is just these two bytes, the upload area's number as host::PutU16 lays it
    // out. Every node gets the same area.
    host::PutU16(handoff, kSampleUploadArea);
    w->WriteBytes(Home(frame::HandoffFileName(uint8_t(node))),
                  std::string_view(reinterpret_cast<const char*>(handoff), sizeof handoff));
  }
}

// Text lines naming the file, cut to its size: small, real and recognisable.
std::string FileContents(std::string_view dos_path, int32_t size) {
  // Without a '\' rfind gives npos, and npos + 1 is 0, so the whole path is taken as the name.
  std::string_view name = dos_path.substr(dos_path.rfind('\\') + 1);
  std::string text;
  // Whole lines are added until the size is reached, then the surplus is cut. A line for
  // TETRIX.ZIP is 41 bytes while its number has one digit, so a size of 100 takes three lines, 123
  // bytes, cut to 100. Size 0 gives an empty text. A negative size must not be passed: it would
  // turn into a huge size_t.
  for (int line = 1; text.size() < size_t(size); ++line) {
    text += std::string(name) + " - Kelvos sample file, line " + std::to_string(line) + "\r\n";
  }
  text.resize(size_t(size));
  return text;
}

void WriteFiles(Writer* w) {
  w->MakeDir(std::string(UploadArea().path1) + std::string(pre::kAbortSubdir));
  for (const SampleFile& file : SampleFiles()) {
    // Keeps everything up to and including the last '\': C:\FILES\GAMES\TETRIX.ZIP gives
    // C:\FILES\GAMES\. Making a directory that already exists is no error, so files may share one.
    w->MakeDir(file.path.substr(0, file.path.rfind('\\') + 1));
    w->WriteBytes(file.path, FileContents(file.path, file.size));
  }
}

// The file of the sample that `t` names: its size, 0 when there is none.
int32_t SampleFileSize(const SampleTransfer& t) {
  for (const SampleFile& file : SampleFiles()) {
    if (file.path == t.path) return file.size;
  }
  return 0;
}

// What BiModem leaves after the call: the received files in upload_dir
// (cancelled ones in abort_dir) and the log, the received files named there.
void WriteTransfer(Writer* w, const std::string& upload_dir, const std::string& abort_dir) {
  // Both the abort directory and the log's directory are made here, but upload_dir itself is not.
  // It exists either as the parent of abort_dir or because it was made earlier, as the area
  // directories are.
  w->MakeDir(abort_dir);
  w->MakeDir(kSampleLogPath.substr(0, kSampleLogPath.rfind('\\') + 1));
  std::vector<post::TransferLogRecord> log(SampleTransfers().size());
  for (size_t i = 0; i < log.size(); ++i) {
    const SampleTransfer& t = SampleTransfers()[i];
    std::string path(t.path);
    if (t.direction == 'R') {
      // The directories must end in '\', since the bare file name is appended directly. Only
      // received files are moved and written; a download keeps the path from the table, whose file
      // WriteFiles has put on disk.
      path = (t.status == 'D' ? abort_dir : upload_dir) + std::string(host::BaseName(t.path));
      // The size is looked up by the table's path, not by the new one, because SampleFiles() knows
      // the file only under its original place. A transfer with no match there gives an empty
      // file.
      w->WriteBytes(path, FileContents(path, SampleFileSize(t)));
    }
    // A password travels in the path field after a comma, as "PATH,PASSWORD". The comma is left
    // out when there is none, and path itself stays clean for use as a file name.
    std::string path_field = path;
    if (!t.password.empty()) {
      path_field += ',';
      path_field += t.password;
    }
    log[i].SetDirection(uint8_t(t.direction));
    log[i].SetPathField(path_field);
    log[i].SetStatus(uint8_t(t.status));
    log[i].SetDescription(t.description);
    log[i].SetCps(t.cps);
  }
  w->WriteRecords(kSampleLogPath, log);
}

// The second node's log: its caller downloads the file node 1's caller
// downloads, at the same time.
void WriteNode2Log(Writer* w) {
  w->MakeDir(kSampleNode2LogPath.substr(0, kSampleNode2LogPath.rfind('\\') + 1));
  std::vector<post::TransferLogRecord> log(1);
  log[0].SetDirection('S');
  log[0].SetPathField("C:\\FILES\\GAMES\\TETRIX.ZIP");
  log[0].SetStatus('C');
  log[0].SetCps(960);
  w->WriteRecords(kSampleNode2LogPath, log);
}

void WriteBiModemFiles(Writer* w, int nodes) {
  std::string upload_dir(UploadArea().path1);
  // The area's path ends in '\', so the abort subdirectory's name can be appended as it stands.
  WriteTransfer(w, upload_dir, upload_dir + std::string(pre::kAbortSubdir));
  if (nodes >= 2) WriteNode2Log(w);

  std::vector<pre::BiModemConfigRecord> config(1);
  pre::CallerSettings settings;
  settings.call_minutes = kSamplePreviousCallMinutes;
  settings.kb_limit = LevelNamed("SYSOP").kb_limit;
  settings.line_speed = kSamplePreviousLineSpeed;
  settings.port = kSamplePort;
  settings.upload_dir = std::string(SampleAreas()[kSamplePreviousUploadArea - 1].path1);
  // The caller settings are applied to a fresh record, and the start seconds, which are not part
  // of CallerSettings, are set after them.
  pre::SetCallerSettings(settings, &config[0]);
  config[0].SetStartSeconds(kSampleStartSeconds);
  w->WriteRecords(kSampleBiModemConfigPath, config);
}

// The host's Env with the sample's directory as drive C:, so that the DOS
// paths of the configuration reach the sample; the Env before it is back
// when the object goes, also when a fatal error unwinds past it.
class SampleDriveEnv : public host::EnvWrapper {
 public:
  // The wrapped Env is the default one, not the one current at this moment. dir_ is declared
  // before old_ and so is initialised first: when the object becomes the current Env, GetVar can
  // already answer for drive C:.
  explicit SampleDriveEnv(const SampleBbs& bbs)
      : EnvWrapper(host::DefaultEnv()), dir_(bbs.dir), old_(host::SetCurrentEnv(this)) {}
  ~SampleDriveEnv() override { host::SetCurrentEnv(old_); }
  // Only these two names are answered here. All others go to the wrapped Env, so the rest of the
  // user's environment still applies.
  std::string GetVar(std::string_view name) override {
    if (name == "KELVOS_DRIVE_C") return dir_;
    if (name == "KELVOS_LOG") return "";  // the sample's making is no node's run
    return EnvWrapper::GetVar(name);
  }

 private:
  std::string dir_;
  host::Env* old_;
};

// Builds the record from two tables: the size comes from SampleFiles(), matched by the full path,
// and the rest from f. With no match the size keeps the record's default.
hostdb::FileRecord DbRecord(const SampleDbFile& f) {
  hostdb::FileRecord r;
  for (const SampleFile& file : SampleFiles()) {
    if (file.path == f.path) r.SetFileSize(file.size);
  }
  r.SetFileName(host::BaseName(f.path));
  r.SetPassword(f.password);
  r.SetFileDate(f.file_date);
  r.SetFileTime(f.file_time);
  r.SetLastDate(f.last_date);
  r.SetLastTime(f.last_time);
  r.SetUploader(f.uploader);
  r.SetFileDescription(f.description);
  // The password flag is derived from the password, so the two cannot disagree. A rejected file
  // with a password carries both flags.
  r.SetFileFlags(uint16_t((f.password.empty() ? 0 : hostdb::kFilePasswordFlag) |
                          (f.rejected ? hostdb::kFileRejectedFlag : 0)));
  r.SetDownloadCount(f.download_count);
  r.SetAreaNumber(f.area);
  // Keywords count from 1 in the record and from 0 in the array. The array's length in
  // SampleDbFile must not be less than kKeywordCount.
  for (int j = 1; j <= hostdb::kKeywordCount; ++j) r.SetKeyword(j, f.keywords[size_t(j - 1)]);
  return r;
}

// number counts users from 1 and ends up in each extension entry. For user 2, entry 3 holds 'E',
// 'X', 2, 3, so a reader can tell whose entry it has and whether entries were mixed up.
hostdb::UserRecord UserRecordOf(const SampleUser& u, size_t number) {
  hostdb::UserRecord r;
  r.SetUserName(u.name);
  r.SetSecurityLevel(u.level);
  r.SetSecondName(u.second_name);
  r.SetKey3Value(u.key3_value);
  r.SetCallMinutes(u.call_minutes);
  r.SetUploads(u.uploads);
  r.SetDownloads(u.downloads);
  // The second counts start equal to the first ones, here and for the kilobytes below.
  r.SetDownloads2(u.downloads);
  r.SetUploadKb(u.upload_kb);
  r.SetDownloadKb(u.download_kb);
  r.SetDownloadKb2(u.download_kb);
  for (size_t i = 0; i < kSampleUserExtCount; ++i) {
    uint8_t* entry = r.Extension(i);
    entry[0] = 'E';
    entry[1] = 'X';
    entry[2] = uint8_t(number);
    entry[3] = uint8_t(i);
  }
  return r;
}

// Runs `work` with the filer started for the sample's node, as a program of
// the suite runs: the sample's drive C:, its main configuration, the
// variable-length record buffer; the databases are closed afterwards.
template <typename Work>
void WithFiler(Writer* w, const SampleBbs& bbs, Work work) {
  // After an earlier failure neither the filer nor `work` is started, so MakeSampleBbs leaves
  // existing databases untouched when one of its files could not be written.
  if (!w->ok()) return;
  // Must come first and go last: opening, working and closing all use DOS paths that reach the
  // sample only while this Env is current. As a local declared before everything else it is
  // destroyed after the filer's exit hook has run.
  SampleDriveEnv env(bbs);
  // These globals are overwritten and not put back. They are set before StartFiler so that the
  // filer starts with the sample's net kind, directories and node number.
  frame::bbs.main_config = MainConfig(bbs.net_kind);
  frame::bbs.node_number = kSampleNode;
  hostdb::StartFiler();
  if (!hostdb::AllocVarRecordBuffer()) {
    w->Fail("no memory for the filer's variable-length record buffer");
  } else {
    // `work` reports failure through the Writer and returns normally, so the databases are closed
    // and the buffer freed in that case too. The page buffer and the exit hook below are also
    // handled when the record buffer could not be had.
    work();
    hostdb::CloseAllDbs();
    hostdb::FreeVarRecordBuffer();
  }
  hostdb::ReleasePageBuffer();
  hostdb::RunFilerExitHook();
}

// The databases, made and filled as a program of the suite would: ALLFILES
// created by OpenFileDb and every record added with its keys by
// AddFileRecord, ALLUSERS created by OpenUserDb and filled by AddUserRecord.
void WriteDatabases(Writer* w, const SampleBbs& bbs) {
  WithFiler(w, bbs, [&] {
    // An earlier sample's databases go: the records are added anew.
    for (std::string_view db : {kSampleFileDbName, kSampleUserDbName}) {
      for (const char* ext : {".DAT", ".IX", ".DIA"}) {
        // The result is ignored on purpose of a first run, where none of these files exists yet.
        host::CurrentEnv()->Remove(std::string(db) + ext);
      }
    }
    hostdb::OpenFileDb();
    for (const SampleDbFile& f : SampleDbFiles()) {
      hostdb::FileRecord r = DbRecord(f);
      // A false return is taken to mean that the name is already there. The loop goes on after it,
      // but Fail keeps the first reason and the sample counts as failed.
      if (!hostdb::AddFileRecord(&r)) w->Fail("file database: " + r.FileName() + " twice");
    }
    hostdb::OpenUserDb();
    for (size_t u = 0; u < SampleUsers().size(); ++u) {
      hostdb::UserRecord r = UserRecordOf(SampleUsers()[u], u + 1);
      if (!hostdb::AddUserRecord(r)) w->Fail("user database: " + r.UserName() + " twice");
    }
  });
}

// kelvos-comspec when it lies beside the running program, else "".
std::string ComspecBeside() {
  // Any error while looking, such as a missing file, lands in ec and gives "", so MakeSampleBbs
  // then simply leaves COMSPEC out.
  std::string path = host::ProgramDirectory() + "/kelvos-comspec";
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec) ? path : "";
}

}  // namespace

const std::string_view kSampleScanBatch =
    "# SCANFILE.BAT of the sample BBS. kelvo2nd runs it through kelvos-comspec\n"
    "# with the uploaded file's path as $1; a real one calls a virus scanner.\n"
    "# This one rejects every file whose name holds VIRUS.\n"
    "case \"${1##*/}\" in\n"
    "  *[Vv][Ii][Rr][Uu][Ss]*) printf '%s\\r\\n' \"$1\" > SCANFILE.BAD ;;\n"
    "esac\n";

bool MakeSampleBbs(std::string_view dir, SampleBbs* bbs, std::string* error) {
  std::error_code ec;
  std::filesystem::path abs = std::filesystem::absolute(std::filesystem::path(dir), ec);
  // An empty dir is refused explicitly, whatever absolute() makes of it.
  if (ec || dir.empty()) {
    *error = "cannot use directory " + std::string(dir);
    return false;
  }
  // The path is made absolute because the programs change into it before they use KELVOS_DRIVE_C.
  // Trailing slashes go, so /tmp/bbs/ becomes /tmp/bbs, but a lone / stays.
  bbs->dir = abs.lexically_normal().string();
  while (bbs->dir.size() > 1 && bbs->dir.back() == '/') bbs->dir.pop_back();
  // Assigning the list replaces what the caller's env held. dir and env are filled before the net
  // kind is checked, so they have changed even when that check returns false.
  bbs->env = {
      "KELVOS_DRIVE_C=" + bbs->dir,
      "HOMEPATH=" + std::string(kSampleHomePath),
      "WCNODEID=" + std::to_string(kSampleNode),
      "WCPORTID=" + std::to_string(kSamplePort),
  };
  if (std::string comspec = ComspecBeside(); !comspec.empty()) {
    bbs->env.push_back("COMSPEC=" + comspec);
  }

  // Accepted are net kind 0 with exactly one node and net kind 2 with 1 to 250. Kind 0 with two
  // nodes is refused, as is kind 1 with any number. Nothing has been written to disk yet at this
  // point.
  if ((bbs->net_kind != kSampleSingleUser && bbs->net_kind != kSampleShared) || bbs->nodes < 1 ||
      bbs->nodes > kSampleMaxNodes || (bbs->net_kind == kSampleSingleUser && bbs->nodes != 1)) {
    *error = "net kind " + std::to_string(bbs->net_kind) + " with " + std::to_string(bbs->nodes) +
             " nodes: the sample is net kind 0 with one node, or net kind 2 with 1 to 250";
    return false;
  }
  // The steps need no checks between them, since a failed Writer skips the rest. The directories
  // come first because the files are created inside them, and the databases come last.
  Writer w(*bbs);
  w.MakeDir(kSampleHomePath);
  w.MakeDir(kDbDir);
  w.MakeDir(kNodeInfoDir);
  WriteMainConfig(&w, bbs->net_kind);
  WriteNodeInfo(&w, bbs->nodes);
  WriteFileAreas(&w);
  WriteSecurityLevels(&w);
  WriteNodeFiles(&w, bbs->nodes);
  WriteFiles(&w);
  WriteBiModemFiles(&w, bbs->nodes);
  w.WriteBytes(std::string(kSampleHomePath) + "SCANFILE.BAT", kSampleScanBatch);
  WriteDatabases(&w, *bbs);
  if (!w.ok()) *error = w.error();
  return w.ok();
}

namespace {

// NetKind of the sample's MAKEWILD.DAT (its databases are opened as the
// programs open them); single-user when it cannot be read.
uint8_t SampleNetKind(const std::string& dir) {
  std::ifstream in(dir + "/MAKEWILD.DAT", std::ios::binary);
  frame::MainConfigRecord r;
  // A file shorter than one record fails the read as well, so a cut-off configuration counts as
  // single-user.
  if (!in.read(reinterpret_cast<char*>(r.data()), std::streamsize(r.kSize)))
    return kSampleSingleUser;
  return r.NetKind();
}

// Runs `read` on the sample in dir with the filer started, when the
// database db_name is there (only read: a missing database is not made);
// false with the reason when it is not there or `read` failed (w->Fail).
template <typename Read>
bool ReadSampleDatabase(std::string_view dir, std::string_view db_name, std::string* error,
                        Read read) {
  SampleBbs bbs;
  std::error_code ec;
  bbs.dir = std::filesystem::absolute(std::filesystem::path(dir), ec).lexically_normal().string();
  bbs.net_kind = SampleNetKind(bbs.dir);
  // Here the Writer writes no file; it only carries the reason for a failure out of the callbacks.
  Writer w(bbs);
  WithFiler(&w, bbs, [&] {
    uint16_t attributes = 0;
    // A result other than 0 means the file could not be found. This is asked before `read` runs
    // because opening a database creates it when missing, and a mere query would then leave an
    // empty one behind.
    if (host::CurrentEnv()->GetAttributes(std::string(db_name) + ".DAT", &attributes)) {
      w.Fail("no database " + std::string(db_name) + " in " + bbs.dir);
      return;
    }
    read(&w);
  });
  if (!w.ok()) *error = w.error();
  return w.ok();
}

}  // namespace

bool CallerStatistics(std::string_view dir, std::string* line, std::string* error) {
  return ReadSampleDatabase(dir, kSampleUserDbName, error, [&](Writer* w) {
    hostdb::OpenUserDb();
    int32_t reference = hostdb::UserRefByName(kSampleCallerName);
    // Reference 0 stands for no such user, so it must not be passed to GetUser.
    if (reference == 0) {
      w->Fail("the caller is not in the user database");
      return;
    }
    // The record is read into the global hostdb::statistics_record, so whatever was there is lost.
    // *line is set only after this and stays as it was on failure.
    hostdb::GetUser(reference, &hostdb::statistics_record);
    const hostdb::UserRecord& r = hostdb::statistics_record;
    *line = r.UserName() + ": uploads " + std::to_string(r.Uploads()) + " files " +
            std::to_string(r.UploadKb()) + " KB, downloads " + std::to_string(r.Downloads()) +
            " files " + std::to_string(r.DownloadKb()) + " KB (second counts " +
            std::to_string(r.Downloads2()) + " files " + std::to_string(r.DownloadKb2()) + " KB)";
  });
}

bool FileRecordLine(std::string_view dir, std::string_view name, std::string* line,
                    std::string* error) {
  return ReadSampleDatabase(dir, kSampleFileDbName, error, [&](Writer* w) {
    hostdb::OpenFileDb();
    int32_t reference = 0;
    // FindFile fills in the reference only for use after success, so GetFileRecord is reached only
    // when the name was found. Password and rejection appear in the line only when the record's
    // flags say so.
    if (!hostdb::FindFile(name, &reference)) {
      w->Fail(std::string(name) + " is not in the file database");
      return;
    }
    hostdb::FileRecord r;
    hostdb::GetFileRecord(reference, &r);
    *line = r.FileName() + ": area " + std::to_string(r.AreaNumber()) + ", " +
            std::to_string(r.FileSize()) + " bytes, uploader \"" + r.Uploader() + "\"" +
            (r.PasswordProtected() ? ", password " + r.Password() : std::string()) +
            (r.Rejected() ? ", rejected by the scan" : "") + ", \"" + r.FileDescription() + "\", " +
            std::to_string(r.DownloadCount()) + " downloads";
  });
}

bool WriteCallTransfer(std::string_view dir, std::string* error) {
  SampleBbs bbs;
  std::error_code ec;
  bbs.dir = std::filesystem::absolute(std::filesystem::path(dir), ec).lexically_normal().string();
  pre::BiModemConfigRecord config;
  host::TypedFile file(config.kSize);
  file.Assign(SampleHostPath(bbs, kSampleBiModemConfigPath));
  int result = file.Reset();
  if (result == 0) result = file.Read(config.data());
  // The file is closed whether or not the read worked, and the close result is dropped because
  // nothing was written.
  file.Close();
  if (result != 0) {
    *error = "cannot read BiModem's configuration: I/O error " + std::to_string(result);
    return false;
  }
  Writer w(bbs);
  WriteTransfer(&w, config.UploadDir(), config.AbortDir());
  if (!w.ok()) *error = w.error();
  return w.ok();
}

// With dir /tmp/bbs, C:\FILES\GAMES\TETRIX.ZIP becomes /tmp/bbs/FILES/GAMES/TETRIX.ZIP. Any drive
// letter is dropped, not just C:, and letter case is kept. bbs.dir must not be empty, since its
// last character is read.
std::string SampleHostPath(const SampleBbs& bbs, std::string_view dos_path) {
  if (dos_path.size() >= 2 && dos_path[1] == ':') dos_path.remove_prefix(2);
  while (!dos_path.empty() && dos_path.front() == '\\') dos_path.remove_prefix(1);
  std::string path = bbs.dir;
  if (path.back() != '/') path += '/';
  for (char c : dos_path) path += c == '\\' ? '/' : c;
  return path;
}

std::string ShellQuote(std::string_view word) {
  // An empty word needs quotes, or the shell would see no argument at all.
  bool plain = !word.empty();
  for (char c : word) {
    bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                std::string_view("_-./:=@%+,").find(c) != std::string_view::npos;
    if (!safe) plain = false;
  }
  if (plain) return std::string(word);
  std::string quoted = "'";
  // Nothing can be escaped inside single quotes, so a quote in the word closes them, adds an
  // escaped quote and opens them again: it's becomes 'it'\''s'. A backslash needs no such care
  // there, which suits DOS paths.
  for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

std::string NetKindMeaning(uint8_t net_kind) {
  if (net_kind == kSampleSingleUser) {
    return "net kind 0: single-user: one program at a time uses the databases, no locks are "
           "taken; never run two nodes on it at once";
  }
  return "net kind " + std::to_string(net_kind) +
         ": shared: every program takes the engine's locks on the databases and is node WCNODEID "
         "(1 to 250) on them; a node number is open once per database";
}

std::string RunInstructions(const SampleBbs& bbs) {
  std::string text = "# " + NetKindMeaning(bbs.net_kind) + "\n";
  if (bbs.nodes >= 2) {
    // This stays a comment line, so running the whole text starts only node 1. WCNODEID=2 is set
    // for that one command and leaves the exported value alone.
    text += "# node 2 (a download of TETRIX.ZIP): cd " + ShellQuote(bbs.dir) +
            " && WCNODEID=2 kelvo2nd " + ShellQuote(kSampleNode2LogPath) + "\n";
  }
  for (const std::string& var : bbs.env) {
    size_t eq = var.find('=');
    text +=
        "export " + var.substr(0, eq + 1) + ShellQuote(std::string_view(var).substr(eq + 1)) + "\n";
  }
  text += "cd " + ShellQuote(bbs.dir) + " && kelvo2nd " + ShellQuote(kSampleLogPath) + "\n";
  return text;
}

}  // namespace tools
