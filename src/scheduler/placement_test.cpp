// Tests of the placement maps, the operation names and file names.
#include "placement.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

// Checks the bit positions of the transfer form, the counts and searches over volumes and nodes,
// the name lookups and the file name limit. Each test builds its own objects, so none depends on
// another or on their order. Expected values are mostly written out as literals; the disk counts
// are instead compared with a sum taken node by node. Partition maps are mostly built by map_of
// from lists of volume numbers.
TEST(VolMap, TransferFormOfEachVolume) {
  struct Case {
    int vol;
    uint32_t word;
  };
  const Case cases[] = {
      {0, 0x01000000}, {7, 0x80000000}, {8, 0x00010000}, {16, 0x00000100}, {31, 0x00000080}};
  for (const Case& c : cases) {
    // Adds the volume number to a failure message, as the checks in the loop are the same for
    // every case.
    SCOPED_TRACE(c.vol);
    vol_map_t m;
    m.set(c.vol);
    int32_t w = 0;
    m.exportToBinary(w);
    EXPECT_EQ(static_cast<uint32_t>(w), c.word);
    vol_map_t back;
    back.import(static_cast<int32_t>(c.word));
    EXPECT_TRUE(back.isSet(c.vol));
    // One set volume in all shows that the import brought in no other bit.
    EXPECT_EQ(back.count(32), 1);
  }
  vol_map_t three;
  three.set(0);
  three.set(1);
  three.set(2);
  // Within a byte, higher volumes take higher bits: volumes 0, 1 and 2 are bits 24, 25 and 26.
  EXPECT_EQ(three.word(), 0x07000000u);
}

TEST(VolMap, SetNCountAndNthSetBit) {
  vol_map_t m;
  // Set before setN, to show that setN adds volumes and clears none.
  m.set(5);
  m.setN(3);
  for (int v : {0, 1, 2, 5}) EXPECT_TRUE(m.isSet(v)) << v;
  EXPECT_FALSE(m.isSet(3));
  // Of {0, 1, 2, 5}, volume 5 is not below 4.
  EXPECT_EQ(m.count(4), 3);
  EXPECT_EQ(m.count(32), 4);

  vol_map_t s;
  for (int v : {1, 4, 9}) s.set(v);
  EXPECT_EQ(s.findIndexOfNthSetBit(0), 1);
  EXPECT_EQ(s.findIndexOfNthSetBit(-3), 1);
  EXPECT_EQ(s.findIndexOfNthSetBit(1), 4);
  EXPECT_EQ(s.findIndexOfNthSetBit(2), 9);
  EXPECT_EQ(s.findIndexOfNthSetBit(3), -1);
  EXPECT_EQ(vol_map_t().findIndexOfNthSetBit(0), -1);

  // Inverted, every one of the 32 volume numbers counts.
  vol_map_t n;
  n.negate();
  EXPECT_EQ(n.count(32), 32);
  EXPECT_EQ(n.findIndexOfNthSetBit(31), 31);
  // The word is all ones here, so the false comes from the range check in isSet; bit(32) would
  // shift by a negative amount.
  EXPECT_FALSE(n.isSet(32));
}

TEST(VolMap, CountBelowEachBound) {
  // Volumes at both ends of every byte of the transfer form.
  vol_map_t m;
  for (int v : {0, 7, 8, 15, 16, 23, 24, 31}) m.set(v);
  struct Case {
    int below;
    int count;
  };
  // Below 8 lie volumes 0 and 7, and below 9 volume 8 joins them. The bounds -1, 0, 32 and 40 take
  // the early returns of count, which keep its shift within 1 to 31.
  const Case cases[] = {{-1, 0}, {0, 0},  {1, 1},  {7, 1},  {8, 2},  {9, 3}, {16, 4},
                        {17, 5}, {24, 6}, {25, 7}, {31, 7}, {32, 8}, {40, 8}};
  for (const Case& c : cases) EXPECT_EQ(m.count(c.below), c.count) << "below " << c.below;
  vol_map_t all;
  all.negate();
  // With every volume set, the count equals the bound, so a mask one bit too wide or too narrow
  // shows at once.
  for (int n = 0; n <= 32; ++n) EXPECT_EQ(all.count(n), n);
}

// The outer list fixes the node count, so an inner {} still makes a node, an empty one.
partition_map_t map_of(std::initializer_list<std::initializer_list<int>> nodes) {
  partition_map_t p(static_cast<int>(nodes.size()));
  int i = 0;
  for (const auto& vols : nodes) {
    for (int v : vols) p[i].set(v);
    ++i;
  }
  return p;
}

TEST(PartitionMap, EqualityIgnoresEmptyTrailingNodes) {
  const partition_map_t a = map_of({{0}, {}});
  const partition_map_t b = map_of({{0}, {}, {}});
  const partition_map_t c = map_of({{0}, {}, {1}});
  EXPECT_TRUE(a == b);
  // Both orders are tried because the missing node is then on the other side of the comparison.
  EXPECT_TRUE(b == a);
  EXPECT_TRUE(a != c);
  EXPECT_TRUE(c != a);
}

TEST(PartitionMap, AndEmptiesNodesBeyondTheOtherOrLeavesThemForOr) {
  const partition_map_t b = map_of({{0, 1}, {2}});
  partition_map_t a = map_of({{1, 3}, {2}, {4}});
  // Copied before the AND changes a, so that the OR starts from the same three nodes.
  partition_map_t o = a;
  a &= b;
  EXPECT_EQ(a[0].word(), vol_map_t::bit(1));
  EXPECT_EQ(a[1].word(), vol_map_t::bit(2));
  EXPECT_TRUE(a[2].isAllReset());
  o |= b;
  // {1, 3} joined with {0, 1} gives {0, 1, 3}.
  EXPECT_EQ(o[0].count(32), 3);
  EXPECT_TRUE(o[2].isSet(4));
  EXPECT_EQ(o.node_set_count(), 3);
  // Three disks on node 0 and one each on nodes 1 and 2.
  EXPECT_EQ(o.dev_set_count(), 5);
}

// The disks of a map are counted over every node, whatever the map's width
// and wherever the set disks lie: alone in a group of empty nodes, in the
// last nodes of a width that is no multiple of the groups counted together,
// or on every node.
TEST(PartitionMap, DisksAreCountedOnEveryNodeOfAnyWidth) {
  struct Case {
    int nodes;
    std::vector<std::pair<int, uint32_t>> words;  // node, transfer-form word
  };
  // Widths 0, 1 and 3 never form a group of four, 64 leaves no remainder, and 5, 6, 7, 65 and 66
  // use both loops of dev_set_count.
  const std::vector<Case> cases = {
      {0, {}},
      {1, {{0, 0x01000000u}}},
      {3, {{2, 0x000000ffu}}},
      {5, {{4, 0xffffffffu}}},
      {6, {{1, 0x00010000u}, {5, 0x80000000u}}},
      {7, {{3, 0x0f000000u}, {6, 0x00000001u}}},
      {64, {{0, 0x01000000u}, {1, 0x01000000u}, {2, 0x01000000u}, {3, 0x01000000u}}},
      {64, {{31, 0x00ff0000u}, {63, 0x00000080u}}},
      {65, {{64, 0x03000000u}}},
      {66, {{0, 0xffffffffu}, {65, 0xffffffffu}}},
  };
  for (const Case& c : cases) {
    partition_map_t m(c.nodes);
    int want = 0;
    for (auto [node, word] : c.words) {
      m[node].import(static_cast<int32_t>(word));
      // Nodes not listed are empty and add nothing. This sum uses the 32-bit count, while groups
      // of four go through the 64-bit one, so the two check each other.
      want += m[node].count(vol_map_t::max_vols);
    }
    EXPECT_EQ(m.dev_set_count(), want) << c.nodes << " nodes";
    m.negate();
    // Each node has 32 bits, so 5 nodes with 32 set have 160 - 32 = 128 after inversion. Groups
    // that were passed over as empty are now full and must be counted.
    EXPECT_EQ(m.dev_set_count(), 32 * c.nodes - want) << c.nodes << " nodes, negated";
  }
}

TEST(PartitionMap, NodesOutsideTheMapAndFirstSetNode) {
  partition_map_t p(3);
  EXPECT_EQ(p.node(-1), nullptr);
  EXPECT_EQ(p.node(3), nullptr);
  EXPECT_NE(p.node(2), nullptr);
  EXPECT_EQ(p.first_set_node(0), nullptr);
  EXPECT_FALSE(p.is_node_set(5));
  p[2].set(0);
  // Comparing addresses shows that the result points into the map itself.
  EXPECT_EQ(p.first_set_node(0), &p[2]);
  // A start equal to the node count is allowed and finds nothing.
  EXPECT_EQ(p.first_set_node(3), nullptr);
  EXPECT_TRUE(p.is_node_set(2));

  partition_map_t copy;
  copy = p;
  copy = copy;  // itself: unchanged
  EXPECT_TRUE(copy == p);
  copy[2].reset();
  EXPECT_TRUE(p.is_node_set(2));  // a copy, not shared words
  p.negate();
  // One of the 96 bits was set before, so 95 are set now.
  EXPECT_EQ(p.dev_set_count(), 3 * 32 - 1);
  p.clear();
  EXPECT_EQ(p.node_set_count(), 0);
}

TEST(TarvOp, Names) {
  EXPECT_STREQ(tarv_op_t::name(tarv_op_t::SCAN), "SCAN");
  EXPECT_STREQ(tarv_op_t::name(100), "SELECT");
  EXPECT_STREQ(tarv_op_t::name(132), "SHUTDOWN");
  EXPECT_STREQ(tarv_op_t::name(149), "NO_OP");
  // 99 and 150 are the codes just outside either end of the table.
  EXPECT_STREQ(tarv_op_t::name(99), "UNKNOWN");
  EXPECT_STREQ(tarv_op_t::name(150), "UNKNOWN");
  // SELF_HASH is a valid enumerator, but its value 9 lies past the last name.
  EXPECT_STREQ(tarv_op_t::partFlag(tarv_op_t::SELF_HASH), "UNKNOWN");
  EXPECT_STREQ(tarv_op_t::partFlag(tarv_op_t::FRAGMENT), "FRAGMENT");
  EXPECT_STREQ(tarv_op_t::partFlag(-1), "UNKNOWN");
  EXPECT_STREQ(tarv_op_t::fileType(tarv_op_t::DONT_CARE), "DONT_CARE");
  EXPECT_STREQ(tarv_op_t::fileType(3), "UNKNOWN");
  EXPECT_STREQ(tarv_op_t::epReturn(tarv_op_t::EP_NO_RETURN), "EP_NO_RETURN");
  EXPECT_STREQ(tarv_op_t::epReturn(2), "UNKNOWN");
  // An enumerator inserted earlier in the list would shift this number and those after it.
  EXPECT_EQ(tarv_op_t::ADD_DEVICE, 142u);
  EXPECT_EQ(tarv_op_t::DUMP_XCTS, 8);
}

TEST(FileName, FitsSeventyNineCharactersAndPrintsNullWhenEmpty) {
  file_name_t f;
  std::ostringstream o;
  o << f;
  EXPECT_EQ(o.str(), "<null>");
  EXPECT_TRUE(f.set(std::string(79, 'a').c_str()));
  EXPECT_EQ(std::string(f.get()).size(), 79u);
  // The refused name also discards the 79 characters stored before, hence the empty name checked
  // next.
  EXPECT_FALSE(f.set(std::string(80, 'b').c_str()));
  EXPECT_STREQ(f.get(), "");
  EXPECT_TRUE(f == file_name_t::null_file_name);
  file_name_t g("rel");
  std::ostringstream o2;
  o2 << g;
  EXPECT_EQ(o2.str(), "rel");
}

}  // namespace
