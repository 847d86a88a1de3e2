// Tests of the view stream and the table producers over a fake context:
// names opened and refused with the error text, reads after a failed open,
// the row order of collected tables (newest first, then the end), the
// threads, locks, transactions, buffer-frame and disk-usage rows, failed
// collections and rows, and the cap on open large views.
#include "in_func_stream.h"

#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <string>
#include <vector>

#include "view_fixture.h"
#include "view_producers.h"

namespace {

// The list is written out by hand: a view added to kViews is tested here only when its name is
// added too.
TEST_F(ViewTest, EveryBuiltViewOpensByItsExactName) {
  for (const char* name :
       {"SYS_V_NODE_TIME", "SYS_V_THREADS", "SYS_V_LOCKS", "SYS_V_TRANSACTIONS",
        "SYS_V_BP_STATISTICS", "SYS_V_FAILPOINT", "SYS_V_CPU_USAGE", "SYS_V_NET_USAGE",
        "SYS_V_CACHE_USAGE", "SYS_V_DISK_USAGE", "SYS_V_ENTITY_USAGE"}) {
    // Each stream dies at the end of its pass, and any place its producer holds among the large
    // views goes with it.
    FunctionInputStream s(ctx);
    EXPECT_EQ(s.open(name), 0) << name << internal();
    EXPECT_NE(s.producer(), nullptr) << name;
  }
  // Opening must also leave no error recorded, which a return value of 0 alone would not show.
  EXPECT_EQ(internal(), "");
}

// Each name misses a real one in a single way: letter case, a letter too few or too many, a space
// at either end, a database prefix, or no text at all. The prefixed name is refused because
// Instantiate compares the whole text; cutting the prefix off is the work of systemViewName.
TEST_F(ViewTest, WrongNamesAreRefusedWithTheirTextAndNoProducer) {
  const char* names[] = {
      "sys_v_threads",        "SYS_V_THREAD",   "SYS_V_THREADSS",    "SYS_V_LOCK",
      "GLOBAL.SYS_V_THREADS", " SYS_V_THREADS", "SYS_V_THREADS ",    "",
      "sys_v_volumes",        "SYS_V_EXTENT",   "SYS_V_DIRECTORIESX"};
  for (const char* name : names) {
    em.HandleError();
    FunctionInputStream s(ctx);
    EXPECT_EQ(s.open(name), tarvEXT_NOT_FOUND) << name;
    EXPECT_EQ(s.producer(), nullptr);
    const std::string text = internal();
    // The text shows an internal error n as -(1000 + n): tarvEXT_NOT_FOUND is 18 and appears as
    // -1018.
    EXPECT_NE(text.find("-1018: KEL Error \"Extent not found.\" occurred "), std::string::npos)
        << text;
    EXPECT_NE(text.find(std::string("virtual table ") + name + " not found."), std::string::npos)
        << text;
  }
}

TEST_F(ViewTest, ReadsAfterAFailedOpenFailEveryTimeAndNeverSetTheEnd) {
  FunctionInputStream s(ctx);
  ASSERT_EQ(s.open("SYS_V_NOPE"), tarvEXT_NOT_FOUND);
  Tuple t, other;
  for (int i = 0; i < 3; ++i) {
    // Reset for each read, so that a read that set it would be noticed. A reader looping until eof
    // has to stop on the error instead.
    bool eof = false;
    EXPECT_EQ(s.getNextTuple(t, eof), tarvEXT_NOT_FOUND);
    EXPECT_FALSE(eof);
  }
  EXPECT_EQ(s.patch(t, other), tarvEXT_NOT_FOUND);
  // Without an open the producer pointer is still null, the same state a refused name leaves
  // behind.
  FunctionInputStream never(ctx);  // no open at all
  bool eof = false;
  EXPECT_EQ(never.getNextTuple(t, eof), tarvEXT_NOT_FOUND);
  EXPECT_FALSE(eof);
}

TEST_F(ViewTest, TransactionsComeLastCollectedFirstThenTheEndForEver) {
  // The cells are, in order, thread count, global id, transaction id, state, coordinator and
  // read-only flag. The rows have indexes 0 to 2 and the cursor starts at 3, so they come back as
  // 2, 1, 0 and the ids as 0.5, 0.7, 0.9.
  ctx.xctRows = {{"1", "", "0.9", "xct_active", "", "false"},
                 {"0", "opaque[2]\"g1\"", "0.7", "xct_prepared", "opaque[1]\"c\"", "true"},
                 {"2", "", "0.5", "xct_aborting", "", "false"}};
  FunctionInputStream s(ctx);
  ASSERT_EQ(s.open("SYS_V_TRANSACTIONS"), 0);
  const std::vector<Tuple> rows = readAll(s);
  ASSERT_EQ(rows.size(), 3u);
  const char* tids[] = {"0.5", "0.7", "0.9"};
  for (size_t i = 0; i < 3; ++i) {
    auto r = as<Cv_transactionsInfo>(rows[i]);
    EXPECT_STREQ(r.get_xct_tid(), tids[i]);
    // The node number is in none of the cells above; the producer adds it to each row.
    EXPECT_EQ(r.get_node_id(), 7);
  }
  auto prepared = as<Cv_transactionsInfo>(rows[1]);
  EXPECT_EQ(prepared.get_xct_thread_count(), 0);
  EXPECT_STREQ(prepared.get_xct_gtid(), "opaque[2]\"g1\"");
  EXPECT_STREQ(prepared.get_xct_state(), "xct_prepared");
  EXPECT_STREQ(prepared.get_xct_coordinator(), "opaque[1]\"c\"");
  EXPECT_STREQ(prepared.get_xct_readonly(), "true");
  // The last row collected is the first one read. Its empty cells must arrive as empty strings.
  auto aborting = as<Cv_transactionsInfo>(rows[0]);
  EXPECT_EQ(aborting.get_xct_thread_count(), 2);
  EXPECT_STREQ(aborting.get_xct_gtid(), "");
  EXPECT_STREQ(aborting.get_xct_coordinator(), "");
  // After the end, every read ends again; close leaves the producer.
  s.close();
  // The cursor stays at 0 after the last row, so the end can be asked for repeatedly. The fresh
  // tuple is still null afterwards because Next does not touch it at the end.
  for (int i = 0; i < 2; ++i) {
    Tuple t;
    bool eof = false;
    EXPECT_EQ(s.getNextTuple(t, eof), 0);
    EXPECT_TRUE(eof);
    EXPECT_TRUE(t.isNull());
  }
}

// No rows are put into the context, so Gather counts 0 and the first Next finds the cursor at 0.
// An empty table is an ordinary end, not an error.
TEST_F(ViewTest, AnEmptyTableEndsAtTheFirstRead) {
  FunctionInputStream s(ctx);
  ASSERT_EQ(s.open("SYS_V_TRANSACTIONS"), 0);
  EXPECT_TRUE(readAll(s).empty());
}

// The rows were gathered by open and belong to the producer, which close leaves alone.
TEST_F(ViewTest, CloseBeforeReadingStillDeliversTheRows) {
  ctx.xctRows = {{"1", "", "0.9", "xct_active", "", "false"}};
  FunctionInputStream s(ctx);
  ASSERT_EQ(s.open("SYS_V_TRANSACTIONS"), 0);
  EXPECT_EQ(s.close(), 0);
  EXPECT_EQ(readAll(s).size(), 1u);
}

TEST_F(ViewTest, PatchOfAViewThatCannotBeWrittenChangesNothing) {
  ctx.xctRows = {{"1", "", "0.9", "xct_active", "", "false"}};
  FunctionInputStream s(ctx);
  ASSERT_EQ(s.open("SYS_V_TRANSACTIONS"), 0);
  Tuple a, b;
  // Goes to the base class's Patch: success, with both tuples still null. The read below shows
  // that the cursor has not moved either.
  EXPECT_EQ(s.patch(a, b), 0);
  EXPECT_TRUE(a.isNull());
  EXPECT_TRUE(b.isNull());
  EXPECT_EQ(readAll(s).size(), 1u);
}

// Gather fails inside Start, so open itself returns the error and no read is needed to find it.
// The views listed include the four that take a place among the large views, for which the failure
// path must also give that place back.
TEST_F(ViewTest, AFailedCollectionFailsTheOpenInTheStorageManagerForm) {
  ctx.failCollect = true;
  for (const char* name : {"SYS_V_THREADS", "SYS_V_LOCKS", "SYS_V_TRANSACTIONS",
                           "SYS_V_BP_STATISTICS", "SYS_V_DISK_USAGE"}) {
    em.HandleError();
    FunctionInputStream s(ctx);
    EXPECT_EQ(s.open(name), tarvSM_ERROR) << name;
    const std::string text = internal();
    // tarvSM_ERROR is 3, hence -1003 in the text.
    EXPECT_NE(text.find("-1003: KEL Error \"Error in call to storage manager.\" occurred "),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("Storage Manager Error "), std::string::npos) << text;
    // This word comes from the trace that STREAM_CALLED adds as the error is passed up from Start
    // to open.
    EXPECT_NE(text.find("called "), std::string::npos) << text;
    // The producer stays and has nothing to hand out (the disk usage view
    // still has its log row); it holds no place among the large views.
    ASSERT_NE(s.producer(), nullptr);
    // The stream still owns its producer here, so the place must have been returned by the failure
    // and not by a destructor. Otherwise four failed opens kept by their streams would block every
    // later large view.
    EXPECT_EQ(LargeViewSlot::inUse(), 0);
    // A Gather that fails leaves the cursor at 0, so the collected rows are missing and the first
    // read ends. The log row is not one of the collected rows.
    EXPECT_EQ(readAll(s).size(), std::string(name) == "SYS_V_DISK_USAGE" ? 1u : 0u) << name;
  }
}

TEST_F(ViewTest, ThreadsAreListedNewestFirstWithoutTheMainThread) {
  // The largest unsigned 32-bit value stands in the memory cell of thread 1: 4294967295 read as a
  // signed 32-bit column is -1.
  ctx.threadRows = {{"0", "main_thread", "ready", "100"},
                    {"1", "", "ready", "4294967295"},
                    {"2", "receiver", "blocked", "2048"}};
  FunctionInputStream s(ctx);
  ASSERT_EQ(s.open("SYS_V_THREADS"), 0);
  const std::vector<Tuple> rows = readAll(s);
  // Three rows are collected and two delivered: the main thread's is left out, and the others keep
  // the order from last to first.
  ASSERT_EQ(rows.size(), 2u);
  auto newest = as<Cv_threadsInfo>(rows[0]);
  EXPECT_EQ(newest.get_node_id(), 7);
  EXPECT_STREQ(newest.get_thread_id(), "2");
  EXPECT_STREQ(newest.get_thread_name(), "receiver");
  EXPECT_EQ(newest.get_max_memory_used(), 2048);
  auto unnamed = as<Cv_threadsInfo>(rows[1]);
  EXPECT_STREQ(unnamed.get_thread_id(), "1");
  EXPECT_STREQ(unnamed.get_thread_name(), "");
  EXPECT_EQ(unnamed.get_max_memory_used(), -1);  // the low 32 bits
  // The collected cells hold nothing for these columns, yet a row must carry a definite 0 or empty
  // string in each of them.
  for (const Tuple& t : rows) {
    auto r = as<Cv_threadsInfo>(t);
    EXPECT_EQ(r.get_bytes_allocated(), 0);
    EXPECT_EQ(r.get_calls_to_new(), 0);
    EXPECT_EQ(r.get_bp_socket(), 0);
    for (const char* c :
         {r.get_sm_tid(), r.get_twopc_purpose(), r.get_coord_alive(), r.get_coord_state(),
          r.get_coord_gtid(), r.get_coord_awaiting(), r.get_coord_died(), r.get_coord_numthreads(),
          r.get_bp_authid(), r.get_bp_client_id()})
      EXPECT_STREQ(c, "");
  }
}

// Unlike an empty table, one row is collected here, but it is the one the view leaves out, so the
// first read must already report the end.
TEST_F(ViewTest, OnlyTheMainThreadGivesNoRow) {
  ctx.threadRows = {{"0", "main_thread", "ready", "100"}};
  FunctionInputStream s(ctx);
  ASSERT_EQ(s.open("SYS_V_THREADS"), 0);
  EXPECT_TRUE(readAll(s).empty());
}

// Builds a lock row whose transaction id has a high half of 0, so low 5 is shown as "0.5". The
// enums are narrowed to bytes because the row stores them that way.
lock_row_t lockRow(lockid_t name, uint32_t low, lock_mode_t mode, lock_duration_t d,
                   uint32_t status, int32_t children = 0) {
  lock_row_t r;
  r.name = name;
  r.tid = tid_t(low, 0);
  r.mode = static_cast<uint8_t>(mode);
  r.duration = static_cast<uint8_t>(d);
  r.status = static_cast<uint8_t>(status);
  r.children = children;
  return r;
}

TEST_F(ViewTest, AHeldAndAnAwaitedLockAreTwoRowsOfOneName) {
  const lockid_t page(lpid_t(vid_t(1), 5, 123));
  const lockid_t vol(vid_t(1));
  // Transaction 5 holds the page exclusively while transaction 9 waits to share it, so one lock
  // name gives two rows. Read from the last, the waiter comes first, then the holder, then the
  // volume lock.
  ctx.lockRows = {lockRow(vol, 5, IX, t_long, lock_base_t::t_granted, 1),
                  lockRow(page, 5, EX, t_long, lock_base_t::t_granted),
                  lockRow(page, 9, SH, t_short, lock_base_t::t_waiting)};
  FunctionInputStream s(ctx);
  ASSERT_EQ(s.open("SYS_V_LOCKS"), 0);
  const std::vector<Tuple> rows = readAll(s);
  ASSERT_EQ(rows.size(), 3u);
  auto waiting = as<Cv_locksInfo>(rows[0]);
  auto holding = as<Cv_locksInfo>(rows[1]);
  auto parent = as<Cv_locksInfo>(rows[2]);
  // The name is built from the lock's parts: volume 1, store 5, page 123. A lock on a volume alone
  // shows just its number, as in "L(1)" below.
  EXPECT_STREQ(waiting.get_lock_name(), "L(p(1.5.123))");
  EXPECT_STREQ(holding.get_lock_name(), "L(p(1.5.123))");
  EXPECT_STREQ(waiting.get_lock_mode(), "SH");
  EXPECT_STREQ(waiting.get_lock_duration(), "SHORT");
  EXPECT_STREQ(waiting.get_lock_status(), "W");
  EXPECT_STREQ(waiting.get_lock_tid(), "0.9");
  EXPECT_STREQ(holding.get_lock_mode(), "EX");
  EXPECT_STREQ(holding.get_lock_duration(), "LONG");
  EXPECT_STREQ(holding.get_lock_status(), "G");
  EXPECT_STREQ(holding.get_lock_tid(), "0.5");
  EXPECT_STREQ(parent.get_lock_name(), "L(1)");
  EXPECT_EQ(parent.get_lock_children(), 1);
  EXPECT_EQ(parent.get_node_id(), 7);
}

TEST_F(ViewTest, BufferFramesShowTheirPageIdsHighestFrameFirst) {
  auto frame = [](uint16_t vol, uint32_t store, uint32_t page, int pins, latch_mode_t m, bool dirty,
                  bool hot) {
    bf_frame_row_t f;
    f.vol = vol;
    f.store = store;
    f.page = page;
    f.pin_cnt = pins;
    f.latch_mode = static_cast<uint8_t>(m);
    f.dirty = dirty;
    f.hot = hot;
    return f;
  };
  // The page number 4000000000 is above the largest signed 32-bit value, so the id must be printed
  // unsigned or it would come out negative.
  ctx.frameRows = {frame(1, 5, 123, 2, LATCH_SH, true, false),
                   frame(2, 0, 4000000000u, 0, LATCH_NL, false, false),
                   frame(1, 7, 9, 1, LATCH_EX, false, true)};
  FunctionInputStream s(ctx);
  ASSERT_EQ(s.open("SYS_V_BP_STATISTICS"), 0);
  const std::vector<Tuple> rows = readAll(s);
  ASSERT_EQ(rows.size(), 3u);
  // Listed in the order of reading, which is the reverse of the frames above: index 2, then 1,
  // then 0.
  struct Want {
    const char* pid;
    int pins;
    const char* mode;
    const char* dirty;
    const char* hot;
  } want[] = {{"p(1.7.9)", 1, "EX", "false", "true"},
              {"p(2.0.4000000000)", 0, "NL", "false", "false"},
              {"p(1.5.123)", 2, "SH", "true", "false"}};
  for (size_t i = 0; i < 3; ++i) {
    auto r = as<Cv_bp_statisticsInfo>(rows[i]);
    EXPECT_STREQ(r.get_bp_pageid(), want[i].pid);
    EXPECT_EQ(r.get_bp_pin_count(), want[i].pins);
    EXPECT_STREQ(r.get_bp_mode(), want[i].mode);
    EXPECT_STREQ(r.get_bp_dirty(), want[i].dirty);
    EXPECT_STREQ(r.get_bp_hot(), want[i].hot);
    EXPECT_EQ(r.get_node_id(), 7);
  }
}

// One record is filled for every row of a view: each row's texts are its
// own when they change, repeat or come back, and numbers print whole at
// both ends of their range.
TEST_F(ViewTest, EachRowOfAReadCarriesItsOwnTexts) {
  // The largest value of each part, one of 16 bits and three of 32, gives the longest name this
  // kind of lock can have.
  const lockid_t a(lockid_t::user4_t(65535, 4294967295u, 4294967295u, 4294967295u));
  const lockid_t b(vid_t(0));
  // lockRow leaves the high half of the transaction id at 0, so the id is replaced here to set
  // both halves.
  auto row = [](lockid_t n, uint32_t high, uint32_t low, lock_mode_t m, uint32_t status) {
    lock_row_t r = lockRow(n, low, m, t_long, status);
    r.tid = tid_t(low, high);
    return r;
  };
  // Read from the last row, the name is a, a, b, a: it repeats while the transaction id changes,
  // then changes, then comes back. A text kept from an earlier row, or not renewed when only one
  // column differs, would show up in one of these steps.
  ctx.lockRows = {row(a, 0, 0, SH, lock_base_t::t_granted),
                  row(b, 4294967295u, 4294967295u, EX, lock_base_t::t_aborted_convert),
                  row(a, 0, 0, SH, lock_base_t::t_granted),
                  row(a, 7, 10, SH, lock_base_t::t_waiting)};
  FunctionInputStream locks(ctx);
  ASSERT_EQ(locks.open("SYS_V_LOCKS"), 0);
  std::vector<Tuple> rows = readAll(locks);
  ASSERT_EQ(rows.size(), 4u);
  struct LockWant {
    const char* name;
    const char* tid;
    const char* mode;
    const char* status;
  } lockWant[] = {{"L(u4(65535,4294967295,4294967295,4294967295))", "7.10", "SH", "W"},
                  {"L(u4(65535,4294967295,4294967295,4294967295))", "0.0", "SH", "G"},
                  {"L(0)", "4294967295.4294967295", "EX", "AU"},
                  {"L(u4(65535,4294967295,4294967295,4294967295))", "0.0", "SH", "G"}};
  for (size_t i = 0; i < rows.size(); ++i) {
    auto r = as<Cv_locksInfo>(rows[i]);
    EXPECT_STREQ(r.get_lock_name(), lockWant[i].name) << i;
    EXPECT_STREQ(r.get_lock_tid(), lockWant[i].tid) << i;
    EXPECT_STREQ(r.get_lock_mode(), lockWant[i].mode) << i;
    EXPECT_STREQ(r.get_lock_status(), lockWant[i].status) << i;
  }

  auto frame = [](uint16_t vol, uint32_t store, uint32_t page, bool dirty) {
    bf_frame_row_t f;
    f.vol = vol;
    f.store = store;
    f.page = page;
    // The latch mode follows the dirty flag, so both texts change together from row to row. The
    // hot flag is left at its initial value, which the check below expects to be "false".
    f.latch_mode = static_cast<uint8_t>(dirty ? LATCH_EX : LATCH_SH);
    f.dirty = dirty;
    return f;
  };
  // Reading goes from "p(10.100.1000)" to the shortest id and then to the longest. Characters left
  // over from the longer text before it would spoil "p(0.0.0)".
  ctx.frameRows = {frame(65535, 4294967295u, 4294967295u, true), frame(0, 0, 0, false),
                   frame(10, 100, 1000, true)};
  FunctionInputStream frames(ctx);
  ASSERT_EQ(frames.open("SYS_V_BP_STATISTICS"), 0);
  rows = readAll(frames);
  ASSERT_EQ(rows.size(), 3u);
  struct FrameWant {
    const char* pid;
    const char* mode;
    const char* dirty;
  } frameWant[] = {{"p(10.100.1000)", "EX", "true"},
                   {"p(0.0.0)", "SH", "false"},
                   {"p(65535.4294967295.4294967295)", "EX", "true"}};
  for (size_t i = 0; i < rows.size(); ++i) {
    auto r = as<Cv_bp_statisticsInfo>(rows[i]);
    EXPECT_STREQ(r.get_bp_pageid(), frameWant[i].pid) << i;
    EXPECT_STREQ(r.get_bp_mode(), frameWant[i].mode) << i;
    EXPECT_STREQ(r.get_bp_dirty(), frameWant[i].dirty) << i;
    EXPECT_STREQ(r.get_bp_hot(), "false") << i;
  }
}

TEST_F(ViewTest, DiskUsageEndsWithTheLogRow) {
  // The cells are volume id, writes, write size, reads and read size: writes come before reads.
  // Volume 1 has four different numbers, so that two swapped columns cannot pass.
  ctx.volumeRows = {{"1", "10", "12", "30", "31"}, {"2", "0", "0", "0", "0"}};
  ctx.log.reads = 2;
  ctx.log.bytes_read = 16384;
  ctx.log.writes = 3;
  ctx.log.bytes_written = 4294967295u;
  FunctionInputStream s(ctx);
  ASSERT_EQ(s.open("SYS_V_DISK_USAGE"), 0);
  const std::vector<Tuple> rows = readAll(s);
  ASSERT_EQ(rows.size(), 3u);
  auto second = as<Cv_disk_usageInfo>(rows[0]);
  EXPECT_EQ(second.get_volId(), 2);
  EXPECT_EQ(second.get_volType(), 1);
  // The OR of the four numbers is 0 only when each of them is 0.
  EXPECT_EQ(
      second.get_readOps() | second.get_writeOps() | second.get_readSize() | second.get_writeSize(),
      0);
  auto first = as<Cv_disk_usageInfo>(rows[1]);
  EXPECT_EQ(first.get_volId(), 1);
  EXPECT_EQ(first.get_writeOps(), 10);
  EXPECT_EQ(first.get_writeSize(), 12);
  EXPECT_EQ(first.get_readOps(), 30);
  EXPECT_EQ(first.get_readSize(), 31);
  // The log is no volume, so its row has volume id 0 and is told apart by type 2, where the
  // volumes have type 1. It follows all the volume rows.
  auto log = as<Cv_disk_usageInfo>(rows[2]);
  EXPECT_EQ(log.get_volId(), 0);
  EXPECT_EQ(log.get_volType(), 2);
  EXPECT_EQ(log.get_readOps(), 2);
  EXPECT_EQ(log.get_readSize(), 16384);
  EXPECT_EQ(log.get_writeOps(), 3);
  // The log wrote 4294967295 bytes, which the signed 32-bit column shows as -1.
  EXPECT_EQ(log.get_writeSize(), -1);
  EXPECT_EQ(log.get_nodeId(), 7);
  // The row's time must be the one the fake context gives, so it can be compared exactly.
  TimestampAdt want;
  ASSERT_EQ(want.setValue(2026, 12, 19, 21, 30, 15.0f), 0);
  EXPECT_EQ(log.get_isNow().getNumericValue(), want.getNumericValue());
}

// The log row does not depend on the volumes collected, so this view gives a row even when its
// table is empty.
TEST_F(ViewTest, DiskUsageWithoutVolumesIsTheLogRowAlone) {
  FunctionInputStream s(ctx);
  ASSERT_EQ(s.open("SYS_V_DISK_USAGE"), 0);
  const std::vector<Tuple> rows = readAll(s);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(as<Cv_disk_usageInfo>(rows[0]).get_volType(), 2);
}

TEST_F(ViewTest, AFailedVolumeRowIsLostButAFailedLogRowComesAgain) {
  ctx.volumeRows = {{"1", "0", "0", "0", "0"}, {"2", "0", "0", "0", "0"}};
  FunctionInputStream s(ctx);
  ASSERT_EQ(s.open("SYS_V_DISK_USAGE"), 0);
  Tuple t;
  bool eof = false;
  // Makes one row fail while it is being built. The cursor has already gone from 2 to 1 by then,
  // so volume 2's row is gone and the next read builds volume 1's.
  ctx.clockFailures = 1;
  EXPECT_EQ(s.getNextTuple(t, eof), adtCORRUPT_ADT_DATA);  // volume 2's row
  ASSERT_EQ(s.getNextTuple(t, eof), 0);
  EXPECT_EQ(as<Cv_disk_usageInfo>(t).get_volId(), 1);
  // The same failure on the log row must not use it up: the next read gives the row, and only the
  // read after that reports the end.
  ctx.clockFailures = 1;
  EXPECT_EQ(s.getNextTuple(t, eof), adtCORRUPT_ADT_DATA);  // the log row
  EXPECT_NE(internal().find("called "), std::string::npos);
  ASSERT_EQ(s.getNextTuple(t, eof), 0);
  EXPECT_FALSE(eof);
  EXPECT_EQ(as<Cv_disk_usageInfo>(t).get_volType(), 2);
  ASSERT_EQ(s.getNextTuple(t, eof), 0);
  EXPECT_TRUE(eof);
}

TEST_F(ViewTest, CellsCarryTheirLowThirtyTwoBits) {
  // The signed range is passed at 2147483648, which becomes INT_MIN, and 4294967296 is 2 to the
  // power 32, whose low 32 bits are all 0. A cell without a number gives 0 and not an error.
  struct Case {
    const char* cell;
    int32_t want;
  } cases[] = {{"0", 0},
               {"123", 123},
               {"2147483647", INT_MAX},
               {"2147483648", INT_MIN},
               {"4294967295", -1},
               {"4294967296", 0},
               {"-1", -1},
               {"", 0},
               {"x", 0}};
  for (const Case& c : cases) EXPECT_EQ(cellInt(c.cell), c.want) << c.cell;
}

TEST_F(ViewTest, OpensOfTheLargeViewsAreCapped) {
  // The count belongs to the whole process, so a place still held from an earlier test would make
  // the opens below fail too early.
  ASSERT_EQ(LargeViewSlot::inUse(), 0);
  // Holds the streams alive, since a place is kept as long as the producer that took it.
  std::vector<std::unique_ptr<FunctionInputStream>> open;
  const char* names[] = {"SYS_V_LOCKS", "SYS_V_BP_STATISTICS", "SYS_V_THREADS",
                         "SYS_V_TRANSACTIONS"};
  for (const char* name : names) {
    open.push_back(std::make_unique<FunctionInputStream>(ctx));
    ASSERT_EQ(open.back()->open(name), 0) << name;
  }
  EXPECT_EQ(LargeViewSlot::inUse(), LargeViewSlot::kMax);
  // Each of the four views is refused in turn, which shows that they share one count and do not
  // have a cap each. A refused stream took no place, so destroying it does not free one for the
  // next name.
  for (const char* name : names) {
    em.HandleError();
    FunctionInputStream extra(ctx);
    EXPECT_EQ(extra.open(name), tarvNO_MEMORY) << name;
    EXPECT_NE(internal().find("views of the server's tables are already open"), std::string::npos)
        << internal();
  }
  // The small views are not counted.
  FunctionInputStream small(ctx);
  EXPECT_EQ(small.open("SYS_V_DISK_USAGE"), 0);
  // Destroys the stream of the transactions view and with it the producer's place: the count falls
  // from 4 to 3, and a different large view can take what was freed.
  open.pop_back();
  FunctionInputStream again(ctx);
  EXPECT_EQ(again.open("SYS_V_LOCKS"), 0);
  open.clear();
}

// The text after the first dot, or the whole name without one, must begin with "SYS_V_". So
// "shop.MY_SYS_V_LOCKS" fails although it contains the prefix, and "SYS_V_.x" fails because only
// "x" is looked at.
TEST(SystemViewName, OnlyTheRelationPartBeginningSysV) {
  struct Case {
    const char* name;
    const char* view;  // null: not a view
  } cases[] = {{"SYS_V_LOCKS", "SYS_V_LOCKS"},
               {"GLOBAL.SYS_V_LOCKS", "SYS_V_LOCKS"},
               {"shop.SYS_V_THREADS", "SYS_V_THREADS"},
               {"shop.MY_SYS_V_LOCKS", nullptr},
               {"MYSYS_V_LOCKS", nullptr},
               {"SYS_V_.x", nullptr},
               {"shop.orders", nullptr},
               {"SYS_RELATIONS", nullptr},
               {"", nullptr},
               {nullptr, nullptr}};
  for (const Case& c : cases) {
    const char* got = systemViewName(c.name);
    if (c.view == nullptr) {
      // One case has a null name, which must not be streamed into the message as a string.
      EXPECT_EQ(got, nullptr) << (c.name ? c.name : "(null)");
    } else {
      ASSERT_NE(got, nullptr) << c.name;
      EXPECT_STREQ(got, c.view);
    }
  }
}

}  // namespace
