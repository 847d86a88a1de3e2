// Tests of the spatial join's elements, their array and sorts, the
// partitioning of an input over the tile grid, the reading of a partition
// and the plane sweep, against a brute-force oracle of box pairs.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "join/spatial_join.h"
#include "memory_streams.h"
#include "rectangle_adt.h"
#include "w_endian.h"
// The tuple layer's fixture, not the catalog's of the same name.
#include "../../tuples/testing/relation_fixture.h"

namespace {

using operators_testing::MemoryInput;
using operators_testing::MemoryOutput;
using operators_testing::Record;

// Seven ids share a page: id 99 becomes page 114, slot 1. The mapping can be inverted, and the
// partition test does so to get from a stored element back to the box it came from, so a change
// here must be made there too.
rid_t ridOf(uint32_t n) {
  return rid_t(lpid_t(vid_t(1), 5, 100 + n / 7), static_cast<int16_t>(n % 7));
}

KPelem elem(int32_t xlo, int32_t ylo, int32_t xhi, int32_t yhi, uint32_t id) {
  KPelem e;
  e.setBox(TarvRectangle(xlo, ylo, xhi, yhi));
  e.rid = ridOf(id);
  return e;
}

// Both ends of a box belong to it, so touching is meeting: (0,0,10,10) and (10,10,20,20) share the
// one point 10,10. The sweep compares with the same inclusive bounds, and the two have to agree.
bool meets(const KPelem& a, const KPelem& b) {
  return a.xlo <= b.xhi && b.xlo <= a.xhi && a.ylo <= b.yhi && b.ylo <= a.yhi;
}

using Pair = std::pair<rid_t, rid_t>;
// A strict order over pairs, outer record id first and inner second. It has no meaning for the
// join; it only gives two vectors holding the same pairs the same sequence, so that they can be
// compared whole.
struct PairLess {
  bool operator()(const Pair& a, const Pair& b) const {
    const auto key = [](const rid_t& r) {
      return std::make_tuple(r.pid.store(), r.pid.page, r.slot);
    };
    if (!(a.first == b.first)) return key(a.first) < key(b.first);
    return key(a.second) < key(b.second);
  }
};
using Pairs = std::vector<Pair>;

// Sorting keeps duplicates, so a pair delivered twice makes the vector longer than the oracle's
// and the comparison fails. A set would hide that.
Pairs sortedPairs(Pairs p) {
  std::sort(p.begin(), p.end(), PairLess());
  return p;
}

// Tests each combination of the two inputs with no ordering or early stop, which makes it
// independent of the sweep's logic. The outer id goes first in the pair, as in the sweep's output.
Pairs oracle(const std::vector<KPelem>& outer, const std::vector<KPelem>& inner) {
  Pairs want;
  for (const KPelem& a : outer)
    for (const KPelem& b : inner)
      if (meets(a, b)) want.emplace_back(a.rid, b.rid);
  return sortedPairs(want);
}

// Decodes the candidates from their stored bytes, so the sweep tests also pass through the store
// and load of join_elem_t. The sweep's own output order is dropped by the sort.
Pairs pairsOf(const MemoryOutput& out) {
  Pairs got;
  for (const Record& r : out.records) {
    EXPECT_EQ(r.size(), kJoinElemBytes);
    const join_elem_t e = join_elem_t::load(r.data());
    got.emplace_back(e.rid1, e.rid2);
  }
  return sortedPairs(got);
}

// The sort is a precondition of the sweep: its inner loops stop at the first element whose low x
// lies beyond the current high x, so an unsorted array would silently lose pairs.
void fill(w_array_t<KPelem>& a, const std::vector<KPelem>& v) {
  a.reset();
  for (const KPelem& e : v) a.add(e);
  a.sort();
}

// The sweep of the two sets, sorted first, as pairs.
Pairs swept(const std::vector<KPelem>& outer, const std::vector<KPelem>& inner,
            std::span<const PairOwner> owners = {}) {
  w_array_t<KPelem> o(0), i(0);
  fill(o, outer);
  fill(i, inner);
  MemoryOutput out;
  EXPECT_EQ(array_spatial_join(o, i, out, owners), 0);
  return pairsOf(out);
}

// Checks the stored layout byte by byte and not just by a round trip, since a store and a load
// that were wrong in the same way would still agree with each other.
TEST(SpatialElements, StoredFormsAreBigEndianWithUnusedBytesZero) {
  KPelem e = elem(-3, 7, 0x01020304, 9, 0);
  e.rid = rid_t(lpid_t(vid_t(0x0A0B), 0xC0D0E0F0u, 0x11223344u), static_cast<int16_t>(0x5566));
  unsigned char b[kKPelemBytes];
  // The buffer starts out non-zero, so a byte that store() leaves untouched shows up as 0xEE where
  // zero is expected.
  std::memset(b, 0xEE, sizeof b);
  e.store(b);
  // -3 in two's complement is 0xFFFFFFFD, so negative coordinates are stored as their plain bit
  // pattern.
  EXPECT_EQ(w_be::load32(b), 0xFFFFFFFDu);
  EXPECT_EQ(w_be::load32(b + 8), 0x01020304u);
  for (int k = 16; k < 32; ++k) EXPECT_EQ(b[k], 0) << k;
  EXPECT_EQ(w_be::load32(b + 32), 2u);
  for (int k = 36; k < 44; ++k) EXPECT_EQ(b[k], 0) << k;
  // Volume in two bytes, two zero bytes, store and page in four each, slot in two, and two more
  // zero bytes: 16 in all, starting at offset 44.
  const unsigned char rid[16] = {0x0A, 0x0B, 0,    0,    0xC0, 0xD0, 0xE0, 0xF0,
                                 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0,    0};
  EXPECT_EQ(std::memcmp(b + 44, rid, 16), 0);
  const KPelem back = KPelem::load(b);
  EXPECT_EQ(back.xlo, -3);
  EXPECT_EQ(back.ylo, 7);
  EXPECT_EQ(back.xhi, 0x01020304);
  EXPECT_EQ(back.yhi, 9);
  EXPECT_TRUE(back.rid == e.rid);
  // A new element holds the null box, which meets nothing.
  EXPECT_TRUE(KPelem().isNullBox());
  EXPECT_FALSE(meets(KPelem(), elem(-5, -5, 5, 5, 1)));

  // A candidate's bytes order as its outer and then its inner record id.
  join_elem_t p, q;
  // Pages 0x100 and 0xFF tell the byte orders apart. Big-endian, their last two bytes are 01 00
  // and 00 FF, so p is greater; little-endian they would be 00 01 and FF 00 and q would win. The
  // slots point the other way, so they must not outweigh the page.
  p.rid1 = rid_t(lpid_t(vid_t(1), 2, 0x100), 1);
  p.rid2 = rid_t(lpid_t(vid_t(1), 2, 9), 3);
  q.rid1 = rid_t(lpid_t(vid_t(1), 2, 0xFF), 2);
  q.rid2 = rid_t(lpid_t(vid_t(1), 2, 1), 1);
  unsigned char pb[kJoinElemBytes], qb[kJoinElemBytes];
  p.store(pb);
  q.store(qb);
  EXPECT_GT(std::memcmp(pb, qb, kJoinElemBytes), 0);
  const join_elem_t pback = join_elem_t::load(pb);
  EXPECT_TRUE(pback.rid1 == p.rid1 && pback.rid2 == p.rid2);
}

// Each row sets a more significant field against less significant ones that point the other way,
// or uses a value that is negative when read as signed, such as page 0x80000000. The two rows on
// one page expect false in both directions, which makes the ids equal in this order.
TEST(SpatialElements, PageOrderComparesVolumeStoreAndPageUnsignedNotSlot) {
  const struct {
    rid_t a, b;
    bool less;
  } cases[] = {
      {rid_t(lpid_t(vid_t(1), 9, 9), 9), rid_t(lpid_t(vid_t(2), 0, 0), 0), true},
      {rid_t(lpid_t(vid_t(1), 1, 9), 0), rid_t(lpid_t(vid_t(1), 2, 0), 0), true},
      {rid_t(lpid_t(vid_t(1), 1, 1), 0), rid_t(lpid_t(vid_t(1), 1, 0x80000000u), 0), true},
      {rid_t(lpid_t(vid_t(1), 1, 5), 3), rid_t(lpid_t(vid_t(1), 1, 5), 1), false},
      {rid_t(lpid_t(vid_t(1), 1, 5), 1), rid_t(lpid_t(vid_t(1), 1, 5), 3), false},
      {rid_t(lpid_t(vid_t(0xFFFF), 0, 0), 0), rid_t(lpid_t(vid_t(1), 0, 0), 0), false},
  };
  for (const auto& c : cases) EXPECT_EQ(sRid::of(c.a) < sRid::of(c.b), c.less);
}

TEST(SpatialElements, ArrayGrowsByItsStepAndKeepsWhatItHeld) {
  w_array_t<KPelem> a(1024);
  for (uint32_t k = 0; k < 1024; ++k) a.add(elem(static_cast<int32_t>(k), 0, 1, 1, k));
  EXPECT_EQ(a.capacity(), 1024u);
  // The array is exactly full here, so this add has to grow it by one more step of 1024, to 2048.
  // The loop below then checks that the growth carried over the old elements in their places.
  a.add(elem(-1, 0, 1, 1, 5000));
  EXPECT_EQ(a.capacity(), 2048u);
  ASSERT_EQ(a.currSize(), 1025u);
  for (uint32_t k = 0; k < 1024; ++k) ASSERT_EQ(a[k].xlo, static_cast<int32_t>(k));
  EXPECT_EQ(a[1024].xlo, -1);
  // A reset drops the elements but keeps the capacity, so an array reused for partition after
  // partition need not grow again.
  a.reset();
  EXPECT_EQ(a.currSize(), 0u);
  EXPECT_EQ(a.capacity(), 2048u);
}

// Runs both element sorts over the shapes that trouble a quicksort: nothing, one element, all keys
// equal, few distinct keys, already sorted and reversed.
TEST(SpatialElements, SortsEndInOrderForEveryShape) {
  std::mt19937 rng(11);
  std::vector<std::vector<int32_t>> shapes = {
      {}, {5}, {2, 1}, {1, 2}, std::vector<int32_t>(500, 7)};
  std::vector<int32_t> random(3000), fewKeys(3000), sorted(2000), reversed(2000);
  for (auto& v : random) v = static_cast<int32_t>(rng());
  // The remainder is 0 to 2, so the keys are -1, 0 and 1, each repeated about a thousand times.
  for (auto& v : fewKeys) v = static_cast<int32_t>(rng() % 3) - 1;
  for (size_t k = 0; k < sorted.size(); ++k) sorted[k] = static_cast<int32_t>(k);
  for (size_t k = 0; k < reversed.size(); ++k) reversed[k] = -static_cast<int32_t>(k);
  for (auto* v : {&random, &fewKeys, &sorted, &reversed}) shapes.push_back(*v);
  for (const auto& keys : shapes) {
    std::vector<KPelem> e;
    for (size_t k = 0; k < keys.size(); ++k)
      e.push_back(elem(keys[k], 0, keys[k], 0, static_cast<uint32_t>(k)));
    qksort(e.data(), static_cast<int>(e.size()));
    EXPECT_TRUE(std::is_sorted(e.begin(), e.end(), [](const KPelem& a, const KPelem& b) {
      return a.xlo < b.xlo;
    })) << keys.size();
    // Being in order is not enough: a sort that overwrote one element with another could still
    // pass. Comparing the multisets of keys shows that none was lost or doubled.
    std::multiset<int32_t> want(keys.begin(), keys.end()), got;
    for (const KPelem& x : e) got.insert(x.xlo);
    EXPECT_EQ(got, want);
  }
  // Candidates by the inner record's page; the slot takes no part.
  std::vector<join_elem_t> c(2000);
  // There are at most 2 * 2 * 40 = 160 different inner pages for 2000 candidates, so pages must
  // repeat, with differing slots among them.
  for (auto& p : c) {
    p.rid1 = ridOf(static_cast<uint32_t>(rng() % 500));
    p.rid2 = rid_t(lpid_t(vid_t(1 + rng() % 2), 3 + rng() % 2, rng() % 40),
                   static_cast<int16_t>(rng() % 9));
  }
  qksort(c.data(), static_cast<int>(c.size()));
  // Asks that no element be less than its predecessor, which lets candidates of one page follow
  // each other with their slots in any order.
  for (size_t k = 1; k < c.size(); ++k)
    ASSERT_FALSE(sRid::of(c[k].rid2) < sRid::of(c[k - 1].rid2)) << k;
}

TEST(PlaneSweep, EdgeCasesPairExactlyAsTheOracle) {
  // In "equal low x" all three boxes start at 4. The tie takes the inner element first, which
  // scans both outer ones: its y range 1 to 11 meets 0 to 2 and 10 to 12, giving two pairs. The
  // outer elements then find no inner one left, so neither pair is repeated.
  const struct {
    const char* what;
    std::vector<KPelem> outer, inner;
  } cases[] = {
      {"corner touching", {elem(0, 0, 10, 10, 1)}, {elem(10, 10, 20, 20, 2)}},
      {"edge touching", {elem(0, 0, 10, 10, 1)}, {elem(10, 3, 20, 7, 2), elem(-5, 10, 0, 12, 3)}},
      {"one unit apart", {elem(0, 0, 10, 10, 1)}, {elem(11, 0, 20, 10, 2), elem(0, 11, 10, 20, 3)}},
      {"identical boxes",
       {elem(1, 1, 5, 5, 1), elem(1, 1, 5, 5, 2)},
       {elem(1, 1, 5, 5, 3), elem(1, 1, 5, 5, 4)}},
      {"points and lines",
       {elem(3, 3, 3, 3, 1), elem(0, 5, 9, 5, 2)},
       {elem(3, 3, 3, 3, 3), elem(3, 0, 3, 9, 4), elem(9, 5, 9, 5, 5)}},
      {"equal low x", {elem(4, 0, 6, 2, 1), elem(4, 10, 6, 12, 2)}, {elem(4, 1, 5, 11, 3)}},
      {"nested", {elem(0, 0, 100, 100, 1)}, {elem(10, 10, 20, 20, 2), elem(50, 50, 50, 50, 3)}},
      {"extreme coordinates",
       {elem(INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX, 1)},
       {elem(INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX, 2), elem(INT32_MIN, 0, INT32_MIN, 0, 3)}},
      {"empty outer", {}, {elem(0, 0, 1, 1, 1)}},
      {"empty inner", {elem(0, 0, 1, 1, 1)}, {}},
  };
  for (const auto& c : cases) {
    const Pairs want = oracle(c.outer, c.inner);
    EXPECT_EQ(swept(c.outer, c.inner), want) << c.what;
  }
  // Fixes two of the oracle's own answers by hand. Without this, an oracle and a sweep that both
  // missed touching boxes would agree and the cases above would still pass.
  EXPECT_EQ(oracle({elem(0, 0, 10, 10, 1)}, {elem(10, 10, 20, 20, 2)}).size(), 1u);
  EXPECT_EQ(oracle({elem(4, 0, 6, 2, 1), elem(4, 10, 6, 12, 2)}, {elem(4, 1, 5, 11, 3)}).size(),
            2u);
}

// Random boxes on a small grid, so that edges touch, boxes repeat and many
// are points or lines.
std::vector<KPelem> randomBoxes(std::mt19937& rng, int n, int span, int side, uint32_t firstId) {
  // Low corners run from -span/10 to span, so a span of 1100 gives -110 to 1100. Lengths are drawn
  // from 0 to side, both included.
  std::uniform_int_distribution<int> at(-span / 10, span), len(0, side);
  std::vector<KPelem> v;
  for (int k = 0; k < n; ++k) {
    const int x = at(rng), y = at(rng);
    // The comparison yields 0 or 1 and so flattens about a quarter of the extents to zero length:
    // one flat side makes a line, two make a point.
    v.push_back(elem(x, y, x + len(rng) * (rng() % 4 != 0), y + len(rng) * (rng() % 4 != 0),
                     firstId + static_cast<uint32_t>(k)));
  }
  return v;
}

TEST(PlaneSweep, RandomBoxesPairExactlyAsTheOracle) {
  std::mt19937 rng(2024);
  for (int round = 0; round < 40; ++round) {
    const int n = 1 + static_cast<int>(rng() % 300), m = 1 + static_cast<int>(rng() % 300);
    // Even rounds crowd the boxes into a span of 60, where most sweeps meet many elements; odd
    // rounds spread them over 3000, where the early stop on low x matters more.
    const int span = round % 2 == 0 ? 60 : 3000;
    const std::vector<KPelem> outer = randomBoxes(rng, n, span, 8, 0);
    // Inner ids start far above the outer ones, so the two sides share no record id and a pair
    // written the wrong way round cannot match the oracle.
    const std::vector<KPelem> inner = randomBoxes(rng, m, span, 8, 100000);
    const Pairs want = oracle(outer, inner);
    const Pairs got = swept(outer, inner);
    ASSERT_EQ(got, want) << "round " << round;
    // The pairs are sorted, so equal ones would be neighbours.
    EXPECT_TRUE(std::adjacent_find(got.begin(), got.end()) == got.end());
  }
}

// Both sets cut into partitions over a grid as the join cuts them: the
// partitions' sweeps, each keeping the pairs it owns, find every pair of
// the oracle once, also for boxes reaching outside the universe.
TEST(PlaneSweep, PartitionsOwningTheirPairsFindEachPairOnce) {
  std::mt19937 rng(77);
  HashHints grid;
  grid.set(TarvRectangle(0, 0, 999, 999), 10, 10);
  for (const unsigned nParts : {1u, 3u, 12u, 832u}) {
    // With low corners from -110 to 1100 and sides up to 60, some boxes lie partly or wholly
    // outside the 0 to 999 universe set above.
    const std::vector<KPelem> outer = randomBoxes(rng, 400, 1100, 60, 0);
    const std::vector<KPelem> inner = randomBoxes(rng, 400, 1100, 60, 100000);
    std::vector<std::vector<KPelem>> po(nParts), pi(nParts);
    std::vector<unsigned char> bits(SpatialJoin::kMaxPartitions / 8);
    for (auto [set, parts] : {std::pair{&outer, &po}, std::pair{&inner, &pi}})
      for (const KPelem& e : *set) {
        // Whatever the hash function prints is captured and dropped, as it is called here once for
        // each box.
        testing::internal::CaptureStdout();
        ASSERT_EQ(genericSpHashFunc(e.box(), grid, bits.data(), nParts), 0);
        testing::internal::GetCapturedStdout();
        for (unsigned p = 0; p < nParts; ++p) {
          // Partition p is bit p % 8 of byte p / 8, the layout spPartition reads: partition 11 is
          // byte 1, bit 3. A box is copied into each partition whose bit is set.
          if (bits[p / 8] & (1u << (p % 8))) (*parts)[p].push_back(e);
        }
      }
    Pairs got, unfiltered;
    for (unsigned p = 0; p < nParts; ++p) {
      // Two boxes that share several partitions are met in each of them. The owner makes the sweep
      // of partition p write only the pairs that belong to p, so the union over all partitions has
      // no repeats.
      const PairOwner owner{&grid, nParts, p};
      for (const Pair& x : swept(po[p], pi[p], std::span(&owner, 1))) got.push_back(x);
      for (const Pair& x : swept(po[p], pi[p])) unfiltered.push_back(x);
    }
    EXPECT_EQ(sortedPairs(got), oracle(outer, inner)) << nParts;
    // The unfiltered sweeps must find more pairs than the owned ones; otherwise no pair was met
    // twice and the check above would prove nothing about ownership.
    if (nParts > 3) {
      EXPECT_GT(unfiltered.size(), got.size()) << "boxes over several partitions";
    }
  }
}

// A stored input of one RECTANGLE attribute, with its record ids.
class RidInput : public MemoryInput {
 public:
  // The two vectors run in parallel: the id at index k belongs to the record at index k, so they
  // need the same length.
  RidInput(std::vector<Record> r, std::vector<rid_t> rids)
      : MemoryInput(std::move(r)), _rids(std::move(rids)) {}
  int getNextTuple(Tuple& t, bool& eof) override {
    const int rc = MemoryInput::getNextTuple(t, eof);
    // The id moves on only when a tuple was delivered, so getRid() answers for the last tuple
    // read. spPartition relies on that, asking for the id after each getNextTuple.
    if (!eof) _current = _rids[_next++];
    return rc;
  }
  const rid_t& getRid() override { return _current; }

 private:
  std::vector<rid_t> _rids;
  size_t _next = 0;
  rid_t _current;
};

class SpatialPartition : public TupleTest {
 protected:
  void SetUp() override {
    TupleTest::SetUp();
    rels.add("R", {{"box", AdtInfo::_RectangleAdt}, {"n", AdtInfo::_Int4Adt}}, 1);
  }
  // A null pointer makes a row whose box is NULL; the coordinates given to the value then do not
  // matter. The bytes are copied into the returned Record because the tuple ends with this
  // function.
  Record row(const TarvRectangle* box, int32_t n) {
    const std::vector<AttrRec>& attrs = rels.attrsOf("R");
    RectangleAdt r(box != nullptr ? *box : TarvRectangle(0, 0, 0, 0));
    r.setNullFlag(box == nullptr);
    Int4Adt v(n);
    baseAdt* values[2] = {&r, &v};
    Tuple t;
    EXPECT_EQ(t.buildTupleData(2, attrs.data(), values, rels.rec("R").fixedObjLen, true), 0);
    return Record(t.body(), t.body() + t.length());
  }
  // Must stay declared before rels, which is constructed from it: members are built in the order
  // of their declaration.
  FakeCatalog types;
  FakeRelations rels{types};
};

TEST_F(SpatialPartition, EachBoxReachesEveryPartitionOfItsTilesOnceAndNullsNone) {
  HashHints grid;
  grid.set(TarvRectangle(0, 0, 1000, 1000), 10, 10);
  const TarvRectangle boxes[] = {
      TarvRectangle(1, 1, 2, 2),       TarvRectangle(0, 0, 1000, 1000),
      TarvRectangle(95, 95, 125, 105), TarvRectangle(5000, 5000, 6000, 6000),
      TarvRectangle(-50, 10, -40, 20), TarvRectangle(500, 500, 500, 500),
  };
  std::vector<Record> rows;
  std::vector<rid_t> rids;
  for (uint32_t k = 0; k < std::size(boxes); ++k) {
    rows.push_back(row(&boxes[k], static_cast<int32_t>(k)));
    rids.push_back(ridOf(k));
  }
  rows.push_back(row(nullptr, 99));  // a NULL value goes nowhere
  rids.push_back(ridOf(99));
  RidInput in(rows, rids);
  PredExpr expr;
  ASSERT_EQ(expr.initAttrExpr(rels.attrsOf("R")[0]), 0);
  constexpr unsigned kParts = 5;
  MemoryOutput parts[kParts];
  OutputStream* outs[kParts];
  for (unsigned p = 0; p < kParts; ++p) outs[p] = &parts[p];
  testing::internal::CaptureStdout();
  ASSERT_EQ(SpatialJoin::spPartition(in, outs, genericSpHashFunc, kParts, expr, grid), 0);
  testing::internal::GetCapturedStdout();
  std::map<uint32_t, std::set<unsigned>> seen;
  for (unsigned p = 0; p < kParts; ++p)
    for (const Record& r : parts[p].records) {
      ASSERT_EQ(r.size(), kKPelemBytes);
      const KPelem e = KPelem::load(r.data());
      // The inverse of ridOf: page 100, slot 5 gives box 5. The NULL row carries id 99, so if it
      // ever reached a partition the check below would stop the test.
      const uint32_t k =
          static_cast<uint32_t>(e.rid.pid.page - 100) * 7 + static_cast<uint32_t>(e.rid.slot);
      ASSERT_LT(k, std::size(boxes));
      EXPECT_TRUE(e.box() == boxes[k]) << k;
      EXPECT_TRUE(seen[k].insert(p).second) << "box " << k << " twice in partition " << p;
    }
  // What each box should have reached is taken from the hash function called directly, so this
  // tests how spPartition carries out the bitmap, not how the bitmap is chosen.
  for (uint32_t k = 0; k < std::size(boxes); ++k) {
    unsigned char bits[SpatialJoin::kMaxPartitions / 8];
    testing::internal::CaptureStdout();
    ASSERT_EQ(genericSpHashFunc(boxes[k], grid, bits, kParts), 0);
    testing::internal::GetCapturedStdout();
    std::set<unsigned> want;
    for (unsigned p = 0; p < kParts; ++p)
      if (bits[p / 8] & (1u << (p % 8))) want.insert(p);
    EXPECT_FALSE(want.empty()) << "box " << k << ": boxes outside the universe are clamped in";
    EXPECT_EQ(seen[k], want) << "box " << k;
  }
  EXPECT_EQ(seen.count(99), 0u);
  EXPECT_EQ(seen[1].size(), kParts) << "the whole universe";

  // Read back, a partition's elements come in the order written.
  MemoryInput back(parts[0].records);
  w_array_t<KPelem> elems(1);
  // An element left over from an earlier read. scanPart has to reset the array first, or the size
  // compared below would be one too high.
  elems.add(elem(0, 0, 0, 0, 1));
  ASSERT_EQ(scanPart(back, elems), 0);
  ASSERT_EQ(elems.currSize(), parts[0].records.size());
  for (size_t k = 0; k < elems.currSize(); ++k)
    EXPECT_TRUE(elems[k].rid == KPelem::load(parts[0].records[k].data()).rid);

  // A record that is no element, and a partition count beyond the bitmap.
  MemoryInput odd({Record(59, 0)});
  EXPECT_EQ(scanPart(odd, elems), tarvCORRUPT_ARG_DATA);
  // Both counts are refused before a tuple is read or an output touched, so the outputs filled
  // above can be passed again.
  RidInput again(rows, rids);
  EXPECT_EQ(SpatialJoin::spPartition(again, outs, genericSpHashFunc, 833, expr, grid), tarvFAILURE);
  EXPECT_EQ(SpatialJoin::spPartition(again, outs, genericSpHashFunc, 0, expr, grid), tarvFAILURE);
}

}  // namespace
