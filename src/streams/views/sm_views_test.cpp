// Tests of the views against the running storage manager: a lock held by
// one transaction and awaited by another, transactions in ascending order
// with their states (a long global id cut to its cell), the frame of a
// written page, disk usage ending with the log row, the thread list without
// its main thread, an armed fail point counted, and copies of views into
// files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "array_types.h"
#include "fail_point.h"
#include "file_in_stream.h"
#include "fn_bpthread.h"
#include "in_func_stream.h"
#include "local.h"
#include "lock/lock.h"
#include "records/view_records.h"
#include "stream_fixture.h"
#include "string_adt.h"
#include "view_rows.h"
#include "vtable_info.h"
#include "xct/xct.h"

namespace {

using stream_testing::StreamTest;

// Runs the views on a storage manager set up by StreamTest, with a Local whose node id is 3. The
// process's own context reads that id, so the rows below are checked for 3.
class SmViewTest : public StreamTest {
 protected:
  void SetUp() override {
    useArrayTypes();
    StreamTest::SetUp();
    runtime.node_id = 3;
    Local = &runtime;
  }
  void TearDown() override {
    // Local points into this fixture object, so it is cleared before the object goes away.
    Local = nullptr;
    StreamTest::TearDown();
  }

  // Every row of the named view, read through the process's own context.
  static std::vector<Tuple> view(const char* name) {
    // EXPECT and not ASSERT, since a fatal gtest check can only stand in a function that returns
    // void.
    FunctionInputStream s;
    EXPECT_EQ(s.open(name), 0) << name << errors();
    return view_testing::readAll(s);
  }
  template <class R>
  static R as(const Tuple& t) {
    return view_testing::as<R>(t);
  }
  // The tuples of a stored file.
  static std::vector<Tuple> fileTuples(const stid_t& fid) {
    FileInputStream in;
    EXPECT_EQ(in.open(fid), 0);
    std::vector<Tuple> rows = view_testing::readAll(in);
    in.close();
    return rows;
  }

  local_t runtime;
};

TEST_F(SmViewTest, ALockHeldByOneAndAwaitedByAnotherIsTwoRows) {
  run_in_bpthread([&](bpthread_t&) {
    // The lock is taken by name alone: no store 4711 is created here, and the number only makes
    // the rows easy to pick out.
    const lockid_t name(stid_t(env.vid, 4711));
    char text[64];
    std::snprintf(text, sizeof text, "L(s(%u.4711))", static_cast<unsigned>(env.vid));
    ASSERT_FALSE(os_m::begin_xct().is_error());
    const tid_t holder = xct()->tid();
    // An exclusive lock conflicts with the shared one asked for below, so the second request has
    // to wait for as long as this transaction lives.
    ASSERT_FALSE(smlevel_0::lm->lock(name, EX, t_long, WAIT_FOREVER).is_error());
    tid_t waiter;
    // The thread's body captures the locals here by reference and sets waiter before it blocks, so
    // this scope must not end until the thread has been waited for.
    fn_bpthread other(8, new BaseClientDesc(0), [&] {
      ASSERT_FALSE(os_m::begin_xct().is_error());
      waiter = xct()->tid();
      EXPECT_FALSE(smlevel_0::lm->lock(name, SH, t_medium, WAIT_FOREVER).is_error());
      EXPECT_FALSE(os_m::abort_xct().is_error());
    });
    ASSERT_FALSE(other.fork().is_error());
    std::vector<Cv_locksInfo> rows;
    // The other thread needs a turn to reach its lock request, so each try yields first. Every try
    // opens the view anew, as its table is read once per open, and the rows of the last try are
    // dropped. The limit keeps a request that never queues from hanging the test.
    for (int tries = 0; tries < 1000 && rows.size() < 2; ++tries) {
      sthread_t::yield();
      rows.clear();
      for (const Tuple& t : view("SYS_V_LOCKS")) {
        auto r = as<Cv_locksInfo>(t);
        if (std::string(r.get_lock_name()) == text) rows.push_back(r);
      }
    }
    ASSERT_EQ(rows.size(), 2u);
    // The queue walk puts the holder first; the view hands it out last.
    auto& waiting = rows[0];
    auto& granted = rows[1];
    EXPECT_STREQ(granted.get_lock_mode(), "EX");
    EXPECT_STREQ(granted.get_lock_duration(), "LONG");
    EXPECT_STREQ(granted.get_lock_status(), "G");
    EXPECT_EQ(granted.get_lock_tid(),
              std::to_string(holder.high) + "." + std::to_string(holder.low));
    EXPECT_STREQ(waiting.get_lock_mode(), "SH");
    EXPECT_STREQ(waiting.get_lock_duration(), "MEDIUM");
    EXPECT_STREQ(waiting.get_lock_status(), "W");
    EXPECT_EQ(waiting.get_lock_tid(),
              std::to_string(waiter.high) + "." + std::to_string(waiter.low));
    EXPECT_EQ(granted.get_node_id(), 3);
    EXPECT_EQ(waiting.get_node_id(), 3);
    // The abort has to come before the wait: it releases the exclusive lock, and without that the
    // other thread, which waits without a limit, would never finish.
    ASSERT_FALSE(os_m::abort_xct().is_error());
    ASSERT_FALSE(other.wait().is_error());
  });
}

TEST_F(SmViewTest, TheLockRowsAreTheLockTableInReverse) {
  inXct([&] {
    // Forty names give the table enough rows for its order to be checked.
    for (uint32_t s = 1; s <= 40; ++s)
      ASSERT_FALSE(
          smlevel_0::lm->lock(lockid_t(stid_t(env.vid, s)), SH, t_long, WAIT_FOREVER).is_error());
    // The table is collected in the same transaction as the view and no lock is taken or released
    // in between, so the two can be compared row by row.
    vtable_info_array_t table;
    ASSERT_FALSE(os_m::lock_collect(table).is_error());
    const std::vector<Tuple> rows = view("SYS_V_LOCKS");
    ASSERT_EQ(static_cast<int>(rows.size()), table.filled_count());
    ASSERT_GE(rows.size(), 40u);
    for (size_t i = 0; i < rows.size(); ++i) {
      // The view counts down from the last entry: with 40 entries rows[0] is table[39] and
      // rows[39] is table[0].
      const vtable_info_t& cells = table[table.filled_count() - 1 - static_cast<int>(i)];
      auto r = as<Cv_locksInfo>(rows[i]);
      EXPECT_STREQ(r.get_lock_name(), cells[0]);
      EXPECT_STREQ(r.get_lock_mode(), cells[1]);
      EXPECT_STREQ(r.get_lock_duration(), cells[2]);
      EXPECT_EQ(r.get_lock_children(), std::atoi(cells[3]));
      EXPECT_STREQ(r.get_lock_tid(), cells[4]);
      EXPECT_STREQ(r.get_lock_status(), cells[5]);
    }
  });
}

TEST_F(SmViewTest, TransactionsComeInAscendingOrderWithTheirStates) {
  run_in_bpthread([&](bpthread_t&) {
    // One above the youngest high half, so the ids made below share a prefix that sets them apart
    // from transactions begun earlier.
    const uint32_t h = xct_t::youngest_tid().high + 1;
    // The low half comes first in the constructor and last in the text: tid_t(5, h) is shown as h
    // followed by ".5".
    xct_t* active = new xct_t(tid_t(5, h), xct_active, lsn_t::null, lsn_t::null, WAIT_FOREVER);
    xct_t* prepared = new xct_t(tid_t(7, h), xct_active, lsn_t::null, lsn_t::null, WAIT_FOREVER);
    xct_t* readonly = new xct_t(tid_t(9, h), xct_active, lsn_t::null, lsn_t::null, WAIT_FOREVER);
    // A global id that claims 300 bytes, most unprintable: far longer than
    // a cell.
    gtid_t g;
    std::memset(g.data_at_offset(0), 1, 256);
    std::memcpy(g.data_at_offset(0), "abc", 3);
    g.set_length(300);
    // The global id is given here, and only then is the state moved on to prepared, which is the
    // state the view has to show.
    ASSERT_FALSE(prepared->enter2pc(g).is_error());
    prepared->set_coordinator(server_handle_t("coordinator-1"));
    prepared->change_state(xct_prepared);
    readonly->force_readonly();

    std::vector<Cv_transactionsInfo> mine;
    for (const Tuple& t : view("SYS_V_TRANSACTIONS")) {
      auto r = as<Cv_transactionsInfo>(t);
      // The prefix includes the dot, so a high half of 12 does not also match "123.4". The search
      // starts at 0 and has to be found at 0, which makes it a test of the beginning only.
      if (std::string(r.get_xct_tid()).rfind(std::to_string(h) + ".", 0) == 0) mine.push_back(r);
    }
    ASSERT_EQ(mine.size(), 3u);
    const std::string hs = std::to_string(h);
    EXPECT_EQ(mine[0].get_xct_tid(), hs + ".5");
    EXPECT_EQ(mine[1].get_xct_tid(), hs + ".7");
    EXPECT_EQ(mine[2].get_xct_tid(), hs + ".9");
    EXPECT_STREQ(mine[0].get_xct_state(), "xct_active");
    EXPECT_STREQ(mine[0].get_xct_gtid(), "");
    EXPECT_STREQ(mine[0].get_xct_coordinator(), "");
    EXPECT_STREQ(mine[0].get_xct_readonly(), "false");
    EXPECT_STREQ(mine[1].get_xct_state(), "xct_prepared");
    const std::string gtid = mine[1].get_xct_gtid();
    // The id is much longer than this, so its text is cut, yet it still has to begin with both
    // lengths and end with the closing quote.
    EXPECT_LE(gtid.size(), 63u);
    EXPECT_EQ(gtid.rfind("opaque[300][TRUNC TO LEN=256!!]\"abc\\x01", 0), 0u) << gtid;
    EXPECT_EQ(gtid.back(), '"');
    // The number in brackets is the length of the text: "coordinator-1" has 13 characters.
    EXPECT_STREQ(mine[1].get_xct_coordinator(), "opaque[13]\"coordinator-1\"");
    EXPECT_STREQ(mine[2].get_xct_readonly(), "true");
    EXPECT_EQ(mine[2].get_node_id(), 3);
    // These transactions were built by hand and no thread was attached to them.
    EXPECT_EQ(mine[2].get_xct_thread_count(), 0);
    // The test made the three objects itself, so it also deletes them, after the view's rows have
    // been copied into mine.
    delete active;
    delete prepared;
    delete readonly;
  });
}

TEST_F(SmViewTest, AWrittenPageShowsItsFrameAndTheRowsRunFromTheHighestFrame) {
  inXct([&] {
    const stid_t fid = newFile();
    // Writing one record gives a page whose frame must be in the pool and changed when the view is
    // read.
    const std::vector<rid_t> rids = fill(fid, {stream_testing::record(40, 1)});
    char pid[64];
    std::snprintf(pid, sizeof pid, "p(%u.%u.%u)", static_cast<unsigned>(rids[0].pid.vol()),
                  rids[0].pid.store(), rids[0].pid.page);
    vtable_info_array_t table;
    ASSERT_FALSE(os_m::bp_collect(table).is_error());
    const std::vector<Tuple> rows = view("SYS_V_BP_STATISTICS");
    // The counts must agree before the loop, which computes its index into the table from the
    // number of filled entries.
    ASSERT_EQ(static_cast<int>(rows.size()), table.filled_count());
    bool found = false;
    for (size_t i = 0; i < rows.size(); ++i) {
      // The same reversal as for the locks: with three frames collected, rows[0] is compared with
      // table[2].
      const vtable_info_t& cells = table[table.filled_count() - 1 - static_cast<int>(i)];
      auto r = as<Cv_bp_statisticsInfo>(rows[i]);
      EXPECT_STREQ(r.get_bp_pageid(), cells[0]);
      EXPECT_EQ(r.get_bp_pin_count(), std::atoi(cells[1]));
      EXPECT_STREQ(r.get_bp_mode(), cells[2]);
      EXPECT_STREQ(r.get_bp_dirty(), cells[3]);
      EXPECT_STREQ(r.get_bp_hot(), cells[4]);
      EXPECT_EQ(r.get_node_id(), 3);
      if (std::string(r.get_bp_pageid()) == pid) {
        found = true;
        EXPECT_STREQ(r.get_bp_dirty(), "true");
      }
    }
    EXPECT_TRUE(found) << pid;
  });
}

TEST_F(SmViewTest, DiskUsageListsTheVolumeAndEndsWithTheLogRow) {
  inXct([&] {
    const std::vector<Tuple> rows = view("SYS_V_DISK_USAGE");
    // One row for the volume and one for the log. SFODiskUsage::Next leaves the volumes to its
    // base while the cursor is above 0, makes the log row at 0, and then sets the cursor to -1 so
    // that the following call ends.
    ASSERT_EQ(rows.size(), 2u);
    auto vol = as<Cv_disk_usageInfo>(rows[0]);
    EXPECT_EQ(vol.get_volId(), static_cast<int>(env.vid));
    EXPECT_EQ(vol.get_volType(), 1);
    EXPECT_EQ(vol.get_nodeId(), 3);
    auto log = as<Cv_disk_usageInfo>(rows[1]);
    // The log is told from a volume by its type, 2 against 1, and its volume id is set to 0.
    EXPECT_EQ(log.get_volId(), 0);
    EXPECT_EQ(log.get_volType(), 2);
    // Log blocks are read whole; a force writes only the sectors it changed.
    EXPECT_EQ(log.get_readSize() % 8192, 0);
    EXPECT_EQ(log.get_writeSize() % 512, 0);
    EXPECT_GT(log.get_writeOps(), 0);
  });
}

TEST_F(SmViewTest, ThreadsAreTheThreadListNewestFirstWithoutTheMainThread) {
  inXct([&] {
    vtable_info_array_t table;
    ASSERT_FALSE(os_m::thread_collect(table).is_error());
    // With the main thread alone the view would be empty and the loop below would check nothing.
    ASSERT_GE(table.filled_count(), 2);
    const std::vector<Tuple> rows = view("SYS_V_THREADS");
    // Next lowers the cursor before it reads and stops at 0, so a table of four entries gives rows
    // 3, 2 and 1, and entry 0, the main thread, is left out.
    ASSERT_EQ(static_cast<int>(rows.size()), table.filled_count() - 1);
    for (size_t i = 0; i < rows.size(); ++i) {
      const vtable_info_t& cells = table[table.filled_count() - 1 - static_cast<int>(i)];
      auto r = as<Cv_threadsInfo>(rows[i]);
      EXPECT_STREQ(r.get_thread_id(), cells[0]);
      EXPECT_STREQ(r.get_thread_name(), cells[1]);
      EXPECT_NE(std::string(r.get_thread_id()), table[0][0]);
      EXPECT_EQ(r.get_node_id(), 3);
    }
  });
}

TEST_F(SmViewTest, AnArmedFailPointIsCountedInTheView) {
  FailPoint* point = FailPoint::Find("corruptstring");
  ASSERT_NE(point, nullptr);
  inXct([&] {
    // Reads the whole view and returns a copy of the point's row, while checking that the point is
    // listed exactly once.
    auto shown = [&] {
      int seen = 0;
      Cv_failpointInfo row;
      for (const Tuple& t : view("SYS_V_FAILPOINT")) {
        auto r = as<Cv_failpointInfo>(t);
        if (std::string(r.get_name()) == "corruptstring") {
          ++seen;
          row.copy(r);
        }
      }
      EXPECT_EQ(seen, 1);
      return row;
    };
    // Reading the rows back reads their strings, which tests the point.
    Cv_failpointInfo before = shown();
    // Taken after shown() has run, because molding its rows tests the point and raises the count.
    const int tests = point->testCount();
    const int fails = point->failCount();
    EXPECT_EQ(before.get_countdown(), 0);
    EXPECT_EQ(before.get_error(), 6);
    EXPECT_STREQ(before.get_error_name(), "adtCORRUPT_ADT_DATA");

    Cv_threadsInfo rec;
    rec.InitNullFields();
    rec.set_thread_name("x");
    Tuple t;
    // The tuple is built before the point is armed, so that the one failure falls on the load
    // below.
    ASSERT_EQ(rec.CreateTuple(t), 0);
    // A countdown of 1 fires on the next check, which is the first string read by load.
    point->Set(1);
    Cv_threadsInfo back;
    EXPECT_NE(back.load(t), 0);  // the armed point fails the string read
    clearErrors();
    // Having fired, the point is back at 0, so the rows molded in the loop below are read without
    // a failure.
    EXPECT_EQ(point->countdown(), 0);

    FunctionInputStream s;
    ASSERT_EQ(s.open("SYS_V_FAILPOINT"), 0);
    bool counted = false;
    // The loop is written out because the test count has to be taken between the making of a row
    // and its molding, which readAll leaves no room for.
    for (;;) {
      Tuple row;
      // Set again for every row, as the fail-point producer writes the flag only at the end.
      bool eof = false;
      ASSERT_EQ(s.getNextTuple(row, eof), 0);
      if (eof) break;
      // Molding this row tests the point again: compare with what the
      // point held when the row was made.
      const int testsNow = point->testCount();
      auto r = as<Cv_failpointInfo>(row);
      if (std::string(r.get_name()) != "corruptstring") continue;
      counted = true;
      EXPECT_EQ(r.get_countdown(), 0);
      EXPECT_EQ(r.get_fail_count(), fails + 1);
      EXPECT_GT(r.get_test_count(), tests);
      EXPECT_EQ(r.get_test_count(), testsNow);
    }
    EXPECT_TRUE(counted);
  });
}

TEST_F(SmViewTest, AViewIsCopiedIntoAFileInItsRowOrder) {
  inXct([&] {
    const stid_t fid = newFile();
    {
      FunctionInputStream s;
      ASSERT_EQ(s.open("SYS_V_NET_USAGE"), 0);
      ASSERT_EQ(s.makePersistent(fid), 0) << errors();
    }
    const std::vector<Tuple> rows = fileTuples(fid);
    ASSERT_EQ(rows.size(), 3u);
    // The file keeps the order of the view, whose kinds run 3, 2, 1.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(as<Cv_net_usageInfo>(rows[i]).get_myType(), 3 - i);

    // The rows still to come only: one read first.
    const stid_t rest = newFile();
    {
      FunctionInputStream s;
      ASSERT_EQ(s.open("SYS_V_NET_USAGE"), 0);
      Tuple t;
      bool eof = false;
      ASSERT_EQ(s.getNextTuple(t, eof), 0);
      ASSERT_EQ(s.makePersistent(rest), 0);
    }
    const std::vector<Tuple> two = fileTuples(rest);
    // The first row, kind 3, was taken by getNextTuple, so the copy begins at the stream's
    // position and holds kinds 2 and 1.
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(as<Cv_net_usageInfo>(two[0]).get_myType(), 2);

    const stid_t empty = newFile();
    FunctionInputStream e;
    ASSERT_EQ(e.open("SYS_V_ENTITY_USAGE"), 0);
    // A view without rows copies without an error and leaves the file empty.
    ASSERT_EQ(e.makePersistent(empty), 0);
    EXPECT_TRUE(fileTuples(empty).empty());
  });
}

TEST_F(SmViewTest, ACopyThatCannotBeWrittenFailsWithTheTrace) {
  inXct([&] {
    FunctionInputStream s;
    ASSERT_EQ(s.open("SYS_V_NET_USAGE"), 0);
    clearErrors();
    // No file was created under this store number, so the first write fails in the storage
    // manager.
    EXPECT_EQ(s.makePersistent(stid_t(env.vid, 60000)), tarvSM_ERROR);
    EXPECT_NE(errors().find("called "), std::string::npos) << errors();
    clearErrors();
    FunctionInputStream none;
    EXPECT_EQ(none.open("SYS_V_NOPE"), tarvEXT_NOT_FOUND);
    clearErrors();
    const stid_t fid = newFile();
    // A stream whose open failed answers with that same error again and writes nothing into the
    // file.
    EXPECT_EQ(none.makePersistent(fid), tarvEXT_NOT_FOUND);
    EXPECT_TRUE(fileTuples(fid).empty());
  });
}

}  // namespace
