// The user database shared with another node of the BBS in a process of its
// own: the statistics update waits for the other node's write lock, reads
// what the other node wrote (its extension entries included) and leaves a
// database that the other node reads back and the checks find sound.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "filer/error.h"
#include "host/bytes.h"
#include "host/screen.h"
#include "hostdb/db_access_testing.h"
#include "hostdb/user_db.h"
#include "tests/hostdb/user_fixture.h"
#include "tests/support/net_node.h"

namespace {

using filer_test::Node;
using filer_test::NodeOp;
using filer_test::NodeReply;

std::function<void()> on_wait;
int waits = 0;
void OtherNodeMoves(uint32_t) {
  ++waits;
  if (on_wait) on_wait();
}

class SharedUserDbTest : public kelvos_test::UserDbFixture {
 protected:
  void SetUp() override {
    UserDbFixture::SetUp();
    // This program is node 2 with the host's byte-range locks.
    frame::bbs.main_config.SetNetKind(2);
    frame::bbs.node_number = 2;
    hostdb::SetRetryWait(OtherNodeMoves);
    hostdb::StartFiler();
  }
};

TEST_F(SharedUserDbTest, StatisticsUpdateWaitsForAndKeepsTheOtherNodesChange) {
  int32_t caller =
      Build({{"JOHN PUBLIC", "REGULAR", "", 7}, {"ANN SMITH", "SYSOP", "ANNIE", 7}})[0];
  hostdb::CloseAllDbs();

  // The other node: a BBS node that opens the same database.
  filer_test::NodeSetup setup;
  setup.node_number = 1;
  Node other(kelvos_test::kUserDbName, setup);
  ASSERT_TRUE(other.started().ok);
  ASSERT_TRUE(other.Run(NodeOp::kOpen).ok);
  hostdb::OpenUserDb();

  // It changes the caller's extension entries and minutes, and holds its
  // write lock when this node's update begins.
  ASSERT_TRUE(other.Run(NodeOp::kLock).ok);
  NodeReply got = other.Run(NodeOp::kGetRecord, 0, caller);
  ASSERT_TRUE(got.ok);
  ASSERT_EQ(got.bytes.size(), size_t(hostdb::UserRecordLength()));
  std::string changed = got.bytes;
  changed[hostdb::kUserFixedSize] = 'B';
  changed[hostdb::kUserFixedSize + 11] = 'Z';
  host::PutU16(reinterpret_cast<uint8_t*>(changed.data()) + 824, 99);
  ASSERT_TRUE(other.Run(NodeOp::kPutRecord, 0, caller, changed).ok);
  on_wait = [&] {
    if (waits == 3) {
      EXPECT_TRUE(other.Run(NodeOp::kUnlock).ok);
    }
  };

  hostdb::UpdateUserStats("john public", 5000, 2, 0, 0, 'D');
  on_wait = nullptr;
  EXPECT_EQ(waits, 3) << "retried until the other node let go";
  EXPECT_EQ(kelvos_test::ScreenRow(18), "D/Load stats updated.");
  EXPECT_FALSE(hostdb::user_slot.locked);

  // The other node reads the update, its own change kept.
  NodeReply now = other.Run(NodeOp::kGetRecord, 0, caller);
  ASSERT_TRUE(now.ok);
  hostdb::UserRecord r;
  std::copy(now.bytes.begin(), now.bytes.end(), r.bytes.begin());
  EXPECT_EQ(r.DownloadKb(), 200 + 5000);
  EXPECT_EQ(r.Downloads(), 4 + 2);
  EXPECT_EQ(r.CallMinutes(), 99);
  EXPECT_EQ(r.U8(hostdb::kUserFixedSize), 'B');
  EXPECT_EQ(r.U8(hostdb::kUserFixedSize + 11), 'Z');
  NodeReply found = other.Run(NodeOp::kFindKey, 1, 0, hostdb::UserKey(r, 1));
  EXPECT_TRUE(found.ok);
  EXPECT_EQ(found.reference, caller);

  ASSERT_TRUE(other.Run(NodeOp::kClose).ok);
  CheckAndReopen(250);  // the maximum nodes of net kind 2
}

}  // namespace
