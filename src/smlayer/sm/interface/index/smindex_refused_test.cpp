// Index calls that the log or the volume refuses part-way, in regular and
// temporary indexes: a refused R-tree or B+-tree insertion or removal
// fails with the refusal and leaves every entry as it was, whatever
// structure change (split, reinsertion, growth, unlink) it was in; the
// transaction goes on and commits what it did before and after.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <utility>

#include "base/sm_du_stats.h"
#include "interface/scan_index.h"
#include "interface/sm.h"
#include "nbox.h"
#include "testing/refused_call_env.h"
#include "testing/scan_test_util.h"
#include "vec_t.h"

namespace {
namespace smindex_refused_tests {

using refused_testing::kind_t;
using refused_testing::log_full;
using refused_testing::volume_full;

using P = smlevel_3;
using S = smlevel_0;

struct case_t {
  P::sm_store_property_t prop;
  kind_t kind;
};

std::string what(const case_t& c) {
  return std::string(c.prop == P::t_temporary ? "temporary, " : "regular, ") +
         refused_testing::name(c.kind);
}

const case_t kCases[] = {
    {P::t_regular, log_full},
    {P::t_regular, volume_full},
    {P::t_temporary, log_full},
    {P::t_temporary, volume_full},
};

// tag, then n, then pad bytes of fill; built piece by piece, as "e" +
// std::to_string(n) draws a false -Wrestrict from GCC 12 at -O3.
std::string tagged(char tag, uint64_t n, size_t pad = 0, char fill = ' ') {
  std::string s(1, tag);
  s += std::to_string(n);
  s.append(pad, fill);
  return s;
}

class RefusedIndexCall : public refused_testing::refused_call_test {
 protected:
  // Every change of a regular index logs several records: every 10th
  // change meets a refusal at each of its passes in turn, the others at
  // one, and every 20th is checked. Other changes reach the point only
  // when they allocate (in a temporary index only allocations are logged),
  // which is seldom: each meets every pass, and each refusal is checked.
  // Returns the number of refusals.
  static int sweep_change(const case_t& c, int change, const std::function<w_rc_t()>& call,
                          const std::function<void()>& same) {
    const bool seldom = c.kind == volume_full || c.prop == P::t_temporary;
    const bool every_pass = seldom || change % 10 == 0;
    const bool check = seldom || change % 20 == 0;
    SCOPED_TRACE("change " + std::to_string(change));
    return sweep(c.kind, every_pass ? 1 : 1 + change % 11, !every_pass, call, [&] {
      if (check) same();
    });
  }
  static bool seldom(const case_t& c) { return c.kind == volume_full || c.prop == P::t_temporary; }
};

// ------------------------------------------------------------ R-trees

using entry_t = std::pair<std::vector<int>, std::string>;

nbox_t box_of(const std::vector<int>& c) { return nbox_t(2, c.data()); }

// Every entry of the tree, read by a scan over all of it.
std::set<entry_t> rtree_entries(const stid_t& index) {
  std::set<entry_t> out;
  const int all[4] = {-100000, -100000, 100000, 100000};
  scan_rt_i scan(index, nbox_t::t_overlap, nbox_t(2, all), true, S::t_cc_none);
  for (;;) {
    nbox_t key(2);
    char el[300];
    uint32_t len = sizeof el;
    bool eof = false;
    const w_rc_t rc = scan.next(key, el, len, eof);
    EXPECT_FALSE(rc.is_error()) << rc;
    if (rc.is_error() || eof) break;
    out.insert({{key.bound(0), key.bound(1), key.bound(2), key.bound(3)}, std::string(el, len)});
  }
  return out;
}

// An R-tree insertion refused at any of its steps (a split of a leaf or of
// the root, a forced reinsertion, the growth of the bounds above, the
// entry's own record) leaves no entry behind and loses none: the entry
// once refused is not in the tree, later inserted for good, and at the end
// the tree holds exactly what the inserts that returned put in it. (An
// entry refused by the log stayed in its leaf unlogged; a temporary tree
// that ran out of pages in a split lost entries.)
TEST_F(RefusedIndexCall, RtreeInsertLeavesTheTreeAsItWas) {
  for (const case_t& c : kCases) {
    SCOPED_TRACE(what(c));
    env.run([&] {
      begin();
      stid_t index;
      SM_EXPECT_OK(os_m::create_md_index(env.vid, os_m::t_rtree, c.prop, index, 2));
      commit();
      std::mt19937 rng(7);
      std::set<entry_t> model;
      int refusals = 0;
      begin();
      for (int i = 0, failed = sm_testing::failures(); i < 1000 && sm_testing::failures() == failed;
           ++i) {
        const int x = static_cast<int>(rng() % 2000), y = static_cast<int>(rng() % 2000);
        const std::vector<int> b = {x, y, x + static_cast<int>(rng() % 40),
                                    y + static_cast<int>(rng() % 40)};
        const std::string el = tagged('e', i, 200, 'e');
        const auto insert = [&] {
          return os_m::create_md_assoc(index, box_of(b), cvec_t(el.data(), el.size()));
        };
        // Nothing of a refused insert stays, nothing else goes.
        refusals += sweep_change(c, i, insert, [&] { EXPECT_EQ(rtree_entries(index), model); });
        model.insert({b, el});
        if (i % 100 == 99) {
          commit();
          begin();
        }
      }
      EXPECT_EQ(rtree_entries(index), model);
      commit();
      begin();
      EXPECT_EQ(rtree_entries(index), model);
      rtree_stats_t st;
      SM_EXPECT_OK(os_m::rtree_stats(index, st, 0, nullptr, true));
      // Every entry is found where the bounds above it lead.
      for (const entry_t& e : model) {
        char buf[300];
        uint32_t len = sizeof buf;
        bool found = false;
        SM_EXPECT_OK(os_m::find_md_assoc(index, box_of(e.first), buf, len, found));
        EXPECT_TRUE(found) << e.second;
      }
      commit();
      EXPECT_GT(refusals, seldom(c) ? 20 : 200);
    });
  }
}

// A removal the log refuses leaves its entry in the tree.
TEST_F(RefusedIndexCall, RtreeRemoveLeavesTheEntry) {
  env.run([&] {
    begin();
    stid_t index;
    SM_EXPECT_OK(os_m::create_md_index(env.vid, os_m::t_rtree, P::t_regular, index, 2));
    std::set<entry_t> model;
    for (int i = 0; i < 300; ++i) {
      const std::vector<int> b = {i * 3, i * 7 % 500, i * 3 + 5, i * 7 % 500 + 5};
      const std::string el = tagged('e', i);
      SM_EXPECT_OK(os_m::create_md_assoc(index, box_of(b), cvec_t(el.data(), el.size())));
      model.insert({b, el});
    }
    commit();
    begin();
    int refusals = 0;
    for (auto it = model.begin(); it != model.end() && !HasFailure();) {
      const entry_t e = *it;
      const auto remove = [&] {
        return os_m::destroy_md_assoc(index, box_of(e.first),
                                      cvec_t(e.second.data(), e.second.size()));
      };
      refusals +=
          sweep(log_full, 1, false, remove, [&] { EXPECT_EQ(rtree_entries(index), model); });
      it = model.erase(it);
      if (model.size() % 3 == 0 && it != model.end()) ++it;
    }
    commit();
    begin();
    EXPECT_EQ(rtree_entries(index), model);
    commit();
    EXPECT_GT(refusals, 50);
  });
}

// ------------------------------------------------------------ B+-trees

// Every entry of the index, as "key=element", read by a scan over all of
// it.
std::set<std::string> btree_entries(const lvid_t& lvid, const serial_t& index) {
  scan_index_i scan(lvid, index, S::ge, cvec_t::neg_inf, S::le, cvec_t::pos_inf, false,
                    S::t_cc_none);
  const std::vector<std::string> all = scan_testing::drain(scan);
  return std::set<std::string>(all.begin(), all.end());
}

std::set<std::string> as_text(const std::set<std::pair<std::string, std::string>>& entries) {
  std::set<std::string> out;
  for (const auto& [k, e] : entries) out.insert(k + "=" + e);
  return out;
}

// B+-tree insertions and removals refused at any step (leaf and inner
// splits, growth of the root, the unlink of an emptied leaf, the entry's
// own record) leave the index's entries as they were.
TEST_F(RefusedIndexCall, BtreeChangesLeaveTheIndexAsItWas) {
  for (const case_t& c : kCases) {
    for (const bool unique : {true, false}) {
      SCOPED_TRACE(what(c) + (unique ? ", unique" : ""));
      env.run([&] {
        begin();
        serial_t index;
        SM_EXPECT_OK(os_m::create_index(env.lvid, unique ? os_m::t_uni_btree : os_m::t_btree,
                                        c.prop, "b*300", S::t_cc_kvl, 100, index));
        commit();
        std::mt19937 rng(11);
        std::set<std::pair<std::string, std::string>> model;
        int refusals = 0;
        begin();
        for (int i = 0, failed = sm_testing::failures();
             i < 1500 && sm_testing::failures() == failed; ++i) {
          const bool remove = i > 700 && i % 3 == 0;
          std::pair<std::string, std::string> e;
          if (remove) {
            auto it = model.begin();
            std::advance(it, rng() % model.size());
            e = *it;
          } else {
            e = {tagged('k', rng() % 100000, 290, 'k'), tagged('e', i)};
            if (unique) {
              bool taken = false;
              for (const auto& [k, el] : model) taken |= k == e.first;
              if (taken) continue;
            }
          }
          const auto call = [&] {
            const cvec_t k(e.first.data(), e.first.size()), el(e.second.data(), e.second.size());
            return remove ? os_m::destroy_assoc(env.lvid, index, k, el)
                          : os_m::create_assoc(env.lvid, index, k, el);
          };
          refusals += sweep_change(
              c, i, call, [&] { EXPECT_EQ(btree_entries(env.lvid, index), as_text(model)); });
          if (remove) {
            model.erase(e);
          } else {
            model.insert(e);
          }
          if (i % 100 == 99) {
            commit();
            begin();
          }
        }
        EXPECT_EQ(btree_entries(env.lvid, index), as_text(model));
        commit();
        begin();
        EXPECT_EQ(btree_entries(env.lvid, index), as_text(model));
        commit();
        EXPECT_GT(refusals, seldom(c) ? 20 : 200);
      });
    }
  }
}

// ------------------------------------------------------------ bulk loads

// A record file of n records: header the key (of a B+-tree, or a box's
// stored form for an R-tree), body the element.
stid_t load_source(vid_t vid, int n, bool boxes) {
  stid_t fid;
  SM_EXPECT_OK(os_m::create_file(vid, fid, P::t_regular, serial_t::null, 0));
  for (int i = 0; i < n; ++i) {
    char k[16];
    std::snprintf(k, sizeof k, "k%05d", i);
    const int c[4] = {i % 100 * 10, i / 100 * 10, i % 100 * 10 + 5, i / 100 * 10 + 5};
    const nbox_t b(2, c);
    const std::string hdr = boxes ? std::string(b.kval(), b.klen()) : std::string(k);
    const std::string body = tagged('e', i, 60, '.');
    rid_t rid;
    SM_EXPECT_OK(os_m::create_rec(fid, vec_t(hdr.data(), hdr.size()), 0,
                                  vec_t(body.data(), body.size()), rid, serial_t::null));
  }
  return fid;
}

size_t rtree_size(const stid_t& index) { return rtree_entries(index).size(); }

size_t btree_size(const stid_t& index) {
  scan_index_i scan(index, S::ge, cvec_t::neg_inf, S::le, cvec_t::pos_inf, false, S::t_cc_none);
  return scan_testing::drain(scan).size();
}

// A bulk load refused part-way fails with the refusal and leaves its index
// empty, and the process goes on: the clean-up that purges what the load
// built is never refused. (The purge's own record, refused, stopped the
// process.)
TEST_F(RefusedIndexCall, BulkLoadLeavesTheIndexEmpty) {
  constexpr int kEntries = 800;
  for (const bool rtree : {false, true}) {
    for (const kind_t k : {log_full, volume_full}) {
      SCOPED_TRACE(std::string(rtree ? "R-tree, " : "B+-tree, ") + refused_testing::name(k));
      env.run([&] {
        begin();
        const stid_t src = load_source(env.vid, kEntries, rtree);
        stid_t index;
        if (rtree) {
          SM_EXPECT_OK(os_m::create_md_index(env.vid, os_m::t_rtree, P::t_regular, index, 2));
        } else {
          SM_EXPECT_OK(os_m::create_index(env.vid, os_m::t_uni_btree, P::t_regular, "b*100",
                                          S::t_cc_kvl, index));
        }
        commit();
        const auto size = [&] { return rtree ? rtree_size(index) : btree_size(index); };
        begin();
        const int refused = sweep(
            k, 1, false,
            [&] {
              sm_du_stats_t st;
              return rtree ? os_m::bulkld_md_index(index, src, st, 50, 120, nullptr)
                           : os_m::bulkld_index(index, src, st, false, false);
            },
            [&] {
              EXPECT_EQ(size(), 0u);
              commit();
              begin();
              EXPECT_EQ(size(), 0u);
            });
        EXPECT_EQ(size(), static_cast<size_t>(kEntries));
        commit();
        EXPECT_GT(refused, 0) << "nothing refused";
      });
    }
  }
}

}  // namespace smindex_refused_tests
}  // namespace
