// The plan placeholders on a scratch system catalog: a stored relation's
// tuple count reported to the session, its placement and partitioning for
// the operators around it; an index always temporary; a result relation
// placed and split as stored when permanent and left free when temporary;
// what the scheduler and the data servers never get of them.
#include "framework/plan_placeholders.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "client_desc.h"
#include "facade/session_catalog.h"
#include "local/operator_factory.h"
#include "probe_operators.h"
#include "relation_fixture.h"
#include "valise.h"

namespace {

using catalog_testing::internalText;
using catalog_testing::resetErrors;
using operators_testing::disksOf;
using operators_testing::FixedPort;
using operators_testing::ProbeOperator;
using operators_testing::probeSeen;

// The operators take their catalog from the calling thread's session, not from an argument, so
// each test runs its checks inside onSession, on one freshly made relation R. relationR writes the
// facts (count, device, partitioning), and expectR and expectSplitOnB state what the placeholders
// must read back from them. A change to R's definition has to be carried into both.
class Placeholders : public catalog_testing::RelationDefinitionTest {
 protected:
  // Runs body on a client session whose catalog is a facade open on the
  // fixture's database, in a transaction aborted at the end. R holds 1,000
  // tuples of A and B, hash partitioned on B over the two data disks.
  void onSession(const std::function<void(SessionCatalog&, ClientDesc&)>& body) {
    onFacade([&](SessionCatalog& f, NewCatalog&) {
      relationR(f);
      ClientDesc* client = dynamic_cast<ClientDesc*>(bpthread_t::me()->cd);
      ASSERT_NE(client, nullptr);
      // From here on the placeholders' catalog lookups go to f, which already holds R.
      client->catObj = &f;
      body(f, *client);
      // An ASSERT that fails inside body returns from body alone, so this line still runs and the
      // descriptor keeps no pointer to a facade that ends with the test.
      client->catObj = nullptr;
    });
  }
  static void relationR(SessionCatalog& f) {
    using T = AdtInfo;
    const std::vector<AttrDesc> attrs = {catalog_testing::attrDesc("A", T::_Int4Adt, 4, true),
                                         catalog_testing::attrDesc("B", T::_Int4Adt, 4, true)};
    ASSERT_EQ(f.createExtent("R", 2, attrs.data(), false), 0) << internalText();
    Statistics loaded;
    // HeapFile must report these 1,000 tuples to the session. The 16,000 bytes make 16 per tuple,
    // which agrees with B at offset 12 and 4 bytes long.
    loaded._objCnt = 1000;
    loaded._bytesLoaded = 16000;
    ASSERT_EQ(f.updateExtStats("R", loaded), 0) << internalText();
    // A device of disk 1 on both nodes.
    const int location[] = {static_cast<int>(vol_map_t::bit(1)),
                            static_cast<int>(vol_map_t::bit(1))};
    // The device row ties kDevice to actual disks. It goes straight into the catalog beneath the
    // facade, and its location holds one disk bitmap per node, here bit 1 for both.
    CvdevicesInfo v;
    v.set_name("R_DEV");
    v.set_vdId(kDevice);
    v.set_subCount(0);
    v.set_strategy("HORIZONTAL");
    v.set_parts(BaseCatalogInfo::InitInt4OneDArray(0, nullptr));
    v.set_location(BaseCatalogInfo::InitInt4OneDArray(2, location));
    ASSERT_EQ(A::ops(*f.GetNewCatalog()).insert(v, GlobalCatName), 0) << internalText();
    // Two partitions match the device's two disks, one on each node. The HASH on B is what
    // expectSplitOnB looks for later.
    PartRec rec(tarv_op_t::HASH, "B");
    rec.numParts = 2;
    rec.vdId = kDevice;
    ASSERT_EQ(f.setPartitionInfo("R", rec), 0) << internalText();
  }
  // One inner list per node: disk 1 on node 0 and disk 1 on node 1, so two instances in all.
  static void expectR(const Placement& p) {
    EXPECT_EQ(disksOf(p, 2), (std::vector<std::vector<int>>{{1}, {1}}));
    EXPECT_EQ(p.count, 2u);
    EXPECT_EQ(p.vdId, kDevice);
  }
  // B, the second 4-byte attribute after the header, hashed.
  static void expectSplitOnB(const SplitPolicy& s) {
    EXPECT_EQ(s.code, tarv_op_t::HASH);
    // An ASSERT and not an EXPECT, because the next line dereferences the attribute.
    ASSERT_NE(s.expr.attr(), nullptr);
    // A fills bytes 8 to 11, so B starts at 12; an offset of 8 would mean the split was built on
    // A.
    EXPECT_EQ(s.expr.attr()->offset(), 12);
  }

  // The device row, the partition record and the expected placement must all carry this one
  // number.
  static constexpr int kDevice = 10100;
  // scope is built from port, so port has to be declared before it.
  FixedPort port{2, 2};
  ClusterPortScope scope{port};
};

TEST_F(Placeholders, AHeapFileReportsTheRelationsCountAndStandsWhereItLies) {
  onSession([&](SessionCatalog&, ClientDesc& client) {
    HeapFile heap;
    ASSERT_EQ(heap.initialize(char_array_t("R", "")), 0) << internalText();
    EXPECT_EQ(client.row_count, 1000u) << "before the plan runs";
    EXPECT_STREQ(heap.outputName.data, "R");
    EXPECT_FALSE(heap.tempOutput);
    EXPECT_EQ(heap.numOfInputs(), 0);
    EXPECT_EQ(heap.input(0), nullptr);
    expectSplitOnB(heap.outputSplit());
    // Starts as the opposite of the expected answer, so that only a call that really sets it can
    // pass.
    bool fixed = false;
    Placement p;
    ASSERT_EQ(heap.placementRequirement(fixed, p), 0) << internalText();
    EXPECT_TRUE(fixed);
    expectR(p);
  });
}

TEST_F(Placeholders, AHeapFileOverAMissingRelationFailsAndLeavesTheCount) {
  onSession([&](SessionCatalog&, ClientDesc& client) {
    // 7 is neither 0 nor R's 1,000, so both a cleared count and a wrongly reported one would show.
    client.row_count = 7;
    HeapFile heap;
    EXPECT_NE(heap.initialize(char_array_t("NOPE", "")), 0);
    EXPECT_EQ(client.row_count, 7u);
    // The trace names the caller's file, not the shared helper's.
    EXPECT_NE(internalText().find("called at plan_placeholders.cpp:"), std::string::npos)
        << internalText();
    // The expected refusal has left its text among the recorded errors; it is cleared so that it
    // does not outlive the body.
    resetErrors();
  });
}

TEST_F(Placeholders, AnIndexIsAlwaysTemporaryAndStandsWithItsRelation) {
  onSession([&](SessionCatalog&, ClientDesc& client) {
    Index index;
    EXPECT_STREQ(index.indexName.data, "");
    ASSERT_EQ(index.initialize(char_array_t("R", ""), char_array_t("R_B_IDX", "")), 0)
        << internalText();
    EXPECT_TRUE(index.tempOutput);
    EXPECT_STREQ(index.outputName.data, "R");
    EXPECT_STREQ(index.indexName.data, "R_B_IDX");
    EXPECT_EQ(client.row_count, 0u) << "only a HeapFile reports a count";
    expectSplitOnB(index.outputSplit());
    bool fixed = false;
    Placement p;
    ASSERT_EQ(index.placementRequirement(fixed, p), 0) << internalText();
    EXPECT_TRUE(fixed);
    expectR(p);
  });
}

// Each case runs a result relation through its whole life: initialize, placement, the split asked
// of the input, the reported output, and the release of the input.
TEST_F(Placeholders, AResultRelationIsPlacedAndSplitAsStoredOnlyWhenPermanent) {
  struct Case {
    const char* relation;
    bool temporary;
    bool produced;
  };
  const Case cases[] = {
      {"R", false, true},            // the result-delivery node's
      {"__QTMPF_1_1", true, false},  // an update node's
      {"__QTMPF_1_2", false, true},  // temporary by its name, whatever the flag
  };
  onSession([&](SessionCatalog&, ClientDesc&) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.relation);
      // Stands for the catalog's verdict, not for the flag: the third case passes temporary as
      // false, yet its relation counts as temporary, while tempOutput still repeats the flag.
      const bool permanent = c.relation[0] == 'R';
      // Reset for each case, so that the delete count at the end belongs to this case's input
      // alone.
      probeSeen() = {};
      // A bare pointer, because initialize hands it to the result; the inner block ends the
      // result's life before the deletes are counted.
      auto* input = new ProbeOperator(tarv_op_t::STORE);
      {
        FinalResult result;
        ASSERT_EQ(result.initialize(input, char_array_t(c.relation, ""), c.temporary, c.produced),
                  0)
            << internalText();
        EXPECT_EQ(result.input(0), input);
        EXPECT_EQ(result.tempOutput, c.temporary);
        EXPECT_EQ(result.producesOutput, c.produced);

        // Preset to the wrong answer in both directions, so a placementRequirement that left fixed
        // alone would fail in every case.
        bool fixed = !permanent;
        Placement p;
        ASSERT_EQ(result.placementRequirement(fixed, p), 0) << internalText();
        EXPECT_EQ(fixed, permanent);
        SplitPolicy policy;
        // RR is a marker: a permanent relation must replace it with HASH, a temporary one must
        // leave it.
        policy.code = tarv_op_t::RR;
        EXPECT_EQ(result.inputRequiresSplit(0, policy), permanent);
        if (permanent) {
          expectR(p);
          expectSplitOnB(policy);
          expectSplitOnB(result.outputSplit());
        } else {
          EXPECT_EQ(p.count, 0u);
          EXPECT_EQ(policy.code, tarv_op_t::RR) << "the input's split is left as it was";
          EXPECT_EQ(result.outputSplit().code, tarv_op_t::DONT_CARE_PARTITIONING)
              << "the output split as constructed";
        }
        // The name is compared only when the output is reported; otherwise the return value alone
        // is checked.
        char_array_t name("untouched", "");
        EXPECT_EQ(result.producedOutput(name), c.produced);
        if (c.produced) {
          EXPECT_STREQ(name.data, c.relation);
        }
      }
      EXPECT_EQ(probeSeen().deletes, 1) << "the result owns its input";
    }
  });
}

TEST_F(Placeholders, APermanentResultWhosePartitioningCannotBeReadStillAsksForASplit) {
  onSession([&](SessionCatalog&, ClientDesc&) {
    // Not initialized first, since initialize would fail on this name; setting outputName is
    // enough for inputRequiresSplit to do its lookups.
    FinalResult result;
    // Not a relation of the catalog: its temporary test answers permanent.
    result.outputName = "GONE";
    SplitPolicy policy;
    policy.code = tarv_op_t::RR;
    EXPECT_TRUE(result.inputRequiresSplit(0, policy));
    EXPECT_EQ(policy.code, tarv_op_t::RR) << "the policy is left";
    EXPECT_NE(internalText(), "") << "the catalog's refusal is recorded";
    resetErrors();
    // produced is passed as true, so the false checked next shows that initialize stopped before
    // taking it over.
    EXPECT_NE(result.initialize(nullptr, char_array_t("GONE", ""), false, true), 0);
    EXPECT_FALSE(result.producesOutput) << "a failed initialize does not report the output";
    resetErrors();
  });
}

TEST_F(Placeholders, NoPlaceholderIsScheduledShippedOrBuiltOnADataServer) {
  onSession([&](SessionCatalog&, ClientDesc&) {
    // None of the three is initialized: the answers below depend on the class alone, not on a
    // relation.
    HeapFile heap;
    Index index;
    FinalResult result;
    // Called through the base pointer, as the scheduler sees operators, so the overrides are what
    // is tested.
    for (RealOperator* op : std::initializer_list<RealOperator*>{&heap, &index, &result}) {
      SCOPED_TRACE(tarv_op_t::name(op->myOpCode()));
      EXPECT_FALSE(op->isSchedulable());
      EXPECT_TRUE(op->requiresOutputToDisk());
      Valise v;
      EXPECT_EQ(op->pack(v), 0);
      EXPECT_EQ(v.size(), 0u) << "nothing to ship";
      // An empty message: start must return 0 without trying to read a field from it.
      Valise none;
      EXPECT_EQ(op->start(none), 0);
      EXPECT_EQ(makeOperator(op->myOpCode()), nullptr) << "a data server never makes one";
    }
    EXPECT_EQ(heap.myOpCode(), tarv_op_t::HEAP_FILE);
    EXPECT_EQ(index.myOpCode(), tarv_op_t::INDEX);
    EXPECT_EQ(result.myOpCode(), tarv_op_t::FINAL_RESULT);
    // The two stored relations have no inputs and keep the base's false; the result relation alone
    // answers true.
    EXPECT_FALSE(heap.requiresInputOnDisk(0));
    EXPECT_FALSE(index.requiresInputOnDisk(0));
    EXPECT_TRUE(result.requiresInputOnDisk(0));
    EXPECT_EQ(result.numOfInputs(), 1);
  });
}

}  // namespace
