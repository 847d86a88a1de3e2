// The scheduler's removal of a user-defined function on a scratch system
// catalog of three nodes on two machines: the lone RemoveUDF reaches one
// disk of every physical node, and the scheduler's own state is untouched.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <vector>

#include "access/select.h"
#include "access/udf_install.h"
#include "admission.h"
#include "catalog_session.h"
#include "records/catalog_tables.h"
#include "schedule/new_scheduler.h"
#include "scripted_port.h"
#include "tuple_processor.h"
#include "valise.h"
#include "w_endian.h"

namespace {

using catalog_testing::internalText;
using operators_testing::ScriptedPort;
using operators_testing::ScriptedWorld;

class UdfDistribution : public operators_testing::CatalogSessionTest {
 protected:
  void SetUp() override {
    CatalogSessionTest::SetUp();
    useCluster(3, disks);
    world = std::make_unique<ScriptedWorld>(3, 3);
  }
  void TearDown() override {
    world.reset();
    CatalogSessionTest::TearDown();
  }
  // body on a session with the cluster's devices in its catalog and the
  // scripted world's endpoints as its own.
  void onCluster(const std::function<void()>& body) {
    onSession([&](SessionCatalog&, NewCatalog& c) {
      standardDevices(c, {{0, "alpha"}, {1, "beta"}, {2, "beta"}}, disks);
      bpthread_t* me = bpthread_t::me();
      W_COERCE(world->self.acquire());
      W_COERCE(world->control.acquire());
      me->epSelf = world->self;
      me->epControl = world->control;
      body();
      me->epSelf = Endpoint();
      me->epControl = Endpoint();
    });
  }
  // Node 0: disks 0 (the catalog's) and 1; node 1: disks 0 and 2; node 2,
  // on node 1's machine: disk 1.
  static inline const std::vector<Disk> disks = {
      {0, 0, 0, true}, {1, 0, 1, false}, {2, 1, 0, false}, {3, 1, 2, false}, {4, 2, 1, false}};

  std::unique_ptr<ScriptedWorld> world;
};

TEST_F(UdfDistribution, RemovalReachesEveryPhysicalNode) {
  onCluster([&] {
    NewScheduler s;
    s.resultName = "KEPT";
    ASSERT_EQ(s.removeUDF(char_array_t("REL", ""), 0, char_array_t("area", "")), 0)
        << internalText();
    EXPECT_TRUE(s.trees.IsEmpty());
    EXPECT_STREQ(s.resultName, "KEPT");
  });
  ScriptedPort& port = *world->port;
  std::set<int> nodes;
  for (const ScriptedPort::sent_t& m : port.sends) {
    nodes.insert(m.node);
    ASSERT_GE(m.bytes.size(), 4u);
  }
  EXPECT_EQ(nodes, (std::set<int>{0, 1})) << "one machine, one instance";
  for (const auto& i : port.instances) {
    EXPECT_EQ(i.code, tarv_op_t::REMOVE_UDF);
    EXPECT_TRUE(i.done);
  }
  EXPECT_EQ(port.instances.size(), 2u);
}

TEST_F(UdfDistribution, AFunctionNameWithASlashIsRefusedBeforeAnythingIsSent) {
  onCluster([&] {
    NewScheduler s;
    EXPECT_EQ(s.removeUDF(char_array_t("REL", ""), 0, char_array_t("../area", "")), tarvBAD_PARAMS);
    EXPECT_EQ(s.distributeUDF(char_array_t("REL", ""), 0, char_array_t("a/b", "")), tarvBAD_PARAMS);
    EXPECT_TRUE(s.trees.IsEmpty());
  });
  EXPECT_TRUE(world->port->sends.empty());
}

// The installation's message over a relation of the catalog: the names and
// a processor projecting every attribute of the relation.
TEST_F(UdfDistribution, TheInstallationCarriesItsNamesAndAWholeProjection) {
  const CatalogRelation& rel = catalogRelations().front();
  onCluster([&] {
    auto* input = new Select;
    input->outputName = rel.name;
    StoreUDF s;
    ASSERT_EQ(s.initialize(input, char_array_t("area", "")), 0);
    Valise v;
    ASSERT_EQ(s.pack(v), 0) << internalText();
    EXPECT_EQ(s.statsEntry()->opcode, tarv_op_t::STORE_UDF);
    Valise in(v.data(), v.size(), Valise::Source::received);
    int32_t code = 0;
    in.unpackAnInt(code);
    EXPECT_EQ(code, 147);
    const char* names[3] = {};
    for (const char*& n : names) in.unpackAString(n);
    ASSERT_EQ(in.error(), 0);
    EXPECT_STREQ(names[0], GlobalCatName);
    EXPECT_STREQ(names[1], rel.name);
    EXPECT_STREQ(names[2], "area");
    TupleProcessor proc;
    ASSERT_EQ(proc.unpack(in), 0) << internalText();
    std::vector<AttrRec> attrs;
    ASSERT_EQ(session->attributes(rel.name, attrs), 0);
    EXPECT_EQ(proc.numProj(), attrs.size());
    EXPECT_EQ(in.remaining(), 0u);
  });
}

// The installation runs a plan of the relation's selection and one
// installing instance on every physical node, each given the tuples whole.
TEST_F(UdfDistribution, InstallationReachesEveryPhysicalNode) {
  const CatalogRelation& rel = catalogRelations().front();
  MemManager memory{{1000, 1000, 1000}};
  ThreadManager threads{8};
  memManager = &memory;
  threadManager = &threads;
  onCluster([&] {
    NewScheduler s;
    ASSERT_EQ(s.distributeUDF(char_array_t(rel.name, ""), 0, char_array_t("area", "")), 0)
        << internalText();
    ASSERT_FALSE(s.trees.IsEmpty()) << "the tree stays until reset";
    RealOperator* root = s.trees.FirstElement();
    ASSERT_EQ(root->myOpCode(), tarv_op_t::STORE_UDF);
    ASSERT_NE(root->input(0), nullptr);
    EXPECT_EQ(root->input(0)->consumerSplit.code, tarv_op_t::REPLICATE);
    EXPECT_EQ(s.reset(), 0);
  });
  memManager = nullptr;
  threadManager = nullptr;
  std::set<int> installing;
  for (const auto& i : world->port->instances)
    if (i.code == tarv_op_t::STORE_UDF) installing.insert(i.node);
  EXPECT_EQ(installing, (std::set<int>{0, 1}));
}

}  // namespace
