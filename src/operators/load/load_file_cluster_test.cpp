// LoadFile on three data-server processes of two disks each: one instance
// per disk reads its data file beneath the nodes' data root and stores into
// the relation's file on its disk; the relation, fetched back in batches
// resumed where each partition stopped, holds every row once, a third of
// them from each node, and the session's statistics add the rows to the
// relation's tuple count.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "cluster_world.h"
#include "hang_guard.h"
#include "integer_adt.h"
#include "query_world.h"
#include "relation_world.h"
#include "string_adt.h"

namespace {

using operators_testing::RecordBytes;

// The tuple count of each relation as its catalog row holds it, the load
// statistics the session applies added to it.
class CountedRelations : public operators_testing::TwoDiskRelations {
 public:
  using TwoDiskRelations::TwoDiskRelations;
  int updateExtStats(const char* relation, const Statistics& s) override {
    numTuples[relation] += s.objCnt();
    return 0;
  }
  std::map<std::string, int64_t> numTuples;
};

class LoadFileCluster : public TupleTest {
 protected:
  void SetUp() override {
    TupleTest::SetUp();
    rels.add("T", {{"n", AdtInfo::_Int4Adt, true}, {"s", AdtInfo::_StringAdt, true}}, 1);
  }
  RecordBytes row(int32_t n, const std::string& text) {
    Int4Adt a(n);
    StringAdt b;
    b.setStrVal(text.c_str());
    baseAdt* values[2] = {&a, &b};
    std::vector<AttrRec> attrs = rels.attrsOf("T");
    Tuple t;
    EXPECT_EQ(t.buildTupleData(2, attrs.data(), values, rels.rec("T").fixedObjLen, true), 0);
    return RecordBytes(t.body(), t.body() + t.length());
  }

  FakeCatalog types;
  CountedRelations rels{types, 3};
};

TEST_F(LoadFileCluster, EveryRowComesBackOnceAThirdFromEachNode) {
  const operators_testing::HangGuard guard("a load on three data servers", 60);
  operators_testing::ClusterWorld w(3, rels);
  ASSERT_TRUE(w.cluster.ok);
  // 12 000 rows of about 110 bytes: more than one fetch batch holds.
  std::vector<std::string> texts;
  std::vector<RecordBytes> want;
  for (int32_t n = 0; n < 12000; ++n) {
    const std::string text = "row " + std::to_string(n) + " " + std::string(90, 'a' + n % 26);
    texts.push_back(std::to_string(n) + "\n\"" + text + "\"\n");
    want.push_back(row(n, text));
  }
  // What T's row held before the load.
  rels.numTuples["T"] = 40;
  const auto loaded = w.load("T", texts);
  ASSERT_EQ(loaded.send, 0) << loaded.errorText;
  ASSERT_EQ(loaded.wait, 0) << loaded.errorText;
  // The instances' counts reached the session's statistics.
  ASSERT_FALSE(w.session.stats_queue.empty());
  EXPECT_EQ(w.session.stats_queue.back()->updateStats._objCnt, 12000);
  int applied = -1;
  w.inSession([&](tarvthread_t& t) { applied = t.update_stats(); });
  EXPECT_EQ(applied, 0);
  EXPECT_EQ(rels.numTuples["T"], 40 + 12000);

  std::vector<RecordBytes> got;
  std::vector<int> from;
  std::string errors;
  ASSERT_EQ(w.fetch("T", got, errors, &from), 0) << errors;
  EXPECT_EQ(got.size(), want.size());
  EXPECT_TRUE(operators_testing::sortedTexts(got) == operators_testing::sortedTexts(want));
  std::map<int, int> perNode;
  for (int n : from) ++perNode[n];
  EXPECT_EQ(perNode, (std::map<int, int>{{0, 4000}, {1, 4000}, {2, 4000}}));
  EXPECT_TRUE(w.stop()) << "every node stops in order";
}

}  // namespace
