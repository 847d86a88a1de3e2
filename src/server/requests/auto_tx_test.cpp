// The request transaction guard on a session thread over a real storage
// manager, with a scripted commit coordinator: it begins only when no
// transaction is attached, commits only the one it began and only without a
// recorded error, leaves a transaction the handler aborted alone, and
// reports a begin that fails instead of stopping the server.
#include "auto_tx.h"

#include <gtest/gtest.h>

#include "error.h"
#include "error_manager.h"
#include "interface/sm.h"
#include "session_fakes.h"
#include "testing/refusal_util.h"
#include "testing/sm_test_env.h"
#include "twopc_maps.h"

namespace {

using session_testing::fake_commit_service;
using session_testing::run_session;

class AutoTxTest : public testing::Test {
 protected:
  void SetUp() override {
    env.start();
    env.make_volume();
    BaseErrorManager::SetLookup(&bpthread_t::callers_error_manager);
    shared_xct_table = &tids;
  }
  void TearDown() override {
    shared_xct_table = nullptr;
    BaseErrorManager::SetLookup(nullptr);
  }

  sm_testing::sm_env env;
  tid_map tids;
  fake_commit_service coord;
  ClientDesc desc{5};
};

TEST_F(AutoTxTest, BeginsAndCommitsOnlyItsOwn) {
  run_session(desc, [&](tarvthread_t& t) {
    AutoTx tx;
    EXPECT_EQ(tx.Begin(), 0);
    EXPECT_TRUE(tx.began());
    ASSERT_NE(t.xct(), nullptr);
    EXPECT_EQ(desc.xd, t.xct());
    EXPECT_EQ(tx.Commit(), 0);
    EXPECT_EQ(t.xct(), nullptr) << "committed";
    EXPECT_EQ(desc.xd, nullptr);
  });
  EXPECT_EQ(coord.ids, 1);
}

TEST_F(AutoTxTest, TheClientsTransactionIsLeftOpen) {
  run_session(desc, [&](tarvthread_t& t) {
    SM_EXPECT_OK(t.begin_xct());
    xct_t* own = t.xct();
    AutoTx tx;
    EXPECT_EQ(tx.Begin(), 0);
    EXPECT_FALSE(tx.began());
    EXPECT_EQ(tx.Commit(), 0);
    EXPECT_EQ(t.xct(), own) << "the client's transaction stays open";
    SM_EXPECT_OK(t.abort_xct());
  });
}

TEST_F(AutoTxTest, AnErrorOrTheHandlersAbortLeavesNothingCommitted) {
  run_session(desc, [&](tarvthread_t& t) {
    {
      AutoTx tx;
      EXPECT_EQ(tx.Begin(), 0);
      saveError(tarvFAILURE, __FILE_NAME__, __LINE__);
      EXPECT_EQ(tx.Commit(), 0);
      EXPECT_NE(t.xct(), nullptr) << "an error recorded: no commit, the transaction stays";
      desc.GetErrMan()->Reset();
      SM_EXPECT_OK(t.abort_xct());
    }
    {
      AutoTx tx;
      EXPECT_EQ(tx.Begin(), 0);
      SM_EXPECT_OK(t.abort_xct());  // the failing handler's own abort
      EXPECT_EQ(tx.Commit(), 0);
      EXPECT_EQ(t.xct(), nullptr);
    }
    {
      // A transaction the handler ended and another began meanwhile is not
      // the guard's to commit.
      AutoTx tx;
      EXPECT_EQ(tx.Begin(), 0);
      SM_EXPECT_OK(t.abort_xct());
      SM_EXPECT_OK(t.begin_xct());
      xct_t* other = t.xct();
      EXPECT_EQ(tx.Commit(), 0);
      EXPECT_EQ(t.xct(), other);
      SM_EXPECT_OK(t.abort_xct());
    }
  });
}

TEST_F(AutoTxTest, AFailedBeginIsTheRequestsError) {
  coord.fail_new_tid = true;
  run_session(desc, [&](tarvthread_t& t) {
    AutoTx tx;
    EXPECT_EQ(tx.Begin(), tarvSM_ERROR);
    EXPECT_FALSE(tx.began());
    EXPECT_EQ(t.xct(), nullptr);
    EXPECT_EQ(desc.GetErrMan()->GetInternalErrorCode(), tarvSM_ERROR);
    EXPECT_EQ(tx.Commit(), 0);
  });
}

// An abort whose rollback an index cannot finish for want of a page is
// held: the request reports the storage manager's error and the session
// goes on without the transaction, where the server stopped.
TEST_F(AutoTxTest, AHeldAbortIsTheRequestsError) {
  stid_t index;
  const std::string elem(100, 'e');
  // Appended, not "k" + a temporary: GCC 12 at -O3 takes that for an
  // overlapping copy and stops the build.
  const auto key = [](int i) {
    std::string k = "k";
    k += std::to_string(1000 + i);
    return k;
  };
  env.run([&] {
    SM_EXPECT_OK(os_m::begin_xct());
    SM_EXPECT_OK(os_m::create_index(env.vid, os_m::t_btree, smlevel_3::t_regular, "b*100",
                                    smlevel_0::t_cc_none, index));
    for (int i = 0; i < 300; ++i) {
      const std::string k = key(i);
      SM_EXPECT_OK(os_m::create_assoc(index, vec_t(k.data(), k.size()),
                                      vec_t(elem.data(), elem.size())));
    }
    SM_EXPECT_OK(os_m::commit_xct());
  });
  run_session(desc, [&](tarvthread_t& t) {
    SM_EXPECT_OK(t.begin_xct());
    desc.xd = t.xct();
    for (int i = 0; i < 300; ++i) {
      const std::string k = key(i);
      SM_EXPECT_OK(os_m::destroy_assoc(index, vec_t(k.data(), k.size()),
                                       vec_t(elem.data(), elem.size())));
    }
    refusal_testing::scoped_t refusal(refusal_testing::volume_full, 1);
    abortRequestAfter(tarvFAILURE, __FILE_NAME__, __LINE__);
    EXPECT_TRUE(refusal.fired());
    EXPECT_EQ(t.xct(), nullptr);
    EXPECT_EQ(desc.xd, nullptr);
    EXPECT_EQ(desc.GetErrMan()->GetInternalErrorCode(), tarvSM_ERROR);
    SM_EXPECT_OK(t.begin_xct());
    SM_EXPECT_OK(t.commit_xct());
  });
}

}  // namespace
