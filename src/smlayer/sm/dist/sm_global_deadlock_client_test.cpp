// Tests of a data server's deadlock client with the central detector, both
// in this process: messages travel through a queue that a pump thread
// delivers, as the receiver threads would. A second node is played by a
// scripted client that reports its waits-for pairs or stays silent.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/sm_errors.h"
#include "base/smthread.h"
#include "dist/sm_global_deadlock.h"
#include "lock/lock.h"
#include "lock/lock_core.h"
#include "testing/sm_test_thread.h"
#include "xct/xct.h"

namespace {

int64_t now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

lockid_t user(uint16_t n) { return lockid_t(lockid_t::user1_t(n)); }

// A global transaction `g` attached to the running thread.
xct_t* begin_global(const char* g) {
  xct_t* x = new xct_t(nullptr, WAIT_FOREVER);
  EXPECT_FALSE(x->enter2pc(gtid_t(g)).is_error());
  return x;
}

// Global transaction `g` asks for lock 1 in mode SH through the lock
// manager; returns what the call returned. Its locks are let go of and the
// transaction is left in `done` to be deleted.
uint32_t lock_as_global(const char* g, std::vector<xct_t*>& done) {
  xct_t* x = begin_global(g);
  const uint32_t rc = smlevel_0::lm->lock(user(1), SH, t_long, WAIT_FOREVER).err_num();
  EXPECT_FALSE(smlevel_0::lm->unlock_duration(t_very_long, true, true).is_error());
  xct_t::detach_from_me(x);
  done.push_back(x);
  return rc;
}

// Node 0 is the real client; node 1 reports `remote` or nothing.
struct Cluster : DeadlockServerPort, DeadlockClientPort {
  std::deque<std::function<void()>> queue;
  GlobalDeadlockDetector det{*this, selectFirstVictimizer, 100};
  CentralizedGlobalDeadlockClient client{20, 20, *this};
  std::vector<WaitForPair> remote;
  bool remote_silent = false;
  int kills_to_drop = 0;
  int kills = 0;
  bool done = false;

  void SendRequestWaitForList(uint32_t id) override {
    if (id == 0) {
      queue.push_back([this] { EXPECT_FALSE(client.SendWaitForGraph().is_error()); });
    } else if (!remote_silent) {
      // Node 1 is farther away: its list arrives after node 0's.
      queue.push_back(
          [this] { queue.push_back([this] { det.AddWaitFors(1, remote, true, now_ms()); }); });
    }
  }
  void SendKillGtid(uint32_t id, const gtid_t& g) override {
    ++kills;
    if (kills_to_drop > 0) {
      --kills_to_drop;
      return;
    }
    if (id == 0)
      queue.push_back([this, g] { EXPECT_FALSE(client.UnblockGlobalXct(g).is_error()); });
  }
  w_rc_t SendRequestDeadlockCheck() override {
    queue.push_back([this] { det.CheckDeadlockRequested(now_ms()); });
    return RCOK;
  }
  w_rc_t SendWaitForList(std::vector<WaitForPair>& pairs) override {
    std::vector<WaitForPair> copy;
    copy.swap(pairs);
    queue.push_back([this, copy] { det.AddWaitFors(0, copy, true, now_ms()); });
    return RCOK;
  }
  // The receiver threads of both sides.
  void pump() {
    while (!done) {
      det.Tick(now_ms());
      if (queue.empty()) {
        sthread_t::me()->sleep(1);
        continue;
      }
      auto f = std::move(queue.front());
      queue.pop_front();
      f();
    }
  }
};

class GlobalDeadlockClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    smlevel_0::lm = new lock_m(64);
    cluster.det.AddClient(0, now_ms());
    cluster.det.AddClient(1, now_ms());
    run_in_smthread([this] { EXPECT_FALSE(cluster.client.AssignClientId().is_error()); });
    cluster.remote = {{gtid_t("B"), gtid_t("A")}};
  }
  void TearDown() override {
    delete smlevel_0::lm;
    smlevel_0::lm = nullptr;
  }

  // B, global, holds the lock here until release() says so (asked after
  // each wait of wait_ms, at most tries times); A, global, asks for it
  // meanwhile. Returns what A's lock call returned.
  uint32_t run_b_holds_a_asks(const std::function<bool()>& release, int wait_ms, int tries) {
    uint32_t result = UINT32_MAX;
    step = 0;
    fn_smthread tb([&] {
      xct_t* b = begin_global("B");
      EXPECT_FALSE(smlevel_0::lm->lock(user(1), EX, t_long, WAIT_FOREVER).is_error());
      step = 1;
      for (int i = 0; !release() && i < tries; ++i) sthread_t::me()->sleep(wait_ms);
      EXPECT_FALSE(smlevel_0::lm->unlock_duration(t_very_long, true, true).is_error());
      xct_t::detach_from_me(b);
      pending.push_back(b);
    });
    fn_smthread ta([&] {
      while (step != 1) sthread_t::me()->sleep(1);
      result = lock_as_global("A", pending);
      step = 2;
      cluster.done = true;
    });
    fn_smthread pump([&] { cluster.pump(); });
    run_together({&tb, &ta, &pump});
    run_in_smthread([&] {
      for (xct_t* x : pending) delete x;
    });
    return result;
  }

  // B holds the lock here; A, global, waits for it here while node 1
  // reports B waiting for A. B lets go once A's call has returned.
  uint32_t run_cross_node_cycle() {
    return run_b_holds_a_asks([this] { return step == 2; }, 1, 5000);
  }

  int step = 0;  // 1: B holds the lock; 2: A's lock call returned
  Cluster cluster;
  std::vector<xct_t*> pending;
};

TEST_F(GlobalDeadlockClientTest, CrossNodeCycleEndsTheVictimsWaitWithDeadlock) {
  smlevel_0::global_deadlock_client = &cluster.client;
  EXPECT_EQ(run_cross_node_cycle(), eDEADLOCK);
  smlevel_0::global_deadlock_client = nullptr;
  EXPECT_EQ(cluster.kills, 1);
  EXPECT_EQ(cluster.client.blocked(), 0u);
}

TEST_F(GlobalDeadlockClientTest, DroppedKillIsRepeatedByALaterPass) {
  cluster.kills_to_drop = 2;
  smlevel_0::global_deadlock_client = &cluster.client;
  EXPECT_EQ(run_cross_node_cycle(), eDEADLOCK);
  smlevel_0::global_deadlock_client = nullptr;
  EXPECT_EQ(cluster.kills, 3);
}

TEST_F(GlobalDeadlockClientTest, SilentNodeDoesNotHoldUpDetection) {
  // Node 1 never answers: its waits are unknown, so only a cycle on this
  // node could be found; here there is none, and the passes keep ending.
  cluster.remote_silent = true;
  smlevel_0::global_deadlock_client = &cluster.client;
  // Let A wait through several passes, each timed out on node 1.
  const uint32_t result = run_b_holds_a_asks([this] { return cluster.det.passes() >= 2; }, 5, 2000);
  smlevel_0::global_deadlock_client = nullptr;
  EXPECT_EQ(result, 0u);  // granted once B let go
  EXPECT_EQ(cluster.kills, 0);
  EXPECT_GE(cluster.det.passes(), 2u);
}

// Records what the client sends, for tests that drive the client by hand.
struct RecordingPort : DeadlockClientPort {
  std::vector<std::vector<WaitForPair>> lists;
  int checks = 0;
  w_rc_t SendRequestDeadlockCheck() override {
    ++checks;
    return RCOK;
  }
  w_rc_t SendWaitForList(std::vector<WaitForPair>& pairs) override {
    lists.push_back(pairs);
    pairs.clear();
    return RCOK;
  }
};

class GlobalDeadlockKillTest : public ::testing::Test {
 protected:
  void SetUp() override { smlevel_0::lm = new lock_m(64); }
  void TearDown() override {
    smlevel_0::global_deadlock_client = nullptr;
    delete smlevel_0::lm;
    smlevel_0::lm = nullptr;
  }

  // B holds a lock and A, global, waits for it through the client; `between`
  // runs on B's thread once A is blocked, and B lets go of its lock at the
  // point `between` chooses. Returns what A's lock call returned.
  uint32_t run(const std::function<void(bool& released)>& between) {
    smlevel_0::global_deadlock_client = client.get();
    uint32_t result = 1;
    int step = 0;
    std::vector<xct_t*> done;
    fn_smthread tb([&] {
      xct_t* b = begin_global("B");
      EXPECT_FALSE(smlevel_0::lm->lock(user(1), EX, t_long, WAIT_FOREVER).is_error());
      step = 1;
      for (int i = 0; client->blocked() == 0 && i < 5000; ++i) sthread_t::me()->sleep(1);
      bool released = false;
      between(released);
      if (!released) {
        // A was killed: it has let go of its wait by the time B is done.
        for (int i = 0; client->blocked() != 0 && i < 5000; ++i) sthread_t::me()->sleep(1);
        EXPECT_FALSE(smlevel_0::lm->unlock_duration(t_very_long, true, true).is_error());
      }
      xct_t::detach_from_me(b);
      done.push_back(b);
    });
    fn_smthread ta([&] {
      while (step != 1) sthread_t::me()->sleep(1);
      result = lock_as_global("A", done);
    });
    waiter = &ta;
    run_together({&tb, &ta});
    waiter = nullptr;
    smlevel_0::global_deadlock_client = nullptr;
    run_in_smthread([&] {
      for (xct_t* x : done) delete x;
    });
    return result;
  }

  RecordingPort port;
  // Time-outs long enough that no check request comes of themselves.
  std::unique_ptr<CentralizedGlobalDeadlockClient> client =
      std::make_unique<CentralizedGlobalDeadlockClient>(60000, 60000, port);
  sthread_t* waiter = nullptr;  // A's thread while run() runs
};

// The kill and the next pass's request can reach the client before the
// victim's thread runs again: the victim is then not reported as waiting (the
// next pass would find the broken cycle again and kill a second victim), and
// a repeated kill does nothing more.
TEST_F(GlobalDeadlockKillTest, KilledWaitIsNotReportedAgainBeforeItsThreadRuns) {
  const uint32_t rc = run([&](bool&) {
    EXPECT_FALSE(client->SendWaitForGraph().is_error());
    EXPECT_FALSE(client->UnblockGlobalXct(gtid_t("A")).is_error());
    EXPECT_FALSE(client->SendWaitForGraph().is_error());
    EXPECT_FALSE(client->UnblockGlobalXct(gtid_t("A")).is_error());
  });
  EXPECT_EQ(rc, eDEADLOCK);
  ASSERT_EQ(port.lists.size(), 2u);
  ASSERT_EQ(port.lists[0].size(), 1u);
  EXPECT_TRUE(port.lists[0][0].first == gtid_t("A"));
  EXPECT_TRUE(port.lists[0][0].second == gtid_t("B"));
  EXPECT_TRUE(port.lists[1].empty());
  EXPECT_EQ(client->blocked(), 0u);
}

// A kill that arrives after the lock was granted, before the waiter ran
// again, leaves the grant alone.
TEST_F(GlobalDeadlockKillTest, KillAfterTheGrantLeavesTheGrant) {
  const uint32_t rc = run([&](bool& released) {
    EXPECT_FALSE(smlevel_0::lm->unlock_duration(t_very_long, true, true).is_error());
    released = true;
    EXPECT_FALSE(client->UnblockGlobalXct(gtid_t("A")).is_error());
  });
  EXPECT_EQ(rc, 0u);
}

// The lock is granted, or the waiter killed, just as the wait's time-out
// fires, before the waiter runs again: the time-out takes the wake-up, and
// the waiter must still see what happened instead of waiting on for good.
TEST_F(GlobalDeadlockKillTest, WakeUpAtTheTimeOutIsNotLost) {
  struct Case {
    const char* what;
    bool grant;  // else kill
    uint32_t rc;
  };
  const Case cases[] = {{"grant", true, 0}, {"kill", false, eDEADLOCK}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    client = std::make_unique<CentralizedGlobalDeadlockClient>(5, 60000, port);
    const uint32_t rc = run([&](bool& released) {
      // Only the idle thread fires time-outs: A is ready again once it has.
      for (int i = 0; waiter->status() != sthread_t::t_ready && i < 1000000; ++i)
        sthread_t::yield(true);
      ASSERT_EQ(waiter->status(), sthread_t::t_ready);
      if (c.grant) {
        EXPECT_FALSE(smlevel_0::lm->unlock_duration(t_very_long, true, true).is_error());
        released = true;
      } else {
        EXPECT_FALSE(client->UnblockGlobalXct(gtid_t("A")).is_error());
      }
      // A lost wake-up would leave A waiting for good: give it a while,
      // then end its wait by hand so that the test fails instead of hanging.
      for (int i = 0; client->blocked() != 0 && i < 200; ++i) sthread_t::me()->sleep(1);
      if (client->blocked() != 0) {
        ADD_FAILURE() << "the wake-up was lost";
        W_COERCE(static_cast<smthread_t*>(waiter)->unblock(RC(eLOCKTIMEOUT)));
      }
    });
    EXPECT_EQ(rc, c.rc);
  }
}

}  // namespace
