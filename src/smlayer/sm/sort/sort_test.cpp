// Tests of the first-generation sort: the comparison family as one table,
// the key descriptions, the sort stream (runs, merge passes, unique across
// runs, run ends that no record can fake) and os_m::sort_file on a whole
// storage manager (single-run and merged, large records, logical ids),
// also called by logical id.
#include "sort/sort.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/sm_du_stats.h"
#include "btree/btree.h"
#include "buffer/bf.h"
#include "buffer/bf_io_service.h"
#include "file/dir.h"
#include "file/file.h"
#include "file/lgrec.h"
#include "interface/lid.h"
#include "interface/pin.h"
#include "interface/sm.h"
#include "testing/sm_test_env.h"
#include "testing/sm_test_thread.h"
#include "volume/io.h"
#include "w_endian.h"
#include "w_testing.h"

namespace {

using K = sort_keys_t;

std::string be32(uint32_t v) {
  std::string s(4, '\0');
  w_be::store32(reinterpret_cast<uint8_t*>(s.data()), v);
  return s;
}
std::string be64(uint64_t v) {
  std::string s(8, '\0');
  w_be::store64(reinterpret_cast<uint8_t*>(s.data()), v);
  return s;
}
std::string f4(float f) { return be32(std::bit_cast<uint32_t>(f)); }
std::string f8(double d) { return be64(std::bit_cast<uint64_t>(d)); }
int sgn(int x) { return (x > 0) - (x < 0); }

struct cmp_case {
  sortorder::keytype type;
  std::string a, b;
  int ascending;  // sign of the ascending result
};

TEST(SortCompare, EveryTypeBothDirections) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const double dnan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<cmp_case> cases = {
      {sortorder::kt_i1, "\xff", "\x01", -1},
      {sortorder::kt_u1, "\xff", "\x01", 1},
      {sortorder::kt_i2, "\xff\xfe", "\x00\x01", -1},
      {sortorder::kt_u2, "\xff\xfe", std::string("\x00\x01", 2), 1},
      {sortorder::kt_i4, be32(0xFFFFFFFF), be32(1), -1},
      {sortorder::kt_u4, be32(0xFFFFFFFF), be32(1), 1},
      {sortorder::kt_i4, be32(7), be32(7), 0},
      // A negative high word sorts before any non-negative one.
      {sortorder::kt_i8, be64(0xFFFFFFFF00000005ull), be64(0x0000000000000001ull), -1},
      // Equal high words: low words compared unsigned.
      {sortorder::kt_i8, be64(0x00000001FFFFFFFFull), be64(0x0000000100000001ull), 1},
      {sortorder::kt_u8, be64(0xFFFFFFFF00000000ull), be64(1), 1},
      {sortorder::kt_f4, f4(-2.5f), f4(1.0f), -1},
      {sortorder::kt_f4, f4(-0.0f), f4(0.0f), 0},
      {sortorder::kt_f4, f4(nan), f4(1e30f), 1},
      {sortorder::kt_f4, f4(1e30f), f4(nan), -1},
      {sortorder::kt_f4, f4(nan), f4(nan), 0},
      {sortorder::kt_f8, f8(dnan), f8(-1.0), 1},
      {sortorder::kt_f8, f8(3.0), f8(2.0), 1},
      {sortorder::kt_b, "ab", "abc", -1},
      {sortorder::kt_b, "abc", "abc", 0},
      {sortorder::kt_b, "\xff", "\x01", 1},
      {sortorder::kt_b, "", "a", -1},
  };
  for (const cmp_case& c : cases) {
    SCOPED_TRACE(std::to_string(c.type) + " " + std::to_string(c.ascending));
    const CF up = sort_stream_i::get_cmp_func(c.type, true);
    const CF down = sort_stream_i::get_cmp_func(c.type, false);
    EXPECT_EQ(sgn(up(c.a.size(), c.a.data(), c.b.size(), c.b.data())), c.ascending);
    EXPECT_EQ(sgn(down(c.a.size(), c.a.data(), c.b.size(), c.b.data())), -c.ascending);
    EXPECT_EQ(sgn(up(c.b.size(), c.b.data(), c.a.size(), c.a.data())), -c.ascending);
  }
}

TEST(SortCompare, StringResultIsByteDifferenceOrLengthDifference) {
  EXPECT_EQ(K::string_cmp(2, "az", 2, "ab"), 'z' - 'b');
  EXPECT_EQ(K::string_cmp(2, "ab", 5, "abcde"), -3);
}

TEST(SortCompare, FloatsWithNanSortAsStrictWeakOrder) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  std::vector<std::string> keys = {f4(3), f4(nan), f4(-1), f4(nan), f4(0), f4(-7)};
  std::sort(keys.begin(), keys.end(), [](const std::string& a, const std::string& b) {
    return K::f4_cmp(4, a.data(), 4, b.data()) < 0;
  });
  std::vector<float> got;
  for (auto& k : keys)
    got.push_back(std::bit_cast<float>(w_be::load32(reinterpret_cast<const uint8_t*>(k.data()))));
  EXPECT_EQ(got[0], -7);
  EXPECT_EQ(got[3], 3);
  EXPECT_TRUE(std::isnan(got[4]) && std::isnan(got[5]));
}

TEST(SortCompare, HilbertKeyIsBigEndianAndOrdersAsInt4) {
  nbox_t universe(2);
  const int u[] = {0, 0, 1024, 1024};
  universe = nbox_t(2, u);
  std::vector<std::pair<std::string, nbox_t>> derived;
  for (int i = 0; i < 16; ++i) {
    const int c[] = {(i * 37) % 1000, (i * 91) % 1000, (i * 37) % 1000 + 3, (i * 91) % 1000 + 5};
    nbox_t box(2, c);
    char out[4];
    uint32_t len = 0;
    ASSERT_FALSE(K::hilbert(rid_t(), box.kval(), box.klen(), &universe, out, len).is_error());
    ASSERT_EQ(len, 4u);
    EXPECT_EQ(static_cast<int32_t>(w_be::load32(reinterpret_cast<uint8_t*>(out))),
              box.hvalue(universe, 0));
    derived.emplace_back(std::string(out, 4), box);
  }
  sort_universe_scope scope(&universe);
  for (auto& [ka, ba] : derived) {
    for (auto& [kb, bb] : derived) {
      EXPECT_EQ(sgn(K::int4_cmp(4, ka.data(), 4, kb.data())),
                sgn(_spatial_cmp(ba.klen(), ba.kval(), bb.klen(), bb.kval())));
    }
  }
}

TEST(SortKeys, SettersRefuseAndGrow) {
  sort_keys_t k(1);
  EXPECT_EQ(k.set_mask(7, false, false, false, false, false, nullptr, K::int4_cmp, false, nullptr,
                       nullptr),
            0);
  EXPECT_EQ(k.nkeys(), 8);
  EXPECT_EQ(k.capacity(), 11);
  EXPECT_EQ(k.keycmp(3), nullptr);
  EXPECT_FALSE(k.is_fixed(3));
  EXPECT_EQ(k.keycmp(7), K::int4_cmp);

  EXPECT_EQ(k.set_for_index(nullptr), 1);
  EXPECT_TRUE(k.is_for_index());
  EXPECT_TRUE(k.keep_orig());
  EXPECT_FALSE(k.deep_copy());

  sort_keys_t one(1);
  EXPECT_EQ(one.set_for_index(K::i4_lex), 0);
  EXPECT_EQ(one.set_location_fixed(0, 4, 8, true, false, false, true, nullptr, K::int8_cmp, false,
                                   nullptr, nullptr),
            0);
  EXPECT_TRUE(one.in_hdr(0) && one.is_aligned(0) && one.is_fixed(0));
  EXPECT_EQ(one.set_location_fixed(1, 0, 4, false, false, false, false, nullptr, K::int4_cmp, false,
                                   nullptr, nullptr),
            1);
  EXPECT_EQ(one.nkeys(), 1);
  sort_keys_t copy(one);
  EXPECT_EQ(copy.offset(0), 4u);
  EXPECT_EQ(copy.length(0), 8u);

  sort_keys_t f(1);
  EXPECT_EQ(f.set_keep_orig(true), 1);
  f.set_deep_copy(true);
  EXPECT_EQ(f.set_keep_orig(true), 0);
}

TEST(SortKeys, LexifyOfBigEndianKeysPreservesOrder) {
  const std::vector<int32_t> v = {-5, -1, 0, 1, 1000000};
  std::string prev;
  for (int32_t x : v) {
    const std::string k = be32(static_cast<uint32_t>(x));
    std::string out(4, '\0');
    ASSERT_FALSE(K::i4_lex(k.data(), 4, out.data()).is_error());
    if (!prev.empty()) {
      EXPECT_LT(prev, out);
    }
    prev = out;
  }
}

// ---- On a storage manager

class Sort : public ::testing::Test {
 protected:
  void SetUp() override {
    env.options["sm_bufpoolsize"] = "4096";  // 512 frames
    env.start();
    env.make_volume();
    vid = env.vid;
  }
  void TearDown() override {
    env.run([&] {
      // A failed check leaves its transaction behind on a finished thread.
      for (;;) {
        xct_i it;
        xct_t* x = it.next();
        if (!x) break;
        if (xct() != x) xct_t::attach_to_me(x);
        const w_rc_t rc = os_m::abort_xct();
        // One that cannot be aborted would be found again for ever.
        ASSERT_FALSE(rc.is_error()) << rc;
      }
    });
  }
  sm_testing::sm_env env;
  vid_t vid;
};

// Every record of a file in page and slot order: header, body.
std::vector<std::pair<std::string, std::string>> read_file(const stid_t& fid) {
  std::vector<std::pair<std::string, std::string>> out;
  lpid_t pid;
  EXPECT_FALSE(file_m::first_page(fid, pid).is_error());
  for (bool eof = false; !eof;) {
    file_p p;
    EXPECT_FALSE(p.fix(pid, LATCH_SH).is_error());
    for (int s = p.next_slot(0); s; s = p.next_slot(s)) {
      record_t r;
      EXPECT_FALSE(p.get_rec(s, r).is_error());
      std::string body(r.body_size(), '\0');
      if (r.is_small()) {
        std::memcpy(body.data(), r.body(), body.size());
      } else {
        rid_t rid(pid, static_cast<int16_t>(s));
        p.unfix();
        pin_i pin;
        EXPECT_FALSE(pin.pin(rid, 0).is_error());
        body.clear();
        for (bool end = false; !end;) {
          const char* piece = pin.body();
          if (!piece) {
            ADD_FAILURE() << "record " << rid << ": a data page cannot be read";
            break;
          }
          body.append(piece, pin.length());
          EXPECT_FALSE(pin.next_bytes(end).is_error());
        }
        pin.unpin();
        EXPECT_FALSE(p.fix(pid, LATCH_SH).is_error());
        EXPECT_FALSE(p.get_rec(s, r).is_error());
      }
      out.emplace_back(std::string(reinterpret_cast<char*>(r.hdr()), r.hdr_size()), body);
    }
    EXPECT_FALSE(file_m::next_page(pid, eof).is_error());
  }
  return out;
}

// Records made by logical id: each one's serial and key.
using logical_recs = std::vector<std::pair<serial_t, int32_t>>;

int32_t key_of(const std::string& body) {
  return static_cast<int32_t>(w_be::load32(reinterpret_cast<const uint8_t*>(body.data())));
}

// The keys of recs in ascending order.
std::vector<int32_t> sorted_keys(const logical_recs& recs) {
  std::vector<int32_t> keys;
  for (const auto& r : recs) keys.push_back(r.second);
  std::sort(keys.begin(), keys.end());
  return keys;
}

// Whether every id of recs on lvid leads to a record that opens with its
// key, and, where store is named, a record of that store.
void expect_ids_find_their_records(const lvid_t& lvid, const logical_recs& recs,
                                   const stid_t* store = nullptr) {
  for (const auto& [lrid, key] : recs) {
    rid_t rid;
    ASSERT_FALSE(os_m::serial_to_rid(lvid, lrid, rid).is_error());
    if (store) {
      EXPECT_EQ(rid.stid(), *store);
    }
    char buf[4];
    int len = 4;
    ASSERT_FALSE(file_m::read_rec(rid, len, buf).is_error());
    EXPECT_EQ(static_cast<int32_t>(w_be::load32(reinterpret_cast<uint8_t*>(buf))), key);
  }
}

// A stream's settings: runs of run_size pages on vid, fan_in runs merged
// at once (0: as the pool allows).
sort_parm_t parm_on(vid_t vid, uint16_t run_size, uint16_t fan_in = 0) {
  sort_parm_t p;
  p.run_size = run_size;
  p.fan_in = fan_in;
  p.vol = vid;
  return p;
}

// A stream of 4-byte unsigned keys on vid, runs of run_size pages, its
// entries estimated at est bytes.
std::unique_ptr<sort_stream_i> u4_stream(vid_t vid, uint16_t run_size, uint32_t est) {
  key_info_t k;
  k.type = sortorder::kt_u4;
  return std::make_unique<sort_stream_i>(k, parm_on(vid, run_size), est);
}

// A new file the transaction holds EX, as a file sort's result, and a copy
// of its store descriptor (invalidated before the file goes).
void make_own_file(vid_t vid, smlevel_3::sm_store_property_t property, stid_t& out, sdesc_t& sd) {
  ASSERT_FALSE(os_m::_create_file(vid, out, property, serial_t::null, 0).is_error());
  ASSERT_FALSE(smlevel_0::lm->lock(lockid_t(out), EX, t_long, WAIT_SPECIFIED_BY_XCT).is_error());
  sdesc_t* sdp = nullptr;
  ASSERT_FALSE(smlevel_3::dir->access(stpgid_t(out), sdp, IX, false).is_error());
  sd = *sdp;
}

// What file_get_next reads of stream s to its end: key area, body.
std::vector<std::pair<std::string, std::string>> read_stream(sort_stream_i& s) {
  std::vector<std::pair<std::string, std::string>> out;
  for (;;) {
    vec_t hdr, body;
    uint32_t full_len = 0;
    bool eof = false;
    const w_rc_t rc = s.file_get_next(hdr, body, full_len, eof);
    EXPECT_FALSE(rc.is_error()) << rc;
    if (eof || rc.is_error()) break;
    out.emplace_back(std::string(reinterpret_cast<const char*>(hdr.ptr(0)), hdr.size()),
                     std::string(reinterpret_cast<const char*>(body.ptr(0)), body.size()));
  }
  return out;
}

// Whether file out holds one record per key, in ascending key order.
void expect_keys_in_order(const stid_t& out, std::vector<int32_t> keys) {
  const auto after = read_file(out);
  std::sort(keys.begin(), keys.end());
  ASSERT_EQ(after.size(), keys.size());
  for (size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(key_of(after[i].second), keys[i]) << i;
}

TEST_F(Sort, StreamMergesPassesAndDropsEveryDuplicateAcrossRuns) {
  env.run([&] {
    ASSERT_FALSE(os_m::begin_xct().is_error());
    key_info_t k;
    k.type = sortorder::kt_i4;
    sort_parm_t p = parm_on(vid, 3, 3);
    p.unique = true;
    sort_stream_i s(k, p, 500);  // 16 per page, 48 per run
    const int n = 1000;
    std::vector<std::pair<int32_t, int>> want;
    for (int i = 0; i < n; ++i) {
      const int32_t key = (i * 7919) % 97 - 40;
      const int elem = i % 3;  // equal keys with differing elements interleave
      const std::string ks = be32(static_cast<uint32_t>(key));
      const std::string es = be32(static_cast<uint32_t>(elem));
      ASSERT_FALSE(s.put(cvec_t(ks.data(), 4), cvec_t(es.data(), 4)).is_error());
      want.emplace_back(key, elem);
    }
    std::sort(want.begin(), want.end());
    want.erase(std::unique(want.begin(), want.end()), want.end());
    std::vector<std::pair<int32_t, int>> got;
    for (;;) {
      vec_t key, elem;
      bool eof = false;
      ASSERT_FALSE(s.get_next(key, elem, eof).is_error());
      if (eof) break;
      got.emplace_back(static_cast<int32_t>(w_be::load32(key.ptr(0))),
                       static_cast<int>(w_be::load32(elem.ptr(0))));
    }
    EXPECT_GT(s.merge_passes(), 0u);
    std::vector<std::pair<int32_t, int>> by_key = got;
    std::sort(by_key.begin(), by_key.end());
    EXPECT_EQ(by_key, want);
    EXPECT_TRUE(
        std::is_sorted(got.begin(), got.end(), [](auto& a, auto& b) { return a.first < b.first; }));
    vec_t k2, e2;
    bool eof = false;
    ASSERT_FALSE(s.get_next(k2, e2, eof).is_error());
    EXPECT_TRUE(eof);
    EXPECT_FALSE(os_m::commit_xct().is_error());
  });
}

TEST_F(Sort, RecordLikeTheOldRunEndDoesNotEndItsRun) {
  env.run([&] {
    ASSERT_FALSE(os_m::begin_xct().is_error());
    key_info_t k;
    k.type = sortorder::kt_b;
    k.length = 0;
    sort_parm_t p = parm_on(vid, 3);
    sort_stream_i s(k, p, 0);
    const std::string marker = be32(0xFA0A1F01);
    for (int i = 0; i < 5; ++i) {
      const std::string key = i == 0 ? "" : std::string(1, static_cast<char>('a' + i));
      ASSERT_FALSE(s.put(cvec_t(key.data(), key.size()), cvec_t(marker.data(), 4)).is_error());
    }
    int count = 0;
    for (;;) {
      vec_t key, elem;
      bool eof = false;
      ASSERT_FALSE(s.get_next(key, elem, eof).is_error());
      if (eof) break;
      ++count;
    }
    EXPECT_EQ(count, 5);
    EXPECT_FALSE(os_m::commit_xct().is_error());
  });
}

TEST_F(Sort, EmptyStreamEndsAtOnce) {
  env.run([&] {
    ASSERT_FALSE(os_m::begin_xct().is_error());
    sort_parm_t p;
    p.vol = vid;
    sort_stream_i s(key_info_t(), p, 0);
    vec_t key, elem;
    bool eof = false;
    ASSERT_FALSE(s.get_next(key, elem, eof).is_error());
    EXPECT_TRUE(eof);
    EXPECT_FALSE(os_m::commit_xct().is_error());
  });
}

// A file of n records: 4-byte key at body offset 0, then filler to len.
stid_t make_file(vid_t vid, int n, uint32_t len, std::vector<int32_t>* keys, int seed = 1,
                 smlevel_3::sm_store_property_t prop = smlevel_3::t_regular) {
  stid_t fid;
  EXPECT_FALSE(os_m::_create_file(vid, fid, prop, serial_t::null, 0).is_error());
  uint32_t x = static_cast<uint32_t>(seed);
  for (int i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    const int32_t key = static_cast<int32_t>(x >> 8) % 5000 - 2500;
    std::string body(len, static_cast<char>('a' + i % 26));
    w_be::store32(reinterpret_cast<uint8_t*>(body.data()), static_cast<uint32_t>(key));
    const std::string hdr = w_testing::numbered("h", i);
    rid_t rid;
    EXPECT_FALSE(os_m::_create_rec(fid, vec_t(hdr.data(), hdr.size()), len,
                                   vec_t(body.data(), body.size()), rid, serial_t::null, true)
                     .is_error());
    if (keys) keys->push_back(key);
  }
  return fid;
}

TEST_F(Sort, FileSortSingleRunAndMergedKeepHeadersAndInput) {
  struct size_case {
    int n;
    int run_size;
  };
  for (const size_case c : {size_case{0, 10}, size_case{50, 10}, size_case{3000, 3}}) {
    SCOPED_TRACE(c.n);
    env.run([&] {
      ASSERT_FALSE(os_m::begin_xct().is_error());
      std::vector<int32_t> keys;
      const stid_t in = make_file(vid, c.n, 100, &keys);
      const auto before = read_file(in);
      key_info_t k;
      stid_t out;
      const w_rc_t rc = os_m::sort_file(in, vid, out, smlevel_3::t_regular, k, c.run_size, false,
                                        false, serial_t::null, false);
      ASSERT_FALSE(rc.is_error()) << rc;
      const auto after = read_file(out);
      ASSERT_EQ(after.size(), keys.size());
      std::sort(keys.begin(), keys.end());
      for (size_t i = 0; i < after.size(); ++i) {
        EXPECT_EQ(key_of(after[i].second), keys[i]);
        EXPECT_EQ(after[i].first[0], 'h');
      }
      EXPECT_EQ(read_file(in), before);
      EXPECT_FALSE(os_m::commit_xct().is_error());
    });
  }
}

// Pages of file fid, and how many of them the buffer pool holds.
std::pair<int, int> pages_cached(const stid_t& fid) {
  int pages = 0, cached = 0;
  lpid_t pid;
  EXPECT_FALSE(file_m::first_page(fid, pid).is_error());
  for (bool eof = false; !eof;) {
    ++pages;
    cached += bf_m::has_frame(pid);
    EXPECT_FALSE(file_m::next_page(pid, eof).is_error());
  }
  return {pages, cached};
}

TEST_F(Sort, LargeInputsCleanPagesLeaveThePoolAndItsDirtyPagesStay) {
  // 560 records of 1900 bytes: 140 pages, more than a quarter of the pool's
  // 512 frames. Clean (forced) input pages are dropped once their run is
  // written and read back from disk later; dirty ones must stay. Temporary
  // files: the test's log is small.
  struct bulk_case {
    int n;
    bool forced;
    bool dropped;
  };
  for (const bulk_case c :
       {bulk_case{560, true, true}, bulk_case{560, false, false}, bulk_case{400, true, false}}) {
    SCOPED_TRACE(testing::Message() << c.n << (c.forced ? " forced" : " dirty"));
    env.run([&] {
      ASSERT_FALSE(os_m::begin_xct().is_error());
      std::vector<int32_t> keys;
      const stid_t in = make_file(vid, c.n, 1900, &keys, 1, smlevel_3::t_temporary);
      const auto before = read_file(in);
      if (c.forced) {
        ASSERT_FALSE(os_m::force_buffers().is_error());
      }
      const auto [pages, cached_before] = pages_cached(in);
      ASSERT_EQ(cached_before, pages);
      key_info_t k;
      stid_t out;
      const w_rc_t rc = os_m::sort_file(in, vid, out, smlevel_3::t_temporary, k, 10, false, false,
                                        serial_t::null, false);
      ASSERT_FALSE(rc.is_error()) << rc;
      EXPECT_EQ(pages_cached(in).second, c.dropped ? 0 : pages);
      expect_keys_in_order(out, keys);
      EXPECT_EQ(read_file(in), before);
      EXPECT_FALSE(os_m::commit_xct().is_error());
    });
  }
}

TEST_F(Sort, FileSortUniqueDropsIdenticalRecordsAcrossRuns) {
  env.run([&] {
    ASSERT_FALSE(os_m::begin_xct().is_error());
    stid_t in;
    ASSERT_FALSE(os_m::_create_file(vid, in, smlevel_3::t_regular, serial_t::null, 0).is_error());
    // Key 5 with two bodies, alternating, so equal records are never
    // neighbours in the input and land in different runs.
    for (int i = 0; i < 2000; ++i) {
      std::string body(200, static_cast<char>('x' + i % 2));
      w_be::store32(reinterpret_cast<uint8_t*>(body.data()), 5);
      rid_t rid;
      ASSERT_FALSE(os_m::_create_rec(in, vec_t(), 200, vec_t(body.data(), body.size()), rid,
                                     serial_t::null, true)
                       .is_error());
    }
    key_info_t k;
    stid_t out;
    ASSERT_FALSE(
        os_m::sort_file(in, vid, out, smlevel_3::t_regular, k, 3, true, true, serial_t::null, false)
            .is_error());
    EXPECT_EQ(read_file(out).size(), 2u);
    EXPECT_FALSE(os_m::commit_xct().is_error());
  });
}

TEST_F(Sort, FileSortKeepsLargeRecords) {
  for (bool destructive : {false, true}) {
    SCOPED_TRACE(destructive);
    env.run([&] {
      ASSERT_FALSE(os_m::begin_xct().is_error());
      stid_t in;
      ASSERT_FALSE(os_m::_create_file(vid, in, smlevel_3::t_regular, serial_t::null, 0).is_error());
      std::vector<std::string> bodies;
      for (int i = 0; i < 40; ++i) {
        const uint32_t len = i % 4 == 0 ? 20000 + i : 300;
        std::string body(len, '\0');
        for (uint32_t j = 0; j < len; ++j) body[j] = static_cast<char>(j * 7 + i);
        w_be::store32(reinterpret_cast<uint8_t*>(body.data()), static_cast<uint32_t>(100 - i));
        rid_t rid;
        ASSERT_FALSE(os_m::_create_rec(in, vec_t("k", 1), len, vec_t(body.data(), len), rid,
                                       serial_t::null, true)
                         .is_error());
        bodies.push_back(body);
      }
      key_info_t k;
      stid_t out;
      const w_rc_t rc = os_m::sort_file(in, vid, out, smlevel_3::t_regular, k, 3, false,
                                        destructive, serial_t::null, false);
      ASSERT_FALSE(rc.is_error()) << rc;
      const auto after = read_file(out);
      ASSERT_EQ(after.size(), bodies.size());
      std::reverse(bodies.begin(), bodies.end());
      for (size_t i = 0; i < after.size(); ++i) EXPECT_EQ(after[i].second, bodies[i]) << i;
      if (!destructive) {
        EXPECT_EQ(read_file(in).size(), bodies.size());
      }
      EXPECT_FALSE(os_m::commit_xct().is_error());
    });
  }
}

// A large record whose body would fit a small record without its header
// (8090 bytes behind a 27-byte header) is large in the result too, and its
// data pages belong to the result's large store: a page of any store the
// sort destroys on the way is reused by the next allocation, or lost at a
// crash, and the record reads garbage.
TEST_F(Sort, LargeRecordThatFitsSmallOnlyWithoutItsHeaderKeepsPagesOfTheResult) {
  struct edge_case {
    int run_size;  // 10: one run written as the result; 3: runs merged
    bool destructive;
  };
  for (const edge_case c :
       {edge_case{10, false}, edge_case{3, false}, edge_case{10, true}, edge_case{3, true}}) {
    SCOPED_TRACE(testing::Message()
                 << "run size " << c.run_size << (c.destructive ? " destructive" : ""));
    env.run([&] {
      ASSERT_FALSE(os_m::begin_xct().is_error());
      stid_t in;
      ASSERT_FALSE(os_m::_create_file(vid, in, smlevel_3::t_regular, serial_t::null, 0).is_error());
      const std::string hdr(27, 'h');
      std::vector<std::string> bodies;
      // Ten 2500-byte small records fill more than three pages: run size 3
      // makes several runs.
      for (int i = 0; i < 30; ++i) {
        const uint32_t len = i % 3 == 0 ? 8090 : i % 3 == 1 ? 2500 : 20000;
        std::string body(len, static_cast<char>('a' + i));
        w_be::store32(reinterpret_cast<uint8_t*>(body.data()), static_cast<uint32_t>(50 - i));
        rid_t rid;
        ASSERT_FALSE(os_m::_create_rec(in, vec_t(hdr.data(), hdr.size()), len,
                                       vec_t(body.data(), len), rid, serial_t::null, true)
                         .is_error());
        bodies.push_back(body);
      }
      key_info_t k;
      stid_t out;
      const w_rc_t rc = os_m::sort_file(in, vid, out, smlevel_3::t_regular, k, c.run_size, false,
                                        c.destructive, serial_t::null, false);
      if (rc.is_error()) {
        EXPECT_FALSE(os_m::abort_xct().is_error());
        FAIL() << rc;
      }
      ASSERT_FALSE(os_m::commit_xct().is_error());

      ASSERT_FALSE(os_m::begin_xct().is_error());
      sdesc_t* sd = nullptr;
      ASSERT_FALSE(smlevel_3::dir->access(stpgid_t(out), sd, IS, false).is_error());
      const stid_t large = sd->large_stid();
      const auto after = read_file(out);
      ASSERT_EQ(after.size(), bodies.size());
      std::reverse(bodies.begin(), bodies.end());
      int checked = 0;
      lpid_t pid;
      ASSERT_FALSE(file_m::first_page(out, pid).is_error());
      for (bool eof = false; !eof;) {
        file_p p;
        ASSERT_FALSE(p.fix(pid, LATCH_SH).is_error());
        for (int s = p.next_slot(0); s; s = p.next_slot(s)) {
          record_t r;
          ASSERT_FALSE(p.get_rec(s, r).is_error());
          EXPECT_EQ(r.hdr_size(), hdr.size());
          if (r.body_size() <= 2500) continue;
          // Not one of them fits a small record with its header.
          ASSERT_FALSE(r.is_small());
          uint32_t first = 0;
          const lpid_t data = r.pid_containing(0, first, p);
          EXPECT_EQ(data.stid(), large) << "slot " << s;
          lgdata_p dp;
          const w_rc_t frc = dp.fix(data, LATCH_SH);
          EXPECT_FALSE(frc.is_error()) << frc;
          ++checked;
        }
        ASSERT_FALSE(file_m::next_page(pid, eof).is_error());
      }
      EXPECT_EQ(checked, 20);
      for (size_t i = 0; i < after.size(); ++i) EXPECT_EQ(after[i].second, bodies[i]) << i;
      EXPECT_FALSE(os_m::commit_xct().is_error());
    });
  }
}

TEST_F(Sort, DerivedKeyResultHasNoHeaderAndLongHeadersSurvive) {
  // A temporary result is merged on a thread of its own, a regular one in
  // the sort's thread: the same records either way.
  for (const auto property : {smlevel_3::t_regular, smlevel_3::t_temporary})
    for (bool derived : {false, true}) {
      SCOPED_TRACE(testing::Message() << "derived " << derived << " property " << property);
      env.run([&] {
        ASSERT_FALSE(os_m::begin_xct().is_error());
        stid_t in;
        ASSERT_FALSE(
            os_m::_create_file(vid, in, smlevel_3::t_regular, serial_t::null, 0).is_error());
        const std::string hdr(1500, 'H');  // a key area far above 1000 bytes
        for (int i = 0; i < 30; ++i) {
          const std::string body = be32(static_cast<uint32_t>(30 - i));
          rid_t rid;
          ASSERT_FALSE(os_m::_create_rec(in, vec_t(hdr.data(), hdr.size()), 4,
                                         vec_t(body.data(), 4), rid, serial_t::null, true)
                           .is_error());
        }
        key_info_t k;
        k.derived = derived;
        stid_t out;
        ASSERT_FALSE(
            os_m::sort_file(in, vid, out, property, k, 3, false, true, serial_t::null, false)
                .is_error());
        const auto after = read_file(out);
        ASSERT_EQ(after.size(), 30u);
        for (size_t i = 0; i < after.size(); ++i) {
          EXPECT_EQ(after[i].first, derived ? "" : hdr);
          EXPECT_EQ(key_of(after[i].second), static_cast<int32_t>(i + 1));
        }
        EXPECT_FALSE(os_m::commit_xct().is_error());
      });
    }
}

// A file sort reads its records off the input's pages: while another
// transaction holds an uncommitted change of one of them, the sort waits for
// it (here until its 20 ms lock timeout) instead of sorting the change in;
// once that transaction has rolled back, the sort gives what was committed.
TEST_F(Sort, FileSortWaitsForAnotherTransactionsUncommittedChange) {
  for (const bool second : {false, true}) {
    SCOPED_TRACE(second ? "second-generation sort" : "first-generation sort");
    stid_t in;
    std::vector<int32_t> keys;
    rid_t changed_rid;
    env.run([&] {
      ASSERT_FALSE(os_m::begin_xct().is_error());
      in = make_file(vid, 50, 100, &keys);
      lpid_t pid;
      ASSERT_FALSE(file_m::first_page(in, pid).is_error());
      file_p p;
      ASSERT_FALSE(p.fix(pid, LATCH_SH).is_error());
      changed_rid = rid_t(pid, static_cast<int16_t>(p.next_slot(0)));
      p.unfix();
      ASSERT_FALSE(os_m::commit_xct().is_error());
    });
    bool changed = false, sorted = false;
    w_rc_t refused;
    fn_smthread writer([&] {
      W_COERCE(os_m::begin_xct());
      uint8_t key[4];
      w_be::store32(key, 9999);  // beyond every committed key
      W_COERCE(os_m::update_rec(changed_rid, 0, vec_t(key, sizeof key)));
      changed = true;
      while (!sorted) sthread_t::yield();
      W_COERCE(os_m::abort_xct());
    });
    fn_smthread sorter([&] {
      while (!changed) sthread_t::yield();
      W_COERCE(os_m::begin_xct(timeout_in_ms(20)));
      key_info_t k;
      stid_t out;
      refused = os_m::sort_file(in, vid, out, smlevel_3::t_regular, k, 10, false, false,
                                serial_t::null, second);
      sorted = true;
      W_COERCE(os_m::abort_xct());
    });
    run_together({&writer, &sorter});
    EXPECT_EQ(refused.err_num(), eLOCKTIMEOUT) << refused;
    env.run([&] {
      ASSERT_FALSE(os_m::begin_xct().is_error());
      key_info_t k;
      stid_t out;
      const w_rc_t rc = os_m::sort_file(in, vid, out, smlevel_3::t_regular, k, 10, false, false,
                                        serial_t::null, second);
      ASSERT_FALSE(rc.is_error()) << rc;
      expect_keys_in_order(out, keys);
      ASSERT_FALSE(os_m::commit_xct().is_error());
    });
  }
}

}  // namespace

namespace {

// Reads a stream to its end: keys and elements as strings.
std::vector<std::pair<std::string, std::string>> drain(sort_stream_i& s) {
  std::vector<std::pair<std::string, std::string>> out;
  for (;;) {
    vec_t key, elem;
    bool eof = false;
    const w_rc_t rc = s.get_next(key, elem, eof);
    EXPECT_FALSE(rc.is_error()) << rc;
    if (eof || rc.is_error()) break;
    out.emplace_back(std::string(reinterpret_cast<char*>(key.ptr(0)), key.size()),
                     std::string(reinterpret_cast<char*>(elem.ptr(0)), elem.size()));
  }
  return out;
}

TEST_F(Sort, StreamOfTenRunsMergesInTwoPassesWithFanInThree) {
  env.run([&] {
    ASSERT_FALSE(os_m::begin_xct().is_error());
    key_info_t k;
    sort_parm_t p = parm_on(vid, 3, 3);
    sort_stream_i s(k, p, 8000);  // one entry per page: three per run
    for (int i = 0; i < 30; ++i) {
      const std::string key = be32(static_cast<uint32_t>((i * 17) % 30));
      ASSERT_FALSE(s.put(cvec_t(key.data(), 4), cvec_t("e", 1)).is_error());
    }
    const auto got = drain(s);
    EXPECT_EQ(s.merge_passes(), 2u);  // 10 runs -> 4 -> 2, merged while read
    ASSERT_EQ(got.size(), 30u);
    for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(key_of(got[i].first), static_cast<int>(i));
    EXPECT_FALSE(os_m::commit_xct().is_error());
  });
}

// A file stream sorts each run on a thread of its own while the caller
// gathers the next, for keys whose comparison needs nothing of the stream's
// thread. The caller's bodies are needed until the run after theirs is
// handed over (or finish_run): overwritten after that, they must not show.
TEST_F(Sort, FileStreamSortsRunsInTheBackgroundAndWritesThemBeforeTheCallerMovesOn) {
  struct type_case {
    sortorder::keytype type;
    uint32_t len;
    std::string (*key)(int v);  // ascending in v
    bool background;
  };
  const type_case cases[] = {
      {sortorder::kt_i4, 4, [](int v) { return be32(static_cast<uint32_t>(v - 500)); }, true},
      {sortorder::kt_u8, 8,
       [](int v) { return be64(uint64_t{1} << 40 | static_cast<uint32_t>(v)); }, true},
      {sortorder::kt_f4, 4, [](int v) { return f4(static_cast<float>(v - 500) / 4); }, true},
      {sortorder::kt_b, 6,
       [](int v) {
         char b[8];
         std::snprintf(b, sizeof b, "%06d", v);
         return std::string(b, 6);
       },
       true},
      // Its comparison counts copies in the thread's statistics.
      {sortorder::kt_f8, 8, [](int v) { return f8(v - 500.5); }, false},
  };
  for (const type_case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.type));
    env.run([&] {
      ASSERT_FALSE(os_m::begin_xct().is_error());
      key_info_t k;
      k.type = c.type;
      k.length = c.len;
      sort_stream_i s(k, parm_on(vid, 3), 200);
      s.set_file_sort();
      s.set_background_sort();
      const int n = 600, per_run = 50;
      // The caller's bodies, one buffer per run gathered, as pages are.
      std::vector<std::string> bodies[2];
      for (int i = 0; i < n; ++i) {
        std::vector<std::string>& mine = bodies[(i / per_run) % 2];
        if (i % per_run == 0) {
          mine.clear();
          mine.reserve(per_run);  // the bodies stay where they are
        }
        const int v = (i * 7919) % 1000;  // all different
        mine.push_back("body " + std::to_string(v));
        const std::string key = c.key(v);
        ASSERT_FALSE(s.file_put(cvec_t(key.data(), key.size()), mine.back().data(),
                                static_cast<uint32_t>(mine.back().size()), 0, nullptr)
                         .is_error());
        if ((i + 1) % per_run != 0) continue;
        ASSERT_FALSE(s.flush_run().is_error());
        EXPECT_EQ(s.sorting_run(), c.background);
        // The run before this one is written: its bodies may change.
        for (std::string& b : bodies[(i / per_run + 1) % 2]) b.assign(b.size(), '#');
      }
      ASSERT_FALSE(s.finish_run().is_error());
      EXPECT_FALSE(s.sorting_run());
      for (std::string& b : bodies[(n / per_run + 1) % 2]) b.assign(b.size(), '#');
      EXPECT_EQ(s.run_count(), static_cast<uint32_t>(n / per_run));
      std::vector<int> got;
      for (const auto& [hdr, b] : read_stream(s)) {
        ASSERT_EQ(b.rfind("body ", 0), 0u) << b;
        const int v = std::stoi(b.substr(5));
        EXPECT_EQ(hdr, c.key(v));
        got.push_back(v);
      }
      // Every value put, once, in ascending order.
      std::vector<int> want;
      for (int i = 0; i < n; ++i) want.push_back((i * 7919) % 1000);
      std::sort(want.begin(), want.end());
      EXPECT_EQ(got, want);
      EXPECT_FALSE(os_m::commit_xct().is_error());
    });
  }
}

TEST_F(Sort, StreamMergesIntoATemporaryFileOnAThreadOfItsOwn) {
  // The records come out of merge_into_file in key order, their key areas
  // less the key as headers; with unique, records met twice in different
  // runs once. A regular file, or a key whose comparison counts in the
  // thread's statistics, is left to file_get_next, which reads the same.
  struct merge_case {
    sortorder::keytype type;
    uint32_t len;
    bool unique;
    smlevel_3::sm_store_property_t property;
    bool merged;
  };
  const merge_case cases[] = {
      {sortorder::kt_i4, 4, false, smlevel_3::t_temporary, true},
      {sortorder::kt_i4, 4, true, smlevel_3::t_temporary, true},
      {sortorder::kt_b, 4, false, smlevel_3::t_temporary, true},
      {sortorder::kt_i4, 4, false, smlevel_3::t_regular, false},
      {sortorder::kt_f8, 8, false, smlevel_3::t_temporary, false},
  };
  for (const merge_case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << static_cast<int>(c.type) << " unique " << c.unique << " merged " << c.merged);
    env.run([&] {
      ASSERT_FALSE(os_m::begin_xct().is_error());
      key_info_t k;
      k.type = c.type;
      k.length = c.len;
      sort_parm_t parm = parm_on(vid, 3);
      parm.unique = c.unique;
      sort_stream_i s(k, parm, 200);
      s.set_file_sort();
      s.set_background_sort();
      // Keys of 300 values, each with three bodies: every record twice.
      const int n = 1800;
      std::vector<std::string> bodies;
      bodies.reserve(n);                                        // they stay where they are
      std::multiset<std::pair<std::string, std::string>> want;  // key area, body
      for (int i = 0; i < n; ++i) {
        const int v = (i * 7919) % 300 - 150;
        // Byte strings order as unsigned: the values kept positive.
        const std::string key = c.type == sortorder::kt_f8  ? f8(v)
                                : c.type == sortorder::kt_b ? be32(static_cast<uint32_t>(v + 1000))
                                                            : be32(static_cast<uint32_t>(v));
        const std::string area = key + "h" + std::to_string(i % 3);
        // The body starts with the value, for the order to be seen.
        char value[8];
        std::snprintf(value, sizeof value, "%05d", v + 1000);
        bodies.push_back(value + std::string(145, static_cast<char>('a' + (i / 300) % 3)));
        const std::string& b = bodies.back();
        ASSERT_FALSE(s.file_put(cvec_t(area.data(), area.size()), b.data(),
                                static_cast<uint32_t>(b.size()), 2, nullptr)
                         .is_error());
        if (!c.unique || !want.count({area, b})) want.insert({area, b});
      }
      ASSERT_GT(s.run_count(), 3u);
      stid_t out;
      sdesc_t sd;
      make_own_file(vid, c.property, out, sd);
      sort_write_pacer pacer;
      bool merged = false;
      ASSERT_FALSE(s.merge_into_file(out, sd, c.len, pacer, merged).is_error());
      ASSERT_FALSE(pacer.finish().is_error());
      sd.invalidate();
      EXPECT_EQ(merged, c.merged);
      // What came out: key area less the key, body.
      std::vector<std::pair<std::string, std::string>> got;
      if (merged) {
        got = read_file(out);
      } else {
        for (const auto& [hdr, body] : read_stream(s)) got.emplace_back(hdr.substr(c.len), body);
      }
      ASSERT_EQ(got.size(), want.size());
      // In key order, and every record wanted.
      for (size_t i = 1; i < got.size(); ++i) {
        ASSERT_LE(std::stoi(got[i - 1].second.substr(0, 5)), std::stoi(got[i].second.substr(0, 5)))
            << i;
      }
      std::vector<std::pair<std::string, std::string>> expect;
      for (const auto& [area, body] : want) expect.emplace_back(area.substr(c.len), body);
      std::multiset<std::pair<std::string, std::string>> got_set(got.begin(), got.end());
      std::multiset<std::pair<std::string, std::string>> expect_set(expect.begin(), expect.end());
      EXPECT_EQ(got_set, expect_set);
      EXPECT_FALSE(os_m::commit_xct().is_error());
    });
  }
}

TEST_F(Sort, DefaultFanInMergesHalfThePoolsFramesOfRunsAtOnce) {
  // Each scan of the merge pins one page: half the pool's runs (256 of 512
  // frames) are read in one merge while the result is read, one more run
  // costs a pass first. The run file, three pages a run, is larger than the
  // pool.
  struct fan_case {
    int runs;
    uint32_t passes;
  };
  for (const fan_case c : {fan_case{256, 0}, fan_case{257, 1}}) {
    SCOPED_TRACE(c.runs);
    env.run([&] {
      ASSERT_FALSE(os_m::begin_xct().is_error());
      key_info_t k;
      sort_parm_t p = parm_on(vid, 3);
      ASSERT_EQ(sort_stream_i::fan_in(p), 256u);
      sort_stream_i s(k, p, 8000);  // one entry per page: three per run
      const int n = 3 * c.runs;
      for (int i = 0; i < n; ++i) {
        const std::string key = be32(static_cast<uint32_t>((i * 7919) % n));
        ASSERT_FALSE(s.put(cvec_t(key.data(), 4), cvec_t("e", 1)).is_error());
      }
      const auto got = drain(s);
      EXPECT_EQ(s.merge_passes(), c.passes);
      ASSERT_EQ(got.size(), static_cast<size_t>(n));
      for (int i = 0; i < n; ++i) EXPECT_EQ(key_of(got[i].first), i);
      EXPECT_FALSE(os_m::commit_xct().is_error());
    });
  }
}

// The element of key v: 700 bytes of the key and a letter of its own, so a
// record read from a reused frame shows.
std::string elem_of(uint32_t v) {
  std::string e(700, static_cast<char>('a' + v % 26));
  w_be::store32(reinterpret_cast<uint8_t*>(e.data()), v);
  return e;
}

uint32_t free_frames() {
  uint32_t ndirty = 0, nclean = 0, nfree = 0, nfixed = 0;
  bf_m::snapshot(ndirty, nclean, nfree, nfixed);
  return nfree;
}

TEST_F(Sort, MergeFreesTheRunPagesItHasReadAndKeepsPagesRunsShare) {
  // Eleven records a page, 90 a run, so each run ends in the page the next
  // begins with. Every key twice, identical, so that unique
  // compares each record with the one returned before it, across pages.
  // Merged at once, and in passes of three whose new runs take the frames
  // the merge frees.
  for (const uint16_t fan : {uint16_t{0}, uint16_t{3}}) {
    SCOPED_TRACE(fan);
    env.run([&] {
      ASSERT_FALSE(os_m::begin_xct().is_error());
      key_info_t k;
      k.type = sortorder::kt_u4;
      sort_parm_t p = parm_on(vid, 10, fan);
      p.unique = true;
      sort_stream_i s(k, p, 800);
      ASSERT_EQ(s.capacity(), 90u);
      const uint32_t n = 500;
      for (uint32_t i = 0; i < 2 * n; ++i) {
        const uint32_t v = (i % n) * 7919 % n;
        const std::string key = be32(v);
        const std::string e = elem_of(v);
        ASSERT_FALSE(s.put(cvec_t(key.data(), 4), cvec_t(e.data(), e.size())).is_error());
      }
      uint32_t free_at_first = 0;
      uint32_t want = 0;
      for (;; ++want) {
        vec_t key, elem;
        bool eof = false;
        ASSERT_FALSE(s.get_next(key, elem, eof).is_error());
        if (eof) break;
        if (want == 0) free_at_first = free_frames();
        // The page of the record returned last must still be whole here.
        if (want == n - 1) {
          EXPECT_GE(free_frames(), free_at_first + 40);
        }
        ASSERT_EQ(w_be::load32(key.ptr(0)), want);
        ASSERT_EQ(std::string(reinterpret_cast<const char*>(elem.ptr(0)), elem.size()),
                  elem_of(want));
      }
      EXPECT_EQ(want, n);
      EXPECT_EQ(s.run_count(), 0u);  // read to the end: the stream has let go
      EXPECT_EQ(fan == 3, s.merge_passes() > 0);
      EXPECT_FALSE(os_m::commit_xct().is_error());
    });
  }
}

TEST_F(Sort, AbortWhileTheMergeIsReadLeavesNoFixNorFrameOfTheRuns) {
  env.run([&] {
    const uint32_t free_before = free_frames();
    ASSERT_FALSE(os_m::begin_xct().is_error());
    auto s = u4_stream(vid, 10, 800);
    for (uint32_t i = 0; i < 1000; ++i) {
      const std::string key = be32(i * 7919 % 1000);
      const std::string e = elem_of(i * 7919 % 1000);
      ASSERT_FALSE(s->put(cvec_t(key.data(), 4), cvec_t(e.data(), e.size())).is_error());
    }
    for (uint32_t i = 0; i < 600; ++i) {
      vec_t key, elem;
      bool eof = false;
      ASSERT_FALSE(s->get_next(key, elem, eof).is_error());
      ASSERT_FALSE(eof);
      ASSERT_EQ(w_be::load32(key.ptr(0)), i);
    }
    EXPECT_GT(bf_m::total_fix(), 0u);
    ASSERT_FALSE(os_m::abort_xct().is_error());
    EXPECT_EQ(bf_m::total_fix(), 0u);
    // The run file (some 90 pages) is gone with its frames; only a few
    // volume pages the transaction read stay cached.
    EXPECT_GE(free_frames() + 8, free_before);
    vec_t key, elem;
    bool eof = false;
    EXPECT_FALSE(s->get_next(key, elem, eof).is_error());
    EXPECT_TRUE(eof);
    s.reset();
  });
}

TEST_F(Sort, StreamSortsTenAndElevenEntriesAndDescendingDoubles) {
  for (int n : {10, 11, 500}) {
    SCOPED_TRACE(n);
    env.run([&] {
      ASSERT_FALSE(os_m::begin_xct().is_error());
      key_info_t k;
      k.type = sortorder::kt_f8;
      k.length = 8;
      sort_parm_t p;
      p.vol = vid;
      p.ascending = false;
      sort_stream_i s(k, p, n == 500 ? 4000 : 0);  // 500: several runs
      std::vector<double> want;
      for (int i = 0; i < n; ++i) {
        const double d = ((i * 7919) % 101 - 50) / 4.0;
        const std::string key = f8(d);
        ASSERT_FALSE(s.put(cvec_t(key.data(), 8), cvec_t("e", 1)).is_error());
        want.push_back(d);
      }
      std::sort(want.rbegin(), want.rend());
      const auto got = drain(s);
      ASSERT_EQ(got.size(), want.size());
      for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(std::bit_cast<double>(
                      w_be::load64(reinterpret_cast<const uint8_t*>(got[i].first.data()))),
                  want[i]);
      }
      EXPECT_FALSE(os_m::commit_xct().is_error());
    });
  }
}

TEST_F(Sort, StreamWithInt4KeyOfLengthZeroSortsOnTheKeysPut) {
  env.run([&] {
    ASSERT_FALSE(os_m::begin_xct().is_error());
    key_info_t k;
    k.length = 0;
    sort_parm_t p;
    p.vol = vid;
    sort_stream_i s(k, p, 0);
    for (int v : {3, -1, 2}) {
      const std::string key = be32(static_cast<uint32_t>(v));
      ASSERT_FALSE(s.put(cvec_t(key.data(), 4), cvec_t()).is_error());
    }
    const auto got = drain(s);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(key_of(got[0].first), -1);
    EXPECT_EQ(key_of(got[2].first), 3);
    EXPECT_EQ(s.key().length, 4u);
    EXPECT_FALSE(os_m::commit_xct().is_error());
  });
}

// A file of boxes (2 dimensions, 16 bytes at body offset 0), each present
// twice when dup.
stid_t make_boxes(vid_t vid, int n, bool dup, std::vector<nbox_t>& boxes) {
  stid_t fid;
  EXPECT_FALSE(os_m::_create_file(vid, fid, smlevel_3::t_regular, serial_t::null, 0).is_error());
  for (int i = 0; i < n; ++i) {
    const int c[] = {(i * 37) % 1000, (i * 91) % 1000, (i * 37) % 1000 + 7, (i * 91) % 1000 + 3};
    nbox_t box(2, c);
    for (int copy = 0; copy < (dup ? 2 : 1); ++copy) {
      rid_t rid;
      EXPECT_FALSE(
          os_m::_create_rec(fid, vec_t(), 16, vec_t(box.kval(), 16), rid, serial_t::null, true)
              .is_error());
    }
    boxes.push_back(box);
  }
  return fid;
}

TEST_F(Sort, SpatialKeysSortInHilbertOrderWithAndWithoutUnique) {
  for (bool unique : {false, true}) {
    SCOPED_TRACE(unique);
    env.run([&] {
      ASSERT_FALSE(os_m::begin_xct().is_error());
      std::vector<nbox_t> boxes;
      const stid_t in = make_boxes(vid, 300, unique, boxes);
      key_info_t k;
      k.type = sortorder::kt_spatial;
      k.length = 16;
      const int u[] = {0, 0, 1024, 1024};
      k.universe = nbox_t(2, u);
      stid_t out;
      const w_rc_t rc = os_m::sort_file(in, vid, out, smlevel_3::t_regular, k, 3, unique, false,
                                        serial_t::null, false);
      ASSERT_FALSE(rc.is_error()) << rc;
      const auto after = read_file(out);
      ASSERT_EQ(after.size(), boxes.size());
      int32_t prev = std::numeric_limits<int32_t>::min();
      for (const auto& [hdr, body] : after) {
        const int32_t h = nbox_t(body.data(), 16).hvalue(k.universe, 0);
        EXPECT_LE(prev, h);
        prev = h;
      }
      EXPECT_FALSE(os_m::commit_xct().is_error());
    });
  }
}

TEST_F(Sort, EmptyInputGivesEmptyResultAndDropsTheHolder) {
  env.run([&] {
    ASSERT_FALSE(os_m::begin_xct().is_error());
    const stid_t in = make_file(vid, 0, 10, nullptr);
    key_info_t k;
    stid_t out;
    ASSERT_FALSE(os_m::sort_file(in, vid, out, smlevel_3::t_regular, k, 10, false, false,
                                 serial_t::null, false)
                     .is_error());
    EXPECT_TRUE(read_file(out).empty());
    EXPECT_FALSE(os_m::commit_xct().is_error());
    ASSERT_FALSE(os_m::begin_xct().is_error());
    smlevel_3::sm_store_property_t prop = smlevel_3::t_temporary;
    ASSERT_FALSE(os_m::_get_store_property(out, prop).is_error());
    EXPECT_EQ(prop, smlevel_3::t_regular);
    // The holder was the file (two stores) made just before the result.
    const stid_t holder(vid, out.store - 2);
    EXPECT_TRUE(os_m::_get_store_property(holder, prop).is_error());
    EXPECT_FALSE(os_m::_get_store_property(in, prop).is_error());
    EXPECT_FALSE(os_m::commit_xct().is_error());
  });
}

TEST_F(Sort, RunSizePagesSortInOneRunAndOneMorePageMakesTwo) {
  struct pages_case {
    int records;  // four records of 1900 bytes fill a page
    uint32_t runs;
  };
  for (const pages_case c : {pages_case{12, 0}, pages_case{13, 2}}) {
    SCOPED_TRACE(c.records);
    env.run([&] {
      ASSERT_FALSE(os_m::begin_xct().is_error());
      std::vector<int32_t> keys;
      const stid_t in = make_file(vid, c.records, 1900, &keys);
      smthread_t::running_stats().runs = 0;
      key_info_t k;
      stid_t out;
      ASSERT_FALSE(os_m::sort_file(in, vid, out, smlevel_3::t_regular, k, 3, false, true,
                                   serial_t::null, false)
                       .is_error());
      EXPECT_EQ(smthread_t::running_stats().runs, c.runs);
      expect_keys_in_order(out, keys);
      EXPECT_FALSE(os_m::commit_xct().is_error());
    });
  }
}

TEST_F(Sort, RunSizeLeftToTheSortKeepsOneMergePassWithinHalfThePool) {
  // 512 frames: a merge fan-in of 256 runs, and runs of at most 256 pages.
  ASSERT_EQ(bf_m::npages(), 512);
  struct size_case {
    uint64_t input_pages;
    uint32_t run_pages;
  };
  for (const size_case c : {size_case{0, 128}, size_case{1000, 128}, size_case{256 * 128, 128},
                            size_case{256 * 128 + 1, 129}, size_case{256 * 200, 200},
                            size_case{256 * 256, 256}, size_case{256 * 300, 256}}) {
    SCOPED_TRACE(c.input_pages);
    const uint32_t run = sort_stream_i::memory_run_size(c.input_pages);
    EXPECT_EQ(run, c.run_pages);
    // Up to what half the pool can hold in one pass, the runs fit one merge.
    if (c.input_pages <= 256 * 256) {
      EXPECT_LE((c.input_pages + run - 1) / run, 256u);
    }
  }
}

// A pool of 128 frames: runs of half the pool fit the test volume.
class SortSmallPool : public Sort {
 protected:
  void SetUp() override {
    env.options["sm_bufpoolsize"] = "1024";
    env.start();
    env.make_volume();
    vid = env.vid;
  }
};

TEST_F(SortSmallPool, RunSizeZeroSizesRunsFromHalfThePool) {
  // The 1 MB run is cut to half of this small pool: an input of exactly
  // that many pages is one run, one record more makes two, and one more
  // run's worth three.
  const int per_run = bf_m::npages() / 2;
  ASSERT_EQ(sort_stream_i::memory_run_size(0), static_cast<uint32_t>(per_run));
  struct pages_case {
    int records;  // four records of 1900 bytes fill a page
    uint32_t runs;
  };
  for (const pages_case c : {pages_case{4 * per_run, 0}, pages_case{4 * per_run + 1, 2},
                             pages_case{8 * per_run + 1, 3}}) {
    SCOPED_TRACE(c.records);
    env.run([&] {
      ASSERT_FALSE(os_m::begin_xct().is_error());
      std::vector<int32_t> keys;
      const stid_t in = make_file(vid, c.records, 1900, &keys, 3, smlevel_3::t_temporary);
      smthread_stats_t& st = smthread_t::running_stats();
      st.runs = 0;
      key_info_t k;
      stid_t out;
      const w_rc_t rc = os_m::sort_file(in, vid, out, smlevel_3::t_temporary, k, 0, false, false,
                                        serial_t::null, false);
      ASSERT_FALSE(rc.is_error()) << rc;
      EXPECT_EQ(st.run_size, static_cast<uint32_t>(per_run));
      EXPECT_EQ(st.runs, c.runs);
      expect_keys_in_order(out, keys);
      EXPECT_FALSE(os_m::_destroy_file(in).is_error());
      EXPECT_FALSE(os_m::_destroy_file(out).is_error());
      EXPECT_FALSE(os_m::commit_xct().is_error());
    });
  }
}

TEST(SortReadAhead, ScansOfAMergeReadAheadWithinAQuarterOfThePool) {
  struct depth_case {
    uint32_t frames, runs;
    int depth;
  };
  for (const depth_case c :
       {depth_case{32768, 1133, 7}, depth_case{32768, 10, 8}, depth_case{512, 16, 8},
        depth_case{512, 17, 7}, depth_case{128, 8, 4}, depth_case{128, 32, 1},
        depth_case{128, 64, 1}, depth_case{128, 0, 1}}) {
    SCOPED_TRACE(testing::Message() << c.frames << " frames, " << c.runs << " runs");
    EXPECT_EQ(sort_stream_i::read_ahead_depth(c.frames, c.runs), c.depth);
  }
}

// The pages of file a, file b taking the extents in between: a's pages
// are consecutive within an extent, not from one extent to the next.
std::vector<lpid_t> interleaved_file(vid_t vid, stid_t& a, stid_t& b) {
  EXPECT_FALSE(os_m::_create_file(vid, a, smlevel_3::t_temporary, serial_t::null, 0).is_error());
  EXPECT_FALSE(os_m::_create_file(vid, b, smlevel_3::t_temporary, serial_t::null, 0).is_error());
  const std::string body(1900, 'p');  // four a page
  for (int i = 0; i < 400; ++i) {
    rid_t rid;
    EXPECT_FALSE(os_m::_create_rec((i / 40) % 2 ? b : a, vec_t(), 1900,
                                   vec_t(body.data(), body.size()), rid, serial_t::null, true)
                     .is_error());
  }
  std::vector<lpid_t> pages;
  lpid_t pid;
  EXPECT_FALSE(file_m::first_page(a, pid).is_error());
  for (bool eof = false; !eof;) {
    pages.push_back(pid);
    EXPECT_FALSE(file_m::next_page(pid, eof).is_error());
  }
  return pages;
}

TEST_F(Sort, PageWalkFollowsTheFileAcrossExtentsAndReadsNothingPastItsLastPage) {
  env.run([&] {
    ASSERT_FALSE(os_m::begin_xct().is_error());
    stid_t a, b;
    const std::vector<lpid_t> pages = interleaved_file(vid, a, b);
    ASSERT_GE(pages.size(), 40u);
    int breaks = 0;
    for (size_t i = 1; i < pages.size(); ++i) breaks += pages[i].page != pages[i - 1].page + 1;
    ASSERT_GE(breaks, 2);
    struct walk_case {
      size_t last;  // index of the walk's last page; pages.size() for none
      int depth;
    };
    for (const walk_case c : {walk_case{pages.size(), 8}, walk_case{pages.size(), 1},
                              walk_case{21, 8}, walk_case{0, 8}, walk_case{pages.size(), 3}}) {
      SCOPED_TRACE(testing::Message() << "last " << c.last << ", depth " << c.depth);
      // Every page on disk and none in the pool.
      ASSERT_FALSE(bf_m::force_all(true).is_error());
      const size_t end = std::min(c.last + 1, pages.size());
      page_walk_t walk;
      walk.init(pages[0], c.last < pages.size() ? pages[c.last] : lpid_t::null, c.depth);
      std::vector<lpid_t> got;
      for (;;) {
        lpid_t pid;
        bool eof = false;
        ASSERT_FALSE(walk.next(pid, eof).is_error());
        if (eof) break;
        got.push_back(pid);
        ASSERT_LE(got.size(), pages.size());
      }
      EXPECT_EQ(got, std::vector<lpid_t>(pages.begin(), pages.begin() + end));
      size_t cached = 0;
      for (size_t i = 0; i < pages.size(); ++i) {
        if (!bf_m::has_frame(pages[i])) continue;
        EXPECT_LT(i, end) << "read past the last page";
        ++cached;
      }
      // Read ahead, never fixed; a walk of depth 1 reads nothing.
      EXPECT_EQ(bf_m::total_fix(), 0u);
      if (c.depth == 1) {
        EXPECT_EQ(cached, 0u);
      }
      if (c.depth == 8 && end > 8) {
        EXPECT_GE(cached, end / 2);
      }
    }
    EXPECT_FALSE(os_m::commit_xct().is_error());
  });
}

TEST_F(SortSmallPool, MergeOfRunsOnDiskReadsAheadOrNotAsThePoolAllows) {
  // 1000 records of 1900 bytes: 250 pages, twice the pool. Runs of half the
  // pool (4 runs) are read eight pages a request; runs of 10 pages (25
  // runs) leave no room to read ahead, and still sort.
  struct pool_case {
    int run_size;
    uint32_t runs;
    bool ahead;
  };
  for (const pool_case c : {pool_case{0, 4, true}, pool_case{10, 25, false}}) {
    SCOPED_TRACE(c.run_size);
    env.run([&] {
      ASSERT_FALSE(os_m::begin_xct().is_error());
      std::vector<int32_t> keys;
      const stid_t in = make_file(vid, 1000, 1900, &keys, 7, smlevel_3::t_temporary);
      const auto [pages, cached] = pages_cached(in);
      ASSERT_EQ(pages, 250);
      ASSERT_FALSE(bf_m::force_all(true).is_error());
      smthread_stats_t& st = smthread_t::running_stats();
      st.runs = 0;
      const uint32_t reads0 = smlevel_0::stats->sm.vol_reads;
      key_info_t k;
      stid_t out;
      const w_rc_t rc = os_m::sort_file(in, vid, out, smlevel_3::t_temporary, k, c.run_size, false,
                                        false, serial_t::null, false);
      ASSERT_FALSE(rc.is_error()) << rc;
      const uint32_t reads = smlevel_0::stats->sm.vol_reads - reads0;
      EXPECT_EQ(st.runs, c.runs);
      // The input alone is 250 pages; the merge reads back what of the
      // runs the pool has let go. Read ahead, they take some 90 to 130
      // requests (the count moves with what the background writer holds
      // when a read-ahead wants its frames); page by page, some 230.
      if (c.ahead) {
        EXPECT_LT(reads, 170u);
      } else {
        EXPECT_GT(reads, 170u);
      }
      expect_keys_in_order(out, keys);
      EXPECT_FALSE(os_m::_destroy_file(in).is_error());
      EXPECT_FALSE(os_m::_destroy_file(out).is_error());
      EXPECT_FALSE(os_m::commit_xct().is_error());
    });
  }
}

TEST_F(SortSmallPool, AbortWhileTheMergeReadsAheadLeavesNoFixNorFrameOfTheRuns) {
  env.run([&] {
    ASSERT_FALSE(bf_m::force_all(true).is_error());
    const uint32_t free_before = free_frames();
    ASSERT_FALSE(os_m::begin_xct().is_error());
    auto s = u4_stream(vid, 32, 1900);
    ASSERT_EQ(s->capacity(), 128u);  // four a page
    // 800 entries: 200 pages in 7 runs, read back 4 pages a request once
    // the pool has let them go.
    const uint32_t n = 800;
    ASSERT_EQ(sort_stream_i::read_ahead_depth(static_cast<uint32_t>(bf_m::npages()), 7), 4);
    for (uint32_t i = 0; i < n; ++i) {
      const uint32_t v = i * 7919 % n;
      const std::string key = be32(v);
      std::string e(1900, static_cast<char>('a' + v % 26));
      ASSERT_FALSE(s->put(cvec_t(key.data(), 4), cvec_t(e.data(), e.size())).is_error());
    }
    const uint32_t reads0 = smlevel_0::stats->sm.vol_reads;
    for (uint32_t i = 0; i < 300; ++i) {
      vec_t key, elem;
      bool eof = false;
      ASSERT_FALSE(s->get_next(key, elem, eof).is_error());
      ASSERT_FALSE(eof);
      ASSERT_EQ(w_be::load32(key.ptr(0)), i);
      ASSERT_EQ(elem.size(), 1900u);
      ASSERT_EQ(reinterpret_cast<const char*>(elem.ptr(0))[1899], static_cast<char>('a' + i % 26));
    }
    EXPECT_GT(smlevel_0::stats->sm.vol_reads, reads0);  // runs came back from disk
    ASSERT_FALSE(os_m::abort_xct().is_error());
    EXPECT_EQ(bf_m::total_fix(), 0u);
    // The run file's pages, read ahead or not, are gone with their frames.
    EXPECT_GE(free_frames() + 8, free_before);
    s.reset();
  });
}

// ---- The background reads and writes of a sort

// What the service threads did while a test's hook was installed: requests
// of each kind, those begun after the test said stop, and a write to fail.
struct service_log_t {
  int reads = 0;
  int writes = 0;
  int after_stop = 0;
  bool stopped = false;
  int fail_write = 0;  // the n-th write fails (0: none)
  bool slow = false;   // each request lets other threads run first
};
service_log_t* service_log = nullptr;

w_rc_t logging_hook(bool write, const lpid_t&, int) {
  service_log_t& l = *service_log;
  if (l.stopped) ++l.after_stop;
  const bool fail = write && ++l.writes == l.fail_write;
  if (!write) ++l.reads;
  // The sort runs on while the request is under way, and queues more.
  if (l.slow) sthread_t::me()->sleep(1, "test");
  return fail ? RC(eOUTOFSPACE) : RCOK;
}

// Installs the hook for the life of the object.
class service_hook_t {
 public:
  explicit service_hook_t(service_log_t& l) {
    service_log = &l;
    bf_io_service_t::test_hook = logging_hook;
  }
  ~service_hook_t() {
    bf_io_service_t::test_hook = nullptr;
    service_log = nullptr;
  }
};

// In the running transaction: sorts a temporary file of n records of 1900
// bytes (forced out of the pool first) with the service's hook logging into
// l, and returns the sort's result. A sort that worked must give the
// input's whole records in key order (a body carries the letter of its
// input position); its files are destroyed then. reads: volume reads
// during the sort.
w_rc_t sort_under_service(vid_t vid, int n, int seed, int run_size, service_log_t& l,
                          uint32_t* reads = nullptr) {
  service_hook_t hook(l);
  std::vector<int32_t> keys;
  const stid_t in = make_file(vid, n, 1900, &keys, seed, smlevel_3::t_temporary);
  const auto before = read_file(in);
  EXPECT_FALSE(bf_m::force_all(true).is_error());
  const uint32_t reads0 = smlevel_0::stats->sm.vol_reads;
  key_info_t k;
  stid_t out;
  const w_rc_t rc = os_m::sort_file(in, vid, out, smlevel_3::t_temporary, k, run_size, false, false,
                                    serial_t::null, false);
  if (reads) *reads = smlevel_0::stats->sm.vol_reads - reads0;
  EXPECT_EQ(bf_m::total_fix(), 0u);
  if (rc.is_error()) return rc;
  const auto after = read_file(out);
  std::multiset<std::pair<std::string, std::string>> x(after.begin(), after.end());
  std::multiset<std::pair<std::string, std::string>> y(before.begin(), before.end());
  EXPECT_TRUE(x == y);
  expect_keys_in_order(out, keys);
  EXPECT_FALSE(os_m::_destroy_file(in).is_error());
  EXPECT_FALSE(os_m::_destroy_file(out).is_error());
  return rc;
}

// In a transaction of its own, a sort under the service whose requests are
// each slow enough for the sort to go on meanwhile; the sort must work.
void slow_sort_in_xct(vid_t vid, int n, int seed, int run_size, service_log_t& l,
                      uint32_t* reads = nullptr) {
  l.slow = true;
  ASSERT_FALSE(os_m::begin_xct().is_error());
  const w_rc_t rc = sort_under_service(vid, n, seed, run_size, l, reads);
  EXPECT_FALSE(rc.is_error()) << rc;
  EXPECT_FALSE(os_m::commit_xct().is_error());
}

TEST_F(SortSmallPool, ManyRunsSortWhileTheServiceWritesBehind) {
  // 600 records of 1900 bytes: 150 pages, more than the pool of 128
  // frames. Runs of half the pool (3 of them), or of 2 pages (75 of them,
  // more than the fan-in of 64, so two merge passes). Every run file
  // outgrows half the pool: its pages are written behind, each write slow
  // enough for the sort to queue more meanwhile. The pool is too small to
  // read in the background.
  for (const int run_size : {0, 2}) {
    SCOPED_TRACE(run_size);
    env.run([&] {
      service_log_t l;
      slow_sort_in_xct(vid, 600, 3, run_size, l);
      EXPECT_GT(l.writes, 0);
      EXPECT_EQ(l.reads, 0);
    });
  }
}

TEST_F(Sort, MergeOfRunsOnDiskReadsAheadInTheBackground) {
  // 1000 records of 1900 bytes: 250 pages, half the pool of 512 frames.
  // The input is read two runs of pages ahead in the background; the merge
  // of 2 runs of 128 pages, or of 25 runs of 10, reads each run in
  // requests of half its depth, the next one in the background. Each
  // request is slow enough for the sort to come to its pages while it is
  // under way.
  for (const int run_size : {0, 10}) {
    SCOPED_TRACE(run_size);
    env.run([&] {
      service_log_t l;
      uint32_t reads = 0;
      slow_sort_in_xct(vid, 1000, 9, run_size, l, &reads);
      EXPECT_GT(l.reads, 0);
      // The input's 250 pages come in requests of several pages: a page is
      // not read twice, once ahead and once by its fix.
      EXPECT_LT(reads, 125u);
    });
  }
}

TEST_F(SortSmallPool, FailedBackgroundWriteFailsTheSort) {
  // The first write of a run file fails, or a later one: the sort returns
  // the failure, whether it comes while runs are written or while merged.
  for (const int nth : {1, 3}) {
    SCOPED_TRACE(nth);
    env.run([&] {
      service_log_t l;
      l.fail_write = nth;
      ASSERT_FALSE(os_m::begin_xct().is_error());
      const w_rc_t rc = sort_under_service(vid, 600, 5, 0, l);
      EXPECT_EQ(rc.err_num(), eOUTOFSPACE) << rc;
      EXPECT_GE(l.writes, nth);
      // The failed sort left nothing of its own under way.
      l.stopped = true;
      service_hook_t hook(l);
      sthread_t::me()->sleep(20, "test");
      EXPECT_EQ(l.after_stop, 0);
      ASSERT_FALSE(os_m::abort_xct().is_error());
    });
  }
}

TEST_F(Sort, AnotherThreadEndingTheStreamStopsItsMergeIntoAFile) {
  // While the merge into a file waits for the runs' pages, read back
  // slowly, another thread ends the stream, as another thread of the
  // transaction committing would: the merge stops, says why and leaves no
  // page fixed, and the stream stays ended.
  env.run([&] {
    ASSERT_FALSE(os_m::begin_xct().is_error());
    key_info_t k;
    k.type = sortorder::kt_u4;
    k.length = 4;
    sort_stream_i s(k, parm_on(vid, 10), 1900);
    s.set_file_sort();
    s.set_background_sort();
    const int n = 1200;  // 300 pages in 30 runs
    std::vector<std::string> bodies;
    bodies.reserve(n);  // they stay where they are
    for (int i = 0; i < n; ++i) {
      const std::string key = be32(static_cast<uint32_t>(i * 7919 % n));
      bodies.push_back(std::string(1900, static_cast<char>('a' + i % 26)));
      ASSERT_FALSE(
          s.file_put(cvec_t(key.data(), 4), bodies.back().data(), 1900, 0, nullptr).is_error());
    }
    ASSERT_FALSE(s.flush_run().is_error());
    ASSERT_FALSE(s.finish_run().is_error());
    ASSERT_GT(s.run_count(), 10u);
    // The runs are read back from disk.
    ASSERT_FALSE(bf_m::force_all(true).is_error());
    stid_t out;
    sdesc_t sd;
    make_own_file(vid, smlevel_3::t_temporary, out, sd);
    service_log_t l;
    l.slow = true;
    service_hook_t hook(l);
    fn_smthread ender([&] {
      sthread_t::me()->sleep(5, "test");
      s.finish();
    });
    W_COERCE(ender.fork());
    sort_write_pacer pacer;
    bool merged = false;
    const w_rc_t rc = s.merge_into_file(out, sd, 4, pacer, merged);
    W_COERCE(ender.wait());
    EXPECT_TRUE(merged);
    EXPECT_EQ(rc.err_num(), eTWOTRANS) << rc;
    EXPECT_GT(l.reads, 0);
    EXPECT_FALSE(pacer.finish().is_error());
    sd.invalidate();
    EXPECT_EQ(bf_m::total_fix(), 0u);
    vec_t hdr, body;
    uint32_t full_len = 0;
    bool eof = false;
    EXPECT_FALSE(s.file_get_next(hdr, body, full_len, eof).is_error());
    EXPECT_TRUE(eof);
    ASSERT_FALSE(os_m::abort_xct().is_error());
  });
}

TEST_F(SortSmallPool, AbortWithBackgroundRequestsOutstandingEndsThemFirst) {
  env.run([&] {
    ASSERT_FALSE(bf_m::force_all(true).is_error());
    const uint32_t free_before = free_frames();
    service_log_t l;
    l.slow = true;
    service_hook_t hook(l);
    ASSERT_FALSE(os_m::begin_xct().is_error());
    auto s = u4_stream(vid, 32, 1900);
    // 800 entries: 200 pages in 7 runs, written behind as they fill, read
    // back ahead of the merge.
    const uint32_t n = 800;
    for (uint32_t i = 0; i < n; ++i) {
      const uint32_t v = i * 7919 % n;
      const std::string key = be32(v);
      std::string e(1900, static_cast<char>('a' + v % 26));
      ASSERT_FALSE(s->put(cvec_t(key.data(), 4), cvec_t(e.data(), e.size())).is_error());
    }
    for (uint32_t i = 0; i < 300; ++i) {
      vec_t key, elem;
      bool eof = false;
      ASSERT_FALSE(s->get_next(key, elem, eof).is_error());
      ASSERT_FALSE(eof);
      ASSERT_EQ(w_be::load32(key.ptr(0)), i);
      ASSERT_EQ(reinterpret_cast<const char*>(elem.ptr(0))[1899], static_cast<char>('a' + i % 26));
    }
    EXPECT_GT(l.reads + l.writes, 0);
    ASSERT_FALSE(os_m::abort_xct().is_error());
    // Nothing of the stream's is queued or under way once the abort is
    // done: no request starts later, on pages of the store it freed.
    l.stopped = true;
    sthread_t::me()->sleep(20, "test");
    EXPECT_EQ(l.after_stop, 0);
    EXPECT_EQ(bf_m::total_fix(), 0u);
    EXPECT_GE(free_frames() + 8, free_before);
    s.reset();
  });
}

TEST_F(Sort, DestructiveSortCarriesLogicalIdsOverInOneRunAndMerged) {
  for (int run_size : {100, 3}) {
    SCOPED_TRACE(run_size);
    env.run([&] {
      ASSERT_FALSE(os_m::add_logical_id_index(env.lvid, 10, 10).is_error());
      ASSERT_FALSE(os_m::begin_xct().is_error());
      serial_t lfid;
      ASSERT_FALSE(os_m::create_file(env.lvid, lfid, smlevel_3::t_regular, 0).is_error());
      logical_recs recs;
      for (int i = 0; i < 200; ++i) {
        const int32_t key = (i * 31) % 200;
        std::string body(300, 'b');
        w_be::store32(reinterpret_cast<uint8_t*>(body.data()), static_cast<uint32_t>(key));
        serial_t lrid;
        rid_t rid;
        ASSERT_FALSE(
            os_m::create_rec(env.lvid, lfid, vec_t("h", 1), 300, vec_t(body.data(), 300), lrid, rid)
                .is_error());
        recs.emplace_back(lrid, key);
      }
      stid_t in;
      ASSERT_FALSE(os_m::serial_to_stid(env.lvid, lfid, in).is_error());
      serial_t result_serial;
      ASSERT_FALSE(os_m::create_id(env.lvid, 1, result_serial).is_error());
      key_info_t k;
      stid_t out;
      const w_rc_t rc = os_m::_sort_file(in, vid, out, smlevel_3::t_regular, k, run_size, false,
                                         true, result_serial, env.lvid);
      ASSERT_FALSE(rc.is_error()) << rc;
      expect_ids_find_their_records(env.lvid, recs, &out);
      const auto after = read_file(out);
      ASSERT_EQ(after.size(), recs.size());
      EXPECT_EQ(after[0].first, "h");
      EXPECT_FALSE(os_m::commit_xct().is_error());
    });
  }
}

}  // namespace

namespace {

// 12 + 60 + 8036 bytes is exactly a small record; with a 4-byte key in
// front of its header it is too long for a run page. Such records travel
// large through the runs and come out small again, in order, with every
// duplicate dropped across runs.
TEST_F(Sort, RecordThatTheKeyPushesPastASmallRunRecordComesOutSmall) {
  struct edge_case {
    int run_size;  // 10: one run written as the result; 3: four runs merged
    bool destructive;
    bool unique;
  };
  for (const edge_case c :
       {edge_case{10, false, false}, edge_case{3, false, false}, edge_case{3, true, false},
        edge_case{3, false, true}, edge_case{3, true, true}}) {
    SCOPED_TRACE(testing::Message()
                 << "run size " << c.run_size << (c.destructive ? " destructive" : "")
                 << (c.unique ? " unique" : ""));
    env.run([&] {
      ASSERT_FALSE(os_m::begin_xct().is_error());
      stid_t in;
      ASSERT_FALSE(os_m::_create_file(vid, in, smlevel_3::t_regular, serial_t::null, 0).is_error());
      const std::string hdr(60, 'h');
      std::vector<std::string> bodies;
      // Keys 6..1 twice, the copies six records (two runs) apart; every
      // third record short, so both forms meet in the merge.
      for (int i = 0; i < 12; ++i) {
        const int key = 6 - i % 6;
        std::string body(key % 3 == 0 ? 100 : 8036, static_cast<char>('a' + key));
        w_be::store32(reinterpret_cast<uint8_t*>(body.data()), static_cast<uint32_t>(key));
        rid_t rid;
        ASSERT_FALSE(os_m::_create_rec(in, vec_t(hdr.data(), hdr.size()), body.size(),
                                       vec_t(body.data(), body.size()), rid, serial_t::null, true)
                         .is_error());
        bodies.push_back(body);
      }
      key_info_t k;
      stid_t out;
      const w_rc_t rc = os_m::sort_file(in, vid, out, smlevel_3::t_regular, k, c.run_size, c.unique,
                                        c.destructive, serial_t::null, false);
      if (rc.is_error()) {
        EXPECT_FALSE(os_m::abort_xct().is_error());
        FAIL() << rc;
      }
      std::sort(bodies.begin(), bodies.end());
      if (c.unique) bodies.erase(std::unique(bodies.begin(), bodies.end()), bodies.end());
      const auto after = read_file(out);
      ASSERT_EQ(after.size(), bodies.size());
      for (size_t i = 0; i < after.size(); ++i) {
        EXPECT_EQ(after[i].first, hdr) << i;
        EXPECT_EQ(after[i].second, bodies[i]) << i;
      }
      lpid_t pid;
      ASSERT_FALSE(file_m::first_page(out, pid).is_error());
      int small = 0;
      for (bool eof = false; !eof;) {
        file_p p;
        ASSERT_FALSE(p.fix(pid, LATCH_SH).is_error());
        for (int s = p.next_slot(0); s; s = p.next_slot(s)) {
          record_t r;
          ASSERT_FALSE(p.get_rec(s, r).is_error());
          small += r.is_small();
        }
        p.unfix();
        ASSERT_FALSE(file_m::next_page(pid, eof).is_error());
      }
      EXPECT_EQ(small, static_cast<int>(bodies.size()));
      EXPECT_FALSE(os_m::commit_xct().is_error());
    });
  }
}

// Through merge passes: a record too long for a run page is copied back
// from one run file and written large again into the next. Bodies come
// from the stream's memory, as a file sort's copied bodies do: the record
// that fills the buffer must be written before that memory is reused.
TEST_F(Sort, StreamCarriesRecordsTooLongForARunPageThroughMergePasses) {
  env.run([&] {
    ASSERT_FALSE(os_m::begin_xct().is_error());
    key_info_t k;
    sort_parm_t p = parm_on(vid, 3, 3);
    p.unique = true;
    sort_stream_i s(k, p, 8000);
    s.set_file_sort();
    const std::string hdr(60, 'h');
    std::vector<std::string> want;
    for (int i = 0; i < 40; ++i) {
      const uint32_t key = static_cast<uint32_t>((i * 7) % 20);  // each key twice
      std::string area = be32(key) + hdr;
      std::string body(8036, static_cast<char>('a' + key));
      w_be::store32(reinterpret_cast<uint8_t*>(body.data()), key);
      uint8_t* mem = s.alloc(static_cast<uint32_t>(body.size()));
      std::memcpy(mem, body.data(), body.size());
      rectag_t tag;
      tag.flags = t_small;
      tag.body_len = static_cast<uint32_t>(body.size());
      ASSERT_FALSE(s.file_put(cvec_t(area.data(), area.size()), mem,
                              static_cast<uint32_t>(body.size()), 60, &tag)
                       .is_error());
      want.push_back(area + body);
    }
    std::sort(want.begin(), want.end());
    want.erase(std::unique(want.begin(), want.end()), want.end());
    std::vector<std::string> got;
    for (;;) {
      vec_t area, body;
      uint32_t full_len = 0;
      bool eof = false;
      ASSERT_FALSE(s.file_get_next(area, body, full_len, eof).is_error());
      if (eof) break;
      EXPECT_EQ(full_len, body.size());
      EXPECT_TRUE(s.last_flags() & t_small);
      got.push_back(std::string(reinterpret_cast<const char*>(area.ptr(0)), area.size()) +
                    std::string(reinterpret_cast<const char*>(body.ptr(0)), body.size()));
    }
    EXPECT_GT(s.merge_passes(), 0u);
    // Compared record by record: a whole-vector message would be megabytes.
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_TRUE(got[i] == want[i]) << "record " << i << " has key " << key_of(got[i]);
    }
    EXPECT_FALSE(os_m::commit_xct().is_error());
  });
}

TEST_F(Sort, PhysicalDestructiveSortWithASerialHasNoIdsToCarry) {
  env.run([&] {
    ASSERT_FALSE(os_m::begin_xct().is_error());
    std::vector<int32_t> keys;
    const stid_t in = make_file(vid, 400, 100, &keys);
    key_info_t k;
    stid_t out;
    const w_rc_t rc = os_m::sort_file(in, vid, out, smlevel_3::t_regular, k, 3, false, true,
                                      serial_t(serial_t_data{0x1001}), false);
    ASSERT_FALSE(rc.is_error()) << rc;
    expect_keys_in_order(out, keys);
    EXPECT_FALSE(os_m::commit_xct().is_error());
  });
}

TEST(SortBuffer, BlocksBelowAndAboveTheHugePageSizeKeepEntriesAcrossGrowth) {
  // 100 entries come from the heap; 200 K entries (8 MB) from a mapping of
  // their own, which starts on a 2 MB boundary and is unmapped as a whole
  // when the vector grows again (a wrong length would leave or cut pages).
  for (const size_t n : {size_t{100}, size_t{200000}}) {
    SCOPED_TRACE(n);
    sort_entry_buffer v;
    for (size_t i = 0; i < n; ++i) v.push_back(sort_entry_t{i, sort_rec_t{}});
    if (n * sizeof(sort_entry_t) >= (size_t{2} << 20)) {
      EXPECT_EQ(reinterpret_cast<uintptr_t>(v.data()) % (uintptr_t{2} << 20), 0u);
    }
    const char* before = reinterpret_cast<const char*>(v.data());
    const size_t before_bytes = v.capacity() * sizeof(sort_entry_t);
    v.reserve(v.capacity() * 2);
    for (size_t i = 0; i < n; ++i) ASSERT_EQ(v[i].prefix, i);
    if (before_bytes >= (size_t{2} << 20)) {
      // Every page of the former block is gone: msync refuses an unmapped one.
      const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
      const size_t rounded = (before_bytes + (size_t{2} << 20) - 1) & ~((size_t{2} << 20) - 1);
      size_t still_mapped = 0;
      for (size_t off = 0; off < rounded; off += page) {
        if (msync(const_cast<char*>(before) + off, page, MS_ASYNC) == 0) ++still_mapped;
      }
      EXPECT_EQ(still_mapped, 0u);
      EXPECT_EQ(msync(v.data(), page, MS_ASYNC), 0) << "the new block is mapped";
    }
    v.back().prefix = 7;
    EXPECT_EQ(v.back().prefix, 7u);
  }
}

TEST(SortDeathTest, PlaceholdersStopTheProgram) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  key_location_t loc;
  uint32_t len = 0;
  char out[4];
  EXPECT_DEATH((void)K::noGKIF(rid_t(), nullptr, 0, nullptr, loc), "");
  EXPECT_DEATH((void)K::noDKF(rid_t(), nullptr, 0, nullptr, out, len), "");
  EXPECT_DEATH((void)K::originalLKF("k", 1, out), "");
  EXPECT_FALSE(K::noLKF("k", 1, out).is_error());
}

TEST(SortCompare, StringKeyLocatorTakesTheWholeBodyInMemory) {
  key_location_t loc{7, 7};
  ASSERT_FALSE(K::stringGKIF(rid_t(), "abcde", 5, nullptr, loc).is_error());
  EXPECT_EQ(loc.offset, 0u);
  EXPECT_EQ(loc.length, 5u);
}

}  // namespace

// ---- The sort by logical id

namespace {

// A logical file of n records whose bodies open with a shuffled int32 key;
// recs gets each record's serial and key.
serial_t make_logical_file(const lvid_t& lvid, int n, logical_recs& recs) {
  serial_t lfid;
  EXPECT_FALSE(os_m::create_file(lvid, lfid, smlevel_3::t_regular, 0).is_error());
  for (int i = 0; i < n; ++i) {
    const int32_t key = (i * 37) % n - n / 2;
    std::string body(200, 'r');
    w_be::store32(reinterpret_cast<uint8_t*>(body.data()), static_cast<uint32_t>(key));
    serial_t lrid;
    EXPECT_FALSE(
        os_m::create_rec(lvid, lfid, vec_t("h", 1), 200, vec_t(body.data(), body.size()), lrid)
            .is_error());
    recs.emplace_back(lrid, key);
  }
  return lfid;
}

// The keys of a file's records in page and slot order.
std::vector<int32_t> keys_in_order(const stid_t& fid) {
  std::vector<int32_t> keys;
  for (const auto& rec : read_file(fid)) keys.push_back(key_of(rec.second));
  return keys;
}

TEST_F(Sort, LogicalSortMakesANewLogicalFileAndKeepsTheInput) {
  for (int run_size : {100, 3}) {
    SCOPED_TRACE(run_size);
    env.run([&] {
      ASSERT_FALSE(os_m::add_logical_id_index(env.lvid, 10, 10).is_error());
      ASSERT_FALSE(os_m::begin_xct().is_error());
      logical_recs recs;
      const serial_t lfid = make_logical_file(env.lvid, 300, recs);
      stid_t in;
      ASSERT_FALSE(os_m::serial_to_stid(env.lvid, lfid, in).is_error());
      key_info_t k;
      serial_t sorted;
      const w_rc_t rc = os_m::sort_file(env.lvid, lfid, env.lvid, sorted, smlevel_3::t_regular, k,
                                        run_size, false, false);
      ASSERT_FALSE(rc.is_error()) << rc;
      stid_t out;
      ASSERT_FALSE(os_m::serial_to_stid(env.lvid, sorted, out).is_error());
      EXPECT_NE(out, in);
      EXPECT_EQ(keys_in_order(out), sorted_keys(recs));
      // The input and its records' ids stay where they were.
      stid_t still;
      ASSERT_FALSE(os_m::serial_to_stid(env.lvid, lfid, still).is_error());
      EXPECT_EQ(still, in);
      expect_ids_find_their_records(env.lvid, recs, &in);
      EXPECT_EQ(read_file(in).size(), recs.size());
      EXPECT_FALSE(os_m::commit_xct().is_error());
    });
  }
}

TEST_F(Sort, DestructiveLogicalSortRetiresTheInputIdAndCarriesRecordIds) {
  env.run([&] {
    ASSERT_FALSE(os_m::add_logical_id_index(env.lvid, 10, 10).is_error());
    ASSERT_FALSE(os_m::begin_xct().is_error());
    logical_recs recs;
    const serial_t lfid = make_logical_file(env.lvid, 300, recs);
    stid_t in;
    ASSERT_FALSE(os_m::serial_to_stid(env.lvid, lfid, in).is_error());
    key_info_t k;
    serial_t sorted;
    const w_rc_t rc =
        os_m::sort_file(env.lvid, lfid, env.lvid, sorted, smlevel_3::t_regular, k, 3, false, true);
    ASSERT_FALSE(rc.is_error()) << rc;
    stid_t out;
    ASSERT_FALSE(os_m::serial_to_stid(env.lvid, sorted, out).is_error());
    stid_t gone;
    EXPECT_EQ(os_m::serial_to_stid(env.lvid, lfid, gone).err_num(), eBADLOGICALID);
    expect_ids_find_their_records(env.lvid, recs, &out);
    EXPECT_EQ(keys_in_order(out), sorted_keys(recs));
    EXPECT_FALSE(os_m::commit_xct().is_error());
    // The input's stores go when the transaction ends.
    ASSERT_FALSE(os_m::begin_xct().is_error());
    EXPECT_FALSE(io_m::is_valid_store(in));
    EXPECT_FALSE(os_m::commit_xct().is_error());
  });
}

TEST_F(Sort, LogicalSortErrorsMakeNoOutputSerial) {
  env.run([&] {
    ASSERT_FALSE(os_m::add_logical_id_index(env.lvid, 10, 10).is_error());
    ASSERT_FALSE(os_m::begin_xct().is_error());
    logical_recs recs;
    const serial_t lfid = make_logical_file(env.lvid, 5, recs);
    serial_t before;
    ASSERT_FALSE(os_m::create_id(env.lvid, 1, before).is_error());
    key_info_t k;
    serial_t sorted;
    const struct {
      const char* what;
      lvid_t lvid;
      serial_t lfid;
      lvid_t s_lvid;
      uint32_t err;
    } cases[] = {
        {"unknown serial", env.lvid, serial_t(99999, false), env.lvid, eBADLOGICALID},
        {"record serial", env.lvid, recs[0].first, env.lvid, eBADLOGICALIDTYPE},
        {"unknown input volume", lvid_t(9, 9), lfid, env.lvid, eBADVOL},
    };
    for (const auto& c : cases) {
      EXPECT_EQ(os_m::sort_file(c.lvid, c.lfid, c.s_lvid, sorted, smlevel_3::t_regular, k, 3, false,
                                false)
                    .err_num(),
                c.err)
          << c.what;
    }
    // The refused calls took no serial: the next one follows the last.
    serial_t after;
    ASSERT_FALSE(os_m::create_id(env.lvid, 1, after).is_error());
    serial_t expect = before;
    EXPECT_FALSE(expect.increment(1));
    EXPECT_EQ(after, expect);
    EXPECT_FALSE(os_m::commit_xct().is_error());
    // Outside a transaction the call is refused before any lookup.
    EXPECT_EQ(
        os_m::sort_file(env.lvid, lfid, env.lvid, sorted, smlevel_3::t_regular, k, 3, false, false)
            .err_num(),
        eNOTRANS);
  });
}

// Logical ids belong to their volume: a sort that carries the records' ids
// cannot move the records to another volume. Each id of both volumes keeps
// finding its own record, and a sort that carries no ids crosses volumes.
TEST_F(Sort, LogicalSortBetweenTwoVolumes) {
  const lvid_t in_lvid = env.lvid;
  env.make_volume("dev2");
  const lvid_t out_lvid = env.lvid;
  env.run([&] {
    ASSERT_FALSE(os_m::add_logical_id_index(in_lvid, 10, 10).is_error());
    ASSERT_FALSE(os_m::add_logical_id_index(out_lvid, 10, 10).is_error());
    ASSERT_FALSE(os_m::begin_xct().is_error());
    // Both volumes hand out the same serial numbers, to records of
    // different keys.
    logical_recs recs, others;
    const serial_t lfid = make_logical_file(in_lvid, 300, recs);
    make_logical_file(out_lvid, 200, others);
    ASSERT_EQ(recs[0].first, others[0].first);
    serial_t before;
    ASSERT_FALSE(os_m::create_id(out_lvid, 1, before).is_error());

    key_info_t k;
    serial_t sorted;
    EXPECT_EQ(
        os_m::sort_file(in_lvid, lfid, out_lvid, sorted, smlevel_3::t_regular, k, 3, false, true)
            .err_num(),
        eBADARGUMENT);
    expect_ids_find_their_records(in_lvid, recs);
    expect_ids_find_their_records(out_lvid, others);
    serial_t after;
    ASSERT_FALSE(os_m::create_id(out_lvid, 1, after).is_error());
    serial_t expect = before;
    EXPECT_FALSE(expect.increment(1));
    EXPECT_EQ(after, expect);

    const w_rc_t rc =
        os_m::sort_file(in_lvid, lfid, out_lvid, sorted, smlevel_3::t_regular, k, 3, false, false);
    ASSERT_FALSE(rc.is_error()) << rc;
    stid_t out;
    ASSERT_FALSE(os_m::serial_to_stid(out_lvid, sorted, out).is_error());
    EXPECT_EQ(out.vol, io_m::get_vid(out_lvid));
    EXPECT_EQ(keys_in_order(out), sorted_keys(recs));
    expect_ids_find_their_records(in_lvid, recs);
    expect_ids_find_their_records(out_lvid, others);
    EXPECT_FALSE(os_m::commit_xct().is_error());
  });
}

// Points the volume's local logical-id index entry of serial at store,
// behind the logical-id cache's back.
void repoint_file_behind_cache(vid_t vid, const serial_t& serial, uint32_t store) {
  stid_t root_index;
  ASSERT_FALSE(os_m::vol_root_index(vid, root_index).is_error());
  const char* name = lid_m::local_index_key;
  uint8_t buf[4];
  uint32_t blen = sizeof buf;
  bool found = false;
  ASSERT_FALSE(
      os_m::find_assoc(root_index, cvec_t(name, std::strlen(name)), buf, blen, found).is_error());
  ASSERT_TRUE(found);
  sdesc_t* sd = nullptr;
  ASSERT_FALSE(
      smlevel_3::dir->access(stpgid_t(stid_t(vid, w_be::load32(buf))), sd, NL, false).is_error());
  const lpid_t root = sd->root();
  lid_m* lm = smlevel_4::lid;
  const uint32_t key = serial.data().high();
  const cvec_t kv(&key, sizeof key);
  uint8_t old[lid_m::lid_entry_t::max_save_size];
  uint32_t len = sizeof old;
  ASSERT_FALSE(
      btree_m::lookup(root, 1, lm->lid_key_type, true, smlevel_0::t_cc_none, kv, old, len, found)
          .is_error());
  ASSERT_TRUE(found);
  ASSERT_FALSE(
      btree_m::remove(root, 1, lm->lid_key_type, true, smlevel_0::t_cc_none, kv, cvec_t(old, len))
          .is_error());
  const lid_m::lid_entry_t e(store);
  uint8_t el[lid_m::lid_entry_t::max_save_size];
  e.save(el);
  ASSERT_FALSE(btree_m::insert(root, 1, lm->lid_key_type, true, smlevel_0::t_cc_none, kv,
                               cvec_t(el, e.save_size()))
                   .is_error());
}

TEST_F(Sort, LogicalSortRetriesAStaleCachedFileId) {
  env.run([&] {
    ASSERT_FALSE(os_m::add_logical_id_index(env.lvid, 10, 10).is_error());
    ASSERT_FALSE(os_m::begin_xct().is_error());
    logical_recs recs;
    const serial_t lfid = make_logical_file(env.lvid, 3, recs);
    stid_t old_file;
    ASSERT_FALSE(os_m::serial_to_stid(env.lvid, lfid, old_file).is_error());  // now cached
    // The file's id moves to another store, and the old one goes, without
    // the cache hearing of either.
    stid_t moved;
    ASSERT_FALSE(os_m::create_file(vid, moved, smlevel_3::t_regular, lfid, 0).is_error());
    std::vector<int32_t> want;
    for (int32_t key : {40, -7, 12, 3, 0}) {
      std::string body(100, 'm');
      w_be::store32(reinterpret_cast<uint8_t*>(body.data()), static_cast<uint32_t>(key));
      rid_t rid;
      ASSERT_FALSE(os_m::create_rec(moved, vec_t("", 0), 100, vec_t(body.data(), body.size()), rid,
                                    serial_t::null)
                       .is_error());
      want.push_back(key);
    }
    repoint_file_behind_cache(vid, lfid, moved.store);
    ASSERT_FALSE(os_m::destroy_file(old_file).is_error());
    EXPECT_FALSE(os_m::commit_xct().is_error());

    ASSERT_FALSE(os_m::begin_xct().is_error());
    key_info_t k;
    serial_t sorted;
    const w_rc_t rc =
        os_m::sort_file(env.lvid, lfid, env.lvid, sorted, smlevel_3::t_regular, k, 3, false, false);
    ASSERT_FALSE(rc.is_error()) << rc;
    stid_t out;
    ASSERT_FALSE(os_m::serial_to_stid(env.lvid, sorted, out).is_error());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(keys_in_order(out), want);
    stid_t now;
    ASSERT_FALSE(os_m::serial_to_stid(env.lvid, lfid, now).is_error());
    EXPECT_EQ(now, moved);
    EXPECT_FALSE(os_m::commit_xct().is_error());
  });
}

// Records of assorted header and body lengths, small ones and large ones
// with short bodies, come out of a logical sort whole, destructive or not,
// before and after a crash and restart.
TEST_F(Sort, LogicalSortKeepsWholeRecordsAcrossARestart) {
  using rec = std::pair<std::string, std::string>;
  std::vector<rec> want;
  serial_t sorted[2];
  env.run([&] {
    ASSERT_FALSE(os_m::add_logical_id_index(env.lvid, 10, 10).is_error());
    ASSERT_FALSE(os_m::begin_xct().is_error());
    for (const bool destructive : {false, true}) {
      serial_t lfid;
      ASSERT_FALSE(os_m::create_file(env.lvid, lfid, smlevel_3::t_regular, 0).is_error());
      // More than three pages: the runs are merged.
      for (int i = 0; i < 150; ++i) {
        const std::string hdr(static_cast<size_t>(i % 4 == 0 ? 0 : i % 23), 'h');
        std::string body(static_cast<size_t>(4 + (i * 97) % 400), static_cast<char>('a' + i % 26));
        w_be::store32(reinterpret_cast<uint8_t*>(body.data()),
                      static_cast<uint32_t>((i * 37) % 150));
        // Every third starts large though its body is short, some shorter
        // than a large record's descriptor: its length hint says it grows.
        const uint32_t hint = i % 3 == 0 ? 20000 : 0;
        serial_t lrid;
        ASSERT_FALSE(os_m::create_rec(env.lvid, lfid, vec_t(hdr.data(), hdr.size()), hint,
                                      vec_t(body.data(), body.size()), lrid)
                         .is_error());
        if (!destructive) want.emplace_back(hdr, body);
      }
      key_info_t k;
      const w_rc_t rc = os_m::sort_file(env.lvid, lfid, env.lvid, sorted[destructive],
                                        smlevel_3::t_regular, k, 3, false, destructive);
      ASSERT_FALSE(rc.is_error()) << rc;
    }
    ASSERT_FALSE(os_m::commit_xct().is_error());
  });
  std::sort(want.begin(), want.end());
  auto check = [&](const char* when) {
    ASSERT_FALSE(os_m::begin_xct().is_error());
    for (const serial_t& s : sorted) {
      stid_t out;
      ASSERT_FALSE(os_m::serial_to_stid(env.lvid, s, out).is_error());
      std::vector<rec> got = read_file(out);
      std::sort(got.begin(), got.end());
      EXPECT_TRUE(got == want) << when << ": " << got.size() << " records, or their bytes differ";
    }
    ASSERT_FALSE(os_m::commit_xct().is_error());
  };
  env.run([&] { check("before the crash"); });
  env.crash_and_remount();
  env.run([&] { check("after restart"); });
}

// A sort cut off by a crash, destructive or not, is undone by restart: the
// input file keeps every record and the volume's extents audit (the run,
// holder and output stores are given back).
TEST(SortRestart, UndoesACutOffSortDestructiveOrNot) {
  for (const bool destructive : {false, true}) {
    SCOPED_TRACE(destructive);
    sm_testing::sm_env e;
    e.options["sm_bufpoolsize"] = "4096";
    e.start();
    e.make_volume();
    logical_recs recs;
    serial_t lfid;
    e.run([&] {
      ASSERT_FALSE(os_m::add_logical_id_index(e.lvid, 10, 10).is_error());
      ASSERT_FALSE(os_m::begin_xct().is_error());
      lfid = make_logical_file(e.lvid, 300, recs);
      ASSERT_FALSE(os_m::commit_xct().is_error());
      ASSERT_FALSE(os_m::begin_xct().is_error());
      key_info_t k;
      serial_t sorted;
      ASSERT_FALSE(os_m::sort_file(e.lvid, lfid, e.lvid, sorted, smlevel_3::t_regular, k, 3, false,
                                   destructive)
                       .is_error());
      ASSERT_FALSE(os_m::sync_log().is_error());
      xct_t::detach_from_me(xct_t::me());
    });
    e.stop(false);
    e.start();
    e.run([&] {
      uint32_t count = 0;
      devid_t id;
      ASSERT_FALSE(os_m::mount_dev(e.device.c_str(), count, id).is_error());
      const vid_t vid = io_m::get_vid(e.lvid);
      ASSERT_FALSE(os_m::begin_xct().is_error());
      stid_t fid;
      ASSERT_FALSE(os_m::serial_to_stid(e.lvid, lfid, fid).is_error());
      EXPECT_EQ(read_file(fid).size(), recs.size());
      for (const auto& [lrid, key] : recs) {
        pin_i pin;
        EXPECT_FALSE(pin.pin(e.lvid, lrid, 0).is_error()) << lrid;
      }
      sm_du_stats_t du;
      const w_rc_t rc = os_m::get_du_statistics(vid, du, true);
      EXPECT_FALSE(rc.is_error()) << rc;
      EXPECT_EQ(du.file_cnt, 1u);
      ASSERT_FALSE(os_m::commit_xct().is_error());
    });
  }
}

}  // namespace
