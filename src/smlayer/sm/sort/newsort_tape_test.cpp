// Tapes of the second-generation sort on a whole storage manager: a tape's
// temporary file is made, rewound and destroyed; runs written as run
// records are read back record by record, across pages, and each run ends
// at its last record.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/smthread.h"
#include "file/dir.h"
#include "file/file.h"
#include "interface/sm.h"
#include "sort/newsort.h"
#include "testing/sm_test_env.h"
#include "vec_t.h"
#include "xct/xct.h"

namespace {

class SortTape : public ::testing::Test {
 protected:
  void SetUp() override {
    env.start();
    env.make_volume();
  }
  void TearDown() override {
    env.run([&] {
      for (;;) {
        xct_i it;
        xct_t* x = it.next();
        if (!x) break;
        if (xct() != x) xct_t::attach_to_me(x);
        EXPECT_FALSE(os_m::abort_xct().is_error());
      }
    });
  }

  // Appends a run record of h (one key, its bytes in the body) to the tape.
  static rid_t write_record(tape_t& t, meta_header_t& h) {
    std::vector<char> img(meta_header_t::image_hdr_len(h._nkeys));
    h.store_image(img.data());
    const cvec_t hdr(img.data(), img.size());
    const cvec_t body(h.key(0), h.in_pieces(0) ? 0 : h.len(0));
    rid_t rid;
    const stid_t fid = t.stid();
    const w_rc_t rc = file_m::create_rec_at_end(fid, t.metafp(), body.size(), hdr, body,
                                                serial_t::null, *t.sdesc(), rid);
    EXPECT_FALSE(rc.is_error()) << rc;
    return rid;
  }
  // Writes keys as one run on t, recording its first and last record.
  static void write_run(tape_t& t, const std::vector<std::string>& keys, uint32_t page0 = 1) {
    run_desc_t& r = t.add_run();
    for (size_t k = 0; k < keys.size(); k++) {
      meta_header_t h;
      h._page = page0 + static_cast<uint32_t>(k);
      h._slot = static_cast<int16_t>(k + 1);
      h.set_key(0, static_cast<uint32_t>(keys[k].size()), 0, const_cast<char*>(keys[k].data()),
                false);
      const rid_t rid = write_record(t, h);
      if (k == 0) {
        r._page = rid.pid.page;
        r._slot = rid.slot;
      }
      r._last_page = rid.pid.page;
      r._last_slot = rid.slot;
    }
    t.commit_run();
    t.release_pages();
  }
  // Reads the current run of t to its end.
  static std::vector<std::string> read_run(tape_t& t, meta_header_t& h) {
    std::vector<std::string> out;
    while (t.current_run()->_page != 0) {
      const w_rc_t rc = t.prime_record(1);
      EXPECT_FALSE(rc.is_error()) << rc;
      if (rc.is_error()) break;
      out.emplace_back(h.key(0), h.len(0));
    }
    return out;
  }

  sm_testing::sm_env env;
};

TEST_F(SortTape, OutputPrimingMakesAFreshTemporaryFileAndRewindDestroysIt) {
  env.run([&] {
    ASSERT_FALSE(os_m::begin_xct().is_error());
    const auto created = smthread_t::running_stats().files_created;
    tape_t t;
    t.init_vid(env.vid);
    EXPECT_EQ(smthread_t::running_stats().files_created, created + 1);
    t.alloc_runs(2);
    ASSERT_FALSE(t.prime_tape_for_output().is_error());
    const stid_t first = t.stid();
    EXPECT_NE(first.store, 0u);
    EXPECT_TRUE(t.primed_output());
    smlevel_3::sm_store_property_t prop;
    ASSERT_FALSE(os_m::_get_store_property(first, prop).is_error());
    EXPECT_EQ(prop, smlevel_3::t_temporary);

    ASSERT_FALSE(t.prime_tape_for_output().is_error());
    EXPECT_NE(t.stid().store, first.store);
    sdesc_t* sd = nullptr;
    EXPECT_TRUE(smlevel_3::dir->access(stpgid_t(first), sd, NL).is_error());

    const stid_t second = t.stid();
    ASSERT_FALSE(t._rewind(false).is_error());
    EXPECT_EQ(t.stid().store, 0u);
    EXPECT_TRUE(smlevel_3::dir->access(stpgid_t(second), sd, NL).is_error());
    ASSERT_FALSE(os_m::commit_xct().is_error());
  });
}

TEST_F(SortTape, RunsReadBackInOrderAcrossPagesAndEndAtTheirLastRecord) {
  env.run([&] {
    ASSERT_FALSE(os_m::begin_xct().is_error());
    tape_t t;
    t.init_vid(env.vid);
    t.alloc_runs(3);
    ASSERT_FALSE(t.prime_tape_for_output().is_error());
    // 300-byte keys: a page holds about 24 of these records, so the first
    // run spans several pages.
    std::vector<std::string> run1, run2;
    for (int k = 0; k < 60; k++) run1.push_back(std::string(300, static_cast<char>('a' + k % 26)));
    run2 = {"x", "", "yz"};
    write_run(t, run1);
    write_run(t, run2, 500);
    write_run(t, {});  // a run with no record is recorded like a dummy
    EXPECT_EQ(t.nruns(), 3);
    EXPECT_EQ(t.run(2)._page, 0u);

    meta_header_t h;
    t.prepare_tape_buffer(&h);
    t.prime_tape_for_input();
    EXPECT_EQ(t.first_run(), 0);
    EXPECT_NE(t.run(0)._page, t.run(0)._last_page);
    EXPECT_EQ(read_run(t, h), run1);
    t.next_run();
    EXPECT_EQ(read_run(t, h), run2);
    EXPECT_EQ(h._page, 502u);
    EXPECT_EQ(h._slot, 3);
    t.next_run();
    EXPECT_EQ(t.current_run()->_page, 0u);
    t.next_run();
    EXPECT_EQ(t.current_run(), nullptr);
    // The buffer of the longest key read is kept for the next records.
    EXPECT_GE(h.blen(0), 300u);
    sort_free(h._key[0], h._blen[0]);
    t.release_pages();
    ASSERT_FALSE(t._rewind(false).is_error());
    ASSERT_FALSE(os_m::commit_xct().is_error());
  });
}

TEST_F(SortTape, KeyHeldInPiecesKeepsTheReadersBuffer) {
  env.run([&] {
    ASSERT_FALSE(os_m::begin_xct().is_error());
    tape_t t;
    t.init_vid(env.vid);
    t.alloc_runs(1);
    ASSERT_FALSE(t.prime_tape_for_output().is_error());
    run_desc_t& r = t.add_run();
    meta_header_t w;
    w._page = 7;
    w._slot = 2;
    w.set_key(0, 20000, 5, nullptr, true);
    const rid_t rid = write_record(t, w);
    r._page = r._last_page = rid.pid.page;
    r._slot = r._last_slot = rid.slot;
    t.commit_run();
    t.release_pages();

    meta_header_t h;
    char mine[8];
    h._key[0] = mine;
    h._blen[0] = sizeof mine;
    t.prepare_tape_buffer(&h);
    t.prime_tape_for_input();
    ASSERT_FALSE(t.prime_record(1).is_error());
    EXPECT_TRUE(h.in_pieces(0));
    EXPECT_EQ(h.len(0), 20000u);
    EXPECT_EQ(h.off(0), 5u);
    EXPECT_EQ(h.key(0), mine);
    EXPECT_EQ(h.blen(0), sizeof mine);
    EXPECT_EQ(t.current_run()->_page, 0u);  // exhausted after its only record
    t.release_pages();
    ASSERT_FALSE(t._rewind(false).is_error());
    ASSERT_FALSE(os_m::commit_xct().is_error());
  });
}

}  // namespace
