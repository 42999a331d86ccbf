// Shared databases: the dialogue file, the shared open, create and close, the
// write lock and the change sets, between nodes in processes of their own.
#include "filer/net_file.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "filer/dialogue.h"
#include "filer/net_init.h"
#include "filer/net_ops.h"
#include "filer/open_list.h"
#include "filer/settings.h"
#include "filer/startup.h"
#include "host/exit.h"
#include "tests/filer/net_fixture.h"
#include "tests/support/filer_ok.h"

namespace filer_test {
namespace {

using filer::settings;

// Slot lengths and summary bits, and the dialogue file a new shared database
// gets: the marker, slot 0 untouched, every other node's slot everything-
// changed, the opener's own slot 0. Then one change of the last key (or of
// the data header) reaches every other slot, which keeps its bits, while
// slot 0 is left as it was. With 2-byte slots the 251 slots take two chunks
// (250 + 1).
TEST_F(SharedDbTest, DialogueFileOfANewSharedDatabase) {
  static_assert(filer::SlotLength(4) == 1 && filer::SummaryBit(4) == 5);
  static_assert(filer::SlotLength(7) == 2 && filer::SummaryBit(7) == 8);
  static_assert(filer::SlotLength(6) == 1 && filer::SlotLength(10) == 2);
  struct Case {
    int keys;
    int slot_length;
    size_t size;
  } cases[] = {{4, 1, 254}, {0, 1, 254}, {6, 1, 254}, {7, 2, 505}, {10, 2, 505}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    MakeShared(c.keys, 1);
    ASSERT_FALSE(dir_.Exists("DB.DIA"));
    {
      auto node = OpenNode(3);
      std::string dia = Dia();
      ASSERT_EQ(dia.size(), c.size);
      EXPECT_EQ(dia[0], 0);
      EXPECT_EQ(Marker(dia), 2000);
      for (int n = 0; n <= kAllNodes; ++n) {
        for (int b = 0; b < c.slot_length; ++b) {
          int expected = n == 0 || n == 3 ? 0 : 0xFF;
          ASSERT_EQ(Slot(dia, n, c.slot_length, b), expected) << "node " << n << " byte " << b;
        }
      }
      SetSlots(0x02);
      ASSERT_TRUE(node->Run(NodeOp::kLock).ok);
      NodeReply r = c.keys == 0 ? node->Run(NodeOp::kAddRecord, 0, 0, RecText(2))
                                : node->Run(NodeOp::kAddKey, int16_t(c.keys), 1, K(1));
      ASSERT_TRUE(r.ok) << r.error;
      ASSERT_TRUE(node->Run(NodeOp::kUnlock).ok);
      uint8_t expected[2] = {0x02, 0x02};
      expected[c.keys / 8] |= uint8_t(1 << c.keys % 8);
      expected[(c.keys + 1) / 8] |= uint8_t(1 << (c.keys + 1) % 8);
      dia = Dia();
      ASSERT_EQ(dia.size(), c.size);
      for (int n = 0; n <= kAllNodes; ++n) {
        for (int b = 0; b < c.slot_length; ++b) {
          // With no key the change set holds every key bit (0): the slots are
          // not read, and slot 0 is written as 0.
          int slot0 = c.keys == 0 ? 0 : 0x02;
          int want = n == 0 ? slot0 : n == 3 ? 0 : expected[b];
          ASSERT_EQ(Slot(dia, n, c.slot_length, b), want) << "node " << n << " byte " << b;
        }
      }
      EXPECT_TRUE(node->Run(NodeOp::kClose).ok);
    }
    ExpectCleanShared();
    filer_erase_file(Db());
  }
}

// A writer's change set reaches every other node's slot; its own slot is
// cleared. Key count 4: bit 0 data header, bits 1..4 keys, bit 5 summary.
TEST_F(SharedDbTest, WriterPublishesItsChangeSet) {
  MakeShared();
  auto writer = OpenNode(3);
  struct Step {
    const char* what;
    std::vector<NodeCommand> commands;
    int expected;  // every other slot after the unlock
  } steps[] = {
      {"add key 2", {{NodeOp::kAddKey, 2, 1, K(1)}}, 0x24},
      {"add record and key 2",
       {{NodeOp::kAddRecord, 0, 0, RecText(11)}, {NodeOp::kAddKey, 2, 11, K(11)}},
       0x25},
      {"put record", {{NodeOp::kPutRecord, 0, 4, RecText(44)}}, 0x20},
      {"delete key 2 and add key 4",
       {{NodeOp::kDeleteKey, 2, 1, K(1)}, {NodeOp::kAddKey, 4, 2, K(2)}},
       0x34},
      {"nothing", {}, 0x00},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    SetSlots(0);
    ASSERT_TRUE(writer->Run(NodeOp::kLock).ok);
    for (const NodeCommand& c : step.commands) {
      NodeReply r = writer->Run(c);
      ASSERT_TRUE(r.ok) << r.error;
    }
    ASSERT_TRUE(writer->Run(NodeOp::kUnlock).ok);
    std::string dia = Dia();
    ASSERT_EQ(dia.size(), 254u);
    EXPECT_EQ(Marker(dia), 2000);
    EXPECT_EQ(Slot(dia, 0), 0);
    EXPECT_EQ(Slot(dia, 3), 0);
    for (int n = 1; n <= kAllNodes; ++n) {
      if (n != 3) {
        ASSERT_EQ(Slot(dia, n), step.expected) << "node " << n;
      }
    }
  }
  // Bits already in a slot stay.
  SetSlots(0x03);
  ASSERT_TRUE(writer->Run(NodeOp::kLock).ok);
  ASSERT_TRUE(writer->Run(NodeOp::kAddKey, 2, 3, K(3)).ok);
  ASSERT_TRUE(writer->Run(NodeOp::kUnlock).ok);
  EXPECT_EQ(Slot(Dia(), 7), 0x27);
  EXPECT_EQ(Slot(Dia(), 3), 0);
  EXPECT_TRUE(writer->Run(NodeOp::kClose).ok);
  ExpectCleanShared();
}

// A reader whose slot holds bits 2 and 5 drops its cached pages of key 2,
// reads header 2 again, invalidates every key's position and clears its slot
// before it reads.
TEST_F(SharedDbTest, ReaderAppliesItsSlotBeforeReading) {
  MakeShared(4, 40);
  auto writer = OpenNode(3);
  auto reader = OpenNode(5);
  ASSERT_TRUE(writer->Run(NodeOp::kLock).ok);
  for (int i = 1; i <= 30; ++i) {
    ASSERT_TRUE(writer->Run(NodeOp::kAddKey, 1, i, K(i)).ok);
    ASSERT_TRUE(writer->Run(NodeOp::kAddKey, 2, i, K(i)).ok);
    ASSERT_TRUE(writer->Run(NodeOp::kAddKey, 3, i, K(i)).ok);
  }
  ASSERT_TRUE(writer->Run(NodeOp::kUnlock).ok);
  for (int16_t k : {1, 2, 3}) {
    NodeReply r = reader->Run(NodeOp::kFindKey, k, 0, K(7));
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.reference, 7);
    EXPECT_EQ(reader->Run(NodeOp::kCachedPages, k).value, 1);
  }
  ASSERT_TRUE(reader->Run(NodeOp::kNextKey, 3).ok);  // key 3's position stays valid
  ASSERT_EQ(Slot(Dia(), 5), 0);

  ASSERT_TRUE(writer->Run(NodeOp::kLock).ok);
  ASSERT_TRUE(writer->Run(NodeOp::kAddKey, 2, 31, K(31)).ok);
  ASSERT_TRUE(writer->Run(NodeOp::kUnlock).ok);
  EXPECT_EQ(Slot(Dia(), 5), 0x24);
  // Nothing happens before the reader reads.
  EXPECT_EQ(reader->Run(NodeOp::kCachedPages, 2).value, 1);
  EXPECT_EQ(reader->Run(NodeOp::kDescriptor, 2).value, 30);

  NodeReply r = reader->Run(NodeOp::kFindKey, 1, 0, K(8));
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.reference, 8);
  EXPECT_EQ(Slot(Dia(), 5), 0);
  EXPECT_EQ(reader->Run(NodeOp::kCachedPages, 2).value, 0);
  EXPECT_EQ(reader->Run(NodeOp::kCachedPages, 1).value, 1);
  EXPECT_EQ(reader->Run(NodeOp::kCachedPages, 3).value, 1);
  EXPECT_EQ(reader->Run(NodeOp::kDescriptor, 2).value, 31);
  EXPECT_EQ(reader->Run(NodeOp::kPositionValid, 1).value, 1);  // the find
  EXPECT_EQ(reader->Run(NodeOp::kPositionValid, 2).value, 0);
  EXPECT_EQ(reader->Run(NodeOp::kPositionValid, 3).value, 0);
  EXPECT_EQ(reader->Run(NodeOp::kNextKey, 3).error, 10255);
  r = reader->Run(NodeOp::kFindKey, 2, 0, K(31));
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.reference, 31);
  // An empty slot changes nothing: key 1's position stays valid.
  ASSERT_TRUE(reader->Run(NodeOp::kClearKey, 1).ok);
  r = reader->Run(NodeOp::kNextKey, 1);
  EXPECT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.bytes, K(1));
}

// While one node holds the write lock every read of another fails with its
// class-2 number, and so do an open and a lock; after the unlock they work.
TEST_F(SharedDbTest, WriteLockHoldsOffReadersOpenersAndWriters) {
  MakeShared();
  auto writer = OpenNode(3);
  auto reader = OpenNode(5);
  ASSERT_TRUE(writer->Run(NodeOp::kLock).ok);
  ASSERT_TRUE(writer->Run(NodeOp::kAddKey, 1, 4, K(4)).ok);
  NodeSetup late;
  late.node_number = 7;
  Node opener(Db(), late);
  struct Case {
    const char* what;
    Node* node;
    NodeCommand command;
    int16_t conflict;
  } cases[] = {
      {"get record", reader.get(), {NodeOp::kGetRecord, 0, 1, ""}, 10363},
      {"find key", reader.get(), {NodeOp::kFindKey, 1, 0, K(4)}, 10364},
      {"clear key", reader.get(), {NodeOp::kClearKey, 1, 0, ""}, 10359},
      {"next key", reader.get(), {NodeOp::kNextKey, 1, 0, ""}, 10373},
      {"used records", reader.get(), {NodeOp::kUsedRecords, 0, 0, ""}, 10380},
      {"open", &opener, {NodeOp::kOpen, 0, 0, ""}, 10355},
      {"lock", reader.get(), {NodeOp::kLock, 0, 0, ""}, 10330},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    NodeReply r = c.node->Run(c.command);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, c.conflict);
    EXPECT_EQ(ClassOf(r.error), 2);
  }
  ASSERT_TRUE(writer->Run(NodeOp::kUnlock).ok);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    NodeReply r = c.node->Run(c.command);
    EXPECT_TRUE(r.ok) << r.error;
    if (c.command.op == NodeOp::kFindKey || c.command.op == NodeOp::kNextKey) {
      EXPECT_EQ(r.reference, 4);
    }
    if (c.command.op == NodeOp::kUsedRecords) {
      EXPECT_EQ(r.value, 10);
    }
    if (c.command.op == NodeOp::kGetRecord) {
      EXPECT_EQ(r.bytes, RecText(1));
    }
  }
  // Now the reader holds the write lock and the writer is held off.
  EXPECT_EQ(writer->Run(NodeOp::kLock).error, 10330);
  EXPECT_EQ(writer->Run(NodeOp::kFindKey, 1, 0, K(4)).error, 10364);
  EXPECT_TRUE(reader->Run(NodeOp::kUnlock).ok);
  EXPECT_TRUE(writer->Run(NodeOp::kFindKey, 1, 0, K(4)).ok);
}

// A change without the write lock is refused (class 4) and writes nothing.
TEST_F(SharedDbTest, ChangesWithoutWriteLockAreRefused) {
  MakeShared();
  auto node = OpenNode(5);
  ASSERT_TRUE(node->Run(NodeOp::kLock).ok);
  ASSERT_TRUE(node->Run(NodeOp::kAddKey, 1, 2, K(2)).ok);
  ASSERT_TRUE(node->Run(NodeOp::kUnlock).ok);
  const std::string dat = Dat(), ix = Ix(), dia = Dia();
  struct Case {
    const char* what;
    NodeCommand command;
    int16_t refusal;
  } cases[] = {
      {"put record", {NodeOp::kPutRecord, 0, 2, RecText(77)}, 10375},
      {"add record", {NodeOp::kAddRecord, 0, 0, RecText(77)}, 10376},
      {"delete record", {NodeOp::kDeleteRecord, 0, 2, ""}, 10377},
      {"add key", {NodeOp::kAddKey, 1, 3, K(3)}, 10378},
      {"delete key", {NodeOp::kDeleteKey, 1, 2, K(2)}, 10379},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    NodeReply r = node->Run(c.command);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, c.refusal);
    EXPECT_EQ(ClassOf(r.error), 4);
  }
  EXPECT_EQ(Dat(), dat);
  EXPECT_EQ(Ix(), ix);
  EXPECT_EQ(Dia(), dia);
  EXPECT_EQ(node->Run(NodeOp::kGetRecord, 0, 2).bytes, RecText(2));
  EXPECT_TRUE(node->Run(NodeOp::kFindKey, 1, 0, K(2)).ok);
}

// A journal left in the dialogue file (no marker: here the single byte a
// journaled lock leaves) is found by the next open, lock or read, rolled back
// and replaced by an everything-changed publication.
TEST_F(SharedDbTest, InterruptedChangeIsRecoveredAtOpenLockAndRead) {
  MakeShared();
  { auto first = OpenNode(4); }
  enum Entry { kAtOpen, kAtLock, kAtRead, kAtJournaledLock };
  for (Entry entry : {kAtOpen, kAtLock, kAtRead, kAtJournaledLock}) {
    SCOPED_TRACE(int(entry));
    std::unique_ptr<Node> node;
    if (entry != kAtOpen) node = OpenNode(6, entry == kAtJournaledLock);
    SetSlots(0);
    CutDialogue(1);
    switch (entry) {
      case kAtOpen:
        node = OpenNode(6);
        break;
      case kAtLock:
        ASSERT_TRUE(node->Run(NodeOp::kLock).ok);
        break;
      case kAtRead:
        ASSERT_TRUE(node->Run(NodeOp::kUsedRecords).ok);
        break;
      case kAtJournaledLock:
        ASSERT_TRUE(node->Run(NodeOp::kLock).ok);
        // The journal is emptied for the change; the unlock publishes.
        ASSERT_TRUE(node->Run(NodeOp::kUnlock).ok);
        break;
    }
    std::string dia = Dia();
    ASSERT_EQ(dia.size(), 254u);
    EXPECT_EQ(Marker(dia), 2000);
    EXPECT_EQ(Slot(dia, 6), 0);
    EXPECT_EQ(Slot(dia, 0), 0);
    for (int n : {1, 4, 5, 7, 250}) EXPECT_EQ(Slot(dia, n), 0xFF) << n;
    if (entry == kAtLock) {
      EXPECT_TRUE(node->Run(NodeOp::kUnlock).ok);
    }
    EXPECT_EQ(node->Run(NodeOp::kUsedRecords).value, 10);
  }
}

// The rollback of an interrupted change needs the write lock: while another
// node reads, a read that finds the journal reports 10330 and an open 10355,
// both class 2.
TEST_F(SharedDbTest, RecoveryWaitsForReaders) {
  MakeShared();
  NodeSetup setup;
  setup.node_number = 5;
  std::vector<CustomCommand> custom = {
      [](NodeContext& ctx, const NodeCommand&) {
        bool held = false;
        NodeReply r;
        r.error = filer::BeginNetRead(ctx.file, &held);
        r.ok = r.error == 0 && held;
        return r;
      },
      [](NodeContext& ctx, const NodeCommand&) {
        NodeReply r;
        r.error = filer::EndNetRead(ctx.file, true);
        r.ok = r.error == 0;
        return r;
      },
  };
  Node reader(Db(), setup, custom);
  ASSERT_TRUE(reader.Run(NodeOp::kOpen).ok);
  auto other = OpenNode(3);
  ASSERT_TRUE(reader.Run(NodeOp::kCustom, 0).ok);  // holds its read lock
  CutDialogue(1);
  NodeReply r = other->Run(NodeOp::kFindKey, 1, 0, K(1));
  EXPECT_EQ(r.error, 10330);
  EXPECT_EQ(ClassOf(r.error), 2);
  NodeSetup late;
  late.node_number = 9;
  Node opener(Db(), late);
  EXPECT_EQ(opener.Run(NodeOp::kOpen).error, 10355);
  EXPECT_EQ(Dia().size(), 1u);
  ASSERT_TRUE(reader.Run(NodeOp::kCustom, 1).ok);
  r = other->Run(NodeOp::kUsedRecords);
  EXPECT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.value, 10);
  EXPECT_EQ(Dia().size(), 254u);
  EXPECT_TRUE(opener.Run(NodeOp::kOpen).ok);
}

// Closing while holding the write lock publishes and releases it; the data
// file's open flag is 0 again.
TEST_F(SharedDbTest, CloseReleasesTheWriteLockAndPublishes) {
  MakeShared();
  auto writer = OpenNode(3);
  auto reader = OpenNode(5);
  ASSERT_TRUE(reader->Run(NodeOp::kUsedRecords).ok);
  ASSERT_TRUE(writer->Run(NodeOp::kLock).ok);
  NodeReply added = writer->Run(NodeOp::kAddRecord, 0, 0, RecText(50));
  ASSERT_TRUE(added.ok);
  ASSERT_TRUE(writer->Run(NodeOp::kAddKey, 3, added.reference, K(50)).ok);
  EXPECT_EQ(HeaderOf(Dat())[5], 1);
  ASSERT_TRUE(writer->Run(NodeOp::kClose).ok);
  EXPECT_EQ(HeaderOf(Dat())[5], 0);
  EXPECT_EQ(Slot(Dia(), 5), 0x29);
  NodeReply r = reader->Run(NodeOp::kFindKey, 3, 0, K(50));
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.reference, 11);
  EXPECT_EQ(reader->Run(NodeOp::kUsedRecords).value, 11);
  EXPECT_TRUE(reader->Run(NodeOp::kLock).ok);
  EXPECT_TRUE(reader->Run(NodeOp::kClose).ok);
  ExpectCleanShared();
}

// The protocol under every net kind that runs here, each node with its own
// setting: a change of one node is seen by the other, the write lock holds
// the other off, and the database stays sound.
TEST_F(SharedDbTest, TwoNodesUnderEveryNetKind) {
  struct Case {
    uint8_t kind;
    std::vector<std::string> a, b;
    int16_t node_a, node_b;
  } cases[] = {
      {1, {"KELVOS_NET_CONNECTION=4"}, {"KELVOS_NET_CONNECTION=9"}, 4, 9},
      {2, {}, {}, 3, 5},
      {3, {"KELVOS_MACHINE_NAME=NODE7"}, {"KELVOS_MACHINE_NAME=NODE8"}, 105, 106},
      {4, {"KELVOS_NET_CONNECTION=12"}, {"KELVOS_NET_CONNECTION=2"}, 12, 2},
      {5, {"KELVOS_NET_STATION=10"}, {"KELVOS_NET_STATION=249"}, 11, 250},
      {6, {"KELVOS_MACHINE_NAME=STATION12"}, {"KELVOS_MACHINE_NAME=STATION4"}, 13, 5},
      {7, {"KELVOS_NET_STATION=0"}, {"KELVOS_NET_STATION=20"}, 1, 21},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("kind " + std::to_string(c.kind));
    MakeShared();
    {
      NodeSetup sa, sb;
      sa.net_kind = sb.net_kind = c.kind;
      sa.node_number = 3;
      sb.node_number = 5;
      sa.settings = c.a;
      sb.settings = c.b;
      auto a = OpenNode(sa);
      auto b = OpenNode(sb);
      SetSlots(0);
      ASSERT_EQ(a->Run(NodeOp::kNodeNumber).value, c.node_a);
      ASSERT_EQ(b->Run(NodeOp::kNodeNumber).value, c.node_b);
      ASSERT_TRUE(a->Run(NodeOp::kLock).ok);
      NodeReply added = a->Run(NodeOp::kAddRecord, 0, 0, RecText(60));
      ASSERT_TRUE(added.ok) << added.error;
      ASSERT_TRUE(a->Run(NodeOp::kAddKey, 1, added.reference, K(60)).ok);
      EXPECT_EQ(b->Run(NodeOp::kFindKey, 1, 0, K(60)).error, 10364);
      ASSERT_TRUE(a->Run(NodeOp::kUnlock).ok);
      EXPECT_EQ(Slot(Dia(), c.node_b), 0x23);
      EXPECT_EQ(Slot(Dia(), c.node_a), 0);
      NodeReply found = b->Run(NodeOp::kFindKey, 1, 0, K(60));
      ASSERT_TRUE(found.ok) << found.error;
      EXPECT_EQ(b->Run(NodeOp::kGetRecord, 0, found.reference).bytes, RecText(60));
      ASSERT_TRUE(b->Run(NodeOp::kLock).ok);
      ASSERT_TRUE(b->Run(NodeOp::kDeleteKey, 1, found.reference, K(60)).ok);
      ASSERT_TRUE(b->Run(NodeOp::kDeleteRecord, 0, found.reference).ok);
      ASSERT_TRUE(b->Run(NodeOp::kUnlock).ok);
      EXPECT_EQ(a->Run(NodeOp::kFindKey, 1, 0, K(60)).error, 10200);
      EXPECT_EQ(a->Run(NodeOp::kUsedRecords).value, 10);
      EXPECT_TRUE(a->Run(NodeOp::kClose).ok);
      EXPECT_TRUE(b->Run(NodeOp::kClose).ok);
    }
    ExpectCleanShared();
    filer_erase_file(Db());
  }
}

// Two processes with the same node number would share one slot and lose
// each other's changes: the second open is refused (10345, not retried) and
// changes nothing, under kinds whose node number comes from the program and
// from the network. Other node numbers open as before, and the number is
// free again once its holder closed; the guard byte lies outside every lock
// region, so a writer holding the write lock is not in its way.
TEST_F(SharedDbTest, ANodeNumberIsOpenOnceOnADatabase) {
  struct Case {
    uint8_t kind;
    std::vector<std::string> settings;
  } cases[] = {{2, {}}, {7, {"KELVOS_NET_STATION=9"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE("kind " + std::to_string(c.kind));
    MakeShared();
    NodeSetup same;
    same.net_kind = c.kind;
    same.node_number = 10;
    same.settings = c.settings;
    auto first = OpenNode(same);
    ASSERT_TRUE(first->Run(NodeOp::kLock).ok);
    ASSERT_TRUE(first->Run(NodeOp::kUnlock).ok);
    const std::string dia = Dia(), dat = Dat(), ix = Ix();
    Node second(Db(), same);
    NodeReply refused = second.Run(NodeOp::kOpen);
    EXPECT_EQ(refused.error, 10345);
    EXPECT_EQ(ClassOf(10345), 4);
    EXPECT_EQ(Dia(), dia);
    EXPECT_EQ(Dat(), dat);
    EXPECT_EQ(Ix(), ix);
    auto other = OpenNode(11);
    ASSERT_TRUE(first->Run(NodeOp::kLock).ok);
    EXPECT_EQ(other->Run(NodeOp::kUsedRecords).error, 10380);  // the write lock, as ever
    ASSERT_TRUE(first->Run(NodeOp::kUnlock).ok);
    EXPECT_EQ(other->Run(NodeOp::kUsedRecords).value, 10);
    EXPECT_TRUE(first->Run(NodeOp::kClose).ok);
    NodeReply opened = second.Run(NodeOp::kOpen);
    EXPECT_TRUE(opened.ok) << opened.error;
    EXPECT_TRUE(second.Run(NodeOp::kClose).ok);
    EXPECT_TRUE(other->Run(NodeOp::kClose).ok);
    ExpectCleanShared();
    filer_erase_file(Db());
  }
}

// Net kind 0 has no other node: maximum nodes 0, a dialogue file of the head
// and slot 0, locks that always succeed.
TEST_F(SharedDbTest, KindZeroHasOneSlot) {
  MakeShared();
  for (bool enable : {true, false}) {
    SCOPED_TRACE(enable);
    NodeSetup setup;
    setup.net_kind = 0;
    setup.enable_net = enable;
    auto node = OpenNode(setup);
    EXPECT_EQ(Dia(), std::string("\0\xD0\x07\0", 4));
    ASSERT_TRUE(node->Run(NodeOp::kLock).ok);
    NodeReply added = node->Run(NodeOp::kAddRecord, 0, 0, RecText(70));
    ASSERT_TRUE(added.ok);
    ASSERT_TRUE(node->Run(NodeOp::kAddKey, 2, added.reference, K(70)).ok);
    ASSERT_TRUE(node->Run(NodeOp::kUnlock).ok);
    EXPECT_EQ(node->Run(NodeOp::kFindKey, 2, 0, K(70)).reference, added.reference);
    EXPECT_TRUE(node->Run(NodeOp::kClose).ok);
    EXPECT_EQ(Dia(), std::string("\0\xD0\x07\0", 4));
    ExpectCleanShared(0);
    filer_erase_file(Db());
    MakeShared();
  }
}

// Nodes that find the dialogue file missing at the same time: the one that
// comes second neither truncates the file the first one made, published and
// holds locks in, nor deletes it when its own open fails, so every node goes
// on sharing one file and one set of locks.
TEST_F(SharedDbTest, NodesOpeningAtOnceShareOneNewDialogueFile) {
  for (bool second_fails : {false, true}) {
    SCOPED_TRACE(second_fails ? "the second open fails" : "the second creates late");
    MakeShared();
    const std::string go = dir_.File("go");
    NodeSetup late;
    late.node_number = 9;
    late.make_env = [&] {
      auto* env = new StallEnv("DB.DIA", go);
      // Stopped after it found no dialogue file: before its create, or
      // after it made the file, at its open.
      (second_fails ? env->stall_open : env->stall_create) = true;
      return env;
    };
    Node second(Db(), late);
    second.Start({NodeOp::kOpen, 0, 0, ""});
    ASSERT_TRUE(AwaitFile(go + ".waiting"));
    auto first = OpenNode(3);
    ASSERT_TRUE(first->Run(NodeOp::kLock).ok);
    ASSERT_TRUE(first->Run(NodeOp::kAddKey, 1, 5, K(5)).ok);
    dir_.Write("go", "");
    NodeReply r = second.Finish();
    // The open lock is held, or its open failed (access denied).
    EXPECT_EQ(r.error, second_fails ? 10145 : 10355);
    EXPECT_EQ(Dia().size(), 254u);
    EXPECT_EQ(Marker(Dia()), 2000);
    // A third node shares the first one's locks.
    NodeSetup setup;
    setup.node_number = 7;
    Node third(Db(), setup);
    EXPECT_EQ(third.Run(NodeOp::kOpen).error, 10355);
    ASSERT_TRUE(first->Run(NodeOp::kUnlock).ok);
    ASSERT_TRUE(third.Run(NodeOp::kOpen).ok);
    EXPECT_EQ(third.Run(NodeOp::kFindKey, 1, 0, K(5)).reference, 5);
    if (!second_fails) {
      EXPECT_TRUE(second.Run(NodeOp::kOpen).ok);
    }
    EXPECT_TRUE(first->Run(NodeOp::kClose).ok);
    EXPECT_TRUE(third.Run(NodeOp::kClose).ok);
    second.Run(NodeOp::kClose);
    ExpectCleanShared();
    std::remove(go.c_str());
    std::remove((go + ".waiting").c_str());
    filer_erase_file(Db());
  }
}

// In-process tests of the shared open and the write lock: this process is
// node 4 of net kind 2.
class NetFileTest : public SharedDbTest {
 protected:
  void SetUp() override {
    SharedDbTest::SetUp();
    StartAsNode4();
  }
};

std::vector<std::string> hooked;
bool hook_fails_at_data = false;
bool RecordingHook(filer::FileHandle* file) {
  std::string name(filer::FileName(*file));
  hooked.push_back(name.substr(name.rfind('.') + 1));
  return !(hook_fails_at_data && hooked.back() == "DAT");
}

// A missing dialogue file is created, published and each file given to the
// driver's open hook; an existing one is not. A failing hook closes the
// database again; the new dialogue file stays, since another node may have
// opened it in the meantime.
TEST_F(NetFileTest, OpenHookOnlyForANewDialogueFile) {
  MakeShared();
  filer::net_driver.open_hook = RecordingHook;
  FilerFile* f = OpenShared();
  EXPECT_EQ(hooked, (std::vector<std::string>{"DIA", "DAT", "IX"}));
  EXPECT_EQ(Slot(Dia(), 4), 0);
  EXPECT_EQ(Slot(Dia(), 5), 0xFF);
  EXPECT_TRUE(filer::SharedOnNetwork(f));
  filer_close_net_file(&f);
  ASSERT_TRUE(filer_ok) << filer_error;
  EXPECT_EQ(f, nullptr);
  hooked.clear();
  f = OpenShared();
  EXPECT_EQ(hooked, std::vector<std::string>{});
  filer_close_net_file(&f);

  std::remove(dir_.File("DB.DIA").c_str());
  hook_fails_at_data = true;
  FilerFile* g = nullptr;
  filer_open_net_file(&g, Db());
  EXPECT_EQ(filer_error, 10357);
  EXPECT_EQ(g, nullptr);
  EXPECT_EQ(filer::OpenListHead(), nullptr);
  EXPECT_EQ(Dia().size(), 254u);
}

// Failures of the shared open leave nothing open; a new dialogue file is
// taken away again only when there is no database.
TEST_F(NetFileTest, OpenFailures) {
  const int fds = OpenFdCount();
  FilerFile* f = nullptr;
  filer_open_net_file(&f, Db());  // no database at all
  EXPECT_EQ(filer_error, 9903);
  EXPECT_FALSE(dir_.Exists("DB.DIA"));
  MakeShared();
  f = OpenShared();
  FilerFile* same = f;
  filer_open_net_file(&same, Db());
  EXPECT_EQ(filer_error, 10011);
  filer_close_net_file(&f);
  filer_close_net_file(&f);
  EXPECT_EQ(filer_error, 10080);

  // A dialogue file that cannot be opened: its own error, not retried.
  std::remove(dir_.File("DB.DIA").c_str());
  dir_.MakeDir("DB.DIA");
  filer_open_net_file(&f, Db());
  EXPECT_EQ(filer_error, 10145);
  EXPECT_EQ(ClassOf(10145), 4);
  std::remove(dir_.File("DB.DIA").c_str());
  // A directory in the data file's place: its own error at once.
  ASSERT_EQ(std::rename(DatName().c_str(), dir_.File("DB.KEEP").c_str()), 0);
  dir_.MakeDir("DB.DAT");
  filer_open_net_file(&f, Db());
  EXPECT_EQ(filer_error, 10145);
  std::remove(DatName().c_str());
  ASSERT_EQ(std::rename(dir_.File("DB.KEEP").c_str(), DatName().c_str()), 0);
  // An index file that cannot be opened.
  env_.plan.fail_open_names = {"DB.IX"};
  filer_open_net_file(&f, Db());
  EXPECT_EQ(filer_error, 10010);
  EXPECT_EQ(Dia(), std::string(1, '\0'));
  env_.plan.fail_open_names.clear();
  EXPECT_EQ(f, nullptr);
  EXPECT_EQ(filer::OpenListHead(), nullptr);
  EXPECT_EQ(OpenFdCount(), fds);
}

// Every unlock, in every mode, leaves the database unchanged in memory, so the
// next change under the next lock marks the data file again: a crash in the
// middle of it leaves the open flag 1.
TEST_F(NetFileTest, UnlockClearsTheChangedMarkInEveryMode) {
  struct Mode {
    uint8_t kind;
    bool enable;
  } modes[] = {{0, false}, {0, true}, {2, true}};
  for (const Mode& mode : modes) {
    SCOPED_TRACE(std::to_string(mode.kind) + (mode.enable ? " network" : " single-user"));
    settings.net_kind = mode.kind;
    settings.node_number = 4;
    filer_init_net(mode.enable);
    ASSERT_FILER_OK();
    MakeShared();
    FilerFile* f = OpenShared();
    for (int round = 0; round < 2; ++round) {
      filer_lock_file(f);
      ASSERT_TRUE(filer_ok) << filer_error;
      EXPECT_EQ(HeaderOf(Dat())[5], 0);
      int32_t ref = 0;
      filer_net_add_record(f, &ref, Rec(9).data());
      ASSERT_TRUE(filer_ok) << filer_error;
      EXPECT_EQ(HeaderOf(Dat())[5], 1) << "round " << round;
      filer_unlock_file(f);
      ASSERT_TRUE(filer_ok) << filer_error;
      EXPECT_FALSE(f->modified);
      EXPECT_EQ(HeaderOf(Dat())[5], 0);
      EXPECT_EQ(HeaderOf(Dat())[2], 11 + round);
    }
    filer_close_net_file(&f);
    ASSERT_TRUE(filer_ok) << filer_error;
    ExpectCleanShared(settings.max_nodes);
    filer_erase_file(Db());
  }
}

// Lock and unlock: a second lock and an unlock without the lock do nothing;
// the plain operations may be used under the lock.
TEST_F(NetFileTest, LockAndUnlockAreIdempotent) {
  MakeShared();
  FilerFile* f = OpenShared();
  SetSlots(0);
  filer_unlock_file(f);
  EXPECT_FILER_OK();
  filer_lock_file(f);
  filer_lock_file(f);
  EXPECT_FILER_OK();
  EXPECT_TRUE(filer::HoldsWriteLock(f));
  filer_add_key(f, 1, 3, K(3));
  ASSERT_FILER_OK();
  filer_unlock_file(f);
  filer_unlock_file(f);
  EXPECT_FILER_OK();
  EXPECT_FALSE(filer::HoldsWriteLock(f));
  EXPECT_EQ(Slot(Dia(), 9), 0x22);
  EXPECT_EQ(f->net->held_locks.first, nullptr);
  int32_t ref = 0;
  filer_net_find_key(f, 1, &ref, K(3));
  EXPECT_FILER_OK();
  EXPECT_EQ(ref, 3);
  EXPECT_EQ(f->net->held_locks.first, nullptr);
  filer_close_net_file(&f);
}

// A view that cannot be brought up to date is not read: the failed clearing
// of the slot fails the read (a failed file call: class 2), and the next read
// reloads everything.
TEST_F(NetFileTest, ReadAfterAFailedApplyReloadsEverything) {
  MakeShared();
  FilerFile* f = OpenShared();
  filer_lock_file(f);
  for (int i = 1; i <= 5; ++i) {
    filer_add_key(f, 1, i, K(i));
    filer_add_key(f, 3, i, K(i));
  }
  filer_unlock_file(f);
  int32_t ref = 0;
  filer_net_find_key(f, 3, &ref, K(2));
  ASSERT_FILER_OK();
  SetSlots(0x22);  // another node changed key 1
  env_.plan.fail_write_at = env_.writes + 1;
  filer_net_find_key(f, 1, &ref, K(2));
  EXPECT_EQ(filer_error, 10146);
  EXPECT_TRUE(f->net->reload_all);
  EXPECT_EQ(Slot(Dia(), 4), 0x22);
  EXPECT_EQ(f->net->held_locks.first, nullptr);
  ref = 0;
  filer_net_find_key(f, 1, &ref, K(2));
  EXPECT_TRUE(filer_ok) << filer_error;
  EXPECT_EQ(ref, 2);
  EXPECT_FALSE(f->net->reload_all);
  EXPECT_EQ(Slot(Dia(), 4), 0);
  // Everything was reloaded: key 3's pages are gone too.
  int cached = 0;
  PageBuffer* b = filer::PageRingHead();
  for (int i = 0; i < filer::PageBufferCount(); ++i, b = b->next) {
    if (b->owner == f && b->key_number == 3) ++cached;
  }
  EXPECT_EQ(cached, 0);
  filer_close_net_file(&f);
}

// Make: the new database is open for shared use with a published dialogue
// file; when the close after the create fails, every file is erased.
TEST_F(NetFileTest, MakeNetFile) {
  KeyDefinition keys[10] = {{4, 0}, {6, 1}};
  FilerFile* f = nullptr;
  filer_make_net_file(&f, Db(), 30, 2, keys);
  ASSERT_TRUE(filer_ok) << filer_error;
  ASSERT_NE(f, nullptr);
  EXPECT_NE(f->net, nullptr);
  EXPECT_FALSE(f->journaled);
  EXPECT_EQ(Dia().size(), 254u);
  EXPECT_EQ(Slot(Dia(), 3), 0xFF);
  filer_lock_file(f);
  int32_t ref = 0;
  filer_net_add_record(f, &ref, Record(30, 1).data());
  filer_net_add_key(f, 2, ref, "ABCDEF");
  filer_unlock_file(f);
  ASSERT_FILER_OK();
  filer_close_net_file(&f);
  ASSERT_FILER_OK();
  ExpectCleanShared();

  env_.Reset();
  env_.plan.fail_close_at = 1;  // the index file's close after the create
  filer_make_net_file(&f, Db(), 30, 2, keys);
  EXPECT_EQ(filer_error, 10320);
  EXPECT_FALSE(dir_.Exists("DB.DAT"));
  EXPECT_FALSE(dir_.Exists("DB.IX"));
  EXPECT_FALSE(dir_.Exists("DB.DIA"));
}

// The exit routine closes a shared database through the shared close: the
// write lock still held is published and released.
TEST_F(NetFileTest, ExitRoutineClosesSharedDatabases) {
  MakeShared();
  FilerFile* f = OpenShared();
  SetSlots(0);
  EXPECT_NE(filer::net_close_proc, nullptr);
  filer_lock_file(f);
  filer_add_key(f, 4, 1, K(1));
  ASSERT_FILER_OK();
  host::ExitProc routine = host::exit_proc;
  ASSERT_NE(routine, nullptr);
  host::exit_proc = nullptr;
  routine();
  EXPECT_TRUE(filer_ok) << filer_error;
  EXPECT_EQ(filer::OpenListHead(), nullptr);
  EXPECT_EQ(Slot(Dia(), 5), 0x30);
  EXPECT_EQ(HeaderOf(Dat())[5], 0);
  ExpectCleanShared();
}

// The integrity check of the dialogue file: none, a published one, one of the
// wrong length (DIA-2), and one with a journal left in it (DIA-1).
TEST_F(SharedDbTest, IntegrityCheckOfTheDialogueFile) {
  MakeShared();
  ExpectCleanShared();  // no dialogue file
  { auto node = OpenNode(2); }
  ExpectCleanShared();
  const std::string published = Dia();
  std::vector<std::string> violations;
  EXPECT_FALSE(filer::CheckDatabase(Db(), &violations, 0));
  EXPECT_EQ(violations,
            (std::vector<std::string>{
                "dialogue file: 254 bytes, key count 4 and maximum nodes 0 give 4 [DIA-2]"}));
  struct Case {
    std::string dia;
    const char* violation;
  } cases[] = {
      {std::string(1, '\0'),
       "dialogue file: 1 bytes without the marker 2000: a journal is left by an interrupted "
       "change [DIA-1]"},
      {std::string("\0\xE8\x03", 3) + std::string(40, 'x'),
       "dialogue file: 43 bytes without the marker 2000: a journal is left by an interrupted "
       "change [DIA-1]"},
      {published + std::string(1, '\0'),
       "dialogue file: 255 bytes, key count 4 and maximum nodes 250 give 254 [DIA-2]"},
  };
  for (const Case& c : cases) {
    dir_.Write("DB.DIA", c.dia);
    violations.clear();
    EXPECT_FALSE(filer::CheckDatabase(Db(), &violations));
    EXPECT_EQ(violations, std::vector<std::string>{c.violation});
  }
}

}  // namespace
}  // namespace filer_test

namespace filer_test {
namespace {

// On a local disk the head read under every lock goes through the host's
// view of the dialogue file, no read call; a file cut under the view (to
// its first byte as a journaled change leaves it, or to nothing) is
// recovered at the next read as without one. A journaled open has no view.
TEST_F(NetFileTest, HeadReadThroughAViewOfTheDialogueFile) {
  MakeShared(1, 10);
  env_.plan.views = true;
  FilerFile* f = OpenShared();
  filer_lock_file(f);
  filer_net_add_key(f, 1, 3, K(3));
  filer_unlock_file(f);
  ASSERT_TRUE(filer_ok) << filer_error;
  auto find = [&] {
    int32_t reference = 0;
    filer_net_find_key(f, 1, &reference, K(3));
    EXPECT_TRUE(filer_ok) << filer_error;
    return reference;
  };
  env_.Reset();
  EXPECT_EQ(find(), 3);
  EXPECT_EQ(env_.reads, 0);
  for (size_t cut : {size_t(1), size_t(0)}) {
    SCOPED_TRACE(cut);
    CutDialogue(cut);
    EXPECT_EQ(find(), 3);
    std::string dia = Dia();
    EXPECT_EQ(dia.size(), 254u);
    EXPECT_EQ(Marker(dia), 2000);
  }
  env_.Reset();
  EXPECT_EQ(find(), 3);
  EXPECT_GT(env_.reads, 0);  // the view died with the file cut to nothing
  Close(&f);

  f = OpenShared(/*journaled=*/true);
  env_.Reset();
  EXPECT_EQ(find(), 3);
  EXPECT_GT(env_.reads, 0);
  Close(&f);
}

}  // namespace
}  // namespace filer_test
