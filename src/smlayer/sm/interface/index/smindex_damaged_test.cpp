// Indexes a rollback or restart could not take back: an undo the index
// refused (a full volume in the middle of a split, an entry changed behind
// the key locks) leaves the index differing from its transactions' work, so
// the index is marked damaged, every later use is refused with eBADINDEX,
// the error log says so, and the mark outlives a crash and a clean restart
// until the index is destroyed. A refusal another transaction's change
// explains, without key locks, stays a passed-over undo. An abort through
// os_m whose B+-tree undo finds no page is held instead: the rest of its
// rollback waits for pages to come back to the volume, or for restart.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <sstream>
#include <string>

#include "base/sm_du_stats.h"
#include "btree/btree.h"
#include "file/dir.h"
#include "interface/scan_index.h"
#include "interface/sm.h"
#include "nbox.h"
#include "testing/refused_call_env.h"
#include "vec_t.h"
#include "xct/xct.h"

namespace {
namespace smindex_damaged_tests {

using refusal_testing::volume_full;
using S = smlevel_0;
using std::string;

cvec_t bytes(const string& s) { return cvec_t(s.data(), s.size()); }

string key(int i) {
  char b[16];
  std::snprintf(b, sizeof b, "k%04d", i);
  return b;
}

// Entry i of an R-tree: a small box of its own along the x axis.
nbox_t box(int i) {
  const int c[4] = {10 * i, 0, 10 * i + 5, 5};
  return nbox_t(2, c);
}

const string kElement(100, 'e');

// One index of one kind, reached through os_m by entry number.
struct index_t {
  os_m::ndx_t kind;
  stid_t stid;

  bool rtree() const { return kind == os_m::t_rtree; }
  static w_rc_t make(os_m::ndx_t kind, S::concurrency_t cc, vid_t vid, index_t& out) {
    out.kind = kind;
    if (kind == os_m::t_rtree) {
      return os_m::create_md_index(vid, kind, smlevel_3::t_regular, out.stid, 2);
    }
    return os_m::create_index(vid, kind, smlevel_3::t_regular, "b*100", cc, out.stid);
  }
  w_rc_t insert(int i) const {
    return rtree() ? os_m::create_md_assoc(stid, box(i), bytes(kElement))
                   : os_m::create_assoc(stid, bytes(key(i)), bytes(kElement));
  }
  w_rc_t remove(int i) const {
    return rtree() ? os_m::destroy_md_assoc(stid, box(i), bytes(kElement))
                   : os_m::destroy_assoc(stid, bytes(key(i)), bytes(kElement));
  }
  w_rc_t find(int i, bool& found) const {
    char el[200];
    uint32_t len = sizeof el;
    return rtree() ? os_m::find_md_assoc(stid, box(i), el, len, found)
                   : os_m::find_assoc(stid, bytes(key(i)), el, len, found);
  }
  // The first step of a scan over the whole index.
  w_rc_t scan_step() const {
    bool eof = false;
    if (rtree()) {
      const int all[4] = {-1000000, -1000000, 1000000, 1000000};
      scan_rt_i scan(stid, nbox_t::t_overlap, nbox_t(2, all), true, S::t_cc_none);
      nbox_t k(2);
      char el[200];
      uint32_t len = sizeof el;
      return scan.next(k, el, len, eof);
    }
    scan_index_i scan(stid, S::ge, cvec_t::neg_inf, S::le, cvec_t::pos_inf, false, S::t_cc_none);
    return scan.next(eof);
  }
  // A load from an empty record file.
  w_rc_t load(vid_t vid) const {
    stid_t file;
    W_DO(os_m::create_file(vid, file, smlevel_3::t_regular, serial_t::null, 0));
    sm_du_stats_t stats;
    return rtree() ? os_m::bulkld_md_index(stid, file, stats, 50, 120, nullptr)
                   : os_m::bulkld_index(stid, file, stats, false, false);
  }
  w_rc_t destroy() const {
    return rtree() ? os_m::destroy_md_index(stid) : os_m::destroy_index(stid);
  }
};

class DamagedIndex : public refused_testing::refused_call_test {
 protected:
  // Every use of index is refused as damaged; control, an index that the
  // rollback never touched, serves as before.
  void expect_refused(const index_t& index, const index_t& control) {
    env.run([&] {
      begin();
      bool found = false;
      EXPECT_EQ(index.find(1, found).err_num(), eBADINDEX);
      EXPECT_EQ(index.insert(100000).err_num(), eBADINDEX);
      EXPECT_EQ(index.remove(1).err_num(), eBADINDEX);
      EXPECT_EQ(index.scan_step().err_num(), eBADINDEX);
      EXPECT_EQ(index.load(env.vid).err_num(), eBADINDEX);
      SM_EXPECT_OK(control.find(1, found));
      EXPECT_TRUE(found);
      commit();
    });
  }

  // The whole check: refused now, after a clean restart and after a crash;
  // the error log named the index; destroying it is the way out.
  void expect_damaged_until_destroyed(const index_t& index, const index_t& control,
                                      size_t log_before) {
    const string log = env.errlog_text().substr(log_before);
    EXPECT_NE(log.find("marked damaged"), string::npos) << log;
    std::ostringstream name;
    name << index.stid;
    EXPECT_NE(log.find(name.str()), string::npos) << log;
    expect_refused(index, control);
    env.run([&] { SM_EXPECT_OK(os_m::sync_log()); });
    restart_clean();
    expect_refused(index, control);
    env.crash_and_remount();
    expect_refused(index, control);
    env.run([&] {
      begin();
      SM_EXPECT_OK(index.destroy());
      commit();
    });
  }

  void restart_clean() {
    env.stop(true);
    env.start();
    env.run([&] { env.mount_device(); });
  }

  index_t make(os_m::ndx_t kind, S::concurrency_t cc, int entries) {
    index_t index;
    env.run([&] {
      begin();
      SM_EXPECT_OK(index_t::make(kind, cc, env.vid, index));
      for (int i = 0; i < entries; ++i) SM_EXPECT_OK(index.insert(i));
      commit();
    });
    return index;
  }

  // The entries of the index, counted by a walk of its pages (which a
  // damaged index still allows).
  static uint64_t entry_count(const index_t& index) {
    sm_du_stats_t du;
    SM_EXPECT_OK(os_m::get_du_statistics(index.stid, du, false));
    return index.rtree() ? du.rtree.entry_cnt : du.btree.leaf_pg.entry_cnt;
  }

  // The number of entries an R-tree's root leaf holds: entries go in one by
  // one until the root splits.
  int rtree_leaf_capacity() {
    int capacity = 0;
    env.run([&] {
      begin();
      index_t probe;
      SM_EXPECT_OK(index_t::make(os_m::t_rtree, S::t_cc_none, env.vid, probe));
      for (int i = 0; i < 1000; ++i) {
        SM_EXPECT_OK(probe.insert(i));
        sm_du_stats_t du;
        SM_EXPECT_OK(os_m::get_du_statistics(probe.stid, du, false));
        if (du.rtree.leaf_pg_cnt > 1) {
          capacity = i;
          break;
        }
      }
      SM_EXPECT_OK(probe.destroy());
      commit();
    });
    EXPECT_GT(capacity, 10);
    return capacity;
  }

  // Leaves transaction `cut` attached to the calling thread with changes
  // whose undo needs a new page of the index: a B+-tree emptied of its
  // entries (its leaves unlinked and freed), or an R-tree whose one full
  // leaf gave up an entry that another transaction's entry took the place
  // of, so that putting it back splits the root.
  void changes_whose_undo_allocates(const index_t& index, int entries) {
    begin();
    if (index.rtree()) {
      SM_EXPECT_OK(index.remove(0));
      xct_t* first = xct_t::me();
      xct_t::detach_from_me(first);
      begin();
      SM_EXPECT_OK(index.insert(entries));
      commit();
      xct_t::attach_to_me(first);
    } else {
      for (int i = 0; i < entries; ++i) SM_EXPECT_OK(index.remove(i));
    }
  }
};

struct kind_case_t {
  const char* what;
  os_m::ndx_t kind;
  S::concurrency_t cc;
};

const kind_case_t kKinds[] = {
    {"B+-tree, no key locks", os_m::t_btree, S::t_cc_none},
    {"B+-tree, key-value locks", os_m::t_btree, S::t_cc_kvl},
    {"unique B+-tree, no key locks", os_m::t_uni_btree, S::t_cc_none},
    {"unique B+-tree, key-value locks", os_m::t_uni_btree, S::t_cc_kvl},
    {"R-tree", os_m::t_rtree, S::t_cc_none},
};

// An abort, or restart's undo of a transaction a crash cut off, whose undo
// meets a split it cannot make passes over that undo and goes on with the
// others, the transaction ends or restart comes up, and the index is
// damaged, whatever its kind and locking. The split finds a full volume
// (no page for it), or a log without room for its records beyond the room
// kept for the rollback's splits and the other transactions' reserve: the
// rollback is never refused a record, and records past the log's end would
// stop the store at every restart. (A B+-tree's abort on a full volume is
// held instead: the next tests.)
TEST_F(DamagedIndex, RollbackThatCouldNotPutAnEntryBack) {
  const int rtree_entries = rtree_leaf_capacity();
  for (const refusal_testing::kind_t refused :
       {volume_full, refusal_testing::rollback_split_log_full}) {
    for (const bool by_restart : {false, true}) {
      for (const kind_case_t& c : kKinds) {
        if (!by_restart && refused == volume_full && c.kind != os_m::t_rtree) continue;
        SCOPED_TRACE(std::string(c.what) + (by_restart ? ", restart" : ", abort") + ", " +
                     refused_testing::name(refused));
        const int entries = c.kind == os_m::t_rtree ? rtree_entries : 300;
        const index_t index = make(c.kind, c.cc, entries);
        const index_t control = make(c.kind, c.cc, 3);
        const size_t log_before = env.errlog_text().size();
        env.run([&] {
          changes_whose_undo_allocates(index, entries);
          if (by_restart) {
            SM_EXPECT_OK(os_m::sync_log());
            xct_t::detach_from_me(xct_t::me());
            return;
          }
          refusal_testing::scoped_t refusal(refused, 1);
          abort();
          EXPECT_TRUE(refusal.fired());
        });
        if (by_restart) {
          env.stop(false);
          refusal_testing::scoped_t refusal(refused, 1);
          env.start();
          EXPECT_TRUE(refusal.fired());
        }
        env.run([&] {
          if (by_restart) env.mount_device();
          // Every other entry is back.
          begin();
          EXPECT_EQ(entry_count(index),
                    static_cast<uint64_t>(entries - (index.rtree() ? 0 : 1)));
          commit();
        });
        expect_damaged_until_destroyed(index, control, log_before);
        if (::testing::Test::HasFailure()) return;
      }
    }
  }
}

// An abort through os_m whose B+-tree undo finds no page stops there and
// says so: the abort returns the refusal, the thread is free of the
// transaction, the tree is refused meanwhile, and with no page given back
// before it, restart, crash or clean, finishes the rollback: every entry is
// back and the tree serves again. When restart finds no page either, the
// tree stays damaged as before.
TEST_F(DamagedIndex, AbortWithoutPagesLeavesTheRestToRestart) {
  enum how_t { crash, clean, restart_refused };
  const int entries = 300;
  for (const how_t how : {crash, clean, restart_refused}) {
    for (const kind_case_t& c : kKinds) {
      if (c.kind == os_m::t_rtree) continue;
      SCOPED_TRACE(std::string(c.what) + (how == crash   ? ", crash"
                                          : how == clean ? ", clean restart"
                                                         : ", restart refused too"));
      const index_t index = make(c.kind, c.cc, entries);
      const index_t control = make(c.kind, c.cc, 3);
      const size_t log_before = env.errlog_text().size();
      env.run([&] {
        changes_whose_undo_allocates(index, entries);
        w_rc_t rc;
        {
          refusal_testing::scoped_t refusal(volume_full, 1);
          rc = os_m::abort_xct();
          EXPECT_TRUE(refusal.fired());
        }
        EXPECT_EQ(rc.err_num(), eOUTOFSPACE) << rc;
        EXPECT_EQ(xct_t::me(), nullptr);
      });
      const string log = env.errlog_text().substr(log_before);
      EXPECT_NE(log.find("waits for pages or restart"), string::npos) << log;
      // Until restart: refused, the other index serving. The aborting
      // transaction keeps its locks: behind key-value locks its removals
      // hold the index's store, and a use waits for them instead.
      env.run([&] {
        begin();
        xct_t::me()->set_timeout(200);
        const auto refused = [&](const w_rc_t& rc) {
          if (rc.err_num() == eBADINDEX) return true;
          return c.cc != S::t_cc_none && rc.err_num() == eLOCKTIMEOUT;
        };
        bool found = false;
        EXPECT_TRUE(refused(index.find(1, found)));
        EXPECT_TRUE(refused(index.insert(100000)));
        EXPECT_TRUE(refused(index.remove(1)));
        EXPECT_TRUE(refused(index.scan_step()));
        SM_EXPECT_OK(control.find(1, found));
        EXPECT_TRUE(found);
        commit();
      });
      env.run([&] { SM_EXPECT_OK(os_m::sync_log()); });
      if (how == clean) {
        restart_clean();
      } else {
        env.stop(false);
        refusal_testing::scoped_t refusal(volume_full, how == restart_refused ? 1 : 0);
        env.start();
        EXPECT_EQ(refusal.fired(), how == restart_refused);
        env.run([&] { env.mount_device(); });
      }
      if (how == restart_refused) {
        env.run([&] {
          begin();
          EXPECT_EQ(entry_count(index), static_cast<uint64_t>(entries - 1));
          commit();
        });
        expect_damaged_until_destroyed(index, control, log_before);
        if (::testing::Test::HasFailure()) return;
        continue;
      }
      env.run([&] {
        begin();
        EXPECT_EQ(entry_count(index), static_cast<uint64_t>(entries));
        for (const int i : {0, 1, entries / 2, entries - 1}) {
          bool found = false;
          SM_EXPECT_OK(index.find(i, found));
          EXPECT_TRUE(found) << i;
        }
        SM_EXPECT_OK(index.insert(100000));
        SM_EXPECT_OK(index.scan_step());
        SM_EXPECT_OK(index.destroy());
        SM_EXPECT_OK(control.destroy());
        commit();
      });
      if (::testing::Test::HasFailure()) return;
    }
  }
}

// The same on a volume that committed work really filled: a tree loaded
// in bulk (its leaves full), a file over the rest of the volume, then a
// transaction that removes every entry. Its rollback puts them back into
// leaves its splits leave half full, which needs more pages than the
// removal set free and the volume's undo reserve hold together. The abort
// reports the full volume and holds the index behind its locks; the commit
// that destroys the file gives the pages back, and the held abort, tried
// again there, puts every entry back and lets go of its locks at once. A
// crash after that finds the same.
TEST_F(DamagedIndex, AbortOnAVolumeFilledByCommittedWork) {
  const int n = 2000;
  const index_t index = make(os_m::t_btree, S::t_cc_kvl, 0);
  env.run([&] {
    begin();
    stid_t source;
    SM_EXPECT_OK(os_m::create_file(env.vid, source, smlevel_3::t_regular, serial_t::null, 0));
    for (int i = 0; i < n; ++i) {
      const string k = key(i);
      rid_t r;
      SM_EXPECT_OK(os_m::create_rec(source, vec_t(k.data(), k.size()), 0,
                                    vec_t(kElement.data(), kElement.size()), r, serial_t::null));
    }
    sm_du_stats_t stats;
    SM_EXPECT_OK(os_m::bulkld_index(index.stid, source, stats, false, false));
    SM_EXPECT_OK(os_m::destroy_file(source));
    commit();
    begin();
    stid_t file;
    SM_EXPECT_OK(os_m::create_file(env.vid, file, smlevel_3::t_regular, serial_t::null, 0));
    const string body(3000, 'x');
    w_rc_t rc;
    for (int records = 0; !rc.is_error() && records < 100000; ++records) {
      rid_t r;
      rc = os_m::create_rec(file, vec_t("", 0), 0, vec_t(body.data(), body.size()), r,
                            serial_t::null);
    }
    EXPECT_EQ(rc.err_num(), eOUTOFSPACE) << rc;
    commit();
    begin();
    for (int i = 0; i < n; ++i) SM_EXPECT_OK(index.remove(i));
    rc = os_m::abort_xct();
    EXPECT_EQ(rc.err_num(), eOUTOFSPACE) << rc;
    EXPECT_EQ(xct_t::me(), nullptr);
    // The aborting transaction's locks hold the index's store (its many
    // removals took it whole): a use waits.
    begin();
    xct_t::me()->set_timeout(200);
    bool found = false;
    EXPECT_EQ(index.find(1, found).err_num(), eLOCKTIMEOUT);
    SM_EXPECT_OK(os_m::destroy_file(file));
    commit();
    // Pages are back: the abort has finished, no restart needed.
    begin();
    xct_t::me()->set_timeout(200);
    const w_rc_t first = index.find(0, found);
    SM_EXPECT_OK(first);
    if (!first.is_error()) {
      EXPECT_EQ(entry_count(index), static_cast<uint64_t>(n));
      for (int i = 0; i < n; ++i) {
        SM_EXPECT_OK(index.find(i, found));
        EXPECT_TRUE(found) << i;
      }
    }
    commit();
    SM_EXPECT_OK(os_m::sync_log());
  });
  const string log = env.errlog_text();
  EXPECT_NE(log.find("waits for pages or restart"), string::npos) << log;
  env.crash_and_remount();
  env.run([&] {
    begin();
    EXPECT_EQ(entry_count(index), static_cast<uint64_t>(n));
    for (int i = 0; i < n; ++i) {
      bool found = false;
      SM_EXPECT_OK(index.find(i, found));
      EXPECT_TRUE(found) << i;
    }
    SM_EXPECT_OK(index.insert(n));
    commit();
  });
  EXPECT_EQ(env.errlog_text().find("refused until it is rebuilt"), string::npos);
}

// A held abort is tried again at the end of a transaction that gave pages
// back to a volume, and only then: a commit that frees nothing leaves it
// held; a try that still finds no page holds it again (and says so once
// more); the next return of pages lets it finish, its entries back and its
// locks gone, without a restart.
TEST_F(DamagedIndex, HeldAbortIsTriedAgainWhenPagesComeBack) {
  const int entries = 300;
  for (const kind_case_t& c : kKinds) {
    if (c.kind == os_m::t_rtree) continue;
    SCOPED_TRACE(c.what);
    // Two committed files whose destruction gives pages back later.
    stid_t spare[2];
    env.run([&] {
      begin();
      for (stid_t& f : spare) {
        SM_EXPECT_OK(os_m::create_file(env.vid, f, smlevel_3::t_regular, serial_t::null, 0));
        rid_t r;
        SM_EXPECT_OK(os_m::create_rec(f, vec_t("", 0), 0, vec_t(kElement.data(), kElement.size()), r,
                                      serial_t::null));
      }
      commit();
    });
    const index_t index = make(c.kind, c.cc, entries);
    const size_t log_before = env.errlog_text().size();
    const auto held_messages = [&] {
      const string log = env.errlog_text().substr(log_before);
      int n = 0;
      for (size_t at = log.find("waits for pages or restart"); at != string::npos;
           at = log.find("waits for pages or restart", at + 1))
        ++n;
      return n;
    };
    // Refused, or waiting behind the held transaction's locks.
    const auto expect_held = [&] {
      begin();
      xct_t::me()->set_timeout(200);
      bool found = false;
      const int err = index.find(1, found).err_num();
      EXPECT_TRUE(err == eBADINDEX || (c.cc != S::t_cc_none && err == eLOCKTIMEOUT)) << err;
      commit();
    };
    env.run([&] {
      changes_whose_undo_allocates(index, entries);
      {
        refusal_testing::scoped_t refusal(volume_full, 1);
        EXPECT_EQ(os_m::abort_xct().err_num(), eOUTOFSPACE);
        EXPECT_TRUE(refusal.fired());
      }
      expect_held();  // its commit frees nothing
      EXPECT_EQ(held_messages(), 1);
      begin();
      SM_EXPECT_OK(os_m::destroy_file(spare[0]));
      {
        refusal_testing::scoped_t refusal(volume_full, 1);
        commit();
        EXPECT_TRUE(refusal.fired());
      }
      EXPECT_EQ(held_messages(), 2);
      expect_held();
      begin();
      SM_EXPECT_OK(os_m::destroy_file(spare[1]));
      commit();
      begin();
      xct_t::me()->set_timeout(200);
      EXPECT_EQ(entry_count(index), static_cast<uint64_t>(entries));
      for (const int i : {0, 1, entries / 2, entries - 1}) {
        bool found = false;
        SM_EXPECT_OK(index.find(i, found));
        EXPECT_TRUE(found) << i;
      }
      SM_EXPECT_OK(index.insert(100000));
      SM_EXPECT_OK(index.scan_step());
      commit();
      EXPECT_EQ(held_messages(), 2);
      SM_EXPECT_OK(os_m::sync_log());
    });
    // Nothing is left for restart: a crash finds the tree as it was.
    env.crash_and_remount();
    env.run([&] {
      begin();
      EXPECT_EQ(entry_count(index), static_cast<uint64_t>(entries + 1));
      SM_EXPECT_OK(index.destroy());
      commit();
    });
    if (::testing::Test::HasFailure()) return;
  }
}

// A unique key another transaction took while this one had removed it:
// without key locks that is another transaction's right, and the undo is
// passed over with the index in use; behind key-value locks no other
// transaction could have, so the index is damaged. (The change behind the
// locks is made in the tree directly, as a fault would.)
TEST_F(DamagedIndex, UniqueKeyTakenWhileRemoved) {
  for (const S::concurrency_t cc : {S::t_cc_none, S::t_cc_kvl}) {
    const bool locked = cc != S::t_cc_none;
    SCOPED_TRACE(locked ? "key-value locks" : "no key locks");
    const index_t index = make(os_m::t_uni_btree, cc, 3);
    const index_t control = make(os_m::t_uni_btree, cc, 3);
    const size_t log_before = env.errlog_text().size();
    env.run([&] {
      begin();
      SM_EXPECT_OK(index.remove(1));
      xct_t* first = xct_t::me();
      xct_t::detach_from_me(first);
      begin();
      sdesc_t* sd = nullptr;
      SM_EXPECT_OK(smlevel_3::dir->access(stpgid_t(index.stid), sd, IX));
      const key_type_s kc = key_type_s(key_type_s::b, 1, 100);
      SM_EXPECT_OK(btree_m::insert(sd->root(), 1, &kc, true, S::t_cc_none, bytes(key(1)),
                                   bytes("other"), 50));
      commit();
      xct_t::attach_to_me(first);
      abort();
    });
    const string log = env.errlog_text().substr(log_before);
    EXPECT_NE(log.find("could not be undone"), string::npos) << log;
    if (locked) {
      expect_damaged_until_destroyed(index, control, log_before);
    } else {
      EXPECT_EQ(log.find("marked damaged"), string::npos) << log;
      env.run([&] {
        begin();
        char el[200];
        uint32_t len = sizeof el;
        bool found = false;
        SM_EXPECT_OK(os_m::find_assoc(index.stid, bytes(key(1)), el, len, found));
        EXPECT_TRUE(found);
        EXPECT_EQ(string(el, len), "other");
        SM_EXPECT_OK(index.insert(7));
        commit();
      });
    }
  }
}

}  // namespace smindex_damaged_tests
}  // namespace
