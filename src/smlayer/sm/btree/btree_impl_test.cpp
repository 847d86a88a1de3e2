// Tests of B+-tree traversal on a small two-level tree built by hand on a
// mounted volume (stand-in pool, transaction and log of vol_test_env):
// descents, lookups into the next leaf and past the end, element buffers,
// stale structure-modification flags, cursor positioning, the step across
// leaves, the tree latch, and key-value lock names.

#include "btree/btree_impl.h"

#include <gtest/gtest.h>

#include <string>

#include "base/smthread.h"
#include "kvl_t.h"
#include "testing/vol_test_env.h"
#include "volume/io.h"

namespace {
namespace btree_impl_tests {

using std::string;
using S = smlevel_0;

// Key description with a single component; the cursor tests hand it to set_up together with the
// count 1, which must match the length of this array.
const key_type_s bytes_kc[] = {{'b', 1, 100}};

// Wraps s in one of 16 static vectors used in rotation, so several results can stand in one call,
// as key and element do. The 17th call reuses the first vector, so a result must not be kept for
// long. A string made from a literal dies at the end of the full expression, so use the result in
// the same statement.
cvec_t& cv(const string& s) {
  static cvec_t pool[16];
  static int next = 0;
  cvec_t& v = pool[next++ % 16];
  v.set(s.data(), s.size());
  return v;
}

// Root (level 2): pid0 -> leaf A {a, c}, entry "m" -> leaf B {m, x}.
class BtreeTraverse : public ::testing::Test {
 protected:
  // Pages are formatted in place, each fixed as t_virgin, and the root already names both leaves
  // before they exist. That is harmless because no descent runs until SetUp has returned.
  void SetUp() override {
    world.make_volume("v", 64 * 8, vid_t(kVol), lvid_t(3, 4));
    W_COERCE(io_m::create_store(vid_t(kVol), 100, S::st_regular, stid, 0, 1));
    W_COERCE(io_m::alloc_pages(stid, lpid_t(), 4, pids));
    root = pids[0];
    const uint32_t r = root.page, a = pids[1].page, b = pids[2].page;
    btree_p p;
    W_COERCE(p.fix(root, LATCH_EX, page_p::t_virgin, S::st_regular));
    W_COERCE(p.set_hdr(r, 2, a, 0));
    W_COERCE(p.insert(cv("m"), cv(""), 0, b));
    leaf(pids[1], 0, b, {"a", "c"});
    leaf(pids[2], a, 0, {"m", "x"});
    // A third leaf outside the tree: its header names itself as root and it has no siblings, so
    // nothing reachable from root leads to it.
    btree_p spare;
    W_COERCE(spare.fix(pids[3], LATCH_EX, page_p::t_virgin, S::st_regular));
    W_COERCE(spare.set_hdr(pids[3].page, 1, 0, 0));
    // Drops the records left by building the tree, so that a test starts with an empty list.
    world.xct.records.clear();
  }
  // Formats pid as a level 1 page under root and links it between its siblings, with 0 for no
  // sibling. Entries go in at slots 0, 1, 2 and so on, in the order given, so keys must be listed
  // in ascending order. Each element is "el-" plus its key, which lookups can check.
  void leaf(const lpid_t& pid, uint32_t prev, uint32_t next, std::initializer_list<string> keys) {
    btree_p p;
    W_COERCE(p.fix(pid, LATCH_EX, page_p::t_virgin, S::st_regular));
    W_COERCE(p.set_hdr(root.page, 1, 0, 0));
    W_COERCE(p.link_up(prev, next));
    int i = 0;
    for (const string& k : keys) W_COERCE(p.insert(cv(k), cv("el-" + k), i++));
  }

  static constexpr uint16_t kVol = 7;
  vol_testing::vol_world world;
  stid_t stid;
  // Index 0 is the root, 1 leaf A, 2 leaf B, 3 the spare leaf; tests name pages by these indexes.
  lpid_t pids[4];
  lpid_t root;
};

// Tries keys on both sides of the separator "m". "lz" sorts just below it and goes to A; "m" with
// element "el-m" sorts after the separator's empty element and goes to B.
TEST_F(BtreeTraverse, DescendsToTheLeafOfTheKey) {
  struct Case {
    string key;
    int leaf;
  } cases[] = {{"", 1}, {"b", 1}, {"lz", 1}, {"m", 2}, {"n", 2}, {"zzz", 2}};
  for (const Case& c : cases) {
    btree_p leaf, parent;
    uint64_t ll, pl;
    bool found;
    ASSERT_FALSE(btree_impl::_traverse(root, root, 0, cv(c.key), cv("el-" + c.key), found, LATCH_EX,
                                       leaf, parent, ll, pl)
                     .is_error());
    EXPECT_EQ(leaf.pid(), pids[c.leaf]) << c.key;
    EXPECT_EQ(leaf.latch_mode(), LATCH_EX);
    EXPECT_EQ(parent.pid(), root);
  }
  // The handles of each round have gone out of scope, so a count above 0 would mean that a descent
  // left a page fixed.
  EXPECT_EQ(world.pool.pinned(), 0);
  // Starting at a leaf: it is its own parent.
  btree_p leaf, parent;
  uint64_t ll, pl;
  bool found;
  // Version 0 means that no version was remembered, so the start page is accepted as it is.
  ASSERT_FALSE(btree_impl::_traverse(root, pids[2], 0, cv("n"), cv(""), found, LATCH_SH, leaf,
                                     parent, ll, pl)
                   .is_error());
  EXPECT_EQ(leaf.pid(), pids[2]);
  EXPECT_EQ(parent.pid(), pids[2]);
  EXPECT_EQ(ll, pl);
}

// Starts at A with a version it does not have, looking for "x", which lies in B. Only a restart
// from the root can reach B, so the final page proves the restart as well as the counter does.
TEST_F(BtreeTraverse, ChangedStartPageRestartsFromTheRoot) {
  smthread_stats_t& st = smthread_t::running_stats();
  // Counters may already hold counts from earlier work on this thread, so the tests compare
  // differences, not absolute values.
  const uint32_t restarts = st.bt_restart_traverse_cnt;
  btree_p leaf, parent;
  uint64_t ll, pl;
  bool found;
  uint64_t now;
  {
    btree_p p;
    ASSERT_FALSE(p.fix(pids[1], LATCH_SH).is_error());
    now = p.version();
  }
  ASSERT_FALSE(btree_impl::_traverse(root, pids[1], now + 1, cv("x"), cv(""), found, LATCH_SH, leaf,
                                     parent, ll, pl)
                   .is_error());
  EXPECT_EQ(leaf.pid(), pids[2]);
  EXPECT_EQ(st.bt_restart_traverse_cnt, restarts + 1);
}

TEST_F(BtreeTraverse, LookupCopiesTheElement) {
  char buf[16] = {};
  uint32_t len = sizeof buf;
  bool found = false;
  // With neg_inf as element the search position lies before every entry of key "c", so the lookup
  // lands on ("c", "el-c") without knowing its element.
  ASSERT_FALSE(btree_impl::_lookup(root, true, S::t_cc_none, cv("c"), cvec_t::neg_inf, found,
                                   nullptr, buf, len)
                   .is_error());
  EXPECT_TRUE(found);
  EXPECT_EQ(string(buf, len), "el-c");
  // A buffer too short: nothing copied.
  char small[3] = {'?', '?', '?'};
  // len is both input and output: the call before left 4 in it, so it must be set again. "el-c"
  // needs 4 bytes and the buffer has 3.
  len = sizeof small;
  EXPECT_EQ(btree_impl::_lookup(root, true, S::t_cc_none, cv("c"), cvec_t::neg_inf, found, nullptr,
                                small, len)
                .err_num(),
            eRECWONTFIT);
  EXPECT_EQ(string(small, 3), "???");
  // Also covers the failed lookup: the error path has to release its pages too.
  EXPECT_EQ(world.pool.pinned(), 0);
}

// "d" is below the separator "m", so the descent ends in A, whose last key is "c". The answer is
// then B's first entry. found is false because the key differs, yet the cursor is positioned.
TEST_F(BtreeTraverse, LookupBeyondALeafFindsTheNextLeafsFirstEntry) {
  smthread_stats_t& st = smthread_t::running_stats();
  const uint32_t links = st.bt_links;
  bt_cursor_t cur;
  ASSERT_FALSE(
      cur.set_up(root, 1, bytes_kc, true, S::t_cc_none, S::le, cvec_t::pos_inf).is_error());
  ASSERT_FALSE(cur.set_up_part_2(S::ge, cv("d")).is_error());
  // Preset to the opposite of the expected result, so the check fails if the lookup never writes
  // it.
  bool found = true;
  uint32_t len = 0;
  ASSERT_FALSE(btree_impl::_lookup(root, true, S::t_cc_none, cv("d"), cvec_t::neg_inf, found, &cur,
                                   nullptr, len)
                   .is_error());
  EXPECT_FALSE(found);
  EXPECT_EQ(st.bt_links, links + 1);
  EXPECT_EQ(cur.pid(), pids[2]);
  EXPECT_EQ(cur.slot(), 0);
  EXPECT_EQ(string(cur.key(), cur.klen()), "m");
  EXPECT_EQ(string(cur.elem(), cur.elen()), "el-m");
}

// "y" sorts after "x", the last key of B, and B has no next leaf. Running off the end is not an
// error: it shows only in found and in the cursor.
TEST_F(BtreeTraverse, LookupPastTheEndEndsTheCursor) {
  bt_cursor_t cur;
  ASSERT_FALSE(
      cur.set_up(root, 1, bytes_kc, true, S::t_cc_none, S::le, cvec_t::pos_inf).is_error());
  ASSERT_FALSE(cur.set_up_part_2(S::ge, cv("y")).is_error());
  bool found = true;
  uint32_t len = 0;
  ASSERT_FALSE(btree_impl::_lookup(root, true, S::t_cc_none, cv("y"), cvec_t::neg_inf, found, &cur,
                                   nullptr, len)
                   .is_error());
  EXPECT_FALSE(found);
  EXPECT_TRUE(cur.eof());
  EXPECT_FALSE(cur.keep_going());
}

TEST_F(BtreeTraverse, LookupInAnEmptyTree) {
  // The spare page is a root leaf of its own, without entries.
  bool found = true;
  char buf[4];
  uint32_t len = sizeof buf;
  ASSERT_FALSE(btree_impl::_lookup(pids[3], true, S::t_cc_none, cv("k"), cvec_t::neg_inf, found,
                                   nullptr, buf, len)
                   .is_error());
  EXPECT_FALSE(found);
}

TEST_F(BtreeTraverse, StaleModificationFlagIsCleared) {
  {
    btree_p r;
    ASSERT_FALSE(r.fix(root, LATCH_EX).is_error());
    // Sets the flag while no structure modification is running. The block ends before the descent,
    // so the exclusive fix on the root is gone when _traverse needs that page.
    ASSERT_FALSE(r.set_smo(false).is_error());
  }
  smthread_stats_t& st = smthread_t::running_stats();
  const uint32_t cleared = st.bt_clr_smo_traverse;
  btree_p leaf, parent;
  uint64_t ll, pl;
  bool found;
  ASSERT_FALSE(
      btree_impl::_traverse(root, root, 0, cv("x"), cv(""), found, LATCH_SH, leaf, parent, ll, pl)
          .is_error());
  EXPECT_EQ(leaf.pid(), pids[2]);
  EXPECT_EQ(st.bt_clr_smo_traverse, cleared + 1);
  EXPECT_FALSE(parent.is_smo());
  // Cleared as a compensated change: a rollback keeps it.
  EXPECT_EQ(world.xct.anchors, 0);
  EXPECT_GE(world.xct.compensated_from, 0);
}

TEST_F(BtreeTraverse, SkipOneSlotCrossesLeaves) {
  btree_p p1, p2;
  ASSERT_FALSE(p1.fix(pids[1], LATCH_SH).is_error());
  btree_p* cur = &p1;
  // Slot 1 is "c", the last of A's two entries, so one step forward must leave the page.
  int slot = 1;
  bool eof, found;
  ASSERT_FALSE(btree_impl::_skip_one_slot(p1, p2, cur, slot, eof, found, false).is_error());
  EXPECT_EQ(cur, &p2);
  EXPECT_EQ(p2.pid(), pids[2]);
  EXPECT_EQ(slot, 0);
  EXPECT_FALSE(p1.is_fixed());
  EXPECT_TRUE(found);
  // Backward from B's first entry into A's last.
  btree_p q;
  // The roles shift: p2 is now the page being left and q receives the neighbour. cur and slot
  // still hold the result of the first step, &p2 and 0, as the call needs.
  ASSERT_FALSE(btree_impl::_skip_one_slot(p2, q, cur, slot, eof, found, true).is_error());
  EXPECT_EQ(cur, &q);
  EXPECT_EQ(q.pid(), pids[1]);
  EXPECT_EQ(slot, 1);
  // Before A's first entry there is nothing.
  slot = 0;
  btree_p none;
  ASSERT_FALSE(btree_impl::_skip_one_slot(q, none, cur, slot, eof, found, true).is_error());
  EXPECT_TRUE(eof);
  EXPECT_EQ(slot, -1);
}

// Nobody else holds the root here, so neither get has to wait; what differs between the calls is
// relatch_p2.
TEST_F(BtreeTraverse, TreeLatchReleasesP2UnlessRelatched) {
  tree_latch tl(root);
  btree_p p1, p2;
  ASSERT_FALSE(p1.fix(pids[1], LATCH_SH).is_error());
  ASSERT_FALSE(p2.fix(pids[2], LATCH_SH).is_error());
  ASSERT_FALSE(tl.get(true, LATCH_SH, p1, LATCH_SH, false, &p2, LATCH_SH).is_error());
  EXPECT_TRUE(tl.is_fixed());
  EXPECT_TRUE(p1.is_fixed());
  EXPECT_FALSE(p2.is_fixed());
  tl.unfix();
  // The first get released p2, so it is fixed again before the second call, which must hand it
  // back fixed.
  ASSERT_FALSE(p2.fix(pids[2], LATCH_SH).is_error());
  ASSERT_FALSE(tl.get(false, LATCH_SH, p1, LATCH_SH, true, &p2, LATCH_SH).is_error());
  EXPECT_TRUE(p2.is_fixed());
  EXPECT_EQ(tl.latch_mode(), LATCH_SH);
}

TEST(BtreeKvl, LockNames) {
  const stid_t st(vid_t(3), 9);
  lockid_t a, b, c;
  btree_impl::mk_kvl(S::t_cc_kvl, a, st, true, cv("abc"), cv("e1"));
  btree_impl::mk_kvl(S::t_cc_kvl, b, st, true, cv("abc"), cv("e2"));
  EXPECT_EQ(a.lspace(), lockid_t::t_kvl);
  EXPECT_TRUE(a == b);  // a unique index locks the key alone
  EXPECT_EQ(lockid_t(kvl_t(st, cv("abc"))), a);
  btree_impl::mk_kvl(S::t_cc_kvl, c, st, false, cv("abc"), cv("e2"));
  EXPECT_FALSE(a == c);
  EXPECT_EQ(lockid_t(kvl_t(st, cv("abc"), cv("e2"))), c);
  kvl_t k(st, cv("abc"));
  // The hash of a short key is its bytes from the high end down, filled with zero: 0x61, 0x62,
  // 0x63, then 0x00.
  EXPECT_EQ(k.h, 0x61626300u);
  lockid_t eof;
  btree_impl::mk_kvl_eof(S::t_cc_kvl, eof, st);
  EXPECT_EQ(eof, lockid_t(kvl_t(st, kvl_t::eof, kvl_t::eof)));
  kvl_t ke(st, kvl_t::eof, kvl_t::eof);
  EXPECT_EQ(ke.h, 0x1535454Fu);
  EXPECT_EQ(ke.g, 0x1535454Fu);
  // Under t_cc_im the element names a record; end of index is one record
  // name for every index.
  const unsigned char rid[16] = {0, 5, 0, 0, 0, 0, 0, 8, 0, 0, 1, 2, 0, 3};
  // Only 14 of the 16 bytes are listed; the language sets the last two to zero, and sizeof passes
  // all 16.
  cvec_t e(rid, sizeof rid);
  lockid_t r;
  btree_impl::mk_kvl(S::t_cc_im, r, st, false, cv("k"), e);
  EXPECT_EQ(r, lockid_t(rid_t(lpid_t(vid_t(5), 8, 0x0102), 3)));
  lockid_t im_eof;
  btree_impl::mk_kvl_eof(S::t_cc_im, im_eof, stid_t(vid_t(1), 1));
  EXPECT_EQ(im_eof, lockid_t(rid_t(lpid_t(vid_t(0x1535), 0, 0), 0)));
  // Starts from a real lock name, not an empty one, so that any write by the call would show in
  // the comparison.
  lockid_t untouched = a;
  btree_impl::mk_kvl(S::t_cc_none, untouched, st, true, cv("zz"), cv(""));
  EXPECT_EQ(untouched, a);
}

}  // namespace btree_impl_tests
}  // namespace
