// A partitioning record's text form (every strategy written and read back,
// DONT_CARE, unknown and overlong words), its array form, and the logical
// disk numbers counted against the calling thread's device map.
#include <gtest/gtest.h>

#include <climits>
#include <sstream>
#include <string>
#include <vector>

#include "catalog_fixture.h"
#include "extent_rec.h"
#include "fn_bpthread.h"
#include "pcomm.h"
#include "pcomm_access.h"
#include "record_fixture.h"

namespace {

using P = tarv_op_t;
using catalog_testing::internalText;

std::string textOf(const PartRec& r) {
  std::ostringstream o;
  EXPECT_EQ(r.write(o), 0);
  return o.str();
}

class PartRecText : public RecordTest {};

TEST_F(PartRecText, EachStrategyIsWrittenAndReadBack) {
  struct Case {
    P::part_flag_t strategy;
    const char* attr;
    const char* text;
    P::part_flag_t readAs;
    const char* readName;
  };
  const Case cases[] = {
      {P::HASH, "A", "HASH A", P::HASH, "A"},
      {P::RR, "X", "RR NONE", P::RR, ""},
      {P::SELF, "X", "SELF NONE", P::SELF, ""},
      {P::IDENTITY, "", "IDENTITY NONE", P::IDENTITY, ""},
      {P::REPLICATE, "X", "REPLICATE NONE", P::REPLICATE, ""},
      {P::COND_REPLICATE, "", "COND_REPLICATE NONE", P::COND_REPLICATE, ""},
      {P::REPL_ATTR, "B", "REPL_ATTR B", P::REPL_ATTR, "B"},
      {P::FRAGMENT, "C", "FRAGMENT C", P::FRAGMENT, "C"},
      // No particular partitioning travels as IDENTITY.
      {P::DONT_CARE_PARTITIONING, "X", "IDENTITY NONE", P::IDENTITY, ""},
  };
  for (const Case& k : cases) {
    PartRec r(k.strategy, k.attr);
    r.numParts = 7;
    r.vdId = 10001;
    const std::string text = textOf(r);
    EXPECT_EQ(text, k.text) << k.strategy;
    PartRec back(P::REPLICATE, "OLD");
    back.numParts = 3;
    back.vdId = 42;
    std::istringstream in(text);
    ASSERT_EQ(back.read(in), 0) << text;
    EXPECT_EQ(back.partStrategy, k.readAs) << text;
    EXPECT_STREQ(back.partAttrName, k.readName) << text;
    // Only the strategy and the name travel.
    EXPECT_EQ(back.numParts, 3);
    EXPECT_EQ(back.vdId, 42);
  }
}

TEST_F(PartRecText, StrategiesWithoutKeywordAreWrittenAsTheBlankAlone) {
  for (int s : std::vector<int>{P::SELF_RR, P::SELF_HASH, P::ONE2ONE, P::IN_PLACE, P::OUT_OF_FILE,
                                99, -1}) {
    PartRec r(static_cast<P::part_flag_t>(s), "A");
    EXPECT_EQ(textOf(r), " ") << s;
  }
}

TEST_F(PartRecText, ReadingTakesDontCareSelfAndTheNextWord) {
  struct Case {
    const char* text;
    P::part_flag_t strategy;
    const char* name;
    const char* rest;  // what the stream still holds
  };
  const Case cases[] = {
      {"DONT_CARE NONE", P::DONT_CARE_PARTITIONING, "", ""},
      {"SELF somename tail", P::SELF, "", " tail"},
      {"  \n\tHASH\n  K2 next", P::HASH, "K2", " next"},
      // A HASH record with no name leaves the next word of the plan to be
      // taken as its name.
      {"HASH  SELECT 1", P::HASH, "SELECT", " 1"},
      {"RR keep", P::RR, "keep", ""},
  };
  for (const Case& k : cases) {
    PartRec r;
    std::istringstream in(k.text);
    ASSERT_EQ(r.read(in), 0) << k.text;
    EXPECT_EQ(r.partStrategy, k.strategy) << k.text;
    EXPECT_STREQ(r.partAttrName, k.name) << k.text;
    std::string rest((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(rest, k.rest) << k.text;
  }
  // DONT_CARE read is written as IDENTITY and read back as such.
  PartRec dc;
  std::istringstream in("DONT_CARE NONE");
  ASSERT_EQ(dc.read(in), 0);
  EXPECT_EQ(textOf(dc), "IDENTITY NONE");
}

TEST_F(PartRecText, RefusedWordsLeaveTheRecordAsItWas) {
  const std::string longest(PartRec::name_size - 1, 'n');
  struct Case {
    std::string text;
    bool recorded;  // an unknown keyword is the plan node's to report
    const char* rest;
  };
  const Case cases[] = {
      {"RANDOM A", false, " A"},
      {"hash A", false, " A"},
      {"DONT_CARE_PARTITIONING A", false, " A"},
      {"COND_REPLICATEX A", false, " A"},
      {"", false, ""},
      {"HASH", true, ""},
      {"HASH " + longest + "x rest", true, " rest"},
  };
  for (const Case& k : cases) {
    catalog_testing::resetErrors();
    PartRec r(P::REPL_ATTR, "KEPT");
    std::istringstream in(k.text);
    EXPECT_EQ(r.read(in), tarvCORRUPT_ASCII_PLAN) << k.text;
    EXPECT_EQ(r.partStrategy, P::REPL_ATTR) << k.text;
    EXPECT_STREQ(r.partAttrName, "KEPT") << k.text;
    EXPECT_EQ(internalText().empty(), !k.recorded) << k.text << ": " << internalText();
    std::string rest((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(rest, k.rest) << k.text;
  }
  catalog_testing::resetErrors();
  // The longest name that fits is taken whole.
  PartRec r;
  std::istringstream in("FRAGMENT " + longest);
  ASSERT_EQ(r.read(in), 0);
  EXPECT_EQ(std::string(r.partAttrName), longest);
}

TEST_F(PartRecText, MatchIsHashOnExactlyTheName) {
  const file_name_t a("A");
  EXPECT_TRUE(PartRec(P::HASH, "A").match(a));
  EXPECT_FALSE(PartRec(P::HASH, "a").match(a));
  EXPECT_FALSE(PartRec(P::HASH, "AB").match(a));
  EXPECT_FALSE(PartRec(P::REPL_ATTR, "A").match(a));
  EXPECT_FALSE(PartRec(P::FRAGMENT, "A").match(a));
}

// --- forms that need the type registry and a server thread ---

class PartRecCluster : public catalog_testing::CatalogTest {
 protected:
  void TearDown() override {
    PCommTestAccess::setNodeCount(0);
    CatalogTest::TearDown();
  }
  // Runs body on a server thread whose communication object has these
  // disks per node.
  void onCluster(const std::vector<int>& disks, const std::function<void()>& body) {
    PComm comm;
    for (size_t n = 0; n < disks.size(); ++n) comm.devMap[static_cast<int>(n)].setN(disks[n]);
    PCommTestAccess::setNodeCount(static_cast<int32_t>(disks.size()));
    run_in_bpthread([&](bpthread_t&) { body(); }, 0, &comm);
  }
};

TEST_F(PartRecCluster, MapToArrayWritesEachNodesBigEndianWord) {
  run_in_bpthread([&](bpthread_t&) {
    partition_map_t map(3);
    map[0].set(0);
    map[0].set(2);
    map[1].set(1);
    map[2].set(8);
    map[2].set(31);
    struct Case {
      int count;
      std::vector<int> words;
    };
    // Nodes beyond the map count as empty; a negative count as none.
    for (const Case& k :
         {Case{2, {0x05000000, 0x02000000}}, Case{3, {0x05000000, 0x02000000, 0x00010080}},
          Case{5, {0x05000000, 0x02000000, 0x00010080, 0, 0}}, Case{0, {}}, Case{-3, {}}}) {
      Int4OneDArray* a = nullptr;
      ASSERT_EQ(PartRec::MapToArray(map, k.count, a), 0) << internalText();
      ASSERT_NE(a, nullptr);
      std::vector<int> got(a->dim());
      for (unsigned i = 0; i < a->dim(); ++i) EXPECT_EQ(a->getVal(i, got[i]), 0);
      EXPECT_EQ(got, k.words) << k.count;
      delete a;
    }
  });
}

TEST_F(PartRecCluster, LogicalDisksCountOnlyTheDisksEachNodeHas) {
  // Node 0 has 3 disks and node 1 has 2; the partitioning uses disks 0 and
  // 2 of node 0, disk 1 of node 1, and disk 4 of node 1, which the cluster
  // does not have.
  onCluster({3, 2}, [&] {
    PartRec r;
    r.partMap.init(2);
    r.partMap[0].set(0);
    r.partMap[0].set(2);
    r.partMap[1].set(1);
    r.partMap[1].set(4);
    const std::vector<std::pair<unsigned, unsigned>> disks = {{0, 0}, {0, 2}, {1, 1}};
    for (unsigned id = 0; id < disks.size(); ++id) {
      unsigned node = 99;
      unsigned disk = 99;
      ASSERT_EQ(r.getNodeAndDiskFromLogDiskId(id, node, disk), 0) << id;
      EXPECT_EQ(std::make_pair(node, disk), disks[id]) << id;
      unsigned back = 99;
      ASSERT_EQ(r.getLogDiskIdFromNodeAndDisk(disks[id].first, disks[id].second, back), 0);
      EXPECT_EQ(back, id);
    }
    // A disk the partitioning does not use: the last used one before it,
    // or the largest value when none precedes.
    struct Case {
      unsigned node, disk, id;
    };
    for (const Case& k : {Case{0, 1, 0}, Case{1, 0, 1}, Case{1, 31, 3}}) {
      unsigned id = 99;
      ASSERT_EQ(r.getLogDiskIdFromNodeAndDisk(k.node, k.disk, id), 0);
      EXPECT_EQ(id, k.id) << k.node << "," << k.disk;
    }
    PartRec none;
    none.partMap.init(2);
    none.partMap[0].set(2);
    unsigned id = 0;
    ASSERT_EQ(none.getLogDiskIdFromNodeAndDisk(0, 1, id), 0);
    EXPECT_EQ(id, UINT_MAX);

    // Out of range: refused, outputs untouched.
    unsigned node = 7;
    unsigned disk = 7;
    EXPECT_EQ(r.getNodeAndDiskFromLogDiskId(3, node, disk), tarvBAD_PARAMS);
    EXPECT_EQ(r.getNodeAndDiskFromLogDiskId(UINT_MAX, node, disk), tarvBAD_PARAMS);
    EXPECT_EQ(node, 7u);
    EXPECT_EQ(disk, 7u);
    id = 7;
    EXPECT_EQ(r.getLogDiskIdFromNodeAndDisk(2, 0, id), tarvBAD_PARAMS);
    EXPECT_EQ(r.getLogDiskIdFromNodeAndDisk(0, 32, id), tarvBAD_PARAMS);
    EXPECT_EQ(id, 7u);
    catalog_testing::resetErrors();
  });
}

TEST_F(PartRecCluster, AMapWithFewerNodesThanTheClusterIsNeverReadBeyond) {
  onCluster({2, 2, 2}, [&] {
    PartRec r;
    r.partMap.init(1);
    r.partMap[0].set(1);
    unsigned node = 9;
    unsigned disk = 9;
    ASSERT_EQ(r.getNodeAndDiskFromLogDiskId(0, node, disk), 0);
    EXPECT_EQ(node, 0u);
    EXPECT_EQ(disk, 1u);
    EXPECT_EQ(r.getNodeAndDiskFromLogDiskId(1, node, disk), tarvBAD_PARAMS);
    unsigned id = 9;
    ASSERT_EQ(r.getLogDiskIdFromNodeAndDisk(2, 0, id), 0);
    EXPECT_EQ(id, 0u);
    catalog_testing::resetErrors();
  });
}

}  // namespace
