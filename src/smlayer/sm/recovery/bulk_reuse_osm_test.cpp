// A bulk statement rolled back (a load into a table, a new insert file, an
// index built from a temporary key file), its space taken by committed work
// on another table with a B+-tree index, then a crash: every committed row
// comes back, and the index and the scan agree.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "btree/btree.h"
#include "btree/btree_p.h"
#include "btree/btree_util.h"
#include "buffer/bf.h"
#include "interface/pin.h"
#include "interface/scan.h"
#include "interface/scan_index.h"
#include "interface/sm.h"
#include "log/log.h"
#include "recovery/chkpt.h"
#include "sort/sort.h"
#include "testing/bulk_table.h"
#include "testing/sm_test_env.h"
#include "testing/sorted_map.h"
#include "vec_t.h"
#include "volume/io.h"
#include "w_endian.h"
#include "xct/xct.h"

namespace {

using std::string;

using bulk_testing::key_of;
using bulk_testing::row;

#define OK(expr)                                                 \
  do {                                                           \
    const w_rc_t rc_ = (expr);                                   \
    ASSERT_FALSE(rc_.is_error()) << #expr << " failed: " << rc_; \
  } while (0)

constexpr int kClients = 3;

// The table (a file of rows and a B+-tree from key to record id) and its
// rows.
struct table_t : bulk_testing::table_t {
  // Committed rows, by client: each has keys of its own. A sorted vector,
  // for the transactions pick a row by its rank.
  sm_testing::sorted_map<uint32_t, std::pair<uint32_t, rid_t>> rows[kClients];
  // The same rows' keys by record id (rid_bytes), for the check of a new
  // record's id against every committed row.
  std::multimap<string, uint32_t> by_rid[kClients];
};

class bulk_reuse_t {
 public:
  bulk_reuse_t(sm_testing::sm_env& env, uint32_t seed) : _env(env), _rng(seed) {}

  void make_table() {
    OK(os_m::begin_xct());
    OK(bulk_testing::create_table(_env.vid, _t));
    OK(os_m::create_file(_env.vid, _other, smlevel_3::t_regular, serial_t::null, 0));
    OK(os_m::commit_xct());
    for (int i = 0; i < 4; ++i) ASSERT_NO_FATAL_FAILURE(dml_txn(30));
  }

  // One transaction of n inserts, updates and deletes, committed unless
  // the volume is full (the bulk statement took the space): then aborted.
  // It changes its client's rows in place and undoes them when aborted
  // (copies of the model for each transaction took most of the test's own
  // time); its changes of record ids stay apart from the committed ones,
  // which the other clients check their inserts against, until it commits.
  void dml_txn(int n, int client = 0) {
    OK(os_m::begin_xct());
    auto& rows = _t.rows[client];
    std::vector<std::pair<uint32_t, std::optional<std::pair<uint32_t, rid_t>>>> undo;
    std::multimap<string, uint32_t> added;          // its inserts' record ids
    std::set<std::pair<string, uint32_t>> removed;  // committed ones it deleted
    const auto refused = [&](const w_rc_t& rc) {
      if (rc.is_error() && (rc.err_num() == eOUTOFSPACE || rc.err_num() == eOUTOFLOGSPACE ||
                            rc.err_num() == eDEADLOCK || rc.err_num() == eLOCKTIMEOUT)) {
        EXPECT_FALSE(os_m::abort_xct().is_error());
        for (auto u = undo.rbegin(); u != undo.rend(); ++u) {
          if (u->second) {
            rows[u->first] = *u->second;
          } else {
            rows.erase(u->first);
          }
        }
        return true;
      }
      return false;
    };
    for (int i = 0; i < n; ++i) {
      const uint32_t what = _rng() % 10;
      if (what < 5 || rows.empty()) {
        const uint32_t k = uint32_t(client) * 1000000 + _next_key[client]++;
        const uint32_t v = _rng();
        rid_t rid;
        const w_rc_t rc = bulk_testing::insert_row(_t, k, v, 40 + _rng() % 200, rid);
        if (refused(rc)) return;
        OK(rc);
        const string taken = bulk_testing::rid_bytes(rid);
        const auto took = [&](uint32_t ok) {
          ADD_FAILURE() << "insert of key " << k << " took the record id " << rid
                        << " of committed key " << ok;
        };
        for (int c = 0; c < kClients; ++c) {
          const auto same = _t.by_rid[c].equal_range(taken);
          for (auto it = same.first; it != same.second; ++it) {
            const uint32_t ok = it->second;
            if (c == client && removed.count({taken, ok})) continue;  // deleted by this one
            if (c != client && _committing[c] && !_t.rows[c].count(ok)) {
              continue;  // deleted by a commit under way
            }
            took(ok);
          }
        }
        const auto own = added.equal_range(taken);
        for (auto it = own.first; it != own.second; ++it) took(it->second);
        const auto was = rows.find(k);
        undo.emplace_back(k, was == rows.end() ? std::nullopt : std::optional(was->second));
        rows[k] = {v, rid};
        added.emplace(taken, k);
      } else {
        const auto it = rows.begin() + _rng() % rows.size();
        const uint32_t k = it->first;
        const rid_t rid = it->second.second;
        if (what < 8) {
          const uint32_t v = _rng();
          const w_rc_t rc = bulk_testing::update_row(rid, v);
          if (refused(rc)) return;
          OK(rc);
          undo.emplace_back(k, it->second);
          it->second.first = v;
        } else {
          const w_rc_t rc = bulk_testing::delete_row(_t, k, rid);
          if (refused(rc)) return;
          OK(rc);
          const string gone = bulk_testing::rid_bytes(rid);
          if (!erase_entry(added, gone, k)) removed.emplace(gone, k);
          undo.emplace_back(k, it->second);
          rows.erase(it);
        }
      }
    }
    // The commit may let other threads run before the model takes it: the
    // rows it deletes are free for them from its lock release on, and its
    // client's rows are already those after the commit.
    _committing[client] = true;
    OK(os_m::commit_xct());
    for (const auto& [gone, k] : removed) erase_entry(_t.by_rid[client], gone, k);
    _t.by_rid[client].insert(added.begin(), added.end());
    _committing[client] = false;
  }

  // Takes the entry of key k under the record id rid out of ids; whether
  // there was one.
  static bool erase_entry(std::multimap<string, uint32_t>& ids, const string& rid, uint32_t k) {
    const auto same = ids.equal_range(rid);
    for (auto m = same.first; m != same.second; ++m) {
      if (m->second == k) {
        ids.erase(m);
        return true;
      }
    }
    return false;
  }

  // The bulk statement on one thread, committed work on the table on
  // another until a few transactions after the statement's rollback.
  void bulk_concurrent() {
    bool done = false;
    std::vector<std::unique_ptr<fn_smthread>> threads;
    for (int c = 0; c < kClients; ++c) {
      threads.push_back(std::make_unique<fn_smthread>(
          [this, c, &done] {
            int after = 0;
            while (!done || after < 4) {
              ASSERT_NO_FATAL_FAILURE(dml_txn(5 + int(_rng() % 30), c));
              if (done) ++after;
              sthread_t::me()->yield();
            }
          },
          "dml"));
    }
    fn_smthread bulk(
        [&] {
          if (_rng() % 3 == 0) {
            dropped_index();
          } else {
            bulk_rolled_back(false);
          }
          done = true;
        },
        "bulk");
    W_COERCE(bulk.fork());
    for (auto& t : threads) W_COERCE(t->fork());
    W_COERCE(bulk.wait());
    for (auto& t : threads) W_COERCE(t->wait());
  }

  // A large index made and committed, then dropped: its space goes back.
  void dropped_index() {
    stid_t index;
    OK(os_m::begin_xct());
    const w_rc_t made =
        os_m::create_index(_env.vid, os_m::t_uni_btree, smlevel_3::t_regular, "u4", index);
    if (made.is_error() && (made.err_num() == eOUTOFSPACE || made.err_num() == eOUTOFLOGSPACE)) {
      OK(os_m::abort_xct());
      return;
    }
    OK(made);
    const int n = 2000 + static_cast<int>(_rng() % 6000);
    const string e(200, 'e');
    for (int i = 0; i < n; ++i) {
      const string k = key_of(uint32_t(_rng()));
      const w_rc_t rc =
          os_m::create_assoc(index, cvec_t(k.data(), k.size()), cvec_t(e.data(), e.size()));
      if (rc.is_error() && rc.err_num() == eDUPLICATE) continue;
      if (rc.is_error() && (rc.err_num() == eOUTOFSPACE || rc.err_num() == eOUTOFLOGSPACE)) {
        OK(os_m::abort_xct());
        return;
      }
      OK(rc);
      if (i % 16 == 0) sthread_t::me()->yield();
    }
    OK(os_m::commit_xct());
    OK(os_m::begin_xct());
    OK(os_m::destroy_index(index));
    OK(os_m::commit_xct());
  }

  // The bulk statement (until the volume is full, or shorter), its
  // transaction interleaved with committed work on the table when asked,
  // then rolled back; more committed work follows then.
  void bulk_rolled_back(bool interleave, bool cut_off = false) {
    const int kind = static_cast<int>(_rng() % 4);
    OK(os_m::begin_xct());
    xct_t* bulk = xct_t::me();
    stid_t into = _other;
    stid_t keys, index;
    if (kind == 0) {
      OK(os_m::set_store_property(_other, smlevel_3::t_insert_file));
    } else if (kind == 1) {
      const w_rc_t rc =
          os_m::create_file(_env.vid, into, smlevel_3::t_insert_file, serial_t::null, 0);
      if (rc.is_error() && rc.err_num() == eOUTOFSPACE) {
        OK(os_m::abort_xct());
        return;
      }
      OK(rc);
    } else {
      // An index build: keys into a temporary file, sorted (kind 3) into
      // another, loaded into a new index.
      w_rc_t rc = os_m::create_file(_env.vid, keys, smlevel_3::t_temporary, serial_t::null, 0);
      if (!rc.is_error()) {
        rc = os_m::create_index(_env.vid, os_m::t_uni_btree, smlevel_3::t_regular, "u4", index);
      }
      if (rc.is_error() && rc.err_num() == eOUTOFSPACE) {
        OK(os_m::abort_xct());
        return;
      }
      OK(rc);
      into = keys;
    }
    const int records = _rng() % 2 ? 1000000 : 500 + static_cast<int>(_rng() % 3000);
    {
      append_file_i app(into);
      for (int i = 0; i < records; ++i) {
        const string b = row(uint32_t(i), uint32_t(i), 100 + _rng() % 400);
        rid_t rid;
        w_rc_t rc;
        if (kind >= 2) {
          const string h = key_of(kind == 3 ? uint32_t(_rng()) : uint32_t(i));
          rc = app.create_rec(cvec_t(h.data(), h.size()), 0, vec_t(b.data(), 8), rid);
        } else {
          rc = app.create_rec(cvec_t(), 0, vec_t(b.data(), b.size()), rid);
        }
        if (rc.is_error() && (rc.err_num() == eOUTOFSPACE || rc.err_num() == eOUTOFLOGSPACE)) break;
        OK(rc);
        if (!interleave) {
          if (i % 16 == 0) sthread_t::me()->yield();
        } else if (_rng() % 200 == 0) {
          xct_t::detach_from_me(bulk);
          ASSERT_NO_FATAL_FAILURE(dml_txn(5 + int(_rng() % 20)));
          xct_t::attach_to_me(bulk);
        }
      }
    }
    if (kind >= 2) {
      stid_t sorted = keys;
      w_rc_t rc;
      if (kind == 3) {
        key_info_t ki;
        ki.type = sortorder::kt_b;
        ki.where = key_info_t::t_hdr;
        ki.length = 0;
        rc = os_m::sort_file(keys, _env.vid, sorted, smlevel_3::t_temporary, ki, 3, false, true,
                             serial_t::null, false);
      }
      if (!rc.is_error()) {
        sm_du_stats_t stats;
        rc = os_m::bulkld_index(index, sorted, stats, true, false);
        if (!rc.is_error()) rc = os_m::destroy_file(sorted);
      }
      if (rc.is_error()) {
        EXPECT_TRUE(rc.err_num() == eOUTOFSPACE || rc.err_num() == eOUTOFLOGSPACE ||
                    rc.err_num() == eDUPLICATE)
            << rc;
      }
    }
    if (interleave && _rng() % 3 == 0) {
      xct_t::detach_from_me(bulk);
      ASSERT_NO_FATAL_FAILURE(dml_txn(10));
      xct_t::attach_to_me(bulk);
    }
    if (cut_off) {
      // Left running: the crash comes next and restart rolls it back.
      xct_t::detach_from_me(bulk);
      return;
    }
    OK(os_m::abort_xct());
    if (!interleave) return;
    const int after = 1 + static_cast<int>(_rng() % 6);
    for (int i = 0; i < after; ++i) ASSERT_NO_FATAL_FAILURE(dml_txn(10 + int(_rng() % 60)));
  }

  // Every committed row by a scan of the file and by the index, and
  // nothing more.
  void check(const char* when) {
    SCOPED_TRACE(when);
    OK(os_m::begin_xct());
    std::map<uint32_t, uint32_t> want;
    for (const auto& rows : _t.rows) {
      for (const auto& [k, vr] : rows) want[k] = vr.first;
    }
    EXPECT_EQ(bulk_testing::table_differs(_t, want), "");
    OK(os_m::commit_xct());
  }

 private:
  sm_testing::sm_env& _env;
  std::mt19937 _rng;
  table_t _t;
  stid_t _other;
  uint32_t _next_key[kClients] = {1, 1, 1};
  bool _committing[kClients] = {};
};

// Seeds of a few runs each of the shapes (a longer series of seeds, run by
// hand, found the losses this guards against in about one seed of 50); one
// test a seed, so that they run side by side.
class BulkReuse : public testing::TestWithParam<uint32_t> {};

TEST_P(BulkReuse, CommittedRowsSurviveACrashAfterARolledBackBulkStatement) {
  const uint32_t seed = GetParam();
  SCOPED_TRACE("seed " + std::to_string(seed));
  sm_testing::sm_env env;
  env.options["sm_bufpoolsize"] = "256";
  env.options["sm_logsize"] = "32768";
  env.options["sm_backgroundflush"] = seed % 3 ? "yes" : "no";
  env.start();
  env.make_volume();
  bulk_reuse_t w(env, seed);
  env.run([&] {
    ASSERT_NO_FATAL_FAILURE(w.make_table());
    if (seed % 2) smlevel_1::chkpt->take();
    ASSERT_NO_FATAL_FAILURE(w.bulk_rolled_back(true));
    if (seed % 4 == 3) smlevel_1::chkpt->take();
    ASSERT_NO_FATAL_FAILURE(w.bulk_concurrent());
    ASSERT_NO_FATAL_FAILURE(w.bulk_concurrent());
    ASSERT_NO_FATAL_FAILURE(w.check("before any crash"));
  });
  env.crash_and_remount();
  env.run([&] { ASSERT_NO_FATAL_FAILURE(w.check("after a crash")); });
  // Cut off by a crash: restart's rollback gives the space back, and
  // committed work after it takes it.
  env.run([&] { ASSERT_NO_FATAL_FAILURE(w.bulk_rolled_back(true, true)); });
  env.crash_and_remount();
  env.run([&] {
    for (int i = 0; i < 6; ++i) ASSERT_NO_FATAL_FAILURE(w.dml_txn(40));
  });
  env.crash_and_remount();
  env.run([&] {
    ASSERT_NO_FATAL_FAILURE(
        w.check("after the restart that rolled the cut-off statement back and a crash"));
  });
  env.crash_and_remount();
  env.run([&] { ASSERT_NO_FATAL_FAILURE(w.check("after one more crash")); });
}

INSTANTIATE_TEST_SUITE_P(Seeds, BulkReuse, testing::Range(150u, 170u));

}  // namespace

// An index load rolled back gives its store number back; a regular file
// that takes the number keeps its flags through a crash whose redo replays
// the load's purge of the index root (the root never written, the store's
// node page written after the file's creation): the file's changes stay
// logged, and its committed records come back after the next crash.
TEST(BulkReuseStore, AFileOnTheStoreNumberOfARolledBackIndexLoadStaysLoggedAfterACrash) {
  sm_testing::sm_env env;
  env.options["sm_backgroundflush"] = "no";
  env.start();
  env.make_volume();
  stid_t tree, file;
  env.run([&] {
    OK(os_m::begin_xct());
    stid_t keys, sorted;
    OK(os_m::create_file(env.vid, keys, smlevel_3::t_temporary, serial_t::null, 0));
    OK(os_m::create_index(env.vid, os_m::t_btree, smlevel_3::t_regular, "u4", tree));
    for (uint32_t i = 0; i < 500; ++i) {
      uint8_t key[4];
      w_be::store32(key, i * 7919u);
      rid_t rid;
      OK(os_m::create_rec(keys, vec_t(key, 4), 0, vec_t("body", 4), rid, serial_t::null));
    }
    key_info_t k;
    k.type = sortorder::kt_b;
    k.where = key_info_t::t_hdr;
    k.length = 0;
    OK(os_m::sort_file(keys, env.vid, sorted, smlevel_3::t_temporary, k, 3, true, true,
                       serial_t::null, false));
    sm_du_stats_t stats;
    OK(os_m::bulkld_index(tree, sorted, stats, true, false));
    OK(os_m::abort_xct());

    // Files take the free store numbers lowest first, the index's among them.
    OK(os_m::begin_xct());
    for (int i = 0; i < 8 && file.store != tree.store; ++i) {
      OK(os_m::create_file(env.vid, file, smlevel_3::t_regular, serial_t::null, 0));
    }
    OK(os_m::commit_xct());
    ASSERT_EQ(file.store, tree.store) << "the file did not take the index's store number";
    // The node page reaches the disk with the file's creation on it.
    OK(bf_m::force_store(stid_t(env.vid, 0)));
  });
  env.crash_and_remount();
  std::vector<rid_t> rids;
  env.run([&] {
    OK(os_m::begin_xct());
    smlevel_3::sm_store_property_t property;
    OK(os_m::get_store_property(file, property));
    EXPECT_EQ(property, smlevel_3::t_regular);
    for (int i = 0; i < 20; ++i) {
      const string body = "row " + std::to_string(i) + string(1000, 'r');  // a few pages
      rid_t rid;
      OK(os_m::create_rec(file, vec_t(), 0, vec_t(body.data(), body.size()), rid,
                          serial_t::null));
      rids.push_back(rid);
    }
    OK(os_m::commit_xct());
  });
  env.crash_and_remount();
  env.run([&] {
    OK(os_m::begin_xct());
    for (size_t i = 0; i < rids.size(); ++i) {
      pin_i pin;
      const w_rc_t rc = pin.pin(rids[i], 0);
      ASSERT_FALSE(rc.is_error()) << "committed record " << i << " lost: " << rc;
      EXPECT_EQ(string(pin.body(), pin.length()), "row " + std::to_string(i) + string(1000, 'r'));
    }
    OK(os_m::commit_xct());
  });
}

// A page an index load formats in a step that then fails is rolled back
// with the thread's logging off, as the load fills its pages. The undo of
// the format is logged and compensated all the same, also when the format
// has left the log's buffer by then (the log written out past it) and the
// load's clean-up logs more after it: the transaction's abort
// does not undo it a second time (that removed the header slot of a page
// left without slots, and the process stopped).
TEST(BulkReuseStore, ALoadStepRolledBackWithLoggingOffIsNotUndoneAgainByTheAbort) {
  sm_testing::sm_env env;
  env.options["sm_backgroundflush"] = "no";
  env.start();
  env.make_volume();
  env.run([&] {
    OK(os_m::begin_xct());
    stid_t index;
    OK(os_m::create_index(env.vid, os_m::t_uni_btree, smlevel_3::t_regular, "u4", index));
    lpid_t root;
    OK(io_m::first_page(index, root));
    OK(btree_m::purge(root, true, true));
    lpid_t pid;
    OK(io_m::alloc_pages(index, root, 1, &pid, true, NL, true));
    {
      xct_log_switch_t off(xct_t::OFF);
      btree_util::compensated_t step;
      {
        xct_log_switch_t on(xct_t::ON);
        btree_p page;
        OK(page.fix(pid, LATCH_EX, page_p::t_virgin, btree_m::bulk_loaded_store_type));
        OK(page.set_hdr(root.page, 1, 0, 0));
        ASSERT_EQ(page.nslots(), 1);
      }
      xct_t::me()->flush_logbuf();
      OK(smlevel_0::log->flush_all());
      EXPECT_EQ(step.end(RC(eOUTOFLOGSPACE)).err_num(), eOUTOFLOGSPACE);
      page_p page;
      smlevel_0::store_flag_t flags = smlevel_0::st_bad;
      OK(page.fix(pid, page_p::t_any_p, LATCH_SH, 0, flags));
      EXPECT_EQ(page.nslots(), 0);  // the format taken back
    }
    // The failed load's clean-up logs after the step: the purge frees the
    // page again.
    OK(btree_m::purge(root, false, false));
    OK(os_m::abort_xct());
    OK(os_m::begin_xct());
    OK(os_m::create_index(env.vid, os_m::t_uni_btree, smlevel_3::t_regular, "u4", index));
    const string e(200, 'e');
    for (uint32_t i = 0; i < 500; ++i) {
      const string k = bulk_testing::key_of(i);
      OK(os_m::create_assoc(index, cvec_t(k.data(), k.size()), cvec_t(e.data(), e.size())));
    }
    OK(os_m::commit_xct());
  });
  env.crash_and_remount();
}
