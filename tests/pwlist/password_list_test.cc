// The walk and PASSWORD.TXT in this process, on a shared database that
// another node (a process of its own) writes, also while the walk goes on.
#include "pwlist/password_list.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "filer/btree.h"
#include "filer/check.h"
#include "filer/data_file.h"
#include "filer/dialogue.h"
#include "filer/filer_file.h"
#include "filer/page_buffer.h"
#include "filer/settings.h"
#include "host/delay.h"
#include "host/dos_error.h"
#include "host/heap.h"
#include "host/screen.h"
#include "host/signals.h"
#include "hostdb/db_access_testing.h"
#include "tests/support/db_check.h"
#include "tests/support/fault_env.h"
#include "tests/support/pw_bbs.h"

namespace pwlist {
namespace {

using pw_test::PwFile;

// Net kind 2: the nodes are told apart by their program's node number.
constexpr uint8_t kSharedNetKind = 2;
constexpr uint8_t kOtherNode = 2;

// Key 4 order: the files without the flag by name, then the protected ones.
const std::vector<PwFile> kFiles = {
    {"C.ZIP", false, ""},
    {"P2.ZIP", true, "two"},
    {"A.ZIP", false, "unused"},
    {"P1.ZIP", true, "one"},
    {"B.ZIP", false, ""},
    {"P3.ZIP", true, ""},
    {"BIG.ZIP", true, "large", 3000},
};
constexpr const char* kOldList = "OLD.ZIP,OLD\r\n";
constexpr const char* kFullList = "BIG.ZIP,LARGE\r\nP1.ZIP,ONE\r\nP2.ZIP,TWO\r\nP3.ZIP,\r\n";

// Another node of the BBS: a forked child with a filer session of its own,
// carrying out one command at a time ('m' make the database with kFiles,
// 'd' count a download of B.ZIP, which changes its record and no key, 'l'
// take the database's write lock and keep it, 'u' release it).
class OtherNode {
 public:
  explicit OtherNode(const frame::MainConfigRecord& config) {
    int to[2], from[2];
    if (::pipe(to) != 0 || ::pipe(from) != 0) ADD_FAILURE() << std::strerror(errno);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(to[1]);
      ::close(from[0]);
      Serve(config, to[0], from[1]);
      ::_exit(0);
    }
    ::close(to[0]);
    ::close(from[1]);
    to_ = to[1];
    from_ = from[0];
  }
  ~OtherNode() {
    ::close(to_);
    ::close(from_);
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
    }
  }
  bool Run(char command) {
    char reply = 0;
    return ::write(to_, &command, 1) == 1 && ::read(from_, &reply, 1) == 1 && reply == 'k';
  }

 private:
  static void Serve(const frame::MainConfigRecord& config, int in, int out) {
    // A conflict is not waited for: a lock this node cannot get shows at once.
    hostdb::SetRetryWait([](uint32_t) {});
    char command;
    while (::read(in, &command, 1) == 1) {
      try {
        if (command == 'm') {
          pw_test::StartNode(config, kOtherNode);
          pw_test::AddFiles(kFiles);
        } else if (command == 'd') {
          hostdb::CountDownload("B.ZIP");
        } else if (command == 'l') {
          hostdb::LockDb(&hostdb::file_slot);
        } else if (command == 'u') {
          hostdb::UnlockDb(&hostdb::file_slot);
        }
      } catch (...) {  // the end of the program: FatalError
        return;
      }
      char reply = ::testing::Test::HasFailure() ? 'f' : 'k';
      if (::write(out, &reply, 1) != 1) return;
    }
  }
  pid_t pid_ = -1;
  int to_ = -1, from_ = -1;
};

// The Env of the walking node. Whenever it is about to take a lock while it
// holds none, the other node changes the database first, so every step of
// the walk meets a change and finds its position lost; or, at the
// hold_lock_at-th such moment, the other node takes the write lock and keeps
// it until this node waits for a retry. Also makes the creation or a write
// of PASSWORD.TXT fail when asked.
class WalkEnv : public host::FaultEnv {
 public:
  WalkEnv() : host::FaultEnv(host::DefaultEnv()) {}
  OtherNode* other = nullptr;
  int changes = 0;
  int hold_lock_at = 0;  // 0: downloads before every lock instead
  int free_moments = 0;
  bool lock_held = false;
  int create_error = 0;         // the list's CreateUnique fails with it
  int write_error = 0;          // writes of PASSWORD.TXT fail with it
  bool list_disk_full = false;  // writes of PASSWORD.TXT write nothing
  int dialogue_read_error = 0;  // the second read of ALLFILES.DIA (the count's) fails with it
  std::vector<uint32_t> waits;
  int list_writes = 0;
  int lock_moments = 0;            // locks taken while none was held
  int fail_reads_from_moment = 0;  // every read fails from that lock moment on

  int Read(int handle, void* buf, uint32_t n, uint32_t* done) override {
    if (fail_reads_from_moment != 0 && lock_moments >= fail_reads_from_moment) {
      *done = 0;
      return host::kDosReadFault;
    }
    if (handle == dialogue_handle_ && dialogue_read_error != 0 && ++dialogue_reads_ == 2) {
      *done = 0;
      return dialogue_read_error;
    }
    return FaultEnv::Read(handle, buf, n, done);
  }

  int Lock(int handle, uint32_t offset, uint32_t length) override {
    // The node guard is held from the open to the close: no lock moment.
    if (offset >= filer::kNodeGuardBase) return FaultEnv::Lock(handle, offset, length);
    if (held_.empty()) ++lock_moments;
    if (other != nullptr && held_.empty()) {
      if (hold_lock_at == 0) {
        if (!other->Run('d')) ADD_FAILURE() << "the other node failed";
        ++changes;
      } else if (++free_moments == hold_lock_at) {
        if (!other->Run('l')) ADD_FAILURE() << "the other node failed";
        lock_held = true;
      }
    }
    int r = FaultEnv::Lock(handle, offset, length);
    if (r == host::kDosOk) held_.insert({handle, offset, length});
    return r;
  }
  int Unlock(int handle, uint32_t offset, uint32_t length) override {
    if (offset >= filer::kNodeGuardBase) return FaultEnv::Unlock(handle, offset, length);
    held_.erase({handle, offset, length});
    return FaultEnv::Unlock(handle, offset, length);
  }
  int CreateUnique(std::string_view beside, uint8_t attributes, std::string* path,
                   int* handle) override {
    if (create_error != 0) return create_error;
    int r = FaultEnv::CreateUnique(beside, attributes, path, handle);
    list_handle_ = *handle;
    return r;
  }
  int Write(int handle, const void* buf, uint32_t n, uint32_t* done) override {
    if (handle == list_handle_) ++list_writes;
    if (handle == list_handle_ && write_error != 0) return write_error;
    if (handle == list_handle_ && list_disk_full) {
      *done = 0;
      return host::kDosOk;
    }
    return FaultEnv::Write(handle, buf, n, done);
  }
  int Open(std::string_view path, uint8_t mode, int* handle) override {
    int r = FaultEnv::Open(path, mode, handle);
    if (r == host::kDosOk && path.find("ALLFILES.DIA") != std::string_view::npos) {
      dialogue_handle_ = *handle;
    }
    return r;
  }
  void Sleep(uint32_t milliseconds) override { waits.push_back(milliseconds); }

 private:
  int dialogue_handle_ = -2;
  int dialogue_reads_ = 0;
  std::set<std::tuple<int, uint32_t, uint32_t>> held_;
  int list_handle_ = -2;
};

class PasswordListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("KELVOS_DRIVE_C", tmp_.path().c_str(), 1);
    unsetenv("WCNODEID");
    ASSERT_EQ(::chdir(tmp_.path().c_str()), 0);
    config_ = pw_test::Config(kSharedNetKind, 3);
    pw_test::WriteConfigFiles(tmp_, config_, 1000);
    // Forked before this process starts its filer.
    other_ = std::make_unique<OtherNode>(config_);
  }
  void TearDown() override { host::SetCurrentEnv(nullptr); }

  void MakeDatabase() { ASSERT_TRUE(other_->Run('m')); }

  // KELVOPW's start-up up to the walk: node 1, the filer, the record buffer.
  void StartPw() {
    frame::program = frame::Program::kKelvoPw;
    frame::bbs.main_config = config_;
    frame::ReadNodeNumber();
    host::SetCurrentEnv(&env_);
    hostdb::StartFiler();
    ASSERT_TRUE(hostdb::AllocVarRecordBuffer());
  }

  // The walk with the list limit; the exit code of a run-time error stop.
  int Walk(uint16_t list_limit) {
    try {
      outcome_ = WritePasswordList(list_limit);
    } catch (const kelvos_test::ProgramEnded& end) {
      return end.code;
    }
    env_.other = nullptr;
    pw_test::StopNode();
    return -1;
  }

  // An old list in place of PASSWORD.TXT, and the names of the directory.
  void WriteOldList() {
    tmp_.Write("PASSWORD.TXT", kOldList);
    names_before_ = Names();
  }
  std::set<std::string> Names() const {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(tmp_.path())) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }
  // After a run that failed: the list that was there before, and no file of
  // the unfinished one.
  void ExpectOldListAlone() {
    EXPECT_EQ(tmp_.Read("PASSWORD.TXT"), kOldList);
    EXPECT_EQ(Names(), names_before_);
  }
  std::set<std::string> names_before_;
  ListOutcome outcome_;

  kelvos_test::ProgramEndTrap trap_;
  kelvos_test::TempDir tmp_;
  frame::MainConfigRecord config_;
  std::unique_ptr<OtherNode> other_;
  WalkEnv env_;
};

TEST_F(PasswordListTest, ListsTheProtectedFilesInKeyOrder) {
  MakeDatabase();
  StartPw();
  EXPECT_EQ(Walk(1000), -1);
  EXPECT_EQ(tmp_.Read("PASSWORD.TXT"), kFullList);
}

// A download on another node before every step of the walk: each step finds
// its position lost and searches the last entry again; nothing is missed or
// listed twice.
TEST_F(PasswordListTest, ChangesOfAnotherNodeDuringTheWalk) {
  MakeDatabase();
  StartPw();
  env_.other = other_.get();
  EXPECT_EQ(Walk(1000), -1);
  EXPECT_GE(env_.changes, int(kFiles.size()));
  EXPECT_EQ(tmp_.Read("PASSWORD.TXT"), kFullList);
}

// The limit counts the protected files looked at, lost positions or not:
// with 2, BIG.ZIP and P1.ZIP, and the walk tells that it stopped before the
// end; with 4, all of them, and it does not.
TEST_F(PasswordListTest, LimitWhileAnotherNodeChangesTheDatabase) {
  MakeDatabase();
  StartPw();
  env_.other = other_.get();
  EXPECT_EQ(Walk(2), -1);
  EXPECT_EQ(tmp_.Read("PASSWORD.TXT"), "BIG.ZIP,LARGE\r\nP1.ZIP,ONE\r\n");
  EXPECT_EQ(outcome_.listed, 2u);
  EXPECT_TRUE(outcome_.limit_reached);
  StartPw();
  env_.other = other_.get();
  EXPECT_EQ(Walk(4), -1);
  EXPECT_EQ(tmp_.Read("PASSWORD.TXT"), kFullList);
  EXPECT_EQ(outcome_.listed, 4u);
  EXPECT_FALSE(outcome_.limit_reached);
}

// The other node holds the write lock when the walk is about to take a lock:
// at each of the walk's lock moments in turn (the open, the count of records,
// the search of the first protected file, every step). The
// operation meets the conflict, shows the retry count and is repeated after
// the wait, in which the other node lets go; the list stays complete.
OtherNode* lock_holder = nullptr;
void ReleaseOtherNodesLock(uint32_t) {
  if (lock_holder != nullptr && !lock_holder->Run('u')) ADD_FAILURE() << "no unlock";
  lock_holder = nullptr;
}

TEST_F(PasswordListTest, EveryOperationRetriesALockConflict) {
  MakeDatabase();
  StartPw();
  hostdb::SetRetryWait(ReleaseOtherNodesLock);
  env_.other = other_.get();
  int moment = 1;
  for (;; ++moment) {
    env_.hold_lock_at = moment;
    env_.free_moments = 0;
    env_.lock_held = false;
    lock_holder = other_.get();
    host::WriteAt(std::string(80, ' '), 20, 1, 7);
    WritePasswordList(1000);
    hostdb::CloseAllDbs();
    if (!env_.lock_held) break;  // past the last moment
    EXPECT_EQ(lock_holder, nullptr) << "no retry at moment " << moment;
    EXPECT_EQ(host::ScreenRowText(20).substr(0, 14), "Lock retry #0 ") << moment;
    EXPECT_EQ(tmp_.Read("PASSWORD.TXT"), kFullList) << moment;
  }
  // Open, count, search; one step (key and record under one read lock, the
  // record of BIG.ZIP read in part within it) for each of the four
  // protected files, and the step that meets the end.
  EXPECT_EQ(moment - 1, 3 + 4 + 1);
  lock_holder = nullptr;
}

// A list longer than the buffer its lines are gathered in (lines of up to
// 29 bytes, 32 KiB at a time): every line once, in key 4 order, at every
// buffer boundary.
TEST_F(PasswordListTest, ListLongerThanItsBuffer) {
  std::vector<PwFile> files;
  std::string want;
  for (int i = 0; i < 2500; ++i) {
    char name[16], password[16];
    std::snprintf(name, sizeof name, "F%07d.ZIP", i);
    std::snprintf(password, sizeof password, "pw%012d", i * 7);
    files.push_back({name, true, password});
    want += std::string(name) + "," + UpperCase437(password) + "\r\n";
  }
  files.push_back({"OPEN.ZIP", false, ""});
  pw_test::StartNode(config_, kOtherNode);
  pw_test::AddFiles(files);
  pw_test::StopNode();
  StartPw();
  EXPECT_EQ(Walk(65535), -1);
  EXPECT_GT(want.size(), 2 * 32768u);
  EXPECT_EQ(tmp_.Read("PASSWORD.TXT"), want);
  EXPECT_EQ(outcome_.listed, 2500u);
  EXPECT_FALSE(outcome_.limit_reached);
}

// An empty database: the blinking, and an existing list stays as it was.
TEST_F(PasswordListTest, EmptyDatabaseLeavesTheListAlone) {
  tmp_.Write("PASSWORD.TXT", "OLD.ZIP,OLD\r\n");
  StartPw();
  EXPECT_EQ(Walk(1000), -1);
  EXPECT_EQ(tmp_.Read("PASSWORD.TXT"), "OLD.ZIP,OLD\r\n");
  EXPECT_EQ(std::count(env_.waits.begin(), env_.waits.end(), 500u), 20);
  EXPECT_TRUE(tmp_.Exists("DATA/ALLFILES.DAT"));  // made, since it was missing
}

// A count of records that fails (a read fault on the dialogue file) is no
// empty database: the run ends with the error number and the old list stays.
TEST_F(PasswordListTest, FailedCountIsNoEmptyDatabase) {
  MakeDatabase();
  tmp_.Write("PASSWORD.TXT", "OLD.ZIP,OLD\r\n");
  StartPw();
  env_.dialogue_read_error = host::kDosReadFault;
  EXPECT_EQ(Walk(1000), 0);
  std::string row = host::ScreenRowText(20);
  EXPECT_EQ(row.rfind("* ERROR * PASSWORD.TXT not made: file database read error 10146", 0), 0u)
      << row;
  EXPECT_EQ(tmp_.Read("PASSWORD.TXT"), "OLD.ZIP,OLD\r\n");
  EXPECT_EQ(std::count(env_.waits.begin(), env_.waits.end(), 500u), 0) << "no blinking";
}

// A dialogue file cut short (its marker only, or the one slot of net kind 0
// under net kind 2) is written again in full by the open: the list is made.
class ShortDialogueTest : public PasswordListTest, public ::testing::WithParamInterface<int> {};

TEST_P(ShortDialogueTest, IsWrittenAgainAndTheListMade) {
  std::string dialogue = std::string(1, '\0') + char(2000 & 0xFF) + char(2000 >> 8);
  dialogue.resize(size_t(GetParam()), '\0');
  MakeDatabase();
  tmp_.Write("DATA/ALLFILES.DIA", dialogue);
  StartPw();
  EXPECT_EQ(Walk(1000), -1);
  EXPECT_EQ(tmp_.Read("PASSWORD.TXT"), kFullList);
  EXPECT_EQ(tmp_.Read("DATA/ALLFILES.DIA").size(), 254u);
}

INSTANTIATE_TEST_SUITE_P(DialogueBytes, ShortDialogueTest, ::testing::Values(3, 4));

// Created for its owner only, whatever the umask and the mode of the list it
// replaces.
TEST_F(PasswordListTest, ListIsPrivate) {
  MakeDatabase();
  tmp_.Write("PASSWORD.TXT", "OLD.ZIP,OLD\r\n");
  ASSERT_EQ(::chmod(tmp_.File("PASSWORD.TXT").c_str(), 0644), 0);
  mode_t old_umask = ::umask(0);
  StartPw();
  EXPECT_EQ(Walk(1000), -1);
  ::umask(old_umask);
  struct stat st;
  ASSERT_EQ(::stat(tmp_.File("PASSWORD.TXT").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(tmp_.Read("PASSWORD.TXT"), kFullList);
}

// A read that fails late in the walk, after two lines of the new list are
// made (lock moments: open, count, search, the steps to BIG.ZIP and P1.ZIP;
// the step to P2.ZIP fails): the walk's report, the old list as it was, no
// unfinished file.
TEST_F(PasswordListTest, FailedReadLateInTheWalkLeavesTheOldList) {
  MakeDatabase();
  WriteOldList();
  StartPw();
  env_.fail_reads_from_moment = 6;
  EXPECT_EQ(Walk(1000), 0);
  EXPECT_NE(host::ScreenRowText(20).find("PASSWORD.TXT is incomplete"), std::string::npos);
  ExpectOldListAlone();
}

// PASSWORD.TXT as a symbolic link: the new list takes the link's place; the
// file it pointed at is not written and keeps its mode.
TEST_F(PasswordListTest, LinkIsReplacedNotFollowed) {
  MakeDatabase();
  tmp_.Write("TARGET.TXT", kOldList);
  ASSERT_EQ(::chmod(tmp_.File("TARGET.TXT").c_str(), 0644), 0);
  ASSERT_EQ(::symlink("TARGET.TXT", tmp_.File("PASSWORD.TXT").c_str()), 0);
  StartPw();
  EXPECT_EQ(Walk(1000), -1);
  struct stat st;
  ASSERT_EQ(::lstat(tmp_.File("PASSWORD.TXT").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(tmp_.Read("PASSWORD.TXT"), kFullList);
  EXPECT_EQ(tmp_.Read("TARGET.TXT"), kOldList);
  ASSERT_EQ(::stat(tmp_.File("TARGET.TXT").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
}

// A break while this node holds the file database's write lock with a change
// not yet written back: the next safe point ends the program with 255, and
// the exit chain writes the change back, releases the lock and closes the
// database (open flag 0, clean, the lock free).
TEST_F(PasswordListTest, BreakUnderTheWriteLockClosesTheDatabase) {
  MakeDatabase();
  StartPw();
  host::InstallSignalHandlers();
  hostdb::OpenFileDb();
  ASSERT_TRUE(hostdb::LockDb(&hostdb::file_slot));
  hostdb::CountDownload("B.ZIP");
  ASSERT_EQ(::raise(SIGTERM), 0);
  int code = -1;
  try {
    host::Delay(1);
  } catch (const kelvos_test::ProgramEnded& end) {
    code = end.code;
  }
  EXPECT_EQ(code, 255);
  EXPECT_EQ(uint8_t(tmp_.Read("DATA/ALLFILES.DAT")[20]), 0);  // the open flag
  kelvos_test::ExpectSoundDatabase(tmp_.File("DATA/ALLFILES"), 250);
  EXPECT_TRUE(other_->Run('l'));  // the lock is free for the other node
  EXPECT_TRUE(other_->Run('u'));
}

// A search or step of the walk that fails for another reason than the end of
// the index, or a record of the walk that cannot be read, is reported on the
// error row instead of a list cut short shown as completed: a damaged root
// page of key 4 fails the search for the first protected file, before any
// line is written; a damaged chain of the first protected record fails the
// walk.
enum class Damage { kIndexPage, kRecordChain };

class WalkFailureTest : public PasswordListTest, public ::testing::WithParamInterface<Damage> {};

TEST_P(WalkFailureTest, IsReported) {
  MakeDatabase();
  {
    FilerFile* f = nullptr;
    filer_open_file(&f, tmp_.File("DATA/ALLFILES.DAT"), tmp_.File("DATA/ALLFILES.IX"), false);
    ASSERT_TRUE(filer_ok) << filer_error;
    const KeyDescriptor& k = f->keys[hostdb::kFilePasswordKey];
    int64_t offset = int64_t(k.root_page) * f->index_record_length + k.section_offset;
    std::string file = "DATA/ALLFILES.IX";
    if (GetParam() == Damage::kRecordChain) {
      // The used length of the first record of the walk, beyond its section.
      int32_t reference = 0;
      std::string key;
      filer_init_page_buffer(int32_t(host::HeapTotalFree() / 2));
      ASSERT_TRUE(filer_ok) << filer_error;
      filer_find_key(f, hostdb::kFilePasswordKey, &reference, "1");
      filer_next_key(f, hostdb::kFilePasswordKey, &reference, &key);
      ASSERT_TRUE(filer_ok) << filer_error;
      const int32_t length = filer_record_length(f);
      offset = int64_t(reference) * length + length - 6;
      file = "DATA/ALLFILES.DAT";
    }
    filer_close_file(&f);
    ASSERT_TRUE(filer_ok) << filer_error;
    filer_release_page_buffer();
    std::string bytes = tmp_.Read(file);
    ASSERT_LT(size_t(offset), bytes.size());
    bytes[size_t(offset)] = 99;  // an item count beyond 62, or 99 bytes in a section
    bytes[size_t(offset) + 1] = 1;
    tmp_.Write(file, bytes);
  }
  WriteOldList();
  StartPw();
  EXPECT_EQ(Walk(1000), 0);
  EXPECT_EQ(host::ScreenRowText(20).substr(0, 10), "* ERROR * ");
  const char* report = GetParam() == Damage::kIndexPage
                           ? "PASSWORD.TXT not made: file database"
                           : "PASSWORD.TXT is incomplete: file database";
  EXPECT_NE(host::ScreenRowText(20).find(report), std::string::npos) << host::ScreenRowText(20);
  ExpectOldListAlone();
}

INSTANTIATE_TEST_SUITE_P(Damages, WalkFailureTest,
                         ::testing::Values(Damage::kIndexPage, Damage::kRecordChain),
                         [](const ::testing::TestParamInfo<Damage>& info) {
                           return std::string(info.param == Damage::kIndexPage ? "IndexPage"
                                                                               : "RecordChain");
                         });

// Failures of the list file are run-time error stops with the I/O error
// number as exit code: the DOS code of a failed create, 101 for a failed or
// short write.
struct ListFault {
  const char* name;
  int create_error, write_error;
  bool disk_full;
  int exit_code;
};

void PrintTo(const ListFault& fault, std::ostream* os) { *os << fault.name; }

class ListFileFailureTest : public PasswordListTest,
                            public ::testing::WithParamInterface<ListFault> {};

TEST_P(ListFileFailureTest, IsARunTimeErrorStop) {
  const ListFault& fault = GetParam();
  MakeDatabase();
  WriteOldList();
  StartPw();
  env_.create_error = fault.create_error;
  env_.write_error = fault.write_error;
  env_.list_disk_full = fault.disk_full;
  EXPECT_EQ(Walk(1000), fault.exit_code);
  ExpectOldListAlone();
}

INSTANTIATE_TEST_SUITE_P(
    Faults, ListFileFailureTest,
    ::testing::Values(ListFault{"CreateRefused", host::kDosAccessDenied, 0, false, 5},
                      ListFault{"WriteFails", 0, host::kDosWriteFault, false, host::kIoDiskWrite},
                      ListFault{"DiskFull", 0, 0, true, host::kIoDiskWrite}),
    [](const ::testing::TestParamInfo<ListFault>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pwlist
