// Nodes of a BBS in processes of their own, for the tests of shared
// databases: each Node is a child forked from the test that starts the
// engine with its own net kind and node number and carries out the commands
// the test sends it, one at a time, on its own handle of the test's
// database. So the locks, the dialogue file and the change sets are those of
// real separate processes.
//
// Fork before the test has a database open: a child inherits the parent's
// open files, and their locks with them.
#ifndef KELVOS_TESTS_SUPPORT_NET_NODE_H_
#define KELVOS_TESTS_SUPPORT_NET_NODE_H_

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "filer/filer_file.h"
#include "tests/support/fault_env.h"

namespace filer_test {

struct NodeSetup {
  uint8_t net_kind = 2;
  int16_t node_number = 1;  // kind 2: the program's node number
  // Network settings of the process, "NAME=value" (host/net_services.h):
  // KELVOS_MACHINE_NAME for kinds 3 and 6, KELVOS_NET_CONNECTION for 1 and
  // 4, KELVOS_NET_STATION for 5 and 7.
  std::vector<std::string> settings;
  bool enable_net = true;  // false: single-user (network support disabled)
  int page_buffers = 32;
  // The default Env's views (host::FaultPlan::views): the dialogue file's
  // head read as a node on a local disk reads it.
  bool views = true;
  // Makes the child's Env, in the child; a FaultEnv over the host's when
  // not set.
  std::function<host::FaultEnv*()> make_env;
};

// A FaultEnv whose create-new or open of a file whose name contains `name`
// makes the file `go` + ".waiting" and waits until the file `go` exists; the
// open then fails (access denied). Lets a test stop a node in the middle of
// its open.
class StallEnv : public host::FaultEnv {
 public:
  StallEnv(std::string name, std::string go);
  int CreateNew(std::string_view dos_path, uint8_t attributes, int* handle) override;
  int Open(std::string_view dos_path, uint8_t mode, int* handle) override;
  bool stall_create = false;
  bool stall_open = false;

 private:
  void Wait(std::string_view dos_path);
  std::string name_, go_;
};

// Waits until the file exists (false after some seconds).
bool AwaitFile(const std::string& path);

enum class NodeOp : uint8_t {
  kOpen,  // reference 1: journaled
  kClose,
  kLock,
  kUnlock,
  kAddRecord,     // bytes: the record -> reference
  kGetRecord,     // reference -> bytes
  kPutRecord,     // reference, bytes
  kDeleteRecord,  // reference
  kAddKey,        // key, reference, bytes: the key string
  kDeleteKey,     // key, reference, bytes
  kFindKey,       // key, bytes -> reference
  kNextKey,       // key -> reference, bytes
  kClearKey,      // key
  kUsedRecords,   // -> value
  // The engine's state, for the protocol tests:
  kCachedPages,    // key -> value: buffers of the ring holding pages of that key
  kPositionValid,  // key -> value 0/1
  kDescriptor,     // key -> value: its key count (items), reference: its allocated count
  kNodeNumber,     // -> value: settings.node_number
  kCustom,         // key: index of a custom command given at construction
};

struct NodeCommand {
  NodeOp op = NodeOp::kOpen;
  int16_t key = 0;
  int32_t reference = 0;
  std::string bytes;
};

struct NodeReply {
  bool ok = false;
  int16_t error = 0;
  int32_t reference = 0;
  int32_t value = 0;
  std::string bytes;
};

// What a child sees of itself in a custom command: its database handle (nullptr
// while closed) and its fault Env (tests/support/fault_env.h), whose plan a command may
// set, e.g. to end the process at the n-th write.
struct NodeContext {
  FilerFile* file = nullptr;
  std::string db;
  host::FaultEnv* env = nullptr;
};
using CustomCommand = std::function<NodeReply(NodeContext&, const NodeCommand&)>;

class Node {
 public:
  // Forks the child; it starts the engine as a program does (filer_startup,
  // node number and net kind, filer_init_net, a page ring). The result of the
  // start is in started().
  Node(std::string db, NodeSetup setup, std::vector<CustomCommand> custom = {});
  ~Node();  // ends the child (SIGKILL when it does not end by itself)
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;

  const NodeReply& started() const { return started_; }
  pid_t pid() const { return pid_; }

  // Sends a command and waits for its reply. A child that does not answer in
  // time, or ended, gives a failed reply with error -1 (and the test fails).
  NodeReply Run(const NodeCommand& command);
  NodeReply Run(NodeOp op, int16_t key = 0, int32_t reference = 0, std::string_view bytes = {});
  // Run in two halves, for a command that the test lets wait.
  void Start(const NodeCommand& command);
  NodeReply Finish();
  // Sends a command that ends the child (a crash): waits for the child's end
  // and returns its exit status as RunProgram gives it (code, or 128 + signal).
  int RunUntilEnd(const NodeCommand& command);
  // Ends the child at once with SIGKILL and reaps it.
  void Kill();

 private:
  int Reap(int timeout_ms);
  pid_t pid_ = -1;
  int to_child_ = -1;
  int from_child_ = -1;
  NodeReply started_;
};

// Runs `body` in a forked child that ends with its result as exit code.
pid_t RunInChild(const std::function<int()>& body);
// Waits for a child of RunInChild: its exit code, or 128 + signal. A child
// still running after timeout_ms is killed (and -1 returned).
int WaitChild(pid_t pid, int timeout_ms);

}  // namespace filer_test

#endif  // KELVOS_TESTS_SUPPORT_NET_NODE_H_
