// Tests of the hybrid hash join's algorithm over streams of the test: the
// worked pairs, NULL and REAL keys, the partition count, spilling under a
// budget of 0, the phase change before input 1 is read, DECIMAL keys of two
// types, and random relations with duplicates and skew against a
// nested-loop oracle, in memory, spilled and split again.
#include "join/hybrid_joiner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "adt_key.h"
#include "ascii_reader.h"
#include "dec_adt.h"
#include "in_stream.h"
#include "integer_adt.h"
#include "out_stream.h"
#include "pred_expr.h"
#include "pred_tree.h"
#include "proj_list.h"
#include "real_adt.h"
#include "split_hash.h"
#include "string_adt.h"
#include "stream_fixture.h"
#include "tuple.h"
#include "tuple_fixture.h"
#include "tuple_processor.h"
#include "w_endian.h"

namespace {

using stream_testing::Bytes;
using stream_testing::StreamTest;
using T = AdtInfo;

// An input of given records; counts its reads.
class ListInput : public InputStream {
 public:
  explicit ListInput(std::vector<Bytes> r) : records(std::move(r)) { isOpen = 1; }
  int getNextTuple(Tuple& t, bool& eof) override {
    ++reads;
    if (next == records.size()) {
      eof = true;
      return 0;
    }
    Bytes& b = records[next++];
    t.setData(b.data(), static_cast<uint32_t>(b.size()));
    eof = false;
    return 0;
  }
  int close() override { return 0; }
  int isAfileStream() override { return 0; }
  std::vector<Bytes> records;
  size_t next = 0;
  int reads = 0;
};

// An output that keeps copies of what it is given.
class ListOutput : public OutputStream {
 public:
  ListOutput() : OutputStream(kNetStream) { isOpen = 1; }
  int putTuple(const Tuple& t) override {
    got.emplace_back(t.body(), t.body() + t.length());
    ++tupleCount;
    return 0;
  }
  int putTuple(const Tuple& t, bool) override { return putTuple(t); }
  int putTupleNoid(const Tuple& t, const TV_Oid&) override { return putTuple(t); }
  int close() override { return 0; }
  std::vector<Bytes> got;
};

// Relations of two attributes at 8 and 12 of the given types and widths
// (R: k, v; S: k, w); the join is R.k = S.k projecting (R.v, S.w).
struct Shape {
  AdtInfo::AttrType keyType{T::_Int4Adt};
  int32_t keyBytes = 4;
};

// A key of size -1 is a variable-length one, its slot the 4-byte offset.
int32_t slotOf(int32_t keyBytes) { return keyBytes == -1 ? 4 : keyBytes; }

std::unique_ptr<PredExpr> attribute(const AdtInfo::AttrType& type, int32_t offset, int32_t size,
                                    uint32_t num, bool left) {
  auto e = std::make_unique<PredExpr>();
  EXPECT_EQ(e->put(type, offset, size, num, size == -1, left, false), 0);
  return e;
}

Bytes row(const AdtInfo::AttrType& keyType, int32_t keyBytes, baseAdt& key, int32_t v) {
  const int32_t slot = slotOf(keyBytes);
  std::vector<AttrRec> attrs = {TupleTest::attr("k", T::_Int4Adt, keyBytes, 8, 0),
                                TupleTest::attr("v", T::_Int4Adt, 4, 8 + slot, 1)};
  attrs[0].type = keyType;
  Int4Adt vv(v);
  baseAdt* values[2] = {&key, &vv};
  Tuple t;
  EXPECT_EQ(t.buildTupleData(2, attrs.data(), values, static_cast<uint32_t>(8 + slot + 4), true),
            0);
  return Bytes(t.body(), t.body() + t.length());
}

Bytes intRow(std::optional<int32_t> k, int32_t v) {
  Int4Adt kk(k.value_or(0));
  kk.setNullFlag(!k.has_value());
  return row(AdtInfo::AttrType(T::_Int4Adt), 4, kk, v);
}

// The pair (v, w) of a result tuple.
std::pair<int32_t, int32_t> pairOf(const Bytes& r) {
  return {static_cast<int32_t>(w_be::load32(r.data() + 8)),
          static_cast<int32_t>(w_be::load32(r.data() + 12))};
}

// The join predicate's forms: the keys' equality; the same led by a
// comparison of input 0's key with itself (true for every key that takes
// part), which the typed keys do not take, so that the whole tree decides;
// each with the residual R.v <= S.w after it.
enum class Form { equality, wholeTree };

std::unique_ptr<PredTreeNode> comparison(AdtInfo::Operators op, std::unique_ptr<PredExpr> l,
                                         std::unique_ptr<PredExpr> r) {
  auto n = std::make_unique<PredTreeNode>();
  EXPECT_EQ(n->setPredicate(op, std::move(l), std::move(r)), 0);
  return n;
}

std::unique_ptr<PredTreeNode> both(std::unique_ptr<PredTreeNode> l,
                                   std::unique_ptr<PredTreeNode> r) {
  auto n = std::make_unique<PredTreeNode>();
  EXPECT_EQ(n->setAnd(std::move(l), std::move(r)), 0);
  return n;
}

// One join's set-up: the key expressions, the processor, the streams.
struct Join {
  Join(const Shape& inner, const Shape& outer, std::vector<Bytes> r, std::vector<Bytes> s,
       Form form = Form::equality, bool residual = false)
      : in(std::move(r)), out(std::move(s)) {
    keys[0] = attribute(inner.keyType, 8, inner.keyBytes, 0, true);
    keys[1] = attribute(outer.keyType, 8, outer.keyBytes, 0, true);
    const int32_t innerV = 8 + slotOf(inner.keyBytes), outerV = 8 + slotOf(outer.keyBytes);
    const AdtInfo::AttrType int4(T::_Int4Adt);
    std::unique_ptr<PredTreeNode> pred =
        comparison(T::_eq, attribute(inner.keyType, 8, inner.keyBytes, 0, true),
                   attribute(outer.keyType, 8, outer.keyBytes, 0, false));
    if (form == Form::wholeTree)
      pred = both(comparison(T::_eq, attribute(inner.keyType, 8, inner.keyBytes, 0, true),
                             attribute(inner.keyType, 8, inner.keyBytes, 0, true)),
                  std::move(pred));
    if (residual)
      pred = both(std::move(pred), comparison(T::_le, attribute(int4, innerV, 4, 1, true),
                                              attribute(int4, outerV, 4, 1, false)));
    ProjList proj;
    proj.initialize(2);
    EXPECT_EQ(proj.put("v", attribute(int4, innerV, 4, 1, true).release(), ""), 0);
    EXPECT_EQ(proj.put("w", attribute(int4, outerV, 4, 1, false).release(), ""), 0);
    ExtentRec left, right;
    for (ExtentRec* e : {&left, &right}) {
      e->attrCnt = 2;
      e->extentId = e == &left ? 1 : 2;
    }
    left.setName("R");
    right.setName("S");
    left.fixedObjLen = 12 + slotOf(inner.keyBytes);
    right.fixedObjLen = 12 + slotOf(outer.keyBytes);
    EXPECT_EQ(proc.init(*pred, proj, left, right), 0);
  }

  // Runs the join; the outer input's reads at the phase change are kept.
  int run(const vid_t& vol, float buildSize, int64_t budget, int perBudget = 40) {
    joiner = std::make_unique<HybridJoiner>(in, out, result, *keys[0], *keys[1], proc, vol,
                                            buildSize, budget, perBudget, [this] {
                                              ++phaseChanges;
                                              outerReadsAtPhase = out.reads;
                                              innerDoneAtPhase = in.next == in.records.size();
                                              return phaseResult;
                                            });
    joiner->countChains = countChains;
    return joiner->Start();
  }

  std::vector<std::pair<int32_t, int32_t>> pairs() const {
    std::vector<std::pair<int32_t, int32_t>> p;
    for (const Bytes& b : result.got) p.push_back(pairOf(b));
    return p;
  }

  std::unique_ptr<PredExpr> keys[2];
  TupleProcessor proc;
  ListInput in, out;
  ListOutput result;
  std::unique_ptr<HybridJoiner> joiner;
  int phaseChanges = 0;
  int outerReadsAtPhase = -1;
  bool innerDoneAtPhase = false;
  int phaseResult = 0;
  bool countChains = false;
};

// The stream fixture with a volume of 64 MB beside its own: a join spills
// to a temporary file per partition part, up to 600 of them.
class HybridJoinerTest : public StreamTest {
 protected:
  void SetUp() override {
    StreamTest::SetUp();
    env.run([&] {
      const std::string device = env.path("spill");
      SM_EXPECT_OK(os_m::format_dev(device.c_str(), kSpillKB, true));
      uint32_t count = 0;
      devid_t id;
      SM_EXPECT_OK(os_m::mount_dev(device.c_str(), count, id));
      const lvid_t lvid(0x7f000001, 1150);
      SM_EXPECT_OK(os_m::create_vol(device.c_str(), lvid, kSpillKB));
      spill = io_m::get_vid(lvid);
    });
  }
  static constexpr int64_t kSpillKB = 64 * 1024;
  vid_t spill;
};

TEST_F(HybridJoinerTest, TwoInnerRowsOfAKeyAndOneOuterGiveTwoPairsLaterInsertedFirst) {
  inXct([&] {
    Join j({}, {}, {intRow(7, 1), intRow(8, 2), intRow(7, 3)}, {intRow(7, 10), intRow(9, 11)});
    ASSERT_EQ(j.run(spill, 100.0f, 1 << 20), 0);
    EXPECT_EQ(j.pairs(), (std::vector<std::pair<int32_t, int32_t>>{{3, 10}, {1, 10}}));
    EXPECT_EQ(j.phaseChanges, 1);
    EXPECT_EQ(j.outerReadsAtPhase, 0);
    EXPECT_TRUE(j.innerDoneAtPhase);
    EXPECT_EQ(j.joiner->lastFrozen, -1);
    EXPECT_EQ(j.joiner->numBuckets, HybridJoiner::kMinBuckets);
  });
}

TEST_F(HybridJoinerTest, ManyInnerRowsOfAKeyPairNewestFirstAndChainsAreCountedOnRequest) {
  inXct([&] {
    for (bool count : {false, true}) {
      SCOPED_TRACE(count);
      // More rows than the build has in flight at once and than a probe
      // takes in one batch, keys interleaved.
      std::vector<Bytes> inner;
      for (int32_t i = 0; i < 100; ++i) inner.push_back(intRow(i % 3, i));
      Join j({}, {}, inner, {intRow(1, 100), intRow(3, 101), intRow(2, 102)});
      j.countChains = count;
      ASSERT_EQ(j.run(spill, 1000.0f, 1 << 20), 0);
      std::vector<std::pair<int32_t, int32_t>> want;
      for (int32_t key : {1, 2})
        for (int32_t i = 99; i >= 0; --i)
          if (i % 3 == key) want.emplace_back(i, key == 1 ? 100 : 102);
      EXPECT_EQ(j.pairs(), want);
      if (!count) {
        EXPECT_TRUE(j.joiner->chainHistogram.empty());
        continue;
      }
      // Keys 0, 1 and 2 hold 34, 33 and 33 rows, each key its own chain,
      // all counted among the longest.
      std::vector<int64_t> chains(HybridJoiner::kHistogramChains + 1, 0);
      chains[0] = HybridJoiner::kMinBuckets - 3;
      chains[HybridJoiner::kHistogramChains] = 3;
      EXPECT_EQ(j.joiner->chainHistogram, chains);
    }
  });
}

// Input 1's tuples are probed a few reads behind their reads and a key's
// entries read in a row: the pairs still come in input 1's order, each
// tuple's matches newest first, with keys met by many and by no entries,
// NULLs, and tables small and large enough for the parts' biggest blocks.
TEST_F(HybridJoinerTest, PairsFollowInputOneAndEachKeysEntriesNewestFirst) {
  const struct {
    const char* name;
    int innerRows, keys, outerRows;
  } cases[] = {
      {"one tuple per probe batch", 40, 10, 5},
      {"many probes, few entries each", 3000, 1000, 2000},
      {"keys of a hundred entries", 20000, 200, 300},
      {"four hundred thousand entries", 400000, 50000, 3000},
  };
  std::mt19937 rng(167);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    inXct([&] {
      std::vector<Bytes> rb, sb;
      std::vector<std::vector<int32_t>> byKey(static_cast<size_t>(c.keys));
      for (int32_t i = 0; i < c.innerRows; ++i) {
        const auto k = static_cast<int32_t>(rng() % static_cast<unsigned>(c.keys));
        rb.push_back(intRow(k, i));
        byKey[static_cast<size_t>(k)].push_back(i);
      }
      std::vector<std::pair<int32_t, int32_t>> want;
      for (int32_t j = 0; j < c.outerRows; ++j) {
        const int32_t w = 1000000 + j;
        if (rng() % 20 == 0) {
          sb.push_back(intRow(std::nullopt, w));
          continue;
        }
        // Some keys beyond those of input 0.
        const auto k = static_cast<int32_t>(rng() % static_cast<unsigned>(c.keys + c.keys / 10 + 1));
        sb.push_back(intRow(k, w));
        if (k >= c.keys) continue;
        const auto& v = byKey[static_cast<size_t>(k)];
        for (auto it = v.rbegin(); it != v.rend(); ++it) want.emplace_back(*it, w);
      }
      Join j({}, {}, rb, sb);
      // A budget beyond input 0 and a small estimate: five partitions, none spilled.
      ASSERT_EQ(j.run(spill, 0.0f, int64_t{1} << 40), 0) << errors();
      EXPECT_EQ(j.joiner->lastFrozen, -1);
      const auto got = j.pairs();
      ASSERT_EQ(got.size(), want.size());
      EXPECT_TRUE(got == want);
    });
  }
}

TEST_F(HybridJoinerTest, NullKeysTakeNoPartAndDoNotStopTheJoin) {
  inXct([&] {
    for (int64_t budget : {int64_t{1} << 20, int64_t{0}}) {
      SCOPED_TRACE(budget);
      Join j({}, {}, {intRow(std::nullopt, 1), intRow(5, 2), intRow(std::nullopt, 3)},
             {intRow(std::nullopt, 10), intRow(5, 11), intRow(std::nullopt, 12)});
      ASSERT_EQ(j.run(spill, 100.0f, budget), 0);
      EXPECT_EQ(j.pairs(), (std::vector<std::pair<int32_t, int32_t>>{{2, 11}}));
      EXPECT_EQ(j.out.reads, 4);  // every outer tuple and the end
    }
  });
}

TEST_F(HybridJoinerTest, AnEmptyInnerInputOutputsNothing) {
  inXct([&] {
    Join j({}, {}, {}, {intRow(1, 1), intRow(2, 2)});
    ASSERT_EQ(j.run(spill, 0.0f, 1 << 20), 0);
    EXPECT_TRUE(j.result.got.empty());
    EXPECT_EQ(j.joiner->lastFrozen, -1);
    EXPECT_EQ(j.joiner->numBuckets, HybridJoiner::kMinBuckets);
    EXPECT_EQ(j.out.reads, 3);
  });
}

TEST_F(HybridJoinerTest, ARealKeyIsRefusedBeforeAnythingIsRead) {
  inXct([&] {
    const Shape real{AdtInfo::AttrType(T::_RealAdt), 8};
    for (int side = 0; side < 2; ++side) {
      RealAdt k(1.5);
      Bytes r = row(real.keyType, 8, k, 1);
      Join j(side == 0 ? real : Shape{}, side == 1 ? real : Shape{}, {r}, {r});
      EXPECT_EQ(j.run(spill, 100.0f, 1 << 20), tarvCORRUPT_ASCII_PLAN);
      EXPECT_EQ(j.in.reads + j.out.reads, 0);
      EXPECT_EQ(j.phaseChanges, 0);
      clearErrors();
    }
  });
}

TEST_F(HybridJoinerTest, AFailedPhaseChangeEndsTheJoinBeforeInputOneIsRead) {
  inXct([&] {
    Join j({}, {}, {intRow(1, 1)}, {intRow(1, 2)});
    j.phaseResult = tarvSM_ERROR;
    EXPECT_EQ(j.run(spill, 100.0f, 1 << 20), tarvSM_ERROR);
    EXPECT_EQ(j.out.reads, 0);
    EXPECT_TRUE(j.result.got.empty());
    clearErrors();
  });
}

TEST(HybridJoinerPartitions, CountFollowsTheBuildSizeOverTheBudget) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const struct {
    float size;
    int64_t budget;
    int perBudget;
    int want;
  } cases[] = {
      {1000.0f, 1000, 40, 45},    // one budget's worth
      {2500.0f, 1000, 40, 105},   // 40 x 2.5 + 5
      {1000.0f, 1000, 0, 5},      // PARTITION=0
      {0.0f, 1000, 40, 5},        // nothing to build
      {1e30f, 1000, 40, 300},     // a huge estimate
      {7400.0f, 1000, 40, 300},   // 296 + 5 is beyond the cap
      {7375.0f, 1000, 40, 300},   // 295 + 5 is the cap itself
      {-1000.0f, 1000, 40, 300},  // a negative estimate
      {nan, 1000, 40, 300},       // not a number
      {1000.0f, 0, 40, 300},      // a budget of 0
      {0.0f, 0, 40, 300},         // 0 / 0
      {1000.0f, 1000, -3, 300},   // a negative count per budget
  };
  for (const auto& c : cases)
    EXPECT_EQ(HybridJoiner::calcNumPartitions(c.size, c.budget, c.perBudget), c.want)
        << c.size << " " << c.budget << " " << c.perBudget;
}

// The nested-loop oracle: every (v, w) with equal non-null keys.
std::vector<std::pair<int32_t, int32_t>> oracle(
    const std::vector<std::pair<std::optional<int32_t>, int32_t>>& r,
    const std::vector<std::pair<std::optional<int32_t>, int32_t>>& s) {
  std::vector<std::pair<int32_t, int32_t>> out;
  for (const auto& a : r)
    for (const auto& b : s)
      if (a.first && b.first && *a.first == *b.first) out.emplace_back(a.second, b.second);
  std::sort(out.begin(), out.end());
  return out;
}

TEST_F(HybridJoinerTest, RandomRelationsJoinAsNestedLoopsDo) {
  const struct {
    const char* name;
    int innerRows, outerRows, keys;
    double skew;      // share of rows on key 0
    double budgetOf;  // budget over input 0's buffered bytes; < 0: no spill
    int perBudget;    // partitions per budget's worth
    int split;        // a spilled pair is split again: 1, not: 0, either: -1
  } cases[] = {
      {"in memory", 3000, 3000, 500, 0.0, -1, 40, 0},
      {"in memory, skewed", 3000, 2000, 300, 0.4, -1, 40, 0},
      {"spilled at 10%", 3000, 3000, 500, 0.0, 0.1, 40, 0},
      {"spilled, skewed", 3000, 3000, 200, 0.3, 0.2, 40, -1},
      {"budget 0", 2000, 2000, 400, 0.0, 0.0, 40, 0},
      {"spilled pairs split again", 6000, 3000, 3000, 0.0, 0.02, 0, 1},
      {"one heavy key no split divides", 3000, 500, 50, 0.9, 0.02, 0, -1},
  };
  std::mt19937 rng(1150);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // One transaction per case: the spill files' extents come back at its end.
    inXct([&] {
      using Row = std::pair<std::optional<int32_t>, int32_t>;
      auto make = [&](int n, int base) {
        std::vector<Row> rows;
        for (int i = 0; i < n; ++i) {
          std::optional<int32_t> k;
          const unsigned pick = rng() % 1000;
          if (pick < 20) {
            k = std::nullopt;  // some NULL keys
          } else if (pick < 20 + static_cast<unsigned>(c.skew * 1000)) {
            k = 0;
          } else {
            k = static_cast<int32_t>(rng() % static_cast<unsigned>(c.keys)) - c.keys / 3;
          }
          rows.emplace_back(k, base + i);
        }
        return rows;
      };
      const std::vector<Row> r = make(c.innerRows, 0), s = make(c.outerRows, 1000000);
      std::vector<Bytes> rb, sb;
      for (const Row& x : r) rb.push_back(intRow(x.first, x.second));
      for (const Row& x : s) sb.push_back(intRow(x.first, x.second));
      const int64_t bytes =
          static_cast<int64_t>(rb.size()) * (static_cast<int64_t>(rb[0].size()) + 16);
      const int64_t budget = c.budgetOf < 0
                                 ? bytes * 2
                                 : static_cast<int64_t>(static_cast<double>(bytes) * c.budgetOf);
      Join j({}, {}, rb, sb);
      ASSERT_EQ(j.run(spill, static_cast<float>(bytes), budget, c.perBudget), 0) << errors();
      auto got = j.pairs();
      std::sort(got.begin(), got.end());
      const auto want = oracle(r, s);
      EXPECT_TRUE(got == want) << got.size() << " pairs, oracle " << want.size();
      const HybridJoiner& h = *j.joiner;
      if (c.budgetOf < 0) {
        EXPECT_EQ(h.lastFrozen, -1);
      } else if (c.budgetOf == 0) {
        // Every partition but the last spilled.
        EXPECT_EQ(h.lastFrozen, h.numPartitions - 2);
      } else {
        EXPECT_GE(h.lastFrozen, 0);
      }
      if (c.split >= 0) {
        EXPECT_EQ(h.repartitions > 0, c.split == 1) << h.repartitions;
      }
      EXPECT_EQ(j.outerReadsAtPhase, 0);
    });
  }
}

// A DECIMAL(p, s) value of text.
std::unique_ptr<DecAdt> dec(unsigned short p, unsigned short s, const char* text) {
  auto d = std::make_unique<DecAdt>();
  d->init(p, s);
  AsciiReader r(text);
  EXPECT_EQ(d->adtAsciiToMem(r), 0);
  return d;
}

// 1.5 of DECIMAL(5, 1) and 1.50 of DECIMAL(10, 2): one routing hash, so one
// node, and one pair there.
TEST_F(HybridJoinerTest, EqualDecimalsOfTwoTypesMeet) {
  inXct([&] {
    auto a = dec(5, 1, "1.5"), b = dec(10, 2, "1.50"), c = dec(10, 2, "1.51");
    AdtKey ka, kb;
    ASSERT_EQ(a->hashKey(ka), 0);
    ASSERT_EQ(b->hashKey(kb), 0);
    EXPECT_EQ(genericHashFunc(ka.getValue(), ka.getLen(), a->myType(), HashHints::null),
              genericHashFunc(kb.getValue(), kb.getLen(), b->myType(), HashHints::null));
    const Shape inner{a->myType(), 4}, outer{b->myType(), 8};
    Join j(inner, outer, {row(inner.keyType, 4, *a, 1)},
           {row(outer.keyType, 8, *b, 2), row(outer.keyType, 8, *c, 3)});
    ASSERT_EQ(j.run(spill, 100.0f, 1 << 20), 0) << errors();
    EXPECT_EQ(j.pairs(), (std::vector<std::pair<int32_t, int32_t>>{{1, 2}}));
  });
}

// A key of the shape's type for index i (null without one): numbers around
// 0, texts from a list with trailing blanks, lengths of 0 to 36 bytes,
// prefixes of each other and bytes above 127.
std::unique_ptr<baseAdt> keyValue(const Shape& sh, std::optional<int> i) {
  static const char* const kTexts[] = {"",
                                       " ",
                                       "a",
                                       "a ",
                                       "a  ",
                                       "ab",
                                       "B",
                                       "b",
                                       "abcdefgh",
                                       "abcdefgh ",
                                       "abcdefghi",
                                       "abcdefghijklmnopqrstuvwxyz0123456789",
                                       "abcdefghijklmnopqrstuvwxyz012345678X",
                                       "\xc3\xa9t\xc3\xa9",
                                       "\xc3\xa9t\xc3\xa9 "};
  const int n = i.value_or(0);
  std::unique_ptr<baseAdt> v;
  switch (sh.keyType.baseType()) {
    case T::_Int1Adt:
      v = std::make_unique<Int1Adt>(static_cast<int8_t>(n - 20));
      break;
    case T::_Int2Adt:
      v = std::make_unique<Int2Adt>(static_cast<int16_t>(n * 300 - 9000));
      break;
    case T::_Int8Adt:
      v = std::make_unique<Int8Adt>(int64_t{n - 20} << 40);
      break;
    case T::_StringAdt:
      v = std::make_unique<StringAdt>(kTexts[n % std::size(kTexts)]);
      break;
    default:
      v = std::make_unique<Int4Adt>(n - 20);
      break;
  }
  v->setNullFlag(!i.has_value());
  return v;
}

// The keys a shape's values take (the texts: the whole list).
constexpr int kKeyValues = 15;

// Joins on keys of every type the typed keys serve, with NULLs, duplicates
// and texts equal but for trailing blanks, with and without a residual, in
// memory, spilled and split again: the typed run gives the pairs of the run
// the whole tree decides, in the same order, and a nested loop's pairs of
// equal key bytes whose residual holds.
TEST_F(HybridJoinerTest, TypedKeysJoinAsTheWholePredicateDoes) {
  const Shape shapes[] = {{AdtInfo::AttrType(T::_Int1Adt), 1},
                          {AdtInfo::AttrType(T::_Int2Adt), 2},
                          {AdtInfo::AttrType(T::_Int4Adt), 4},
                          {AdtInfo::AttrType(T::_Int8Adt), 8},
                          {AdtInfo::AttrType(T::_StringAdt), -1}};
  const struct {
    const char* name;
    int rows;
    double budgetOf;  // < 0: in memory
    int perBudget;
  } runs[] = {{"in memory", 600, -1, 40}, {"spilled", 600, 0.1, 40}, {"split again", 1500, 0.02, 0}};
  std::mt19937 rng(161);
  for (const Shape& sh : shapes)
    for (const auto& run : runs)
      for (bool residual : {false, true}) {
        SCOPED_TRACE(std::string(run.name) + ", type " +
                     std::to_string(sh.keyType.baseType()) + (residual ? ", residual" : ""));
        inXct([&] {
          struct Row {
            std::optional<int> key;
            int32_t v;
            Bytes bytes;
            Bytes keyBytes;  // the key's stored form; empty for a null
          };
          auto make = [&](int n) {
            std::vector<Row> rows;
            for (int i = 0; i < n; ++i) {
              Row x;
              if (rng() % 10 != 0) x.key = static_cast<int>(rng() % kKeyValues);
              x.v = static_cast<int32_t>(rng() % 100);
              std::unique_ptr<baseAdt> k = keyValue(sh, x.key);
              x.bytes = row(sh.keyType, sh.keyBytes, *k, x.v);
              if (const auto* text = dynamic_cast<const StringAdt*>(k.get()); text && x.key) {
                x.keyBytes.assign(text->str(), text->str() + text->GetLength());
              } else if (x.key) {
                char b[64];
                int len = sizeof b;
                EXPECT_EQ(k->memToDb(b, len), 0);
                x.keyBytes.assign(b, b + len);
              }
              rows.push_back(std::move(x));
            }
            return rows;
          };
          const std::vector<Row> r = make(run.rows), s = make(run.rows / 2);
          std::vector<Bytes> rb, sb;
          for (const Row& x : r) rb.push_back(x.bytes);
          for (const Row& x : s) sb.push_back(x.bytes);
          const int64_t bytes =
              static_cast<int64_t>(rb.size()) * (static_cast<int64_t>(rb[0].size()) + 16);
          const int64_t budget =
              run.budgetOf < 0 ? bytes * 2
                               : static_cast<int64_t>(static_cast<double>(bytes) * run.budgetOf);
          std::vector<std::pair<int32_t, int32_t>> got[2];
          for (Form form : {Form::equality, Form::wholeTree}) {
            Join j(sh, sh, rb, sb, form, residual);
            ASSERT_EQ(j.run(spill, static_cast<float>(bytes), budget, run.perBudget), 0)
                << errors();
            EXPECT_EQ(j.joiner->typedKeys(), form == Form::equality);
            if (run.budgetOf >= 0) {
              EXPECT_GE(j.joiner->lastFrozen, 0);
            }
            if (run.perBudget == 0) {
              EXPECT_GT(j.joiner->repartitions, 0);
            }
            got[form == Form::wholeTree] = j.pairs();
          }
          EXPECT_TRUE(got[0] == got[1]) << got[0].size() << " typed, " << got[1].size();
          std::vector<std::pair<int32_t, int32_t>> want;
          for (const Row& a : r)
            for (const Row& b : s)
              if (a.key && b.key && a.keyBytes == b.keyBytes && (!residual || a.v <= b.v))
                want.emplace_back(a.v, b.v);
          std::sort(want.begin(), want.end());
          std::sort(got[0].begin(), got[0].end());
          EXPECT_TRUE(got[0] == want) << got[0].size() << " pairs, nested loop " << want.size();
          EXPECT_FALSE(want.empty());
        });
      }
}

}  // namespace
