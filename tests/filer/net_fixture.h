// Set-up of the shared-database tests: a database made by the test and
// nodes that share it, each in a process of its own (net_node.h), and
// readers of the dialogue file.
#ifndef KELVOS_TESTS_FILER_NET_FIXTURE_H_
#define KELVOS_TESTS_FILER_NET_FIXTURE_H_

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "filer/error.h"
#include "filer/net_file.h"
#include "filer/net_init.h"
#include "filer/settings.h"
#include "filer/startup.h"
#include "tests/filer/index_fixture.h"
#include "tests/support/db_check.h"
#include "tests/support/filer_ok.h"
#include "tests/support/net_node.h"

namespace filer_test {

class SharedDbTest : public IndexTest {
 protected:
  static constexpr int32_t kRecordLength = 24;
  static constexpr int kAllNodes = 250;  // maximum nodes of net kinds 2 to 7

  // This process as node `node` of net kind 2.
  static void StartNetKind2(int16_t node) {
    filer_startup();
    filer::settings.node_number = node;
    filer::settings.net_kind = 2;
    filer_init_net(true);
    ASSERT_FILER_OK();
  }

  // Makes DB (record length 24) with `keys` keys of length 4, key 2 with
  // duplicates, and `records` data records whose first byte is their number;
  // then closes it, so that no dialogue file exists yet.
  void MakeShared(int keys = 4, int records = 10) {
    std::vector<KeyKind> specs;
    for (int k = 1; k <= keys; ++k) specs.push_back({4, k == 2});
    FilerFile* f = MakeDb(specs, kRecordLength);
    for (int i = 1; i <= records; ++i) ASSERT_EQ(Add(f, Rec(uint8_t(i))), i);
    Close(&f);
  }

  static std::vector<uint8_t> Rec(uint8_t fill) { return Record(kRecordLength, fill, fill); }
  static std::string RecText(uint8_t fill) {
    std::vector<uint8_t> r = Rec(fill);
    return std::string(r.begin(), r.end());
  }

  // A node of net kind 2 with its node number, its database opened.
  std::unique_ptr<Node> OpenNode(int16_t node, bool journaled = false) {
    NodeSetup setup;
    setup.node_number = node;
    return OpenNode(setup, journaled);
  }
  std::unique_ptr<Node> OpenNode(const NodeSetup& setup, bool journaled = false) {
    auto n = std::make_unique<Node>(Db(), setup);
    EXPECT_TRUE(n->started().ok) << n->started().error;
    NodeReply r = n->Run(NodeOp::kOpen, 0, journaled ? 1 : 0);
    EXPECT_TRUE(r.ok) << r.error;
    return n;
  }

  // Starts the engine in this process as node 4 of net kind 2, for the
  // in-process tests of the shared open and the write lock.
  static void StartAsNode4() {
    filer_startup();
    filer::settings.node_number = 4;
    filer::settings.net_kind = 2;
    filer_init_net(true);
    ASSERT_FILER_OK();
  }

  // DB opened shared in this process (journaled when asked).
  FilerFile* OpenShared(bool journaled = false) {
    FilerFile* f = nullptr;
    if (journaled) {
      filer_open_net_file_journaled(&f, Db());
    } else {
      filer_open_net_file(&f, Db());
    }
    EXPECT_TRUE(filer_ok) << filer_error;
    return f;
  }

  std::string Dia() const { return dir_.Read("DB.DIA"); }
  // Byte `byte` of node k's slot of a dialogue file with the slot length.
  static int Slot(const std::string& dia, int node, int slot_length = 1, int byte = 0) {
    size_t at = 3 + size_t(node) * size_t(slot_length) + size_t(byte);
    if (at >= dia.size()) return -1;
    return uint8_t(dia[at]);
  }
  static int Marker(const std::string& dia) {
    if (dia.size() < 3) return -1;
    return host::GetI16(reinterpret_cast<const uint8_t*>(dia.data()) + 1);
  }
  // Sets every slot of the dialogue file to `value`, as if every node had
  // applied its changes (0) or as another node's publication leaves them.
  void SetSlots(uint8_t value) {
    std::string dia = Dia();
    for (size_t i = 3; i < dia.size(); ++i) dia[i] = char(value);
    dir_.Write("DB.DIA", dia);
  }
  // Cuts the dialogue file to `length` bytes, as a journaled change does.
  void CutDialogue(size_t length) { dir_.Write("DB.DIA", Dia().substr(0, length)); }

  static int16_t ClassOf(int16_t error) {
    filer_error = error;
    int16_t c = filer_error_class();
    filer_error = 0;
    return c;
  }

  // Expects no violation, or only ones that hold `tolerated`.
  void ExpectCleanShared(int max_nodes = kAllNodes, const std::string& tolerated = "") {
    kelvos_test::ExpectSoundDatabase(Db(), max_nodes, {}, tolerated);
  }
};

}  // namespace filer_test

#endif  // KELVOS_TESTS_FILER_NET_FIXTURE_H_
