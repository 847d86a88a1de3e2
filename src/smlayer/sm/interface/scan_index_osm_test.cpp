// Index and R-tree scans over indexes made and filled through the whole
// storage manager, the way the catalog uses them. A program of its own
// (osm_test): it starts os_m, which owns process-wide state.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "buffer/bf.h"
#include "interface/lid.h"
#include "interface/scan_index.h"
#include "interface/sm.h"
#include "kvl_t.h"
#include "lock/lock.h"
#include "rtree/rtree.h"
#include "testing/scan_test_util.h"
#include "testing/sm_test_env.h"

namespace {

using S = smlevel_0;
using std::string;

using namespace scan_testing;

// ------------------------------------------------------ whole storage manager

// The catalog's way: indexes made by the interface at t_cc_modkvl, filled
// by it, and read by range at t_cc_kvl; a one-page index by logical id; an
// R-tree made and filled by the interface.
TEST(IndexScanOfInterfaceIndexes, CatalogIndexesServeRangeScans) {
  sm_testing::sm_env env;
  env.start();
  env.make_volume();
  env.run([&] {
    stid_t catalog, boxes;
    serial_t small;
    ASSERT_FALSE(os_m::add_logical_id_index(env.lvid, 10, 10).is_error());
    ASSERT_FALSE(os_m::begin_xct().is_error());
    ASSERT_FALSE(os_m::create_index(env.vid, os_m::t_btree, smlevel_3::t_regular, "b*1000",
                                    S::t_cc_modkvl, catalog)
                     .is_error());
    ASSERT_FALSE(os_m::create_index(env.lvid, os_m::t_uni_btree, smlevel_3::t_regular, "b*1000",
                                    S::t_cc_modkvl, 1, small)
                     .is_error());
    ASSERT_FALSE(
        os_m::create_md_index(env.vid, os_m::t_rtree, smlevel_3::t_regular, boxes, 2).is_error());
    for (const string k : {"apple", "banana", "cherry", "date", "elder"}) {
      const string el(16, k[0]);
      ASSERT_FALSE(os_m::create_assoc(catalog, vec(k), vec(el)).is_error());
      ASSERT_FALSE(os_m::create_assoc(env.lvid, small, vec(k), vec(el)).is_error());
    }
    ASSERT_FALSE(os_m::create_md_assoc(boxes, box(1, 1, 3, 3), vec(string("in"))).is_error());
    ASSERT_FALSE(os_m::create_md_assoc(boxes, box(8, 8, 9, 9), vec(string("out"))).is_error());
    ASSERT_FALSE(os_m::commit_xct().is_error());

    ASSERT_FALSE(os_m::begin_xct().is_error());
    const string lo = "b", hi = "d";
    const std::vector<string> expect = {"banana=" + string(16, 'b'), "cherry=" + string(16, 'c')};
    scan_index_i range(catalog, S::gt, vec(lo), S::lt, vec(hi), false, S::t_cc_kvl);
    EXPECT_EQ(drain(range), expect);
    scan_index_i one_page(env.lvid, small, S::gt, vec(lo), S::lt, vec(hi), false, S::t_cc_kvl);
    EXPECT_FALSE(one_page.error_code().is_error()) << one_page.error_code();
    EXPECT_EQ(drain(one_page), expect);
    scan_rt_i spatial(boxes, nbox_t::t_overlap, box(0, 0, 5, 5), false, S::t_cc_none);
    EXPECT_EQ(drain_rt(spatial), std::vector<string>{"in"});
    ASSERT_FALSE(os_m::commit_xct().is_error());
  });
}

// A scan steps through a copy of its leaf while no page changes. Changes its
// own transaction makes between steps (its share lock on the index keeps
// others out) must show: an entry put just ahead of the scan on the same
// leaf is returned, one taken away is not, one changed comes with its new
// element, and the scan still crosses into the next leaves in order.
TEST(IndexScanOfInterfaceIndexes, ChangesBetweenStepsShowInTheScan) {
  sm_testing::sm_env env;
  env.start();
  env.make_volume();
  env.run([&] {
    stid_t index;
    const auto key = [](int i) {
      char k[16];
      std::snprintf(k, sizeof k, "k%06d", i);
      return string(k);
    };
    ASSERT_FALSE(os_m::begin_xct().is_error());
    ASSERT_FALSE(os_m::create_index(env.vid, os_m::t_uni_btree, smlevel_3::t_regular, "b16",
                                    S::t_cc_kvl, index)
                     .is_error());
    // Even numbers only, a few leaves' worth.
    for (int i = 0; i < 400; i += 2) {
      ASSERT_FALSE(os_m::create_assoc(index, vec(key(i)), vec(string(100, 'a'))).is_error());
    }
    ASSERT_FALSE(os_m::commit_xct().is_error());

    ASSERT_FALSE(os_m::begin_xct().is_error());
    std::vector<string> seen;
    {
      scan_index_i scan(index, S::ge, cvec_t::neg_inf, S::le, cvec_t::pos_inf, false, S::t_cc_file);
      for (int step = 0;; ++step) {
        bool eof = false;
        ASSERT_FALSE(scan.next(eof).is_error());
        if (eof) break;
        char k[16], e[100];
        vec_t kv(k, sizeof k), ev(e, sizeof e);
        uint32_t kl = 0, el = 0;
        ASSERT_FALSE(scan.curr(&kv, kl, &ev, el).is_error());
        seen.push_back(string(k, kl) + "=" + string(e, 1));
        switch (step) {
          case 2:  // at k000004: k000005 goes in just ahead
            ASSERT_FALSE(os_m::create_assoc(index, vec(key(5)), vec(string(100, 'n'))).is_error());
            break;
          case 4:  // at k000006: k000008 goes away
            ASSERT_FALSE(os_m::destroy_assoc(index, vec(key(8)), vec(string(100, 'a'))).is_error());
            break;
          case 5:  // at k000010: k000012 gets another element
            ASSERT_FALSE(
                os_m::destroy_assoc(index, vec(key(12)), vec(string(100, 'a'))).is_error());
            ASSERT_FALSE(os_m::create_assoc(index, vec(key(12)), vec(string(100, 'c'))).is_error());
            break;
          default:
            break;
        }
      }
    }
    std::vector<string> expect;
    for (int i = 0; i < 400; i += 2) {
      if (i == 8) continue;
      expect.push_back(key(i) + (i == 12 ? "=c" : "=a"));
      if (i == 4) expect.push_back(key(5) + "=n");
    }
    EXPECT_EQ(seen, expect);
    ASSERT_FALSE(os_m::commit_xct().is_error());
  });
}

// The locks an equality scan leaves held, by index kind and level: the
// entries of the answer, the key value itself under modified key-value
// locking (taken when the scan opens), and the entry the last step reached
// past the key ("cherry"), which a step locks as it locks any entry it
// reaches.
TEST(IndexScanOfInterfaceIndexes, AnEqualityScanLocksItsAnswerAndTheEntryPastIt) {
  struct Case {
    const char* what;
    bool unique;
    S::concurrency_t level;
    const char* key;
    std::vector<string> rows;
    lock_mode_t key_lock;   // on the key asked for
    lock_mode_t next_lock;  // on "cherry", the entry after "banana"
  };
  const std::vector<Case> cases = {
      {"unique, modified kvl, found", true, S::t_cc_modkvl, "banana", {"banana=b1"}, SH, SH},
      {"unique, kvl, found", true, S::t_cc_kvl, "banana", {"banana=b1"}, SH, SH},
      // A miss under modified kvl: the key value's lock guards it, and the
      // entry the search landed on is not locked.
      {"unique, modified kvl, missed", true, S::t_cc_modkvl, "blueberry", {}, SH, NL},
      {"unique, kvl, missed", true, S::t_cc_kvl, "blueberry", {}, NL, SH},
      {"non-unique, kvl", false, S::t_cc_kvl, "banana", {"banana=b1", "banana=b2"}, NL, SH},
      {"non-unique, modified kvl",
       false,
       S::t_cc_modkvl,
       "banana",
       {"banana=b1", "banana=b2"},
       SH,
       SH},
  };
  sm_testing::sm_env env;
  env.start();
  env.make_volume();
  env.run([&] {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      stid_t index;
      ASSERT_FALSE(os_m::begin_xct().is_error());
      ASSERT_FALSE(os_m::create_index(env.vid, c.unique ? os_m::t_uni_btree : os_m::t_btree,
                                      smlevel_3::t_regular, "b*1000", c.level, index)
                       .is_error());
      std::vector<std::pair<string, string>> entries = {
          {"apple", "a1"}, {"banana", "b1"}, {"cherry", "c1"}, {"date", "d1"}};
      if (!c.unique) entries.insert(entries.begin() + 2, {"banana", "b2"});
      for (const auto& [k, e] : entries)
        ASSERT_FALSE(os_m::create_assoc(index, vec(k), vec(e)).is_error());
      ASSERT_FALSE(os_m::commit_xct().is_error());

      ASSERT_FALSE(os_m::begin_xct().is_error());
      const string key = c.key;
      {
        scan_index_i scan(index, S::eq, vec(key), S::eq, vec(key), false, S::t_cc_kvl);
        EXPECT_EQ(drain(scan), c.rows);
        bool eof = false;
        EXPECT_EQ(scan.next(eof).err_num(), eEOF) << "a step past the end";
      }
      const string cherry = "cherry", c1 = "c1";
      const lockid_t key_name(kvl_t(index, vec(key)));
      const lockid_t next_name(c.unique ? kvl_t(index, vec(cherry))
                                        : kvl_t(index, vec(cherry), vec(c1)));
      lock_mode_t held = NL;
      ASSERT_FALSE(os_m::query_lock(key_name, held, false).is_error());
      EXPECT_EQ(held, c.key_lock) << "the key's own lock";
      ASSERT_FALSE(os_m::query_lock(next_name, held, false).is_error());
      EXPECT_EQ(held, c.next_lock) << "the next entry's lock";
      for (const string& row : c.rows) {
        const string k = row.substr(0, row.find('=')), e = row.substr(row.find('=') + 1);
        const lockid_t entry(c.unique ? kvl_t(index, vec(k)) : kvl_t(index, vec(k), vec(e)));
        ASSERT_FALSE(os_m::query_lock(entry, held, false).is_error());
        EXPECT_EQ(held, SH) << "the answer's entry " << row;
      }
      ASSERT_FALSE(os_m::commit_xct().is_error());
    }
  });
}

// A step whose lock on the entry past the key must be waited for, in a
// transaction that may not wait, fails with the lock's error and keeps no
// page fixed; the next step reports the end of the scan, and the locks the
// scan was granted stay.
TEST(IndexScanOfInterfaceIndexes, AStepWhoseLockMustWaitFailsWithNothingFixed) {
  sm_testing::sm_env env;
  env.start();
  env.make_volume();
  env.run([&] {
    for (const S::concurrency_t level : {S::t_cc_modkvl, S::t_cc_kvl}) {
      SCOPED_TRACE(level == S::t_cc_modkvl ? "modified kvl" : "kvl");
      stid_t index;
      ASSERT_FALSE(os_m::begin_xct().is_error());
      ASSERT_FALSE(os_m::create_index(env.vid, os_m::t_uni_btree, smlevel_3::t_regular, "b*1000",
                                      level, index)
                       .is_error());
      for (const string k : {"apple", "banana", "cherry"})
        ASSERT_FALSE(os_m::create_assoc(index, vec(k), vec(k.substr(0, 1))).is_error());
      ASSERT_FALSE(os_m::commit_xct().is_error());

      const string banana = "banana", cherry = "cherry";
      const lockid_t past(kvl_t(index, vec(cherry)));
      ASSERT_FALSE(os_m::begin_xct().is_error());
      ASSERT_FALSE(os_m::lock(past, EX, t_long, WAIT_IMMEDIATE).is_error());
      xct_t* holder = xct();
      xct_t::detach_from_me(holder);

      ASSERT_FALSE(os_m::begin_xct(WAIT_IMMEDIATE).is_error());
      {
        scan_index_i scan(index, S::eq, vec(banana), S::eq, vec(banana), false, S::t_cc_kvl);
        ASSERT_FALSE(scan.error_code().is_error()) << scan.error_code();
        bool eof = false;
        ASSERT_FALSE(scan.next(eof).is_error());
        EXPECT_FALSE(eof);
        EXPECT_EQ(scan.next(eof).err_num(), eLOCKTIMEOUT);
        uint32_t nsh = 0, nex = 0, ndiff = 0;
        bf_m::snapshot_me(nsh, nex, ndiff);
        EXPECT_EQ(nsh + nex, 0u) << "pages fixed after the refused step";
        ASSERT_FALSE(scan.next(eof).is_error());
        EXPECT_TRUE(eof);
      }
      lock_mode_t held = NL;
      ASSERT_FALSE(os_m::query_lock(lockid_t(kvl_t(index, vec(banana))), held, false).is_error());
      EXPECT_EQ(held, SH);
      ASSERT_FALSE(os_m::query_lock(past, held, false).is_error());
      EXPECT_EQ(held, NL);
      ASSERT_FALSE(os_m::commit_xct().is_error());

      xct_t::attach_to_me(holder);
      ASSERT_FALSE(os_m::commit_xct().is_error());
    }
  });
}

}  // namespace
