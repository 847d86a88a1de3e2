// Coordinator-log tests over a whole storage manager: entries written to,
// read from and removed from a log store on a mounted volume.
#include <gtest/gtest.h>

#include "dist/coord_log.h"
#include "testing/sm_test_env.h"

namespace {

using sm_testing::sm_env;

class CoordLogStore : public ::testing::Test {
 protected:
  // log_entry opens transactions of its own, so the index creation is committed before a test body
  // runs. The index is a unique B+-tree, so the store holds at most one record per key.
  void SetUp() override {
    env.start();
    env.make_volume();
    env.run([&] {
      SM_EXPECT_OK(os_m::begin_xct());
      stpgid_t id;
      SM_EXPECT_OK(os_m::_create_index(env.vid, sinfo_s::t_uni_btree, smlevel_3::t_regular,
                                       "b*1024", smlevel_0::t_cc_none, false, id, serial_t::null));
      store = id.stid;
      SM_EXPECT_OK(os_m::commit_xct());
    });
  }

  // Looks up key 0 for the head and 1 to servers for the rest, so a complete entry of 3 servers
  // counts 4. It opens a transaction of its own and must be called with none attached.
  int records_of(const gtid_t& id, int servers) {
    int found_n = 0;
    SM_EXPECT_OK(os_m::begin_xct());
    for (int i = 0; i <= servers; ++i) {
      uint8_t key[coord_record::max_key];
      const size_t n = coord_record::make_key(id, i, key);
      uint8_t val[coord_record::max_server_size];
      uint32_t len = sizeof val;
      bool found = false;
      SM_EXPECT_OK(os_m::_find_assoc(store, cvec_t(key, n), val, len, found));
      found_n += found;
    }
    SM_EXPECT_OK(os_m::commit_xct());
    return found_n;
  }

  sm_env env;
  stid_t store;
};

TEST_F(CoordLogStore, PutGetPartialRemove) {
  env.run([&] {
    const gtid_t id("gtid-A");
    log_entry e(store, id, 3, presumed_abort);
    e.add_server(1, server_handle_t("alpha"));
    e.add_server(2, server_handle_t("beta"));
    e.add_server(3, server_handle_t("gamma"));
    SM_EXPECT_OK(e.put());
    EXPECT_TRUE(e.persistent());
    EXPECT_EQ(records_of(id, 3), 4);

    // The vote and the new state are in memory only until put_partial(2) writes server 2 and the
    // head together. The reread below therefore finds server 1 still active and server 2 prepared.
    e.record_server_vote(2, vote_commit);
    e.set_state(cs_committing);
    SM_EXPECT_OK(e.put_partial(2));

    log_entry r(store, id, presumed_abort);
    SM_EXPECT_OK(r.error());
    EXPECT_EQ(r.numthreads(), 3);
    EXPECT_EQ(r.state(), cs_committing);
    EXPECT_EQ(r.state(1), ss_active);
    EXPECT_EQ(r.state(2), ss_prepared);
    int i = 0;
    SM_EXPECT_OK(r.locate(server_handle_t("gamma"), i));
    EXPECT_EQ(i, 3);

    SM_EXPECT_OK(e.remove());
    EXPECT_EQ(records_of(id, 3), 0);
    log_entry gone(store, id, presumed_abort);
    ASSERT_TRUE(gone.error().is_error());
    EXPECT_EQ(gone.error().err_num(), uint32_t{fcNOTFOUND});
  });
}

TEST_F(CoordLogStore, EntryWithMissingServerRecordIsRefused) {
  env.run([&] {
    const gtid_t id("gtid-B");
    log_entry e(store, id, 2, presumed_nothing);
    e.add_server(1, server_handle_t("alpha"));
    e.add_server(2, server_handle_t("beta"));
    SM_EXPECT_OK(e.put());
    // Destroys the record of server 2 directly, leaving a head that still counts 2 servers. The
    // reread finds that head, so the failure is fcINTERNAL for damage and not fcNOTFOUND for
    // absence.
    SM_EXPECT_OK(os_m::begin_xct());
    uint8_t key[coord_record::max_key];
    const size_t n = coord_record::make_key(id, 2, key);
    int removed = 0;
    SM_EXPECT_OK(os_m::_destroy_all_assoc(store, cvec_t(key, n), removed));
    EXPECT_EQ(removed, 1);
    SM_EXPECT_OK(os_m::commit_xct());

    log_entry r(store, id, presumed_nothing);
    ASSERT_TRUE(r.error().is_error());
    EXPECT_EQ(r.error().err_num(), uint32_t{fcINTERNAL});
    EXPECT_EQ(r.evaluate(cs_voting, false), 0);  // an entry in error awaits nothing
  });
}

}  // namespace
