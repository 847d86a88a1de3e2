// The index and R-tree scan iterators over real volumes, a real log, real
// transactions, the lock manager and the store directory (the buffer pool
// and device table are the stand-ins of vol_test_env): bounds and their
// errors, entries with empty keys, short vectors and buffers, the locks
// taken per concurrency level (modified key-value locked indexes scanned by
// range among them), the end of the transaction under an open scan, and
// R-tree scans per spatial operator.
#include "interface/scan_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "btree/btree.h"
#include "btree/btree_impl.h"
#include "file/dir.h"
#include "interface/lid.h"
#include "interface/sm.h"
#include "lock/lock.h"
#include "rtree/rtree.h"
#include "testing/scan_test_util.h"
#include "testing/xct_vol_test_env.h"
#include "volume/io.h"
#include "xct/xct.h"

namespace {
namespace scan_index_tests {

using namespace scan_testing;
using S = smlevel_0;
using std::string;
using entries_t = std::vector<std::pair<string, string>>;

// The description of a key of one component, as an array because the directory entry takes a count
// (1 in make_btree) and a pointer. It is the default of make_btree, so the string keys of most
// tests here go in under it.
const key_type_s kBytes[] = {{'b', 1, 1000}};
// Keys under this description are passed as the four bytes of an integer in the machine's own
// layout. A bound of another length, such as the three bytes "abc", is refused with eBADKEY when
// the scan opens.
const key_type_s kU4[] = {{'u', 0, 4}};
const key_type_s kBadU3[] = {{'u', 0, 3}};  // no such integer

using rt_entries_t = std::vector<std::pair<nbox_t, string>>;

// Gives a test one volume with a store directory of its own and helpers that put index stores on
// it directly through btree_m and rtree_m. Going below the interface lets a test record directory
// entries that contradict the tree, such as a file's store type or an index kind of 9. The helpers
// use the calling thread's transaction unless they begin their own, so the order of begin and
// commit around them matters.
class IndexScan : public xct_vol_test {
 protected:
  // Makes the directory in a transaction of its own, then has the volume dismounted and mounted
  // again through dir. The pointer smlevel_3::dir is set before anything runs in the storage
  // manager's thread, and TearDown clears it before the base class goes down.
  void SetUp() override {
    xct_vol_test::SetUp();
    smlevel_3::dir = &dir;
    // An ASSERT that fails in here returns from the lambda and not from the function around it;
    // the code after run_in_smthread still runs. The same holds for the test bodies below.
    run_in_smthread([&] {
      ASSERT_FALSE(os_m::begin_xct().is_error());
      ASSERT_FALSE(dir.create_dir(vid).is_error());
      ASSERT_FALSE(os_m::commit_xct().is_error());
      // The base class left the volume mounted by io_m alone. It has to come off first, so that
      // the mount on the next line is made by the dir_m, which is also what TearDown asks to
      // dismount it.
      ASSERT_FALSE(io_m::dismount(vid, true).is_error());
      ASSERT_FALSE(dir.mount(world.path("v").c_str(), vid).is_error());
    });
  }
  // Runs the steps of SetUp backwards: the logical-id manager goes while the volume is still
  // mounted, then the volume is dismounted, and last the global pointer to dir is cleared, before
  // the fixture's member dir is destroyed.
  void TearDown() override {
    run_in_smthread([&] {
      // Null in a test that did not call name_stores; deleting a null pointer does nothing.
      // Resetting the pointer keeps the next test from deleting the same manager again.
      delete smlevel_4::lid;
      smlevel_4::lid = nullptr;
      EXPECT_FALSE(dir.dismount_all(false, true).is_error());
    });
    smlevel_3::dir = nullptr;
    xct_vol_test::TearDown();
  }

  // A B+-tree of variable byte-string keys, filled without locks and entered
  // in the directory with the given kind, level and logical serial; in the
  // calling thread's transaction.
  stid_t make_btree(sinfo_s::ndx_t kind, S::concurrency_t cc, const entries_t& entries,
                    uint8_t store_type = sinfo_s::t_index, const key_type_s* kc = kBytes,
                    const serial_t& serial = serial_t::null) {
    const stid_t s = new_store();
    lpid_t root;
    // W_COERCE and not ASSERT_FALSE: the fatal gtest macros need a function returning void, and
    // this one returns the store's id.
    W_COERCE(btree_m::create(stpgid_t(s), root, false));
    for (const auto& [k, e] : entries) {
      // Loaded at t_cc_none whatever cc says; cc is merely recorded in the directory entry below.
      // Uniqueness follows from the kind, so the invalid kinds some tests pass (t_bad_ndx_t, 9)
      // load as non-unique trees.
      W_COERCE(btree_m::insert(root, 1, kc, kind == sinfo_s::t_uni_btree, S::t_cc_none,
                               cvec_t(k.data(), k.size()), cvec_t(e.data(), e.size())));
    }
    // The entry is what tells a scan the store type, index kind, level, root page, logical serial
    // and key description. None of them is compared with the tree here, which is how the tests
    // make damaged or mismatched indexes.
    W_COERCE(
        dir.insert(stpgid_t(s), sinfo_s(s.store, static_cast<sinfo_s::store_t>(store_type), 100,
                                        kind, static_cast<uint8_t>(cc), root.page, serial, 1, kc)));
    // Kept so that a test can insert into the tree itself at a level of its choice, as the
    // unfinished writer of ModifiedKeyValueIndexServesRangeScans does.
    _roots[s.store] = root;
    return s;
  }
  // An R-tree of 2-dimensional boxes, each with its element.
  stid_t make_rtree(const std::vector<std::pair<nbox_t, string>>& entries,
                    sinfo_s::ndx_t kind = sinfo_s::t_rtree,
                    const serial_t& serial = serial_t::null) {
    const stid_t s = new_store();
    lpid_t root;
    // Two dimensions, which is why the tests declare their result boxes as nbox_t key(2).
    W_COERCE(rtree_m::create(s, root, 2));
    for (const auto& [b, e] : entries) {
      W_COERCE(rtree_m::insert(root, b, cvec_t(e.data(), e.size())));
    }
    // No key description is given, as the keys are boxes. The level recorded is t_cc_none, so the
    // locks seen in the R-tree tests follow from the level the scan is opened with.
    W_COERCE(dir.insert(stpgid_t(s), sinfo_s(s.store, sinfo_s::t_index, 100, kind, S::t_cc_none,
                                             root.page, serial)));
    _roots[s.store] = root;
    return s;
  }
  // Index made and committed in a transaction of its own.
  stid_t committed_btree(sinfo_s::ndx_t kind, S::concurrency_t cc, const entries_t& entries) {
    // Needs a thread without a transaction. Committing before the scan's transaction begins means
    // that what held() reports later was taken by that later transaction, not left over from
    // making the index.
    W_COERCE(os_m::begin_xct());
    const stid_t s = make_btree(kind, cc, entries);
    W_COERCE(os_m::commit_xct());
    return s;
  }

  // A logical-id manager of the test's own, the volume registered with it
  // and each serial associated with its store; in a transaction of its own.
  void name_stores(const std::vector<std::pair<serial_t, stid_t>>& names) {
    // Ownership goes to the global pointer, which TearDown deletes. Call this at most once in a
    // test, since the assignment does not delete a manager already there, and with no transaction
    // open, since it begins its own.
    smlevel_4::lid = new lid_m(20, 100);
    W_COERCE(os_m::begin_xct());
    // add_local_volume wants the roots of two B+-trees; they are made empty here, each in a new
    // store, in the same transaction that registers the volume.
    lpid_t roots[2];
    for (lpid_t& root : roots) W_COERCE(btree_m::create(stpgid_t(new_store()), root, false));
    W_COERCE(smlevel_4::lid->add_local_volume(vid, lvid, roots[0], roots[1]));
    // Nothing checks that the serial is the one in the store's directory entry.
    // LogicalIdLeadingToAnotherIndexIsRefused relies on this to set up a translation to the wrong
    // index.
    for (const auto& [serial, store] : names) {
      W_COERCE(smlevel_4::lid->associate(lvid, serial, store, false));
    }
    W_COERCE(os_m::commit_xct());
  }

  // The mode in which the current transaction holds the lock n, NL when it holds none. Needs a
  // transaction attached to the thread, and has to be called before commit, which gives the locks
  // up.
  static lock_mode_t held(const lockid_t& n) {
    // Starts at a mode no test here expects, so a query that left it unwritten could not pass for
    // an answer.
    lock_mode_t m = EX;
    EXPECT_FALSE(S::lm->query(n, m, xct()->tid()).is_error());
    return m;
  }
  // The lock name for an entry, built by the index layer's own mk_kvl so that the tests do not
  // repeat its rules. The name depends on the level and on uniqueness, so both must be those of
  // the index under test.
  static lockid_t kvl(S::concurrency_t cc, const stid_t& s, bool unique, const string& key,
                      const string& el) {
    lockid_t n;
    btree_impl::mk_kvl(cc, n, s, unique, cvec_t(key.data(), key.size()),
                       cvec_t(el.data(), el.size()));
    return n;
  }

  dir_m dir;
  // Root page by store number, entered by make_btree and make_rtree.
  std::map<uint32_t, lpid_t> _roots;
};

// Five entries over four key values. The two entries of "b" show whether a bound takes in or
// leaves out a whole key value, and they make this set fit for non-unique trees only.
const entries_t kAbcd = {{"a", "1"}, {"b", "2"}, {"b", "3"}, {"c", "4"}, {"d", "5"}};

// Opens each range at two lock levels, each time in a new transaction, and compares the full
// result in order. The key "bb" is not stored and sorts between "b" and "c", so it tests bounds
// that fall between entries: gt bb lt d leaves just "c", and ge bb le bb is a consistent range
// that happens to be empty and so gives no error. In "eq b le d" the equality wins: "c" and "d"
// lie under the upper bound but are not returned.
TEST_F(IndexScan, BoundsSelectTheRangeInAscendingOrder) {
  run_in_smthread([&] {
    const stid_t s = committed_btree(sinfo_s::t_btree, S::t_cc_kvl, kAbcd);
    const string a = "a", b = "b", c = "c", d = "d", bb = "bb";
    struct {
      const char* name;
      S::cmp_t c1;
      const cvec_t* b1;
      S::cmp_t c2;
      const cvec_t* b2;
      std::vector<string> expect;
    } const cases[] = {
        {"ge a le c", S::ge, &vec(a), S::le, &vec(c), {"a=1", "b=2", "b=3", "c=4"}},
        {"gt a lt c", S::gt, &vec(a), S::lt, &vec(c), {"b=2", "b=3"}},
        {"eq b eq b", S::eq, &vec(b), S::eq, &vec(b), {"b=2", "b=3"}},
        {"eq b le d", S::eq, &vec(b), S::le, &vec(d), {"b=2", "b=3"}},
        {"gt b le +inf", S::gt, &vec(b), S::le, &cvec_t::pos_inf, {"c=4", "d=5"}},
        {"ge -inf le +inf",
         S::ge,
         &cvec_t::neg_inf,
         S::le,
         &cvec_t::pos_inf,
         {"a=1", "b=2", "b=3", "c=4", "d=5"}},
        // One bound at an infinity, the other one a key: the key still ends
        // the scan.
        {"ge -inf le b", S::ge, &cvec_t::neg_inf, S::le, &vec(b), {"a=1", "b=2", "b=3"}},
        {"gt -inf lt bb", S::gt, &cvec_t::neg_inf, S::lt, &vec(bb), {"a=1", "b=2", "b=3"}},
        {"gt bb lt d", S::gt, &vec(bb), S::lt, &vec(d), {"c=4"}},
        {"ge bb le bb", S::ge, &vec(bb), S::le, &vec(bb), {}},
        {"gt d le +inf", S::gt, &vec(d), S::le, &cvec_t::pos_inf, {}},
    };
    // Under key-value locks each step fixes the leaf; under the index's
    // share lock the steps after the first read the cursor's copy of it.
    for (const S::concurrency_t cc : {S::t_cc_kvl, S::t_cc_file}) {
      for (const auto& t : cases) {
        // Both the case and the level go into the trace, as the same table is run twice.
        SCOPED_TRACE(std::string(t.name) + (cc == S::t_cc_kvl ? " kvl" : " file"));
        ASSERT_FALSE(os_m::begin_xct().is_error());
        scan_index_i scan(s, t.c1, *t.b1, t.c2, *t.b2, false, cc);
        EXPECT_FALSE(scan.error_code().is_error()) << scan.error_code();
        EXPECT_EQ(scan.ndx(), sinfo_s::t_btree);
        EXPECT_EQ(scan.xid(), xct()->tid());
        // Draining takes the scan through the step that reports the end, which is a success with
        // eof set. The step after that one is the first to fail.
        EXPECT_EQ(drain(scan), t.expect);
        EXPECT_TRUE(scan.eof());
        // One step past the end is refused.
        bool eof = false;
        EXPECT_EQ(scan.next(eof).err_num(), eEOF);
        ASSERT_FALSE(os_m::commit_xct().is_error());
      }
    }
  });
}

// Under key-value locks a step after the first takes the entry after the
// cursor's from the copy the previous step made of it, and a numeric key is
// decoded from that copy: the keys come back as they went in, the entries
// of one key value (a scan of one value of a modified key-value locked
// index) and of a range alike.
TEST_F(IndexScan, NumericKeysOfCopiedEntriesComeBackAsStored) {
  // Makes a key in the caller's form for kU4: the bytes of the integer as they lie in memory.
  auto u4 = [](uint32_t v) { return string(reinterpret_cast<const char*>(&v), sizeof v); };
  // Three entries share the key 3, so a scan of one value has to take more than one step within
  // it. 70000 is above 65535 and so needs a third byte, which a decoding of two bytes would lose.
  // The elements are all different and stand for their entries in the table below.
  const entries_t entries = {{u4(1), "a"}, {u4(3), "b"}, {u4(3), "c"}, {u4(3), "d"},
                             {u4(7), "e"}, {u4(70000), "f"}};
  const string one = u4(1), three = u4(3), seven = u4(7), big = u4(70000);
  struct {
    const char* name;
    S::concurrency_t level;
    S::cmp_t c1;
    const string* b1;
    S::cmp_t c2;
    const string* b2;
    std::vector<string> expect;
  } const cases[] = {
      {"eq 3, one value", S::t_cc_modkvl, S::eq, &three, S::eq, &three, {"b", "c", "d"}},
      {"ge 3 le 70000", S::t_cc_kvl, S::ge, &three, S::le, &big, {"b", "c", "d", "e", "f"}},
      {"gt 1 lt 7", S::t_cc_kvl, S::gt, &one, S::lt, &seven, {"b", "c", "d"}},
      {"eq 70000, the last", S::t_cc_modkvl, S::eq, &big, S::eq, &big, {"f"}},
  };
  run_in_smthread([&] {
    for (const auto& t : cases) {
      SCOPED_TRACE(t.name);
      ASSERT_FALSE(os_m::begin_xct().is_error());
      // Made anew for each case, since the level is a property of the index's directory entry; the
      // scan itself is opened at t_cc_kvl in all four cases.
      const stid_t s = make_btree(sinfo_s::t_btree, t.level, entries, sinfo_s::t_index, kU4);
      ASSERT_FALSE(os_m::commit_xct().is_error());
      ASSERT_FALSE(os_m::begin_xct().is_error());
      scan_index_i scan(s, t.c1, vec(*t.b1), t.c2, vec(*t.b2), false, S::t_cc_kvl);
      ASSERT_FALSE(scan.error_code().is_error()) << scan.error_code();
      std::vector<string> expect;
      for (const string& e : t.expect) {
        // Looks the element up to get its key back. The iterator is not compared with end(), so a
        // new case may only name elements that occur in entries.
        const auto at = std::find_if(entries.begin(), entries.end(),
                                     [&](const auto& entry) { return entry.second == e; });
        // The key part is the four raw bytes, not digits. A key decoded wrongly from the copy
        // would differ here even when the element is right.
        expect.push_back(at->first + "=" + e);
      }
      EXPECT_EQ(drain(scan), expect);
      ASSERT_FALSE(os_m::commit_xct().is_error());
    }
  });
}

// The bounds fail in different ways: two unequal equalities, a lower bound above the upper one,
// two lower bounds, two upper bounds, and operators that are no comparison. Each leaves eBADCMPOP
// in error_code, yet stepping does not return it, so a caller that just steps sees an empty range.
TEST_F(IndexScan, InconsistentBoundsMakeAnEmptyScanWithoutError) {
  run_in_smthread([&] {
    const stid_t s = committed_btree(sinfo_s::t_btree, S::t_cc_none, kAbcd);
    const string a = "a", b = "b", c = "c";
    struct {
      const char* name;
      S::cmp_t c1;
      const cvec_t* b1;
      S::cmp_t c2;
      const cvec_t* b2;
    } const cases[] = {
        {"eq a eq b", S::eq, &vec(a), S::eq, &vec(b)},
        {"ge c le a", S::ge, &vec(c), S::le, &vec(a)},
        {"ge a ge c", S::ge, &vec(a), S::ge, &vec(c)},
        {"le a le c", S::le, &vec(a), S::le, &vec(c)},
        {"bad_cmp_t", S::bad_cmp_t, &vec(a), S::le, &vec(c)},
        {"cmp 9", static_cast<S::cmp_t>(9), &vec(a), S::le, &vec(c)},
    };
    for (const auto& t : cases) {
      SCOPED_TRACE(t.name);
      ASSERT_FALSE(os_m::begin_xct().is_error());
      scan_index_i scan(s, t.c1, *t.b1, t.c2, *t.b2, false, S::t_cc_none);
      EXPECT_EQ(scan.error_code().err_num(), eBADCMPOP);
      // The second step succeeds with eof as well. This differs from a scan that ran to its end,
      // where the step after the end gives eEOF.
      for (int i = 0; i < 2; ++i) {
        bool eof = false;
        EXPECT_FALSE(scan.next(eof).is_error());
        EXPECT_TRUE(eof);
      }
      ASSERT_FALSE(os_m::commit_xct().is_error());
    }
  });
}

// The bounds c and a describe a real range, just in the wrong order: upper first. That is kept
// apart from inconsistent bounds, and the error comes back from the steps too, so a caller cannot
// take the refusal for an empty range.
TEST_F(IndexScan, UpperBoundFirstIsRefusedAsNotImplemented) {
  run_in_smthread([&] {
    const stid_t s = committed_btree(sinfo_s::t_btree, S::t_cc_none, kAbcd);
    ASSERT_FALSE(os_m::begin_xct().is_error());
    const string a = "a", c = "c";
    scan_index_i scan(s, S::le, vec(c), S::ge, vec(a), false, S::t_cc_none);
    EXPECT_EQ(scan.error_code().err_num(), fcNOTIMPLEMENTED);
    bool eof = false;
    EXPECT_EQ(scan.next(eof).err_num(), fcNOTIMPLEMENTED);
    EXPECT_EQ(scan.next(eof).err_num(), fcNOTIMPLEMENTED);
    ASSERT_FALSE(os_m::commit_xct().is_error());
  });
}

TEST_F(IndexScan, EmptyKeysAreSkippedUnlessAskedFor) {
  run_in_smthread([&] {
    // Two entries with the empty key, which sort ahead of "a". The elements n1 and n2 tell them
    // apart in the result.
    const entries_t e = {{"", "n1"}, {"", "n2"}, {"a", "1"}, {"b", "2"}};
    const stid_t s = committed_btree(sinfo_s::t_btree, S::t_cc_none, e);
    // Whether the lower bound at minus infinity is open (gt) or closed (ge) makes no difference:
    // with nulls asked for, all four entries come back under both, and without them just the two
    // with a key.
    struct {
      S::cmp_t c1;
      const cvec_t* b1;
      bool nulls;
      std::vector<string> expect;
    } const cases[] = {
        {S::gt, &cvec_t::neg_inf, false, {"a=1", "b=2"}},
        {S::gt, &cvec_t::neg_inf, true, {"=n1", "=n2", "a=1", "b=2"}},
        {S::ge, &cvec_t::neg_inf, false, {"a=1", "b=2"}},
        {S::ge, &cvec_t::neg_inf, true, {"=n1", "=n2", "a=1", "b=2"}},
    };
    for (const auto& t : cases) {
      SCOPED_TRACE(std::to_string(t.c1) + (t.nulls ? " with nulls" : ""));
      ASSERT_FALSE(os_m::begin_xct().is_error());
      scan_index_i scan(s, t.c1, *t.b1, S::lt, cvec_t::pos_inf, t.nulls, S::t_cc_none);
      EXPECT_EQ(drain(scan), t.expect);
      ASSERT_FALSE(os_m::commit_xct().is_error());
    }
  });
}

// Follows one scan through the states curr can meet: before the first step, on an entry, on an
// entry with an empty element, and past the end. A refused copy does not disturb the scan; the
// calls after it read the same entry.
TEST_F(IndexScan, CurrReportsLengthsAndRefusesShortVectors) {
  run_in_smthread([&] {
    const entries_t e = {{"hello", "element"}, {"x", ""}};
    const stid_t s = committed_btree(sinfo_s::t_btree, S::t_cc_none, e);
    ASSERT_FALSE(os_m::begin_xct().is_error());
    scan_index_i scan(s, S::ge, cvec_t::neg_inf, S::le, cvec_t::pos_inf, false, S::t_cc_none);
    char k[16], el[16];
    uint32_t kl = 0, ell = 0;
    // Nothing is current before the first step.
    vec_t kv(k, sizeof k), ev(el, sizeof el);
    // The scan is open but has no entry yet: eBADSCAN, as opposed to the eEOF that curr gives
    // after the end.
    EXPECT_EQ(scan.curr(&kv, kl, &ev, ell).err_num(), eBADSCAN);

    // Starts out true so that the check below proves the step wrote it.
    bool eof = true;
    ASSERT_FALSE(scan.next(eof).is_error());
    ASSERT_FALSE(eof);
    // Lengths only.
    ASSERT_FALSE(scan.curr(nullptr, kl, nullptr, ell).is_error());
    EXPECT_EQ(kl, 5u);
    EXPECT_EQ(ell, 7u);
    // One byte short for the key, then for the element: refused, lengths told.
    {
      // "hello" has 5 bytes and gets 4, while the element's 7 bytes would fit. Both lengths are
      // expected back all the same, so a caller can size both buffers from one refused call.
      vec_t short_k(k, 4), ok_e(el, 7);
      // Cleared because the call before left the right values in them, which would hide a refusal
      // that reports nothing.
      kl = ell = 0;
      EXPECT_EQ(scan.curr(&short_k, kl, &ok_e, ell).err_num(), eRECWONTFIT);
      EXPECT_EQ(kl, 5u);
      EXPECT_EQ(ell, 7u);
    }
    {
      vec_t ok_k(k, 5), short_e(el, 6);
      kl = ell = 0;
      EXPECT_EQ(scan.curr(&ok_k, kl, &short_e, ell).err_num(), eRECWONTFIT);
      EXPECT_EQ(kl, 5u);
      EXPECT_EQ(ell, 7u);
    }
    // Exactly fitting vectors, one of them in two pieces.
    {
      vec_t ok_k(k, 5), two;
      // Seven bytes in two pieces with a gap between them: "ele" goes to offset 0 and "ment" to
      // offset 8. Copying straight on past the first piece would put "ment" at offset 3 and fail
      // the comparison.
      two.put(el, 3).put(el + 8, 4);
      ASSERT_FALSE(scan.curr(&ok_k, kl, &two, ell).is_error());
      EXPECT_EQ(string(k, 5), "hello");
      EXPECT_EQ(string(el, 3) + string(el + 8, 4), "element");
    }
    // An empty element copies nothing.
    ASSERT_FALSE(scan.next(eof).is_error());
    ASSERT_FALSE(eof);
    {
      // A vector with no pieces has room for zero bytes, which is just enough for an element of
      // length 0, so this is not a case of eRECWONTFIT.
      vec_t ok_k(k, sizeof k), empty;
      ASSERT_FALSE(scan.curr(&ok_k, kl, &empty, ell).is_error());
      EXPECT_EQ(kl, 1u);
      EXPECT_EQ(ell, 0u);
    }
    ASSERT_FALSE(scan.next(eof).is_error());
    EXPECT_TRUE(eof);
    EXPECT_EQ(scan.curr(nullptr, kl, nullptr, ell).err_num(), eEOF);
    ASSERT_FALSE(os_m::commit_xct().is_error());
  });
}

// Every case fails in the constructor, and the error must then come back from error_code, from two
// steps in a row and from curr. It is not used up by the first call that returns it.
TEST_F(IndexScan, OpeningErrorsAreKeptAndReturnedByEveryStep) {
  run_in_smthread([&] {
    ASSERT_FALSE(os_m::begin_xct().is_error());
    // A real tree whose directory entry calls it a file: the store type in the entry decides, not
    // the pages.
    const stid_t file = make_btree(sinfo_s::t_btree, S::t_cc_none, kAbcd, sinfo_s::t_file);
    const stid_t no_kind = make_btree(sinfo_s::t_bad_ndx_t, S::t_cc_none, kAbcd);
    const stid_t rec_level = make_btree(sinfo_s::t_btree, S::t_cc_record, kAbcd);
    // Left empty, because the keys of kAbcd are single bytes and no four-byte integers. The bound
    // is converted on opening, so the error needs no entries.
    const stid_t numbers = make_btree(sinfo_s::t_btree, S::t_cc_none, {}, sinfo_s::t_index, kU4);
    // Empty too, so the damaged description is not used for loading entries before the scan meets
    // it.
    const stid_t damaged = make_btree(sinfo_s::t_btree, S::t_cc_none, {}, sinfo_s::t_index, kBadU3);
    const stid_t good = make_btree(sinfo_s::t_btree, S::t_cc_none, kAbcd);
    const stid_t bad_kind = make_btree(static_cast<sinfo_s::ndx_t>(9), S::t_cc_none, kAbcd);
    ASSERT_FALSE(os_m::commit_xct().is_error());
    const string three = "abc";
    struct {
      const char* name;
      stid_t index;
      // The level the scan is opened with, as opposed to the one recorded for the index.
      // t_cc_record given by the caller is eBADLOCKMODE; the same level in the directory entry is
      // eBADCCLEVEL, even though the caller's t_cc_kvl is acceptable.
      S::concurrency_t cc;
      const cvec_t* bound;
      uint32_t err;
    } const cases[] = {
        {"t_cc_record", good, S::t_cc_record, &cvec_t::neg_inf, eBADLOCKMODE},
        {"t_cc_page", good, S::t_cc_page, &cvec_t::neg_inf, eBADLOCKMODE},
        {"t_cc_vol", good, S::t_cc_vol, &cvec_t::neg_inf, eBADLOCKMODE},
        {"t_cc_append", good, S::t_cc_append, &cvec_t::neg_inf, eBADLOCKMODE},
        {"t_cc_bad", good, S::t_cc_bad, &cvec_t::neg_inf, eBADLOCKMODE},
        {"a file", file, S::t_cc_none, &cvec_t::neg_inf, eBADSTORETYPE},
        {"no index kind", no_kind, S::t_cc_none, &cvec_t::neg_inf, eBADNDXTYPE},
        {"index at t_cc_record", rec_level, S::t_cc_kvl, &cvec_t::neg_inf, eBADCCLEVEL},
        {"no such store", stid_t(vid, 77), S::t_cc_none, &cvec_t::neg_inf, eBADSTID},
        {"3-byte bound for u4", numbers, S::t_cc_none, &vec(three), eBADKEY},
        {"damaged key description", damaged, S::t_cc_none, &cvec_t::neg_inf, fcINTERNAL},
        {"damaged index kind", bad_kind, S::t_cc_none, &cvec_t::neg_inf, fcINTERNAL},
    };
    for (const auto& t : cases) {
      SCOPED_TRACE(t.name);
      // A new transaction for each case, so that locks taken before one failure are not still held
      // in the next.
      ASSERT_FALSE(os_m::begin_xct().is_error());
      scan_index_i scan(t.index, S::ge, *t.bound, S::le, cvec_t::pos_inf, false, t.cc);
      EXPECT_EQ(scan.error_code().err_num(), t.err) << scan.error_code();
      bool eof = false;
      EXPECT_EQ(scan.next(eof).err_num(), t.err);
      EXPECT_EQ(scan.next(eof).err_num(), t.err);
      uint32_t kl, el;
      EXPECT_EQ(scan.curr(nullptr, kl, nullptr, el).err_num(), t.err);
      ASSERT_FALSE(os_m::commit_xct().is_error());
    }
    // Without a transaction the frame refuses the scan.
    scan_index_i outside(good, S::ge, cvec_t::neg_inf, S::le, cvec_t::pos_inf, false, S::t_cc_none);
    // The error is the opening one and is kept like the others.
    EXPECT_EQ(outside.error_code().err_num(), eNOTRANS);
    bool eof = false;
    EXPECT_EQ(outside.next(eof).err_num(), eNOTRANS);
  });
}

TEST_F(IndexScan, CommitOrAbortUnderAnOpenScanFinishesIt) {
  run_in_smthread([&] {
    const stid_t s = committed_btree(sinfo_s::t_btree, S::t_cc_kvl, kAbcd);
    for (const bool commit : {true, false}) {
      SCOPED_TRACE(commit ? "commit" : "abort");
      ASSERT_FALSE(os_m::begin_xct().is_error());
      // Allocated on the heap so that it outlives two transactions and is deleted when none is
      // open.
      auto* scan =
          new scan_index_i(s, S::ge, cvec_t::neg_inf, S::le, cvec_t::pos_inf, false, S::t_cc_kvl);
      bool eof = true;
      ASSERT_FALSE(scan->next(eof).is_error());
      ASSERT_FALSE(eof);
      EXPECT_FALSE(scan->eof());
      ASSERT_FALSE((commit ? os_m::commit_xct() : os_m::abort_xct()).is_error());
      // The scan was on its first entry of five, so the end it reports comes from the
      // transaction's change of state and not from running out of entries.
      EXPECT_TRUE(scan->eof());
      // Outside a transaction the frame refuses, reading the current entry
      // as well; in a later one the scan is at its end.
      EXPECT_EQ(scan->next(eof).err_num(), eNOTRANS);
      uint32_t kl0, el0;
      EXPECT_EQ(scan->curr(nullptr, kl0, nullptr, el0).err_num(), eNOTRANS);
      ASSERT_FALSE(os_m::begin_xct().is_error());
      // This transaction is not the one that opened the scan. It gets eEOF because the scan is
      // already finished; a scan still open would stop the process, as the last death test shows.
      EXPECT_EQ(scan->next(eof).err_num(), eEOF);
      uint32_t kl, el;
      EXPECT_EQ(scan->curr(nullptr, kl, nullptr, el).err_num(), eEOF);
      ASSERT_FALSE(os_m::commit_xct().is_error());
      // The transaction is gone; deleting the scan touches nothing of it.
      delete scan;
    }
  });
}

// A chain commits and goes on under a new id: the scans end there instead
// of being stepped by a transaction that is no longer theirs.
TEST_F(IndexScan, ChainUnderOpenScansEndsThem) {
  run_in_smthread([&] {
    ASSERT_FALSE(os_m::begin_xct().is_error());
    const stid_t bt = make_btree(sinfo_s::t_btree, S::t_cc_kvl, kAbcd);
    const stid_t rt = make_rtree({{box(1, 1, 2, 2), "x"}, {box(3, 3, 4, 4), "y"}});
    ASSERT_FALSE(os_m::commit_xct().is_error());
    // Pages pinned with no scan open. The comparison after the chain is against this count, so
    // pins the fixture itself may hold do not matter.
    const int idle = world.pool.pinned();
    ASSERT_FALSE(os_m::begin_xct().is_error());
    scan_index_i scan(bt, S::ge, cvec_t::neg_inf, S::le, cvec_t::pos_inf, false, S::t_cc_kvl);
    scan_rt_i rt_scan(rt, nbox_t::t_overlap, box(0, 0, 10, 10), false, S::t_cc_none);
    bool eof = true;
    ASSERT_FALSE(scan.next(eof).is_error());
    nbox_t key(2);
    // Length 0 asks for the box alone, which is why a null element pointer can go with it.
    uint32_t len = 0;
    ASSERT_FALSE(rt_scan.next(key, nullptr, len, eof).is_error());
    ASSERT_FALSE(os_m::chain_xct().is_error());
    EXPECT_TRUE(scan.eof());
    EXPECT_TRUE(rt_scan.eof());
    // Both scan objects still exist here. The R-tree cursor keeps its leaf pinned between steps,
    // so the count returns to idle only if the chain itself made the scans let go.
    EXPECT_EQ(world.pool.pinned(), idle);
    EXPECT_EQ(scan.next(eof).err_num(), eEOF);
    EXPECT_EQ(rt_scan.next(key, nullptr, len, eof).err_num(), eEOF);
    // The chained transaction keeps the scan's locks.
    EXPECT_EQ(held(kvl(S::t_cc_kvl, bt, false, "a", "1")), SH);
    ASSERT_FALSE(os_m::commit_xct().is_error());
  });
}

// Finishing in mid-range gives the same end as running out: eof is set and a step fails with eEOF,
// although "b" was not yet returned. The entry already read stays share-locked until commit.
TEST_F(IndexScan, FinishEndsTheScanAndKeepsItsLocks) {
  run_in_smthread([&] {
    const stid_t s = committed_btree(sinfo_s::t_uni_btree, S::t_cc_kvl, {{"a", "1"}, {"b", "2"}});
    ASSERT_FALSE(os_m::begin_xct().is_error());
    scan_index_i scan(s, S::ge, cvec_t::neg_inf, S::le, cvec_t::pos_inf, false, S::t_cc_kvl);
    EXPECT_EQ(scan.ndx(), sinfo_s::t_uni_btree);
    bool eof = true;
    ASSERT_FALSE(scan.next(eof).is_error());
    scan.finish();
    EXPECT_TRUE(scan.eof());
    EXPECT_EQ(scan.next(eof).err_num(), eEOF);
    EXPECT_EQ(held(kvl(S::t_cc_kvl, s, true, "a", "1")), SH);
    scan.finish();  // twice is harmless
    ASSERT_FALSE(os_m::commit_xct().is_error());
  });
}

// The store lock and the key-value locks follow the caller's level and the
// level the index was created with.
TEST_F(IndexScan, LocksFollowTheCallersAndTheIndexsLevels) {
  run_in_smthread([&] {
    ASSERT_FALSE(os_m::begin_xct().is_error());
    const stid_t none = make_btree(sinfo_s::t_btree, S::t_cc_none, kAbcd);
    const stid_t kvl_ix = make_btree(sinfo_s::t_btree, S::t_cc_kvl, kAbcd);
    ASSERT_FALSE(os_m::commit_xct().is_error());
    struct {
      const char* name;
      stid_t index;
      S::concurrency_t cc;
      // The lock expected on the index as a whole.
      lock_mode_t store;
      // The outcome depends on both levels. Key locks appear if either the caller or the index
      // asks for key-value locking ("kvl on none", "none on kvl"), except that t_cc_file replaces
      // them by the share lock on the store.
      lock_mode_t entry;  // the key-value lock on (b, 2)
    } const cases[] = {
        {"none on none", none, S::t_cc_none, IS, NL},
        {"kvl on none", none, S::t_cc_kvl, IS, SH},
        {"file on none", none, S::t_cc_file, SH, NL},
        {"none on kvl", kvl_ix, S::t_cc_none, IS, SH},
        {"kvl on kvl", kvl_ix, S::t_cc_kvl, IS, SH},
        // The share lock on the index covers its entries.
        {"file on kvl", kvl_ix, S::t_cc_file, SH, NL},
    };
    for (const auto& t : cases) {
      SCOPED_TRACE(t.name);
      ASSERT_FALSE(os_m::begin_xct().is_error());
      scan_index_i scan(t.index, S::ge, cvec_t::neg_inf, S::le, cvec_t::pos_inf, false, t.cc);
      EXPECT_EQ(drain(scan).size(), 5u);
      // Asked after the drain, when the scan has passed (b, 2), and before the commit that
      // releases the locks.
      EXPECT_EQ(held(lockid_t(t.index)), t.store);
      EXPECT_EQ(held(kvl(S::t_cc_kvl, t.index, false, "b", "2")), t.entry);
      ASSERT_FALSE(os_m::commit_xct().is_error());
    }
  });
}

// The catalog creates its indexes at t_cc_modkvl and reads them by range at
// t_cc_kvl: those scans must work, and must not read what an unfinished
// writer put there.
TEST_F(IndexScan, ModifiedKeyValueIndexServesRangeScans) {
  run_in_smthread([&] {
    // There is no "d": the gap is where the unfinished writer inserts later, in the middle of a
    // range that goes on to "e".
    const entries_t e = {{"a", "1"}, {"b", "2"}, {"c", "3"}, {"e", "5"}};
    const stid_t s = committed_btree(sinfo_s::t_uni_btree, S::t_cc_modkvl, e);
    const string a = "a", b = "b", c = "c", d = "d";
    for (const S::concurrency_t cc : {S::t_cc_kvl, S::t_cc_modkvl, S::t_cc_im}) {
      SCOPED_TRACE(cc);
      ASSERT_FALSE(os_m::begin_xct().is_error());
      scan_index_i range(s, S::ge, vec(a), S::le, vec(c), false, cc);
      EXPECT_FALSE(range.error_code().is_error()) << range.error_code();
      EXPECT_EQ(drain(range), (std::vector<string>{"a=1", "b=2", "c=3"}));
      // Each entry read is share-locked under the name its writers lock.
      EXPECT_EQ(held(kvl(S::t_cc_modkvl, s, true, "b", "2")), SH);
      // An equality below and le above: this takes the path of a range, not of a lookup of one
      // value, and still returns nothing past "b".
      scan_index_i mixed(s, S::eq, vec(b), S::le, vec(d), false, cc);
      EXPECT_EQ(drain(mixed), (std::vector<string>{"b=2"}));
      // A lookup of one value locks that value.
      scan_index_i exact(s, S::eq, vec(c), S::eq, vec(c), false, cc);
      EXPECT_EQ(drain(exact), (std::vector<string>{"c=3"}));
      // The lock on the key value as such, named with an empty element.
      EXPECT_EQ(held(kvl(S::t_cc_modkvl, s, true, "c", "")), SH);
      ASSERT_FALSE(os_m::commit_xct().is_error());
    }

    // An unfinished insertion of "d": the range scan stops at it with the
    // lock manager's answer instead of returning it.
    ASSERT_FALSE(os_m::begin_xct().is_error());
    // Remembered because the transaction is about to be detached from this thread and must be
    // attached again to commit.
    xct_t* writer = xct();
    // Inserted straight into the tree at the level of the index, so that the writer holds the
    // locks on "d" that a reader has to run into. The transaction is left open on purpose.
    W_COERCE(btree_m::insert(_roots[s.store], 1, kBytes, true, S::t_cc_modkvl, vec(d),
                             vec(string("4"))));
    xct_t::detach_from_me(writer);
    // The reader must not wait. The writer it conflicts with is held by this same thread, so a
    // wait would have nobody to end it; with WAIT_IMMEDIATE the conflict comes back as
    // eLOCKTIMEOUT.
    ASSERT_FALSE(os_m::begin_xct(WAIT_IMMEDIATE).is_error());
    {
      scan_index_i range(s, S::gt, vec(b), S::lt, cvec_t::pos_inf, false, S::t_cc_kvl);
      w_rc_t rc;
      // "c" lies before the conflict and is returned as usual. The scan stops at "d" with an
      // error: going on to "e" would hide that an entry was passed over.
      EXPECT_EQ(drain(range, &rc), (std::vector<string>{"c=3"}));
      EXPECT_EQ(rc.err_num(), eLOCKTIMEOUT);
    }
    // Ends the reader first, since the thread must be free before the writer is attached to it.
    ASSERT_FALSE(os_m::commit_xct().is_error());
    xct_t::attach_to_me(writer);
    ASSERT_FALSE(os_m::commit_xct().is_error());
    ASSERT_FALSE(os_m::begin_xct().is_error());
    scan_index_i range(s, S::gt, vec(b), S::lt, cvec_t::pos_inf, false, S::t_cc_kvl);
    // With the writer committed the same range now includes "d", which shows that the earlier
    // failure was due to the lock and left no mark on the index.
    EXPECT_EQ(drain(range), (std::vector<string>{"c=3", "d=4", "e=5"}));
    ASSERT_FALSE(os_m::commit_xct().is_error());
  });
}

TEST_F(IndexScan, ScanCrossesLeavesOfALargeTree) {
  run_in_smthread([&] {
    entries_t e;
    // 3000 entries of a 7-byte key and a 100-byte element come to 321,000 bytes, far more than one
    // leaf takes. The zero-padded numbers make the order of the strings that of the integers.
    for (int i = 0; i < 3000; ++i) {
      char k[16];
      std::snprintf(k, sizeof k, "k%06d", i);
      e.emplace_back(k, string(100, 'v'));
    }
    std::vector<std::pair<string, string>> shuffled = e;
    // Reversed rather than shuffled: the keys go in from highest to lowest, so the ascending order
    // of the scan cannot come from the order of insertion.
    std::reverse(shuffled.begin(), shuffled.end());
    const stid_t s = committed_btree(sinfo_s::t_btree, S::t_cc_kvl, shuffled);
    // Key-value locks fix each leaf at every step; the index's share lock
    // lets the steps read copies of the leaves, to an end inside one.
    for (const S::concurrency_t cc : {S::t_cc_kvl, S::t_cc_file}) {
      SCOPED_TRACE(cc == S::t_cc_kvl ? "kvl" : "file");
      ASSERT_FALSE(os_m::begin_xct().is_error());
      // Both bounds are included, so the scan should return 2899 - 100 + 1 = 2800 entries. Both
      // lie well inside the tree, away from its first and last keys.
      const string lo = "k000100", hi = "k002899";
      scan_index_i scan(s, S::ge, vec(lo), S::le, vec(hi), false, cc);
      int n = 0;
      string prev;
      for (;;) {
        bool eof = false;
        ASSERT_FALSE(scan.next(eof).is_error());
        if (eof) break;
        char k[16];
        vec_t kv(k, sizeof k);
        uint32_t kl = 0, el = 0;
        // A null element vector asks for the length without the copy.
        ASSERT_FALSE(scan.curr(&kv, kl, nullptr, el).is_error());
        const string key(k, kl);
        // Strictly greater, so an entry returned twice when crossing into the next leaf fails as
        // well as one out of order. prev starts empty and sorts before the first key.
        EXPECT_LT(prev, key);
        EXPECT_EQ(el, 100u);
        prev = key;
        ++n;
      }
      // The order check alone would not notice entries left out or a scan that stopped early; the
      // count and the last key do.
      EXPECT_EQ(n, 2800);
      EXPECT_EQ(prev, hi);
      ASSERT_FALSE(os_m::commit_xct().is_error());
    }
  });
}

// ------------------------------------------------------------------ R-tree

std::multiset<string> as_set(const std::vector<string>& v) { return {v.begin(), v.end()}; }

// One box for each way of lying to the query box. The operators read from the query's side:
// t_cover finds the boxes the query covers (B), t_inside the boxes the query lies inside of (A). E
// equals the query and so satisfies all four relations, while D satisfies none. t_bad opens
// without error and matches nothing.
TEST_F(IndexScan, RtreeScanPerSpatialOperator) {
  run_in_smthread([&] {
    const rt_entries_t e = {
        {box(0, 0, 30, 30), "A"},    // contains the query
        {box(12, 12, 18, 18), "B"},  // inside the query
        {box(15, 15, 25, 25), "C"},  // overlaps it
        {box(40, 40, 50, 50), "D"},  // apart
        {box(10, 10, 20, 20), "E"},  // the query box itself
    };
    ASSERT_FALSE(os_m::begin_xct().is_error());
    const stid_t s = make_rtree(e);
    ASSERT_FALSE(os_m::commit_xct().is_error());
    const nbox_t q = box(10, 10, 20, 20);
    struct {
      nbox_t::sob_cmp_t op;
      std::multiset<string> expect;
    } const cases[] = {
        {nbox_t::t_exact, {"E"}},      {nbox_t::t_overlap, {"A", "B", "C", "E"}},
        {nbox_t::t_cover, {"B", "E"}}, {nbox_t::t_inside, {"A", "E"}},
        {nbox_t::t_bad, {}},
    };
    for (const auto& t : cases) {
      SCOPED_TRACE(t.op);
      ASSERT_FALSE(os_m::begin_xct().is_error());
      scan_rt_i scan(s, t.op, q, false, S::t_cc_none);
      EXPECT_FALSE(scan.error_code().is_error()) << scan.error_code();
      EXPECT_EQ(scan.ndx(), sinfo_s::t_rtree);
      // Compared as multisets, since an R-tree scan promises no order; a duplicate would still
      // show.
      EXPECT_EQ(as_set(drain_rt(scan)), t.expect);
      EXPECT_TRUE(scan.eof());
      ASSERT_FALSE(os_m::commit_xct().is_error());
    }
  });
}

TEST_F(IndexScan, RtreeScanOfManyLeavesMatchesABruteForceSearch) {
  run_in_smthread([&] {
    rt_entries_t e;
    for (int x = 0; x < 40; ++x) {
      for (int y = 0; y < 40; ++y) {
        // 1600 separate squares of side 5 on a grid of step 10, with gaps of 5 between them. The
        // element spells out the grid position, so a mismatch tells which box is concerned.
        e.emplace_back(box(x * 10, y * 10, x * 10 + 5, y * 10 + 5),
                       std::to_string(x) + "," + std::to_string(y));
      }
    }
    ASSERT_FALSE(os_m::begin_xct().is_error());
    const stid_t s = make_rtree(e);
    ASSERT_FALSE(os_m::commit_xct().is_error());
    // Overlaps columns 5 to 18 (x from 50 to 185) and rows 10 to 30 (y from 100 to 305), which is
    // 14 * 21 = 294 squares. No edge of the query coincides with an edge of a square, so the
    // result does not hang on how touching boxes are judged.
    const nbox_t q = box(52, 97, 183, 301);
    std::multiset<string> expect;
    for (const auto& [b, el] : e) {
      // On two boxes || is the overlap test of nbox_t, applied here to every entry without the
      // tree.
      if (b || q) expect.insert(el);
    }
    // Guards the test itself: if the two sides were both empty or tiny, their equality would prove
    // little.
    ASSERT_GT(expect.size(), 100u);
    ASSERT_FALSE(os_m::begin_xct().is_error());
    scan_rt_i scan(s, nbox_t::t_overlap, q, false, S::t_cc_none);
    EXPECT_EQ(as_set(drain_rt(scan)), expect);
    ASSERT_FALSE(os_m::commit_xct().is_error());
  });
}

TEST_F(IndexScan, RtreeShortElementBufferFailsAndTheFailureStays) {
  run_in_smthread([&] {
    ASSERT_FALSE(os_m::begin_xct().is_error());
    const stid_t s = make_rtree({{box(1, 1, 2, 2), "element"}, {box(3, 3, 4, 4), "other"}});
    ASSERT_FALSE(os_m::commit_xct().is_error());
    ASSERT_FALSE(os_m::begin_xct().is_error());
    {
      // A zero length asks for the box only.
      scan_rt_i scan(s, nbox_t::t_overlap, box(0, 0, 10, 10), false, S::t_cc_none);
      nbox_t key(2);
      uint32_t len = 0;
      bool eof = true;
      ASSERT_FALSE(scan.next(key, nullptr, len, eof).is_error());
      EXPECT_FALSE(eof);
      EXPECT_EQ(len, 0u);
      // Either entry may come first, as the order is not fixed.
      EXPECT_TRUE(key == box(1, 1, 2, 2) || key == box(3, 3, 4, 4));
    }
    // The exact match picks the entry whose element is "element", 7 bytes long.
    scan_rt_i scan(s, nbox_t::t_exact, box(1, 1, 2, 2), false, S::t_cc_none);
    nbox_t key(2);
    char el[16];
    // One byte too few. The length is both input and output, so it is set again before the next
    // call.
    uint32_t len = 6;
    bool eof = false;
    EXPECT_EQ(scan.next(key, el, len, eof).err_num(), eRECWONTFIT);
    EXPECT_EQ(scan.error_code().err_num(), eRECWONTFIT);
    // Now the buffer would do, but the scan has kept its failure and returns it again. This is
    // unlike scan_index_i::curr, where a call with a longer vector succeeds after a refusal.
    len = sizeof el;
    EXPECT_EQ(scan.next(key, el, len, eof).err_num(), eRECWONTFIT);
    ASSERT_FALSE(os_m::commit_xct().is_error());
  });
}

TEST_F(IndexScan, RtreeLockLevelsAndOpeningErrors) {
  run_in_smthread([&] {
    ASSERT_FALSE(os_m::begin_xct().is_error());
    const stid_t rt = make_rtree({{box(1, 1, 2, 2), "x"}});
    const stid_t empty = make_rtree({});
    const stid_t no_kind = make_rtree({}, sinfo_s::t_bad_ndx_t);
    const stid_t bad_kind = make_rtree({}, static_cast<sinfo_s::ndx_t>(9));
    // A B+-tree will do here: the scan is refused for the store type in the directory entry.
    const stid_t file = make_btree(sinfo_s::t_btree, S::t_cc_none, {}, sinfo_s::t_file);
    ASSERT_FALSE(os_m::commit_xct().is_error());
    struct {
      const char* name;
      stid_t index;
      S::concurrency_t cc;
      // 0 stands for success, matching err_num of a result without error.
      uint32_t err;
      // Checked right after opening, so it is the constructor that takes the lock. A level that
      // does not suit an R-tree is refused before the store is locked (NL); faults in the
      // directory entry come to light afterwards, and the IS lock then stays with the transaction.
      lock_mode_t store;
      std::vector<string> expect;
    } const cases[] = {
        {"t_cc_none", rt, S::t_cc_none, 0, IS, {"x"}},
        {"t_cc_page", rt, S::t_cc_page, 0, IS, {"x"}},
        {"t_cc_file", rt, S::t_cc_file, 0, SH, {"x"}},
        {"empty tree", empty, S::t_cc_none, 0, IS, {}},
        {"t_cc_kvl", rt, S::t_cc_kvl, eBADLOCKMODE, NL, {}},
        {"t_cc_record", rt, S::t_cc_record, eBADLOCKMODE, NL, {}},
        {"no index kind", no_kind, S::t_cc_none, eBADNDXTYPE, IS, {}},
        {"damaged index kind", bad_kind, S::t_cc_none, fcINTERNAL, IS, {}},
        {"a file", file, S::t_cc_none, eBADSTORETYPE, IS, {}},
    };
    for (const auto& t : cases) {
      SCOPED_TRACE(t.name);
      ASSERT_FALSE(os_m::begin_xct().is_error());
      scan_rt_i scan(t.index, nbox_t::t_overlap, box(0, 0, 10, 10), false, t.cc);
      EXPECT_EQ(scan.error_code().err_num(), t.err);
      EXPECT_EQ(held(lockid_t(t.index)), t.store);
      if (t.err) {
        nbox_t key(2);
        uint32_t len = 0;
        bool eof = false;
        EXPECT_EQ(scan.next(key, nullptr, len, eof).err_num(), t.err);
      } else {
        EXPECT_EQ(drain_rt(scan), t.expect);
      }
      ASSERT_FALSE(os_m::commit_xct().is_error());
    }
  });
}

TEST_F(IndexScan, CommitUnderAnOpenRtreeScanReleasesItsLeaf) {
  run_in_smthread([&] {
    ASSERT_FALSE(os_m::begin_xct().is_error());
    const stid_t s = make_rtree({{box(1, 1, 2, 2), "x"}, {box(3, 3, 4, 4), "y"}});
    ASSERT_FALSE(os_m::commit_xct().is_error());
    // The count with no scan open, taken after the making transaction has committed.
    const int idle = world.pool.pinned();
    ASSERT_FALSE(os_m::begin_xct().is_error());
    scan_rt_i scan(s, nbox_t::t_overlap, box(0, 0, 10, 10), false, S::t_cc_none);
    nbox_t key(2);
    char el[8];
    uint32_t len = sizeof el;
    bool eof = true;
    ASSERT_FALSE(scan.next(key, el, len, eof).is_error());
    ASSERT_FALSE(eof);
    EXPECT_EQ(world.pool.pinned(), idle + 1);  // the cursor's leaf
    ASSERT_FALSE(os_m::commit_xct().is_error());
    // The scan object is still in scope, so it is the commit that unpinned the leaf and not the
    // destructor.
    EXPECT_EQ(world.pool.pinned(), idle);
    EXPECT_TRUE(scan.eof());
    // No cursor any more: the end of the scan, in any later transaction.
    ASSERT_FALSE(os_m::begin_xct().is_error());
    // next may have overwritten it with the length of the element returned before.
    len = sizeof el;
    EXPECT_EQ(scan.next(key, el, len, eof).err_num(), eEOF);
    ASSERT_FALSE(os_m::commit_xct().is_error());
  });
}

TEST_F(IndexScan, FinishedRtreeScanReportsTheEnd) {
  run_in_smthread([&] {
    ASSERT_FALSE(os_m::begin_xct().is_error());
    const stid_t s = make_rtree({{box(1, 1, 2, 2), "x"}});
    // The tree was made by this same transaction and is not yet committed; a scan in its own
    // transaction can open it. It is finished before the first step, so the end is reported with
    // one matching entry unread.
    scan_rt_i scan(s, nbox_t::t_overlap, box(0, 0, 10, 10), false, S::t_cc_none);
    scan.finish();
    EXPECT_TRUE(scan.eof());
    nbox_t key(2);
    uint32_t len = 0;
    bool eof = false;
    EXPECT_EQ(scan.next(key, nullptr, len, eof).err_num(), eEOF);
    ASSERT_FALSE(os_m::commit_xct().is_error());
  });
}

// ------------------------------------------------------------ logical ids

TEST_F(IndexScan, ScansByLogicalId) {
  run_in_smthread([&] {
    const serial_t bt_id(21, false), rt_id(22, false), unknown(23, false);
    ASSERT_FALSE(os_m::begin_xct().is_error());
    // The serial is written into the directory entry as well. A scan by logical id compares it
    // with the id it was asked for, so it must be the one name_stores associates with the store.
    const stid_t bt =
        make_btree(sinfo_s::t_btree, S::t_cc_kvl, kAbcd, sinfo_s::t_index, kBytes, bt_id);
    const stid_t rt = make_rtree({{box(1, 1, 2, 2), "x"}}, sinfo_s::t_rtree, rt_id);
    ASSERT_FALSE(os_m::commit_xct().is_error());
    // After the commit above, because name_stores begins a transaction of its own.
    name_stores({{bt_id, bt}, {rt_id, rt}});

    ASSERT_FALSE(os_m::begin_xct().is_error());
    const string b = "b";
    scan_index_i by_lid(lvid, bt_id, S::ge, vec(b), S::le, cvec_t::pos_inf, false, S::t_cc_kvl);
    EXPECT_FALSE(by_lid.error_code().is_error()) << by_lid.error_code();
    EXPECT_EQ(drain(by_lid), (std::vector<string>{"b=2", "b=3", "c=4", "d=5"}));
    scan_rt_i rt_by_lid(lvid, rt_id, nbox_t::t_overlap, box(0, 0, 5, 5), false, S::t_cc_none);
    EXPECT_FALSE(rt_by_lid.error_code().is_error()) << rt_by_lid.error_code();
    EXPECT_EQ(drain_rt(rt_by_lid), std::vector<string>{"x"});

    // Translation failures are kept and returned by the first step.
    scan_index_i none(lvid, unknown, S::ge, cvec_t::neg_inf, S::le, cvec_t::pos_inf, false,
                      S::t_cc_none);
    // The volume is known but the serial has no translation; a logical volume that was not
    // registered gives eBADVOL instead, as the R-tree scan below shows.
    EXPECT_EQ(none.error_code().err_num(), eBADLOGICALID);
    bool eof = false;
    EXPECT_EQ(none.next(eof).err_num(), eBADLOGICALID);
    scan_rt_i rt_none(lvid_t(0x7f000001, 4242), rt_id, nbox_t::t_overlap, box(0, 0, 5, 5), false,
                      S::t_cc_none);
    EXPECT_EQ(rt_none.error_code().err_num(), eBADVOL);
    ASSERT_FALSE(os_m::commit_xct().is_error());
  });
}

// A logical id whose translation leads to an index that carries another
// logical id (a stale translation) is refused, not a reason to stop.
TEST_F(IndexScan, LogicalIdLeadingToAnotherIndexIsRefused) {
  run_in_smthread([&] {
    const serial_t bt_id(31, false), rt_id(32, false), stale(33, false);
    ASSERT_FALSE(os_m::begin_xct().is_error());
    const stid_t bt =
        make_btree(sinfo_s::t_btree, S::t_cc_none, kAbcd, sinfo_s::t_index, kBytes, bt_id);
    const stid_t rt = make_rtree({{box(1, 1, 2, 2), "x"}}, sinfo_s::t_rtree, rt_id);
    ASSERT_FALSE(os_m::commit_xct().is_error());
    // Only the wrong name is entered: serial 33 leads to the store whose directory entry says 31.
    name_stores({{stale, bt}});
    ASSERT_FALSE(os_m::begin_xct().is_error());
    scan_index_i scan(lvid, stale, S::ge, cvec_t::neg_inf, S::le, cvec_t::pos_inf, false,
                      S::t_cc_none);
    EXPECT_EQ(scan.error_code().err_num(), eBADLOGICALID);
    bool eof = false;
    EXPECT_EQ(scan.next(eof).err_num(), eBADLOGICALID);
    // Points the same serial at the R-tree, whose entry says 32, so scan_rt_i meets the same
    // mismatch. The last argument is true here, where the serial already has a translation, and
    // false in name_stores, where it has none.
    W_COERCE(smlevel_4::lid->associate(lvid, stale, rt, true));
    scan_rt_i rt_scan(lvid, stale, nbox_t::t_overlap, box(0, 0, 5, 5), false, S::t_cc_none);
    EXPECT_EQ(rt_scan.error_code().err_num(), eBADLOGICALID);
    ASSERT_FALSE(os_m::commit_xct().is_error());
  });
}

// ------------------------------------------------------------- fatal paths

using IndexScanDeathTest = IndexScan;

// An index of the other iterator's kind and a step by a foreign transaction are treated as errors
// of the program: they end the process instead of being kept in error_code. Compare the damaged
// kind 9, which the opening tests get back as fcINTERNAL.
TEST_F(IndexScanDeathTest, WrongIndexKindOrAnotherTransactionStops) {
  // The fixture runs its work in threads, and a plain fork carries over just the calling one. In
  // this style the child runs the test program again from the start, up to the statement that
  // should die.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(run_in_smthread([&] {
                 ASSERT_FALSE(os_m::begin_xct().is_error());
                 const stid_t rt = make_rtree({});
                 scan_index_i scan(rt, S::ge, cvec_t::neg_inf, S::le, cvec_t::pos_inf, false,
                                   S::t_cc_none);
               }),
               "Internal error");
  // The reverse case: a spatial scan opened on a B+-tree.
  EXPECT_DEATH(run_in_smthread([&] {
                 ASSERT_FALSE(os_m::begin_xct().is_error());
                 const stid_t bt = make_btree(sinfo_s::t_btree, S::t_cc_none, kAbcd);
                 scan_rt_i scan(bt, nbox_t::t_overlap, box(0, 0, 1, 1), false, S::t_cc_none);
               }),
               "Internal error");
  EXPECT_DEATH(run_in_smthread([&] {
                 ASSERT_FALSE(os_m::begin_xct().is_error());
                 const stid_t bt = make_btree(sinfo_s::t_btree, S::t_cc_none, kAbcd);
                 scan_index_i scan(bt, S::ge, cvec_t::neg_inf, S::le, cvec_t::pos_inf, false,
                                   S::t_cc_none);
                 // Leaves the scan open: its transaction has neither committed nor aborted, so the
                 // scan was not finished. The transaction begun next is then another one than the
                 // scan's, and the step must stop.
                 xct_t::detach_from_me(xct());
                 ASSERT_FALSE(os_m::begin_xct().is_error());
                 bool eof;
                 (void)scan.next(eof);
               }),
               "assertion failed");
}

}  // namespace scan_index_tests
}  // namespace
