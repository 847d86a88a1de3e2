// The index calls on a whole running storage manager (sm_test_env.h):
// indexes made and filled by physical and logical id, one-page indexes
// converted on the way, found again after a crash and restart, with the
// work of a transaction the crash cut off undone.
#include <gtest/gtest.h>

#include <string>

#include "interface/lid.h"
#include "interface/sm.h"
#include "nbox.h"
#include "testing/sm_test_env.h"
#include "vec_t.h"
#include "xct/xct.h"

namespace {
namespace smindex_restart_tests {

using sm_testing::sm_env;
using std::string;

cvec_t bytes(const string& s) { return cvec_t(s.data(), s.size()); }

string key(int i) { return "key" + std::to_string(i); }

nbox_t box(int x0, int y0, int x1, int y1) {
  const int32_t c[4] = {x0, y0, x1, y1};
  return nbox_t(reinterpret_cast<const char*>(c), sizeof c);
}

// The element under key in a B+-tree index named by logical id, or
// "<none>".
string find(const lvid_t& lvid, const serial_t& serial, const string& k) {
  char buf[1000];
  uint32_t len = sizeof buf;
  bool found = false;
  SM_EXPECT_OK(os_m::find_assoc(lvid, serial, bytes(k), buf, len, found));
  return found ? string(buf, len) : "<none>";
}

string find(const stid_t& stid, const string& k) {
  char buf[1000];
  uint32_t len = sizeof buf;
  bool found = false;
  SM_EXPECT_OK(os_m::find_assoc(stid, bytes(k), buf, len, found));
  return found ? string(buf, len) : "<none>";
}

stpgid_t where(const lvid_t& lvid, const serial_t& serial) {
  lid_t lid(lvid, serial);
  stpgid_t id;
  SM_EXPECT_OK(smlevel_4::lid->lookup(lid, id));
  return id;
}

TEST(SmIndex, CommittedIndexWorkSurvivesACrashAndCutOffWorkIsUndone) {
  sm_env env;
  env.start();
  env.make_volume();
  const string el(900, 'e');
  serial_t grown, small, boxes;
  stid_t plain;
  env.run([&] {
    SM_EXPECT_OK(os_m::add_logical_id_index(env.lvid, 10, 10));
    SM_EXPECT_OK(os_m::begin_xct());
    // Grows past its page in the same transaction.
    SM_EXPECT_OK(
        os_m::create_index(env.lvid, os_m::t_uni_btree, smlevel_3::t_regular, "b*100", 1, grown));
    for (int i = 0; i < 30; ++i) {
      SM_EXPECT_OK(os_m::create_assoc(env.lvid, grown, bytes(key(i)), bytes(el)));
    }
    // Stays in its page here; the cut-off transaction below grows it.
    SM_EXPECT_OK(
        os_m::create_index(env.lvid, os_m::t_btree, smlevel_3::t_regular, "b*100", 1, small));
    SM_EXPECT_OK(os_m::create_assoc(env.lvid, small, bytes("only"), bytes("1")));
    SM_EXPECT_OK(os_m::create_index(env.vid, os_m::t_btree, smlevel_3::t_regular, "b*100",
                                    smlevel_0::t_cc_modkvl, plain));
    for (int i = 0; i < 3; ++i) {
      SM_EXPECT_OK(os_m::create_assoc(plain, bytes(key(i)), bytes("p")));
    }
    SM_EXPECT_OK(os_m::create_md_index(env.lvid, os_m::t_rtree, smlevel_3::t_regular, boxes, 2));
    SM_EXPECT_OK(os_m::create_md_assoc(env.lvid, boxes, box(1, 2, 3, 4), bytes("b")));
    SM_EXPECT_OK(os_m::commit_xct());
    EXPECT_TRUE(where(env.lvid, grown).is_stid());
    EXPECT_FALSE(where(env.lvid, small).is_stid());

    // Cut off by the crash, its log records on disk: restart undoes it.
    SM_EXPECT_OK(os_m::begin_xct());
    for (int i = 0; i < 30; ++i) {
      SM_EXPECT_OK(os_m::create_assoc(env.lvid, small, bytes(key(i)), bytes(el)));
    }
    EXPECT_TRUE(where(env.lvid, small).is_stid());
    SM_EXPECT_OK(os_m::create_assoc(plain, bytes("late"), bytes("p")));
    SM_EXPECT_OK(os_m::destroy_md_assoc(env.lvid, boxes, box(1, 2, 3, 4), bytes("b")));
    SM_EXPECT_OK(os_m::sync_log());
    xct_t::detach_from_me(xct_t::me());
  });
  env.stop(false);

  env.start();
  env.run([&] {
    uint32_t count = 0;
    devid_t id;
    SM_EXPECT_OK(os_m::mount_dev(env.device.c_str(), count, id));
    SM_EXPECT_OK(os_m::begin_xct());
    EXPECT_TRUE(where(env.lvid, grown).is_stid());
    for (int i = 0; i < 30; ++i) EXPECT_EQ(find(env.lvid, grown, key(i)), el) << i;
    EXPECT_FALSE(where(env.lvid, small).is_stid());
    EXPECT_EQ(find(env.lvid, small, "only"), "1");
    EXPECT_EQ(find(env.lvid, small, key(0)), "<none>");
    for (int i = 0; i < 3; ++i) EXPECT_EQ(find(plain, key(i)), "p");
    EXPECT_EQ(find(plain, "late"), "<none>");
    char buf[4];
    uint32_t len = sizeof buf;
    bool found = false;
    SM_EXPECT_OK(os_m::find_md_assoc(env.lvid, boxes, box(1, 2, 3, 4), buf, len, found));
    EXPECT_TRUE(found);
    // The undone conversion's page is the index's again: it takes entries.
    SM_EXPECT_OK(os_m::create_assoc(env.lvid, small, bytes("again"), bytes("2")));
    EXPECT_EQ(find(env.lvid, small, "again"), "2");
    SM_EXPECT_OK(os_m::commit_xct());
  });
}

// Rolling back to a save point undoes inserts that grew the index past its
// page (a one-page index moved into a store of its own, a B+-tree split).
TEST(SmIndex, RollbackToASavePointUndoesInsertsThatGrewTheIndex) {
  for (const uint32_t size : {1u, 100u}) {
    SCOPED_TRACE(size);
    sm_env env;
    env.start();
    env.make_volume();
    env.run([&] {
      SM_EXPECT_OK(os_m::add_logical_id_index(env.lvid, 10, 10));
      SM_EXPECT_OK(os_m::begin_xct());
      serial_t index;
      SM_EXPECT_OK(
          os_m::create_index(env.lvid, os_m::t_btree, smlevel_3::t_regular, "b*100", size, index));
      SM_EXPECT_OK(os_m::create_assoc(env.lvid, index, bytes("kept"), bytes("1")));
      SM_EXPECT_OK(os_m::commit_xct());

      SM_EXPECT_OK(os_m::begin_xct());
      sm_save_point_t sp;
      SM_EXPECT_OK(os_m::save_work(sp));
      for (int i = 0; i < 200; ++i) {
        SM_EXPECT_OK(os_m::create_assoc(env.lvid, index, bytes(key(i)), bytes(string(100, 'e'))));
      }
      SM_EXPECT_OK(os_m::rollback_work(sp));
      EXPECT_EQ(find(env.lvid, index, "kept"), "1");
      for (int i = 0; i < 200; ++i) EXPECT_EQ(find(env.lvid, index, key(i)), "<none>") << i;
      SM_EXPECT_OK(os_m::commit_xct());
    });
  }
}

// A one-page index that outgrows its page moves into a store and frees the
// page; a one-page index the same transaction makes next does not take that
// page, and rolling both back brings the first back whole.
TEST(SmIndex, RollbackBringsBackAOnePageIndexWhosePageWasFreed) {
  sm_env env;
  env.start();
  env.make_volume();
  env.run([&] {
    SM_EXPECT_OK(os_m::add_logical_id_index(env.lvid, 10, 10));
    SM_EXPECT_OK(os_m::begin_xct());
    serial_t first;
    SM_EXPECT_OK(
        os_m::create_index(env.lvid, os_m::t_btree, smlevel_3::t_regular, "b*100", 1, first));
    for (int i = 0; i < 40; ++i) {
      SM_EXPECT_OK(os_m::create_assoc(env.lvid, first, bytes(key(i)), bytes(string(100, 'a'))));
    }
    SM_EXPECT_OK(os_m::commit_xct());
    const stpgid_t page = where(env.lvid, first);
    ASSERT_FALSE(page.is_stid());

    SM_EXPECT_OK(os_m::begin_xct());
    sm_save_point_t sp;
    SM_EXPECT_OK(os_m::save_work(sp));
    for (int i = 40; i < 100; ++i) {
      SM_EXPECT_OK(os_m::create_assoc(env.lvid, first, bytes(key(i)), bytes(string(100, 'b'))));
    }
    EXPECT_TRUE(where(env.lvid, first).is_stid());
    serial_t second;
    SM_EXPECT_OK(
        os_m::create_index(env.lvid, os_m::t_uni_btree, smlevel_3::t_regular, "b*100", 1, second));
    EXPECT_FALSE(where(env.lvid, second) == page);
    SM_EXPECT_OK(os_m::rollback_work(sp));
    EXPECT_TRUE(where(env.lvid, first) == page);
    for (int i = 0; i < 40; ++i) EXPECT_EQ(find(env.lvid, first, key(i)), string(100, 'a')) << i;
    for (int i = 40; i < 100; ++i) EXPECT_EQ(find(env.lvid, first, key(i)), "<none>") << i;
    SM_EXPECT_OK(os_m::commit_xct());
  });
}

}  // namespace smindex_restart_tests
}  // namespace
