// The second-generation file sort on a whole storage manager: argument
// checks, one run written directly, several runs merged in polyphase
// fashion, duplicates removed across runs, descending float keys, large
// records, index entries for a bulk load and an empty input.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "base/sm_stats_info.h"
#include "base/smthread.h"
#include "file/dir.h"
#include "file/file.h"
#include "interface/pin.h"
#include "interface/sm.h"
#include "nbox.h"
#include "sort/newsort.h"
#include "sort/sort.h"
#include "testing/sm_test_env.h"
#include "vec_t.h"
#include "w_endian.h"
#include "xct/xct.h"

namespace {
namespace newsort_file_tests {

using S = sort_keys_t;

// Gives each test its own storage manager with one volume. Test bodies run through env.run on a
// storage manager thread, mostly by way of in_xct, and the static helpers build input files and
// read outputs back page by page, without going through the sort.
class NewSort : public ::testing::Test {
 protected:
  void SetUp() override {
    env.start();
    env.make_volume();
  }
  // A test that stopped at a failed assertion leaves its transaction open; this ends whatever is
  // left before env goes away.
  void TearDown() override {
    env.run([&] {
      for (;;) {
        // A new iterator is made on each round because the abort below removes the transaction the
        // previous one stood on. The loop ends when none is found.
        xct_i it;
        xct_t* x = it.next();
        if (!x) break;
        // abort_xct() works on the calling thread's transaction, so a transaction left by another
        // thread is attached first.
        if (xct() != x) xct_t::attach_to_me(x);
        EXPECT_FALSE(os_m::abort_xct().is_error());
      }
    });
  }

  // EXPECT is used instead of ASSERT because a fatal assertion needs a function that returns void.
  // After a failure the returned id is of no use, and the test fails later as well.
  stid_t make_file() {
    stid_t fid;
    const w_rc_t rc = os_m::create_file(env.vid, fid, smlevel_3::t_regular, serial_t::null, 0);
    EXPECT_FALSE(rc.is_error()) << rc;
    return fid;
  }
  // A record whose body starts with the 4-byte big-endian key, padded to
  // body_len bytes.
  static void add(const stid_t& fid, int32_t key, uint32_t body_len = 400) {
    // The filler is the low seven bits of the key, so a test can tell from a record's last byte
    // whether the body still belongs to its key: key 9 fills with 9, key 300 with 44. A body_len
    // below 4 is raised to 4 to make room for the key.
    std::vector<char> body(std::max<uint32_t>(body_len, 4), static_cast<char>(key & 0x7f));
    w_be::store32(reinterpret_cast<uint8_t*>(body.data()), static_cast<uint32_t>(key));
    rid_t rid;
    const w_rc_t rc = os_m::create_rec(fid, vec_t("h", 1), static_cast<uint32_t>(body.size()),
                                       vec_t(body.data(), body.size()), rid, serial_t::null);
    ASSERT_FALSE(rc.is_error()) << rc;
  }
  // Calls fn(page, slot, rec) for every record of fid in file order, with
  // the record's page fixed; stops at the first failed assertion.
  template <typename F>
  static void each_rec(const stid_t& fid, F&& fn) {
    lpid_t pid;
    ASSERT_FALSE(file_m::first_page(fid, pid).is_error());
    for (bool eof = false; !eof;) {
      file_p page;
      ASSERT_FALSE(page.fix(pid, LATCH_SH).is_error());
      for (int s = page.next_slot(0); s != 0; s = page.next_slot(s)) {
        record_t rec;
        ASSERT_FALSE(page.get_rec(s, rec).is_error());
        fn(page, s, rec);
        // A failed ASSERT inside fn returns from fn alone, so the walk has to look for the failure
        // itself.
        if (::testing::Test::HasFatalFailure()) return;
      }
      page.unfix();
      ASSERT_FALSE(file_m::next_page(pid, eof).is_error());
    }
  }
  // Every record of fid in file order (a large record's body as empty).
  static std::vector<std::pair<std::string, std::string>> records(const stid_t& fid) {
    std::vector<std::pair<std::string, std::string>> out;
    each_rec(fid, [&](file_p&, int, record_t& rec) {
      // The body of a large record does not lie on this page, so its length is taken as 0 and no
      // bytes are read through rec.body().
      const uint32_t blen = rec.is_small() ? rec.body_size() : 0;
      // Both parts are copied into strings, since the pointers in rec are good only while the page
      // is fixed.
      out.emplace_back(std::string(reinterpret_cast<char*>(rec.hdr()), rec.hdr_size()),
                       std::string(reinterpret_cast<char*>(rec.body()), blen));
    });
    return out;
  }
  // Reads four bytes from each body, so it suits files of small records with bodies of at least 4
  // bytes. Large records come back from records() with an empty body and need a pin instead.
  static std::vector<int32_t> keys_of(const stid_t& fid) {
    std::vector<int32_t> out;
    for (const auto& [h, b] : records(fid)) {
      out.push_back(static_cast<int32_t>(w_be::load32(reinterpret_cast<const uint8_t*>(b.data()))));
    }
    return out;
  }
  // One 4-byte signed key at the start of the body.
  static void int_key(sort_keys_t& kl, CF cmp = S::int4_cmp) {
    ASSERT_EQ(kl.set_location_fixed(0, 0, 4, true, false, false, false, S::noGKIF, cmp, false,
                                    S::noDKF, nullptr),
              0);
    ASSERT_EQ(kl.set_for_file(true, true), 0);
  }
  // Runs body in one transaction on a storage manager thread and commits
  // it, unless body stopped at a failed assertion (TearDown aborts it then).
  template <typename F>
  void in_xct(F&& body) {
    env.run([&] {
      ASSERT_FALSE(os_m::begin_xct().is_error());
      body();
      // ASSERT inside body only leaves body. Without this test a failed transaction would still be
      // committed.
      if (::testing::Test::HasFatalFailure()) return;
      ASSERT_FALSE(os_m::commit_xct().is_error());
    });
  }
  // Tapes go to the test volume, the record size hint matches the default body of add(), and the
  // key space is a single block of 8192 bytes. That leaves run_size to decide between one run and
  // a merge.
  w_rc_t sort(const stid_t& fid, const stid_t& sfid, sort_keys_t& kl, int run_size) {
    vid_t v = env.vid;
    return os_m::sort_file(fid, sfid, 1, &v, kl, 400, run_size, 8192);
  }

  sm_testing::sm_env env;
};

// Each case breaks one rule of check_args in a description that is otherwise usable, so that the
// refusal can be put down to that rule. One record in the input lets the end of the test show that
// nothing was touched.
TEST_F(NewSort, ArgumentErrors) {
  in_xct([&] {
    const stid_t fid = make_file();
    const stid_t sfid = make_file();
    add(fid, 1);
    struct Case {
      const char* what;
      void (*describe)(sort_keys_t&);
      int nvids;
      bool same_output;
    };
    // The lambdas capture nothing, so they convert to the plain function pointers the table holds.
    // Each gets a fresh description from the loop below.
    const Case cases[] = {
        {"nvids 0", [](sort_keys_t& k) { int_key(k); }, 0, false},
        {"output is input", [](sort_keys_t& k) { int_key(k); }, 1, true},
        {"int4 of length 2",
         [](sort_keys_t& k) {
           // int4_cmp reads four bytes, so a fixed length of 2 does not match what typed_length
           // returns.
           k.set_location_fixed(0, 0, 2, true, false, false, false, S::noGKIF, S::int4_cmp, false,
                                S::noDKF, nullptr);
           k.set_for_file(true, true);
         },
         1, false},
        {"f8 of length 4",
         [](sort_keys_t& k) {
           k.set_location_fixed(0, 0, 4, true, false, false, false, S::noGKIF, S::f8_cmp, false,
                                S::noDKF, nullptr);
           k.set_for_file(true, true);
         },
         1, false},
        {"string_cmp on a key that is not lexico",
         [](sort_keys_t& k) {
           // A key compared as a string must be marked lexico. The length plays no part here,
           // since typed_length gives 0 for string_cmp.
           k.set_location_fixed(0, 0, 4, true, false, false, false, S::noGKIF, S::string_cmp, false,
                                S::noDKF, nullptr);
           k.set_for_file(true, true);
         },
         1, false},
        {"lexico key not aligned",
         [](sort_keys_t& k) {
           // The reverse of the case before: the comparison is right for a lexico key, but lexico
           // also demands aligned.
           k.set_location_fixed(0, 0, 4, false, true, false, false, S::noGKIF, S::string_cmp, false,
                                S::noDKF, nullptr);
           k.set_for_file(true, true);
         },
         1, false},
        {"nullable key without a locator",
         [](sort_keys_t& k) {
           // Even a key with a fixed place needs a locator once it may be null, because something
           // has to say for which records it is null.
           k.set_location_fixed(0, 0, 4, true, false, true, false, S::noGKIF, S::int4_cmp, false,
                                S::noDKF, nullptr);
           k.set_for_file(true, true);
         },
         1, false},
        {"derived key without a deriver",
         [](sort_keys_t& k) {
           k.set_location_fixed(0, 0, 4, true, false, false, false, S::noGKIF, S::int4_cmp, true,
                                S::noDKF, nullptr);
           k.set_for_file(true, true);
         },
         1, false},
        {"deriver on a key that is not derived",
         [](sort_keys_t& k) {
           // The mirror image of the case above: a deriver that the description would not use is
           // refused, not ignored.
           k.set_location_fixed(0, 0, 4, true, false, false, false, S::noGKIF, S::int4_cmp, false,
                                S::hilbert, nullptr);
           k.set_for_file(true, true);
         },
         1, false},
        {"no comparison",
         [](sort_keys_t& k) {
           k.set_location_fixed(0, 0, 4, true, false, false, false, S::noGKIF, nullptr, false,
                                S::noDKF, nullptr);
           k.set_for_file(true, true);
         },
         1, false},
        {"index description that drops the input",
         [](sort_keys_t& k) {
           // check_args refuses an index description as soon as deep_copy() is on. It is switched
           // on last, so set_for_index cannot change it again.
           int_key(k);
           k.set_for_index(S::noLKF);
           k.set_deep_copy(true);
         },
         1, false},
        {"more keys than a header holds",
         [](sort_keys_t& k) {
           // The keys are set at indexes 0 to 5, which makes six, more than
           // meta_header_t::max_keys. Each of them would be accepted by itself.
           for (int i = 0; i < 6; i++) {
             k.set_location_fixed(i, 0, 4, true, false, false, false, S::noGKIF, S::int4_cmp, false,
                                  S::noDKF, nullptr);
           }
           k.set_for_file(true, true);
         },
         1, false},
    };
    for (const Case& c : cases) {
      sort_keys_t kl(1);
      c.describe(kl);
      vid_t v = env.vid;
      // Only eBADARGUMENT counts: another error would mean that the arguments had passed
      // check_args and the sort had failed later.
      const w_rc_t rc =
          os_m::sort_file(fid, c.same_output ? fid : sfid, c.nvids, &v, kl, 0, 10, 8192);
      EXPECT_EQ(rc.err_num(), static_cast<uint32_t>(eBADARGUMENT)) << c.what;
    }
    // The refusals come before any output is written, so the output file is still empty and the
    // input keeps its one record.
    EXPECT_TRUE(records(sfid).empty());
    EXPECT_EQ(records(fid).size(), 1u);
  });
}

TEST_F(NewSort, RunSizeTooSmallForSeveralPages) {
  in_xct([&] {
    const stid_t fid = make_file();
    const stid_t sfid = make_file();
    for (int k = 0; k < 60; k++) add(fid, k);  // several pages
    sort_keys_t kl(1);
    int_key(kl);
    // run_size 2 leaves p = 1 after the page set aside. The file has more pages than that, so it
    // needs a merge, and a merge needs p of at least 2.
    EXPECT_EQ(sort(fid, sfid, kl, 2).err_num(), static_cast<uint32_t>(eINSUFFICIENTMEM));
  });
}

TEST_F(NewSort, EmptyInputGivesAnEmptyOutput) {
  in_xct([&] {
    const stid_t fid = make_file();
    const stid_t sfid = make_file();
    sort_keys_t kl(1);
    int_key(kl);
    // The page walk finds no slots, so put_rec is never called, yet flushing and output still have
    // to cope with a run that holds nothing.
    const w_rc_t rc = sort(fid, sfid, kl, 3);
    ASSERT_FALSE(rc.is_error()) << rc;
    EXPECT_TRUE(records(sfid).empty());
  });
}

// A permutation of 0 .. n-1 (with a stride prime to n).
std::vector<int32_t> shuffled(int n) {
  std::vector<int32_t> v;
  // Subtracting n / 2 centres the values on zero so that signed comparison is exercised: n = 30
  // gives -15 to 14, beginning -15, 14, 13. The long constant keeps k * 7919 from being computed
  // in int. The values are distinct as long as n is not a multiple of 7919.
  for (int k = 0; k < n; k++) v.push_back(static_cast<int32_t>((k * 7919L) % n) - n / 2);
  return v;
}

std::vector<int32_t> sorted(std::vector<int32_t> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// run_size 50 leaves p = 49, far more than the few pages that 30 records fill, so _sort_file takes
// its one_run branch and makes no tapes.
TEST_F(NewSort, ExactlyOneRunIsWrittenDirectly) {
  in_xct([&] {
    const stid_t fid = make_file();
    const stid_t sfid = make_file();
    const std::vector<int32_t> in = shuffled(30);
    for (int32_t k : in) add(fid, k);
    sort_keys_t kl(1);
    int_key(kl);
    const w_rc_t rc = sort(fid, sfid, kl, 50);
    ASSERT_FALSE(rc.is_error()) << rc;
    const std::vector<int32_t> want = sorted(in);
    // keys_of reads the output in file order, so this compares the order as well as the set of
    // keys.
    EXPECT_EQ(keys_of(sfid), want);
    EXPECT_EQ(smthread_t::running_stats().runs, 1u);
    EXPECT_EQ(records(fid).size(), in.size());  // keep_orig
  });
}

TEST_F(NewSort, MergePassesForSeveralRunCounts) {
  // 400-byte bodies: about 19 records a page. run_size r gives r - 1
  // pages a run and r tapes.
  struct Case {
    int records;
    int run_size;
  };
  // At about 19 records a page, 120 records fill some 7 pages and give 4 runs of 2 pages; 700
  // records fill some 37 pages and give 10 runs of 4 pages.
  for (const Case c : {Case{120, 3}, Case{300, 3}, Case{400, 4}, Case{700, 5}}) {
    // Each case has its own transaction, begun and committed here, so the files of one case are
    // finished with before the next one starts.
    env.run([&] {
      ASSERT_FALSE(os_m::begin_xct().is_error());
      const stid_t fid = make_file();
      const stid_t sfid = make_file();
      const std::vector<int32_t> in = shuffled(c.records);
      for (int32_t k : in) add(fid, k);
      sort_keys_t kl(1);
      int_key(kl);
      const w_rc_t rc = sort(fid, sfid, kl, c.run_size);
      ASSERT_FALSE(rc.is_error()) << rc;
      const std::vector<int32_t> want = sorted(in);
      EXPECT_EQ(keys_of(sfid), want) << c.records << " " << c.run_size;
      const smthread_stats_t& st = smthread_t::running_stats();
      EXPECT_GT(st.runs, 1u);
      EXPECT_EQ(st.ntapes, static_cast<uint32_t>(c.run_size));
      // One phase per level of the Fibonacci distribution of the runs.
      fib_t fib(c.run_size - 1);
      fib.compute(static_cast<int>(st.runs));
      EXPECT_EQ(st.phases, static_cast<uint32_t>(fib.level())) << st.runs;
      // The statistic holds the pages in a run, not the run_size argument: run_size 3 reports 2.
      EXPECT_EQ(st.run_size, static_cast<uint32_t>(c.run_size - 1));
      ASSERT_FALSE(os_m::commit_xct().is_error());
    });
  }
}

TEST_F(NewSort, UniqueRemovesDuplicatesAcrossRuns) {
  in_xct([&] {
    const stid_t fid = make_file();
    const stid_t sfid = make_file();
    // Each key five times, spread over the whole file and so over runs.
    for (int rep = 0; rep < 5; rep++) {
      // Every round adds the keys in the same order, so two copies of a key lie 60 records apart,
      // about three pages. With two pages to a run they fall into different runs, and the merge
      // has to find them.
      for (int32_t k : shuffled(60)) add(fid, k);
    }
    sort_keys_t kl(1);
    int_key(kl);
    kl.set_unique(true);
    // The counter is not reset between sorts, so its value before the sort is subtracted below.
    const auto dups = smthread_t::running_stats().duplicates;
    const w_rc_t rc = sort(fid, sfid, kl, 3);
    ASSERT_FALSE(rc.is_error()) << rc;
    const std::vector<int32_t> want = sorted(shuffled(60));
    EXPECT_EQ(keys_of(sfid), want);
    // 300 records go in and 60 distinct keys remain, so 240 are dropped.
    EXPECT_EQ(smthread_t::running_stats().duplicates - dups, 240u);
    EXPECT_GT(smthread_t::running_stats().runs, 1u);
  });
}

TEST_F(NewSort, EqualKeysKeepInputOrderAscendingAndReverseItDescending) {
  in_xct([&] {
    for (bool asc : {true, false}) {
      const stid_t fid = make_file();
      const stid_t sfid = make_file();
      // Keys alternate between 0 and 1 while the body grows by one byte a record: record 6 has key
      // 0 and 406 bytes, record 7 has key 1 and 407.
      for (int k = 0; k < 100; k++) add(fid, k % 2, 400 + k);  // body length tells input order
      sort_keys_t kl(1);
      int_key(kl);
      kl.set_ascending(asc);
      ASSERT_FALSE(sort(fid, sfid, kl, 3).is_error());
      const auto out = records(sfid);
      ASSERT_EQ(out.size(), 100u);
      for (size_t k = 1; k < out.size(); k++) {
        const int32_t a = static_cast<int32_t>(
            w_be::load32(reinterpret_cast<const uint8_t*>(out[k - 1].second.data())));
        const int32_t b = static_cast<int32_t>(
            w_be::load32(reinterpret_cast<const uint8_t*>(out[k].second.data())));
        if (a == b) {
          // Among equal keys a shorter body means an earlier input record. Ascending output runs
          // 400, 402, 404 for key 0; descending output starts with key 1 and runs 499, 497, 495.
          EXPECT_EQ(out[k - 1].second.size() < out[k].second.size(), asc) << k;
        } else {
          EXPECT_EQ(a < b, asc) << k;
        }
      }
    }
  });
}

TEST_F(NewSort, DescendingFloatsWithNaN) {
  in_xct([&] {
    const stid_t fid = make_file();
    const stid_t sfid = make_file();
    std::vector<float> in;
    // 37 has no factor in common with 200, so k * 37 % 200 takes each value from 0 to 199 once.
    // The keys run from -20.0 to 29.75 in steps of 0.25, which a float holds exactly.
    for (int k = 0; k < 200; k++) in.push_back(static_cast<float>((k * 37) % 200) / 4.0f - 20.0f);
    in.push_back(std::numeric_limits<float>::quiet_NaN());
    in.push_back(-std::numeric_limits<float>::infinity());
    // add() stores a 32-bit pattern, so the float's bits are passed as an integer and turned back
    // with bit_cast after the sort. The order comes from f4_cmp, not from the integer value.
    for (float f : in) add(fid, static_cast<int32_t>(std::bit_cast<uint32_t>(f)));
    sort_keys_t kl(1);
    int_key(kl, S::f4_cmp);
    kl.set_ascending(false);
    const w_rc_t rc = sort(fid, sfid, kl, 3);
    ASSERT_FALSE(rc.is_error()) << rc;
    std::vector<float> got;
    for (int32_t k : keys_of(sfid)) got.push_back(std::bit_cast<float>(static_cast<uint32_t>(k)));
    ASSERT_EQ(got.size(), in.size());
    // The numbers come in descending order; the NaN sits at one end.
    std::vector<float> nums;
    // NaN is taken out first because it compares false with everything and would make the
    // is_sorted test below meaningless.
    for (float f : got) {
      if (!std::isnan(f)) nums.push_back(f);
    }
    // Reading backwards turns descending into ascending order. The negative infinity must
    // therefore be the last of the numbers.
    EXPECT_TRUE(std::is_sorted(nums.rbegin(), nums.rend()));
    EXPECT_TRUE(std::isnan(got.front()) || std::isnan(got.back()));
  });
}

// The two rounds take the two ways large data can reach the output: copied for a kept input,
// handed over by a destructive sort. Both must give the same records.
TEST_F(NewSort, LargeRecordsAreCopiedOrHandedOver) {
  in_xct([&] {
    for (bool deep : {true, false}) {
      const stid_t fid = make_file();
      const stid_t sfid = make_file();
      for (int32_t k : {5, 3, 9, 1}) add(fid, k, 20000);  // large records
      // One small record among the large ones makes sure that the two kinds can be sorted
      // together; key 4 puts it in the middle of the output.
      add(fid, 4, 100);
      sort_keys_t kl(1);
      int_key(kl);
      kl.set_for_file(deep, deep);  // deep: keep the input; else destructive
      // With large data present, run_size 4 leaves p = 2, the least that a merge would accept.
      const w_rc_t rc = sort(fid, sfid, kl, 4);
      ASSERT_FALSE(rc.is_error()) << rc;
      // Read back every output record's first bytes through the record calls.
      std::vector<int32_t> got;
      std::vector<uint32_t> lens;
      each_rec(sfid, [&](file_p& page, int s, record_t& rec) {
        lens.push_back(rec.body_size());
        const rid_t rid(page.pid(), static_cast<int16_t>(s));
        pin_i pin;
        // A pin on a large record shows one piece of the body at a time. pin.body() points at byte
        // pin.start_byte(), so an offset in the record has to be reduced by that amount.
        ASSERT_FALSE(pin.pin(rid, 0).is_error());
        const int32_t key = static_cast<int32_t>(
            w_be::load32(reinterpret_cast<const uint8_t*>(pin.body() + (0 - pin.start_byte()))));
        got.push_back(key);
        // The last byte of the body is the record's own filler.
        const uint32_t end = rec.body_size() - 1;
        // The end of a 20000-byte body lies in another piece than its start, so the pin is moved
        // there. Reading the last byte shows that the data pages came over in full, not just the
        // first one.
        ASSERT_FALSE(pin.pin(rid, end).is_error());
        EXPECT_EQ(pin.body()[end - pin.start_byte()], static_cast<char>(key & 0x7f));
      });
      // The lambda's ASSERTs do not leave this function, so a failure has to be noticed before the
      // lists are compared.
      if (HasFatalFailure()) return;
      EXPECT_EQ(got, (std::vector<int32_t>{1, 3, 4, 5, 9})) << deep;
      // The lengths follow the key order, so the 100 comes third, beside key 4.
      EXPECT_EQ(lens, (std::vector<uint32_t>{20000, 20000, 100, 20000, 20000})) << deep;
      // Destructive: the input is gone, the output owns its data pages.
      sdesc_t* sd = nullptr;
      // The directory entry of the input must still be found after the copying sort and be gone
      // after the destructive one, which makes an error the expected answer when deep is false.
      EXPECT_EQ(smlevel_3::dir->access(stpgid_t(fid), sd, NL).is_error(), !deep) << deep;
    }
  });
}

TEST_F(NewSort, IndexOutputIsKeyAndRecordId) {
  in_xct([&] {
    const stid_t fid = make_file();
    const stid_t sfid = make_file();
    const std::vector<int32_t> in = shuffled(100);
    for (int32_t k : in) add(fid, k);
    sort_keys_t kl(1);
    int_key(kl);
    // noLKF stores the key as it is found in the input. This is what lets the memcmp at the end
    // match the raw record bytes.
    ASSERT_EQ(kl.set_for_index(S::noLKF), 0);
    const w_rc_t rc = sort(fid, sfid, kl, 3);
    ASSERT_FALSE(rc.is_error()) << rc;
    const auto out = records(sfid);
    ASSERT_EQ(out.size(), in.size());
    int32_t prev = INT32_MIN;
    for (const auto& [hdr, body] : out) {
      // The header is the 4-byte key by itself, and the body is a record id of 16 bytes.
      ASSERT_EQ(hdr.size(), 4u);
      ASSERT_EQ(body.size(), 16u);
      const int32_t key =
          static_cast<int32_t>(w_be::load32(reinterpret_cast<const uint8_t*>(hdr.data())));
      // shuffled(100) has no repeated value, so the order must be strict. INT32_MIN lies below the
      // smallest key, -50, and so serves as a start.
      EXPECT_GT(key, prev);
      prev = key;
      // The element names the input record, which carries the key.
      const auto* el = reinterpret_cast<const uint8_t*>(body.data());
      // The id is stored big-endian: volume in two bytes at 0, store in four at 4, page in four at
      // 8, slot in two at 12. The bytes at 2 and 14 are gaps that are not read.
      const rid_t rid(lpid_t(w_be::load16(el), w_be::load32(el + 4), w_be::load32(el + 8)),
                      static_cast<int16_t>(w_be::load16(el + 12)));
      EXPECT_EQ(rid.stid(), fid);
      char k4[4];
      int l4 = 4;
      ASSERT_FALSE(file_m::read_rec(rid, 0, l4, k4).is_error());
      EXPECT_EQ(std::memcmp(k4, hdr.data(), 4), 0);
    }
  });
}

// A run record must be readable from its page as a small record; a key
// that cannot fit one is refused when the run is written, not stored in a
// form that would be misread in the merge.
TEST_F(NewSort, KeyTooLongForARunRecordIsRefused) {
  in_xct([&] {
    const stid_t fid = make_file();
    const stid_t sfid = make_file();
    for (int32_t k : {3, 1, 2}) add(fid, k, 8088);  // one record a page
    sort_keys_t kl(1);
    ASSERT_EQ(kl.set_location_fixed(0, 0, 8088, true, true, false, false, S::noGKIF, S::string_cmp,
                                    false, S::noDKF, nullptr),
              0);
    ASSERT_EQ(kl.set_for_file(true, true), 0);
    vid_t v = env.vid;
    // run_size 3 gives two pages a run, and with one record a page the three records need more
    // than one run. The runs must then go to tape, where a key of 8088 bytes does not fit into a
    // small record.
    const w_rc_t rc = os_m::sort_file(fid, sfid, 1, &v, kl, 8088, 3, 3 * 8192);
    EXPECT_EQ(rc.err_num(), static_cast<uint32_t>(eRECWONTFIT)) << rc;
    // The same file in one run needs no tape and sorts.
    const w_rc_t one = os_m::sort_file(fid, sfid, 1, &v, kl, 8088, 5, 3 * 8192);
    ASSERT_FALSE(one.is_error()) << one;
    // Exactly three records also shows that the refused sort had left nothing in the output file.
    EXPECT_EQ(keys_of(sfid), (std::vector<int32_t>{1, 2, 3}));
  });
}

// Odd keys are null: the key is located per record.
w_rc_t null_if_odd(const rid_t&, const void* body, uint32_t, key_cookie_t, key_location_t& loc) {
  const int32_t k = static_cast<int32_t>(w_be::load32(static_cast<const uint8_t*>(body)));
  // The locator answers for each record: length 0 reports the key as null, length 4 gives the
  // ordinary key. Comparing the remainder with 0 also works for negative odd numbers, whose
  // remainder is -1.
  loc.offset = 0;
  loc.length = k % 2 != 0 ? 0 : 4;
  return RCOK;
}

TEST_F(NewSort, NullKeysSortFirstAndNullUniqueKeepsOneOfThem) {
  in_xct([&] {
    // A run size of 50 handles the file in one run, and 3 forces a merge, so null duplicates must
    // be dropped both inside a run and between runs.
    for (int run_size : {50, 3}) {
      const stid_t fid = make_file();
      const stid_t sfid = make_file();
      std::vector<int32_t> in;
      // 13 and 40 share no factor, so k = 0 to 39 gives each value once and k = 40 to 79 repeats
      // them.
      for (int k = 0; k < 80; k++) in.push_back((k * 13) % 40);  // each key twice
      for (int32_t k : in) add(fid, k);
      sort_keys_t kl(1);
      ASSERT_EQ(kl.set_location_fixed(0, 0, 4, true, false, true, false, null_if_odd, S::int4_cmp,
                                      false, S::noDKF, nullptr),
                0);
      ASSERT_EQ(kl.set_for_file(true, true), 0);
      kl.set_null_unique(true);
      vid_t v = env.vid;
      const w_rc_t rc = os_m::sort_file(fid, sfid, 1, &v, kl, 400, run_size, 8192);
      ASSERT_FALSE(rc.is_error()) << rc;
      const std::vector<int32_t> got = keys_of(sfid);
      // One record with a null key, then every even key twice: equal
      // non-null keys are not duplicates under null_unique alone.
      ASSERT_EQ(got.size(), 41u) << run_size;
      // The survivor may be any of the odd records, so only its being odd is tested.
      EXPECT_NE(got[0] % 2, 0);
      std::vector<int32_t> want;
      for (int k = 0; k < 40; k += 2) want.insert(want.end(), {k, k});
      EXPECT_EQ(std::vector<int32_t>(got.begin() + 1, got.end()), want) << run_size;
    }
  });
}

TEST_F(NewSort, LexicoKeyAcrossLargeDataPagesIsComparedInPieces) {
  in_xct([&] {
    const stid_t fid = make_file();
    const stid_t sfid = make_file();
    // 20000-byte bodies equal up to byte 8500, which lies on the second
    // data page; the key is the first 9000 bytes.
    const std::vector<int> order = {7, 2, 9, 4, 1};
    // The list gives the input order; the sort must turn it into 1, 2, 4, 7, 9.
    for (int k : order) {
      std::string body(20000, 'q');
      // This is the one byte in which the bodies differ. A comparison that stopped at the end of
      // the first data page would find the records equal and leave them in input order.
      body[8500] = static_cast<char>('0' + k);
      rid_t rid;
      ASSERT_FALSE(os_m::create_rec(fid, vec_t("h", 1), 20000, vec_t(body.data(), body.size()), rid,
                                    serial_t::null)
                       .is_error());
    }
    sort_keys_t kl(1);
    // A key of 9000 bytes is larger than the 8192 bytes of key space given below, so it cannot
    // simply be copied there and has to be compared where it lies.
    ASSERT_EQ(kl.set_location_fixed(0, 0, 9000, true, true, false, false, S::noGKIF, S::string_cmp,
                                    false, S::noDKF, nullptr),
              0);
    ASSERT_EQ(kl.set_for_file(true, true), 0);
    vid_t v = env.vid;
    const auto pins = smthread_t::running_stats().rec_pins;
    const w_rc_t rc = os_m::sort_file(fid, sfid, 1, &v, kl, 0, 10, 8192);
    ASSERT_FALSE(rc.is_error()) << rc;
    // A rise in the pin count shows that the comparison did go back to the records for further
    // pieces.
    EXPECT_GT(smthread_t::running_stats().rec_pins, pins);
    std::string got;
    each_rec(sfid, [&](file_p& page, int s, record_t&) {
      pin_i pin;
      ASSERT_FALSE(pin.pin(rid_t(page.pid(), static_cast<int16_t>(s)), 8500).is_error());
      // Byte 8500 is not in the first piece, so the index is taken relative to the start of the
      // piece pinned.
      got += pin.body()[8500 - pin.start_byte()];
    });
    EXPECT_EQ(got, "12479");
  });
}

TEST_F(NewSort, NewSortFileOnAWholeHeaderString) {
  in_xct([&] {
    const stid_t fid = make_file();
    // The strings include an empty one and a pair in which one is the beginning of the other, so
    // the order depends on lengths too: the empty header comes first, and apple before apples.
    for (const char* h : {"pear", "apple", "fig", "apples", "", "banana"}) {
      rid_t rid;
      ASSERT_FALSE(
          os_m::create_rec(fid, vec_t(h, std::strlen(h)), 4, vec_t("body", 4), rid, serial_t::null)
              .is_error());
    }
    key_info_t ki;
    ki.type = sortorder::kt_b;
    ki.where = key_info_t::t_hdr;
    // A kt_b key takes the whole header through its locator, so the length is not used.
    ki.length = 0;
    stid_t sfid;
    // new_sort_file creates the output itself and fills in sfid. The destructive flag is off,
    // which the last check relies on when it counts the input's records.
    const w_rc_t rc = os_m::new_sort_file(fid, env.vid, sfid, smlevel_3::t_regular, ki, 3, false,
                                          false, serial_t::null);
    ASSERT_FALSE(rc.is_error()) << rc;
    std::vector<std::string> got;
    for (const auto& [h, b] : records(sfid)) got.push_back(h);
    EXPECT_EQ(got, (std::vector<std::string>{"", "apple", "apples", "banana", "fig", "pear"}));
    EXPECT_EQ(records(fid).size(), 6u);
  });
}

// Locators and derivers whose answers the sort must check.
w_rc_t past_end(const rid_t&, const void*, uint32_t len, key_cookie_t, key_location_t& loc) {
  // For a 400-byte body the key runs from 397 up to 401.
  loc.offset = len - 3;  // ends one byte past the body
  loc.length = 4;
  return RCOK;
}
w_rc_t starts_past_end(const rid_t&, const void*, uint32_t len, key_cookie_t, key_location_t& loc) {
  // For a 400-byte body this gives start 401 and length 0, so the end is 401 as well.
  loc.offset = len + 1;
  loc.length = 0;
  return RCOK;
}
// 100 bytes derived from each record: more than the key space holds.
w_rc_t wide(const rid_t&, const void* key, uint32_t, key_cookie_t, void* out, uint32_t& len) {
  // len comes in as the room left and goes out as the bytes written. Once the key space runs low,
  // this return is the error the test expects.
  if (len < 100) return RC(eINSUFFICIENTMEM);
  std::memset(out, 0, 100);
  std::memcpy(out, key, 4);
  len = 100;
  return RCOK;
}

TEST_F(NewSort, KeyLocationAndKeySpaceErrors) {
  in_xct([&] {
    const stid_t fid = make_file();
    // 200 records at 100 derived bytes each would need 20000 bytes, while 8192 bytes hold at most
    // 81 such keys.
    for (int k = 0; k < 200; k++) add(fid, k);
    struct Case {
      const char* what;
      GKIF locate;
      DKF derive;
      uint32_t err;
    };
    const Case cases[] = {
        {"key ends past the body", past_end, S::noDKF, eBADLENGTH},
        // The end is checked first, so a start past the body fails the same way.
        {"key starts past the body", starts_past_end, S::noDKF, eBADLENGTH},
        {"derived keys overflow the key space", S::noGKIF, wide, eINSUFFICIENTMEM},
    };
    for (const Case& c : cases) {
      const stid_t sfid = make_file();
      sort_keys_t kl(1);
      const bool derived = c.derive != S::noDKF;
      // For the locator cases the key is not fixed, so its place comes from the callback. The
      // derived case is fixed and has no locator.
      ASSERT_EQ(kl.set_mask(0, derived, true, true, false, false, c.locate, S::string_cmp, derived,
                            c.derive, nullptr),
                0);
      // set_mask takes no offset or length, so the fixed key gets its place here: the first four
      // bytes, which wide() copies.
      if (derived) kl.get_location(0) = key_location_t{0, 4};
      ASSERT_EQ(kl.set_for_file(true, true), 0);
      vid_t v = env.vid;
      // run_size 50 takes the file in one run, so the errors come from putting records into it,
      // not from a merge.
      const w_rc_t rc = os_m::sort_file(fid, sfid, 1, &v, kl, 400, 50, 8192);
      EXPECT_EQ(rc.err_num(), c.err) << c.what << " " << rc;
    }
    EXPECT_EQ(records(fid).size(), 200u);
  });
}

TEST_F(NewSort, SecondKeyInTheHeaderBreaksTies) {
  in_xct([&] {
    const stid_t fid = make_file();
    const stid_t sfid = make_file();
    // Body key k / 10, header key (k * 7) % 10 as one big-endian int.
    for (int k = 0; k < 100; k++) {
      uint8_t body[8], hdr[4];
      w_be::store32(body, static_cast<uint32_t>(k / 10));
      w_be::store32(body + 4, static_cast<uint32_t>(k));
      // Within a group of ten the values run 0, 7, 4, 1, 8, 5, 2, 9, 6, 3: each digit once, but
      // out of order, so the body key alone would not put the header keys in order.
      w_be::store32(hdr, static_cast<uint32_t>((k * 7) % 10));
      rid_t rid;
      ASSERT_FALSE(
          os_m::create_rec(fid, vec_t(hdr, 4), 8, vec_t(body, 8), rid, serial_t::null).is_error());
    }
    sort_keys_t kl(2);
    ASSERT_EQ(kl.set_location_fixed(0, 0, 4, true, false, false, false, S::noGKIF, S::int4_cmp,
                                    false, S::noDKF, nullptr),
              0);
    // The last flag before the locator puts this key in the header; offset 0 then counts from the
    // start of the header.
    ASSERT_EQ(kl.set_location_fixed(1, 0, 4, true, false, false, true, S::noGKIF, S::uint4_cmp,
                                    false, S::noDKF, nullptr),
              0);
    ASSERT_EQ(kl.set_for_file(true, true), 0);
    vid_t v = env.vid;
    const w_rc_t rc = os_m::sort_file(fid, sfid, 1, &v, kl, 8, 50, 8192);
    ASSERT_FALSE(rc.is_error()) << rc;
    std::vector<std::pair<uint32_t, uint32_t>> got;
    for (const auto& [h, b] : records(sfid)) {
      got.emplace_back(w_be::load32(reinterpret_cast<const uint8_t*>(b.data())),
                       w_be::load32(reinterpret_cast<const uint8_t*>(h.data())));
    }
    ASSERT_EQ(got.size(), 100u);
    // Pairs compare by their first and then their second part, the same order as the two keys. As
    // the 100 pairs are distinct, equal neighbours would point to a record written twice.
    EXPECT_TRUE(std::is_sorted(got.begin(), got.end()));
    EXPECT_EQ(std::adjacent_find(got.begin(), got.end()), got.end());
  });
}

TEST_F(NewSort, IndexEntriesCarryTheEncodedKey) {
  in_xct([&] {
    const stid_t fid = make_file();
    const stid_t sfid = make_file();
    for (int32_t k : shuffled(100)) add(fid, k);
    sort_keys_t kl(1);
    int_key(kl);
    // i4_lex encodes the key so that plain byte comparison gives numeric order. The raw big-endian
    // form would not do: -1 is FF FF FF FF and would come after 0.
    ASSERT_EQ(kl.set_for_index(S::i4_lex), 0);
    vid_t v = env.vid;
    const w_rc_t rc = os_m::sort_file(fid, sfid, 1, &v, kl, 400, 50, 8192);
    ASSERT_FALSE(rc.is_error()) << rc;
    std::vector<std::string> keys;
    for (const auto& [h, b] : records(sfid)) keys.push_back(h);
    ASSERT_EQ(keys.size(), 100u);
    // Encoded keys order as byte strings: negative keys first.
    for (size_t k = 1; k < keys.size(); k++) {
      // The 100 keys are distinct, so each must be strictly below the next.
      EXPECT_LT(std::memcmp(keys[k - 1].data(), keys[k].data(), 4), 0) << k;
    }
  });
}

TEST_F(NewSort, LogicalIdsFollowTheRecordsToTheOutput) {
  env.run([&] {
    SM_EXPECT_OK(os_m::add_logical_id_index(env.lvid, 10, 10));
    ASSERT_FALSE(os_m::begin_xct().is_error());
    serial_t lfid, s_lfid;
    SM_EXPECT_OK(os_m::create_file(env.lvid, lfid, smlevel_3::t_regular, 0));
    SM_EXPECT_OK(os_m::create_file(env.lvid, s_lfid, smlevel_3::t_regular, 0));
    // Keeps every key with the serial its record was given, so that the ids can be followed after
    // the sort.
    std::vector<std::pair<int32_t, serial_t>> made;
    for (int32_t k : shuffled(50)) {
      uint8_t body[4];
      w_be::store32(body, static_cast<uint32_t>(k));
      serial_t lrid;
      SM_EXPECT_OK(os_m::create_rec(env.lvid, lfid, vec_t("h", 1), 4, vec_t(body, 4), lrid));
      made.emplace_back(k, lrid);
    }
    sort_keys_t kl(1);
    int_key(kl);
    ASSERT_EQ(kl.set_for_file(false, false), 0);  // destructive: ids move
    // Neither keep_orig nor keep_logical_id: refused.
    EXPECT_EQ(
        os_m::sort_file(env.lvid, lfid, env.lvid, s_lfid, 1, &env.lvid, kl, 4, 10, 8192, false)
            .err_num(),
        static_cast<uint32_t>(eBADARGUMENT));
    const w_rc_t rc =
        os_m::sort_file(env.lvid, lfid, env.lvid, s_lfid, 1, &env.lvid, kl, 4, 10, 8192, true);
    ASSERT_FALSE(rc.is_error()) << rc;
    stid_t sfid;
    SM_EXPECT_OK(os_m::serial_to_stid(env.lvid, s_lfid, sfid));
    for (const auto& [k, lrid] : made) {
      rid_t rid;
      SM_EXPECT_OK(os_m::serial_to_rid(env.lvid, lrid, rid));
      // The id now leads to a record in the output file, although its serial is the same as
      // before.
      EXPECT_EQ(rid.stid(), sfid) << k;
      uint8_t body[4];
      int len = 4;
      SM_EXPECT_OK(file_m::read_rec(rid, 0, len, body));
      EXPECT_EQ(static_cast<int32_t>(w_be::load32(body)), k);
      // The calls by logical id reach the moved record too (it carries its
      // id's serial).
      SM_EXPECT_OK(os_m::update_rec_hdr(env.lvid, lrid, 0, vec_t("H", 1)));
      pin_i pin;
      SM_EXPECT_OK(pin.pin(env.lvid, lrid, 0));
      EXPECT_EQ(std::string(pin.hdr(), pin.hdr_size()), "H") << k;
    }
    ASSERT_FALSE(os_m::commit_xct().is_error());
  });
}

TEST_F(NewSort, FirstGenerationCallWithItsLastFlagSortsHere) {
  in_xct([&] {
    const stid_t fid = make_file();
    const std::vector<int32_t> in = shuffled(150);
    for (int32_t k : in) add(fid, k);
    key_info_t ki;  // a 4-byte integer at the start of the body
    stid_t sfid;
    // The figure is compared for change alone, since it describes the last sort that merged and is
    // not a running total.
    const auto phases = smthread_t::running_stats().phases;
    // The last argument sends the call to the second-generation sort. It creates the output and
    // keeps the input, since the flag for a destructive sort is off.
    const w_rc_t rc = os_m::sort_file(fid, env.vid, sfid, smlevel_3::t_regular, ki, 3, false, false,
                                      serial_t::null, true);
    ASSERT_FALSE(rc.is_error()) << rc;
    const std::vector<int32_t> want = sorted(in);
    EXPECT_EQ(keys_of(sfid), want);
    EXPECT_NE(smthread_t::running_stats().phases, phases);  // merged on tapes
    EXPECT_EQ(records(fid).size(), in.size());
  });
}

// Logical ids name records of their own volume: a sort that moves the ids
// with the records refuses an output on another volume, and every id of
// both volumes keeps finding its own record. Kept records, whose ids stay,
// may be sorted onto another volume.
TEST_F(NewSort, LogicalSortBetweenTwoVolumes) {
  // env.lvid changes when the second volume is made, so the first id is saved beforehand.
  const lvid_t in_lvid = env.lvid;
  env.make_volume("dev2");
  const lvid_t out_lvid = env.lvid;
  env.run([&] {
    SM_EXPECT_OK(os_m::add_logical_id_index(in_lvid, 10, 10));
    SM_EXPECT_OK(os_m::add_logical_id_index(out_lvid, 10, 10));
    ASSERT_FALSE(os_m::begin_xct().is_error());
    // Records of different keys under the same serials on the two volumes.
    const auto fill = [](const lvid_t& lvid, int n, int32_t base,
                         std::vector<std::pair<int32_t, serial_t>>& made) {
      serial_t lfid;
      SM_EXPECT_OK(os_m::create_file(lvid, lfid, smlevel_3::t_regular, 0));
      for (int32_t k : shuffled(n)) {
        uint8_t body[4];
        w_be::store32(body, static_cast<uint32_t>(base + k));
        serial_t lrid;
        SM_EXPECT_OK(os_m::create_rec(lvid, lfid, vec_t("h", 1), 4, vec_t(body, 4), lrid));
        made.emplace_back(base + k, lrid);
      }
      return lfid;
    };
    // Resolves each id on its own volume and compares the key stored there with the one noted when
    // the record was made.
    const auto ids_find_their_records = [](const lvid_t& lvid, const auto& made) {
      for (const auto& [k, lrid] : made) {
        rid_t rid;
        SM_EXPECT_OK(os_m::serial_to_rid(lvid, lrid, rid));
        uint8_t body[4];
        int len = 4;
        SM_EXPECT_OK(file_m::read_rec(rid, 0, len, body));
        EXPECT_EQ(static_cast<int32_t>(w_be::load32(body)), k);
      }
    };
    std::vector<std::pair<int32_t, serial_t>> made, others;
    const serial_t lfid = fill(in_lvid, 50, 0, made);
    // The file on the output volume is not sorted. Its keys lie from 975 to 1024 and those of the
    // input from -25 to 24, so an id that led to the wrong volume's record would show a wrong key.
    fill(out_lvid, 50, 1000, others);
    serial_t s_lfid;
    SM_EXPECT_OK(os_m::create_file(out_lvid, s_lfid, smlevel_3::t_regular, 0));

    sort_keys_t kl(1);
    int_key(kl);
    ASSERT_EQ(kl.set_for_file(false, false), 0);
    // Asking for the ids to move while the output lies on another volume is what check_args
    // refuses here.
    EXPECT_EQ(os_m::sort_file(in_lvid, lfid, out_lvid, s_lfid, 1, &out_lvid, kl, 4, 10, 8192, true)
                  .err_num(),
              static_cast<uint32_t>(eBADARGUMENT));
    // Checked straight after the refusal, because an id that had been changed by then would be
    // lost to both volumes' lists.
    ids_find_their_records(in_lvid, made);
    ids_find_their_records(out_lvid, others);
    stid_t sfid;
    SM_EXPECT_OK(os_m::serial_to_stid(out_lvid, s_lfid, sfid));
    EXPECT_TRUE(records(sfid).empty());

    // The input is now kept and the ids stay with it, so the output may lie on the other volume.
    // The ids noted before must still lead to the input's records afterwards.
    ASSERT_EQ(kl.set_for_file(true, true), 0);
    const w_rc_t rc =
        os_m::sort_file(in_lvid, lfid, out_lvid, s_lfid, 1, &out_lvid, kl, 4, 10, 8192, false);
    ASSERT_FALSE(rc.is_error()) << rc;
    std::vector<int32_t> want;
    for (const auto& m : made) want.push_back(m.first);
    std::sort(want.begin(), want.end());
    EXPECT_EQ(keys_of(sfid), want);
    ids_find_their_records(in_lvid, made);
    ids_find_their_records(out_lvid, others);
    ASSERT_FALSE(os_m::commit_xct().is_error());
  });
}

// The in-memory sort leaves 10 records to insertion sort alone and draws a
// pivot from 11 on: both sides of the boundary order every input shape,
// equal keys by input position.
TEST_F(NewSort, InsertionSortBoundaryAtTenAndElevenRecords) {
  in_xct([&] {
    // Each shape is a function of the position and the count, so the same five can be made for
    // both sizes.
    struct Shape {
      const char* what;
      int32_t (*key)(int i, int n);
    } shapes[] = {
        {"ascending", [](int i, int) { return i; }},
        {"descending", [](int i, int n) { return n - i; }},
        {"all equal", [](int, int) { return 7; }},
        {"two values", [](int i, int) { return i % 2; }},
        {"zigzag", [](int i, int n) { return (i * 7) % n - n / 2; }},
    };
    for (int n : {10, 11}) {
      for (const Shape& s : shapes) {
        const stid_t fid = make_file();
        const stid_t sfid = make_file();
        std::vector<std::pair<int32_t, int>> want;
        for (int i = 0; i < n; i++) {
          // The body keeps the input position after the key.
          uint8_t body[8];
          w_be::store32(body, static_cast<uint32_t>(s.key(i, n)));
          w_be::store32(body + 4, static_cast<uint32_t>(i));
          rid_t rid;
          SM_EXPECT_OK(os_m::create_rec(fid, vec_t(), 8, vec_t(body, 8), rid, serial_t::null));
          want.emplace_back(s.key(i, n), i);
        }
        sort_keys_t kl(1);
        int_key(kl);
        // The dozen or so tiny records fit into one run, so the order seen is that of the
        // in-memory sort, with no merge behind it.
        ASSERT_FALSE(sort(fid, sfid, kl, 10).is_error());
        // stable_sort leaves equal keys in input order, the very order the file sort has to
        // produce.
        std::stable_sort(want.begin(), want.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        std::vector<std::pair<int32_t, int>> got;
        for (const auto& [h, b] : records(sfid)) {
          const auto* p = reinterpret_cast<const uint8_t*>(b.data());
          got.emplace_back(static_cast<int32_t>(w_be::load32(p)),
                           static_cast<int>(w_be::load32(p + 4)));
        }
        EXPECT_EQ(got, want) << n << " records, " << s.what;
      }
    }
  });
}

// Boxes sorted through new_sort_file on a spatial key: in the Hilbert order
// of their centres within the key's universe, equal values in input order;
// the logical form carries the records' ids to the sorted file.
TEST_F(NewSort, NewSortFileOrdersBoxesByHilbertValue) {
  for (bool logical : {false, true}) {
    SCOPED_TRACE(logical);
    env.run([&] {
      if (logical) SM_EXPECT_OK(os_m::add_logical_id_index(env.lvid, 10, 10));
      ASSERT_FALSE(os_m::begin_xct().is_error());
      key_info_t ki;
      ki.type = sortorder::kt_spatial;
      // A box in two dimensions is two corners of two 4-byte numbers, 16 bytes.
      ki.length = 16;
      const int u[] = {0, 0, 1024, 1024};
      ki.universe = nbox_t(2, u);
      stid_t fid;
      serial_t lfid;
      if (logical) {
        SM_EXPECT_OK(os_m::create_file(env.lvid, lfid, smlevel_3::t_regular, 0));
        SM_EXPECT_OK(os_m::serial_to_stid(env.lvid, lfid, fid));
      } else {
        fid = make_file();
      }
      // 200 boxes of 16 bytes, each body the box alone.
      std::vector<std::pair<int32_t, std::string>> want;
      std::vector<std::pair<serial_t, std::string>> ids;
      for (int i = 0; i < 200; i++) {
        // The corners are (x, y) and (x + 9, y + 4) with x and y below 1000, so every box lies
        // inside the universe of 0 to 1024.
        const int c[] = {(i * 37) % 1000, (i * 91) % 1000, (i * 37) % 1000 + 9,
                         (i * 91) % 1000 + 4};
        const nbox_t box(2, c);
        const std::string body(box.kval(), box.klen());
        ASSERT_EQ(body.size(), 16u);
        if (logical) {
          serial_t lrid;
          SM_EXPECT_OK(
              os_m::create_rec(env.lvid, lfid, vec_t(), 16, vec_t(body.data(), body.size()), lrid));
          ids.emplace_back(lrid, body);
        } else {
          rid_t rid;
          SM_EXPECT_OK(os_m::create_rec(fid, vec_t(), 16, vec_t(body.data(), body.size()), rid,
                                        serial_t::null));
        }
        // The expected order comes from the box's own Hilbert value in the same universe, not from
        // the key deriver of the sort.
        want.emplace_back(box.hvalue(ki.universe, 0), body);
      }
      std::stable_sort(want.begin(), want.end(),
                       [](const auto& a, const auto& b) { return a.first < b.first; });
      // If all boxes had the same value, input order would pass for sorted order and the test
      // would show nothing.
      ASSERT_NE(want.front().first, want.back().first);
      stid_t sfid;
      if (logical) {
        serial_t s_lfid;
        // The logical form runs destructively, so the records' ids have to move to the output; the
        // physical form below keeps its input.
        const w_rc_t rc = os_m::new_sort_file(env.lvid, lfid, env.lvid, s_lfid,
                                              smlevel_3::t_regular, ki, 3, false, true);
        ASSERT_FALSE(rc.is_error()) << rc;
        SM_EXPECT_OK(os_m::serial_to_stid(env.lvid, s_lfid, sfid));
      } else {
        const w_rc_t rc = os_m::new_sort_file(fid, env.vid, sfid, smlevel_3::t_regular, ki, 3,
                                              false, false, serial_t::null);
        ASSERT_FALSE(rc.is_error()) << rc;
      }
      std::vector<std::string> got;
      for (const auto& [h, b] : records(sfid)) got.push_back(b);
      ASSERT_EQ(got.size(), want.size());
      for (size_t i = 0; i < got.size(); i++) EXPECT_EQ(got[i], want[i].second) << i;
      // The list is empty in the physical round, so this loop does its work for the logical one.
      for (const auto& [lrid, body] : ids) {
        rid_t rid;
        SM_EXPECT_OK(os_m::serial_to_rid(env.lvid, lrid, rid));
        EXPECT_EQ(rid.stid(), sfid);
        char buf[16];
        int len = 16;
        SM_EXPECT_OK(file_m::read_rec(rid, 0, len, buf));
        EXPECT_EQ(std::string(buf, 16), body);
      }
      ASSERT_FALSE(os_m::commit_xct().is_error());
    });
  }
}

// Finds the 4-byte key at the body offset the body's first byte gives.
w_rc_t key_at_first_byte(const rid_t&, const void* body, uint32_t, key_cookie_t,
                         key_location_t& loc) {
  // The offset differs from record to record and need not be a multiple of four, so the key cannot
  // be described by a fixed place.
  loc.offset = static_cast<const uint8_t*>(body)[0];
  loc.length = 4;
  return RCOK;
}

// Index entries whose key is taken again from the input record: through
// the key's locator from the body, and from the header for a header key.
TEST_F(NewSort, IndexEntriesReReadTheOriginalKey) {
  for (bool in_hdr : {false, true}) {
    SCOPED_TRACE(in_hdr);
    env.run([&] {
      ASSERT_FALSE(os_m::begin_xct().is_error());
      const stid_t fid = make_file();
      const stid_t sfid = make_file();
      const std::vector<int32_t> in = shuffled(120);
      for (size_t i = 0; i < in.size(); i++) {
        uint8_t key[4];
        w_be::store32(key, static_cast<uint32_t>(in[i]));
        // The key sits 1 to 5 bytes into the body, or is the whole header.
        std::vector<uint8_t> body(12, 0xEE);
        // The offsets go 1, 2, 3, 4, 5 and start again. The largest ends at byte 9, inside the
        // 12-byte body.
        const uint8_t off = static_cast<uint8_t>(1 + i % 5);
        body[0] = off;
        std::memcpy(&body[off], key, 4);
        rid_t rid;
        // The body carries the key in both rounds, so the check at the end can read it from there
        // even when the sort took it from the header.
        SM_EXPECT_OK(os_m::create_rec(fid, in_hdr ? vec_t(key, 4) : vec_t(), 12,
                                      vec_t(body.data(), body.size()), rid, serial_t::null));
      }
      sort_keys_t kl(1);
      if (in_hdr) {
        ASSERT_EQ(kl.set_location_fixed(0, 0, 4, true, false, false, true, S::noGKIF, S::int4_cmp,
                                        false, S::noDKF, nullptr),
                  0);
      } else {
        // The key is not fixed, so with originalLKF check_args insists on a locator. The header
        // key above is fixed and passes without one.
        ASSERT_EQ(kl.set_mask(0, false, true, false, false, false, key_at_first_byte, S::int4_cmp,
                              false, S::noDKF, nullptr),
                  0);
      }
      ASSERT_EQ(kl.set_for_index(S::originalLKF), 0);
      vid_t v = env.vid;
      const w_rc_t rc = os_m::sort_file(fid, sfid, 1, &v, kl, 12, 10, 8192);
      ASSERT_FALSE(rc.is_error()) << rc;
      const std::vector<int32_t> want = sorted(in);
      std::vector<int32_t> got;
      for (const auto& [h, b] : records(sfid)) {
        ASSERT_EQ(h.size(), 4u);
        ASSERT_EQ(b.size(), 16u);
        const int32_t k =
            static_cast<int32_t>(w_be::load32(reinterpret_cast<const uint8_t*>(h.data())));
        got.push_back(k);
        // The entry's record id names the input record holding that key.
        const auto* el = reinterpret_cast<const uint8_t*>(b.data());
        const rid_t rid(lpid_t(vid_t(w_be::load16(el)), w_be::load32(el + 4), w_be::load32(el + 8)),
                        static_cast<int16_t>(w_be::load16(el + 12)));
        EXPECT_EQ(rid.stid(), fid);
        uint8_t body[12];
        int len = 12;
        SM_EXPECT_OK(file_m::read_rec(rid, 0, len, body));
        // Goes from the entry back to the input record and finds the key through the offset in its
        // first byte, as the locator does.
        EXPECT_EQ(static_cast<int32_t>(w_be::load32(body + body[0])), k);
      }
      EXPECT_EQ(got, want);
      ASSERT_FALSE(os_m::commit_xct().is_error());
    });
  }
}

// A key callback that ends the transaction under the running sort.
w_rc_t abort_under_sort(const rid_t&, const void* key, uint32_t, key_cookie_t, void* out,
                        uint32_t& len) {
  (void)os_m::abort_xct();
  // The callback still delivers a well-formed key and reports success, so it is the ended
  // transaction that stops the sort, not an error returned from here.
  std::memcpy(out, key, 4);
  len = 4;
  return RCOK;
}

TEST(NewSortDeathTest, TransactionStateChangeUnderARunningSortStops) {
  // In this style the child process runs the test again from the start instead of carrying on from
  // a fork, which suits code that starts threads. The storage manager is therefore started inside
  // the statement itself.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        sm_testing::sm_env env;
        env.start();
        env.make_volume();
        env.run([&] {
          W_COERCE(os_m::begin_xct());
          stid_t fid, sfid;
          W_COERCE(os_m::create_file(env.vid, fid, smlevel_3::t_regular, serial_t::null, 0));
          W_COERCE(os_m::create_file(env.vid, sfid, smlevel_3::t_regular, serial_t::null, 0));
          rid_t rid;
          W_COERCE(os_m::create_rec(fid, vec_t(), 4, vec_t("abcd", 4), rid, serial_t::null));
          sort_keys_t kl(1);
          // The key is marked derived with the callback as its deriver, so the sort calls it when
          // it takes up the one record.
          kl.set_location_fixed(0, 0, 4, true, false, false, false, S::noGKIF, S::int4_cmp, true,
                                abort_under_sort, nullptr);
          kl.set_for_file(true, true);
          vid_t v = env.vid;
          (void)os_m::sort_file(fid, sfid, 1, &v, kl, 4, 10, 8192);
        });
      },
      "not implemented");
}

}  // namespace newsort_file_tests
}  // namespace
