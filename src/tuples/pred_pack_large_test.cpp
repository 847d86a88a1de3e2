// Large constants in packed processors with the real chunked array types:
// unpacking moves the constant into the operator's own store, evaluation
// reads the moved chunks, and releasing the processor releases them while
// the source's records stay as they were.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <vector>

#include "array_types.h"
#include "large_stores.h"
#include "mem_access.h"
#include "multimedia_types.h"
#include "n_array_adt.h"
#include "one_d_array_adt.h"
#include "pred_tree.h"
#include "proj_list.h"
#include "raster_adt.h"
#include "relation_fixture.h"
#include "tuple_processor.h"
#include "valise.h"

namespace {

using Tree = std::unique_ptr<PredTreeNode>;
using Expr = std::unique_ptr<PredExpr>;
using Records = std::map<TV_Oid, std::vector<char>>;

class LargePackTest : public RelationTest {
 protected:
  void SetUp() override {
    useArrayTypes();
    useMultimediaTypes();
    RelationTest::SetUp();
    tarvAdtInfo.setAccessPtr(&access);
    stores.setAccessPtr(&access);
    stores.set(MemAccess::file(10), 0);
    stores.set(MemAccess::file(11), 1);
  }
  void TearDown() override {
    tarvAdtInfo.setAccessPtr(nullptr);
    RelationTest::TearDown();
  }
  Records snapshot(uint32_t store) const {
    Records m;
    for (const auto& [oid, rec] : access.records)
      if (oid.file.store == store) m[oid] = rec.bytes;
    return m;
  }
  size_t recordsOutside(uint32_t a, uint32_t b) const {
    size_t n = 0;
    for (const auto& [oid, rec] : access.records) n += oid.file.store != a && oid.file.store != b;
    return n;
  }
  // A chunked 1000 x 1000 INT array in the fixture's stores with three
  // elements set, flushed to its records.
  void chunked(Int4ArrayAdt& v, int bump = 0) {
    v.setAccessPtr(&access);
    const uint32_t dims[] = {1000, 1000};
    ASSERT_EQ(v.createArray(2, dims, stores), 0);
    for (uint32_t i : {0u, 500u, 999u}) {
      const uint32_t p[] = {i, i};
      ASSERT_EQ(v.setVal(p, static_cast<int>(i) + 1 + (i == 500 ? bump : 0), stores), 0);
    }
    ASSERT_EQ(v.memToDb(), 0);
    ASSERT_TRUE(v.isChunked());
  }
  // A one-dimensional INT array of n elements 0, 1, 2, ... with the last
  // changed by bump: local when small, else chunked in the fixture's stores.
  void oneD(Int4OneDArray& v, uint32_t n, int bump = 0) {
    v.setAccessPtr(&access);
    ASSERT_EQ(v.createArray(1, &n, stores), 0);
    ASSERT_EQ(v.islocal(), n <= 1000);
    std::vector<int> values(n);
    for (uint32_t i = 0; i < n; ++i) values[i] = static_cast<int>(i);
    values[n - 1] += bump;
    ASSERT_EQ(v.writeSubArray(0, n, values.data(), 1), 0);
    ASSERT_EQ(v.memToDb(), 0);
  }
  static Expr constant(baseAdt& v) {
    auto e = std::make_unique<PredExpr>();
    EXPECT_EQ(e->put(&v), 0);
    return e;
  }
  static Tree eq(Expr l, Expr r) {
    auto n = std::make_unique<PredTreeNode>();
    EXPECT_EQ(n->setPredicate(AdtInfo::_eq, std::move(l), std::move(r)), 0);
    return n;
  }
  // A processor whose predicate compares a and b, as a data server has it
  // after unpacking: its constants' chunks copied into the operator's store.
  std::unique_ptr<TupleProcessor> unpacked(baseAdt& a, baseAdt& b) {
    TupleProcessor p;
    ProjList proj;
    proj.initialize(1);
    EXPECT_EQ(proj.put("a", attrExpr(rels.attrsOf("R")[0]).release(), NullStoreName), 0);
    EXPECT_EQ(p.init(*eq(constant(a), constant(b)), proj, rels.rec("R"), nullExtRec), 0)
        << internal();
    Valise v;
    EXPECT_EQ(p.pack(v), 0) << internal();
    Valise r(v.data(), v.size(), Valise::Source::received);
    auto back = std::make_unique<TupleProcessor>();
    EXPECT_EQ(back->unpack(r), 0) << internal();
    return back;
  }
  PredTreeNode::SQLBool evaluated(TupleProcessor& p) {
    Tuple left, out;
    auto i = intV(7), s = strV("x"), c = smallV(3), d = realV(1.5);
    EXPECT_EQ(buildWorked(left, i.get(), s.get(), c.get(), d.get()), 0);
    PredTreeNode::SQLBool got = PredTreeNode::SQLunknown;
    EXPECT_EQ(p.evaluate(got, out, left, Tuple::null), 0) << internal();
    return got;
  }

  // Packs a processor whose predicate compares a and b, unpacks it as a
  // data server would and evaluates it over one tuple of R.
  void roundTrip(baseAdt& a, baseAdt& b, PredTreeNode::SQLBool want, bool inChunks = true) {
    const Records source = snapshot(10), sourceData = snapshot(11);
    {
      std::unique_ptr<TupleProcessor> back = unpacked(a, b);
      // Each constant now has records of its own beside the source's.
      EXPECT_EQ(recordsOutside(10, 11) > 0, inChunks);
      EXPECT_EQ(evaluated(*back), want);
    }
    EXPECT_EQ(snapshot(10), source);
    EXPECT_EQ(snapshot(11), sourceData);
    EXPECT_EQ(recordsOutside(10, 11), 0u);
  }

  MemAccess access;
  LargeStoresAdt stores;
};

// A raster built by hand over a box of its own.
struct BoxedRaster : Raster8bAdt {
  void setBox(int32_t lx, int32_t ly, int32_t hx, int32_t hy) {
    bBox = TarvRectangle(lx, ly, hx, hy);
  }
};

TEST_F(LargePackTest, ChunkedArrayConstantsAreCopiedIntoTheOperatorsStore) {
  Int4ArrayAdt a, same, other;
  chunked(a);
  chunked(same);
  chunked(other, 7);
  roundTrip(a, same, PredTreeNode::SQLtrue);
  roundTrip(a, other, PredTreeNode::SQLfalse);
}

TEST_F(LargePackTest, OneDimensionalArrayConstantsPastAndWithinTheLocalLimit) {
  Int4OneDArray a, same, other;
  oneD(a, 100000);
  oneD(same, 100000);
  oneD(other, 100000, 1);
  roundTrip(a, same, PredTreeNode::SQLtrue);
  roundTrip(a, other, PredTreeNode::SQLfalse);
  // Local values travel in their stored form and make no records.
  Int4OneDArray small, small2;
  oneD(small, 4);
  oneD(small2, 4);
  roundTrip(small, small2, PredTreeNode::SQLtrue, false);
}

// A deep copy of an unpacked chunked constant has records of its own: it
// reads them after the original is gone, and each copy destroys only its
// own when it goes.
TEST_F(LargePackTest, DeepCopiesOfAnUnpackedChunkedConstantOwnTheirRecords) {
  Int4ArrayAdt a, same;
  chunked(a);
  chunked(same);
  const Records source = snapshot(10), sourceData = snapshot(11);
  std::unique_ptr<TupleProcessor> back = unpacked(a, same);
  // The records of the two constants, as many for each.
  const size_t once = recordsOutside(10, 11), each = once / 2;
  ASSERT_GT(each, 0u);
  ASSERT_EQ(once, 2 * each);
  std::unique_ptr<TupleProcessor> deep(back->clone(true));
  ASSERT_NE(deep, nullptr) << internal();
  EXPECT_EQ(recordsOutside(10, 11), 2 * once);
  // A constant copied on its own, beside the processors.
  const PredTreeNode* tree = deep->predicate().get();
  ASSERT_TRUE(tree != nullptr && tree->leftExpr() != nullptr);
  ASSERT_TRUE(tree->leftExpr()->isConstant());
  PredExpr alone;
  ASSERT_EQ(alone.copy(*tree->leftExpr()), 0) << internal();
  EXPECT_EQ(recordsOutside(10, 11), 2 * once + each);

  back.reset();
  EXPECT_EQ(recordsOutside(10, 11), once + each);
  EXPECT_EQ(evaluated(*deep), PredTreeNode::SQLtrue);
  deep.reset();
  EXPECT_EQ(recordsOutside(10, 11), each);
  alone.cleanup();
  EXPECT_EQ(recordsOutside(10, 11), 0u);
  EXPECT_EQ(snapshot(10), source);
  EXPECT_EQ(snapshot(11), sourceData);
}

// A copy whose records cannot be made is refused with the error, and the
// original is left as it was.
TEST_F(LargePackTest, ACopyWhoseRecordsCannotBeMadeIsRefused) {
  Int4ArrayAdt a, same;
  chunked(a);
  chunked(same);
  std::unique_ptr<TupleProcessor> back = unpacked(a, same);
  const size_t once = recordsOutside(10, 11);
  access.failAt(MemAccess::kCreate);
  em.Reset();
  std::unique_ptr<TupleProcessor> deep(back->clone(true));
  EXPECT_EQ(deep, nullptr);
  EXPECT_NE(em.GetInternalErrorCode(), 0);
  // The failed copy made no record; the original reads its own.
  EXPECT_EQ(recordsOutside(10, 11), once);
  EXPECT_EQ(evaluated(*back), PredTreeNode::SQLtrue);
  back.reset();
  EXPECT_EQ(recordsOutside(10, 11), 0u);
}

TEST_F(LargePackTest, ChunkedRasterConstantsAreCopiedIntoTheOperatorsStore) {
  // 1000 x 1000 cells in chunks of the fixture's stores, three of them set.
  BoxedRaster r;
  r.setAccessPtr(&access);
  const uint32_t dims[] = {1000, 1000};
  ASSERT_EQ(r.createArray(2, dims, stores), 0);
  r.setBox(0, 0, 1000, 1000);
  for (uint32_t i : {0u, 500u, 999u}) {
    const uint32_t p[] = {i, 999 - i};
    ASSERT_EQ(r.setVal(p, static_cast<unsigned char>(i % 251 + 1), stores), 0);
  }
  ASSERT_EQ(r.memToDb(), 0);
  ASSERT_TRUE(r.isChunked());

  PredExpr e;
  ASSERT_EQ(e.put(&r), 0) << internal();
  Valise v;
  ASSERT_EQ(e.pack(v), 0) << internal();
  const Records source = snapshot(10), sourceData = snapshot(11);
  {
    Valise in(v.data(), v.size(), Valise::Source::received);
    PredExpr back;
    ASSERT_EQ(back.unpack(in), 0) << internal();
    EXPECT_GT(recordsOutside(10, 11), 0u) << "the cells were copied beside the source's";
    auto* got = dynamic_cast<Raster8bAdt*>(back.getValue());
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->x_cells(), 1000u);
    EXPECT_EQ(got->box().xhi(), 1000);
    for (uint32_t i : {0u, 500u, 999u}) {
      const uint32_t p[] = {i, 999 - i};
      unsigned char c = 0;
      ASSERT_EQ(got->getVal(p, c), 0) << internal();
      EXPECT_EQ(c, i % 251 + 1);
    }
  }
  EXPECT_EQ(snapshot(10), source);
  EXPECT_EQ(snapshot(11), sourceData);
  EXPECT_EQ(recordsOutside(10, 11), 0u) << "the copy went with its expression";
}

}  // namespace
