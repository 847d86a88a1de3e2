// A volume's name index: made and found again under the disk's entry (not
// the volume number's), the catalog's entry, a missing entry (21) and a
// damaged one (10, refused) with their records, the entry undone with its
// transaction; and the buffer-pool snapshot's line and page count.
#include "local/root_entry.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "bpthread.h"
#include "config_fixture.h"
#include "error_manager.h"
#include "error_table.h"
#include "fn_bpthread.h"
#include "interface/sm.h"
#include "testing/sm_test_env.h"
#include "vec_t.h"
#include "w_endian.h"

namespace {

class RootEntry : public testing::Test {
 protected:
  void SetUp() override {
    BaseErrorManager::SetLookup(&bpthread_t::callers_error_manager);
    env.start();
    env.make_volume();
  }
  void TearDown() override { BaseErrorManager::SetLookup(nullptr); }

  // Runs body in a transaction of a server thread that commits it.
  void in_xct(const std::function<void(bpthread_t&)>& body) {
    run_in_bpthread([&](bpthread_t& t) {
      SM_EXPECT_OK(os_m::begin_xct());
      body(t);
      SM_EXPECT_OK(os_m::commit_xct());
    });
  }
  // The raw value under key in the volume's root index; found false when
  // there is none. In the caller's transaction.
  std::string raw_entry(const std::string& key, bool& found) {
    stid_t root;
    SM_EXPECT_OK(os_m::vol_root_index(env.vid, root));
    char value[64];
    uint32_t len = sizeof value;
    SM_EXPECT_OK(os_m::find_assoc(root, cvec_t(key.data(), key.size()), value, len, found));
    return found ? std::string(value, len) : "";
  }

  sm_testing::sm_env env;
};

TEST(RootEntryName, IsTheDiskNumberInDecimal) {
  EXPECT_EQ(root_entry_name(0), "_TarvIdx_0");
  EXPECT_EQ(root_entry_name(31), "_TarvIdx_31");
  EXPECT_EQ(root_entry_name(-1), "_TarvIdx_-1");
}

TEST_F(RootEntry, MadeWithFormatAndFoundAgainWithout) {
  stid_t made, found;
  in_xct([&](bpthread_t& t) {
    ASSERT_EQ(create_root_entry(env.vid, made, 2, true), 0)
        << t.GetErrMan()->GetInternalErrorString();
  });
  EXPECT_EQ(made.vol, env.vid);
  in_xct([&](bpthread_t&) { ASSERT_EQ(create_root_entry(env.vid, found, 2, false), 0); });
  EXPECT_EQ(found, made);
  // The entry is the disk's, its value the store id big-endian.
  bool present = false;
  std::string value;
  in_xct([&](bpthread_t&) { value = raw_entry("_TarvIdx_2", present); });
  ASSERT_TRUE(present);
  ASSERT_EQ(value.size(), 8u);
  const auto* v = reinterpret_cast<const uint8_t*>(value.data());
  EXPECT_EQ(w_be::load16(v), static_cast<uint16_t>(env.vid));
  EXPECT_EQ(w_be::load16(v + 2), 0);
  EXPECT_EQ(w_be::load32(v + 4), made.store);
  // Not the volume number's.
  in_xct([&](bpthread_t&) {
    (void)raw_entry("_TarvIdx_" + std::to_string(static_cast<uint16_t>(env.vid)), present);
  });
  EXPECT_FALSE(present);
  // The index is a unique B+-tree of byte-string keys: a name enters once.
  in_xct([&](bpthread_t&) {
    const char* name = "db.rel";
    SM_EXPECT_OK(os_m::create_assoc(made, cvec_t(name, std::strlen(name)), cvec_t("12345678", 8)));
    EXPECT_TRUE(os_m::create_assoc(made, cvec_t(name, std::strlen(name)), cvec_t("87654321", 8))
                    .is_error());
  });
}

TEST_F(RootEntry, TheCatalogVolumesEntryEndsInMinusOne) {
  stid_t made, found;
  in_xct([&](bpthread_t&) { ASSERT_EQ(create_root_entry(env.vid, made, -1, true), 0); });
  bool present = false;
  in_xct([&](bpthread_t&) { (void)raw_entry("_TarvIdx_-1", present); });
  EXPECT_TRUE(present);
  in_xct([&](bpthread_t&) { ASSERT_EQ(create_root_entry(env.vid, found, -1, false), 0); });
  EXPECT_EQ(found, made);
}

TEST_F(RootEntry, AMissingEntryIsErrorTwentyOneAndLeavesTheIdAlone) {
  in_xct([&](bpthread_t& t) {
    stid_t index(vid_t(3), 77);
    EXPECT_EQ(create_root_entry(env.vid, index, 0, false), tarvFILE_NOT_FOUND);
    EXPECT_EQ(t.GetErrMan()->GetInternalErrorCode(), tarvFILE_NOT_FOUND);
    EXPECT_EQ(index, stid_t(vid_t(3), 77));
  });
}

TEST_F(RootEntry, ADamagedEntryIsRefusedNotTrusted) {
  // Values of 4 and 9 bytes where a store id of 8 belongs.
  for (const char* text : {"abcd", "123456789"}) {
    const std::string value = text;
    SCOPED_TRACE(value.size());
    in_xct([&](bpthread_t& t) {
      stid_t root;
      SM_EXPECT_OK(os_m::vol_root_index(env.vid, root));
      const std::string key = "_TarvIdx_5";
      int removed = 0;
      (void)os_m::destroy_all_assoc(root, cvec_t(key.data(), key.size()), removed);
      SM_EXPECT_OK(os_m::create_assoc(root, cvec_t(key.data(), key.size()),
                                      cvec_t(value.data(), value.size())));
      stid_t index;
      EXPECT_EQ(create_root_entry(env.vid, index, 5, false), tarvEXT_CAT_CORRUPT);
      const std::string text = t.GetErrMan()->GetInternalErrorString();
      EXPECT_NE(text.find("_TarvIdx_5"), std::string::npos) << text;
      EXPECT_NE(text.find(std::to_string(value.size()) + " bytes"), std::string::npos) << text;
      t.GetErrMan()->Reset();
    });
  }
}

TEST_F(RootEntry, AnAbortedTransactionTakesTheEntryWithIt) {
  run_in_bpthread([&](bpthread_t&) {
    stid_t made;
    SM_EXPECT_OK(os_m::begin_xct());
    ASSERT_EQ(create_root_entry(env.vid, made, 1, true), 0);
    SM_EXPECT_OK(os_m::abort_xct());
  });
  bool present = true;
  in_xct([&](bpthread_t&) { (void)raw_entry("_TarvIdx_1", present); });
  EXPECT_FALSE(present);
}

TEST_F(RootEntry, AStorageManagerFailureIsErrorThree) {
  in_xct([&](bpthread_t& t) {
    stid_t index;
    EXPECT_EQ(create_root_entry(vid_t(999), index, 0, false), tarvSM_ERROR);
    EXPECT_NE(std::string(t.GetErrMan()->GetInternalErrorString()).find("Storage Manager Error"),
              std::string::npos);
  });
}

TEST_F(RootEntry, BufferStatsWriteTheCountsAndTheUsablePages) {
  run_in_bpthread([&](bpthread_t&) {
    // A page held fixed while the snapshot is taken.
    SM_EXPECT_OK(os_m::begin_xct());
    stid_t made;
    ASSERT_EQ(create_root_entry(env.vid, made, 0, true), 0);
    uint32_t dirty = 0, clean = 0, free = 0, fixed = 0;
    SM_EXPECT_OK(os_m::snapshot_buffers(dirty, clean, free, fixed));
    unsigned long pages = 12345;
    std::string out;
    {
      StdStreams s;
      ASSERT_EQ(getBufStats(pages), 0);
      out = s.out();
    }
    EXPECT_EQ(out, "nfree " + std::to_string(free) + " nclean " + std::to_string(clean) +
                       " ndirty " + std::to_string(dirty) + " nfixed " + std::to_string(fixed) +
                       "\n");
    EXPECT_EQ(pages, static_cast<unsigned long>(free) + clean + dirty - fixed);
    EXPECT_GT(dirty, 0u) << "the new index's pages";
    SM_EXPECT_OK(os_m::commit_xct());
  });
}

}  // namespace
