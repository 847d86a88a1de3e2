// Index bulk loads, prints and statistics through the interface object on a
// whole running storage manager (sm_test_env.h): loads by physical and
// logical id, the refusals of the loads, and what prints and statistics
// show of a known index.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "base/sm_du_stats.h"
#include "interface/lid.h"
#include "interface/sm.h"
#include "nbox.h"
#include "testing/sm_test_env.h"
#include "vec_t.h"
#include "w_testing.h"

namespace {
namespace smindex_bl_tests {

using sm_testing::sm_env;
using std::string;
using entries_t = std::vector<std::pair<string, string>>;

// The length comes from the string and not from a terminator, so a key with zero bytes in it keeps
// its full size.
cvec_t bytes(const string& s) { return cvec_t(s.data(), s.size()); }

// Success maps to 0, so comparing the result with an expected error code also fails when a call
// that should be refused goes through.
uint32_t err(const w_rc_t& rc) { return rc.is_error() ? rc.err_num() : 0; }

// The corners go in as x0, y0, x1, y1: all coordinates of one corner, then all of the other. The 2
// is the number of dimensions and must match the one make_rtree passes.
nbox_t box2(int x0, int y0, int x1, int y1) {
  const int c[4] = {x0, y0, x1, y1};
  return nbox_t(2, c);
}

// The raw bytes of the box in its stored form, with an explicit length because they are binary and
// not text.
string box_key(const nbox_t& b) { return string(b.kval(), b.klen()); }

// n keys "k000".. in order, each with its own element.
entries_t sorted_keys(int n) {
  entries_t v;
  for (int i = 0; i < n; ++i) {
    char k[16];  // room for any int, which a Debug build checks
    // The zero padding makes byte order agree with number order, which the loads need since they
    // refuse unsorted input. This holds up to n = 1000: the next key, "k1000", would sort before
    // "k999".
    std::snprintf(k, sizeof k, "k%03d", i);
    v.emplace_back(k, "el" + std::to_string(i));
  }
  return v;
}

// A record file holding one record (header, body) per entry, in order.
stid_t make_file(vid_t vid, const entries_t& entries) {
  stid_t fid;
  SM_EXPECT_OK(os_m::create_file(vid, fid, smlevel_3::t_regular, serial_t::null, 0));
  // A load takes the header as the key and the body as the element. The entries are not sorted
  // here, so a test can write a badly ordered file on purpose.
  for (const auto& [hdr, body] : entries) {
    rid_t rid;
    SM_EXPECT_OK(os_m::create_rec(fid, vec_t(hdr.data(), hdr.size()), 0,
                                  vec_t(body.data(), body.size()), rid, serial_t::null));
  }
  return fid;
}

string find(const stid_t& stid, const string& k) {
  char buf[200];
  uint32_t len = sizeof buf;
  bool found = false;
  SM_EXPECT_OK(os_m::find_assoc(stid, bytes(k), buf, len, found));
  return found ? string(buf, len) : "<none>";
}

// For calls where only the success of the walk matters and the numbers are dropped. Each call
// clears and returns the same object, so two results cannot be held side by side.
sm_du_stats_t& du_after() {
  static sm_du_stats_t du;
  du.clear();
  return du;
}

// The default kind is unique. A test that wants a non-unique index, or a key of several parts,
// must say so.
stid_t make_btree(vid_t vid, sinfo_s::ndx_t kind = sinfo_s::t_uni_btree,
                  smlevel_3::sm_store_property_t prop = smlevel_3::t_regular,
                  const char* keys = "b*100") {
  stid_t stid;
  SM_EXPECT_OK(os_m::create_index(vid, kind, prop, keys, smlevel_0::t_cc_kvl, stid));
  return stid;
}

// Two dimensions, to fit the keys that box2 and box_key make.
stid_t make_rtree(vid_t vid) {
  stid_t stid;
  SM_EXPECT_OK(os_m::create_md_index(vid, sinfo_s::t_rtree, smlevel_3::t_regular, stid, 2));
  return stid;
}

// The test framework builds a new fixture for each test, so each one starts its own environment
// and volume and sees no index of another.
class SmIndexBulk : public ::testing::Test {
 protected:
  void SetUp() override {
    env.start();
    env.make_volume();
  }
  // Runs body inside one transaction that commits.
  void in_xct(const std::function<void()>& body) {
    // A fatal assertion in body returns from body alone, so the commit still runs. A refused load
    // does not end the transaction either: what a test sees after a refusal is the work of the
    // load itself, not of a rollback.
    env.run([&] {
      SM_EXPECT_OK(os_m::begin_xct());
      body();
      SM_EXPECT_OK(os_m::commit_xct());
    });
  }
  sm_env env;
};

TEST_F(SmIndexBulk, LoadsAnEmptyBtreeByPhysicalIdAndRefusesASecondLoad) {
  in_xct([&] {
    entries_t entries = sorted_keys(300);
    // Pads each element to 60 bytes, "el7" becoming "el7" and 57 dots. With 4-byte keys that is
    // 300 * 64 = 19200 bytes of data, before any overhead.
    for (auto& e : entries) e.second.resize(60, '.');  // several leaves
    const stid_t src = make_file(env.vid, entries);
    const stid_t ndx = make_btree(env.vid);
    sm_du_stats_t stats;
    stats.btree.leaf_pg_cnt = 777;  // cleared by the load
    stats.file_cnt = 5;             // not the load's: kept
    SM_EXPECT_OK(os_m::bulkld_index(ndx, src, stats, false, false));
    EXPECT_EQ(stats.btree.leaf_pg.entry_cnt, 300u);
    EXPECT_EQ(stats.btree.leaf_pg.unique_cnt, 300u);
    EXPECT_GE(stats.btree.leaf_pg_cnt, 2u);
    // The check for at least 2 pages would accept an untouched 777 as well. A count added on top
    // of 777 would pass here, but not the comparison with the walk below.
    EXPECT_NE(stats.btree.leaf_pg_cnt, 777u);
    EXPECT_EQ(stats.file_cnt, 5u);
    for (const auto& [k, e] : entries) EXPECT_EQ(find(ndx, k), e) << k;

    // The load's statistics agree with a walk of the index afterwards,
    // whose records pass their audits.
    sm_du_stats_t du;
    SM_EXPECT_OK(os_m::get_du_statistics(ndx, du, true));
    EXPECT_EQ(du.btree.leaf_pg.entry_cnt, stats.btree.leaf_pg.entry_cnt);
    EXPECT_EQ(du.btree.leaf_pg_cnt, stats.btree.leaf_pg_cnt);
    EXPECT_EQ(du.btree.int_pg_cnt, stats.btree.int_pg_cnt);
    SM_EXPECT_OK(os_m::get_du_statistics(env.vid, du_after(), true));

    // A separate object, because _bulkld_index clears stats.btree before the tree gets to refuse:
    // a refused load still wipes the counts it is given.
    sm_du_stats_t again;
    EXPECT_EQ(err(os_m::bulkld_index(ndx, src, again, false, false)), eNDXNOTEMPTY);
    EXPECT_EQ(find(ndx, "k000"), entries[0].second);
  });
}

TEST_F(SmIndexBulk, LoadsFromAnEmptyFile) {
  in_xct([&] {
    const stid_t src = make_file(env.vid, {});
    const stid_t ndx = make_btree(env.vid, sinfo_s::t_btree);
    sm_du_stats_t stats;
    // With no entries there are no duplicates to sort and no keys to lexify, so both options must
    // be harmless on empty input.
    SM_EXPECT_OK(os_m::bulkld_index(ndx, src, stats, true, true));
    EXPECT_EQ(stats.btree.leaf_pg.entry_cnt, 0u);
    sm_du_stats_t du;
    SM_EXPECT_OK(os_m::get_du_statistics(ndx, du, true));
    EXPECT_EQ(du.btree.leaf_pg.entry_cnt, 0u);
    EXPECT_EQ(find(ndx, "k000"), "<none>");
    // Still empty: a real load goes through.
    SM_EXPECT_OK(os_m::bulkld_index(ndx, make_file(env.vid, sorted_keys(3)), stats, true, true));
    EXPECT_EQ(find(ndx, "k002"), "el2");
  });
}

TEST_F(SmIndexBulk, RefusedInputLeavesTheIndexEmpty) {
  struct case_t {
    const char* what;
    sinfo_s::ndx_t kind;
    entries_t entries;
    uint32_t error;
  };
  // In the first case the fault shows only at the second entry, after "b" was read. In the second
  // the elements differ, "1" and "2", so it is the equal key alone that is refused. Both inputs
  // hold the key "a", which the check below looks for.
  const case_t cases[] = {
      {"out of order", sinfo_s::t_btree, {{"b", "1"}, {"a", "2"}, {"c", "3"}}, eNOTSORTED},
      {"equal keys, unique", sinfo_s::t_uni_btree, {{"a", "1"}, {"a", "2"}}, eDUPLICATE},
  };
  for (const case_t& c : cases) {
    in_xct([&] {
      const stid_t src = make_file(env.vid, c.entries);
      const stid_t ndx = make_btree(env.vid, c.kind);
      sm_du_stats_t stats;
      EXPECT_EQ(err(os_m::bulkld_index(ndx, src, stats, false, false)), c.error) << c.what;
      EXPECT_EQ(find(ndx, "a"), "<none>") << c.what;
      // The stronger proof of emptiness: an index with anything left in it would answer
      // eNDXNOTEMPTY, even if the lookup of "a" found nothing.
      SM_EXPECT_OK(os_m::bulkld_index(ndx, make_file(env.vid, {{"z", "9"}}), stats, false, false));
      EXPECT_EQ(find(ndx, "z"), "9") << c.what;
    });
  }
}

TEST_F(SmIndexBulk, WrongIndexKindIsRefused) {
  in_xct([&] {
    const stid_t src = make_file(env.vid, {{box_key(box2(0, 0, 1, 1)), "x"}});
    const stid_t bt = make_btree(env.vid);
    const stid_t rt = make_rtree(env.vid);
    sm_du_stats_t stats;
    EXPECT_EQ(err(os_m::bulkld_index(rt, src, stats, false, false)), eBADNDXTYPE);
    // The null universe plays no part: rtree_to_load refuses the kind before the load description
    // is built.
    EXPECT_EQ(err(os_m::bulkld_md_index(bt, src, stats, 50, 120, nullptr)), eBADNDXTYPE);
    // A record file is no index.
    EXPECT_EQ(err(os_m::bulkld_index(src, src, stats, false, false)), eBADSTORETYPE);
    // index_entry compares the store type before the kind is looked at, hence a different error
    // from the two calls above.
    EXPECT_EQ(err(os_m::bulkld_md_index(src, src, stats, 50, 120, nullptr)), eBADSTORETYPE);
  });
}

TEST_F(SmIndexBulk, CallsNeedATransaction) {
  env.run([&] {
    sm_du_stats_t stats;
    rtree_stats_t rs;
    // The store number need not name an index, since the missing transaction is reported before
    // the directory is asked.
    const stid_t some(env.vid, 9);
    std::ostringstream out;
    EXPECT_EQ(err(os_m::bulkld_index(some, some, stats, false, false)), eNOTRANS);
    EXPECT_EQ(err(os_m::bulkld_md_index(some, some, stats, 50, 120, nullptr)), eNOTRANS);
    EXPECT_EQ(err(os_m::print_index(some)), eNOTRANS);
    EXPECT_EQ(err(os_m::print_md_index(some)), eNOTRANS);
    EXPECT_EQ(err(os_m::draw_rtree(some, out)), eNOTRANS);
    EXPECT_EQ(err(os_m::rtree_stats(some, rs, 0, nullptr, false)), eNOTRANS);
  });
}

// A file load leaves the store regular, whatever it was made as.
TEST_F(SmIndexBulk, FileLoadMakesTheStoreRegular) {
  for (auto prop : {smlevel_3::t_load_file, smlevel_3::t_insert_file}) {
    in_xct([&] {
      const stid_t src = make_file(env.vid, sorted_keys(50));
      stid_t ndx;
      SM_EXPECT_OK(
          os_m::create_index(env.vid, sinfo_s::t_btree, prop, "b*100", smlevel_0::t_cc_kvl, ndx));
      sm_du_stats_t stats;
      SM_EXPECT_OK(os_m::bulkld_index(ndx, src, stats, false, false));
      // Starts at a value other than the expected one, so a call that left it unset would not
      // pass.
      smlevel_3::sm_store_property_t after = smlevel_3::t_temporary;
      SM_EXPECT_OK(os_m::get_store_property(ndx, after));
      EXPECT_EQ(after, smlevel_3::t_regular) << prop;
      EXPECT_EQ(find(ndx, "k049"), "el49");
    });
  }
}

TEST_F(SmIndexBulk, LoadsByLogicalIdConvertingAOnePageIndex) {
  // Not in_xct, because the logical id index is added before the transaction begins.
  env.run([&] {
    SM_EXPECT_OK(os_m::add_logical_id_index(env.lvid, 10, 10));
    SM_EXPECT_OK(os_m::begin_xct());
    serial_t lfid;
    SM_EXPECT_OK(os_m::create_file(env.lvid, lfid, smlevel_3::t_regular, 0));
    const entries_t entries = sorted_keys(200);
    for (const auto& [k, e] : entries) {
      serial_t lrid;
      SM_EXPECT_OK(os_m::create_rec(env.lvid, lfid, vec_t(k.data(), k.size()), 0,
                                    vec_t(e.data(), e.size()), lrid));
    }
    // Regular and expected small: made as a one-page index.
    serial_t ndx;
    SM_EXPECT_OK(
        os_m::create_index(env.lvid, sinfo_s::t_btree, smlevel_3::t_regular, "b*100", 1, ndx));
    lid_t lid(env.lvid, ndx);
    stpgid_t before;
    SM_EXPECT_OK(smlevel_4::lid->lookup(lid, before));
    EXPECT_FALSE(before.is_stid());
    // A one-page index prints through its logical id.
    SM_EXPECT_OK(os_m::create_assoc(env.lvid, ndx, bytes("k000"), bytes("x")));
    testing::internal::CaptureStdout();
    const w_rc_t prc = os_m::print_index(env.lvid, ndx);
    const string printed = testing::internal::GetCapturedStdout();
    // Checked only after the capture has ended, so that a failure message is not swallowed by it.
    SM_EXPECT_OK(prc);
    EXPECT_NE(printed.find("nrec 1"), string::npos) << printed;
    SM_EXPECT_OK(os_m::destroy_assoc(env.lvid, ndx, bytes("k000"), bytes("x")));

    sm_du_stats_t stats;
    SM_EXPECT_OK(os_m::bulkld_index(env.lvid, ndx, env.lvid, lfid, stats, false, false));
    EXPECT_EQ(stats.btree.leaf_pg.entry_cnt, 200u);
    SM_EXPECT_OK(os_m::get_du_statistics(env.lvid, du_after(), true));
    lid_t again(env.lvid, ndx);
    stpgid_t after;
    SM_EXPECT_OK(smlevel_4::lid->lookup(again, after));
    // The serial is the same but now leads to a store of its own: the load found a one-page index
    // and called _convert_to_store before filling it.
    EXPECT_TRUE(after.is_stid());
    for (const auto& [k, e] : entries) {
      char buf[100];
      // Set anew for each key, because the lookup overwrites it with the length of the element
      // found.
      uint32_t len = sizeof buf;
      bool found = false;
      SM_EXPECT_OK(os_m::find_assoc(env.lvid, ndx, bytes(k), buf, len, found));
      EXPECT_EQ(found ? string(buf, len) : "<none>", e) << k;
    }
    EXPECT_EQ(err(os_m::bulkld_index(env.lvid, ndx, env.lvid, lfid, stats, false, false)),
              eNDXNOTEMPTY);

    // An R-tree by logical id, its source by logical id as well.
    serial_t boxes_file;
    SM_EXPECT_OK(os_m::create_file(env.lvid, boxes_file, smlevel_3::t_regular, 0));
    for (int i = 0; i < 40; ++i) {
      // Box i spans x from 10i to 10i + 5, so the last, i = 39, covers 390 to 395 and lies inside
      // the universe used below.
      const string k = box_key(box2(i * 10, 0, i * 10 + 5, 5));
      serial_t lrid;
      SM_EXPECT_OK(os_m::create_rec(env.lvid, boxes_file, vec_t(k.data(), k.size()), 0,
                                    vec_t("e", 1), lrid));
    }
    serial_t rt;
    SM_EXPECT_OK(os_m::create_md_index(env.lvid, sinfo_s::t_rtree, smlevel_3::t_regular, rt, 2));
    const nbox_t universe = box2(0, 0, 1000, 1000);
    SM_EXPECT_OK(
        os_m::bulkld_md_index(env.lvid, rt, env.lvid, boxes_file, stats, 50, 120, &universe));
    EXPECT_EQ(stats.rtree.entry_cnt, 40u);
    rtree_stats_t rs;
    SM_EXPECT_OK(os_m::rtree_stats(env.lvid, rt, rs, 0, nullptr, true));
    EXPECT_EQ(rs.entry_cnt, 40u);
    std::ostringstream drawn;
    SM_EXPECT_OK(os_m::draw_rtree(env.lvid, rt, drawn));
    EXPECT_FALSE(drawn.str().empty());
    testing::internal::CaptureStdout();
    const w_rc_t mrc = os_m::print_md_index(env.lvid, rt);
    const string mprinted = testing::internal::GetCapturedStdout();
    SM_EXPECT_OK(mrc);
    EXPECT_NE(mprinted.find("Universe:"), string::npos) << mprinted;
    // The B+-tree calls refuse the R-tree reached by logical id.
    EXPECT_EQ(err(os_m::print_index(env.lvid, rt)), eBADNDXTYPE);
    // A logical id that names nothing.
    EXPECT_EQ(err(os_m::bulkld_md_index(env.lvid, serial_t(999999, false), env.lvid, boxes_file,
                                        stats, 50, 120, nullptr)),
              eBADLOGICALID);
    SM_EXPECT_OK(os_m::commit_xct());
  });
}

TEST_F(SmIndexBulk, RtreeLoadStatisticsAndDrawing) {
  in_xct([&] {
    entries_t entries;
    for (int i = 0; i < 500; ++i) {
      // A grid of 25 columns with gaps between the boxes: i = 499 gives x = 24 * 10 = 240 and y =
      // 19 * 10 = 190. All 500 keys are distinct.
      const int x = (i % 25) * 10, y = (i / 25) * 10;
      entries.emplace_back(box_key(box2(x, y, x + 5, y + 5)), w_testing::numbered("e", i));
    }
    const stid_t src = make_file(env.vid, entries);
    const stid_t rt = make_rtree(env.vid);
    const nbox_t universe = box2(0, 0, 1000, 1000);
    sm_du_stats_t stats;
    stats.rtree.entry_cnt = 99;   // cleared by the load
    stats.btree.leaf_pg_cnt = 3;  // not the load's: kept
    SM_EXPECT_OK(os_m::bulkld_md_index(rt, src, stats, 50, 120, &universe));
    EXPECT_EQ(stats.rtree.entry_cnt, 500u);
    EXPECT_GE(stats.rtree.leaf_pg_cnt, 2u);
    EXPECT_EQ(stats.btree.leaf_pg_cnt, 3u);
    sm_du_stats_t du;
    SM_EXPECT_OK(os_m::get_du_statistics(rt, du, true));
    EXPECT_EQ(du.rtree.entry_cnt, 500u);
    EXPECT_EQ(du.rtree.leaf_pg_cnt, stats.rtree.leaf_pg_cnt);

    rtree_stats_t rs;
    uint16_t overlap[4] = {};
    // The size must match the overlap array; the calls that want no overlap figures pass 0 and a
    // null pointer.
    SM_EXPECT_OK(os_m::rtree_stats(rt, rs, 4, overlap, true));
    EXPECT_EQ(rs.entry_cnt, 500u);
    EXPECT_EQ(rs.leaf_pg_cnt, stats.rtree.leaf_pg_cnt);
    EXPECT_EQ(rs.level_cnt, stats.rtree.level_cnt);

    std::ostringstream drawn;
    SM_EXPECT_OK(os_m::draw_rtree(rt, drawn));
    EXPECT_FALSE(drawn.str().empty());

    sm_du_stats_t again;
    EXPECT_EQ(err(os_m::bulkld_md_index(rt, src, again, 50, 120, &universe)), eNDXNOTEMPTY);

    // Drawing and statistics exist for R-trees alone.
    const stid_t bt = make_btree(env.vid);
    std::ostringstream none;
    // rtree_only answers a B+-tree with fcNOTIMPLEMENTED, while _print_md_index has its own test
    // and answers eBADNDXTYPE.
    EXPECT_EQ(err(os_m::draw_rtree(bt, none)), fcNOTIMPLEMENTED);
    EXPECT_EQ(err(os_m::rtree_stats(bt, rs, 0, nullptr, false)), fcNOTIMPLEMENTED);
    EXPECT_EQ(err(os_m::print_md_index(bt)), eBADNDXTYPE);
    EXPECT_EQ(err(os_m::draw_rtree(src, none)), eBADSTORETYPE);
  });
}

TEST_F(SmIndexBulk, PrintShowsAKnownIndex) {
  in_xct([&] {
    const stid_t ndx = make_btree(env.vid);
    sm_du_stats_t stats;
    // The elements are 1, 2 and 3 bytes long, so the length 3 looked for in the output can only be
    // that of "pear".
    SM_EXPECT_OK(os_m::bulkld_index(
        ndx, make_file(env.vid, {{"apple", "1"}, {"fig", "22"}, {"pear", "333"}}), stats, false,
        false));
    testing::internal::CaptureStdout();
    const w_rc_t rc = os_m::print_index(ndx);
    const string out = testing::internal::GetCapturedStdout();
    SM_EXPECT_OK(rc);
    // One leaf, its keys in order with their elements.
    EXPECT_NE(out.find("LEVEL 1"), string::npos) << out;
    EXPECT_NE(out.find("nrec 3"), string::npos) << out;
    // (Repeated bytes print as a count.)
    const size_t a = out.find("\"ap"), f = out.find("fig"), p = out.find("pear");
    // These must be fatal: npos is the largest size_t, so a missing "pear" would otherwise pass
    // the order check f < p.
    ASSERT_NE(a, string::npos) << out;
    ASSERT_NE(f, string::npos) << out;
    ASSERT_NE(p, string::npos) << out;
    EXPECT_LT(a, f);
    EXPECT_LT(f, p);
    EXPECT_NE(out.find("elen=3 bytes"), string::npos) << out;

    const stid_t rt = make_rtree(env.vid);
    SM_EXPECT_OK(os_m::create_md_assoc(rt, box2(1, 2, 3, 4), bytes("b")));
    testing::internal::CaptureStdout();
    const w_rc_t rrc = os_m::print_md_index(rt);
    const string rout = testing::internal::GetCapturedStdout();
    SM_EXPECT_OK(rrc);
    EXPECT_NE(rout.find("Universe:"), string::npos) << rout;
    EXPECT_NE(rout.find("LEVEL 1"), string::npos) << rout;

    EXPECT_EQ(err(os_m::print_index(rt)), eBADNDXTYPE);
    // Two key parts make nkc 2, which _print_index refuses before it looks at the kind.
    EXPECT_EQ(
        err(os_m::print_index(make_btree(env.vid, sinfo_s::t_btree, smlevel_3::t_regular, "i4i4"))),
        fcNOTIMPLEMENTED);
  });
}

TEST_F(SmIndexBulk, PrintLidIndexNeedsARegisteredVolume) {
  // No transaction is begun: print_lid_index goes straight to the logical id manager and not
  // through in_active_xct.
  env.run([&] {
    SM_EXPECT_OK(os_m::add_logical_id_index(env.lvid, 10, 10));
    SM_EXPECT_OK(os_m::print_lid_index(env.lvid));
    // A volume id that was never added; the test asks for some error, not a particular one.
    EXPECT_TRUE(os_m::print_lid_index(lvid_t(0x7f000009, 42)).is_error());
  });
}

}  // namespace smindex_bl_tests
}  // namespace
