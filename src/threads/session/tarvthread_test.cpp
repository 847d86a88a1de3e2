// Tests of the session thread: its identity; begin, commit and abort of its
// transaction on clusters of one and of three data servers (the data servers
// are ports of the test, the commit coordinator a scripted fake or the real
// one), the retries of a timed-out commit, the ABORT to the other nodes; and
// update_stats with a recording catalog.
#include "tarvthread.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cluster_test_util.h"
#include "error_manager.h"
#include "interface/sm.h"
#include "server_msg.h"
#include "service_handles.h"
#include "session_fakes.h"
#include "testing/sm_test_env.h"
#include "twopc_maps.h"

namespace {

using cluster_test::queued;
using cluster_test::take;
using cluster_test::test_cluster;
using session_testing::fake_catalog;
using session_testing::fake_commit_service;
using session_testing::run_session;

// run_session gives its thread number 3 and the descriptor's socket, hence "(C: 5 T: 3) ".
// reset_fd changes the thread's fd alone, so the second line shows -1 while d.sock stays 5.
TEST(SessionThread, IdentityAndKind) {
  ClientDesc d(5);
  std::string line, idle;
  testing::internal::CaptureStdout();
  run_session(d, [&](tarvthread_t& t) {
    std::ostringstream o;
    t.PrintThreadId(o);
    line = o.str();
    t.printId();
    t.reset_fd(-1);
    std::ostringstream p;
    t.PrintThreadId(p);
    idle = p.str();
    EXPECT_EQ(t.myType(), t_pthread);
    EXPECT_EQ(t.as_pthread(), &t);
    EXPECT_EQ(t.GetClientDesc(), &d);
    EXPECT_EQ(t.priority, 100u);
  });
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Client 5\n");
  EXPECT_EQ(line, "(C: 5 T: 3) ");
  EXPECT_EQ(idle, "(C: -1 T: 3) ");
  // The thread borrowed the descriptor: it is still the test's.
  EXPECT_EQ(d.sock, 5);
}

// ---------------------------------------------------------------- transactions

// A cluster of n data servers that are ports of the test, a storage manager
// for the session's local transactions, the process's transaction map and a
// scripted commit coordinator.
class SessionXct : public testing::Test {
 protected:
  // The tests pass the number of data servers here, as it decides whether a transaction ends
  // locally (1) or through the commit service (3). Nothing in the fixture works before this call:
  // the storage manager, the ports and the process's transaction map are all set up in it.
  void start(int n) {
    env.start();
    env.make_volume();
    // Errors raised on a session thread then go to the manager of its own descriptor, which is
    // where the tests read them back through desc.em.
    BaseErrorManager::SetLookup(&bpthread_t::callers_error_manager);
    cluster = std::make_unique<test_cluster>(n);
    cluster->register_ports(n);
    shared_xct_table = &tids;
  }
  // Takes back the process-wide settings of start, so that no later test reaches the map or the
  // error lookup of a fixture that is gone.
  void TearDown() override {
    cluster.reset();
    shared_xct_table = nullptr;
    BaseErrorManager::SetLookup(nullptr);
  }
  // Runs body on a session thread of desc inside the storage manager.
  void session(const std::function<void(tarvthread_t&)>& body) { run_session(desc, body); }
  // Only whether the lookup succeeds matters; the local id it finds is dropped.
  bool mapped(const gtid_t& g) {
    tid_t t;
    return !tids.gtid2tid(g, t).is_error();
  }
  // Ends a local transaction the fake coordinator left behind.
  void end_left_behind(const tid_t& t) {
    // A commit through the coordinator detaches the transaction from its session thread, and
    // abort_xct acts on what the calling thread has attached. So the transaction is looked up by
    // its id and attached here first.
    env.run([&] {
      xct_t* x = os_m::tid_to_xct(t);
      ASSERT_NE(x, nullptr);
      smthread_t::me()->attach_xct(x);
      SM_EXPECT_OK(os_m::abort_xct());
    });
  }
  // Walks the slots from 0 upwards, so the result is in ascending node order whatever the order of
  // marking: marks on 2 and then 0 give {0, 2}.
  std::vector<int> marked() const {
    std::vector<int> m;
    for (int i = 0; i < BaseClientDesc::max_2pc_nodes; ++i)
      if (desc.is_2pc(i)) m.push_back(i);
    return m;
  }

  // Declared first and so destroyed last: the members below go while the storage manager
  // environment still exists.
  sm_testing::sm_env env;
  tid_map tids;
  // Its constructor installs it as the commit service and its destructor restores the
  // coordinator's, so a test of this fixture uses the fake without asking for it.
  fake_commit_service coord;
  std::unique_ptr<test_cluster> cluster;
  // Outlives the session threads, each of which only borrows it. A test can therefore read xct_id
  // after its session has ended, and run several sessions on the one descriptor.
  ClientDesc desc{5};
};

// The id is the fake's first, "g1". The map entry has to exist while the transaction runs and be
// gone after the local commit, since no subordinate is left to look it up.
TEST_F(SessionXct, OneNodeCommitsLocally) {
  start(1);
  session([&](tarvthread_t& t) {
    SM_EXPECT_OK(t.begin_xct());
    EXPECT_EQ(desc.xct_id, gtid_t("g1"));
    ASSERT_NE(t.xct(), nullptr);
    EXPECT_FALSE(t.xct()->is_extern2pc()) << "no two-phase commit on one node";
    EXPECT_TRUE(marked().empty());
    EXPECT_TRUE(mapped(gtid_t("g1")));
    SM_EXPECT_OK(t.commit_xct());
    EXPECT_EQ(t.xct(), nullptr);
  });
  EXPECT_FALSE(mapped(gtid_t("g1")));
  // begin_xct did take its id from coord, but new_tid leaves no line in calls. Empty therefore
  // means that neither commit nor finish_commit was called.
  EXPECT_TRUE(coord.calls.empty()) << "the coordinator decides nothing";
}

// The mark on node 5 is set beforehand as a witness: if begin_xct cleared the participant map or
// marked node 0 before it had its global id, the final check would not find exactly {5}.
TEST_F(SessionXct, AFailedBeginMakesNoMapEntry) {
  start(3);
  desc.mark_2pc(5);
  coord.fail_new_tid = true;
  session([&](tarvthread_t& t) {
    EXPECT_TRUE(t.begin_xct().is_error());
    EXPECT_EQ(t.xct(), nullptr);
  });
  EXPECT_EQ(marked(), std::vector<int>{5}) << "the participant map is untouched";
}

// The second case marks node 2 before node 1 and still expects 0, 1, 2, so the order handed to the
// coordinator must come from the map and not from the order of sending. Each name is a node number
// as 4 big-endian bytes, which the fake prints in hexadecimal: node 2 is 00000002.
TEST_F(SessionXct, ThreeNodesCommitThroughTheCoordinatorInNodeOrder) {
  start(3);
  struct Case {
    const char* what;
    std::vector<int> sent_to;  // nodes an operator went to
    std::string want;
  };
  // The fake's counter runs on from case to case, so the second transaction is g2; clearing
  // coord.calls does not reset it.
  const Case cases[] = {
      {"no operator sent: the coordinator's own node", {}, "commit g1 00000000"},
      {"operators on nodes 2 and 1", {2, 1}, "commit g2 00000000 00000001 00000002"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    coord.calls.clear();
    tid_t t;
    session([&](tarvthread_t& s) {
      SM_EXPECT_OK(s.begin_xct());
      ASSERT_NE(s.xct(), nullptr);
      EXPECT_TRUE(s.xct()->is_extern2pc());
      // Kept now because commit_xct detaches the transaction, after which the thread can no longer
      // be asked for it.
      t = s.xct()->tid();
      EXPECT_EQ(marked(), std::vector<int>{0});
      for (int n : c.sent_to) desc.mark_2pc(n);
      SM_EXPECT_OK(s.commit_xct());
      EXPECT_EQ(s.xct(), nullptr) << "detached for the subordinate";
    });
    EXPECT_EQ(coord.calls, std::vector<std::string>{c.want});
    EXPECT_TRUE(mapped(desc.xct_id)) << "the subordinate finds the branch through the map";
    (void)tids.remove(desc.xct_id, t);
    // The fake runs no protocol, so the local branch is still open after the commit. It is ended
    // here, or it would stay in the storage manager during the next case.
    end_left_behind(t);
  }
}

// The first script entry answers commit and the later ones answer finish_commit. A used-up script
// answers success, so a third retry in the first case would return 0 instead of stTIMEOUT and be
// noticed.
TEST_F(SessionXct, ATimedOutCommitIsFinishedFromTheLogAtMostTwice) {
  start(3);
  struct Case {
    const char* what;
    std::vector<uint32_t> script;  // commit, then each finish
    uint32_t result;
    int retries;
  };
  // Traced for the resolver case: commit times out, the first finish answers eDUPLICATE, which is
  // worth another try, and the second answers 0. That makes result 0 after 2 retries. fcNOTFOUND
  // instead ends the retries at once and leaves the time-out as the result, while eVOTEABORT is
  // passed on as the outcome.
  const Case cases[] = {
      {"times out three times", {stTIMEOUT, stTIMEOUT, stTIMEOUT}, stTIMEOUT, 2},
      {"the first retry commits", {stTIMEOUT, 0}, 0, 1},
      {"the decision was to abort", {stTIMEOUT, eVOTEABORT}, eVOTEABORT, 1},
      {"finished meanwhile", {stTIMEOUT, fcNOTFOUND}, stTIMEOUT, 1},
      {"a resolver still runs, then done", {stTIMEOUT, eDUPLICATE, 0}, 0, 2},
      {"no time-out", {eVOTEABORT}, eVOTEABORT, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    coord.calls.clear();
    // Replaces whatever is left of the previous script, so that each case starts with its own
    // answer to commit.
    coord.script.assign(c.script.begin(), c.script.end());
    tid_t t;
    w_rc_t rc;
    testing::internal::CaptureStderr();
    session([&](tarvthread_t& s) {
      SM_EXPECT_OK(s.begin_xct());
      t = s.xct()->tid();
      rc = s.commit_xct();
    });
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(rc.is_error() ? rc.err_num() : 0u, c.result);
    std::string lines;
    // The retries are numbered from 0 in the message: two of them print (0) and (1), and a case
    // without a time-out prints nothing.
    for (int i = 0; i < c.retries; ++i) {
      lines += "2pc commit timed out, retry commit (" + std::to_string(i) + ")\n";
    }
    EXPECT_EQ(err, lines);
    // The protocol runs once; every retry carries out the logged decision.
    ASSERT_FALSE(coord.calls.empty());
    // rfind with position 0 can match only at the start of the string, so this tests for a prefix.
    EXPECT_EQ(coord.calls[0].rfind("commit ", 0), 0u);
    EXPECT_EQ(coord.calls.size(), 1u + c.retries);
    for (size_t i = 1; i < coord.calls.size(); ++i)
      EXPECT_EQ(coord.calls[i].rfind("finish ", 0), 0u);
    (void)tids.remove(desc.xct_id, t);
    // Needed whatever result the script gave, a commit included: the answers are only numbers, and
    // no one has ended the local transaction.
    end_left_behind(t);
  }
}

TEST_F(SessionXct, AbortSendsAbortToEveryOtherNode) {
  start(3);
  gtid_t id;
  tid_t t;
  fake_catalog cat;
  desc.catObj = &cat;
  session([&](tarvthread_t& s) {
    SM_EXPECT_OK(s.begin_xct());
    id = desc.xct_id;
    t = s.xct()->tid();
    // Set by hand because begin_xct is called directly here, not through its wrapper. The check
    // for null after the session then shows that the abort cleared it.
    desc.xd = s.xct();
    desc.mark_2pc(2);  // node 1 took no part: it is told all the same
    SM_EXPECT_OK(s.abort_xct());
    EXPECT_EQ(s.xct(), nullptr);
  });
  EXPECT_EQ(desc.xd, nullptr);
  // The abort itself only flushes the catalog's cache. The clean-up belongs to the wrappers, whose
  // tests follow below.
  EXPECT_EQ(cat.calls, std::vector<std::string>{"flush abort"});
  EXPECT_FALSE(mapped(id));
  // Looking the transaction up by its id shows that it has really ended; a null s.xct() would also
  // be seen if it had merely been detached, as after a two-phase commit.
  env.run([&] { EXPECT_EQ(os_m::tid_to_xct(t), nullptr); });
  EXPECT_EQ(queued(cluster->ports[0]), 0) << "not to the coordinator's own node";
  for (int node : {1, 2}) {
    SCOPED_TRACE(node);
    ASSERT_EQ(queued(cluster->ports[node]), 1);
    const cluster_test::received m = take(cluster->ports[node]);
    ASSERT_EQ(m.bytes.size(), server_msg_t::fixed_size + 4);
    EXPECT_EQ(m.type(), tarv_op_t::ABORT);
    // The receiver's number is in the header, so the two messages differ: node 1 must find 1 here
    // and node 2 must find 2.
    EXPECT_EQ(w_be::load16(m.bytes.data() + 4), node) << "_to";
    EXPECT_EQ(m.u32(server_msg_t::off_xct_len), id.length());
    EXPECT_EQ(
        std::string(reinterpret_cast<const char*>(m.bytes.data()) + server_msg_t::off_xct_bytes,
                    id.length()),
        "g1");
  }
  EXPECT_TRUE(coord.calls.empty());
}

// The ABORT goes to every data server but the coordinator's node, and on a cluster of one that
// leaves no receiver.
TEST_F(SessionXct, OneNodeAbortSendsNothing) {
  start(1);
  session([&](tarvthread_t& s) {
    SM_EXPECT_OK(s.begin_xct());
    SM_EXPECT_OK(s.abort_xct());
  });
  EXPECT_FALSE(mapped(gtid_t("g1")));
  EXPECT_EQ(queued(cluster->ports[0]), 0);
}

TEST_F(SessionXct, WrappersKeepTheLocalTransactionAndReportFailures) {
  start(1);
  session([&](tarvthread_t& s) {
    EXPECT_EQ(tarv_begin_xct_1(), 0);
    EXPECT_EQ(desc.xd, s.xct());
    EXPECT_NE(desc.xd, nullptr);
    // A second begin: the storage manager refuses it, and says why.
    desc.em->Reset();
    // The refusal must not disturb the running transaction: desc.xd still has to equal s.xct()
    // afterwards, and the commit further down ends that same transaction.
    EXPECT_EQ(tarv_begin_xct_1(), tarvSM_ERROR);
    const std::string text = desc.em->GetInternalErrorString();
    EXPECT_NE(text.find("Error in call to storage manager."), std::string::npos) << text;
    EXPECT_NE(text.find("Storage Manager Error "), std::string::npos) << text;
    EXPECT_EQ(desc.xd, s.xct()) << "the attached transaction stays recorded";
    EXPECT_EQ(tarv_commit_xct_1(), 0);
    EXPECT_EQ(desc.xd, nullptr);
    // Nothing attached: both ends succeed and do nothing.
    desc.em->Reset();
    // A caller may thus end a transaction without first asking whether there is one. The error
    // text was reset just before, so its being empty afterwards shows that neither call recorded
    // an error.
    EXPECT_EQ(tarv_commit_xct_1(), 0);
    EXPECT_EQ(tarv_abort_xct_1(), 0);
    EXPECT_EQ(desc.xd, nullptr);
    EXPECT_STREQ(desc.em->GetInternalErrorString(), "");
  });
}

// The session catalog's clean-up runs before the transaction ends; when it
// fails the transaction stays attached, neither committed nor aborted.
TEST_F(SessionXct, WrappersCleanUpTheCatalogFirstAndKeepTheTransactionWhenItFails) {
  start(1);
  fake_catalog cat;
  desc.catObj = &cat;
  session([&](tarvthread_t& s) {
    // Each round begins a transaction, lets its end fail in the catalog and then ends it properly,
    // so the second round starts with nothing attached.
    for (bool commit : {true, false}) {
      SCOPED_TRACE(commit ? "commit" : "abort");
      cat.calls.clear();
      // Set before the begin, which succeeds all the same: beginning makes no recorded catalog
      // call, and the single "clean up" expected below comes from the end of the transaction.
      cat.fail_on = "clean up";
      EXPECT_EQ(tarv_begin_xct_1(), 0);
      xct_t* x = s.xct();
      // The catalog's own code is handed back, not tarvSM_ERROR, because the storage manager has
      // not been asked yet.
      EXPECT_EQ(commit ? tarv_commit_xct_1() : tarv_abort_xct_1(), tarvEXT_NOT_FOUND);
      EXPECT_EQ(cat.calls, std::vector<std::string>{"clean up"});
      EXPECT_EQ(s.xct(), x) << "kept";
      EXPECT_EQ(desc.xd, x);
      cat.fail_on.clear();
      EXPECT_EQ(commit ? tarv_commit_xct_1() : tarv_abort_xct_1(), 0);
      EXPECT_EQ(s.xct(), nullptr);
      EXPECT_EQ(desc.xd, nullptr);
    }
    // Without a transaction the catalog is not asked.
    cat.calls.clear();
    EXPECT_EQ(tarv_commit_xct_1(), 0);
    EXPECT_TRUE(cat.calls.empty());
  });
  // The catalog is a local of this test, while the descriptor lives on in the fixture.
  desc.catObj = nullptr;
}

// The commit coordinator of this process's commit service hands out the ids.
TEST_F(SessionXct, TheRealCoordinatorHandsOutTheGlobalIds) {
  start(1);
  // The fixture's fake installed itself when it was built; null puts the coordinator of the
  // process's own service handle back in its place.
  tarvthread_t::set_commit_service(nullptr);
  twopc_handle_t* h = PComm::twopc_handle();
  // The coordinator has to be running before the first begin, which asks it for an id.
  env.run([&] {
    SM_EXPECT_OK(h->start_coord(presumed_abort, env.lvid, cluster->comm()._ep_2pc, 5000));
  });
  gtid_t first, second;
  session([&](tarvthread_t& s) {
    SM_EXPECT_OK(s.begin_xct());
    first = desc.xct_id;
    SM_EXPECT_OK(s.commit_xct());
    SM_EXPECT_OK(s.begin_xct());
    second = desc.xct_id;
    SM_EXPECT_OK(s.abort_xct());
  });
  // The form of a real id is the coordinator's affair, so only what sessions depend on is checked:
  // an id is not empty and is not handed out twice.
  EXPECT_GT(first.length(), 0u);
  EXPECT_NE(first, second);
  // Ended before TearDown takes away the cluster, whose endpoint the coordinator was started with.
  env.run([&] { h->end_coord(); });
  tarvthread_t::set_commit_service(&coord);
}

// ---------------------------------------------------------------- statistics

class UpdateStats : public testing::Test {
 protected:
  void SetUp() override {
    initTypeSystem();
    BaseErrorManager::SetLookup(&bpthread_t::callers_error_manager);
    desc.catObj = &cat;
  }
  void TearDown() override { BaseErrorManager::SetLookup(nullptr); }
  // Queues an entry and gives it to the descriptor's queue; update_stats frees it. The returned
  // pointer is for filling in further fields and must not be used after update(). The fixed box is
  // what appears as "universe 1,2,3,4" in the recorded calls.
  stats_entry_t* entry(tarv_op_t::OpCode op, const char* rel, int32_t tuples, int32_t bytes) {
    auto* e = new stats_entry_t;
    e->opcode = op;
    EXPECT_TRUE(e->setName(rel));
    e->updateStats._objCnt = tuples;
    e->updateStats._bytesLoaded = bytes;
    e->updateUniverse = TarvRectangle(1, 2, 3, 4);
    desc.stats_queue.push_back(e);
    return e;
  }
  int update() {
    // Neither success nor an error the tests expect, so a body that never ran cannot pass for a
    // result.
    int r = -1;
    run_session(desc, [&](tarvthread_t& t) { r = t.update_stats(); });
    return r;
  }

  fake_catalog cat;
  ClientDesc desc{5};
};

TEST_F(UpdateStats, RowCountsAndCatalogCallsByOperation) {
  struct Case {
    const char* what;
    tarv_op_t::OpCode op;
    const char* rel;
    int32_t tuples, bytes;
    uint32_t rows;
    std::vector<std::string> calls;
  };
  // The row count is the size of the reported count without its sign: -5 gives 5. The catalog gets
  // the signed count, and for a delete the bytes are negated: -3 tuples and 60 bytes become "ext
  // emp -3 -60". Updates set the row count but leave the catalog alone. For a held temporary
  // relation a store or an insert is passed on, a delete is not.
  const Case cases[] = {
      {"a load", tarv_op_t::LOADFILE, "emp", 10, 400, 10, {"universe 1,2,3,4", "ext emp 10 400"}},
      {"a load into a temporary relation", tarv_op_t::LOADFILE, "x__QTMPF_3", 10, 400, 10, {}},
      {"a load of nothing", tarv_op_t::LOADFILE, "emp", 0, 0, 0, {}},
      {"a select", tarv_op_t::SELECT, "emp", 7, 70, 7, {}},
      // What a store, an insert or a delete wrote or removed is counted;
      // a delete reports the bytes it removed, which come off.
      {"a store", tarv_op_t::STORE, "emp", 7, 70, 7, {"ext emp 7 70"}},
      // A plan's own temporary relation is gone once it has run; the one a
      // view or a derived table was read into is still there, and the
      // statement around it plans with its counts.
      {"a store into a temporary relation", tarv_op_t::STORE, "x__QTMPF_3", 7, 70, 7, {}},
      {"a store into one held", tarv_op_t::STORE, "x__QTMPF_4", 7, 70, 7, {"ext x__QTMPF_4 7 70"}},
      {"an insert into it", tarv_op_t::INSERT, "x__QTMPF_4", 1, 24, 1, {"ext x__QTMPF_4 1 24"}},
      {"a delete from it", tarv_op_t::REMOVE, "x__QTMPF_4", -1, 24, 1, {}},
      {"an indexed store", tarv_op_t::IDXSTORE, "emp", 2, 20, 2, {"ext emp 2 20"}},
      {"an insert", tarv_op_t::INSERT, "emp", 1, 24, 1, {"ext emp 1 24"}},
      {"a delete reported as -5", tarv_op_t::IDXDELETE, "emp", -5, 0, 5, {"ext emp -5 0"}},
      {"a delete by predicate", tarv_op_t::REMOVE, "emp", -3, 60, 3, {"ext emp -3 -60"}},
      {"a removal", tarv_op_t::DELETERID, "emp", -2, 0, 2, {"ext emp -2 0"}},
      {"a delete of nothing", tarv_op_t::REMOVE, "emp", 0, 0, 0, {}},
      {"an update keeps the count", tarv_op_t::UPDATE, "emp", 4, 0, 4, {}},
      {"an index update, negative", tarv_op_t::IDXUPDATE, "emp", -3, 0, 3, {}},
      {"an index update, positive", tarv_op_t::IDXUPDATE, "emp", 4, 0, 4, {}},
      {"a moving update", tarv_op_t::DELAYED_UPDATE, "emp", -6, -60, 6, {}},
      {"a moving update by object id", tarv_op_t::DELAYED_UPDATERID, "emp", 1, -10, 1, {}},
      {"a file made", tarv_op_t::CREATEFILE, "emp", 9, 9, 1234, {}},
  };
  // The fake answers extentExists from this set without recording it, so the question itself never
  // shows up in the expected calls.
  cat.held = {"x__QTMPF_4"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    cat.calls.clear();
    // A value no entry reports, which tells "set to 0" from "not touched": a load of nothing must
    // give 0, while CREATEFILE must leave 1234.
    desc.row_count = 1234;
    entry(c.op, c.rel, c.tuples, c.bytes);
    EXPECT_EQ(update(), 0);
    EXPECT_EQ(desc.row_count, c.rows);
    EXPECT_EQ(cat.calls, c.calls);
    EXPECT_TRUE(desc.stats_queue.empty());
  }
}

// The arrays run in parallel, one slot for each indexed attribute. The number is first turned into
// a name by getAttrRec (4 becomes a4), then the type decides: the integer stores minimum, maximum
// and unique count, the string only its unique count, and the point its unique count and then its
// box.
TEST_F(UpdateStats, AnIndexBuildStoresEachAttributesStatistics) {
  stats_entry_t* e = entry(tarv_op_t::BUILDINDEX, "emp", 3, 30);
  e->numIndexedAttrs = 3;
  e->indexedAttrs = {4, 7, 9};
  e->indexedAttrType = {AdtInfo::AttrType(AdtInfo::_Int4Adt),
                        AdtInfo::AttrType(AdtInfo::_StringAdt),
                        AdtInfo::AttrType(AdtInfo::_PointAdt)};
  e->updateUnivs = {TarvRectangle(), TarvRectangle(), TarvRectangle(0, 0, 8, 9)};
  MinMaxVal lo, hi;
  lo.Set(-1);
  hi.Set(99);
  e->updateMins = {lo, MinMaxVal(), MinMaxVal()};
  e->updateMaxs = {hi, MinMaxVal(), MinMaxVal()};
  e->updateUnis = {11, 12, 13};
  desc.row_count = 77;
  EXPECT_EQ(update(), 0);
  EXPECT_EQ(cat.calls, (std::vector<std::string>{"attr emp 4", "minmax emp a4 -1 99 11",
                                                 "attr emp 7", "unique emp a7 12", "attr emp 9",
                                                 "unique emp a9 13", "box emp a9 0,0,8,9"}));
  EXPECT_EQ(desc.row_count, 77u) << "an index build counts no rows";
  // Without indexed attributes it changes nothing.
  cat.calls.clear();
  entry(tarv_op_t::BUILDINDEX, "emp", 3, 30);
  EXPECT_EQ(update(), 0);
  EXPECT_TRUE(cat.calls.empty());
}

// An index build reports no tuples or bytes: its statistics are stored all
// the same, but not those of a temporary relation's index.
TEST_F(UpdateStats, AnIndexBuildOfNoCountsStoresItsStatistics) {
  for (const char* rel : {"emp", "t__QTMPF_1"}) {
    SCOPED_TRACE(rel);
    cat.calls.clear();
    // Zero tuples and bytes keep a load from calling the catalog, but must not do so for an index
    // build.
    stats_entry_t* e = entry(tarv_op_t::BUILDINDEX, rel, 0, 0);
    e->numIndexedAttrs = 1;
    e->indexedAttrs = {2};
    e->indexedAttrType = {AdtInfo::AttrType(AdtInfo::_StringAdt)};
    e->updateUnivs = {TarvRectangle()};
    e->updateMins = {MinMaxVal()};
    e->updateMaxs = {MinMaxVal()};
    e->updateUnis = {6};
    EXPECT_EQ(update(), 0);
    EXPECT_EQ(cat.calls, std::string(rel) == "emp"
                             ? (std::vector<std::string>{"attr emp 2", "unique emp a2 6"})
                             : std::vector<std::string>{});
  }
}

// A load feeds the store of its relation and both report the tuples: the
// load counts them, with the box it read; a store of another relation in
// the same plan counts its own.
TEST_F(UpdateStats, AStoreFedByALoadOfItsRelationCountsNothingMore) {
  entry(tarv_op_t::LOADFILE, "emp", 10, 400);
  entry(tarv_op_t::STORE, "emp", 10, 400);
  entry(tarv_op_t::STORE, "dept", 3, 30);
  EXPECT_EQ(update(), 0);
  EXPECT_EQ(cat.calls,
            (std::vector<std::string>{"universe 1,2,3,4", "ext emp 10 400", "ext dept 3 30"}));
  cat.calls.clear();
  // Whether a relation was loaded is judged from the entries of one call. The load counted above
  // has left the queue, so the same store now counts for itself.
  entry(tarv_op_t::STORE, "emp", 10, 400);
  EXPECT_EQ(update(), 0);
  EXPECT_EQ(cat.calls, std::vector<std::string>{"ext emp 10 400"}) << "no load in this plan";
}

// The count claims two attributes and the array holds one. The entry is refused before the catalog
// is asked anything, even about attribute 4, which is there, so no statistics are half stored.
TEST_F(UpdateStats, ArraysShorterThanTheirCountAreRefused) {
  stats_entry_t* e = entry(tarv_op_t::BUILDINDEX, "emp", 3, 30);
  e->numIndexedAttrs = 2;
  e->indexedAttrs = {4};
  EXPECT_EQ(update(), tarvCORRUPT_ARG_DATA);
  EXPECT_TRUE(cat.calls.empty());
}

// The first call applies "a" (row count 1), fails on "b" and frees it, and leaves "c" queued. The
// second call goes on with "c" and sets the row count to 8, so a failed entry is not met again.
TEST_F(UpdateStats, AnUnknownCodeStopsWithItsErrorAndKeepsWhatFollows) {
  entry(tarv_op_t::SELECT, "a", 1, 1);
  entry(tarv_op_t::COMMIT, "b", 1, 1);
  entry(tarv_op_t::SELECT, "c", 8, 1);
  EXPECT_EQ(update(), tarvINVALID_OPCODE);
  EXPECT_EQ(desc.row_count, 1u);
  ASSERT_EQ(desc.stats_queue.size(), 1u);
  EXPECT_STREQ(desc.stats_queue.front()->resultExtentName, "c");
  EXPECT_NE(
      std::string(desc.em->GetInternalErrorString()).find("Trying to start unknown operator."),
      std::string::npos);
  EXPECT_EQ(update(), 0);
  EXPECT_EQ(desc.row_count, 8u);
}

TEST_F(UpdateStats, AFailingCatalogCallIsReturnedWithATrace) {
  // fail_on is matched as a prefix; the blank keeps it from also matching the "extent" lines of
  // getExtentRec.
  cat.fail_on = "ext ";
  entry(tarv_op_t::LOADFILE, "emp", 10, 400);
  entry(tarv_op_t::LOADFILE, "dept", 2, 20);
  EXPECT_EQ(update(), tarvEXT_NOT_FOUND);
  // The universe was extended before the extent statistics failed, and that step is not taken back
  // by update_stats.
  EXPECT_EQ(cat.calls, (std::vector<std::string>{"universe 1,2,3,4", "ext emp 10 400"}));
  ASSERT_EQ(desc.stats_queue.size(), 1u) << "the failing entry is discarded, the next kept";
  EXPECT_NE(std::string(desc.em->GetInternalErrorString()).find("called at tarvthread.cpp"),
            std::string::npos)
      << desc.em->GetInternalErrorString();
  cat.fail_on.clear();
  EXPECT_EQ(update(), 0);
  EXPECT_EQ(desc.row_count, 2u);
}

// The load's entry is freed along with its error, so the second call sees only the select, which
// sets the row count without needing the catalog.
TEST_F(UpdateStats, ALoadWithoutACatalogIsAnError) {
  desc.catObj = nullptr;
  entry(tarv_op_t::LOADFILE, "emp", 10, 400);
  EXPECT_EQ(update(), tarvDB_NOT_OPEN);
  entry(tarv_op_t::SELECT, "emp", 3, 3);
  EXPECT_EQ(update(), 0) << "a select needs no catalog";
  EXPECT_EQ(desc.row_count, 3u);
}

}  // namespace
