// The coordinator's log store and counter over a whole storage manager:
// first start, restart, admission of commits, and finishing at start-up
// every transaction the log holds.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/sm_errors.h"
#include "base/sm_stats_info.h"
#include "dist/coord.h"
#include "dist/coord_thread.h"
#include "testing/crash_child.h"
#include "testing/sm_test_env.h"
#include "w_endian.h"

namespace {

using sm_testing::sm_env;

// The counter an id was made from (bytes 4 to 7, big-endian).
uint32_t counter_of(const gtid_t& id) { return w_be::load32(id.data_at_offset(4)); }

// The log's syncs so far.
uint32_t log_syncs() { return smlevel_0::stats->sm.log_fsync_cnt; }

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
    // Continues past the block the first store reserved, never repeats.
    EXPECT_EQ(counter_of(id), 0x41414141u + coordinator_store::ids_per_block + 1);
    std::vector<gtid_t> ids;
    SM_EXPECT_OK(again.unfinished(ids));
    EXPECT_TRUE(ids.empty());  // the counter record is no transaction
  });
}

// Ids are reserved a block at a time: handing out two and a half blocks'
// worth forces the log three times, once as each block begins, and the ids
// rise by one throughout.
TEST_F(CoordStore, IdsCostOneLogForcePerBlock) {
  env.run([&] {
    coordinator_store c(presumed_abort, env.lvid);
    SM_EXPECT_OK(c.init());
    const uint32_t syncs = log_syncs();
    const uint32_t n = coordinator_store::ids_per_block * 5 / 2;
    uint32_t previous = 0;
    for (uint32_t i = 0; i < n; ++i) {
      gtid_t id;
      SM_EXPECT_OK(c.new_tid(id));
      if (i > 0) {
        ASSERT_EQ(counter_of(id), previous + 1) << i;
      }
      previous = counter_of(id);
    }
    EXPECT_EQ(log_syncs() - syncs, 3u);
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

// ------------------------------------------------------------ crash

// The child of the test below: on the parent's storage manager after a
// restart, hands out ids, each one's counter appended as a line to the file
// "ids" before the next is asked for, until the fail point kills it.
TEST(CoordStoreChild, HandsOutIdsUntilKilled) {
  const char* dir = crash_child::dir();
  if (dir == nullptr) GTEST_SKIP() << "the child of a crash test";
  sm_env env(dir);
  env.start();
  env.run([&] {
    env.mount_device();
    coordinator_store c(presumed_abort, env.lvid);
    SM_EXPECT_OK(c.init());
    const int fd = ::open((std::string(dir) + "/ids").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    ASSERT_GE(fd, 0);
    for (uint32_t i = 0; i < 10 * coordinator_store::ids_per_block; ++i) {
      gtid_t id;
      SM_EXPECT_OK(c.new_tid(id));
      const std::string line = std::to_string(counter_of(id)) + "\n";
      ASSERT_EQ(::write(fd, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    }
  });
  std::_Exit(3);  // never killed
}

// A crash after the n-th block was reserved (forced), with every id of the
// blocks before it handed out: after the restart every new id lies above
// every id handed out before the crash, and the ids go on rising, past the
// whole reserved block.
TEST(CoordStoreCrash, IdsStayUniqueAndIncreasingAcrossACrash) {
  for (const uint32_t block : {1u, 3u}) {
    SCOPED_TRACE("killed as block " + std::to_string(block) + " is reserved");
    sm_env env;
    env.start();
    env.make_volume();
    ASSERT_EQ(env.lvid, lvid_t(0x7f000001, 1));
    uint32_t first = 0;
    env.run([&] {
      coordinator_store c(presumed_abort, env.lvid);
      SM_EXPECT_OK(c.init());
      first = c.last_used_tid().relative;
    });
    env.stop(true);
    const std::string dir = std::filesystem::path(env.device).parent_path().string();
    const int status = crash_child::run("CoordStoreChild.HandsOutIdsUntilKilled", dir,
                                        "coord_id_block:" + std::to_string(block));
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;

    std::vector<uint32_t> before;
    std::ifstream in(dir + "/ids");
    for (uint32_t v = 0; in >> v;) before.push_back(v);
    ASSERT_EQ(before.size(), (block - 1) * coordinator_store::ids_per_block);
    for (size_t i = 0; i < before.size(); ++i) ASSERT_EQ(before[i], first + 1 + i) << i;

    env.start();
    env.run([&] {
      env.mount_device();
      coordinator_store c(presumed_abort, env.lvid);
      SM_EXPECT_OK(c.init());
      uint32_t previous = 0;
      for (int i = 0; i < 3; ++i) {
        gtid_t id;
        SM_EXPECT_OK(c.new_tid(id));
        const uint32_t v = counter_of(id);
        if (i == 0) {
          EXPECT_EQ(v, first + block * coordinator_store::ids_per_block + 1);
        } else {
          EXPECT_EQ(v, previous + 1);
        }
        if (!before.empty()) {
          EXPECT_GT(v, before.back());
        }
        previous = v;
      }
    });
  }
}

}  // namespace
