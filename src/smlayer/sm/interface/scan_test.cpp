// File scans and append iterators over a real volume, buffer pool, lock
// manager and log: record order, start records and offsets, page skips,
// locks by concurrency level, read-ahead, the end of the transaction under
// an open scan, and appending records (never after the transaction ended).
#include "interface/scan.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "testing/pin_test_env.h"
#include "testing/prepared_xct.h"

namespace {
namespace scan_tests {

using pin_testing::pattern;
using pin_testing::rec_world;
using S = smlevel_0;

constexpr uint32_t kPiece = 8116;

struct seen_t {
  rid_t rid;
  std::string body;
};

class FileScan : public ::testing::Test {
 protected:
  void TearDown() override { EXPECT_EQ(rec_world::fixed_frames(), 0u); }

  // n records of the given body sizes (cycled), committed, in file order.
  std::vector<rid_t> fill(int n, std::vector<size_t> sizes = {100}) {
    std::vector<rid_t> rids;
    w.in_xct([&] {
      for (int i = 0; i < n; ++i) {
        rids.push_back(w.create("h", pattern(sizes[i % sizes.size()], i)));
      }
    });
    return rids;
  }
  // Steps the scan to its end (at most limit records).
  std::vector<seen_t> drain(scan_file_i& scan, size_t limit = 1 << 20) {
    std::vector<seen_t> out;
    for (;;) {
      pin_i* p = nullptr;
      bool eof = false;
      const w_rc_t rc = scan.next(p, 0, eof);
      EXPECT_FALSE(rc.is_error()) << rc;
      if (rc.is_error() || eof) break;
      out.push_back({p->rid(), std::string(p->body(), p->length())});
      if (out.size() == limit) break;
    }
    return out;
  }
  // A new temporary file, committed.
  stid_t temporaryFile() {
    stid_t file;
    w.in_xct([&] {
      EXPECT_FALSE(
          os_m::create_file(rec_world::kVol, file, smlevel_3::t_temporary, serial_t::null, 0)
              .is_error());
    });
    return file;
  }
  static std::vector<rid_t> rids_of(const std::vector<seen_t>& s) {
    std::vector<rid_t> r;
    for (const seen_t& x : s) r.push_back(x.rid);
    return r;
  }

  rec_world w;
};

TEST_F(FileScan, FileWithoutRecordsEndsAtOnce) {
  w.in_xct([&] {
    scan_file_i scan(w.fid);
    pin_i* p = nullptr;
    bool eof = false;
    ASSERT_FALSE(scan.next(p, 0, eof).is_error());
    EXPECT_TRUE(eof);
    ASSERT_NE(p, nullptr);
    EXPECT_FALSE(p->pinned());
    // Further calls keep answering eof.
    eof = false;
    ASSERT_FALSE(scan.next(p, 0, eof).is_error());
    EXPECT_TRUE(eof);
    EXPECT_TRUE(scan.eof());
  });
}

TEST_F(FileScan, RecordsComeInPageAndSlotOrder) {
  const std::vector<rid_t> rids = fill(300);
  w.in_xct([&] {
    scan_file_i scan(w.fid, S::t_cc_file);
    EXPECT_FALSE(scan.error_code().is_error());
    EXPECT_EQ(scan.xid(), xct()->tid());
    EXPECT_FALSE(scan.is_logical());
    const std::vector<seen_t> seen = drain(scan);
    ASSERT_EQ(seen.size(), rids.size());
    EXPECT_EQ(rids_of(seen), rids);
    for (size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i].body, pattern(100, int(i))) << i;
    // The records span several pages.
    EXPECT_NE(rids.front().pid, rids.back().pid);
    pin_i* p = nullptr;
    bool eof = false;
    scan.cursor(p, eof);
    EXPECT_TRUE(eof);
    EXPECT_FALSE(p->pinned());
  });
}

// The step to the next record of the cursor's page passes over the slots
// of destroyed records, whether they lie between records, at a page's end
// or in a run, and reads each record left with its own body.
TEST_F(FileScan, DestroyedRecordsInsideAPageAreSkipped) {
  const std::vector<rid_t> rids = fill(300, {100, 37, 100, 250});
  std::vector<rid_t> kept;
  std::vector<int> kept_at;
  w.in_xct([&] {
    for (size_t i = 0; i < rids.size(); ++i) {
      const bool last_of_page = i + 1 == rids.size() || !(rids[i + 1].pid == rids[i].pid);
      if (i % 3 == 1 || (i >= 40 && i < 52) || last_of_page) {
        ASSERT_FALSE(os_m::destroy_rec(rids[i]).is_error()) << i;
      } else {
        kept.push_back(rids[i]);
        kept_at.push_back(static_cast<int>(i));
      }
    }
  });
  const size_t sizes[] = {100, 37, 100, 250};
  w.in_xct([&] {
    scan_file_i scan(w.fid, S::t_cc_file);
    const std::vector<seen_t> seen = drain(scan);
    ASSERT_EQ(rids_of(seen), kept);
    for (size_t j = 0; j < seen.size(); ++j)
      EXPECT_EQ(seen[j].body, pattern(sizes[kept_at[j] % 4], kept_at[j])) << kept_at[j];
  });
}

TEST_F(FileScan, ScanFromAGivenRecord) {
  const std::vector<rid_t> rids = fill(300);
  w.in_xct([&] {
    for (size_t k : {size_t{0}, size_t{1}, size_t{150}, rids.size() - 1}) {
      SCOPED_TRACE(k);
      scan_file_i scan(w.fid, rids[k], S::t_cc_file);
      const std::vector<seen_t> seen = drain(scan);
      EXPECT_EQ(rids_of(seen), std::vector<rid_t>(rids.begin() + long(k), rids.end()));
    }
    // A start record of another store is refused.
    rid_t elsewhere = rids[0];
    elsewhere.pid._stid.store = w.lgid.store;
    scan_file_i other(w.fid, elsewhere, S::t_cc_file);
    EXPECT_EQ(other.error_code().err_num(), eBADSCAN);
    // So is one on a page that is not the file's, or no page at all.
    for (uint32_t page : {rec_world::kFrames * 100u, 1u}) {
      rid_t nowhere = rids[0];
      nowhere.pid.page = page;
      scan_file_i bad(w.fid, nowhere, S::t_cc_file);
      EXPECT_EQ(bad.error_code().err_num(), eBADSCAN) << page;
    }
    // Slot 0 of a page: from that page's first record.
    size_t first_on_page = 0;
    while (rids[first_on_page].pid == rids.front().pid) first_on_page++;
    scan_file_i scan(w.fid, rid_t(rids[first_on_page].pid, 0), S::t_cc_file);
    const std::vector<seen_t> seen = drain(scan);
    EXPECT_EQ(rids_of(seen), std::vector<rid_t>(rids.begin() + long(first_on_page), rids.end()));
  });
}

TEST_F(FileScan, StartOffsetPastARecordFailsThatRecordOnly) {
  const std::vector<rid_t> rids = fill(4, {10, 100, 20, 100});
  w.in_xct([&] {
    scan_file_i scan(w.fid);
    pin_i* p = nullptr;
    bool eof = false;
    EXPECT_EQ(scan.next(p, 50, eof).err_num(), eBADSTART);
    ASSERT_FALSE(scan.next(p, 50, eof).is_error());
    EXPECT_FALSE(eof);
    EXPECT_EQ(p->rid(), rids[1]);
    EXPECT_EQ(std::string(p->body(), p->length()), pattern(100, 1));
    EXPECT_EQ(scan.next(p, 50, eof).err_num(), eBADSTART);
    // The failure was not kept: the scan goes on.
    EXPECT_FALSE(scan.error_code().is_error());
    ASSERT_FALSE(scan.next(p, 0, eof).is_error());
    EXPECT_EQ(p->rid(), rids[3]);
    ASSERT_FALSE(scan.next(p, 0, eof).is_error());
    EXPECT_TRUE(eof);
  });
}

// With read-ahead, a record that cannot be pinned leaves the cursor empty
// in the middle of a page: the next step fixes that page again itself, as
// the read-ahead thread has handed it over already.
TEST_F(FileScan, StartOffsetPastARecordWithReadAhead) {
  const std::vector<rid_t> rids = fill(300, {10, 100});
  const bool saved = S::do_prefetch;
  S::do_prefetch = true;
  w.in_xct([&] {
    scan_file_i scan(w.fid, S::t_cc_file, true);
    size_t got = 0, refused = 0;
    for (;;) {
      pin_i* p = nullptr;
      bool eof = false;
      const w_rc_t rc = scan.next(p, 50, eof);
      if (rc.is_error()) {
        EXPECT_EQ(rc.err_num(), eBADSTART);
        refused++;
        continue;
      }
      if (eof) break;
      EXPECT_EQ(p->rid(), rids[2 * got + 1]);
      got++;
    }
    EXPECT_EQ(got, 150u);
    EXPECT_EQ(refused, 150u);
  });
  S::do_prefetch = saved;
}

TEST_F(FileScan, NextPageSkipsTheRestOfThePage) {
  const std::vector<rid_t> rids = fill(300);
  size_t second_page = 0;
  while (rids[second_page].pid == rids.front().pid) second_page++;
  size_t third_page = second_page;
  while (rids[third_page].pid == rids[second_page].pid) third_page++;
  w.in_xct([&] {
    scan_file_i scan(w.fid);
    pin_i* p = nullptr;
    bool eof = false;
    ASSERT_FALSE(scan.next(p, 0, eof).is_error());
    ASSERT_FALSE(scan.next(p, 0, eof).is_error());
    EXPECT_EQ(p->rid(), rids[1]);
    ASSERT_FALSE(scan.next_page(p, 0, eof).is_error());
    EXPECT_EQ(p->rid(), rids[second_page]);
    ASSERT_FALSE(scan.next_page(p, 0, eof).is_error());
    EXPECT_EQ(p->rid(), rids[third_page]);
    ASSERT_FALSE(scan.next(p, 0, eof).is_error());
    EXPECT_EQ(p->rid(), rids[third_page + 1]);
  });
}

TEST_F(FileScan, FinishEndsTheScan) {
  fill(10);
  w.in_xct([&] {
    scan_file_i scan(w.fid);
    pin_i* p = nullptr;
    bool eof = false;
    ASSERT_FALSE(scan.next(p, 0, eof).is_error());
    EXPECT_TRUE(p->pinned());
    scan.finish();
    EXPECT_FALSE(p->pinned());
    ASSERT_FALSE(scan.next(p, 0, eof).is_error());
    EXPECT_TRUE(eof);
    EXPECT_FALSE(p->pinned());
  });
}

TEST_F(FileScan, LargeRecordsAreWalkedThroughTheCursor) {
  const std::string big = pattern(2 * kPiece + 5, 4);
  rid_t large;
  w.in_xct([&] {
    w.create("h", pattern(30));
    large = w.create("h", big);
    w.create("h", pattern(40));
  });
  w.in_xct([&] {
    scan_file_i scan(w.fid);
    pin_i* p = nullptr;
    bool eof = false;
    ASSERT_FALSE(scan.next(p, 0, eof).is_error());
    ASSERT_FALSE(scan.next(p, kPiece + 1, eof).is_error());
    ASSERT_EQ(p->rid(), large);
    EXPECT_TRUE(p->is_large());
    EXPECT_EQ(p->start_byte(), kPiece);
    std::string got(p->body(), p->length());
    bool last = false;
    ASSERT_FALSE(p->next_bytes(last).is_error());
    EXPECT_FALSE(last);
    got.append(p->body(), p->length());
    EXPECT_EQ(got, big.substr(kPiece));
    ASSERT_FALSE(scan.next(p, 0, eof).is_error());
    EXPECT_FALSE(eof);
    EXPECT_EQ(std::string(p->body(), p->length()), pattern(40));
  });
}

// The concurrency levels: the file and page locks each takes, and whether
// they cover the cursor's record in SH.
struct cc_case {
  S::concurrency_t cc;
  lock_mode_t file, page;
  bool covers;
};
constexpr cc_case kLevels[] = {
    {S::t_cc_none, IS, NL, false},
    {S::t_cc_record, IS, SH, true},
    {S::t_cc_page, IS, SH, true},
    {S::t_cc_file, SH, NL, true},
};

TEST_F(FileScan, LocksFollowTheConcurrencyLevel) {
  const std::vector<rid_t> rids = fill(3);
  for (const cc_case& c : kLevels) {
    SCOPED_TRACE(c.cc);
    w.in_xct([&] {
      scan_file_i scan(w.fid, c.cc);
      pin_i* p = nullptr;
      bool eof = false;
      ASSERT_FALSE(scan.next(p, 0, eof).is_error());
      EXPECT_EQ(w.held(lockid_t(w.fid)), c.file);
      EXPECT_EQ(w.held(lockid_t(rids[0].pid)), c.page);
      // Records are pinned without a lock of their own; the cursor knows
      // its record covered by the file or page lock.
      EXPECT_EQ(p->lock_mode(), c.covers ? SH : NL);
      EXPECT_EQ(w.held(lockid_t(rids[0])), NL);
    });
  }
}

// A re-pin in SH of a record the scan's lock covers asks the lock manager
// nothing and adds no record lock; without cover it locks the record.
TEST_F(FileScan, RepinUnderACoveringLockTakesNoRecordLock) {
  const std::vector<rid_t> rids = fill(3);
  for (const cc_case& c : kLevels) {
    SCOPED_TRACE(c.cc);
    w.in_xct([&] {
      scan_file_i scan(w.fid, c.cc);
      for (const rid_t& rid : rids) {
        pin_i* p = nullptr;
        bool eof = false;
        ASSERT_FALSE(scan.next(p, 0, eof).is_error());
        ASSERT_FALSE(eof);
        ASSERT_EQ(p->rid(), rid);
        const uint64_t asked = smthread_t::me()->thread_stats().lock_request_cnt;
        ASSERT_FALSE(p->repin(SH).is_error());
        EXPECT_EQ(smthread_t::me()->thread_stats().lock_request_cnt - asked, c.covers ? 0u : 1u);
        EXPECT_EQ(w.held(lockid_t(rid)), c.covers ? NL : SH);
        EXPECT_EQ(p->lock_mode(), SH);
        EXPECT_TRUE(p->pinned());
      }
      // A stronger mode is still asked for: the record is locked EX.
      pin_i* p = nullptr;
      bool eof = false;
      ASSERT_FALSE(scan.next(p, 0, eof).is_error());
      EXPECT_TRUE(eof);
      pin_i own;
      ASSERT_FALSE(own.pin(rids[1], 0, NL).is_error());
      ASSERT_FALSE(own.repin(EX).is_error());
      EXPECT_EQ(w.held(lockid_t(rids[1])), EX);
    });
  }
}

// A writer of a record a scan has re-pinned in SH waits for the scan's
// transaction (and here times out) at every level, covered or not.
TEST_F(FileScan, WriterOfAScannedRecordStillWaitsForTheScan) {
  const std::vector<rid_t> rids = fill(2);
  for (const cc_case& c : kLevels) {
    SCOPED_TRACE(c.cc);
    bool scanned = false, tried = false;
    fn_smthread scanner([&] {
      W_COERCE(os_m::begin_xct());
      {
        scan_file_i scan(w.fid, c.cc);
        pin_i* p = nullptr;
        bool eof = false;
        W_COERCE(scan.next(p, 0, eof));
        W_COERCE(p->repin(SH));
        scanned = true;
        while (!tried) sthread_t::yield();
      }
      W_COERCE(os_m::commit_xct());
    });
    fn_smthread writer([&] {
      while (!scanned) sthread_t::yield();
      W_COERCE(os_m::begin_xct(timeout_in_ms(20)));
      pin_i p;
      EXPECT_EQ(p.pin(rids[0], 0, EX).err_num(), eLOCKTIMEOUT);
      tried = true;
      W_COERCE(os_m::abort_xct());
    });
    run_together({&scanner, &writer});
  }
  // With the scans' transactions ended the record is free to write.
  w.in_xct([&] {
    pin_i p;
    EXPECT_FALSE(p.pin(rids[0], 0, EX).is_error());
  });
}

TEST_F(FileScan, UnsupportedConcurrencyIsReportedByTheFirstStep) {
  fill(3);
  w.in_xct([&] {
    for (S::concurrency_t cc : {S::t_cc_vol, S::t_cc_kvl, S::t_cc_bad}) {
      scan_file_i scan(w.fid, cc);
      EXPECT_EQ(scan.error_code().err_num(), eBADLOCKMODE);
      pin_i* p = nullptr;
      bool eof = false;
      EXPECT_EQ(scan.next(p, 0, eof).err_num(), eBADLOCKMODE);
      EXPECT_EQ(scan.next_page(p, 0, eof).err_num(), eBADLOCKMODE);
    }
    // A store that is not in the directory.
    scan_file_i scan(stid_t(rec_world::kVol, 77));
    pin_i* p = nullptr;
    bool eof = false;
    EXPECT_EQ(scan.next(p, 0, eof).err_num(), eBADSTID);
  });
}

TEST_F(FileScan, OutsideATransactionTheScanHoldsTheFramesError) {
  fill(3);
  run_in_smthread([&] {
    scan_file_i scan(w.fid);
    EXPECT_EQ(scan.error_code().err_num(), eNOTRANS);
    pin_i* p = nullptr;
    bool eof = false;
    EXPECT_EQ(scan.next(p, 0, eof).err_num(), eNOTRANS);
  });
}

// The transaction ends under an open scan: the scan lets go of its pin and
// read-ahead thread before the transaction's locks go, and stays at eof.
TEST_F(FileScan, EndOfTheTransactionFinishesTheScan) {
  fill(300);
  const bool saved = S::do_prefetch;
  S::do_prefetch = true;
  for (bool commit : {true, false}) {
    SCOPED_TRACE(commit);
    run_in_smthread([&] {
      ASSERT_FALSE(os_m::begin_xct().is_error());
      scan_file_i* scan = new scan_file_i(w.fid, S::t_cc_file, true);
      pin_i* p = nullptr;
      bool eof = false;
      ASSERT_FALSE(scan->next(p, 0, eof).is_error());
      ASSERT_TRUE(p->pinned());
      EXPECT_GE(rec_world::fixed_frames(), 1u);
      if (commit) {
        ASSERT_FALSE(os_m::commit_xct().is_error());
      } else {
        ASSERT_FALSE(os_m::abort_xct().is_error());
      }
      EXPECT_TRUE(scan->eof());
      EXPECT_FALSE(p->pinned());
      EXPECT_EQ(rec_world::fixed_frames(), 0u);
      // Outside a transaction the frame refuses the step; in a later one
      // the finished scan is at its end.
      EXPECT_EQ(scan->next(p, 0, eof).err_num(), eNOTRANS);
      ASSERT_FALSE(os_m::begin_xct().is_error());
      eof = false;
      EXPECT_FALSE(scan->next(p, 0, eof).is_error());
      EXPECT_TRUE(eof);
      EXPECT_FALSE(p->pinned());
      delete scan;
      ASSERT_FALSE(os_m::commit_xct().is_error());
    });
  }
  S::do_prefetch = saved;
}

// A scan's transaction prepared while its cursor holds a page in the middle
// of its records: the next step is refused as every call of a prepared
// transaction is, not answered from the page still held.
TEST_F(FileScan, APreparedTransactionsScanStepsNoFurther) {
  const std::vector<rid_t> rids = fill(300);
  run_in_smthread([&] {
    ASSERT_FALSE(os_m::begin_xct().is_error());
    // A write, so that the transaction votes to commit and stays prepared.
    (void)w.create("h", "written");
    {
      scan_file_i scan(w.fid, S::t_cc_file);
      pin_i* p = nullptr;
      bool eof = false;
      ASSERT_FALSE(scan.next(p, 0, eof).is_error());
      ASSERT_EQ(p->rid(), rids[0]);
      ASSERT_FALSE(scan.next(p, 0, eof).is_error());
      ASSERT_EQ(p->rid(), rids[1]);
      ASSERT_EQ(rids[2].pid, rids[1].pid);
      vote_t vote = vote_bad;
      ASSERT_FALSE(prepare_under(5, vote).is_error());
      ASSERT_EQ(vote, vote_commit);
      EXPECT_EQ(scan.next(p, 0, eof).err_num(), eISPREPARED);
    }
    ASSERT_FALSE(os_m::commit_xct().is_error());
  });
}

TEST_F(FileScan, ReadAheadReturnsTheSameRecords) {
  const std::vector<rid_t> rids = fill(400);
  const bool saved = S::do_prefetch;
  for (bool process_switch : {false, true}) {
    for (bool asked : {false, true}) {
      SCOPED_TRACE(testing::Message() << process_switch << asked);
      S::do_prefetch = process_switch;
      // Pages read from the volume, not found in the pool.
      run_in_smthread([&] { W_COERCE(bf_m::force_all(true)); });
      w.in_xct([&] {
        scan_file_i scan(w.fid, S::t_cc_record, asked);
        EXPECT_EQ(rids_of(drain(scan)), rids);
        // Every page was locked as the scan reached it, read ahead or not.
        for (const rid_t& r : rids) EXPECT_EQ(w.held(lockid_t(r.pid)), SH);
      });
    }
  }
  S::do_prefetch = saved;
}

TEST_F(FileScan, AppendIteratorPlacesRecordsAtTheEnd) {
  const std::vector<rid_t> old = fill(5);
  std::vector<rid_t> added;
  w.in_xct([&] {
    append_file_i app(w.fid);
    ASSERT_FALSE(app.error_code().is_error());
    EXPECT_EQ(w.held(lockid_t(w.fid)), EX);
    for (int i = 0; i < 200; ++i) {
      rid_t rid;
      const std::string body = pattern(100, 1000 + i);
      ASSERT_FALSE(
          app.create_rec(vec_t("h", 1), 0, vec_t(body.data(), body.size()), rid).is_error());
      added.push_back(rid);
    }
  });
  w.in_xct([&] {
    scan_file_i scan(w.fid);
    const std::vector<seen_t> seen = drain(scan);
    ASSERT_EQ(seen.size(), old.size() + added.size());
    for (size_t i = 0; i < old.size(); ++i) EXPECT_EQ(seen[i].rid, old[i]);
    for (size_t i = 0; i < added.size(); ++i) {
      EXPECT_EQ(seen[old.size() + i].rid, added[i]);
      EXPECT_EQ(seen[old.size() + i].body, pattern(100, 1000 + int(i)));
    }
  });
}

// A record created after the transaction ended would be written without a
// log record and reported as made: the iterator refuses.
TEST_F(FileScan, AppendIteratorRefusesRecordsAfterItsTransaction) {
  fill(2);
  run_in_smthread([&] {
    ASSERT_FALSE(os_m::begin_xct().is_error());
    auto* app = new append_file_i(w.fid);
    rid_t rid;
    ASSERT_FALSE(app->create_rec(vec_t(), 0, vec_t("abc", 3), rid).is_error());
    ASSERT_FALSE(os_m::commit_xct().is_error());
    // The page is let go with the transaction.
    EXPECT_FALSE(app->_page().is_fixed());
    EXPECT_EQ(rec_world::fixed_frames(), 0u);
    rid_t after;
    EXPECT_EQ(app->create_rec(vec_t(), 0, vec_t("def", 3), after).err_num(), eNOTRANS);
    // Nor in a later transaction, whose locks it does not hold.
    ASSERT_FALSE(os_m::begin_xct().is_error());
    EXPECT_EQ(app->create_rec(vec_t(), 0, vec_t("def", 3), after).err_num(), eNOTRANS);
    ASSERT_FALSE(os_m::commit_xct().is_error());
    delete app;
  });
  w.in_xct([&] {
    scan_file_i scan(w.fid);
    EXPECT_EQ(drain(scan).size(), 3u);
  });
}

// Appends to a file only the transaction uses keep the last page fixed
// from one record to the next, mix with ordinary creations, are logged on a
// regular file (an abort takes them back) and end with the transaction.
TEST_F(FileScan, AppendsToAnOwnFileStayOnTheFixedPageAndFollowTheTransaction) {
  const std::vector<rid_t> old = fill(3);
  // Bodies of several sizes, one larger than a page (a large record).
  const std::vector<size_t> sizes = {40, 700, 3000, 12, kPiece + 500};
  std::vector<rid_t> added;
  std::vector<std::string> bodies;
  w.in_xct([&] {
    append_file_i app(w.fid);
    for (int i = 0; i < 120; ++i) {
      const std::string body = pattern(sizes[i % sizes.size()], 50 + i);
      rid_t rid;
      const w_rc_t rc =
          i % 10 == 9
              ? app.create_rec(vec_t("h", 1), 0, vec_t(body.data(), body.size()), rid)
              : app.append_to_own_file(vec_t("h", 1), 0, vec_t(body.data(), body.size()), rid);
      ASSERT_FALSE(rc.is_error()) << i << ' ' << rc;
      if (i % 10 != 9) {
        EXPECT_TRUE(app._page().is_fixed()) << i;
        EXPECT_EQ(app._page().pid(), rid.pid) << i;
      }
      added.push_back(rid);
      bodies.push_back(body);
    }
  });
  w.in_xct([&] {
    scan_file_i scan(w.fid);
    const std::vector<seen_t> seen = drain(scan);
    ASSERT_EQ(seen.size(), old.size() + added.size());
    for (size_t i = 0; i < added.size(); ++i) {
      EXPECT_EQ(seen[old.size() + i].rid, added[i]) << i;
      // The whole body, through the data pages of a large record.
      EXPECT_TRUE(w.body(added[i]) == bodies[i]) << i;
    }
  });
  // Appends an abort takes back: the file holds what it held.
  run_in_smthread([&] {
    ASSERT_FALSE(os_m::begin_xct().is_error());
    auto* app = new append_file_i(w.fid);
    for (int i = 0; i < 60; ++i) {
      rid_t rid;
      const std::string body = pattern(sizes[i % sizes.size()], 400 + i);
      ASSERT_FALSE(
          app->append_to_own_file(vec_t(), 0, vec_t(body.data(), body.size()), rid).is_error());
    }
    ASSERT_FALSE(os_m::abort_xct().is_error());
    // The page went with the transaction, and so may no further record.
    EXPECT_FALSE(app->_page().is_fixed());
    EXPECT_EQ(rec_world::fixed_frames(), 0u);
    rid_t after;
    EXPECT_EQ(app->append_to_own_file(vec_t(), 0, vec_t("x", 1), after).err_num(), eNOTRANS);
    delete app;
  });
  w.in_xct([&] {
    scan_file_i scan(w.fid);
    EXPECT_EQ(drain(scan).size(), old.size() + added.size());
  });
  // An iterator by logical id creates records only with logical ids.
  w.in_xct([&] {
    append_file_i app(rec_world::kLvid, w.file_serial);
    rid_t rid;
    EXPECT_EQ(app.append_to_own_file(vec_t(), 0, vec_t("x", 1), rid).err_num(), eBADSCAN);
  });
}

// Bodies appended without a header: on a temporary store the small ones
// are laid onto the fixed page until it is full, a large one takes the
// general path, and on a regular store every one does; either way the
// records read back in order, each whole, under the ids returned.
TEST_F(FileScan, BodyAppendsToAnOwnFileReadBackInOrderOnEitherKindOfStore) {
  const std::vector<size_t> sizes = {0, 40, 700, 3000, 12, kPiece + 500, 1};
  for (const bool temporary : {true, false}) {
    SCOPED_TRACE(temporary ? "temporary store" : "regular store");
    stid_t file = w.fid;
    std::vector<rid_t> old;
    if (temporary) {
      file = temporaryFile();
    } else {
      old = fill(2);
    }
    std::vector<rid_t> added;
    std::vector<std::string> bodies;
    w.in_xct([&] {
      {
        append_file_i app(file);
        for (int i = 0; i < 300; ++i) {
          const std::string body = pattern(sizes[i % sizes.size()], 70 + i);
          rid_t rid;
          const w_rc_t rc =
              app.append_body_to_own_file(body.data(), static_cast<uint32_t>(body.size()), rid);
          ASSERT_FALSE(rc.is_error()) << i << ' ' << rc;
          EXPECT_TRUE(app._page().is_fixed()) << i;
          EXPECT_EQ(app._page().pid(), rid.pid) << i;
          added.push_back(rid);
          bodies.push_back(body);
        }
      }
      scan_file_i scan(file, S::t_cc_file);
      const std::vector<seen_t> seen = drain(scan);
      ASSERT_EQ(seen.size(), old.size() + added.size());
      for (size_t i = 0; i < added.size(); ++i) {
        EXPECT_EQ(seen[old.size() + i].rid, added[i]) << i;
        EXPECT_TRUE(w.body(added[i]) == bodies[i]) << i;
      }
      std::set<uint32_t> pages;
      for (const rid_t& r : added) pages.insert(r.pid.page);
      EXPECT_GT(pages.size(), 10u) << "the records span many pages";
      if (temporary) {
        ASSERT_FALSE(os_m::destroy_file(file).is_error());
      }
    });
  }
}

// Bodies appended in batches of 1 to 37: on a temporary store the small
// ones of a batch go onto the fixed page while it has room and the rest of
// the batch onto the pages after it, a large one takes the general path,
// and on a regular store every one does; the records read back in the
// order given, each whole, the fixed page the last one's.
TEST_F(FileScan, BatchesOfBodiesAppendedToAnOwnFileReadBackInOrder) {
  const std::vector<size_t> sizes = {0, 40, 700, 3000, 12, kPiece + 500, 1, 16, 16, 16};
  for (const bool temporary : {true, false}) {
    SCOPED_TRACE(temporary ? "temporary store" : "regular store");
    stid_t file = w.fid;
    size_t old = 0;
    if (temporary) {
      file = temporaryFile();
    } else {
      old = fill(2).size();
    }
    std::vector<std::string> bodies;
    for (int i = 0; i < 1500; ++i) bodies.push_back(pattern(sizes[i % sizes.size()], 90 + i));
    lpid_t last;
    w.in_xct([&] {
      {
        append_file_i app(file);
        for (size_t at = 0, k = 1; at < bodies.size(); at += k, k = k % 37 + 1) {
          const size_t n = std::min(k, bodies.size() - at);
          std::vector<const unsigned char*> from;
          std::vector<uint32_t> lens;
          for (size_t j = at; j < at + n; ++j) {
            from.push_back(reinterpret_cast<const unsigned char*>(bodies[j].data()));
            lens.push_back(static_cast<uint32_t>(bodies[j].size()));
          }
          const w_rc_t rc =
              app.append_bodies_to_own_file(from.data(), lens.data(), static_cast<int>(n));
          ASSERT_FALSE(rc.is_error()) << at << ' ' << rc;
          EXPECT_TRUE(app._page().is_fixed()) << at;
        }
        last = app._page().pid();
      }
      scan_file_i scan(file, S::t_cc_file);
      const std::vector<seen_t> seen = drain(scan);
      ASSERT_EQ(seen.size(), old + bodies.size());
      std::set<uint32_t> pages;
      for (size_t i = 0; i < bodies.size(); ++i) {
        EXPECT_TRUE(w.body(seen[old + i].rid) == bodies[i]) << i;
        pages.insert(seen[old + i].rid.pid.page);
      }
      EXPECT_EQ(last, seen.back().rid.pid);
      EXPECT_GT(pages.size(), 20u) << "the records span many pages";
      if (temporary) {
        ASSERT_FALSE(os_m::destroy_file(file).is_error());
      }
    });
  }
}

TEST_F(FileScan, AppendIteratorErrors) {
  w.in_xct([&] {
    append_file_i app(stid_t(rec_world::kVol, 77));
    EXPECT_EQ(app.error_code().err_num(), eBADSTID);
    rid_t rid;
    EXPECT_EQ(app.create_rec(vec_t(), 0, vec_t("x", 1), rid).err_num(), eBADSTID);
  });
  run_in_smthread([&] {
    append_file_i app(w.fid);
    EXPECT_EQ(app.error_code().err_num(), eNOTRANS);
  });
}

TEST(FileScanDeathTest, StepOnAnAppendIteratorStops) {
  EXPECT_DEATH(run_in_smthread([] {
                 append_file_i app(stid_t(vid_t(1), 5));
                 pin_i* p = nullptr;
                 bool eof = false;
                 (void)app.next(p, 0, eof).is_error();
               }),
               "assertion failed in .*scan.cpp");
}

TEST_F(FileScan, ByLogicalId) {
  std::vector<lid_t> lids;
  std::vector<rid_t> rids;
  w.in_xct([&] {
    for (int i = 0; i < 150; ++i) {
      lids.push_back(w.create_logical("h", pattern(100, i)));
      rid_t rid;
      lid_t l = lids.back();
      W_COERCE(w.lids.lookup(l, rid));
      rids.push_back(rid);
    }
  });
  w.in_xct([&] {
    scan_file_i scan(rec_world::kLvid, w.file_serial);
    ASSERT_FALSE(scan.error_code().is_error()) << scan.error_code();
    EXPECT_TRUE(scan.is_logical());
    EXPECT_EQ(scan.lfid(), w.file_serial);
    EXPECT_EQ(scan.lvid(), rec_world::kLvid);
    pin_i* p = nullptr;
    bool eof = false;
    ASSERT_FALSE(scan.next(p, 0, eof).is_error());
    EXPECT_EQ(p->lvid(), rec_world::kLvid);
    EXPECT_EQ(p->serial_no(), lids[0].serial);
    EXPECT_EQ(p->rid(), rids[0]);
    std::vector<rid_t> rest = rids_of(drain(scan));
    rest.insert(rest.begin(), rids[0]);
    EXPECT_EQ(rest, rids);
    // From a record named by its logical id.
    scan_file_i from(rec_world::kLvid, w.file_serial, lids[100].serial);
    EXPECT_EQ(rids_of(drain(from)), std::vector<rid_t>(rids.begin() + 100, rids.end()));
    // Ids that do not translate are kept as the scan's error.
    scan_file_i bad_file(rec_world::kLvid, serial_t(777777, false));
    EXPECT_EQ(bad_file.next(p, 0, eof).err_num(), eBADLOGICALID);
    scan_file_i bad_start(rec_world::kLvid, w.file_serial, serial_t(777777, false));
    EXPECT_EQ(bad_start.next(p, 0, eof).err_num(), eBADLOGICALID);
    // A logical id that names the file although the file's directory entry
    // carries another: the volume disagrees with itself, and the scan is
    // refused.
    vid_t vol;
    serial_t alias;
    W_COERCE(w.lids._generate_new_serials(rec_world::kLvid, vol, 1, alias, lid_m::t_local_ref));
    W_COERCE(w.lids.associate(rec_world::kLvid, alias, w.fid, false));
    scan_file_i mismatch(rec_world::kLvid, alias);
    EXPECT_EQ(mismatch.error_code().err_num(), eBADLOGICALID);
    EXPECT_EQ(mismatch.next(p, 0, eof).err_num(), eBADLOGICALID);
  });
}

TEST_F(FileScan, ValidateTranslatesAFilesLogicalId) {
  w.in_xct([&] {
    stid_t stid;
    ASSERT_FALSE(validate_stid(lid_t(rec_world::kLvid, w.file_serial), stid).is_error());
    EXPECT_EQ(stid, w.fid);
    stpgid_t stpgid;
    ASSERT_FALSE(validate_stpgid(lid_t(rec_world::kLvid, w.file_serial), stpgid).is_error());
    EXPECT_EQ(stpgid, stpgid_t(w.fid));
    EXPECT_EQ(validate_stid(lid_t(rec_world::kLvid, serial_t(777777, false)), stid).err_num(),
              eBADLOGICALID);
  });
}

// The file's logical id now names another store than the cache remembers,
// and the old store is gone from the directory: the id is looked up afresh.
TEST_F(FileScan, StaleCachedFileIdIsLookedUpAfresh) {
  stid_t other;
  w.in_xct([&] {
    stid_t stid;
    ASSERT_FALSE(validate_stid(lid_t(rec_world::kLvid, w.file_serial), stid).is_error());
    W_COERCE(io_m::create_store(rec_world::kVol, 100, S::st_regular, other, 0, 1));
    lpid_t first;
    W_COERCE(file_m::create(other, first));
    W_COERCE(w.dir.insert(stpgid_t(other), sinfo_s(other.store, sinfo_s::t_file, 100, 0,
                                                   S::t_cc_record, first.page, w.file_serial)));
    W_COERCE(w.dir.remove(stpgid_t(w.fid)));
    w.repoint_behind_cache(w.file_serial, other);
    // The cache still names the old store.
    lid_t l(rec_world::kLvid, w.file_serial);
    stid_t cached;
    ASSERT_FALSE(w.lids.lookup(l, cached).is_error());
    EXPECT_EQ(cached, w.fid);
  });
  w.in_xct([&] {
    stid_t stid;
    const w_rc_t rc = validate_stid(lid_t(rec_world::kLvid, w.file_serial), stid);
    ASSERT_FALSE(rc.is_error()) << rc;
    EXPECT_EQ(stid, other);
    scan_file_i scan(rec_world::kLvid, w.file_serial);
    EXPECT_FALSE(scan.error_code().is_error()) << scan.error_code();
    EXPECT_TRUE(drain(scan).empty());
  });
}

TEST_F(FileScan, AppendByLogicalIdGivesEachRecordANewLogicalId) {
  std::vector<lid_t> made;
  w.in_xct([&] {
    append_file_i app(rec_world::kLvid, w.file_serial);
    ASSERT_FALSE(app.error_code().is_error()) << app.error_code();
    EXPECT_TRUE(app.is_logical());
    for (int i = 0; i < 20; ++i) {
      lid_t lid;
      const std::string body = pattern(50, i);
      ASSERT_FALSE(app.create_rec(vec_t(), 0, vec_t(body.data(), body.size()), lid).is_error());
      EXPECT_EQ(lid.lvid, rec_world::kLvid);
      made.push_back(lid);
    }
    EXPECT_NE(made[0].serial, made[1].serial);
    rid_t rid;
    EXPECT_EQ(app.create_rec(vec_t(), 0, vec_t("x", 1), rid).err_num(), eBADSCAN);
    // The physical iterator does not make logical ids.
    append_file_i phys(w.fid);
    lid_t lid;
    EXPECT_EQ(phys.create_rec(vec_t(), 0, vec_t("x", 1), lid).err_num(), eBADSCAN);
  });
  w.in_xct([&] {
    for (size_t i = 0; i < made.size(); ++i) {
      pin_i p;
      ASSERT_FALSE(p.pin(made[i].lvid, made[i].serial, 0, SH).is_error());
      EXPECT_EQ(std::string(p.body(), p.length()), pattern(50, int(i)));
    }
  });
}

}  // namespace scan_tests
}  // namespace
