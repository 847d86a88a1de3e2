// The fetch node read from plan text on a scratch catalog: the fetch under
// its multiplexer over the relation's placeholder, the counts and ids it
// takes, a sorted relation read through its base relation, and the right
// to read: refused without SELECT, allowed after a grant, and never for
// another user's read of the password hashes.
#include "fetch_nodes.h"

#include <gtest/gtest.h>

#include <string>

#include "access/cat_users.h"
#include "access/fetch_object.h"
#include "access/fetch_relation.h"
#include "access/multiplex_fetch.h"
#include "access/privileges.h"
#include "error_table.h"
#include "framework/session_access.h"
#include "plan_session.h"
#include "records/sort_rec.h"

namespace {

using catalog_testing::internalText;
using catalog_testing::resetErrors;

// Every slot is held by one client, under generation 7.
class SevenLookup : public ClientLookup {
 public:
  QV_Comm_t* find(int32_t, uint32_t) override { return nullptr; }
  bool generationOf(int32_t, uint32_t& generation) override {
    generation = 7;
    return true;
  }
};

class FetchNodes : public operators_testing::PlanSession {
 protected:
  void SetUp() override {
    PlanSession::SetUp();
    saved = ClientLookup::install(&lookup);
  }
  void TearDown() override {
    ClientLookup::install(saved);
    PlanSession::TearDown();
  }
  // The operator a full plan of the nodes given leaves, or null.
  RealOperator* planned(NewScheduler& s, const std::string& nodes, int want = 0) {
    EXPECT_EQ(schedule(s, "EMPTY_HEADER " + nodes + " END_OF_PLAN"), want) << internalText();
    return s.pending.FirstElement();
  }
  static constexpr const char* kNullOid = "65535.65535.0.4294967295.4294967295.-1";

  SevenLookup lookup;
  ClientLookup* saved = nullptr;
};

TEST_F(FetchNodes, ARelationIsFetchedFromTheStartThroughItsMultiplexer) {
  onSession([&](SessionCatalog&) {
    for (const std::string& count : std::initializer_list<std::string>{
             "0", std::string("1 ") + kNullOid,
             std::string("1 65535 / 65535 / 0 / 4294967295 : 4294967295 , -1")}) {
      SCOPED_TRACE(count);
      NewScheduler s;
      RealOperator* top = planned(s, "heapfile R fetchRelation R " + count);
      ASSERT_NE(top, nullptr);
      ASSERT_EQ(top->myOpCode(), tarv_op_t::MULTIPLEX_FETCH_RELATION);
      auto* m = static_cast<MultiplexFetchRelation*>(top);
      EXPECT_STREQ(m->outputName, "R");
      EXPECT_EQ(m->clientHandle, -1);  // the fixture's client has no socket
      EXPECT_EQ(m->clientGeneration, 7u);
      ASSERT_NE(top->input(0), nullptr);
      EXPECT_EQ(top->input(0)->myOpCode(), tarv_op_t::FETCH_RELATION);
      ASSERT_NE(top->input(0)->input(0), nullptr);
      EXPECT_EQ(top->input(0)->input(0)->myOpCode(), tarv_op_t::HEAP_FILE);
      EXPECT_TRUE(s.tmpNames.Length() == 0);
    }
  });
}

TEST_F(FetchNodes, CountsThatNoPartitioningBacksAreRefused) {
  onSession([&](SessionCatalog&) {
    const std::string oid = "0.1.2.3.4.5";
    const struct {
      std::string count;
      int rc;  // -1: the id reader's own error
    } cases[] = {
        {"2 " + oid + " " + oid, tarvCORRUPT_ASCII_PLAN},
        {"x", tarvCORRUPT_ASCII_PLAN},
        {"-1", tarvCORRUPT_ASCII_PLAN},
        {"4294967296", tarvCORRUPT_ASCII_PLAN},
        {"4000000000", tarvCORRUPT_ASCII_PLAN},
        {std::string(80, '1'), tarvCORRUPT_ASCII_PLAN},
        {"", tarvCORRUPT_ASCII_PLAN},
        {"1 0.1.2", -1},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.count);
      NewScheduler s;
      const int rc = schedule(s, "EMPTY_HEADER heapfile R fetchrelation R " + c.count);
      if (c.rc == -1) {
        EXPECT_NE(rc, 0);
      } else {
        EXPECT_EQ(rc, c.rc) << internalText();
      }
      EXPECT_EQ(s.pending.Length(), 0);
      resetErrors();
    }
    // One id per partition is a resume: R has one partition.
    NewScheduler s;
    ASSERT_NE(planned(s, "heapfile R fetchrelation R 1 " + oid), nullptr);
  });
}

TEST_F(FetchNodes, ASortedRelationIsReadThroughItsBaseRelation) {
  onSession([&](SessionCatalog& f) {
    relation(f, "S", {{"A", AdtInfo::_Int4Adt}, {"B", AdtInfo::_Int4Adt}});
    SortRec sort;
    sort.SetNumAttr(1);
    ASSERT_TRUE(sort.SetSortAttr(0, "A", ASCENDING));
    sort.SetBaseRelName("R");
    ASSERT_EQ(f.setSortInfo("S", sort), 0) << internalText();
    NewScheduler s;
    RealOperator* top = planned(s, "heapfile S fetchrelation S 0");
    ASSERT_NE(top, nullptr);
    EXPECT_STREQ(top->outputName, "S");
    EXPECT_STREQ(top->input(0)->input(0)->outputName, "R");
  });
}

TEST_F(FetchNodes, AnotherUsersFetchNeedsSelectAndNeverReadsThePasswordHashes) {
  onSession([&](SessionCatalog& f) {
    ASSERT_EQ(CatUsers::Create("bob", "pw"), 0) << internalText();
    // Where the password hashes lie: physical device 0, disk 0 of node 0.
    CdevicesInfo d;
    d.set_vol(0);
    d.set_name("disk0");
    d.set_size(1000);
    d.set_nodeId(0);
    d.set_offset(0);
    d.InitNullFields();
    ASSERT_EQ(A::ops(*f.GetNewCatalog()).insert(d, GlobalCatName), 0) << internalText();
    ClientDesc* client = sessionDescriptor();
    ASSERT_NE(client, nullptr);
    auto fetch = [&](const char* relation) {
      NewScheduler s;
      const std::string r = relation;
      const int rc =
          schedule(s, "EMPTY_HEADER heapfile " + r + " fetchrelation " + r + " 0 END_OF_PLAN");
      const std::string text = BaseErrorManager::MyErrorManager()->GetExplanation();
      resetErrors();
      return std::make_pair(rc, text);
    };
    ASSERT_TRUE(client->SetAuthId("BOB"));
    const auto refused = fetch("R");
    EXPECT_NE(refused.first, 0);
    EXPECT_EQ(refused.second, "No permissions to SELECT from relation 'R'\n");
    ASSERT_TRUE(client->SetAuthId(catalog_testing::kRelationOwner));
    ASSERT_EQ(CatPrivileges::Grant("BOB", "R", "SELECT", false), 0) << internalText();
    ASSERT_TRUE(client->SetAuthId("BOB"));
    EXPECT_EQ(fetch("R").first, 0);
    ASSERT_TRUE(client->SetAuthId(CatUsers::kAdministrator));
    ASSERT_EQ(CatPrivileges::Grant("BOB", "SYS_AUTHENTICATE", "SELECT", false), 0)
        << internalText();
    EXPECT_EQ(fetch("SYS_AUTHENTICATE").first, 0);
    ASSERT_TRUE(client->SetAuthId("BOB"));
    const auto hashes = fetch("SYS_AUTHENTICATE");
    EXPECT_NE(hashes.first, 0);
    EXPECT_EQ(hashes.second, "No permissions to SELECT from relation 'SYS_AUTHENTICATE'\n");
    ASSERT_TRUE(client->SetAuthId(catalog_testing::kRelationOwner));
  });
}

}  // namespace

namespace {

// "fetchObject id": the master fetch on the coordinator over the fetch of
// the one object, whose id reads alike whatever separators stand between
// its numbers; an id that cannot be read is its read's error, and a session
// without a client in the table gets no operator.
TEST_F(FetchNodes, AnObjectIsFetchedByItsIdThroughTheMasterFetch) {
  onSession([&](SessionCatalog&) {
    for (const char* id : {"2.0.1.12.7.3", " 2 / 0 / 1 / 12 : 7 , 3"}) {
      SCOPED_TRACE(id);
      NewScheduler s;
      RealOperator* top = planned(s, std::string("fetchObject ") + id);
      ASSERT_NE(top, nullptr);
      ASSERT_EQ(top->myOpCode(), tarv_op_t::FETCH_OBJECT_MASTER);
      auto* master = static_cast<MasterFetchObject*>(top);
      EXPECT_EQ(master->clientGeneration, 7u);
      ASSERT_NE(top->input(0), nullptr);
      ASSERT_EQ(top->input(0)->myOpCode(), tarv_op_t::FETCH_OBJECT);
      const TV_Oid& oid = static_cast<FetchObject*>(top->input(0))->objectId();
      EXPECT_EQ(oid.file.disk.node, 2);
      EXPECT_EQ(oid.file.disk.disk, 0);
      EXPECT_EQ(oid.file.vol, 1);
      EXPECT_EQ(oid.file.store, 12u);
      EXPECT_EQ(oid.page, 7u);
      EXPECT_EQ(oid.slot, 3);
    }
    {
      NewScheduler s;
      EXPECT_NE(schedule(s, "EMPTY_HEADER fetchObject 2.0.x.12.7.3 END_OF_PLAN"), 0);
      EXPECT_EQ(s.pending.FirstElement(), nullptr);
    }
    ClientLookup::install(nullptr);
    {
      NewScheduler s;
      EXPECT_EQ(schedule(s, "EMPTY_HEADER fetchObject 2.0.1.12.7.3 END_OF_PLAN"), tarvFAILURE);
      EXPECT_EQ(s.pending.FirstElement(), nullptr);
    }
    ClientLookup::install(&lookup);
  });
}

}  // namespace
