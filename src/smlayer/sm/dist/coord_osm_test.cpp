// The coordinator's log store and counter over a whole storage manager:
// first start, restart, admission of commits, and finishing at start-up
// every transaction the log holds.
#include <gtest/gtest.h>

#include <cstring>

#include "base/sm_errors.h"
#include "dist/coord.h"
#include "dist/coord_thread.h"
#include "testing/sm_test_env.h"

namespace {

using sm_testing::sm_env;

class CoordStore : public ::testing::Test {
 protected:
  void SetUp() override {
    env.start();
    env.make_volume();
  }
  sm_env env;
};

TEST_F(CoordStore, FirstStartCreatesLogAndCounterContinuesAfterRestart) {
  env.run([&] {
    stid_t first_store;
    {
      coordinator_store c(presumed_abort, env.lvid);
      SM_EXPECT_OK(c.init());
      first_store = c.log_store();
      gtid_t id;
      SM_EXPECT_OK(c.new_tid(id));
      ASSERT_EQ(id.length(), 34u);
      const uint8_t head[8] = {0x42, 0x42, 0x42, 0x42, 0x41, 0x41, 0x41, 0x42};
      EXPECT_EQ(std::memcmp(id.data_at_offset(0), head, 8), 0);
      SM_EXPECT_OK(c.new_tid(id));
      EXPECT_EQ(*id.data_at_offset(7), 0x43);
    }
    coordinator_store again(presumed_abort, env.lvid);
    SM_EXPECT_OK(again.init());
    EXPECT_EQ(again.log_store(), first_store);
    gtid_t id;
    SM_EXPECT_OK(again.new_tid(id));
    EXPECT_EQ(*id.data_at_offset(7), 0x44);  // continues, never repeats
    std::vector<gtid_t> ids;
    SM_EXPECT_OK(again.unfinished(ids));
    EXPECT_TRUE(ids.empty());  // the counter record is no transaction
  });
}

TEST_F(CoordStore, RetriedCommitOfTheSameIdIsRefused) {
  env.run([&] {
    coordinator_store c(presumed_abort, env.lvid);
    SM_EXPECT_OK(c.init());
    const gtid_t id("dup");
    SM_EXPECT_OK(c.begin_commit(id));
    w_rc_t rc = c.begin_commit(id);
    ASSERT_TRUE(rc.is_error());
    EXPECT_EQ(rc.err_num(), uint32_t{eDUPLICATE});
    c.end_commit(id);
    // Decided and logged: a retry must not start the protocol again.
    log_entry e(c.log_store(), id, 1, presumed_abort);
    e.add_server(1, server_handle_t("a"));
    e.set_state(cs_committing);
    SM_EXPECT_OK(e.put());
    rc = c.begin_commit(id);
    ASSERT_TRUE(rc.is_error());
    EXPECT_EQ(rc.err_num(), uint32_t{eDUPLICATE});
  });
}

TEST_F(CoordStore, StartUpFinishesEveryLoggedTransaction) {
  env.run([&] {
    coordinator_store c(presumed_abort, env.lvid);
    SM_EXPECT_OK(c.init());
    const struct {
      const char* id;
      coord_state cs;
      message_type_t expected;
    } cases[] = {{"r-commit", cs_committing, smsg_commit},
                 {"r-await", cs_awaiting, smsg_abort},
                 {"r-abort", cs_aborting, smsg_abort},
                 {"r-vote", cs_voting, smsg_abort}};
    for (const auto& k : cases) {
      log_entry e(c.log_store(), gtid_t(k.id), 2, presumed_abort);
      e.add_server(1, server_handle_t("a"));
      e.add_server(2, server_handle_t("b"));
      e.record_server_vote(1, vote_commit);
      e.record_server_vote(2, vote_commit);
      e.set_state(k.cs);
      SM_EXPECT_OK(e.put());
    }
    std::vector<gtid_t> ids;
    SM_EXPECT_OK(c.unfinished(ids));
    ASSERT_EQ(ids.size(), 4u);
    for (const auto& k : cases) {
      SCOPED_TRACE(k.id);
      log_entry e(c.log_store(), gtid_t(k.id), presumed_abort);
      SM_EXPECT_OK(e.error());
      coord_engine eng(e, false, 3);
      eng.resume(!coord_engine::restart_commits(e.state()));
      for (int n = 0; n < 10 && !eng.finished(); ++n) {
        std::vector<coord_engine::request> out;
        eng.pass(out);
        for (const auto& r : out) {
          EXPECT_EQ(r.type, k.expected);
          message_t m;
          m.clear();
          m.put_tid(gtid_t(k.id));
          m.put_sender(server_handle_t("x"));
          m.setType(sreply_ack);
          m._u = r.type;
          m.sequence = r.sequence;
          eng.got_ack(r.server, m);
        }
        if (!eng.advance()) eng.tick();
      }
      ASSERT_TRUE(eng.finished());
      if (k.expected == smsg_commit) {
        SM_EXPECT_OK(eng.result());
      } else {
        EXPECT_EQ(eng.result().err_num(), uint32_t{eVOTEABORT});
      }
    }
    SM_EXPECT_OK(c.unfinished(ids));
    EXPECT_TRUE(ids.empty());
  });
}

}  // namespace
