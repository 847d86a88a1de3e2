// The aggregation engine over memory streams and a storage manager of its
// own: scalar results of empty inputs, grouped results against a std::map
// over budgets from ample to one page, overflow files made and destroyed,
// an oversized group, duplicate elimination in first-occurrence order, the
// group equality of REAL and DECIMAL values, and a type without a hash key.
#include "sortagg/hash_agg.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ascii_reader.h"
#include "ascii_writer.h"
#include "count_approx.h"
#include "dec_adt.h"
#include "hist_adt.h"
#include "integer_adt.h"
#include "large_stores.h"
#include "memory_streams.h"
#include "pred_expr.h"
#include "proj_list.h"
#include "real_adt.h"
#include "stream_fixture.h"
#include "string_adt.h"
#include "tuple_fixture.h"
#include "tuple_processor.h"
#include "valise.h"

namespace {
namespace hash_agg_tests {

using operators_testing::MemoryInput;
using operators_testing::MemoryOutput;
using operators_testing::Record;
using T = AdtInfo;

// R: a INT at 8, b INT at 12, s STRING at 16, d REAL at 20.
const std::vector<AttrRec>& rAttrs() {
  static const std::vector<AttrRec> a = {
      TupleTest::attr("a", T::_Int4Adt, 4, 8, 0), TupleTest::attr("b", T::_Int4Adt, 4, 12, 1),
      TupleTest::attr("s", T::_StringAdt, -1, 16, 2), TupleTest::attr("d", T::_RealAdt, 8, 20, 3)};
  return a;
}
constexpr uint32_t kFixed = 28;

ExtentRec rRec() {
  ExtentRec r;
  r.setName("R");
  r.attrCnt = 4;
  r.fixedObjLen = kFixed;
  r.extentId = 1;
  return r;
}

struct Row {
  std::optional<int32_t> a;
  int32_t b = 0;
  std::string s;
  double d = 0;
};

Record record(const Row& r) {
  Int4Adt a(r.a.value_or(0)), b(r.b);
  a.setNullFlag(!r.a.has_value());
  StringAdt s(r.s.c_str());
  RealAdt d;
  d.setRealVal(r.d);
  baseAdt* vals[4] = {&a, &b, &s, &d};
  Tuple t;
  EXPECT_EQ(t.buildTupleData(4, rAttrs().data(), vals, kFixed, true), 0);
  return Record(t.body(), t.body() + t.length());
}

// An aggregate f of result type ret over attribute `over` (null: none),
// with its counter and result state.
std::unique_ptr<PredExpr> agg(const char* name, AdtInfo::FuncId f, AdtInfo::_AttrType ret,
                              const AttrRec* over) {
  auto* entry = new PredFuncEntry;
  const int n = over != nullptr ? 3 : 2;
  EXPECT_EQ(entry->init(name, 1, f, n, PredFuncEntry::_aggregate, AdtInfo::AttrType(ret)), 0);
  PredExpr* args = entry->getArgs();
  int at = 0;
  if (over != nullptr) args[at++].copy(*TupleTest::attrExpr(*over));
  Int4Adt zero(0);
  EXPECT_EQ(args[at++].put(&zero), 0);
  auto empty = TupleTest::make(ret);
  EXPECT_EQ(args[at].put(empty.get()), 0);
  auto e = std::make_unique<PredExpr>();
  EXPECT_EQ(e->put(entry), 0);
  e->setName(name);
  return e;
}

void build(TupleProcessor& p, std::vector<std::unique_ptr<PredExpr>> exprs,
           const ExtentRec& rel = rRec()) {
  ProjList l;
  l.initialize(static_cast<int>(exprs.size()));
  for (auto& e : exprs) {
    const std::string name = e->attrName();
    ASSERT_EQ(l.put(name.c_str(), e.release(), NullStoreName), 0);
  }
  ASSERT_EQ(p.init(PredTreeNode(), l, rel, nullExtRec), 0);
}

// Attribute i (INT or REAL, by type) of an output record of INT slots from
// offset 8 on, 4 bytes each; null as nullopt.
std::optional<int64_t> intAt(const Record& r, int i, int n) {
  Tuple t;
  t.setData(const_cast<unsigned char*>(r.data()), static_cast<uint32_t>(r.size()));
  Int4Adt v;
  const AttrPredExpr loc(static_cast<int32_t>(Tuple::firstSlot(static_cast<uint32_t>(n))) + 4 * i,
                         4, static_cast<uint32_t>(i), false, true);
  EXPECT_EQ(t.getAttribute(&v, loc, false), 0);
  if (v.isNull()) return std::nullopt;
  return v.getIntVal();
}

class HashAggTest : public stream_testing::StreamTest {
 protected:
  // The overflow files of the largest runs need more room than the
  // fixture's volume: a second device of 64 MB. Each overflow file holds
  // about 128 KB of the volume until the transaction ends, destroyed or
  // not, so a run of many small passes needs room for every file it made.
  void SetUp() override {
    StreamTest::SetUp();
    env.run([&] {
      const std::string dev = env.path("big");
      SM_EXPECT_OK(os_m::format_dev(dev.c_str(), kBigKB, true));
      uint32_t count = 0;
      devid_t id;
      SM_EXPECT_OK(os_m::mount_dev(dev.c_str(), count, id));
      lvid = lvid_t(0x7f000001, 977);
      SM_EXPECT_OK(os_m::create_vol(dev.c_str(), lvid, kBigKB));
      vid = io_m::get_vid(lvid);
    });
  }
  static constexpr int64_t kBigKB = 64 * 1024;
  // The relation the rows are of and its attributes.
  ExtentRec relation = rRec();
  std::vector<AttrRec> groupAttrs = rAttrs();
  vid_t vid;
  lvid_t lvid;
  // The most tuples the input hands out at a time.
  unsigned inputBatch = 1;

  // Runs the engine over rows in a transaction: grouped on a (or on the
  // attributes named by group) with the projection proj.
  struct Run {
    int rc = -1;
    std::vector<Record> out;
    AggRunCounts counts;
    std::string errors;
  };
  Run run(const std::vector<Record>& rows, std::vector<std::unique_ptr<PredExpr>> proj,
          std::vector<int> group, unsigned memPages, bool distinct = false, bool global = false,
          unsigned est = 0, std::unique_ptr<PredTreeNode> pred = nullptr, bool travelled = false) {
    Run r;
    inXct([&] {
      TupleProcessor built;
      build(built, std::move(proj), relation);
      if (pred) {
        ASSERT_EQ(built.init(pred.release()), 0);
      }
      // As a data server receives it: packed in the operator message.
      TupleProcessor received;
      if (travelled) {
        Valise v;
        ASSERT_EQ(built.pack(v), 0);
        Valise in(v.data(), v.size(), Valise::Source::received);
        ASSERT_EQ(received.unpack(in), 0) << errors();
      }
      TupleProcessor& p = travelled ? received : built;
      std::unique_ptr<PredExpr[]> g(new PredExpr[group.size()]);
      for (size_t i = 0; i < group.size(); ++i)
        g[i].copy(*TupleTest::attrExpr(groupAttrs[static_cast<size_t>(group[i])]));
      MemoryInput in(rows);
      in.batch = inputBatch;
      MemoryOutput out;
      HashAggregation h;
      h.overflowVolume = vid;
      r.rc = h.execute(&in, &out, p, static_cast<int>(group.size()), g.get(), distinct, est,
                       memPages, global);
      if (r.rc != 0) r.errors = errors();
      r.out = out.records;
      r.counts = h.counts;
    });
    return r;
  }
  // (a, SUM(b), COUNT(b)).
  static std::vector<std::unique_ptr<PredExpr>> sumCount() {
    std::vector<std::unique_ptr<PredExpr>> e;
    e.push_back(TupleTest::attrExpr(rAttrs()[0]));
    e.push_back(agg("S", T::_sum_agg_integers, T::_Int4Adt, &rAttrs()[1]));
    e.push_back(agg("C", T::_count_agg, T::_Int4Adt, &rAttrs()[1]));
    return e;
  }
  // The groups of (a, SUM, COUNT) records: a -> (sum, count), each once.
  static std::map<std::optional<int64_t>, std::pair<int64_t, int64_t>> groupsOf(const Run& r) {
    std::map<std::optional<int64_t>, std::pair<int64_t, int64_t>> m;
    for (const Record& rec : r.out) {
      const auto a = intAt(rec, 0, 3);
      EXPECT_EQ(m.count(a), 0u) << "group " << a.value_or(-1) << " written twice";
      m[a] = {intAt(rec, 1, 3).value_or(-999), intAt(rec, 2, 3).value_or(-999)};
    }
    return m;
  }
};

TEST_F(HashAggTest, AScalarAggregateOfAnEmptyInputWritesOneRowWhenItCountsOrIsGlobal) {
  // A local phase's pair of counts (COUNT's two partial attributes) also
  // answers an empty input; a global COUNT combines partial counts by SUM.
  struct Case {
    const char* what;
    const char* name;
    AdtInfo::FuncId f;
    bool operand;
    int elements;
    bool global;
    size_t rows;
    std::optional<int64_t> value;
  } cases[] = {
      {"count(*)", "COUNT", T::_count_agg, false, 1, true, 1, 0},
      {"max", "MAX", T::_max_agg_integers, true, 1, true, 1, std::nullopt},
      {"sum", "SUM", T::_sum_agg_integers, true, 1, true, 1, std::nullopt},
      {"global count", "COUNT", T::_sum_agg_integers, true, 1, true, 1, 0},
      {"local max", "MAX", T::_max_agg_integers, true, 1, false, 0, std::nullopt},
      {"local count pair", "COUNT", T::_count_agg, false, 2, false, 1, 0},
  };
  for (const Case& c : cases) {
    std::vector<std::unique_ptr<PredExpr>> proj;
    for (int k = 0; k < c.elements; ++k)
      proj.push_back(agg(c.name, c.f, T::_Int4Adt, c.operand ? &rAttrs()[1] : nullptr));
    Run r = run({}, std::move(proj), {}, 10, false, c.global);
    ASSERT_EQ(r.rc, 0) << c.what << r.errors;
    ASSERT_EQ(r.out.size(), c.rows) << c.what;
    if (c.rows == 1) {
      EXPECT_EQ(intAt(r.out[0], 0, c.elements), c.value) << c.what;
    }
  }
}

TEST_F(HashAggTest, ALocalPhaseThatCountsAnEmptyInputGivesNoValueForItsOtherAggregates) {
  // count(*), sum(b) split in two phases: each data server's partial pairs.
  // Of no row the partial sum is no value, or the global phase would sum
  // it into a 0 where SQL answers NULL.
  for (bool travelled : {false, true}) {
    SCOPED_TRACE(travelled ? "travelled" : "made here");
    std::vector<std::unique_ptr<PredExpr>> proj;
    proj.push_back(agg("COUNT", T::_count_agg, T::_Int4Adt, nullptr));
    proj.push_back(agg("COUNT", T::_count_agg, T::_Int4Adt, nullptr));
    proj.push_back(agg("SUM", T::_sum_agg_integers, T::_Int4Adt, &rAttrs()[1]));
    proj.push_back(agg("SUM", T::_count_agg, T::_Int4Adt, nullptr));
    Run r = run({}, std::move(proj), {}, 10, false, false, 0, nullptr, travelled);
    ASSERT_EQ(r.rc, 0) << r.errors;
    ASSERT_EQ(r.out.size(), 1u);
    EXPECT_EQ(intAt(r.out[0], 0, 4), 0);
    EXPECT_EQ(intAt(r.out[0], 1, 4), 0);
    EXPECT_EQ(intAt(r.out[0], 2, 4), std::nullopt);
    EXPECT_EQ(intAt(r.out[0], 3, 4), 0);
  }
}

TEST_F(HashAggTest, AScalarAggregateOfOnlyNullsIsNullAndItsCountZero) {
  // b null in every row: SUM and MAX fold no value; the partial sum a
  // global phase combines (a null partial, count 0) folds none either.
  std::vector<Record> rows;
  for (int i = 0; i < 5; ++i) rows.push_back(record({std::nullopt, i, "x", 0}));
  for (bool global : {false, true}) {
    SCOPED_TRACE(global ? "global" : "local");
    std::vector<std::unique_ptr<PredExpr>> proj;
    proj.push_back(agg("S", T::_sum_agg_integers, T::_Int4Adt, &rAttrs()[0]));
    proj.push_back(agg("M", T::_max_agg_integers, T::_Int4Adt, &rAttrs()[0]));
    proj.push_back(agg("C", T::_count_agg, T::_Int4Adt, &rAttrs()[0]));
    proj.push_back(agg("N", T::_count_agg, T::_Int4Adt, nullptr));
    Run r = run(rows, std::move(proj), {}, 10, false, global, 0, nullptr, true);
    ASSERT_EQ(r.rc, 0) << r.errors;
    ASSERT_EQ(r.out.size(), 1u);
    EXPECT_EQ(intAt(r.out[0], 0, 4), std::nullopt);
    EXPECT_EQ(intAt(r.out[0], 1, 4), std::nullopt);
    EXPECT_EQ(intAt(r.out[0], 2, 4), 0);
    EXPECT_EQ(intAt(r.out[0], 3, 4), 5);
  }
}

TEST_F(HashAggTest, AGroupOfOnlyNullsIsNullAndItsCountZeroInEveryPhase) {
  // Grouped on b: group 1 has a null in every row, group 2 one value.
  std::vector<Record> rows;
  for (int i = 0; i < 3; ++i) rows.push_back(record({std::nullopt, 1, "x", 0}));
  rows.push_back(record({std::nullopt, 2, "x", 0}));
  rows.push_back(record({7, 2, "x", 0}));
  for (bool global : {false, true})
    for (unsigned pages : {10u, 1u}) {
      SCOPED_TRACE(std::string(global ? "global" : "local") + " in " + std::to_string(pages));
      std::vector<std::unique_ptr<PredExpr>> proj;
      proj.push_back(TupleTest::attrExpr(rAttrs()[1]));
      proj.push_back(agg("S", T::_sum_agg_integers, T::_Int4Adt, &rAttrs()[0]));
      proj.push_back(agg("MIN", T::_min_agg_integers, T::_Int4Adt, &rAttrs()[0]));
      proj.push_back(agg("MAX", T::_max_agg_integers, T::_Int4Adt, &rAttrs()[0]));
      proj.push_back(agg("C", T::_count_agg, T::_Int4Adt, &rAttrs()[0]));
      proj.push_back(agg("N", T::_count_agg, T::_Int4Adt, nullptr));
      Run r = run(rows, std::move(proj), {1}, pages, false, global, 0, nullptr, true);
      ASSERT_EQ(r.rc, 0) << r.errors;
      ASSERT_EQ(r.out.size(), 2u);
      for (const Record& rec : r.out) {
        const auto b = intAt(rec, 0, 6);
        ASSERT_TRUE(b == 1 || b == 2);
        const std::optional<int64_t> v = b == 1 ? std::nullopt : std::optional<int64_t>(7);
        EXPECT_EQ(intAt(rec, 1, 6), v) << "SUM of group " << *b;
        EXPECT_EQ(intAt(rec, 2, 6), v) << "MIN of group " << *b;
        EXPECT_EQ(intAt(rec, 3, 6), v) << "MAX of group " << *b;
        EXPECT_EQ(intAt(rec, 4, 6), b == 1 ? 0 : 1) << "COUNT(a) of group " << *b;
        EXPECT_EQ(intAt(rec, 5, 6), b == 1 ? 3 : 2) << "COUNT(*) of group " << *b;
      }
    }
}

// COUNTAPPROX and HISTOGRAM count the values they fold, as every aggregate
// does: over values they answer what they gathered, over only nulls NULL.
TEST_F(HashAggTest, TheGatheringAggregatesAnswerWhatTheyFoldedAndNullOverNoValue) {
  const std::vector<Record> values = {record({1, 0, "x", 0}), record({2, 0, "x", 0}),
                                      record({2, 0, "x", 0}), record({std::nullopt, 0, "x", 0})};
  const std::vector<Record> nulls = {record({std::nullopt, 0, "x", 0})};
  for (const bool onlyNulls : {false, true}) {
    SCOPED_TRACE(onlyNulls ? "only nulls" : "values");
    std::vector<std::unique_ptr<PredExpr>> proj;
    proj.push_back(agg("CA", T::_countApprox_gather, T::_CountApproxAdt, &rAttrs()[0]));
    proj.push_back(agg("H", T::_hist_gather, T::_HistAdt, &rAttrs()[0]));
    Run r = run(onlyNulls ? nulls : values, std::move(proj), {}, 10);
    ASSERT_EQ(r.rc, 0) << r.errors;
    ASSERT_EQ(r.out.size(), 1u);
    Tuple t;
    t.setData(const_cast<unsigned char*>(r.out[0].data()), static_cast<uint32_t>(r.out[0].size()));
    const auto first = static_cast<int32_t>(Tuple::firstSlot(2));
    CountApproxAdt distinct;
    HistAdt hist;
    ASSERT_EQ(t.getAttribute(&distinct, AttrPredExpr(first, -1, 0, true, true), false), 0);
    ASSERT_EQ(t.getAttribute(&hist, AttrPredExpr(first + 4, -1, 1, true, true), false), 0);
    EXPECT_EQ(distinct.isNull(), onlyNulls);
    EXPECT_EQ(hist.isNull(), onlyNulls);
    if (!onlyNulls) {
      EXPECT_EQ(distinct.estimatedNumberUnique(), 2);
    }
  }
}

// Q: g INT at 8, m DECIMAL(10,2) at 12 (8 bytes).
const std::vector<AttrRec>& qAttrs() {
  static const std::vector<AttrRec> a = [] {
    DecAdt m;
    m.init(10, 2);
    std::vector<AttrRec> v = {TupleTest::attr("g", T::_Int4Adt, 4, 8, 0),
                              TupleTest::attr("m", T::_DecAdt, 8, 12, 1)};
    v[1].type = m.myType();
    return v;
  }();
  return a;
}

Record qRecord(int32_t g, const char* m) {
  Int4Adt gv(g);
  DecAdt mv;
  mv.init(10, 2);
  if (m == nullptr) {
    mv.setNullFlag(true);
  } else {
    AsciiReader r(m);
    EXPECT_EQ(mv.adtAsciiToMem(r), 0) << m;
  }
  baseAdt* vals[2] = {&gv, &mv};
  Tuple t;
  EXPECT_EQ(t.buildTupleData(2, qAttrs().data(), vals, 20, true), 0);
  return Record(t.body(), t.body() + t.length());
}

TEST_F(HashAggTest, AvgOverDecimalIsTheExactMeanInOneOrTwoPhases) {
  relation.setName("Q");
  relation.attrCnt = 2;
  relation.fixedObjLen = 20;
  groupAttrs = qAttrs();
  // AVG's type over DECIMAL(10,2), from the registry's rule.
  DecAdt column, avgType;
  column.init(10, 2);
  ASSERT_EQ(column.rtypeSum(avgType), 0);
  const AdtInfo::AttrType ret = avgType.myType();
  // AVG(m) and its count, as the split's two partial attributes.
  auto avg = [&](const AttrRec* over, const AttrRec* weight) {
    auto* entry = new PredFuncEntry;
    const int n = weight != nullptr ? 4 : 3;
    EXPECT_EQ(entry->init("AVG", 1, T::_avg_agg_dec, n, PredFuncEntry::_aggregate, ret), 0);
    PredExpr* args = entry->getArgs();
    args[0].copy(*TupleTest::attrExpr(*over));
    Int4Adt zero(0);
    EXPECT_EQ(args[1].put(&zero), 0);
    DecAdt empty;
    empty.init(avgType.getPrecision(), avgType.getScale());
    EXPECT_EQ(args[2].put(&empty), 0);
    if (weight != nullptr) args[3].copy(*TupleTest::attrExpr(*weight));
    auto e = std::make_unique<PredExpr>();
    EXPECT_EQ(e->put(entry), 0);
    e->setName("AVG");
    return e;
  };
  // Cents whose mean a running mean truncated at every row misses: group
  // 1's exact mean is 2/3 (0.66), group 2 has only nulls.
  std::mt19937 rng(7);
  std::vector<Record> rows;
  int64_t cents = 0;
  for (int i = 0; i < 200; ++i) {
    const int c = static_cast<int>(rng() % 10000);
    cents += c;
    char text[32];
    std::snprintf(text, sizeof text, "%d.%02d", c / 100, c % 100);
    rows.push_back(qRecord(1, text));
  }
  rows.push_back(qRecord(2, nullptr));
  char want[32];
  std::snprintf(want, sizeof want, "%lld.%02lld", static_cast<long long>(cents / 200 / 100),
                static_cast<long long>(cents / 200 % 100));
  auto decimalAt = [&](const Record& rec, int32_t offset, uint32_t i, int n) {
    Tuple t;
    t.setData(const_cast<unsigned char*>(rec.data()), static_cast<uint32_t>(rec.size()));
    DecAdt v;
    v.init(avgType.getPrecision(), avgType.getScale());
    const AttrPredExpr loc(
        static_cast<int32_t>(Tuple::firstSlot(static_cast<uint32_t>(n))) + offset, 16, i, false,
        true);
    EXPECT_EQ(t.getAttribute(&v, loc, false), 0);
    if (v.isNull()) return std::string("NULL");
    std::ostringstream text;
    {
      AsciiWriter w(text);
      EXPECT_EQ(v.adtMemToAscii(w), 0);
    }
    return text.str();
  };
  for (bool grouped : {false, true}) {
    SCOPED_TRACE(grouped ? "grouped" : "scalar");
    std::vector<Record> input = rows;
    if (!grouped) input.pop_back();
    std::vector<int> group;
    if (grouped) group = {0};
    // One phase: the global flag alone.
    {
      std::vector<std::unique_ptr<PredExpr>> proj;
      if (grouped) proj.push_back(TupleTest::attrExpr(qAttrs()[0]));
      proj.push_back(avg(&qAttrs()[1], nullptr));
      Run r = run(input, std::move(proj), group, 10, false, true, 0, nullptr, true);
      ASSERT_EQ(r.rc, 0) << r.errors;
      ASSERT_EQ(r.out.size(), grouped ? 2u : 1u);
      for (const Record& rec : r.out) {
        const bool nulls = grouped && intAt(rec, 0, 2) == 2;
        EXPECT_EQ(decimalAt(rec, grouped ? 4 : 0, grouped ? 1 : 0, grouped ? 2 : 1),
                  nulls ? "NULL" : want);
      }
    }
    // Two phases: three local parts of the rows, their partial sums and
    // counts combined by a global phase over relation P (g, sum, count).
    std::vector<Record> partials;
    for (int part = 0; part < 3; ++part) {
      std::vector<Record> mine;
      for (size_t i = static_cast<size_t>(part); i < input.size(); i += 3) mine.push_back(input[i]);
      std::vector<std::unique_ptr<PredExpr>> proj;
      if (grouped) proj.push_back(TupleTest::attrExpr(qAttrs()[0]));
      proj.push_back(avg(&qAttrs()[1], nullptr));
      proj.push_back(agg("AVG", T::_count_agg, T::_Int4Adt, &qAttrs()[1]));
      Run r = run(mine, std::move(proj), group, 10, false, false, 0, nullptr, true);
      ASSERT_EQ(r.rc, 0) << r.errors;
      partials.insert(partials.end(), r.out.begin(), r.out.end());
    }
    const int32_t base = grouped ? 4 : 0;
    const uint32_t first = grouped ? 1 : 0;
    std::vector<AttrRec> pAttrs;
    if (grouped) pAttrs.push_back(TupleTest::attr("g", T::_Int4Adt, 4, 8 + 4 * 3, 0));
    pAttrs.push_back(TupleTest::attr("sum", T::_DecAdt, 16, 0, static_cast<int32_t>(first)));
    pAttrs.push_back(TupleTest::attr("n", T::_Int4Adt, 4, 0, static_cast<int32_t>(first + 1)));
    const int n = grouped ? 3 : 2;
    const int32_t slots = static_cast<int32_t>(Tuple::firstSlot(static_cast<uint32_t>(n)));
    if (grouped) pAttrs[0].offset = slots;
    pAttrs[first].type = ret;
    pAttrs[first].offset = slots + base;
    pAttrs[first + 1].offset = slots + base + 16;
    relation.setName("P");
    relation.attrCnt = n;
    relation.fixedObjLen = static_cast<uint32_t>(slots + base + 20);
    groupAttrs = pAttrs;
    std::vector<std::unique_ptr<PredExpr>> proj;
    if (grouped) proj.push_back(TupleTest::attrExpr(pAttrs[0]));
    proj.push_back(avg(&pAttrs[first], &pAttrs[first + 1]));
    Run r = run(partials, std::move(proj), group, 10, false, true, 0, nullptr, true);
    ASSERT_EQ(r.rc, 0) << r.errors;
    ASSERT_EQ(r.out.size(), grouped ? 2u : 1u);
    for (const Record& rec : r.out) {
      const bool nulls = grouped && intAt(rec, 0, 2) == 2;
      EXPECT_EQ(decimalAt(rec, base, first, grouped ? 2 : 1), nulls ? "NULL" : want);
    }
    relation.setName("Q");
    relation.attrCnt = 2;
    relation.fixedObjLen = 20;
    groupAttrs = qAttrs();
  }
}

TEST_F(HashAggTest, AScalarAggregateFoldsEveryRow) {
  std::vector<Record> rows;
  for (int i = 1; i <= 100; ++i) rows.push_back(record({i % 7, i, "x", 0}));
  std::vector<std::unique_ptr<PredExpr>> proj;
  proj.push_back(agg("S", T::_sum_agg_integers, T::_Int4Adt, &rAttrs()[1]));
  proj.push_back(agg("M", T::_max_agg_integers, T::_Int4Adt, &rAttrs()[1]));
  Run r = run(rows, std::move(proj), {}, 10);
  ASSERT_EQ(r.rc, 0) << r.errors;
  ASSERT_EQ(r.out.size(), 1u);
  EXPECT_EQ(intAt(r.out[0], 0, 2), 5050);
  EXPECT_EQ(intAt(r.out[0], 1, 2), 100);
}

TEST_F(HashAggTest, AScalarAggregateThatTravelledInAMessageFoldsEveryRow) {
  // Unpacked aggregates have no value of their own; the ones that are not
  // folded in line (a count of no operand, of a STRING, a MAX of REAL) are
  // applied, the INT ones folded.
  std::vector<Record> rows;
  for (int i = 1; i <= 100; ++i) rows.push_back(record({i % 7, i, "x", i * 0.5}));
  for (bool empty : {false, true}) {
    SCOPED_TRACE(empty ? "no rows" : "100 rows");
    std::vector<std::unique_ptr<PredExpr>> proj;
    proj.push_back(agg("N", T::_count_agg, T::_Int4Adt, nullptr));
    proj.push_back(agg("C", T::_count_agg, T::_Int4Adt, &rAttrs()[2]));
    proj.push_back(agg("S", T::_sum_agg_integers, T::_Int4Adt, &rAttrs()[1]));
    proj.push_back(agg("M", T::_max_agg_reals, T::_RealAdt, &rAttrs()[3]));
    Run r = run(empty ? std::vector<Record>{} : rows, std::move(proj), {}, 10, false, true, 0,
                nullptr, true);
    ASSERT_EQ(r.rc, 0) << r.errors;
    ASSERT_EQ(r.out.size(), 1u);
    EXPECT_EQ(intAt(r.out[0], 0, 4), empty ? 0 : 100);
    EXPECT_EQ(intAt(r.out[0], 1, 4), empty ? 0 : 100);
    EXPECT_EQ(intAt(r.out[0], 2, 4), empty ? std::nullopt : std::optional<int64_t>(5050));
    Tuple t;
    t.setData(const_cast<unsigned char*>(r.out[0].data()), static_cast<uint32_t>(r.out[0].size()));
    RealAdt m;
    const AttrPredExpr loc(static_cast<int32_t>(Tuple::firstSlot(4)) + 12, 8, 3, false, true);
    ASSERT_EQ(t.getAttribute(&m, loc, false), 0);
    EXPECT_EQ(m.isNull(), empty);
    if (!empty) {
      EXPECT_DOUBLE_EQ(m.getRealVal(), 50.0);
    }
  }
}

TEST_F(HashAggTest, GroupedResultsMatchAMapAtEveryBudget) {
  struct Case {
    unsigned groups;
    unsigned pages;
    bool spills;
  } cases[] = {
      {0, 10, false},
      {500, 1000, false},
      {5000, 1, true},
      {100000, 64, true},
  };
  for (const Case& c : cases) {
    std::mt19937 rng(c.groups);
    std::vector<Record> rows;
    std::map<std::optional<int64_t>, std::pair<int64_t, int64_t>> want;
    // Every group twice, in a shuffled order, and a group of null a.
    for (unsigned g = 0; g < c.groups; ++g)
      for (int k = 0; k < 2; ++k) {
        const int32_t b = static_cast<int32_t>(rng() % 100);
        rows.push_back(record({static_cast<int32_t>(g * 7919u), b, "", 0}));
        auto& w = want[static_cast<int64_t>(g * 7919u)];
        w.first += b;
        w.second += 1;
      }
    if (c.groups > 0) {
      rows.push_back(record({std::nullopt, 3, "", 0}));
      rows.push_back(record({std::nullopt, 4, "", 0}));
      want[std::nullopt] = {7, 2};
    }
    std::shuffle(rows.begin(), rows.end(), rng);
    Run r = run(rows, sumCount(), {0}, c.pages, false, false, c.groups);
    ASSERT_EQ(r.rc, 0) << c.groups << r.errors;
    EXPECT_EQ(groupsOf(r), want) << c.groups << " groups in " << c.pages << " pages";
    EXPECT_EQ(r.counts.overflowFiles > 0, c.spills) << c.groups;
    EXPECT_EQ(r.counts.passes > 1, c.spills) << c.groups;
    // Every overflow file made was destroyed after its pass.
    EXPECT_EQ(r.counts.filesDestroyed, r.counts.overflowFiles) << c.groups;
  }
}

TEST_F(HashAggTest, OnlyTuplesThePredicateHoldsForMakeOrFeedGroups) {
  // Group 1 has no tuple with b > 5; group 2 one; group 3 all.
  const int32_t rows[][2] = {{1, 1}, {2, 3}, {1, 5}, {3, 6}, {2, 9}, {3, 7}, {2, 4}};
  std::vector<Record> in;
  for (auto& r : rows) in.push_back(record({r[0], r[1], "", 0}));
  for (unsigned pages : {10u, 1u}) {
    auto c = std::make_unique<PredExpr>();
    Int4Adt five(5);
    ASSERT_EQ(c->put(&five), 0);
    auto pred = std::make_unique<PredTreeNode>();
    ASSERT_EQ(pred->setPredicate(AdtInfo::_gt, TupleTest::attrExpr(rAttrs()[1]), std::move(c)), 0);
    Run r = run(in, sumCount(), {0}, pages, false, false, 0, std::move(pred));
    ASSERT_EQ(r.rc, 0) << r.errors;
    const std::map<std::optional<int64_t>, std::pair<int64_t, int64_t>> want = {{2, {9, 1}},
                                                                                {3, {13, 2}}};
    EXPECT_EQ(groupsOf(r), want) << pages;
  }
}

TEST_F(HashAggTest, AGroupLargerThanTheBudgetWarnsAndNoGroupIsWrittenTwice) {
  // Enough small groups to spill in one page, then one group whose entry
  // alone is beyond the page, then the small groups again.
  std::vector<Record> rows;
  std::map<std::optional<int64_t>, std::pair<int64_t, int64_t>> want;
  auto add = [&](int32_t a, const std::string& s) {
    rows.push_back(record({a, 1, s, 0}));
    want[a].first += 1;
    want[a].second += 1;
  };
  for (int32_t g = 0; g < 400; ++g) add(g, "small");
  add(100000, std::string(9000, 'x'));
  for (int32_t g = 0; g < 400; ++g) add(g, "small");
  std::vector<std::unique_ptr<PredExpr>> proj;
  proj.push_back(TupleTest::attrExpr(rAttrs()[0]));
  proj.push_back(agg("S", T::_sum_agg_integers, T::_Int4Adt, &rAttrs()[1]));
  proj.push_back(agg("C", T::_count_agg, T::_Int4Adt, &rAttrs()[1]));
  // Grouped on (a, s): the long text makes the one entry oversized.
  testing::internal::CaptureStderr();
  Run r = run(rows, std::move(proj), {0, 2}, 1);
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_EQ(r.rc, 0) << r.errors;
  EXPECT_EQ(groupsOf(r), want);
  EXPECT_EQ(r.counts.warnings, 1u);
  EXPECT_NE(err.find("Warning, going over quota to allow processing this partition. Memory size "
                     "temporarily changed from 8192 bytes to "),
            std::string::npos)
      << err;
}

TEST_F(HashAggTest, DistinctWritesEachGroupOnceInFirstOccurrenceOrder) {
  const int32_t as[] = {5, 3, 5, 9, 3, 1, 9, 5};
  std::vector<Record> rows;
  for (int32_t a : as) rows.push_back(record({a, a * 2, "", 0}));
  // Read one at a time and in batches that end inside a run of duplicates.
  for (unsigned batch : {1u, 3u, 32u}) {
    SCOPED_TRACE(testing::Message() << "batches of " << batch);
    inputBatch = batch;
    std::vector<std::unique_ptr<PredExpr>> proj;
    proj.push_back(TupleTest::attrExpr(rAttrs()[0]));
    proj.push_back(TupleTest::attrExpr(rAttrs()[1]));
    Run r = run(rows, std::move(proj), {0, 1}, 10, true);
    ASSERT_EQ(r.rc, 0) << r.errors;
    std::vector<int64_t> got;
    for (const Record& rec : r.out) got.push_back(intAt(rec, 0, 2).value_or(-1));
    EXPECT_EQ(got, (std::vector<int64_t>{5, 3, 9, 1}));
  }
}

// Duplicate elimination over INT, STRING, REAL and two attributes, with
// nulls, texts equal but for trailing blanks, 0.0 and -0.0, NaNs and many
// duplicates: each group once, and a pass keeps exactly the groups whose
// value copies (plus 4 bytes each) fit its budget, written in first
// occurrence order before any later pass's.
TEST_F(HashAggTest, DistinctKeepsTheGroupsWhoseCopiesFitAndWritesEachOnce) {
  const char* const texts[] = {"", " ", "a", "a ", "ab", "\xc3\xa9", "\x7f", "a\x01",
                               "abcdefghijklmnopqrstuvwxyz0123456789"};
  const double reals[] = {0.0, -0.0, std::nan("1"), -std::nan("2"), 1.5, -2.25};
  std::mt19937 rng(1610);
  std::vector<Record> rows;
  for (int n = 0; n < 12000; ++n) {
    const uint32_t k = rng() % 4000;
    Row r;
    if (k % 37 != 0) r.a = static_cast<int32_t>(k * 7919u % 3000);
    r.b = static_cast<int32_t>(n);
    r.s = std::to_string(k % 50) + texts[k % std::size(texts)];
    r.d = k % 3 == 0 ? reals[k % std::size(reals)] : static_cast<double>(k % 200) * 0.25;
    rows.push_back(record(r));
  }
  const std::vector<std::vector<int>> groupings = {{0}, {2}, {3}, {0, 2}};
  for (const std::vector<int>& group : groupings) {
    // Each row's key bytes and the size its group is counted at.
    std::vector<std::string> keyOf;
    std::vector<uint64_t> sizeOf;
    for (const Record& rec : rows) {
      Tuple t;
      t.setData(const_cast<unsigned char*>(rec.data()), static_cast<uint32_t>(rec.size()));
      std::vector<uint8_t> key;
      uint64_t size = 4;
      for (int c : group) {
        const AttrRec& a = rAttrs()[static_cast<size_t>(c)];
        auto v = TupleTest::make(a.type.baseType());
        const AttrPredExpr at(a.offset, a.length, a.attrId, a.length == -1, true);
        ASSERT_EQ(t.getAttribute(v.get(), at, false), 0);
        ASSERT_EQ(appendGroupKey(v.get(), key), 0);
        auto copy = TupleTest::make(a.type.baseType());
        ASSERT_EQ(copy->copy(*v), 0);
        copy->setNullFlag(v->isNull());
        size += copy->instanceSize();
      }
      keyOf.emplace_back(key.begin(), key.end());
      sizeOf.push_back(size);
    }
    // Read one at a time and in batches (whose keys are read ahead).
    for (const auto& [pages, batch] : {std::pair{100u, 1u}, {100u, 7u}, {100u, 32u}, {1u, 1u},
                                        {1u, 32u}}) {
      SCOPED_TRACE(testing::Message() << "on attribute " << group[0] << " of " << group.size()
                                      << ", " << pages << " pages, batches of " << batch);
      inputBatch = batch;
      // The first pass: groups in first-occurrence order until one does not fit.
      std::vector<std::string> firstPass;
      std::set<std::string> seen, want;
      uint64_t used = 0;
      bool spilled = false;
      for (size_t i = 0; i < rows.size(); ++i) {
        if (!want.insert(keyOf[i]).second || spilled) continue;
        used += sizeOf[i];
        if (used > uint64_t{pages} * 8192)
          spilled = true;
        else
          firstPass.push_back(keyOf[i]);
      }
      std::vector<std::unique_ptr<PredExpr>> proj;
      for (int c : group) proj.push_back(TupleTest::attrExpr(rAttrs()[static_cast<size_t>(c)]));
      Run r = run(rows, std::move(proj), group, pages, true);
      ASSERT_EQ(r.rc, 0) << r.errors;
      EXPECT_EQ(r.counts.passes > 1, spilled);
      EXPECT_EQ(r.counts.filesDestroyed, r.counts.overflowFiles);
      const uint32_t n = static_cast<uint32_t>(group.size());
      std::vector<std::string> got;
      for (const Record& rec : r.out) {
        Tuple t;
        t.setData(const_cast<unsigned char*>(rec.data()), static_cast<uint32_t>(rec.size()));
        std::vector<uint8_t> key;
        int32_t at = static_cast<int32_t>(Tuple::firstSlot(n));
        for (size_t j = 0; j < group.size(); ++j) {
          const AttrRec& a = rAttrs()[static_cast<size_t>(group[j])];
          auto v = TupleTest::make(a.type.baseType());
          const bool text = a.length == -1;
          ASSERT_EQ(t.getAttribute(v.get(),
                                   AttrPredExpr(at, text ? -1 : a.length,
                                                static_cast<uint32_t>(j), text, true),
                                   false),
                    0);
          ASSERT_EQ(appendGroupKey(v.get(), key), 0);
          at += text ? 4 : a.length;
        }
        const std::string bytes(key.begin(), key.end());
        EXPECT_TRUE(seen.insert(bytes).second) << "a group written twice";
        got.push_back(bytes);
      }
      EXPECT_TRUE(seen == want) << seen.size() << " groups, " << want.size() << " wanted";
      ASSERT_GE(got.size(), firstPass.size());
      EXPECT_TRUE(std::equal(firstPass.begin(), firstPass.end(), got.begin()))
          << "the first pass's " << firstPass.size() << " groups in first-occurrence order";
    }
  }
}

TEST(GroupKeySetTest, HoldsEveryKeyInsertedAndNoOtherAcrossGrowth) {
  GroupKeySet set;
  std::vector<std::vector<uint8_t>> keys;
  // Keys of every length from 0 on; a shared hash for every tenth, so that
  // equal hashes of other bytes and other lengths meet in one probe run.
  auto hashOf = [](size_t i) { return i % 10 == 0 ? uint64_t{42} : i * 0x9E3779B97F4A7C15ull; };
  for (size_t i = 0; i < 20000; ++i) {
    std::vector<uint8_t> k(i % 23);
    for (size_t j = 0; j < k.size(); ++j) k[j] = static_cast<uint8_t>(i >> (j % 3 * 8));
    keys.push_back(k);
  }
  for (size_t i = 0; i < keys.size(); ++i) {
    const auto& k = keys[i];
    if (set.contains(hashOf(i), k.data(), static_cast<uint32_t>(k.size()))) continue;
    set.insert(hashOf(i), k.data(), static_cast<uint32_t>(k.size()));
  }
  std::set<std::pair<uint64_t, std::string>> distinct;
  for (size_t i = 0; i < keys.size(); ++i) distinct.insert({hashOf(i), std::string(keys[i].begin(), keys[i].end())});
  EXPECT_EQ(set.size(), distinct.size());
  for (size_t i = 0; i < keys.size(); ++i)
    ASSERT_TRUE(set.contains(hashOf(i), keys[i].data(), static_cast<uint32_t>(keys[i].size())))
        << i;
  // The same bytes under another hash, and a longer key, are not held.
  const std::vector<uint8_t> longer(40, 7);
  EXPECT_FALSE(set.contains(43, keys[10].data(), static_cast<uint32_t>(keys[10].size())));
  EXPECT_FALSE(set.contains(42, longer.data(), static_cast<uint32_t>(longer.size())));
}

TEST(GroupKeySetTest, KeysEitherSideOfTheInlineLengthAreTheirOwnBytes) {
  // Keys held in their slot (up to 12 bytes) and in the arena (longer),
  // prefixes of each other under one hash: each found only as itself.
  GroupKeySet set;
  std::vector<uint8_t> bytes(14);
  for (size_t j = 0; j < bytes.size(); ++j) bytes[j] = static_cast<uint8_t>(0xA0 + j);
  for (uint32_t len : {11u, 12u, 13u}) set.insert(7, bytes.data(), len);
  for (uint32_t len = 0; len <= 14; ++len)
    EXPECT_EQ(set.contains(7, bytes.data(), len), len >= 11 && len <= 13) << len;
  std::vector<uint8_t> other(bytes);
  for (uint32_t len : {12u, 13u}) {
    other[len - 1] ^= 1;  // the last byte differs
    EXPECT_FALSE(set.contains(7, other.data(), len)) << len;
    other[len - 1] ^= 1;
  }
  EXPECT_EQ(set.size(), 3u);
}

TEST_F(HashAggTest, GroupsLeaveByBucketLatestFirstAndNewestFirstWithinABucket) {
  // The bucket of group a in a table of 1 024 buckets (no estimate).
  auto bucketOf = [](int32_t a) {
    Int4Adt v(a);
    std::vector<uint8_t> key;
    EXPECT_EQ(appendGroupKey(&v, key), 0);
    return keyHash64(key.data(), static_cast<int>(key.size()), 0) % 1024;
  };
  // x1 and x2 share a bucket, y has another; they arrive x1, y, x2.
  const int32_t x1 = 1;
  int32_t x2 = x1 + 1;
  while (bucketOf(x2) != bucketOf(x1)) ++x2;
  int32_t y = x1 + 1;
  while (bucketOf(y) == bucketOf(x1)) ++y;
  std::vector<Record> rows;
  for (int32_t a : {x1, y, x2, x1, y}) rows.push_back(record({a, 1, "", 0}));
  Run r = run(rows, sumCount(), {0}, 10);
  ASSERT_EQ(r.rc, 0) << r.errors;
  std::vector<int64_t> got;
  for (const Record& rec : r.out) got.push_back(intAt(rec, 0, 3).value_or(-1));
  EXPECT_EQ(got, (std::vector<int64_t>{y, x2, x1}));
}

TEST_F(HashAggTest, RealGroupsAreExactWithZerosAndNotANumbersOneGroupEach) {
  const double nan1 = std::nan("1"), nan2 = -std::nan("2");
  const double ds[] = {0.0, -0.0, 1.0, 1.000001, nan1, nan2, 1.0};
  std::vector<Record> rows;
  for (double d : ds) rows.push_back(record({1, 1, "", d}));
  std::vector<std::unique_ptr<PredExpr>> proj;
  proj.push_back(agg("C", T::_count_agg, T::_Int4Adt, &rAttrs()[1]));
  Run r = run(rows, std::move(proj), {3}, 10);
  ASSERT_EQ(r.rc, 0) << r.errors;
  std::multiset<int64_t> counts;
  for (const Record& rec : r.out) counts.insert(intAt(rec, 0, 1).value_or(-1));
  // {0.0, -0.0}, {1.0, 1.0}, {1.000001}, {both NaNs}.
  EXPECT_EQ(counts, (std::multiset<int64_t>{2, 2, 1, 2}));
}

TEST_F(HashAggTest, AGroupingTypeWithoutAHashKeyIsRefused) {
  inXct([&] {
    TupleProcessor p;
    std::vector<std::unique_ptr<PredExpr>> proj;
    proj.push_back(agg("C", T::_count_agg, T::_Int4Adt, nullptr));
    build(p, std::move(proj));
    auto hist = TupleTest::make(T::_HistAdt);
    std::unique_ptr<PredExpr[]> g(new PredExpr[1]);
    ASSERT_EQ(g[0].put(hist.get()), 0);
    MemoryInput in({record({1, 1, "", 0})});
    MemoryOutput out;
    HashAggregation h;
    h.overflowVolume = vid;
    EXPECT_NE(h.execute(&in, &out, p, 1, g.get(), false, 0, 10, true), 0);
    EXPECT_NE(errors().find("Functionality not implemented."), std::string::npos) << errors();
    EXPECT_TRUE(out.records.empty());
  });
}

// Groups on one key of each type the record's bytes serve (and on two at
// once), with nulls, duplicates, texts equal but for trailing blanks and
// REAL zeros and NaNs of either sign, in memory and spilled: each group is the rows whose values give one group
// key (appendGroupKey), written once with their count and sum.
TEST_F(HashAggTest, GroupsOnKeysReadFromTheRecordAreThoseOfTheValuesKeys) {
  // K: t TINYINT at 8, m SMALLINT at 9, i INT at 11, g BIGINT at 15,
  // s STRING at 23, b INT at 27, r REAL at 31.
  const std::vector<AttrRec> attrs = {
      TupleTest::attr("t", T::_Int1Adt, 1, 8, 0),     TupleTest::attr("m", T::_Int2Adt, 2, 9, 1),
      TupleTest::attr("i", T::_Int4Adt, 4, 11, 2),    TupleTest::attr("g", T::_Int8Adt, 8, 15, 3),
      TupleTest::attr("s", T::_StringAdt, -1, 23, 4), TupleTest::attr("b", T::_Int4Adt, 4, 27, 5),
      TupleTest::attr("r", T::_RealAdt, 8, 31, 6)};
  const uint32_t fixed = 39;
  ASSERT_EQ(Tuple::firstSlot(7), 8u);
  relation.setName("K");
  relation.attrCnt = 7;
  relation.fixedObjLen = fixed;
  groupAttrs = attrs;
  const char* const texts[] = {"", " ", "a", "a ", "a  ", "ab", "A", "\xc3\xa9", "\xc3\xa9 ",
                               "abcdefghijklmnopqrstuvwxyz0123456789"};
  std::mt19937 rng(161);
  std::vector<Record> rows;
  std::vector<std::vector<std::unique_ptr<baseAdt>>> values;
  for (int n = 0; n < 6000; ++n) {
    // 200 keys of each type: more groups than a page holds.
    const int k = static_cast<int>(rng() % 200);
    std::vector<std::unique_ptr<baseAdt>> v;
    v.push_back(std::make_unique<Int1Adt>(k - 100));
    v.push_back(std::make_unique<Int2Adt>(k * 150 - 30000));
    v.push_back(std::make_unique<Int4Adt>(k - 50));
    v.push_back(std::make_unique<Int8Adt>((int64_t{k} << 40) - 7));
    v.push_back(std::make_unique<StringAdt>((std::to_string(k / 10) + texts[k % 10]).c_str()));
    v.push_back(std::make_unique<Int4Adt>(static_cast<int32_t>(rng() % 100)));
    // REAL: 0.0 and -0.0, NaNs of several payloads and signs, and others.
    auto r = std::make_unique<RealAdt>();
    const double reals[] = {0.0, -0.0, std::nan("1"), -std::nan("2"), std::nan("3"), 1.5, -2.25};
    r->setRealVal(k % 2 == 0 ? reals[k / 2 % std::size(reals)]
                             : static_cast<double>(rng() % 1000) * 0.125);
    v.push_back(std::move(r));
    for (int c : {0, 1, 2, 3, 4, 6})
      if (rng() % 9 == 0) v[static_cast<size_t>(c)]->setNullFlag(true);
    baseAdt* raw[7];
    for (int c = 0; c < 7; ++c) raw[c] = v[static_cast<size_t>(c)].get();
    Tuple t;
    ASSERT_EQ(t.buildTupleData(7, attrs.data(), raw, fixed, true), 0);
    rows.emplace_back(t.body(), t.body() + t.length());
    values.push_back(std::move(v));
  }
  // Two numbers whose key fits 16 bytes ({1, 0}, {2, 0}, {0, 2}) and one
  // that does not ({6, 0}).
  const std::vector<std::vector<int>> groupings = {{0},    {1},    {2},    {3},    {4},
                                                   {6},    {4, 2}, {6, 0}, {1, 0}, {2, 0},
                                                   {0, 2}};
  for (const std::vector<int>& group : groupings) {
    for (unsigned pages : {100u, 1u}) {
      SCOPED_TRACE(testing::Message() << "on attribute " << group[0] << (group.size() > 1 ? " and "
                                                                                           : "")
                                      << (group.size() > 1 ? std::to_string(group[1]) : "")
                                      << ", " << pages << " pages");
      // The expected groups: key bytes -> (sum of b, count).
      std::map<std::vector<uint8_t>, std::pair<int64_t, int64_t>> want;
      for (const auto& v : values) {
        std::vector<uint8_t> key;
        for (int c : group) ASSERT_EQ(appendGroupKey(v[static_cast<size_t>(c)].get(), key), 0);
        auto& w = want[key];
        w.first += static_cast<const Int4Adt&>(*v[5]).getIntVal();
        w.second += 1;
      }
      // (SUM(b), COUNT(b), the grouping attributes).
      std::vector<std::unique_ptr<PredExpr>> proj;
      proj.push_back(agg("S", T::_sum_agg_integers, T::_Int4Adt, &attrs[5]));
      proj.push_back(agg("C", T::_count_agg, T::_Int4Adt, &attrs[5]));
      for (int c : group) proj.push_back(TupleTest::attrExpr(attrs[static_cast<size_t>(c)]));
      Run r = run(rows, std::move(proj), group, pages);
      ASSERT_EQ(r.rc, 0) << r.errors;
      EXPECT_EQ(r.counts.overflowFiles > 0, pages == 1);
      const uint32_t n = static_cast<uint32_t>(2 + group.size());
      std::map<std::vector<uint8_t>, std::pair<int64_t, int64_t>> got;
      for (const Record& rec : r.out) {
        Tuple t;
        t.setData(const_cast<unsigned char*>(rec.data()), static_cast<uint32_t>(rec.size()));
        Int4Adt sum, count;
        const int32_t first = static_cast<int32_t>(Tuple::firstSlot(n));
        ASSERT_EQ(t.getAttribute(&sum, AttrPredExpr(first, 4, 0, false, true), false), 0);
        ASSERT_EQ(t.getAttribute(&count, AttrPredExpr(first + 4, 4, 1, false, true), false), 0);
        std::vector<uint8_t> key;
        int32_t at = first + 8;
        for (size_t j = 0; j < group.size(); ++j) {
          const AttrRec& a = attrs[static_cast<size_t>(group[j])];
          auto v = TupleTest::make(a.type.baseType());
          const bool text = a.length == -1;
          ASSERT_EQ(t.getAttribute(v.get(),
                                   AttrPredExpr(at, text ? -1 : a.length,
                                                static_cast<uint32_t>(2 + j), text, true),
                                   false),
                    0);
          ASSERT_EQ(appendGroupKey(v.get(), key), 0);
          at += text ? 4 : a.length;
        }
        EXPECT_EQ(got.count(key), 0u) << "a group written twice";
        got[key] = {sum.getIntVal(), count.getIntVal()};
      }
      EXPECT_TRUE(got == want) << got.size() << " groups, " << want.size() << " wanted";
    }
  }
}

class GroupKeyTest : public TupleTest {};

TEST_F(GroupKeyTest, EqualValuesGiveEqualBytesAndOthersDiffer) {
  auto real = [](double d) { return realV(d); };
  auto dec = [](unsigned short p, unsigned short s, const char* text) {
    auto v = std::make_unique<DecAdt>();
    v->init(p, s);
    AsciiReader r(text);
    EXPECT_EQ(v->adtAsciiToMem(r), 0) << text;
    return v;
  };
  struct Case {
    const char* what;
    std::unique_ptr<baseAdt> x, y;
    bool same;
  };
  Case cases[] = {
      {"0.0 and -0.0", real(0.0), real(-0.0), true},
      {"1.0 and 1.000001", real(1.0), real(1.000001), false},
      {"two NaNs", real(std::nan("1")), real(-std::nan("7")), true},
      {"NaN and 0", real(std::nan("")), real(0.0), false},
      {"1.5 and 1.50", dec(5, 1, "1.5"), dec(20, 2, "1.50"), true},
      {"1.5 and 1.05", dec(5, 1, "1.5"), dec(20, 2, "1.05"), false},
      {"null and null", nullOf(T::_Int4Adt), nullOf(T::_Int4Adt), true},
      {"null and 0", nullOf(T::_Int4Adt), intV(0), false},
  };
  for (Case& c : cases) {
    std::vector<uint8_t> kx, ky;
    ASSERT_EQ(appendGroupKey(c.x.get(), kx), 0) << c.what;
    ASSERT_EQ(appendGroupKey(c.y.get(), ky), 0) << c.what;
    EXPECT_EQ(kx == ky, c.same) << c.what;
  }
}

TEST(HashAggSizes, BucketsAndFanOutStayWithinTheirBounds) {
  const struct {
    unsigned est;
    uint32_t buckets;
  } b[] = {{0, 1024}, {1023, 1024}, {5000, 5000}, {10000, 10000}, {50000, 10000}};
  for (auto c : b) EXPECT_EQ(HashAggregation::bucketCount(c.est), c.buckets) << c.est;
  const struct {
    uint64_t tuples;
    uint32_t buckets, w;
  } f[] = {
      {0, 1024, 3}, {1023, 1024, 3}, {2048, 1024, 5}, {17 * 1024, 1024, 20}, {1u << 30, 1024, 20}};
  for (auto c : f) EXPECT_EQ(HashAggregation::fanOut(c.tuples, c.buckets), c.w) << c.tuples;
}

}  // namespace hash_agg_tests
}  // namespace
