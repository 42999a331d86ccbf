/*
 * Forks a child process that starts the engine as one node of a network and carries out commands
 * sent over a pipe, so a test can watch separate processes share a database. The child answers
 * once after its setup; then each command goes through ReceiveCommand, Execute and SendReply in
 * ChildMain's loop. Run sends a command and waits for the reply; Start and Finish do these halves
 * apart, so each Start needs its Finish before the next Run. The child leaves the loop when the
 * command pipe ends. StallEnv holds a process at a chosen file.
 */
#include "tests/support/net_node.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "filer/btree.h"
#include "filer/data_file.h"
#include "filer/error.h"
#include "filer/net_file.h"
#include "filer/net_init.h"
#include "filer/net_ops.h"
#include "filer/page_buffer.h"
#include "filer/settings.h"
#include "filer/startup.h"
#include "host/dos_error.h"
#include "host/env.h"
#include "host/heap.h"

namespace filer_test {

namespace {

// A reply that takes longer means the child hangs (a lock that is never
// released): the test fails instead of waiting for ever.
constexpr int kReplyTimeoutMs = 60000;
constexpr int kEndTimeoutMs = 20000;

bool WriteAll(int fd, const void* data, size_t n) {
  const auto* p = static_cast<const uint8_t*>(data);
  while (n > 0) {
    ssize_t put = ::write(fd, p, n);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    p += put;
    n -= size_t(put);
  }
  return true;
}

// Reads exactly n bytes; false at the end of the pipe, on an error or, with
// a deadline, when it passes.
bool ReadAll(int fd, void* data, size_t n, int timeout_ms) {
  auto* p = static_cast<uint8_t*>(data);
  while (n > 0) {
    if (timeout_ms >= 0) {
      struct pollfd pfd = {fd, POLLIN, 0};
      // The time starts anew with each piece, so it limits the silence and not the whole read. A
      // closed pipe makes poll return at once and the read below give 0, so a dead child is
      // noticed without waiting out the limit.
      int ready = ::poll(&pfd, 1, timeout_ms);
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) return false;
    }
    ssize_t got = ::read(fd, p, n);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    p += got;
    n -= size_t(got);
  }
  return true;
}

// Sent as raw memory, which works because both ends are the same program after a fork. As many
// bytes of data as length says follow.
struct CommandHead {
  NodeOp op;
  int16_t key;
  int32_t reference;
  uint32_t length;
};

struct ReplyHead {
  bool ok;
  int16_t error;
  int32_t reference;
  int32_t value;
  uint32_t length;
};

bool SendCommand(int fd, const NodeCommand& c) {
  CommandHead head = {c.op, c.key, c.reference, uint32_t(c.bytes.size())};
  return WriteAll(fd, &head, sizeof head) && WriteAll(fd, c.bytes.data(), c.bytes.size());
}

bool ReceiveCommand(int fd, NodeCommand* c) {
  CommandHead head;
  if (!ReadAll(fd, &head, sizeof head, -1)) return false;
  c->op = head.op;
  c->key = head.key;
  c->reference = head.reference;
  c->bytes.assign(head.length, '\0');
  return ReadAll(fd, c->bytes.data(), head.length, -1);
}

bool SendReply(int fd, const NodeReply& r) {
  ReplyHead head = {r.ok, r.error, r.reference, r.value, uint32_t(r.bytes.size())};
  return WriteAll(fd, &head, sizeof head) && WriteAll(fd, r.bytes.data(), r.bytes.size());
}

bool ReceiveReply(int fd, NodeReply* r, int timeout_ms) {
  ReplyHead head;
  if (!ReadAll(fd, &head, sizeof head, timeout_ms)) return false;
  r->ok = head.ok;
  r->error = head.error;
  r->reference = head.reference;
  r->value = head.value;
  r->bytes.assign(head.length, '\0');
  return ReadAll(fd, r->bytes.data(), head.length, timeout_ms);
}

// Copies the engine's global error state, so it must run right after the operation and before
// another one changes it.
NodeReply Outcome() {
  NodeReply r;
  r.ok = filer_ok;
  r.error = filer_error;
  return r;
}

NodeReply State(int32_t value) {
  NodeReply r;
  r.ok = true;
  r.value = value;
  return r;
}

NodeReply Execute(NodeContext& ctx, const NodeCommand& c,
                  const std::vector<CustomCommand>& custom) {
  FilerFile*& f = ctx.file;
  NodeReply r;
  switch (c.op) {
    case NodeOp::kOpen:
      if (c.reference == 1) {
        filer_open_net_file_journaled(&f, ctx.db);
      } else {
        filer_open_net_file(&f, ctx.db);
      }
      return Outcome();
    case NodeOp::kClose:
      filer_close_net_file(&f);
      return Outcome();
    case NodeOp::kLock:
      filer_lock_file(f);
      return Outcome();
    case NodeOp::kUnlock:
      filer_unlock_file(f);
      return Outcome();
    case NodeOp::kAddRecord: {
      int32_t reference = 0;
      // Only a pointer is handed over, so the command must bring a whole record in bytes.
      filer_net_add_record(f, &reference, c.bytes.data());
      r = Outcome();
      r.reference = reference;
      return r;
    }
    case NodeOp::kGetRecord: {
      std::string record(size_t(filer_record_length(f)), '\0');
      filer_net_get_record(f, c.reference, record.data());
      r = Outcome();
      if (r.ok) r.bytes = record;
      return r;
    }
    case NodeOp::kPutRecord:
      filer_net_put_record(f, c.reference, c.bytes.data());
      return Outcome();
    case NodeOp::kDeleteRecord:
      filer_net_delete_record(f, c.reference);
      return Outcome();
    case NodeOp::kAddKey:
      filer_net_add_key(f, c.key, c.reference, c.bytes);
      return Outcome();
    case NodeOp::kDeleteKey:
      filer_net_delete_key(f, c.key, c.reference, c.bytes);
      return Outcome();
    case NodeOp::kFindKey: {
      int32_t reference = 0;
      filer_net_find_key(f, c.key, &reference, c.bytes);
      r = Outcome();
      r.reference = reference;
      return r;
    }
    case NodeOp::kNextKey: {
      int32_t reference = 0;
      std::string key;
      filer_net_next_key(f, c.key, &reference, &key);
      r = Outcome();
      r.reference = reference;
      r.bytes = key;
      return r;
    }
    case NodeOp::kClearKey:
      filer_net_clear_key(f, c.key);
      return Outcome();
    case NodeOp::kUsedRecords: {
      int32_t used = filer_net_used_records(f);
      r = Outcome();
      r.value = used;
      return r;
    }
    case NodeOp::kCachedPages: {
      int32_t n = 0;
      PageBuffer* b = filer::PageRingHead();
      for (int i = 0; i < filer::PageBufferCount(); ++i, b = b->next) {
        if (f != nullptr && b->owner == f && b->key_number == c.key) ++n;
      }
      return State(n);
    }
    case NodeOp::kPositionValid:
      return State(f != nullptr && f->keys[c.key].position_valid ? 1 : 0);
    case NodeOp::kDescriptor:
      r = State(f != nullptr ? f->keys[c.key].key_count : 0);
      r.reference = f != nullptr ? f->keys[c.key].allocated_count : 0;
      return r;
    case NodeOp::kNodeNumber:
      return State(filer::settings.node_number);
    case NodeOp::kCustom:
      return custom.at(size_t(c.key))(ctx, c);
  }
  return r;
}

// Does not return: the child must not run on into the rest of the test it was forked from. It ends
// with _exit, so exit handlers and output buffers copied from the parent are left alone.
[[noreturn]] void ChildMain(int in, int out, const std::string& db, const NodeSetup& setup,
                            const std::vector<CustomCommand>& custom) {
  static host::FaultEnv* env = setup.make_env ? setup.make_env() : [&] {
    auto* fault = new host::FaultEnv(host::DefaultEnv());
    fault->plan.views = setup.views;
    return fault;
  }();
  host::SetCurrentEnv(env);
  for (const std::string& setting : setup.settings) {
    size_t equals = setting.find('=');
    ::setenv(setting.substr(0, equals).c_str(), setting.substr(equals + 1).c_str(), 1);
  }
  // The Env and the variables are set before this, so that startup already runs with them; the
  // node's own settings come after it and before filer_init_net.
  filer_startup();
  filer::settings.node_number = setup.node_number;
  filer::settings.net_kind = setup.net_kind;
  filer_init_net(setup.enable_net);
  NodeReply hello = Outcome();
  hello.value = filer::settings.node_number;
  if (hello.ok) {
    filer_release_page_buffer();
    // What is left of the free heap once the wanted buffers are taken off: 100000 free and 10
    // buffers of 1000 bytes would give 90000. The old buffer is released first, so the heap is
    // measured after that.
    int32_t reserve =
        int32_t(host::HeapTotalFree() - size_t(setup.page_buffers) * sizeof(PageBuffer));
    hello.reference = filer_init_page_buffer(reserve);
    if (!filer_ok) hello = Outcome();
  }
  if (!SendReply(out, hello)) ::_exit(1);
  NodeContext ctx;
  ctx.db = db;
  ctx.env = env;
  NodeCommand command;
  while (ReceiveCommand(in, &command)) {
    if (!SendReply(out, Execute(ctx, command, custom))) break;
  }
  // The test is done with the node: it ends as a program does.
  if (ctx.file != nullptr) filer_close_net_file(&ctx.file);
  ::_exit(0);
}

int StatusOf(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // As a shell does: a child ended by SIGKILL, signal 9, gives 137.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// waitpid with a deadline: the status, or -1 when the child is still there.
int WaitFor(pid_t pid, int timeout_ms) {
  struct timespec start;
  ::clock_gettime(CLOCK_MONOTONIC, &start);
  for (;;) {
    int status = 0;
    pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) return StatusOf(status);
    if (done < 0 && errno != EINTR) return -1;
    struct timespec now;
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    // From 1 s 900 ms to 3 s 100 ms is 2000 - 800 = 1200. The deadline is tested after waitpid, so
    // a timeout of 0 still looks once.
    long elapsed = (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
    if (elapsed >= timeout_ms) return -1;
    ::usleep(1000);
  }
}

}  // namespace

Node::Node(std::string db, NodeSetup setup, std::vector<CustomCommand> custom) {
  // A child that ended must not end the test with it when a command is sent.
  ::signal(SIGPIPE, SIG_IGN);
  int down[2], up[2];
  if (::pipe(down) != 0 || ::pipe(up) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return;
  }
  pid_ = ::fork();
  // Each side closes the ends it does not use. If the child kept its copy of the write end of
  // down, its own read would never see the pipe end.
  if (pid_ == 0) {
    ::close(down[1]);
    ::close(up[0]);
    ChildMain(down[0], up[1], db, setup, custom);
  }
  ::close(down[0]);
  ::close(up[1]);
  to_child_ = down[1];
  from_child_ = up[0];
  if (pid_ < 0) {
    ADD_FAILURE() << "fork: " << std::strerror(errno);
    return;
  }
  // Only silence is a failure here; a setup the engine refused arrives as started_ with ok false,
  // for the test to judge.
  if (!ReceiveReply(from_child_, &started_, kReplyTimeoutMs)) {
    ADD_FAILURE() << "node " << setup.node_number << " did not start";
    started_ = {};
    started_.error = -1;
  }
}

Node::~Node() {
  // First the command pipe, so that the child can leave its loop and close its file; the reply
  // pipe stays open until the child is gone.
  if (to_child_ >= 0) ::close(to_child_);
  to_child_ = -1;
  if (pid_ > 0) Reap(kEndTimeoutMs);
  if (from_child_ >= 0) ::close(from_child_);
}

int Node::Reap(int timeout_ms) {
  int status = WaitFor(pid_, timeout_ms);
  if (status < 0) {
    ::kill(pid_, SIGKILL);
    int raw = 0;
    ::waitpid(pid_, &raw, 0);
    status = StatusOf(raw);
  }
  // The number is free for another process once the child is reaped, so it must not be signalled
  // again.
  pid_ = -1;
  return status;
}

NodeReply Node::Run(const NodeCommand& command) {
  NodeReply reply;
  reply.error = -1;
  if (pid_ <= 0) {
    ADD_FAILURE() << "the node has ended";
    return reply;
  }
  if (!SendCommand(to_child_, command) || !ReceiveReply(from_child_, &reply, kReplyTimeoutMs)) {
    ADD_FAILURE() << "the node did not answer command " << int(command.op);
    reply = {};
    reply.error = -1;
  }
  return reply;
}

void Node::Start(const NodeCommand& command) {
  if (pid_ <= 0 || !SendCommand(to_child_, command)) {
    ADD_FAILURE() << "the node did not take command " << int(command.op);
  }
}

NodeReply Node::Finish() {
  NodeReply reply;
  if (pid_ <= 0 || !ReceiveReply(from_child_, &reply, kReplyTimeoutMs)) {
    ADD_FAILURE() << "the node did not answer";
    reply = {};
    reply.error = -1;
  }
  return reply;
}

NodeReply Node::Run(NodeOp op, int16_t key, int32_t reference, std::string_view bytes) {
  return Run(NodeCommand{op, key, reference, std::string(bytes)});
}

int Node::RunUntilEnd(const NodeCommand& command) {
  if (pid_ <= 0) return -1;
  // The result is ignored, as the command is expected to end the child and no reply is read. A
  // child that goes on is killed after the timeout and gives 137.
  SendCommand(to_child_, command);
  return Reap(kReplyTimeoutMs);
}

void Node::Kill() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  Reap(kEndTimeoutMs);
}

StallEnv::StallEnv(std::string name, std::string go)
    : host::FaultEnv(host::DefaultEnv()), name_(std::move(name)), go_(std::move(go)) {}

void StallEnv::Wait(std::string_view dos_path) {
  if (dos_path.find(name_) == std::string_view::npos) return;
  // The marker tells the test that this process has arrived; the test then does its part and
  // creates go_ to let it go on. If that takes too long, the process ends with status 4.
  int fd = ::open((go_ + ".waiting").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
  if (fd >= 0) ::close(fd);
  if (!AwaitFile(go_)) ::_exit(4);
}

int StallEnv::CreateNew(std::string_view dos_path, uint8_t attributes, int* handle) {
  // The stall comes before the create, so another process can take the name in between; afterwards
  // the create is really tried.
  if (stall_create) Wait(dos_path);
  return host::FaultEnv::CreateNew(dos_path, attributes, handle);
}

int StallEnv::Open(std::string_view dos_path, uint8_t mode, int* handle) {
  // Unlike a create, a stalled open always fails after its wait, and FaultEnv does not count it.
  if (stall_open && dos_path.find(name_) != std::string_view::npos) {
    Wait(dos_path);
    *handle = -1;
    return host::kDosAccessDenied;
  }
  return host::FaultEnv::Open(dos_path, mode, handle);
}

bool AwaitFile(const std::string& path) {
  for (int waited = 0; waited < kEndTimeoutMs; ++waited) {
    if (::access(path.c_str(), F_OK) == 0) return true;
    ::usleep(1000);
  }
  return false;
}

pid_t RunInChild(const std::function<int()>& body) {
  pid_t pid = ::fork();
  if (pid == 0) {
    // The status when body throws. The exception is stopped here so that it cannot unwind into the
    // child's copy of the test runner. Only the low 8 bits of a result get through: 256 arrives as
    // 0.
    int code = 99;
    try {
      code = body();
    } catch (...) {
    }
    ::_exit(code & 0xFF);
  }
  if (pid < 0) ADD_FAILURE() << "fork: " << std::strerror(errno);
  return pid;
}

int WaitChild(pid_t pid, int timeout_ms) {
  if (pid <= 0) return -1;
  int status = WaitFor(pid, timeout_ms);
  if (status < 0) {
    ::kill(pid, SIGKILL);
    int raw = 0;
    ::waitpid(pid, &raw, 0);
    // A child killed for its delay gives -1 and not 137 as in Node, so a hang can be told from a
    // child that was killed by a signal of its own.
    return -1;
  }
  return status;
}

}  // namespace filer_test
