// The file and record calls of the interface object, by physical and by
// logical id, on a whole storage manager with one volume that has logical
// ids: directory records of new files, the store property and its allowed
// changes, destroying files, the record calls with their errors across the
// small/large boundary and on full pages, an abort whose undo meets a page
// the pool holds under another store, the logical-id retry, forwarding and
// remote links.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/sm_stats_info.h"
#include "btree/btree.h"
#include "buffer/bf.h"
#include "file/dir.h"
#include "file/file.h"
#include "interface/lid.h"
#include "interface/pin.h"
#include "interface/scan.h"
#include "interface/sm.h"
#include "lock/lock.h"
#include "testing/file_test_util.h"
#include "testing/prepared_xct.h"
#include "testing/sm_test_env.h"
#include "vec_t.h"
#include "volume/io.h"
#include "w_endian.h"
#include "xct/xct.h"

namespace {
namespace smfile_tests {

using file_testing::pattern;

using S = smlevel_0;
using P = smlevel_3;

// The volume of the running test's storage manager.
vid_t kVol;
lvid_t kLvid;

class SmFile : public ::testing::Test {
 protected:
  void SetUp() override {
    env.start();
    env.make_volume();
    kVol = env.vid;
    kLvid = env.lvid;
    env.run([&] {
      SM_EXPECT_OK(os_m::add_logical_id_index(kLvid, 10, 10));
      // The root of the volume's local logical-id index.
      begin();
      stid_t root;
      SM_EXPECT_OK(os_m::vol_root_index(kVol, root));
      const char* key = lid_m::local_index_key;
      uint8_t buf[4];
      uint32_t len = sizeof buf;
      bool found = false;
      SM_EXPECT_OK(os_m::find_assoc(root, cvec_t(key, std::strlen(key)), buf, len, found));
      ASSERT_TRUE(found);
      _local_root = entry_root(stid_t(kVol, w_be::load32(buf)));
      commit();
    });
  }
  void TearDown() override {
    env.run([&] {
      // A failed check leaves its transaction behind on a finished thread.
      for (;;) {
        xct_i it;
        xct_t* x = it.next();
        if (!x) break;
        if (xct() != x) xct_t::attach_to_me(x);
        EXPECT_FALSE(os_m::abort_xct().is_error());
      }
    });
  }

  static void begin() { ASSERT_FALSE(os_m::begin_xct().is_error()); }
  static void commit() {
    const w_rc_t rc = os_m::commit_xct();
    ASSERT_FALSE(rc.is_error()) << rc;
  }
  static lpid_t entry_root(const stid_t& sid) {
    sdesc_t* sd = nullptr;
    W_COERCE(P::dir->access(stpgid_t(sid), sd, NL, false));
    return sd->root();
  }
  // Points serial at rid in the local logical-id index behind the cache's
  // back, as the index stands after a record moved under a cached entry.
  void repoint_behind_cache(const serial_t& serial, const rid_t& rid) {
    lid_m* lm = smlevel_4::lid;
    const uint32_t key = serial.data().high();
    const cvec_t kv(&key, sizeof key);
    uint8_t old[lid_m::lid_entry_t::max_save_size];
    uint32_t len = sizeof old;
    bool found = false;
    W_COERCE(
        btree_m::lookup(_local_root, 1, lm->lid_key_type, true, S::t_cc_none, kv, old, len, found));
    ASSERT_TRUE(found);
    W_COERCE(btree_m::remove(_local_root, 1, lm->lid_key_type, true, S::t_cc_none, kv,
                             cvec_t(old, len)));
    const lid_m::lid_entry_t e{shrid_t(rid)};
    uint8_t el[lid_m::lid_entry_t::max_save_size];
    e.save(el);
    W_COERCE(btree_m::insert(_local_root, 1, lm->lid_key_type, true, S::t_cc_none, kv,
                             cvec_t(el, e.save_size())));
  }

  static stid_t new_file(P::sm_store_property_t prop = P::t_regular, uint32_t hint = 0) {
    stid_t fid;
    const w_rc_t rc = os_m::create_file(kVol, fid, prop, serial_t::null, hint);
    EXPECT_FALSE(rc.is_error()) << rc;
    return fid;
  }
  // A B+-tree store with its directory record, as the index calls make it.
  static stid_t new_index() {
    stid_t sid;
    W_COERCE(io_m::create_store(kVol, 100, S::st_regular, sid, 0, 1));
    lpid_t root;
    W_COERCE(btree_m::create(stpgid_t(sid), root, false));
    sinfo_s s(sid.store, sinfo_s::t_index, 100, sinfo_s::t_btree, S::t_cc_kvl, root.page,
              serial_t::null);
    W_COERCE(P::dir->insert(stpgid_t(sid), s));
    return sid;
  }
  static rid_t new_rec(const stid_t& fid, const std::string& hdr, const std::string& body,
                       uint32_t hint = 0, const serial_t& serial = serial_t::null) {
    rid_t rid;
    const w_rc_t rc = os_m::create_rec(fid, vec_t(hdr.data(), hdr.size()), hint,
                                       vec_t(body.data(), body.size()), rid, serial);
    EXPECT_FALSE(rc.is_error()) << rc;
    return rid;
  }
  // The store's directory record as the calling transaction sees it.
  static w_rc_t find_entry(const stid_t& sid, sinfo_s& si) {
    sdesc_t* sd = nullptr;
    W_DO(P::dir->access(stpgid_t(sid), sd, NL, false));
    si = sd->sinfo();
    return RCOK;
  }
  static sinfo_s entry(const stid_t& sid) {
    sinfo_s si;
    W_COERCE(find_entry(sid, si));
    return si;
  }
  static S::store_flag_t flags(const stid_t& sid) {
    S::store_flag_t f = S::st_bad;
    W_COERCE(io_m::get_store_flags(sid, f));
    return f;
  }
  static P::sm_store_property_t property(const stid_t& sid) {
    P::sm_store_property_t p = P::t_bad_storeproperty;
    const w_rc_t rc = os_m::get_store_property(sid, p);
    EXPECT_FALSE(rc.is_error()) << rc;
    return p;
  }
  static std::string body(const rid_t& rid) { return file_testing::record_body(rid); }
  static std::string hdr(const rid_t& rid) {
    file_p page;
    W_COERCE(file_m::locate_page(rid, page, LATCH_SH));
    record_t r;
    W_COERCE(page.get_rec(rid.slot, r));
    return std::string(reinterpret_cast<char*>(r.hdr()), r.hdr_size());
  }
  static rectag_t tag(const rid_t& rid) {
    file_p page;
    W_COERCE(file_m::locate_page(rid, page, LATCH_SH));
    record_t r;
    W_COERCE(page.get_rec(rid.slot, r));
    return r.tag();
  }
  // The extent of the store's first page; a page is allocated in it first.
  static uint32_t first_ext(const stid_t& sid) {
    lpid_t p;
    W_COERCE(io_m::alloc_pages(sid, lpid_t::bof, 1, &p, false, NL, false));
    return p.page / S::ext_sz;
  }
  static lock_mode_t held(const lockid_t& id) {
    lock_mode_t m = NL;
    W_COERCE(S::lm->query(id, m, xct()->tid(), false));
    return m;
  }
  static std::vector<rid_t> fill_page_of(const rid_t& rid) { return sm_testing::fill_page_of(rid); }

  sm_testing::sm_env env;
  lpid_t _local_root;
};

// Files and records by logical id on the test volume.
serial_t lfile(P::sm_store_property_t prop = P::t_regular) {
  serial_t lfid;
  const w_rc_t rc = os_m::create_file(kLvid, lfid, prop, 0);
  EXPECT_FALSE(rc.is_error()) << rc;
  return lfid;
}
serial_t lrec(const serial_t& lfid, const std::string& hdr, const std::string& body) {
  serial_t lrid;
  const w_rc_t rc = os_m::create_rec(kLvid, lfid, vec_t(hdr.data(), hdr.size()), 0,
                                     vec_t(body.data(), body.size()), lrid);
  EXPECT_FALSE(rc.is_error()) << rc;
  return lrid;
}
rid_t rid_of(const serial_t& lrid) {
  rid_t rid;
  const w_rc_t rc = os_m::serial_to_rid(kLvid, lrid, rid);
  EXPECT_FALSE(rc.is_error()) << rc;
  return rid;
}
serial_t next(serial_t s) {
  EXPECT_FALSE(s.increment(1));
  return s;
}

// ------------------------------------------------------------ call frame

TEST_F(SmFile, EveryCallWithoutATransactionIsRefusedBeforeTouchingTheStore) {
  run_in_smthread([&] {
    begin();
    const stid_t fid = new_file();
    const rid_t rid = new_rec(fid, "h", "body");
    commit();
    const S::store_flag_t before = flags(fid);

    const vec_t data("xy", 2);
    stid_t out;
    rid_t rout;
    P::sm_store_property_t prop;
    const struct {
      const char* call;
      w_rc_t rc;
    } cases[] = {
        {"create_file", os_m::create_file(kVol, out, P::t_regular, serial_t::null, 0)},
        {"destroy_file", os_m::destroy_file(fid)},
        {"set_store_property", os_m::set_store_property(fid, P::t_temporary)},
        {"get_store_property", os_m::get_store_property(fid, prop)},
        {"create_rec", os_m::create_rec(fid, data, 0, data, rout, serial_t::null)},
        {"destroy_rec", os_m::destroy_rec(rid)},
        {"update_rec", os_m::update_rec(rid, 0, data)},
        {"update_rec_hdr", os_m::update_rec_hdr(rid, 0, vec_t("H", 1))},
        {"append_rec", os_m::append_rec(rid, data, false)},
        {"truncate_rec", os_m::truncate_rec(rid, 1)},
    };
    for (const auto& c : cases) EXPECT_EQ(c.rc.err_num(), eNOTRANS) << c.call;

    begin();
    EXPECT_EQ(flags(fid), before);
    EXPECT_EQ(body(rid), "body");
    EXPECT_EQ(hdr(rid), "h");
    EXPECT_EQ(entry(fid).stype, sinfo_s::t_file);
    commit();
  });
}

TEST_F(SmFile, PreparedTransactionIsRefused) {
  run_in_smthread([&] {
    begin();
    const stid_t fid = new_file();
    const rid_t rid = new_rec(fid, "", "body");
    const serial_t lfid = lfile();
    const serial_t lrid = lrec(lfid, "", "logical");
    vote_t vote = vote_bad;
    ASSERT_FALSE(prepare_under(3, vote).is_error());
    ASSERT_EQ(vote, vote_commit);
    EXPECT_EQ(os_m::update_rec(rid, 0, vec_t("X", 1)).err_num(), eISPREPARED);
    EXPECT_EQ(os_m::destroy_file(fid).err_num(), eISPREPARED);
    EXPECT_EQ(os_m::append_rec(kLvid, lrid, vec_t("X", 1)).err_num(), eISPREPARED);
    rid_t found;
    EXPECT_EQ(os_m::serial_to_rid(kLvid, lrid, found).err_num(), eISPREPARED);
    commit();
    begin();
    EXPECT_EQ(body(rid), "body");
    EXPECT_EQ(body(rid_of(lrid)), "logical");
    commit();
  });
}

// ------------------------------------------------------------ files

TEST_F(SmFile, NewFileHasItsDirectoryRecordFirstPageAndLock) {
  run_in_smthread([&] {
    begin();
    stid_t fid;
    const serial_t serial(42, false);
    ASSERT_FALSE(os_m::create_file(kVol, fid, P::t_regular, serial, 0).is_error());
    const sinfo_s e = entry(fid);
    EXPECT_EQ(e.store, fid.store);
    EXPECT_EQ(e.stype, sinfo_s::t_file);
    EXPECT_EQ(e.ntype, sinfo_s::t_bad_ndx_t);
    EXPECT_EQ(e.cc, S::t_cc_none);
    EXPECT_EQ(e.eff, 100);
    EXPECT_EQ(e.logical_id, serial);
    EXPECT_EQ(e.nkc, 0u);
    EXPECT_EQ(std::vector<uint8_t>(e.kc, e.kc + sizeof e.kc), std::vector<uint8_t>(sizeof e.kc, 0));
    lpid_t first;
    ASSERT_FALSE(file_m::first_page(fid, first).is_error());
    EXPECT_EQ(e.root, first.page);
    // The large-record store is a store of its own with the same flags.
    const stid_t large(kVol, e.large_store);
    EXPECT_NE(e.large_store, 0u);
    EXPECT_NE(e.large_store, fid.store);
    EXPECT_EQ(flags(large), S::st_regular);
    EXPECT_EQ(flags(fid), S::st_regular);
    EXPECT_EQ(held(lockid_t(fid)), EX);
    commit();
  });
}

TEST_F(SmFile, ClusterHintChoosesTheExtentBothStoresStartNear) {
  run_in_smthread([&] {
    begin();
    // Page 170 lies in extent 21: both stores start there or after it.
    const stid_t far = new_file(P::t_regular, 170);
    EXPECT_GE(first_ext(far), 21u);
    EXPECT_GE(first_ext(stid_t(kVol, entry(far).large_store)), 21u);
    // Hint 0 takes the first free extents, below those.
    const stid_t near = new_file(P::t_regular, 0);
    EXPECT_LT(first_ext(near), 21u);
    EXPECT_LT(first_ext(stid_t(kVol, entry(near).large_store)), 21u);
    commit();
  });
}

TEST_F(SmFile, FileIdFormStartsItsOwnStoreNearTheGivenExtent) {
  run_in_smthread([&] {
    begin();
    stid_t fid;
    ASSERT_FALSE(
        os_m::_create_file_id(kVol, 30, fid, P::t_temporary, serial_t(5, false)).is_error());
    EXPECT_GE(first_ext(fid), 30u);
    EXPECT_LT(first_ext(stid_t(kVol, entry(fid).large_store)), 30u);
    EXPECT_EQ(property(fid), P::t_temporary);
    EXPECT_EQ(entry(fid).logical_id, serial_t(5, false));
    commit();
  });
}

TEST_F(SmFile, DestroyFileFreesBothStoresAndItsRecord) {
  run_in_smthread([&] {
    begin();
    const stid_t fid = new_file();
    const stid_t large(kVol, entry(fid).large_store);
    new_rec(fid, "h", pattern(20000));  // a large record: pages in both stores
    commit();
    begin();
    ASSERT_FALSE(os_m::destroy_file(fid).is_error());
    sinfo_s si;
    EXPECT_EQ(find_entry(fid, si).err_num(), eBADSTID);
    commit();
    begin();
    EXPECT_FALSE(io_m::is_valid_store(fid));
    EXPECT_FALSE(io_m::is_valid_store(large));
    commit();
  });
}

// Store numbers freed by a destroy, by a rollback and by restart's undo
// of a transaction cut off by a crash are handed out again, lowest first,
// and never one a living file holds.
TEST_F(SmFile, FreedStoreNumbersAreHandedOutAgainLowestFirst) {
  using numbers = std::set<uint32_t>;
  const auto stores_of = [](const std::vector<stid_t>& files) {
    numbers out;
    for (const stid_t& f : files) {
      out.insert(f.store);
      out.insert(entry(f).large_store);
    }
    return out;
  };
  const auto make_files = [](int n) {
    std::vector<stid_t> out;
    for (int i = 0; i < n; ++i) out.push_back(new_file());
    return out;
  };
  std::vector<stid_t> kept, gone;
  std::vector<rid_t> recs;
  numbers freed;
  run_in_smthread([&] {
    begin();
    const std::vector<stid_t> all = make_files(40);
    for (size_t i = 0; i < all.size(); ++i) {
      (i % 2 ? gone : kept).push_back(all[i]);
      recs.push_back(new_rec(all[i], "h", pattern(100, static_cast<int>(i))));
    }
    freed = stores_of(gone);
    commit();
    begin();
    for (const stid_t& f : gone) ASSERT_FALSE(os_m::destroy_file(f).is_error());
    commit();
    // Destroyed: the same numbers again.
    begin();
    const std::vector<stid_t> again = make_files(20);
    EXPECT_EQ(stores_of(again), freed);
    ASSERT_FALSE(os_m::abort_xct().is_error());
    // Rolled back: once more.
    begin();
    EXPECT_EQ(stores_of(make_files(20)), freed);
    ASSERT_FALSE(os_m::sync_log().is_error());
    // Left running with its files made: the crash cuts it off and restart
    // rolls it back.
    xct_t::detach_from_me(xct());
  });
  env.crash_and_remount();
  run_in_smthread([&] {
    begin();
    const std::vector<stid_t> after = make_files(20);
    EXPECT_EQ(stores_of(after), freed);
    for (size_t i = 0; i < kept.size(); ++i) {
      EXPECT_EQ(body(recs[2 * i]), pattern(100, static_cast<int>(2 * i))) << i;
    }
    // A number below every freed one, freed now, comes first.
    const stid_t lowest = kept.front();
    const uint32_t lowest_large = entry(lowest).large_store;
    ASSERT_LT(lowest.store, *freed.begin());
    ASSERT_FALSE(os_m::destroy_file(lowest).is_error());
    commit();
    begin();
    EXPECT_EQ(stores_of(make_files(1)), (numbers{lowest.store, lowest_large}));
    commit();
  });
}

TEST_F(SmFile, DestroyFileRefusesAnIndexAndChangesNothing) {
  run_in_smthread([&] {
    begin();
    const stid_t ndx = new_index();
    commit();
    begin();
    EXPECT_EQ(os_m::destroy_file(ndx).err_num(), eBADSTORETYPE);
    EXPECT_EQ(entry(ndx).stype, sinfo_s::t_index);
    EXPECT_TRUE(io_m::is_valid_store(ndx));
    commit();
  });
}

TEST_F(SmFile, DestroyAndSwapGivesTheOldLargeStoreToTheNewFile) {
  run_in_smthread([&] {
    begin();
    const stid_t a = new_file();
    const stid_t b = new_file();
    const uint32_t a_large = entry(a).large_store;
    const uint32_t b_large = entry(b).large_store;
    const stid_t ndx = new_index();
    commit();

    begin();
    EXPECT_EQ(os_m::_destroy_n_swap_file(ndx, b).err_num(), eBADSTORETYPE);
    EXPECT_EQ(os_m::_destroy_n_swap_file(a, ndx).err_num(), eBADSTORETYPE);
    ASSERT_FALSE(os_m::abort_xct().is_error());

    begin();
    ASSERT_FALSE(os_m::_destroy_n_swap_file(a, b).is_error());
    sinfo_s si;
    EXPECT_EQ(find_entry(a, si).err_num(), eBADSTID);
    EXPECT_EQ(entry(b).store, b.store);
    EXPECT_EQ(entry(b).large_store, a_large);
    commit();
    begin();
    EXPECT_FALSE(io_m::is_valid_store(a));
    EXPECT_FALSE(io_m::is_valid_store(stid_t(kVol, b_large)));
    EXPECT_TRUE(io_m::is_valid_store(stid_t(kVol, a_large)));
    EXPECT_TRUE(io_m::is_valid_store(b));
    commit();
  });
}

// ------------------------------------------------------------ store property

TEST_F(SmFile, StorePropertyChangesAllowedAndRefused) {
  const struct {
    const char* what;
    P::sm_store_property_t created;
    P::sm_store_property_t asked;
    uint32_t err;
    P::sm_store_property_t after;
  } cases[] = {
      {"regular to regular: no-op", P::t_regular, P::t_regular, 0, P::t_regular},
      {"temporary to temporary: no-op", P::t_temporary, P::t_temporary, 0, P::t_temporary},
      {"regular to temporary", P::t_regular, P::t_temporary, eBADSTOREFLAGS, P::t_regular},
      {"insert file to temporary", P::t_insert_file, P::t_temporary, eBADSTOREFLAGS,
       P::t_insert_file},
      {"regular to load file", P::t_regular, P::t_load_file, eBADSTOREFLAGS, P::t_regular},
      {"load file to load file", P::t_load_file, P::t_load_file, eBADSTOREFLAGS, P::t_temporary},
      // Its flags are load file and temporary, not temporary alone.
      {"load file to temporary", P::t_load_file, P::t_temporary, eBADSTOREFLAGS, P::t_temporary},
      {"load file to regular", P::t_load_file, P::t_regular, 0, P::t_regular},
      {"temporary to regular", P::t_temporary, P::t_regular, 0, P::t_regular},
      {"regular to insert file", P::t_regular, P::t_insert_file, 0, P::t_insert_file},
      {"temporary to insert file", P::t_temporary, P::t_insert_file, 0, P::t_insert_file},
      {"insert file to regular", P::t_insert_file, P::t_regular, 0, P::t_regular},
  };
  run_in_smthread([&] {
    for (const auto& c : cases) {
      // Load and insert files turn regular when their transaction commits:
      // each case runs in the transaction that made its file.
      begin();
      const stid_t fid = new_file(c.created);
      EXPECT_EQ(os_m::set_store_property(fid, c.asked).err_num(), c.err) << c.what;
      EXPECT_EQ(property(fid), c.after) << c.what;
      // The large-record store always follows the file.
      const stid_t large(kVol, entry(fid).large_store);
      EXPECT_EQ(flags(large), flags(fid)) << c.what;
      commit();
    }
  });
}

TEST_F(SmFile, LoadFileReadsBackAsTemporary) {
  run_in_smthread([&] {
    begin();
    const stid_t fid = new_file(P::t_load_file);
    EXPECT_EQ(flags(fid), S::st_load_file | S::st_tmp);
    EXPECT_EQ(property(fid), P::t_temporary);
    commit();
  });
}

// Pages the I/O manager has written to volumes so far.
uint64_t pages_written() { return smlevel_0::stats->sm.vol_blks_written; }

TEST_F(SmFile, TemporaryFileMadeRegularIsWrittenAndLeavesThePool) {
  run_in_smthread([&] {
    begin();
    const stid_t fid = new_file(P::t_temporary);
    const rid_t small = new_rec(fid, "s", pattern(100));
    const rid_t large = new_rec(fid, "l", pattern(20000, 1));
    const stid_t large_store(kVol, entry(fid).large_store);
    ASSERT_TRUE(bf_m::has_frame(small.pid));
    const uint64_t written = pages_written();
    ASSERT_FALSE(os_m::set_store_property(fid, P::t_regular).is_error());
    EXPECT_FALSE(bf_m::has_frame(small.pid));
    // The file page and the three data pages of the large body.
    EXPECT_GE(pages_written(), written + 4);
    EXPECT_EQ(flags(fid), S::st_regular);
    EXPECT_EQ(flags(large_store), S::st_regular);
    // Read back from the volume.
    EXPECT_EQ(body(small), pattern(100));
    EXPECT_EQ(body(large), pattern(20000, 1));
    commit();
  });
}

TEST_F(SmFile, DestroyedTemporaryFileLeavesThePoolUnwritten) {
  // The frames whose pages' headers name the store.
  const auto frames_of = [](const stid_t& store) {
    int n = 0;
    for (int i = 0; i < bf_m::npages(); ++i) {
      const bfcb_t* b = bf_core_m::frame(i);
      n += bf_core_m::_in_htab(b) && b->pid.page != 0 && b->frame->pid().stid() == store;
    }
    return n;
  };
  run_in_smthread([&] {
    for (const bool tmp : {true, false}) {
      begin();
      const stid_t fid = new_file(tmp ? P::t_temporary : P::t_regular);
      const stid_t large(kVol, entry(fid).large_store);
      const rid_t rid = new_rec(fid, "", pattern(100));
      new_rec(fid, "l", pattern(20000, 1));  // pages of the large store too
      ASSERT_TRUE(bf_m::has_frame(rid.pid));
      ASSERT_GT(frames_of(large), 1);
      const int cached = frames_of(fid) + frames_of(large);
      const uint64_t written = pages_written();
      ASSERT_FALSE(os_m::destroy_file(fid).is_error());
      EXPECT_EQ(bf_m::has_frame(rid.pid), !tmp) << tmp;
      EXPECT_EQ(frames_of(fid) + frames_of(large), tmp ? 0 : cached) << tmp;
      EXPECT_EQ(pages_written(), written) << tmp;
      commit();
    }
  });
}

// The dirty pages of the stores a committed destruction gave back leave the
// pool unwritten: nobody reads them again, and a write (with its image,
// logged under a store that no longer owns the page) would only cost the
// disk and the log. Before the commit they stay, for an abort to keep.
TEST_F(SmFile, DestroyedFileLeavesThePoolUnwrittenOnceItsDestructionCommits) {
  // The dirty frames of a store, as a checkpoint would list them.
  const auto dirty_frames_of = [](const stid_t& store) {
    const int n = bf_m::npages();
    std::vector<lpid_t> pids(static_cast<size_t>(n));
    std::vector<lsn_t> rec_lsns(static_cast<size_t>(n));
    int count = 0;
    EXPECT_FALSE(bf_m::get_rec_lsn(0, n, pids.data(), rec_lsns.data(), count).is_error());
    int of_store = 0;
    for (int i = 0; i < count; ++i) of_store += pids[static_cast<size_t>(i)].stid() == store;
    return of_store;
  };
  run_in_smthread([&] {
    begin();
    const stid_t fid = new_file();
    const stid_t large(kVol, entry(fid).large_store);
    const rid_t small = new_rec(fid, "s", pattern(100));
    new_rec(fid, "l", pattern(20000, 1));
    commit();
    begin();
    ASSERT_GT(dirty_frames_of(fid), 0);
    ASSERT_GT(dirty_frames_of(large), 0);
    const uint64_t written = pages_written();
    ASSERT_FALSE(os_m::destroy_file(fid).is_error());
    EXPECT_TRUE(bf_m::has_frame(small.pid));
    commit();
    EXPECT_EQ(dirty_frames_of(fid), 0);
    EXPECT_EQ(dirty_frames_of(large), 0);
    EXPECT_FALSE(bf_m::has_frame(small.pid));
    EXPECT_EQ(pages_written(), written);
  });
}

// A frame names the store its last fixer gave (a file that looked at the
// page through a stale hint, say), which need not own the page: dropping a
// freed store's frames goes by the store the page itself names, and keeps
// a page another file owns, changes and all.
TEST_F(SmFile, FreeingAStoreKeepsAPageAnotherStoreOwnsThatItLookedAt) {
  run_in_smthread([&] {
    begin();
    const stid_t kept = new_file();
    const rid_t rid = new_rec(kept, "h", pattern(100));
    const stid_t destroyed = new_file();
    new_rec(destroyed, "", pattern(10));
    commit();
    begin();
    {
      page_p p;
      smlevel_0::store_flag_t flags = smlevel_0::st_bad;
      ASSERT_FALSE(p.fix(lpid_t(kVol, destroyed.store, rid.pid.page), page_p::t_any_p, LATCH_SH, 0,
                         flags, true)
                       .is_error());
    }
    ASSERT_FALSE(os_m::destroy_file(destroyed).is_error());
    commit();
    EXPECT_TRUE(bf_m::has_frame(rid.pid));
    begin();
    EXPECT_EQ(body(rid), pattern(100));
    commit();
    // And from the volume.
    ASSERT_FALSE(bf_m::force_all(true).is_error());
    begin();
    EXPECT_EQ(body(rid), pattern(100));
    commit();
  });
}

TEST_F(SmFile, InsertFileIsRefusedForAnIndex) {
  run_in_smthread([&] {
    begin();
    const stid_t ndx = new_index();
    commit();
    begin();
    EXPECT_EQ(os_m::set_store_property(ndx, P::t_insert_file).err_num(), eBADSTOREFLAGS);
    EXPECT_EQ(property(ndx), P::t_regular);
    // Making an index regular is allowed (it is already: a no-op).
    EXPECT_FALSE(os_m::set_store_property(ndx, P::t_regular).is_error());
    commit();
  });
}

TEST_F(SmFile, PropertyOfABadStoreIsAnErrorNotAStop) {
  run_in_smthread([&] {
    begin();
    P::sm_store_property_t p = P::t_bad_storeproperty;
    // Store 0 is the volume's own: no flags to read.
    EXPECT_EQ(os_m::get_store_property(stid_t(kVol, 0), p).err_num(), eBADSTID);
    EXPECT_EQ(os_m::get_store_property(stid_t(kVol, 900), p).err_num(), eBADSTID);
    EXPECT_EQ(os_m::get_store_property(stid_t(vid_t(77), 4), p).err_num(), eBADVOL);
    EXPECT_EQ(p, P::t_bad_storeproperty);
    // Flags with none of the three bits, as a damaged store table has them.
    const stid_t fid = new_file();
    ASSERT_FALSE(io_m::set_store_flags(fid, S::st_empty, false).is_error());
    EXPECT_EQ(os_m::get_store_property(fid, p).err_num(), eBADSTOREFLAGS);
    commit();
  });
}

// ------------------------------------------------------------ records

TEST_F(SmFile, RecordIsCreatedChangedAndDestroyedUnderAnExclusiveLock) {
  run_in_smthread([&] {
    begin();
    const stid_t fid = new_file();
    commit();
    begin();
    const rid_t rid = new_rec(fid, "HEAD", "hello world");
    EXPECT_EQ(held(lockid_t(fid)), IX);
    EXPECT_EQ(body(rid), "hello world");
    EXPECT_EQ(hdr(rid), "HEAD");
    EXPECT_TRUE(tag(rid).flags & t_small);
    commit();

    begin();
    ASSERT_FALSE(os_m::update_rec(rid, 6, vec_t("WORLD", 5)).is_error());
    EXPECT_EQ(held(lockid_t(rid)), EX);
    ASSERT_FALSE(os_m::update_rec_hdr(rid, 1, vec_t("EA", 2)).is_error());
    ASSERT_FALSE(os_m::append_rec(rid, vec_t("!!", 2), false).is_error());
    ASSERT_FALSE(os_m::truncate_rec(rid, 1).is_error());
    EXPECT_EQ(body(rid), "hello WORLD!");
    EXPECT_EQ(hdr(rid), "HEAD");
    commit();

    begin();
    ASSERT_FALSE(os_m::update_rec_hdr(rid, 0, vec_t("xyzw", 4)).is_error());
    EXPECT_EQ(hdr(rid), "xyzw");
    ASSERT_FALSE(os_m::destroy_rec(rid).is_error());
    EXPECT_EQ(held(lockid_t(rid)), EX);
    int len = 10;
    char buf[10];
    EXPECT_EQ(file_m::read_rec(rid, 0, len, buf).err_num(), eBADSLOTNUMBER);
    commit();
  });
}

TEST_F(SmFile, RecordCallErrors) {
  run_in_smthread([&] {
    begin();
    const stid_t fid = new_file();
    const rid_t rid = new_rec(fid, "HEAD", "0123456789", 0, serial_t(8, false));
    rid_t gone = rid;
    gone.slot = 40;
    const serial_t other(9, false);
    const vec_t none;
    const struct {
      const char* what;
      w_rc_t rc;
      uint32_t err;
    } cases[] = {
        {"update at the body's end", os_m::update_rec(rid, 10, vec_t("x", 1)), eBADSTART},
        {"empty update at the body's end", os_m::update_rec(rid, 10, none), eBADSTART},
        {"update past the end", os_m::update_rec(rid, 8, vec_t("xyz", 3)), eRECUPDATESIZE},
        {"header update past the header", os_m::update_rec_hdr(rid, 3, vec_t("xy", 2)), eBADLENGTH},
        // Cut to 16 bits this start would be 1, inside the header.
        {"header start beyond 16 bits", os_m::update_rec_hdr(rid, 65537, vec_t("x", 1)),
         eBADLENGTH},
        {"header start at the top of an int", os_m::update_rec_hdr(rid, 0x7fffffff, vec_t("x", 1)),
         eBADLENGTH},
        {"update of an empty slot", os_m::update_rec(gone, 0, vec_t("x", 1)), eBADSLOTNUMBER},
        {"destroy of an empty slot", os_m::destroy_rec(gone), eBADSLOTNUMBER},
        {"append to an empty slot", os_m::append_rec(gone, vec_t("x", 1), false), eBADSLOTNUMBER},
        {"truncate of an empty slot", os_m::truncate_rec(gone, 1), eBADSLOTNUMBER},
        {"update with another serial", os_m::_update_rec(rid, 0, vec_t("x", 1), other),
         eBADLOGICALID},
        {"header update with another serial", os_m::_update_rec_hdr(rid, 0, vec_t("x", 1), other),
         eBADLOGICALID},
        {"append with another serial", os_m::_append_rec(rid, vec_t("x", 1), false, other),
         eBADLOGICALID},
        {"destroy with another serial", os_m::_destroy_rec(rid, other), eBADLOGICALID},
        {"create in a store that is no file's",
         os_m::create_rec(stid_t(kVol, 900), none, 0, none, gone, serial_t::null), eBADSTID},
    };
    for (const auto& c : cases) EXPECT_EQ(c.rc.err_num(), c.err) << c.what;
    bool fwd = true;
    EXPECT_EQ(os_m::_truncate_rec(rid, 1, fwd, other).err_num(), eBADLOGICALID);
    // Nothing of the refused calls reached the record.
    EXPECT_EQ(body(rid), "0123456789");
    EXPECT_EQ(hdr(rid), "HEAD");
    // The record's own serial is accepted.
    EXPECT_FALSE(os_m::_update_rec(rid, 0, vec_t("A", 1), serial_t(8, false)).is_error());
    EXPECT_EQ(body(rid), "A123456789");
    commit();
  });
}

TEST_F(SmFile, HeaderSizeLimit) {
  run_in_smthread([&] {
    begin();
    const stid_t fid = new_file();
    const std::string big(rec_sizes::max_hdr + 1, 'h');
    const std::string max(rec_sizes::max_hdr, 'h');
    rid_t rid;
    EXPECT_EQ(
        os_m::create_rec(fid, vec_t(big.data(), big.size()), 0, vec_t("b", 1), rid, serial_t::null)
            .err_num(),
        eRECWONTFIT);
    rid = new_rec(fid, max, "");
    EXPECT_EQ(hdr(rid), max);
    EXPECT_EQ(body(rid), "");
    commit();
  });
}

TEST_F(SmFile, RecordsAcrossTheSmallLargeBoundary) {
  run_in_smthread([&] {
    begin();
    const stid_t fid = new_file();
    // The largest small body with an empty header, and one byte more.
    const uint32_t max_small = rec_sizes::max_small - rec_sizes::tag_sz;
    const rid_t small = new_rec(fid, "", pattern(max_small));
    const rid_t large = new_rec(fid, "", pattern(max_small + 1));
    EXPECT_TRUE(tag(small).flags & t_small);
    EXPECT_FALSE(tag(large).flags & t_small);
    EXPECT_EQ(body(small), pattern(max_small));
    EXPECT_EQ(body(large), pattern(max_small + 1));
    // A length hint above the limit makes a short body start large.
    const rid_t hinted = new_rec(fid, "h", "short", 100000);
    EXPECT_FALSE(tag(hinted).flags & t_small);
    EXPECT_EQ(body(hinted), "short");
    // A small record that grows past the limit turns large in place.
    const rid_t grows = new_rec(fid, "g", pattern(100));
    const std::string more = pattern(20000, 3);
    ASSERT_FALSE(os_m::append_rec(grows, vec_t(more.data(), more.size()), false).is_error());
    EXPECT_FALSE(tag(grows).flags & t_small);
    EXPECT_EQ(body(grows), pattern(100) + more);
    EXPECT_EQ(hdr(grows), "g");
    // Updates reach across the large record's pages.
    const std::string patch(9000, 'P');
    ASSERT_FALSE(os_m::update_rec(grows, 5000, vec_t(patch.data(), patch.size())).is_error());
    std::string want = pattern(100) + more;
    want.replace(5000, patch.size(), patch);
    EXPECT_EQ(body(grows), want);
    commit();
  });
}

TEST_F(SmFile, AppendOnAFullPageFailsAndNeverMovesTheRecord) {
  run_in_smthread([&] {
    begin();
    const stid_t fid = new_file();
    const rid_t rid = new_rec(fid, "", pattern(100));
    fill_page_of(rid);
    const std::string more(300, 'm');
    EXPECT_EQ(os_m::append_rec(rid, vec_t(more.data(), more.size()), false).err_num(), eRECWONTFIT);
    EXPECT_EQ(os_m::append_rec(rid, vec_t(more.data(), more.size()), true).err_num(),
              fcNOTIMPLEMENTED);
    EXPECT_EQ(body(rid), pattern(100));
    commit();
  });
}

TEST_F(SmFile, TruncateNeverMovesARecord) {
  run_in_smthread([&] {
    begin();
    const stid_t fid = new_file();
    const rid_t rid = new_rec(fid, "h", pattern(20000));
    fill_page_of(rid);
    // Short enough to be small again, but the page has no room for it.
    bool fwd = false;
    ASSERT_FALSE(os_m::_truncate_rec(rid, 20000 - 1000, fwd, serial_t::null).is_error());
    EXPECT_TRUE(fwd);
    EXPECT_FALSE(tag(rid).flags & t_small);
    EXPECT_EQ(body(rid), pattern(1000));
    // The public call drops the indication: the record stays where it is.
    ASSERT_FALSE(os_m::truncate_rec(rid, 500).is_error());
    EXPECT_EQ(body(rid), pattern(500));
    EXPECT_EQ(hdr(rid), "h");
    commit();
  });
}

TEST_F(SmFile, PlaceAtEndStartsTheSearchAtTheLastPage) {
  run_in_smthread([&] {
    begin();
    const stid_t fid = new_file();
    const rid_t first = new_rec(fid, "", pattern(100));
    const std::vector<rid_t> filled = fill_page_of(first);
    ASSERT_FALSE(filled.empty());
    const rid_t second = new_rec(fid, "", pattern(100));
    ASSERT_NE(second.pid.page, first.pid.page);
    // Room again on the first page.
    ASSERT_FALSE(os_m::destroy_rec(filled.back()).is_error());
    commit();

    begin();
    const rid_t at_end = new_rec(fid, "", pattern(50));
    EXPECT_EQ(at_end.pid.page, second.pid.page);
    rid_t from_start;
    ASSERT_FALSE(
        os_m::_create_rec(fid, vec_t("", 0), 0, vec_t("x", 1), from_start, serial_t::null, false)
            .is_error());
    EXPECT_EQ(from_start.pid.page, first.pid.page);
    commit();
  });
}

// A file of the calling transaction's own, locked EX and ready for
// file_m::append_rec_to_own_file.
struct own_file {
  explicit own_file(P::sm_store_property_t prop) {
    W_COERCE(os_m::_create_file(kVol, fid, prop, serial_t::null, 0));
    W_COERCE(S::lm->lock(lockid_t(fid), EX, t_long, WAIT_SPECIFIED_BY_XCT));
    sdesc_t* d = nullptr;
    W_COERCE(P::dir->access(stpgid_t(fid), d, IX, false));
    sd = *d;
  }
  ~own_file() {
    page.unfix();
    sd.invalidate();
  }
  w_rc_t append(const std::string& h, const std::string& b, rid_t& rid, uint32_t hint = 0) {
    return file_m::append_rec_to_own_file(fid, page, hint, cvec_t(h.data(), h.size()),
                                          cvec_t(b.data(), b.size()), serial_t::null, sd, rid);
  }
  stid_t fid;
  sdesc_t sd;
  file_p page;
};

// The bytes a small record of these lengths takes on a page, slot included.
uint32_t space_of(size_t hdr, size_t body) {
  uint32_t space = 0;
  EXPECT_EQ(file_p::choose_rec_implementation(static_cast<uint32_t>(hdr),
                                              static_cast<uint32_t>(body), space),
            t_small);
  return space;
}

TEST_F(SmFile, AppendToOwnFileFillsEachPageBeforeTheNextWithoutRecordLocks) {
  for (const P::sm_store_property_t prop : {P::t_regular, P::t_temporary}) {
    SCOPED_TRACE(prop);
    run_in_smthread([&] {
      begin();
      std::vector<std::pair<rid_t, std::pair<std::string, std::string>>> made;
      {
        own_file f(prop);
        for (int i = 0; i < 300; ++i) {
          const std::string h(static_cast<size_t>(i % 5), static_cast<char>('A' + i % 26));
          const std::string b = pattern(static_cast<size_t>(1 + (i * 37) % 700), i);
          // Room left on the page the last append kept fixed.
          const bool had_page = f.page.is_fixed();
          const lpid_t before = had_page ? f.page.pid() : lpid_t::null;
          const int room = had_page ? f.page.usable_space() : 0;
          rid_t rid;
          ASSERT_FALSE(f.append(h, b, rid).is_error()) << i;
          ASSERT_TRUE(f.page.is_fixed());
          EXPECT_EQ(f.page.pid(), rid.pid);
          EXPECT_EQ(f.page.latch_mode(), LATCH_EX);
          if (had_page) {
            // A new page only when the record did not fit the last one, and
            // always after it in the file.
            EXPECT_EQ(rid.pid == before, room >= static_cast<int>(space_of(h.size(), b.size())))
                << i;
            EXPECT_GE(rid.pid.page, before.page);
          }
          if (!made.empty()) {
            const rid_t& last = made.back().first;
            EXPECT_TRUE(rid.pid.page > last.pid.page ||
                        (rid.pid == last.pid && rid.slot > last.slot))
                << i;
          }
          EXPECT_EQ(held(lockid_t(rid)), NL) << i;
          made.push_back({rid, {h, b}});
        }
        EXPECT_EQ(held(lockid_t(f.fid)), EX);
      }
      ASSERT_GT(made.back().first.pid.page, made.front().first.pid.page);
      for (const auto& [rid, rec] : made) {
        EXPECT_EQ(hdr(rid), rec.first);
        EXPECT_EQ(body(rid), rec.second);
        EXPECT_TRUE(tag(rid).flags & t_small);
      }
      // The file's pages in order hold exactly these records.
      lpid_t pid;
      ASSERT_FALSE(file_m::first_page(made.front().first.stid(), pid).is_error());
      const lpid_t first = pid;
      size_t seen = 0;
      std::vector<std::pair<lpid_t, int>> buckets;  // each page's free-space bucket
      for (bool eof = false; !eof;) {
        file_p p;
        ASSERT_FALSE(p.fix(pid, LATCH_SH).is_error());
        for (int slot = p.next_slot(0); slot; slot = p.next_slot(slot)) {
          ASSERT_LT(seen, made.size());
          EXPECT_EQ(rid_t(pid, static_cast<int16_t>(slot)), made[seen].first);
          ++seen;
        }
        buckets.emplace_back(pid, p.bucket());
        // Slots and free count agree; the store lock covers a page the
        // appends added, which has no lock of its own (the file's creation
        // made the first).
        EXPECT_TRUE(p.check()) << pid;
        if (!(pid == first)) {
          EXPECT_EQ(held(lockid_t(pid)), NL) << pid;
        }
        ASSERT_FALSE(file_m::next_page(pid, eof).is_error());
      }
      EXPECT_EQ(seen, made.size());
      // The free-space histogram was told each page's final space when the
      // append moved on from it: the search after the first page finds the
      // first page of exactly the bucket asked for, else the first with
      // more, as the pages themselves say (new pages start out as empty).
      for (int b = 0; b < page_p::num_buckets; ++b) {
        lpid_t want = lpid_t::null;
        for (size_t i = 1; i < buckets.size() && want == lpid_t::null; ++i) {
          if (buckets[i].second == b) want = buckets[i].first;
        }
        for (size_t i = 1; i < buckets.size() && want == lpid_t::null; ++i) {
          if (buckets[i].second > b) want = buckets[i].first;
        }
        lpid_t got = first;
        bool eof = false;
        ASSERT_FALSE(file_m::next_page_with_space(got, eof, static_cast<uint8_t>(b)).is_error());
        EXPECT_EQ(eof ? lpid_t::null : got, want) << "bucket " << b;
      }
      commit();
    });
  }
}

TEST_F(SmFile, AppendToOwnFileTakesLargeRecordsAndRefusesBadArguments) {
  run_in_smthread([&] {
    begin();
    own_file f(P::t_regular);
    own_file other(P::t_regular);
    rid_t small1, large, small2, big_hint;
    ASSERT_FALSE(f.append("h", pattern(100), small1).is_error());
    // More than a page: a large record whose descriptor stays on the page.
    const std::string lb = pattern(3 * 8192 + 5, 7);
    ASSERT_FALSE(f.append("hdr", lb, large).is_error());
    EXPECT_EQ(large.pid, small1.pid);
    ASSERT_FALSE(f.append("", "tail", small2).is_error());
    EXPECT_EQ(small2.pid, small1.pid);
    // A short body made large by its length hint.
    ASSERT_FALSE(f.append("", "xy", big_hint, 20000).is_error());
    const lpid_t kept = f.page.pid();

    // A header too long for any record, a page of another file, and a page
    // held shared are refused; the page stays as it was.
    rid_t r;
    const std::string long_hdr(rec_sizes::max_hdr + 1, 'h');
    EXPECT_EQ(f.append(long_hdr, "b", r).err_num(), eRECWONTFIT);
    EXPECT_EQ(f.page.pid(), kept);
    ASSERT_FALSE(other.append("", "o", r).is_error());
    const lpid_t others = other.page.pid();
    other.page.unfix();
    f.page.unfix();
    ASSERT_FALSE(f.page.fix(others, LATCH_EX).is_error());
    EXPECT_EQ(f.append("", "b", r).err_num(), eBADARGUMENT);
    f.page.unfix();
    ASSERT_FALSE(f.page.fix(kept, LATCH_SH).is_error());
    EXPECT_EQ(f.append("", "b", r).err_num(), eBADARGUMENT);
    f.page.unfix();

    EXPECT_EQ(body(small1), pattern(100));
    EXPECT_EQ(body(large), lb);
    EXPECT_EQ(hdr(large), "hdr");
    EXPECT_FALSE(tag(large).flags & t_small);
    EXPECT_EQ(body(small2), "tail");
    EXPECT_EQ(body(big_hint), "xy");
    EXPECT_FALSE(tag(big_hint).flags & t_small);
    // Unfixed, the next append starts again on the file's last page.
    ASSERT_FALSE(f.append("", "again", r).is_error());
    EXPECT_EQ(r.pid, kept);
    EXPECT_EQ(body(r), "again");
    // A remembered last page that belongs to another file: the append asks
    // the file for its last page instead of writing into the other's.
    f.page.unfix();
    f.sd.set_last_pid(others.page);
    ASSERT_FALSE(f.append("", "not there", r).is_error());
    EXPECT_EQ(r.pid, kept);
    EXPECT_EQ(body(r), "not there");
    commit();
  });
}

// Appended records of a committed regular file come back after a crash;
// an aborted file leaves nothing behind.
TEST_F(SmFile, AppendToOwnFileIsUndoneOnAbortAndKeptAcrossACrashOnCommit) {
  stid_t kept, dropped;
  std::vector<std::pair<rid_t, std::string>> want;
  run_in_smthread([&] {
    for (const bool keep : {true, false}) {
      begin();
      {
        own_file f(P::t_regular);
        (keep ? kept : dropped) = f.fid;
        for (int i = 0; i < 200; ++i) {
          rid_t rid;
          const std::string b = pattern(static_cast<size_t>(50 + i % 300), i);
          ASSERT_FALSE(f.append("", b, rid).is_error());
          if (keep) want.emplace_back(rid, b);
        }
      }
      if (keep) {
        commit();
      } else {
        ASSERT_FALSE(os_m::abort_xct().is_error());
      }
    }
    ASSERT_FALSE(os_m::sync_log().is_error());
  });
  ASSERT_GT(want.back().first.pid.page, want.front().first.pid.page);
  env.crash_and_remount();
  run_in_smthread([&] {
    begin();
    sinfo_s si;
    EXPECT_TRUE(find_entry(dropped, si).is_error());
    ASSERT_FALSE(find_entry(kept, si).is_error());
    for (const auto& [rid, b] : want) EXPECT_EQ(body(rid), b);
    commit();
  });
}

TEST_F(SmFile, RecordCallsOnAnIndexLeaveItIntact) {
  run_in_smthread([&] {
    begin();
    const stid_t ndx = new_index();
    const lpid_t root(ndx, entry(ndx).root);
    key_type_s kt;
    kt.type = key_type_s::b;
    kt.variable = '*';
    kt.length = 100;
    const auto key = [](int i) { return "key" + std::to_string(i); };
    for (int i = 0; i < 5; i++) {
      const std::string k = key(i);
      W_COERCE(btree_m::insert(root, 1, &kt, false, S::t_cc_none, cvec_t(k.data(), k.size()),
                               cvec_t("elem", 4)));
    }
    commit();

    begin();
    rid_t rid;
    // Placed on the index's pages, the record would overwrite its entries.
    EXPECT_EQ(os_m::create_rec(ndx, vec_t("h", 1), 0, vec_t("b", 1), rid, serial_t::null).err_num(),
              eBADSTORETYPE);
    const rid_t in_index(root, 1);
    EXPECT_EQ(os_m::append_rec(in_index, vec_t("b", 1), false).err_num(), eBADSTORETYPE);
    EXPECT_TRUE(os_m::update_rec(in_index, 0, vec_t("b", 1)).is_error());
    EXPECT_TRUE(os_m::truncate_rec(in_index, 1).is_error());
    EXPECT_TRUE(os_m::destroy_rec(in_index).is_error());
    for (int i = 0; i < 5; i++) {
      const std::string k = key(i);
      char el[8];
      uint32_t len = sizeof el;
      bool found = false;
      W_COERCE(btree_m::lookup(root, 1, &kt, false, S::t_cc_none, cvec_t(k.data(), k.size()), el,
                               len, found));
      EXPECT_TRUE(found) << k;
      EXPECT_EQ(std::string(el, len), "elem");
    }
    commit();
  });
}

// ------------------------------------------------------------ by logical id

TEST_F(SmFile, LogicalCallsWithoutATransactionAreRefused) {
  run_in_smthread([&] {
    begin();
    const serial_t lfid = lfile();
    const serial_t lrid = lrec(lfid, "h", "body");
    commit();
    serial_t out;
    stid_t sid;
    rid_t rid;
    lvid_t lv;
    P::sm_store_property_t prop;
    const vec_t data("xy", 2);
    const struct {
      const char* call;
      w_rc_t rc;
    } cases[] = {
        {"create_file", os_m::create_file(kLvid, out, P::t_regular, 0)},
        {"create_file_id", os_m::create_file_id(kLvid, out, 0, P::t_regular)},
        {"destroy_file", os_m::destroy_file(kLvid, lfid)},
        {"set_store_property", os_m::set_store_property(kLvid, lfid, P::t_regular)},
        {"get_store_property", os_m::get_store_property(kLvid, lfid, prop)},
        {"create_id", os_m::create_id(kLvid, 1, out)},
        {"create_rec", os_m::create_rec(kLvid, lfid, data, 0, data, out)},
        {"create_rec with rid", os_m::create_rec(kLvid, lfid, data, 0, data, out, rid)},
        {"create_rec_id", os_m::create_rec_id(kLvid, lfid, data, 0, data, out)},
        {"destroy_rec", os_m::destroy_rec(kLvid, lrid)},
        {"update_rec", os_m::update_rec(kLvid, lrid, 0, data)},
        {"update_rec_hdr", os_m::update_rec_hdr(kLvid, lrid, 0, vec_t("H", 1))},
        {"append_rec", os_m::append_rec(kLvid, lrid, data)},
        {"truncate_rec", os_m::truncate_rec(kLvid, lrid, 1)},
        {"serial_to_stid", os_m::serial_to_stid(kLvid, lfid, sid)},
        {"serial_to_rid", os_m::serial_to_rid(kLvid, lrid, rid)},
        {"lfid_of_lrid", os_m::lfid_of_lrid(kLvid, lrid, out)},
        {"convert_to_local_id", os_m::convert_to_local_id(kLvid, lrid, lv, out)},
        {"link_to_remote_id", os_m::link_to_remote_id(kLvid, out, kLvid, lrid)},
    };
    for (const auto& c : cases) EXPECT_EQ(c.rc.err_num(), eNOTRANS) << c.call;
    // The volume conversions need no transaction.
    vid_t vid;
    ASSERT_FALSE(os_m::lvid_to_vid(kLvid, vid).is_error());
    EXPECT_EQ(vid, kVol);
    ASSERT_FALSE(os_m::vid_to_lvid(kVol, lv).is_error());
    EXPECT_EQ(lv, kLvid);
    EXPECT_EQ(os_m::lvid_to_vid(lvid_t(9, 9), vid).err_num(), eBADVOL);
    EXPECT_EQ(os_m::vid_to_lvid(vid_t(77), lv).err_num(), eBADVOL);
    EXPECT_EQ(vid, kVol);
    EXPECT_EQ(lv, kLvid);

    begin();
    EXPECT_EQ(body(rid_of(lrid)), "body");
    commit();
  });
}

TEST_F(SmFile, LogicalTemporaryFileIsRefusedBeforeAnySerialIsTaken) {
  run_in_smthread([&] {
    begin();
    serial_t before;
    ASSERT_FALSE(os_m::create_id(kLvid, 1, before).is_error());
    serial_t lfid = serial_t::null;
    EXPECT_EQ(os_m::create_file(kLvid, lfid, P::t_temporary, 0).err_num(), eNOLOGICALTEMPFILES);
    serial_t after;
    ASSERT_FALSE(os_m::create_id(kLvid, 1, after).is_error());
    EXPECT_EQ(after, next(before));
    // A file made for a serial the caller holds may be temporary.
    const serial_t given = next(after);
    ASSERT_FALSE(os_m::create_id(kLvid, 1, lfid).is_error());
    ASSERT_EQ(lfid, given);
    ASSERT_FALSE(os_m::create_file_id(kLvid, given, 0, P::t_temporary).is_error());
    P::sm_store_property_t prop;
    ASSERT_FALSE(os_m::get_store_property(kLvid, given, prop).is_error());
    EXPECT_EQ(prop, P::t_temporary);
    // A volume the manager does not know.
    EXPECT_EQ(os_m::create_file(lvid_t(9, 9), lfid, P::t_regular, 0).err_num(), eBADVOL);
    commit();
  });
}

TEST_F(SmFile, LogicalFileAndRecordsReachTheirStoreAndRecords) {
  run_in_smthread([&] {
    begin();
    const serial_t lfid = lfile();
    stid_t fid;
    ASSERT_FALSE(os_m::serial_to_stid(kLvid, lfid, fid).is_error());
    EXPECT_EQ(entry(fid).logical_id, lfid);
    EXPECT_EQ(entry(fid).stype, sinfo_s::t_file);
    ASSERT_FALSE(os_m::set_store_property(kLvid, lfid, P::t_insert_file).is_error());
    P::sm_store_property_t prop;
    ASSERT_FALSE(os_m::get_store_property(kLvid, lfid, prop).is_error());
    EXPECT_EQ(prop, P::t_insert_file);
    EXPECT_EQ(os_m::set_store_property(kLvid, lfid, P::t_temporary).err_num(), eBADSTOREFLAGS);

    const serial_t lrid = lrec(lfid, "HEAD", "hello world");
    const rid_t rid = rid_of(lrid);
    EXPECT_EQ(rid.stid(), fid);
    EXPECT_EQ(tag(rid).serial_no, lrid);
    serial_t owner;
    ASSERT_FALSE(os_m::lfid_of_lrid(kLvid, lrid, owner).is_error());
    EXPECT_EQ(owner, lfid);
    // A file serial is not a record serial, nor the reverse.
    rid_t r;
    EXPECT_EQ(os_m::serial_to_rid(kLvid, lfid, r).err_num(), eBADLOGICALIDTYPE);
    EXPECT_EQ(os_m::serial_to_stid(kLvid, lrid, fid).err_num(), eBADLOGICALIDTYPE);
    EXPECT_EQ(os_m::update_rec(kLvid, lfid, 0, vec_t("x", 1)).err_num(), eBADLOGICALIDTYPE);
    EXPECT_EQ(os_m::serial_to_rid(kLvid, serial_t(99999, false), r).err_num(), eBADLOGICALID);

    ASSERT_FALSE(os_m::update_rec(kLvid, lrid, 6, vec_t("WORLD", 5)).is_error());
    ASSERT_FALSE(os_m::update_rec_hdr(kLvid, lrid, 0, vec_t("h", 1)).is_error());
    ASSERT_FALSE(os_m::append_rec(kLvid, lrid, vec_t("!?", 2)).is_error());
    ASSERT_FALSE(os_m::truncate_rec(kLvid, lrid, 1).is_error());
    EXPECT_EQ(rid_of(lrid), rid);  // room enough: nothing moved
    EXPECT_EQ(body(rid), "hello WORLD!");
    EXPECT_EQ(hdr(rid), "hEAD");
    EXPECT_EQ(os_m::update_rec(kLvid, lrid, 12, vec_t("x", 1)).err_num(), eBADSTART);

    ASSERT_FALSE(os_m::destroy_rec(kLvid, lrid).is_error());
    EXPECT_EQ(os_m::serial_to_rid(kLvid, lrid, r).err_num(), eBADLOGICALID);
    EXPECT_EQ(os_m::destroy_rec(kLvid, lrid).err_num(), eBADLOGICALID);
    commit();
  });
}

TEST_F(SmFile, ReservedSerialsTakeRecordsWhereTheCallerSays) {
  run_in_smthread([&] {
    begin();
    const serial_t lfid = lfile();
    const serial_t first = lrec(lfid, "", pattern(100));
    fill_page_of(rid_of(first));
    const serial_t last = lrec(lfid, "", pattern(100));
    const rid_t last_rid = rid_of(last);
    ASSERT_NE(last_rid.pid, rid_of(first).pid);
    // Room again on the first page.
    ASSERT_FALSE(os_m::destroy_rec(kLvid, first).is_error());
    commit();

    begin();
    serial_t run;
    ASSERT_FALSE(os_m::create_id(kLvid, 3, run).is_error());
    const serial_t a = run, b = next(a), c = next(b);
    rid_t rid;
    ASSERT_FALSE(
        os_m::create_rec_id(kLvid, lfid, vec_t("", 0), 0, vec_t("b", 1), b, rid, true).is_error());
    EXPECT_EQ(rid.pid, last_rid.pid);
    EXPECT_EQ(rid_of(b), rid);
    ASSERT_FALSE(os_m::create_rec_id(kLvid, lfid, vec_t("", 0), 0, vec_t("c", 1), c).is_error());
    EXPECT_EQ(rid_of(c).pid, last_rid.pid);
    ASSERT_FALSE(
        os_m::create_rec_id(kLvid, lfid, vec_t("", 0), 0, vec_t("a", 1), a, rid, false).is_error());
    EXPECT_NE(rid.pid, last_rid.pid);
    EXPECT_EQ(body(rid_of(a)), "a");
    EXPECT_EQ(body(rid_of(b)), "b");
    // A serial that already names something is not given a second object.
    EXPECT_TRUE(os_m::create_rec_id(kLvid, lfid, vec_t("", 0), 0, vec_t("d", 1), c).is_error());
    EXPECT_EQ(body(rid_of(c)), "c");
    commit();

    begin();
    // The record form with a record id starts at the first page.
    serial_t lrid;
    ASSERT_FALSE(
        os_m::create_rec(kLvid, lfid, vec_t("", 0), 0, vec_t("e", 1), lrid, rid).is_error());
    EXPECT_EQ(rid_of(lrid), rid);
    EXPECT_NE(rid.pid, last_rid.pid);
    commit();
  });
}

TEST_F(SmFile, AppendThatDoesNotFitMovesTheRecordUnderItsLogicalId) {
  run_in_smthread([&] {
    begin();
    const serial_t lfid = lfile();
    const serial_t lrid = lrec(lfid, "HDR", pattern(100));
    const rid_t old_rid = rid_of(lrid);
    fill_page_of(old_rid);
    const std::string more = pattern(300, 5);
    ASSERT_FALSE(os_m::append_rec(kLvid, lrid, vec_t(more.data(), more.size())).is_error());
    const rid_t new_rid = rid_of(lrid);
    EXPECT_NE(new_rid, old_rid);
    EXPECT_NE(new_rid.pid, old_rid.pid);
    EXPECT_EQ(body(new_rid), pattern(100) + more);
    EXPECT_EQ(hdr(new_rid), "HDR");
    EXPECT_EQ(tag(new_rid).serial_no, lrid);
    // The old slot is gone.
    file_p page;
    W_COERCE(file_m::locate_page(old_rid, page, LATCH_SH));
    record_t r;
    EXPECT_EQ(page.get_rec(old_rid.slot, r).err_num(), eBADSLOTNUMBER);
    page.unfix();
    commit();
    // The move is part of the transaction: it outlives it.
    begin();
    EXPECT_EQ(rid_of(lrid), new_rid);
    EXPECT_EQ(body(new_rid), pattern(100) + more);
    commit();
  });
}

TEST_F(SmFile, TruncateThatLeavesALargeRecordHomelessMovesIt) {
  run_in_smthread([&] {
    begin();
    const serial_t lfid = lfile();
    const serial_t lrid = lrec(lfid, "h", pattern(20000));
    const rid_t old_rid = rid_of(lrid);
    fill_page_of(old_rid);
    ASSERT_FALSE(os_m::truncate_rec(kLvid, lrid, 20000 - 3000).is_error());
    const rid_t new_rid = rid_of(lrid);
    EXPECT_NE(new_rid.pid, old_rid.pid);
    EXPECT_TRUE(tag(new_rid).flags & t_small);
    EXPECT_EQ(body(new_rid), pattern(3000));
    EXPECT_EQ(hdr(new_rid), "h");
    commit();
  });
}

TEST_F(SmFile, StaleCacheEntryIsDroppedAndTheRecordFoundWhereItIs) {
  run_in_smthread([&] {
    begin();
    const serial_t lfid = lfile();
    stid_t fid;
    ASSERT_FALSE(os_m::serial_to_stid(kLvid, lfid, fid).is_error());
    const serial_t lrid = lrec(lfid, "", "original");
    const rid_t old_rid = rid_of(lrid);  // the translation is cached now
    // The record moves without the cache hearing of it.
    rid_t moved;
    ASSERT_FALSE(os_m::_create_rec(fid, vec_t("", 0), 0, vec_t("original", 8), moved, lrid, true)
                     .is_error());
    ASSERT_FALSE(os_m::destroy_rec(old_rid).is_error());
    repoint_behind_cache(lrid, moved);
    ASSERT_FALSE(os_m::update_rec(kLvid, lrid, 0, vec_t("ORIG", 4)).is_error());
    EXPECT_EQ(body(moved), "ORIGinal");
    EXPECT_EQ(rid_of(lrid), moved);

    // Again, with the old slot now holding a record of another serial.
    ASSERT_FALSE(
        os_m::_create_rec(fid, vec_t("", 0), 0, vec_t("second", 6), moved, lrid, true).is_error());
    const rid_t was = rid_of(lrid);
    ASSERT_FALSE(os_m::destroy_rec(was).is_error());
    rid_t squatter;
    ASSERT_FALSE(os_m::create_rec(fid, vec_t("", 0), 0, vec_t("squatter", 8), squatter,
                                  serial_t(4242, false))
                     .is_error());
    repoint_behind_cache(lrid, moved);
    ASSERT_FALSE(os_m::update_rec(kLvid, lrid, 0, vec_t("S", 1)).is_error());
    EXPECT_EQ(body(moved), "Second");
    EXPECT_EQ(body(squatter), "squatter");
    commit();
  });
}

TEST_F(SmFile, DestroyFileByLogicalIdRemovesEveryRecordsId) {
  run_in_smthread([&] {
    begin();
    const serial_t lfid = lfile();
    std::vector<serial_t> recs;
    for (int i = 0; i < 120; i++) recs.push_back(lrec(lfid, "", pattern(150, i)));
    recs.push_back(lrec(lfid, "", pattern(30000)));
    // A record made by physical id has no logical id, and no say.
    stid_t fid;
    ASSERT_FALSE(os_m::serial_to_stid(kLvid, lfid, fid).is_error());
    new_rec(fid, "", "anonymous");
    commit();
    begin();
    ASSERT_FALSE(os_m::destroy_file(kLvid, lfid).is_error());
    rid_t rid;
    for (const serial_t& s : recs)
      EXPECT_EQ(os_m::serial_to_rid(kLvid, s, rid).err_num(), eBADLOGICALID);
    EXPECT_EQ(os_m::serial_to_stid(kLvid, lfid, fid).err_num(), eBADLOGICALID);
    commit();
    begin();
    EXPECT_FALSE(io_m::is_valid_store(fid));
    commit();
  });
}

TEST_F(SmFile, RemoteLinkIsMadeOnceAndLeadsToItsRecord) {
  run_in_smthread([&] {
    begin();
    const serial_t lfid = lfile();
    const serial_t lrid = lrec(lfid, "", pattern(100));
    serial_t link;
    ASSERT_FALSE(os_m::link_to_remote_id(kLvid, link, kLvid, lrid).is_error());
    EXPECT_TRUE(link.is_remote());
    serial_t again;
    ASSERT_FALSE(os_m::link_to_remote_id(kLvid, again, kLvid, lrid).is_error());
    EXPECT_EQ(again, link);
    lvid_t lv;
    serial_t local;
    ASSERT_FALSE(os_m::convert_to_local_id(kLvid, link, lv, local).is_error());
    EXPECT_EQ(lv, kLvid);
    EXPECT_EQ(local, lrid);
    ASSERT_FALSE(os_m::convert_to_local_id(kLvid, lrid, lv, local).is_error());
    EXPECT_EQ(local, lrid);

    // Calls through the link act on the record, whose tag carries its own
    // serial; a move re-points the record's id, and the link still leads.
    ASSERT_FALSE(os_m::update_rec(kLvid, link, 0, vec_t("L", 1)).is_error());
    const rid_t old_rid = rid_of(lrid);
    fill_page_of(old_rid);
    const std::string more(400, 'm');
    ASSERT_FALSE(os_m::append_rec(kLvid, link, vec_t(more.data(), more.size())).is_error());
    const rid_t new_rid = rid_of(lrid);
    EXPECT_NE(new_rid, old_rid);
    EXPECT_EQ(rid_of(link), new_rid);
    std::string want = pattern(100) + more;
    want[0] = 'L';
    EXPECT_EQ(body(new_rid), want);
    ASSERT_FALSE(os_m::convert_to_local_id(kLvid, link, lv, local).is_error());
    EXPECT_EQ(local, lrid);
    commit();
  });
}

TEST_F(SmFile, ForwardRefusesARecordOfAnotherSerial) {
  run_in_smthread([&] {
    begin();
    const serial_t lfid = lfile();
    const serial_t a = lrec(lfid, "", "aaa");
    const serial_t b = lrec(lfid, "", "bbb");
    rid_t moved;
    EXPECT_EQ(os_m::_forward_rec(kLvid, a, rid_of(b), vec_t(), moved).err_num(), eBADLOGICALID);
    EXPECT_EQ(body(rid_of(b)), "bbb");
    EXPECT_EQ(body(rid_of(a)), "aaa");
    commit();
  });
}

// ------------------------------------------------------------ fatal paths

// A property outside the four is a broken caller: the store-flag mapping
// stops the process before anything is made or changed.
TEST(SmFileDeathTest, PropertyOutsideTheFourStops) {
  const auto bad = static_cast<P::sm_store_property_t>(3);
  stid_t fid;
  EXPECT_DEATH((void)os_m::_create_file(vid_t(1), fid, bad, serial_t::null, 0).is_error(),
               "fatal error");
  EXPECT_DEATH((void)os_m::_create_file_id(vid_t(1), 0, fid, P::t_bad_storeproperty, serial_t::null)
                   .is_error(),
               "fatal error");
  EXPECT_DEATH((void)os_m::_set_store_property(stid_t(vid_t(1), 4), bad).is_error(), "fatal error");
}

// The records of file fid that a scan finds, by body.
std::vector<std::string> scanned_bodies(const stid_t& fid) {
  std::vector<std::string> out;
  scan_file_i scan(fid);
  for (;;) {
    pin_i* p = nullptr;
    bool eof = false;
    const w_rc_t rc = scan.next(p, 0, eof);
    EXPECT_FALSE(rc.is_error()) << rc;
    if (rc.is_error() || eof || p == nullptr) break;
    out.emplace_back(p->body(), p->length());
  }
  scan.finish();
  return out;
}

// The pool keys its frames by volume and page, so a page another file looked
// at through a stale hint is held under that file's store number. An abort
// that undoes records on such a page takes the page back under its own store
// with that store's flags (not flags of the caller's making): its undo is
// logged, and a crash after the abort brings none of the records back.
TEST_F(SmFile, AbortUndoesOnAPageThePoolHeldUnderAnotherStore) {
  stid_t fid;
  rid_t kept;
  run_in_smthread([&] {
    begin();
    fid = new_file();
    const stid_t other = new_file();
    kept = new_rec(fid, "", "committed");
    commit();
    begin();
    for (int i = 0; i < 3; ++i) {
      const rid_t r = new_rec(fid, "", pattern(200, i));
      ASSERT_EQ(r.pid, kept.pid);
    }
    {
      page_p p;
      S::store_flag_t f = S::st_bad;
      const w_rc_t rc = p.fix(lpid_t(other, kept.pid.page), page_p::t_any_p, LATCH_SH, 0, f);
      ASSERT_FALSE(rc.is_error()) << rc;
    }
    ASSERT_TRUE(bf_m::has_frame(lpid_t(other, kept.pid.page)));
    const w_rc_t rc = os_m::abort_xct();
    ASSERT_FALSE(rc.is_error()) << rc;

    begin();
    {
      page_p p;
      S::store_flag_t f = S::st_bad;
      ASSERT_FALSE(p.fix(kept.pid, page_p::t_any_p, LATCH_SH, 0, f).is_error());
      EXPECT_EQ(p.store_flags(), S::st_regular);
    }
    EXPECT_EQ(scanned_bodies(fid), std::vector<std::string>{"committed"});
    commit();
    ASSERT_FALSE(os_m::sync_log().is_error());
  });
  env.crash_and_remount();
  run_in_smthread([&] {
    begin();
    EXPECT_EQ(scanned_bodies(fid), std::vector<std::string>{"committed"});
    commit();
  });
}

// ------------------------------------------------------------ a full volume

// One transaction makes files on a small volume until it is full, destroying
// some on the way, as an operator's temporary files do; its abort takes every
// one back and leaves the volume's store directory whole: the file made
// before is there, and new files can be made and found again.
TEST_F(SmFile, AnAbortAfterNewFilesFilledTheVolumeLeavesItsDirectoryWhole) {
  for (const P::sm_store_property_t prop : {P::t_temporary, P::t_regular}) {
    SCOPED_TRACE(prop == P::t_temporary ? "temporary files" : "regular files");
    vid_t small;
    env.run([&] {
      const std::string dev = env.path(prop == P::t_temporary ? "small_t" : "small_r");
      const int64_t kb = 1024;
      SM_EXPECT_OK(os_m::format_dev(dev.c_str(), kb, true));
      uint32_t count = 0;
      devid_t id;
      SM_EXPECT_OK(os_m::mount_dev(dev.c_str(), count, id));
      const lvid_t lv(0x7f000001, prop == P::t_temporary ? 901 : 902);
      SM_EXPECT_OK(os_m::create_vol(dev.c_str(), lv, kb));
      small = io_m::get_vid(lv);
    });
    env.run([&] {
      begin();
      stid_t kept;
      SM_EXPECT_OK(os_m::create_file(small, kept, P::t_regular, serial_t::null, 0));
      const std::string body(6000, 'k');
      rid_t keptRec;
      SM_EXPECT_OK(os_m::create_rec(kept, vec_t(), 0, vec_t(body.data(), body.size()), keptRec,
                                    serial_t::null));
      commit();

      begin();
      std::vector<stid_t> made;
      w_rc_t last;
      for (int i = 0; i < 100000 && !last.is_error(); ++i) {
        stid_t fid;
        last = os_m::create_file(small, fid, prop, serial_t::null, 0);
        if (last.is_error()) break;
        made.push_back(fid);
        rid_t rid;
        last =
            os_m::create_rec(fid, vec_t(), 0, vec_t(body.data(), body.size()), rid, serial_t::null);
        if (!last.is_error() && i % 3 == 2) last = os_m::destroy_file(made[made.size() - 2]);
      }
      const w_rc_t aborted = os_m::abort_xct();
      ASSERT_FALSE(aborted.is_error()) << aborted;
      ASSERT_TRUE(last.is_error()) << "the volume never filled";
      EXPECT_EQ(last.err_num(), eOUTOFSPACE) << last;
      EXPECT_GE(made.size(), 4u);

      begin();
      EXPECT_EQ(body, file_testing::record_body(keptRec)) << "the file made before";
      for (const stid_t& fid : made) {
        P::sm_store_property_t p = P::t_bad_storeproperty;
        EXPECT_TRUE(os_m::get_store_property(fid, p).is_error()) << "taken back: " << fid;
      }
      // The room the aborted files took is free again: as many fit as before
      // (a destroyed file's extents stayed the transaction's until its end).
      for (size_t i = 0; i < made.size(); ++i) {
        stid_t fid;
        SM_EXPECT_OK(os_m::create_file(small, fid, prop, serial_t::null, 0));
        rid_t rid;
        SM_EXPECT_OK(os_m::create_rec(fid, vec_t(), 0, vec_t(body.data(), body.size()), rid,
                                      serial_t::null));
        EXPECT_EQ(body, file_testing::record_body(rid));
      }
      commit();
    });
  }
}

// The same with an index whose keys the transaction removed before the
// volume filled, as the name index of a disk loses the names of the
// temporary files an operator destroys: the abort puts every key back, or
// the index would be marked damaged and refuse every later lookup.
TEST_F(SmFile, AnAbortAfterTheVolumeFilledPutsBackTheKeysItRemoved) {
  vid_t small;
  env.run([&] {
    const std::string dev = env.path("small_i");
    const int64_t kb = 1024;
    SM_EXPECT_OK(os_m::format_dev(dev.c_str(), kb, true));
    uint32_t count = 0;
    devid_t id;
    SM_EXPECT_OK(os_m::mount_dev(dev.c_str(), count, id));
    const lvid_t lv(0x7f000001, 903);
    SM_EXPECT_OK(os_m::create_vol(dev.c_str(), lv, kb));
    small = io_m::get_vid(lv);
  });
  env.run([&] {
    // Keys of 200 bytes over several leaves.
    const auto key = [](int i) {
      char k[200];
      std::memset(k, 'a' + i % 26, sizeof k);
      std::snprintf(k, sizeof k, "%06d", i);
      return std::string(k, sizeof k);
    };
    const int kKeys = 400;
    begin();
    stid_t index;
    SM_EXPECT_OK(
        os_m::create_index(small, os_m::t_btree, P::t_regular, "b*1000", index, serial_t::null));
    for (int i = 0; i < kKeys; ++i) {
      const std::string k = key(i);
      SM_EXPECT_OK(os_m::create_assoc(index, cvec_t(k.data(), k.size()), cvec_t("el", 2)));
    }
    commit();

    begin();
    // Every key removed, leaves emptied and unlinked, then the volume filled.
    for (int i = 0; i < kKeys; ++i) {
      const std::string k = key(i);
      SM_EXPECT_OK(os_m::destroy_assoc(index, cvec_t(k.data(), k.size()), cvec_t("el", 2)));
    }
    const std::string body(6000, 'k');
    w_rc_t last;
    for (int i = 0; i < 100000 && !last.is_error(); ++i) {
      stid_t fid;
      last = os_m::create_file(small, fid, P::t_temporary, serial_t::null, 0);
      if (last.is_error()) break;
      rid_t rid;
      last =
          os_m::create_rec(fid, vec_t(), 0, vec_t(body.data(), body.size()), rid, serial_t::null);
    }
    const w_rc_t aborted = os_m::abort_xct();
    ASSERT_FALSE(aborted.is_error()) << aborted;
    EXPECT_EQ(last.err_num(), eOUTOFSPACE) << last;

    begin();
    int found = 0;
    for (int i = 0; i < kKeys; ++i) {
      const std::string k = key(i);
      char el[8];
      uint32_t len = sizeof el;
      bool there = false;
      const w_rc_t rc = os_m::find_assoc(index, cvec_t(k.data(), k.size()), el, len, there);
      ASSERT_FALSE(rc.is_error()) << i << ": " << rc;
      found += there ? 1 : 0;
    }
    EXPECT_EQ(found, kKeys);
    commit();
  });
}

// A removed key's room taken by another transaction's committed insert, then
// the volume filled: the abort's re-insertion needs a split, and a new
// extent for it, and must still put the key back; ordinary work leaves the
// volume's undo reserve free for that.
TEST_F(SmFile, AnAbortPutsBackAKeyWhoseRoomAnotherTransactionTookOnAFullVolume) {
  vid_t small;
  env.run([&] {
    const std::string dev = env.path("small_j");
    const int64_t kb = 1024;
    SM_EXPECT_OK(os_m::format_dev(dev.c_str(), kb, true));
    uint32_t count = 0;
    devid_t id;
    SM_EXPECT_OK(os_m::mount_dev(dev.c_str(), count, id));
    const lvid_t lv(0x7f000001, 904);
    SM_EXPECT_OK(os_m::create_vol(dev.c_str(), lv, kb));
    small = io_m::get_vid(lv);
  });
  env.run([&] {
    const auto key = [](int i, char tail = 0) {
      char k[200];
      std::memset(k, 'a' + i % 26, sizeof k);
      std::snprintf(k, sizeof k, "%06d", i);
      k[6] = tail ? tail : 'a';
      return std::string(k, sizeof k);
    };
    const auto du = [](const stid_t& sid) {
      sm_du_stats_t d;
      W_COERCE(os_m::get_du_statistics(sid, d, false));
      return d.btree;
    };
    const key_type_s bytes[] = {{'b', 1, 1000}};
    // Leaves filled to the last byte (splits keep all they can on the left),
    // until the tree holds every page of its store's first extent.
    begin();
    stid_t index;
    SM_EXPECT_OK(
        os_m::create_index(small, os_m::t_btree, P::t_regular, "b*1000", index, serial_t::null));
    const lpid_t root = entry_root(index);
    int n = 0;
    while (du(index).alloc_pg_cnt() < S::ext_sz) {
      const std::string k = key(n++);
      SM_EXPECT_OK(btree_m::insert(root, 1, bytes, false, S::t_cc_kvl, cvec_t(k.data(), k.size()),
                                   cvec_t("el", 2), 100));
    }
    EXPECT_EQ(du(index).unalloc_pg_cnt, 0u);
    // The leftmost leaf topped up until another key would not fit.
    const auto room = [&] {
      btree_p r, leaf;
      W_COERCE(r.fix(root, LATCH_SH));
      EXPECT_FALSE(r.is_leaf());
      const lpid_t first(root.stid(), r.pid0());
      r.unfix();
      W_COERCE(leaf.fix(first, LATCH_SH));
      EXPECT_TRUE(leaf.is_leaf());
      EXPECT_GT(leaf.nrecs(), 6);
      return leaf.usable_space();
    };
    int footprint = 0;
    for (char tail = 'b';; ++tail) {
      const int before = room();
      if (footprint > 0 && before < footprint) break;
      ASSERT_LT(tail, 'z');
      const std::string k = key(2, tail);
      SM_EXPECT_OK(btree_m::insert(root, 1, bytes, false, S::t_cc_kvl, cvec_t(k.data(), k.size()),
                                   cvec_t("el", 2), 100));
      ASSERT_EQ(du(index).alloc_pg_cnt(), static_cast<uint64_t>(S::ext_sz)) << "no split";
      footprint = before - room();
    }
    commit();

    // A removes a key of the first leaf and steps aside.
    begin();
    const std::string removed = key(1);
    SM_EXPECT_OK(
        os_m::destroy_assoc(index, cvec_t(removed.data(), removed.size()), cvec_t("el", 2)));
    xct_t* a = xct_t::me();
    smthread_t::me()->detach_xct(a);

    // B takes its room with a key of the same leaf, then fills the volume.
    begin();
    const std::string other = key(4, 'm');
    SM_EXPECT_OK(os_m::create_assoc(index, cvec_t(other.data(), other.size()), cvec_t("el", 2)));
    EXPECT_EQ(du(index).alloc_pg_cnt(), static_cast<uint64_t>(S::ext_sz)) << "no split";
    // One file grown page by page until no extent is left.
    const std::string body(6000, 'k');
    stid_t filler;
    SM_EXPECT_OK(os_m::create_file(small, filler, P::t_regular, serial_t::null, 0));
    w_rc_t last;
    for (int i = 0; i < 100000 && !last.is_error(); ++i) {
      rid_t rid;
      last = os_m::create_rec(filler, vec_t(), 0, vec_t(body.data(), body.size()), rid,
                              serial_t::null);
    }
    EXPECT_EQ(last.err_num(), eOUTOFSPACE) << last;
    commit();

    smthread_t::me()->attach_xct(a);
    const w_rc_t aborted = os_m::abort_xct();
    ASSERT_FALSE(aborted.is_error()) << aborted;

    begin();
    // The undo split the leaf on a page of a new extent, which ordinary work
    // had left free.
    EXPECT_EQ(du(index).alloc_pg_cnt(), static_cast<uint64_t>(S::ext_sz) + 1);
    for (const std::string& k : {removed, other, key(0), key(n - 1)}) {
      char el[8];
      uint32_t len = sizeof el;
      bool there = false;
      const w_rc_t rc = os_m::find_assoc(index, cvec_t(k.data(), k.size()), el, len, there);
      ASSERT_FALSE(rc.is_error()) << k.substr(0, 7) << ": " << rc;
      EXPECT_TRUE(there) << k.substr(0, 7);
    }
    commit();
  });
}

// A page one transaction added to a file takes the records of others before
// that transaction ends; its rollback must not give the page back under
// their committed records (they were lost from file scans, and the page was
// later formatted anew for another insert, whose record took their slot).
TEST_F(SmFile, AnAbortKeepsThePageItAddedWhenAnotherTransactionCommittedARecordOnIt) {
  env.run([&] {
    const std::string body(1000, 'r');
    begin();
    const stid_t fid = new_file();
    // The first page full, its last record on the second.
    rid_t last = new_rec(fid, "", body);
    const lpid_t first = last.pid;
    while (last.pid == first) last = new_rec(fid, "", body);
    commit();

    // a fills the second page and adds a third.
    begin();
    xct_t* a = xct_t::me();
    const lpid_t second = last.pid;
    rid_t added = new_rec(fid, "", body);
    while (added.pid == second) added = new_rec(fid, "", body);
    smthread_t::me()->detach_xct(a);

    // b puts a record on the page a added, and commits.
    begin();
    const rid_t kept = new_rec(fid, "", "kept");
    ASSERT_EQ(kept.pid, added.pid) << "the record did not go to the page a added";
    commit();

    smthread_t::me()->attach_xct(a);
    const w_rc_t aborted = os_m::abort_xct();
    ASSERT_FALSE(aborted.is_error()) << aborted;

    begin();
    EXPECT_TRUE(io_m::is_valid_page_of(kept.pid, fid.store)) << "the page was given back";
    int seen = 0;
    {
      scan_file_i scan(fid);
      pin_i* pin = nullptr;
      bool eof = false;
      for (;;) {
        const w_rc_t rc = scan.next(pin, 0, eof);
        ASSERT_FALSE(rc.is_error()) << rc;
        if (eof) break;
        if (pin->rid() == kept) ++seen;
      }
    }
    EXPECT_EQ(seen, 1) << "the file scan does not find the committed record";
    // New pages for more records leave it as it is.
    for (int i = 0; i < 30; ++i) new_rec(fid, "", body);
    EXPECT_EQ(SmFile::body(kept), "kept");
    commit();
  });
}


// ------------------------------------------------------ destroy_recs

// A file of n records of 300 bytes, about 26 to a page, committed; the
// rids and bodies in the order made (page after page).
std::vector<std::pair<rid_t, std::string>> filled_file(stid_t& fid, int n) {
  std::vector<std::pair<rid_t, std::string>> recs;
  EXPECT_FALSE(os_m::begin_xct().is_error());
  EXPECT_FALSE(os_m::create_file(kVol, fid, P::t_regular, serial_t::null, 0).is_error());
  for (int i = 0; i < n; ++i) {
    const std::string b = pattern(300, i);
    rid_t rid;
    EXPECT_FALSE(
        os_m::create_rec(fid, vec_t(), 0, vec_t(b.data(), b.size()), rid, serial_t::null).is_error());
    recs.emplace_back(rid, b);
  }
  EXPECT_FALSE(os_m::commit_xct().is_error());
  return recs;
}

// Whether a record lies at rid (a slot of a page still the file's).
bool holds_record(const stid_t& fid, const rid_t& rid) {
  if (!io_m::is_valid_page_of(rid.pid, fid.store)) return false;
  int len = 1;
  char c;
  return !file_m::read_rec(rid, 0, len, &c).is_error();
}

// Records the file has left (checked one by one): those of keep, with
// their bodies, and none of the others.
void expect_left(const stid_t& fid, const std::vector<std::pair<rid_t, std::string>>& recs,
                 const std::vector<bool>& keep) {
  for (size_t i = 0; i < recs.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(holds_record(fid, recs[i].first), keep[i]);
    if (keep[i]) {
      EXPECT_EQ(file_testing::record_body(recs[i].first), recs[i].second);
    }
  }
}

// Runs of records on one page share its fix; a page left without records
// leaves the file (its first page stays); records given out of page order
// or one page's split by another's are destroyed all the same; each
// destroyed record is locked EX, by its own lock or a covering one.
TEST_F(SmFile, DestroyRecsRemovesWhatIsGivenPageByPage) {
  struct Case {
    const char* name;
    bool (*goes)(size_t i, const rid_t& rid, const rid_t& first);
    bool reverse;
  } cases[] = {
      {"every third", [](size_t i, const rid_t&, const rid_t&) { return i % 3 == 0; }, false},
      {"every record", [](size_t, const rid_t&, const rid_t&) { return true; }, false},
      {"every record, backwards", [](size_t, const rid_t&, const rid_t&) { return true; }, true},
      {"the second page whole and one of the first",
       [](size_t i, const rid_t& rid, const rid_t& first) {
         return i == 1 || (!(rid.pid == first.pid) && rid.pid.page == first.pid.page + 1);
       },
       false},
      {"a tenth, backwards", [](size_t i, const rid_t&, const rid_t&) { return i % 10 == 4; }, true},
  };
  run_in_smthread([&] {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      stid_t fid;
      const auto recs = filled_file(fid, 200);
      ASSERT_GT(recs.back().first.pid.page, recs.front().first.pid.page + 3);
      std::vector<rid_t> gone;
      std::vector<bool> keep;
      for (size_t i = 0; i < recs.size(); ++i) {
        const bool g = c.goes(i, recs[i].first, recs[0].first);
        keep.push_back(!g);
        if (g) gone.push_back(recs[i].first);
      }
      if (c.reverse) std::reverse(gone.begin(), gone.end());
      begin();
      ASSERT_FALSE(os_m::destroy_recs(static_cast<int>(gone.size()), gone.data()).is_error());
      // Held on the record, or implied by the page's or file's lock the
      // record locks escalated to.
      for (const rid_t& r : gone) {
        lock_mode_t m = NL;
        ASSERT_FALSE(S::lm->query(lockid_t(r), m, xct()->tid(), true).is_error());
        EXPECT_EQ(m, EX);
      }
      commit();
      begin();
      expect_left(fid, recs, keep);
      // A page whose records all went is the file's no more, but for its
      // first page, which stays even when it holds no record.
      std::map<uint32_t, bool> emptied;  // page: every record of it went
      for (size_t i = 0; i < recs.size(); ++i) {
        const uint32_t pg = recs[i].first.pid.page;
        emptied[pg] = emptied.count(pg) == 0 ? !keep[i] : emptied[pg] && !keep[i];
      }
      for (const auto& [pg, empty] : emptied) {
        const bool first = pg == recs[0].first.pid.page;
        EXPECT_EQ(io_m::is_valid_page_of(lpid_t(fid, pg), fid.store), first || !empty) << pg;
      }
      commit();
    }
  });
}

// A slot without a record, given first, last or in the middle of a page's
// run, or a record given twice, fails the call with the slot's error and
// leaves every record, those of the pages before included; the
// transaction goes on. An abort after a whole call puts every record back.
TEST_F(SmFile, DestroyRecsIsAllOrNone) {
  run_in_smthread([&] {
    stid_t fid;
    const auto recs = filled_file(fid, 120);
    std::vector<rid_t> all;
    for (const auto& r : recs) all.push_back(r.first);
    rid_t empty = all[30];
    empty.slot = 200;
    std::vector<rid_t> first_bad = all, last_bad = all, mid_bad = all, twice = all;
    first_bad.insert(first_bad.begin(), empty);
    last_bad.push_back(empty);
    mid_bad.insert(mid_bad.begin() + 31, empty);
    twice.insert(twice.begin() + 60, all[59]);
    const std::vector<bool> every(recs.size(), true);
    for (const auto* given : {&first_bad, &last_bad, &mid_bad, &twice}) {
      begin();
      const w_rc_t rc = os_m::destroy_recs(static_cast<int>(given->size()), given->data());
      EXPECT_EQ(rc.err_num(), eBADSLOTNUMBER);
      expect_left(fid, recs, every);
      commit();
    }
    begin();
    ASSERT_FALSE(os_m::destroy_recs(static_cast<int>(all.size()), all.data()).is_error());
    expect_left(fid, recs, std::vector<bool>(recs.size(), false));
    ASSERT_FALSE(os_m::abort_xct().is_error());
    begin();
    expect_left(fid, recs, every);
    commit();
    EXPECT_EQ(os_m::destroy_recs(1, all.data()).err_num(), eNOTRANS);
  });
}

// After a crash a committed call stays whole, redone from the log alone
// (its pages never written); one cut off after its log was forced and its
// pages written is taken back whole, the pages it emptied included.
TEST_F(SmFile, DestroyRecsAcrossACrash) {
  for (const bool commits : {true, false}) {
    SCOPED_TRACE(commits ? "committed" : "cut off");
    stid_t fid;
    std::vector<std::pair<rid_t, std::string>> recs;
    std::vector<bool> keep;
    run_in_smthread([&] {
      recs = filled_file(fid, 150);
      ASSERT_FALSE(os_m::force_buffers().is_error());
      // Every third record, and the whole of the second page.
      std::vector<rid_t> gone;
      for (size_t i = 0; i < recs.size(); ++i) {
        const rid_t& r = recs[i].first;
        const bool g = i % 3 == 0 || r.pid.page == recs[0].first.pid.page + 1;
        keep.push_back(!commits || !g);
        if (g) gone.push_back(r);
      }
      begin();
      ASSERT_FALSE(os_m::destroy_recs(static_cast<int>(gone.size()), gone.data()).is_error());
      if (commits) {
        commit();
        return;
      }
      ASSERT_FALSE(os_m::sync_log().is_error());
      ASSERT_FALSE(os_m::force_buffers().is_error());
      xct_t::detach_from_me(xct_t::me());
    });
    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE(round);
      env.crash_and_remount();
      run_in_smthread([&] {
        begin();
        expect_left(fid, recs, keep);
        commit();
      });
    }
  }
}

}  // namespace smfile_tests
}  // namespace
