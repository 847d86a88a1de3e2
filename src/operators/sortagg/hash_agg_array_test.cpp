// The grouped AVERAGE over arrays in the aggregation engine: groups of small
// arrays held in the tuple and of chunked ones kept in records, averaged
// element by element against a running average computed here, in memory
// and spilled; and a state of a large type without record access refused.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "adt_error.h"
#include "array_types.h"
#include "integer_adt.h"
#include "large_relations.h"
#include "large_stores.h"
#include "mem_access.h"
#include "memory_streams.h"
#include "n_array_adt.h"
#include "pred_expr.h"
#include "proj_list.h"
#include "sortagg/hash_agg.h"
#include "stream_fixture.h"
#include "tuple_fixture.h"
#include "tuple_processor.h"

namespace {

using operators_testing::MemoryInput;
using operators_testing::MemoryOutput;
using operators_testing::Record;
using T = AdtInfo;

// A: g INT, then v ARRAYINT4 (its offset slot).
const std::vector<AttrRec>& aAttrs() {
  static const uint32_t first = Tuple::firstSlot(2);
  static const std::vector<AttrRec> a = {
      TupleTest::attr("g", T::_Int4Adt, 4, static_cast<int32_t>(first), 0),
      TupleTest::attr("v", T::_Int4ArrayAdt, -1, static_cast<int32_t>(first + 4), 1)};
  return a;
}
const uint32_t kFixed = Tuple::firstSlot(2) + 8;

ExtentRec aRec() {
  ExtentRec r;
  r.setName("A");
  r.attrCnt = 2;
  r.fixedObjLen = kFixed;
  r.extentId = 1;
  return r;
}

// The elements of one array, row-major, and its shape.
struct Elements {
  uint32_t rows = 0, cols = 0;
  std::vector<int32_t> e;
};

class HashAggArrayTest : public stream_testing::StreamTest {
 protected:
  void SetUp() override {
    useArrayTypes();
    StreamTest::SetUp();
    tarvAdtInfo.setAccessPtr(&access);
    stores.setAccessPtr(&access);
    stores.set(MemAccess::file(10), 0);
    stores.set(MemAccess::file(11), 1);
  }
  void TearDown() override {
    tarvAdtInfo.setAccessPtr(nullptr);
    StreamTest::TearDown();
  }

  // The record of (g, v) with v an array of x's shape and elements.
  Record record(int32_t g, const Elements& x) {
    Int4Adt key(g);
    Int4ArrayAdt v;
    v.setAccessPtr(&access);
    const uint32_t dims[] = {x.rows, x.cols};
    EXPECT_EQ(v.createArray(2, dims, stores), 0);
    const uint32_t corner[] = {0, 0};
    std::vector<int32_t> buf = x.e;
    EXPECT_EQ(v.readWriteHyperslab(corner, dims, buf.data(), true, nullptr, &stores), 0);
    EXPECT_EQ(v.memToDb(), 0);
    baseAdt* vals[2] = {&key, &v};
    Tuple t;
    EXPECT_EQ(t.buildTupleData(2, aAttrs().data(), vals, kFixed, true), 0);
    return Record(t.body(), t.body() + t.length());
  }

  // (g, AVERAGE(v)), or AVERAGE(v) alone when not grouped, with the
  // aggregate's counter, running result and the stores its chunks go to.
  void build(TupleProcessor& p, bool grouped) {
    auto* entry = new PredFuncEntry;
    ASSERT_EQ(entry->init("AVERAGE", 1, T::_avg_agg_array, 4, PredFuncEntry::_aggregate,
                          AdtInfo::AttrType(T::_Int4ArrayAdt)),
              0);
    PredExpr* args = entry->getArgs();
    args[0].copy(*TupleTest::attrExpr(aAttrs()[1]));
    Int4Adt zero(0);
    ASSERT_EQ(args[1].put(&zero), 0);
    auto empty = TupleTest::make(T::_Int4ArrayAdt);
    ASSERT_EQ(args[2].put(empty.get()), 0);
    ASSERT_EQ(args[3].put(&stores), 0);
    auto avg = std::make_unique<PredExpr>();
    ASSERT_EQ(avg->put(entry), 0);
    avg->setName("AVERAGE");
    ProjList l;
    l.initialize(grouped ? 2 : 1);
    if (grouped) {
      ASSERT_EQ(l.put("g", TupleTest::attrExpr(aAttrs()[0]).release(), NullStoreName), 0);
    }
    ASSERT_EQ(l.put("AVERAGE", avg.release(), NullStoreName), 0);
    ASSERT_EQ(p.init(PredTreeNode(), l, aRec(), nullExtRec), 0);
  }

  struct Run {
    int rc = -1;
    std::string errors;
    AggRunCounts counts;
    std::map<int32_t, Elements> groups;  // g -> its average
    int written = 0;
  };
  // Groups rows on g within memPages (or averages them all, the one row
  // under key 0), the engine's record access given or withheld.
  Run run(const std::vector<Record>& rows, unsigned memPages, bool withAccess = true,
          bool grouped = true) {
    Run r;
    inXct([&] {
      TupleProcessor p;
      build(p, grouped);
      PredExpr g;
      g.copy(*TupleTest::attrExpr(aAttrs()[0]));
      MemoryInput in(rows);
      MemoryOutput out;
      HashAggregation h;
      h.overflowVolume = env.vid;
      h.recordAccess = withAccess ? &stateAccess : nullptr;
      r.rc = h.execute(&in, &out, p, grouped ? 1 : 0, &g, false, 0, memPages, false);
      if (r.rc != 0) r.errors = errors();
      r.counts = h.counts;
      for (const Record& rec : out.records) {
        ++r.written;
        Tuple t;
        t.setData(const_cast<unsigned char*>(rec.data()), static_cast<uint32_t>(rec.size()));
        Int4Adt key(0);
        const AttrRec& ga = aAttrs()[0];
        if (grouped) {
          ASSERT_EQ(t.getAttribute(&key, AttrPredExpr(ga.offset, 4, 0, false, true), false), 0);
        }
        // A result's chunks are the state's: in the operator's records.
        Int4ArrayAdt v;
        v.setAccessPtr(&stateAccess);
        const AttrPredExpr at =
            grouped ? AttrPredExpr(aAttrs()[1].offset, -1, 1, true, true)
                    : AttrPredExpr(static_cast<int32_t>(Tuple::firstSlot(1)), -1, 0, true, true);
        ASSERT_EQ(t.getAttribute(&v, at, false), 0);
        Elements& x = r.groups[key.getIntVal()];
        const uint32_t dims[] = {v.dimSz(0), v.dimSz(1)};
        x.rows = dims[0];
        x.cols = dims[1];
        x.e.assign(size_t{x.rows} * x.cols, 0);
        const uint32_t corner[] = {0, 0};
        ASSERT_EQ(v.readWriteHyperslab(corner, dims, x.e.data(), false, nullptr, nullptr), 0)
            << errors();
      }
    });
    return r;
  }

  // The inputs' records, through the types' access; the states', through
  // the operator's.
  MemAccess access;
  MemAccess stateAccess;
  LargeStoresAdt stores;
};

// The aggregate's own running average: each element
// (acc * n + x) / (n + 1), truncated toward zero, the first value taken as
// it stands.
struct RunningAverage {
  Elements acc;
  int32_t n = 0;
  void add(const Elements& x) {
    if (n == 0) {
      acc = x;
    } else {
      for (size_t i = 0; i < x.e.size(); ++i)
        acc.e[i] = static_cast<int32_t>((int64_t{acc.e[i]} * n + x.e[i]) / (n + 1));
    }
    ++n;
  }
};

Elements arrayOf(uint32_t rows, uint32_t cols, int32_t seed) {
  Elements x;
  x.rows = rows;
  x.cols = cols;
  x.e.resize(size_t{rows} * cols);
  for (size_t i = 0; i < x.e.size(); ++i)
    x.e[i] = static_cast<int32_t>((seed * 7919 + static_cast<int32_t>(i) * 31) % 2001) - 1000;
  return x;
}

TEST_F(HashAggArrayTest, GroupedAverageOverArraysIsElementWiseInMemoryAndSpilled) {
  // Small arrays lie in the tuple (3 x 4 ints); 200 x 200 ints are chunked
  // over several records. Group 7 holds chunked arrays only.
  struct Case {
    const char* what;
    uint32_t rows, cols;
    unsigned groups, perGroup;
    unsigned pages;
    bool spills;
  } cases[] = {
      {"small, in memory", 3, 4, 40, 5, 100, false},
      {"small, spilled", 3, 4, 150, 3, 1, true},
      {"chunked, in memory", 200, 200, 3, 3, 100, false},
      {"chunked, spilled", 200, 200, 3, 3, 1, true},
  };
  for (const Case& c : cases) {
    std::vector<Record> rows;
    std::map<int32_t, RunningAverage> want;
    // Groups interleaved: every group gets its k-th value before any its
    // (k+1)-th, so a fold out of order shows in the truncation.
    for (unsigned k = 0; k < c.perGroup; ++k)
      for (unsigned g = 0; g < c.groups; ++g) {
        const Elements x = arrayOf(c.rows, c.cols, static_cast<int32_t>(g * 13 + k));
        rows.push_back(record(static_cast<int32_t>(g), x));
        want[static_cast<int32_t>(g)].add(x);
      }
    if (c.rows * c.cols > 1000) {
      Int4ArrayAdt probe;
      probe.setAccessPtr(&access);
      Tuple t;
      t.setData(rows[0].data(), static_cast<uint32_t>(rows[0].size()));
      ASSERT_EQ(t.getAttribute(&probe, AttrPredExpr(aAttrs()[1].offset, -1, 1, true, true), false),
                0);
      ASSERT_TRUE(probe.isChunked()) << c.what;
    }
    Run r = run(rows, c.pages);
    ASSERT_EQ(r.rc, 0) << c.what << r.errors;
    EXPECT_EQ(r.written, static_cast<int>(c.groups)) << c.what << ": groups written";
    ASSERT_EQ(r.groups.size(), want.size()) << c.what;
    for (auto& [g, avg] : want) {
      const Elements& got = r.groups[g];
      ASSERT_EQ(got.rows, c.rows) << c.what << " group " << g;
      ASSERT_EQ(got.cols, c.cols) << c.what << " group " << g;
      EXPECT_EQ(got.e, avg.acc.e) << c.what << " group " << g;
    }
    EXPECT_EQ(r.counts.overflowFiles > 0, c.spills) << c.what;
    // Small states lie in their tuples; chunked ones in records of their own.
    EXPECT_EQ(stateAccess.recordCount() > 0, c.rows * c.cols > 1000) << c.what;
    EXPECT_EQ(r.counts.filesDestroyed, r.counts.overflowFiles) << c.what;
  }
}

TEST_F(HashAggArrayTest, AScalarAverageOverChunkedArraysKeepsItsChunksThroughTheOperator) {
  std::vector<Record> rows;
  RunningAverage want;
  for (int32_t k = 0; k < 4; ++k) {
    const Elements x = arrayOf(200, 200, k);
    rows.push_back(record(k, x));
    want.add(x);
  }
  Run r = run(rows, 100, true, false);
  ASSERT_EQ(r.rc, 0) << r.errors;
  ASSERT_EQ(r.written, 1);
  EXPECT_EQ(r.groups[0].e, want.acc.e);
  EXPECT_GT(stateAccess.recordCount(), 0u);
  // Without record access the row is refused, never made.
  Run refused = run(rows, 100, false, false);
  EXPECT_EQ(refused.rc, adtSM_ERROR);
  EXPECT_EQ(refused.written, 0);
}

TEST_F(HashAggArrayTest, AStateOfALargeTypeWithoutRecordAccessIsRefused) {
  // Small and chunked inputs alike, whether the types have an access or
  // not: the state of AVERAGE over arrays may become chunked whatever the
  // first value, so it needs the operator's record access.
  for (bool typesHaveAccess : {true, false})
    for (uint32_t side : {3u, 200u}) {
      std::vector<Record> rows = {record(1, arrayOf(side, side, 1)),
                                  record(1, arrayOf(side, side, 2))};
      tarvAdtInfo.setAccessPtr(typesHaveAccess ? &access : nullptr);
      Run r = run(rows, 100, false);
      EXPECT_EQ(r.rc, adtSM_ERROR) << side << " " << typesHaveAccess;
      EXPECT_NE(r.errors.find("record access"), std::string::npos) << r.errors;
      EXPECT_EQ(r.written, 0) << side;
      EXPECT_EQ(stateAccess.recordCount(), 0u) << side;
    }
}

}  // namespace
