// Removal of many B+-tree associations in one call (os_m::destroy_assocs):
// given in any order, removed in the index's key order with a leaf kept for
// its run of entries; what is left after commit, after an error part-way,
// after an abort and after a crash that cut the transaction off.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "base/smthread.h"
#include "interface/scan_index.h"
#include "interface/sm.h"
#include "testing/sm_test_env.h"
#include "vec_t.h"
#include "xct/xct.h"

namespace {
namespace smindex_batch_tests {

using S = smlevel_0;
using sm_testing::sm_env;
using std::string;
using entry = std::pair<string, string>;  // key bytes, element bytes

cvec_t bytes(const string& s) { return cvec_t(s.data(), s.size()); }

string int_key(int32_t v) { return string(reinterpret_cast<const char*>(&v), sizeof v); }

// Every entry a full scan delivers, in order.
std::vector<entry> scan_all(const stid_t& index) {
  std::vector<entry> out;
  scan_index_i scan(index, S::ge, cvec_t::neg_inf, S::le, cvec_t::pos_inf, false, S::t_cc_none);
  for (;;) {
    bool eof = false;
    w_rc_t rc = scan.next(eof);
    EXPECT_FALSE(rc.is_error()) << rc;
    if (rc.is_error() || eof) break;
    char kb[200], eb[200];
    vec_t kv(kb, sizeof kb), ev(eb, sizeof eb);
    uint32_t kl = 0, el = 0;
    EXPECT_FALSE(scan.curr(&kv, kl, &ev, el).is_error());
    out.emplace_back(string(kb, kl), string(eb, el));
  }
  return out;
}

// The entries as destroy_assocs takes them: keys, and elements of one
// length laid end to end.
w_rc_t destroy(const stid_t& index, const std::vector<entry>& gone) {
  std::vector<string> keys;
  string elements;
  for (const entry& e : gone) {
    keys.push_back(e.first);
    elements += e.second;
  }
  const uint32_t elen = gone.empty() ? 0 : static_cast<uint32_t>(gone[0].second.size());
  return os_m::destroy_assocs(index, static_cast<int>(gone.size()), keys.data(),
                              reinterpret_cast<const unsigned char*>(elements.data()), elen);
}

class SmIndexBatch : public ::testing::Test {
 protected:
  void SetUp() override {
    env.start();
    env.make_volume();
  }
  stid_t make_index(os_m::ndx_t kind, const char* key_type, S::concurrency_t cc,
                    const std::vector<entry>& entries) {
    stid_t s;
    env.run([&] {
      SM_EXPECT_OK(os_m::begin_xct());
      SM_EXPECT_OK(os_m::create_index(env.vid, kind, smlevel_3::t_regular, key_type, cc, s));
      for (const entry& e : entries) SM_EXPECT_OK(os_m::create_assoc(s, bytes(e.first), bytes(e.second)));
      SM_EXPECT_OK(os_m::commit_xct());
    });
    return s;
  }
  // What a scan of the index shows, in a transaction of its own.
  std::vector<entry> contents(const stid_t& index) {
    std::vector<entry> out;
    env.run([&] {
      SM_EXPECT_OK(os_m::begin_xct());
      out = scan_all(index);
      SM_EXPECT_OK(os_m::commit_xct());
    });
    return out;
  }
  sm_env env;
};

// Entries of signed 4-byte keys (whose stored order is not their bytes'
// order), with duplicate keys under several elements, over enough leaves
// that runs cross leaf boundaries; the element is the entry's number.
std::vector<entry> int_entries(int n, int dup) {
  std::vector<entry> out;
  for (int i = 0; i < n; ++i) {
    char el[16];
    std::snprintf(el, sizeof el, "%07d", i);
    out.emplace_back(int_key((i / dup) * 37 % 5011 - 2500), string(el, 7));
  }
  return out;
}

// The entries the tree keeps, sorted as a scan gives them: by key value
// (signed), then element.
std::vector<entry> sorted_ints(std::vector<entry> v) {
  std::sort(v.begin(), v.end(), [](const entry& a, const entry& b) {
    int32_t x, y;
    std::memcpy(&x, a.first.data(), 4);
    std::memcpy(&y, b.first.data(), 4);
    return x != y ? x < y : a.second < b.second;
  });
  return v;
}

TEST_F(SmIndexBatch, RemovesWhatIsGivenInAnyOrderAndKeepsTheRest) {
  struct Case {
    const char* name;
    os_m::ndx_t kind;
    S::concurrency_t cc;
    int dup;      // entries per key
    int every;    // every every-th entry goes (1: all of them; 0: each
                  // whose key lies in the middle half of the keys)
    bool reverse; // given in reverse order, else shuffled
    const char* key_type = "i4";  // "I4": keys stored prefix-compressed
  } cases[] = {
      {"a tenth, key-value locks", os_m::t_btree, S::t_cc_kvl, 1, 10, false},
      {"a tenth, modified key-value locks", os_m::t_btree, S::t_cc_modkvl, 1, 10, true},
      {"duplicates, half", os_m::t_btree, S::t_cc_kvl, 4, 2, false},
      {"duplicates, every entry", os_m::t_btree, S::t_cc_kvl, 3, 1, true},
      {"unique, every third", os_m::t_uni_btree, S::t_cc_kvl, 1, 3, false},
      {"unique, every entry", os_m::t_uni_btree, S::t_cc_modkvl, 1, 1, false},
      {"no key locks, every other", os_m::t_btree, S::t_cc_none, 2, 2, true},
      // Whole leaves emptied one after another, partial runs at both ends.
      {"duplicates, a range of keys", os_m::t_btree, S::t_cc_kvl, 5, 0, false},
      {"unique, a range of keys", os_m::t_uni_btree, S::t_cc_kvl, 1, 0, true},
      // Each removal inside a leaf looks first where the one before left
      // off: there lies the next entry of a run, or an entry of the same
      // key under another element, which must stay.
      {"compressed, duplicates, half", os_m::t_btree, S::t_cc_kvl, 4, 2, false, "I4"},
      {"compressed, duplicates, every entry", os_m::t_btree, S::t_cc_kvl, 3, 1, true, "I4"},
      {"compressed, a range of keys", os_m::t_btree, S::t_cc_kvl, 5, 0, false, "I4"},
      {"compressed, a tenth", os_m::t_btree, S::t_cc_none, 1, 10, true, "I4"},
  };
  std::mt19937 random(7);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<entry> all = int_entries(3000, c.dup);
    const stid_t index = make_index(c.kind, c.key_type, c.cc, all);
    std::vector<entry> gone, kept;
    for (size_t i = 0; i < all.size(); ++i) {
      int32_t key;
      std::memcpy(&key, all[i].first.data(), sizeof key);
      const bool goes = c.every == 0 ? key >= -1250 && key < 1250 : i % c.every == 0;
      (goes ? gone : kept).push_back(all[i]);
    }
    if (c.reverse) {
      std::reverse(gone.begin(), gone.end());
    } else {
      std::shuffle(gone.begin(), gone.end(), random);
    }
    env.run([&] {
      SM_EXPECT_OK(os_m::begin_xct());
      SM_EXPECT_OK(destroy(index, gone));
      SM_EXPECT_OK(os_m::commit_xct());
    });
    EXPECT_EQ(contents(index), sorted_ints(kept));
    // The tree takes entries again where the removed ones were.
    env.run([&] {
      SM_EXPECT_OK(os_m::begin_xct());
      for (const entry& e : gone) SM_EXPECT_OK(os_m::create_assoc(index, bytes(e.first), bytes(e.second)));
      SM_EXPECT_OK(os_m::commit_xct());
    });
    EXPECT_EQ(contents(index), sorted_ints(all));
  }
}

// Byte keys of several lengths, one a prefix of another: the tree's order
// puts the shorter first.
TEST_F(SmIndexBatch, ByteKeysWithPrefixesAreRemoved) {
  std::vector<entry> all;
  for (int i = 0; i < 2000; ++i) {
    const string k = "k" + std::to_string(i % 700) + (i % 3 == 0 ? "" : "x");
    char el[16];
    std::snprintf(el, sizeof el, "%07d", i);
    all.emplace_back(k, string(el, 7));
  }
  const stid_t index = make_index(os_m::t_btree, "b*100", S::t_cc_kvl, all);
  std::vector<entry> gone, kept;
  for (size_t i = 0; i < all.size(); ++i) (i % 4 == 1 ? gone : kept).push_back(all[i]);
  env.run([&] {
    SM_EXPECT_OK(os_m::begin_xct());
    SM_EXPECT_OK(destroy(index, gone));
    SM_EXPECT_OK(os_m::commit_xct());
  });
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(contents(index), kept);
}

// An entry the index does not hold fails the call with fcNOTFOUND, and none
// of the others is removed, wherever it falls in key order; an abort after
// a whole call puts every entry back.
TEST_F(SmIndexBatch, AMissingEntryOrAnAbortLeavesEveryEntry) {
  const std::vector<entry> all = int_entries(2000, 2);
  const stid_t index = make_index(os_m::t_btree, "i4", S::t_cc_kvl, all);
  for (const int32_t missing : {-9999, 0, 9999}) {
    SCOPED_TRACE(missing);
    std::vector<entry> gone(all.begin(), all.begin() + 500);
    gone.emplace_back(int_key(missing), "nothere");
    env.run([&] {
      SM_EXPECT_OK(os_m::begin_xct());
      w_rc_t rc = destroy(index, gone);
      EXPECT_TRUE(rc.is_error());
      EXPECT_EQ(rc.err_num(), fcNOTFOUND);
      EXPECT_EQ(scan_all(index), sorted_ints(all));
      SM_EXPECT_OK(os_m::commit_xct());
    });
  }
  env.run([&] {
    SM_EXPECT_OK(os_m::begin_xct());
    SM_EXPECT_OK(destroy(index, std::vector<entry>(all.begin() + 100, all.end())));
    EXPECT_EQ(scan_all(index), sorted_ints(std::vector<entry>(all.begin(), all.begin() + 100)));
    SM_EXPECT_OK(os_m::abort_xct());
  });
  EXPECT_EQ(contents(index), sorted_ints(all));
}

// A crash cuts off the transaction after the call, its log forced and its
// pages written: restart takes every removal back, leaves emptied and cut
// from the tree included. A committed call stays whole.
TEST_F(SmIndexBatch, RestartTakesBackACutOffCallAndKeepsACommittedOne) {
  const std::vector<entry> all = int_entries(4000, 1);
  const stid_t index = make_index(os_m::t_btree, "i4", S::t_cc_kvl, all);
  const std::vector<entry> first(all.begin(), all.begin() + 1000);
  const std::vector<entry> rest(all.begin() + 1000, all.end());
  env.run([&] {
    SM_EXPECT_OK(os_m::begin_xct());
    SM_EXPECT_OK(destroy(index, first));
    SM_EXPECT_OK(os_m::commit_xct());
    SM_EXPECT_OK(os_m::begin_xct());
    SM_EXPECT_OK(destroy(index, rest));
    SM_EXPECT_OK(os_m::sync_log());
    SM_EXPECT_OK(os_m::force_buffers());
    xct_t::detach_from_me(xct_t::me());
  });
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    env.crash_and_remount();
    EXPECT_EQ(contents(index), sorted_ints(rest));
  }
}

// A committed call whose leaves never reached the disk is redone from the
// log alone: each removal once, no neighbour with it, on leaves of single
// entries per key and of duplicate keys, prefix-compressed or not.
TEST_F(SmIndexBatch, RestartRedoesACommittedCallFromTheLogAlone) {
  struct Case {
    const char* name;
    const char* key_type;
    bool bytes;  // byte keys sharing long prefixes, else 4-byte integers
    int dup;
    int every;
  } cases[] = {
      {"integers, a tenth", "i4", false, 1, 10},
      {"integer duplicates, every other", "i4", false, 3, 2},
      {"byte keys with shared prefixes, every third", "b*100", true, 1, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<entry> all;
    if (c.bytes) {
      for (int i = 0; i < 3000; ++i) {
        char k[32], el[16];
        std::snprintf(k, sizeof k, "prefix-shared-%06d", i / c.dup);
        std::snprintf(el, sizeof el, "%07d", i);
        all.emplace_back(string(k), string(el, 7));
      }
    } else {
      all = int_entries(3000, c.dup);
    }
    const stid_t index = make_index(os_m::t_btree, c.key_type, S::t_cc_kvl, all);
    // The tree as built is on disk; the removals reach only the log.
    env.run([&] { SM_EXPECT_OK(os_m::force_buffers()); });
    std::vector<entry> gone, kept;
    for (size_t i = 0; i < all.size(); ++i) (i % c.every == 0 ? gone : kept).push_back(all[i]);
    env.run([&] {
      SM_EXPECT_OK(os_m::begin_xct());
      SM_EXPECT_OK(destroy(index, gone));
      SM_EXPECT_OK(os_m::commit_xct());
    });
    env.crash_and_remount();
    if (c.bytes) {
      std::sort(kept.begin(), kept.end());
      EXPECT_EQ(contents(index), kept);
    } else {
      EXPECT_EQ(contents(index), sorted_ints(kept));
    }
  }
}

}  // namespace smindex_batch_tests
}  // namespace
