// The relations between POINT, RECTANGLE and CLOSEDPOLYGON as SQL reaches
// them: each operator is resolved in the function table over the operands'
// types, as the registry's catalogue offers it, and run through dispatch
// and the registry's switch on the values read from their text.
#include <gtest/gtest.h>

#include "bool_adt.h"
#include "fn_table.h"
#include "spatial_fixture.h"

namespace {

using T = AdtInfo;
constexpr T::_AttrType kPt = T::_PointAdt, kRect = T::_RectangleAdt, kPoly = T::_ClosedPolygonAdt;

struct Row {
  T::_AttrType lt;
  const char* left;
  const char* op;
  T::_AttrType rt;
  const char* right;
  bool answer;
};

const char* const kSquare = "0 0,10 0,10 10,0 10";
const char* const kConcave = "0 0,10 0,10 10,5 5,0 10";
const char* const kBig = "0 0,20 0,20 20,0 20";

const Row kMatrix[] = {
    // POINT with POINT: equality; every ordering answers equality.
    {kPt, "3 4", "=", kPt, "3 4", true},
    {kPt, "3 4", "=", kPt, "3 5", false},
    {kPt, "3 4", "!=", kPt, "3 5", true},
    {kPt, "3 4", "<", kPt, "3 4", true},
    {kPt, "3 4", "<", kPt, "4 4", false},
    {kPt, "3 4", "<=", kPt, "3 4", true},
    {kPt, "3 4", ">", kPt, "3 4", true},
    {kPt, "4 4", ">", kPt, "3 4", false},
    {kPt, "3 4", ">=", kPt, "3 4", true},
    {kPt, "4 4", ">=", kPt, "3 4", false},
    {kPt, "3 4", "OVERLAPS", kPt, "3 4", true},
    {kPt, "3 4", "NOT_OVERLAPS", kPt, "3 4", false},
    {kPt, "3 4", "NOT_OVERLAPS", kPt, "0 0", true},
    // POINT with RECTANGLE: within, boundary included.
    {kPt, "5 5", "<", kRect, "0 0 10 10", true},
    {kPt, "10 3", "<", kRect, "0 0 10 10", true},
    {kPt, "11 3", "<", kRect, "0 0 10 10", false},
    {kPt, "20 20", ">", kRect, "0 0 10 10", true},
    {kPt, "5 5", ">", kRect, "0 0 10 10", false},
    {kPt, "3 4", "=", kRect, "3 4 3 4", true},
    {kPt, "3 4", "=", kRect, "3 4 3 5", false},
    {kPt, "3 4", "!=", kRect, "3 4 3 5", true},
    {kPt, "10 10", "OVERLAPS", kRect, "0 0 10 10", true},
    {kPt, "10 11", "OVERLAPS", kRect, "0 0 10 10", false},
    // POINT with CLOSEDPOLYGON.
    {kPt, "5 5", "<", kPoly, kSquare, true},
    {kPt, "5 10", "<", kPoly, kSquare, true},
    {kPt, "5 7", "<", kPoly, kConcave, false},
    {kPt, "5 3", "<", kPoly, kConcave, true},
    {kPt, "5 7", ">", kPoly, kConcave, true},
    {kPt, "3 4", "=", kPoly, "3 4", true},
    {kPt, "3 4", "=", kPoly, "3 4,3 4", false},
    {kPt, "3 4", "!=", kPoly, kSquare, true},
    {kPt, "0 0", "OVERLAPS", kPoly, kSquare, true},
    {kPt, "5 7", "OVERLAPS", kPoly, kConcave, false},
    // RECTANGLE with POINT.
    {kRect, "3 4 3 4", "=", kPt, "3 4", true},
    {kRect, "3 4 5 4", "=", kPt, "3 4", false},
    {kRect, "3 4 5 4", "!=", kPt, "3 4", true},
    {kRect, "0 0 10 10", "OVERLAPS", kPt, "0 10", true},
    {kRect, "0 0 10 10", "NOT_OVERLAPS", kPt, "0 11", true},
    // RECTANGLE with RECTANGLE: containment and overlap of the boxes, edges
    // touching included; the same corners are each "<" the other.
    {kRect, "0 0 10 10", "OVERLAPS", kRect, "10 10 20 20", true},
    {kRect, "0 0 10 10", "OVERLAPS", kRect, "10 0 20 10", true},
    {kRect, "0 0 10 10", "OVERLAPS", kRect, "11 0 20 10", false},
    {kRect, "0 0 10 10", "NOT_OVERLAPS", kRect, "11 0 20 10", true},
    {kRect, "0 0 10 10", "<", kRect, "0 0 10 10", true},
    {kRect, "0 0 10 10", "<", kRect, "1 1 10 10", false},
    {kRect, "1 1 10 10", "<", kRect, "0 0 10 10", true},
    {kRect, "0 0 10 10", "<=", kRect, "1 1 10 10", false},
    {kRect, "1 1 10 10", "<=", kRect, "0 0 10 10", true},
    {kRect, "0 0 10 10", ">", kRect, "1 1 10 10", true},
    {kRect, "0 0 10 10", ">", kRect, "0 0 10 10", true},
    {kRect, "0 0 10 10", ">=", kRect, "1 1 11 10", false},
    {kRect, "0 0 10 10", "=", kRect, "0 0 10 10", true},
    {kRect, "0 0 10 10", "!=", kRect, "0 0 10 11", true},
    {kRect, "10 20 0 0", "OVERLAPS", kRect, "10 20 0 0", false},
    {kRect, "10 20 0 0", "<", kRect, "10 20 0 0", true},
    // RECTANGLE with CLOSEDPOLYGON: as its four-point polygon.
    {kRect, "0 0 10 10", "=", kPoly, "0 0,0 10,10 10,10 0", true},
    {kRect, "0 0 10 10", "=", kPoly, "10 10,10 0,0 0,0 10", true},
    {kRect, "0 0 10 10", "=", kPoly, kSquare, false},  // the other direction
    {kRect, "0 0 10 10", "!=", kPoly, kSquare, true},
    {kRect, "8 8 12 12", "OVERLAPS", kPoly, "0 0,10 0,0 10", false},
    {kRect, "4 4 12 12", "OVERLAPS", kPoly, "0 0,10 0,0 10", true},
    {kRect, "2 2 3 3", "OVERLAPS", kPoly, kBig, true},
    {kRect, "-5 -5 30 30", "OVERLAPS", kPoly, kSquare, true},
    // CLOSEDPOLYGON with POINT.
    {kPoly, kSquare, ">", kPt, "5 5", true},
    {kPoly, kSquare, ">", kPt, "0 5", true},
    {kPoly, kSquare, ">", kPt, "11 5", false},
    {kPoly, "3 4", "=", kPt, "3 4", true},
    {kPoly, kSquare, "!=", kPt, "3 4", true},
    {kPoly, kConcave, "OVERLAPS", kPt, "5 3", true},
    {kPoly, kConcave, "NOT_OVERLAPS", kPt, "5 7", true},
    // CLOSEDPOLYGON with RECTANGLE.
    {kPoly, kBig, ">", kRect, "5 5 10 10", true},
    {kPoly, kSquare, ">", kRect, "5 5 11 10", false},
    {kPoly, "0 0,0 10,10 10,10 0", "=", kRect, "0 0 10 10", true},
    {kPoly, kSquare, "=", kRect, "0 0 10 10", false},
    {kPoly, kSquare, "OVERLAPS", kRect, "10 10 20 20", true},
    {kPoly, kSquare, "OVERLAPS", kRect, "11 11 20 20", false},
    {kPoly, "0 0,10 0,0 10", "OVERLAPS", kRect, "8 8 12 12", false},
    // CLOSEDPOLYGON with CLOSEDPOLYGON.
    {kPoly, "5 5,10 5,10 10,5 10", "<", kPoly, kBig, true},
    {kPoly, kBig, "<", kPoly, "5 5,10 5,10 10,5 10", false},
    {kPoly, kSquare, "<", kPoly, kSquare, true},
    {kPoly, "5 5,10 5,10 10,5 10", "<=", kPoly, kBig, true},
    {kPoly, kBig, ">", kPoly, "5 5,10 5,10 10,5 10", true},
    {kPoly, kBig, ">=", kPoly, "5 5,10 5,10 10,5 10", true},
    {kPoly, "5 5,10 5,10 10,5 10", ">=", kPoly, kBig, false},
    {kPoly, "0 0,10 0,10 10", "=", kPoly, "10 10,0 0,10 0", true},
    {kPoly, "0 0,10 10,10 0", "=", kPoly, "0 0,10 0,10 10", false},
    {kPoly, "", "=", kPoly, "", false},
    {kPoly, "", "!=", kPoly, "", true},
    {kPoly, kSquare, "OVERLAPS", kPoly, "10 0,20 0,20 10,10 10", true},
    {kPoly, kSquare, "OVERLAPS", kPoly, "11 0,20 0,20 10,11 10", false},
    {kPoly, kBig, "OVERLAPS", kPoly, "5 5,10 5,10 10,5 10", true},
    {kPoly, "0 0,10 0,0 10", "OVERLAPS", kPoly, "10 10,10 4,4 10", false},
    {kPoly, "0 0,10 0,0 10", "NOT_OVERLAPS", kPoly, "10 10,10 4,4 10", true},
};

TEST_F(SpatialTest, RelationMatrix) {
  for (const Row& row : kMatrix) {
    SCOPED_TRACE(testing::Message()
                 << tarvAdtInfo.adtName[row.lt] << " '" << row.left << "' " << row.op << " "
                 << tarvAdtInfo.adtName[row.rt] << " '" << row.right << "'");
    // The operator as the catalogue registers it for these types.
    const AdtInfo::AttrType args[] = {AdtInfo::AttrType(row.lt), AdtInfo::AttrType(row.rt)};
    FnEntry entry(row.op, AdtInfo::AttrType(T::_dummyAdt), AdtInfo::funcFunction, true,
                  AdtInfo::AttrType(), 2, args, 0, nullptr);
    ASSERT_EQ(tarvAdtInfo.checkFunCall(entry), 0);
    ASSERT_EQ(entry.numDefns(), 1);
    EXPECT_EQ(entry.retType(), AdtInfo::AttrType(T::_BoolAdt));

    std::unique_ptr<baseAdt> a = read(row.lt, row.left);
    std::unique_ptr<baseAdt> b = read(row.rt, row.right);
    BoolAdt result(!row.answer);
    ASSERT_EQ(call(entry.defn(0).funcId(), nullptr, {a.get(), b.get()}, &result), 0);
    EXPECT_EQ(result.isTrue(), row.answer);
  }
}

// The pairs the catalogue does not offer are not in the matrix above; the
// value classes answer them all the same, without a stop: in no relation,
// or by the base's defaults.
TEST_F(SpatialTest, UnofferedPairsAnswerWithoutAStop) {
  const AdtInfo::AttrType args[] = {AdtInfo::AttrType(kRect), AdtInfo::AttrType(kPoly)};
  FnEntry less("<", AdtInfo::AttrType(T::_dummyAdt), AdtInfo::funcFunction, true,
               AdtInfo::AttrType(), 2, args, 0, nullptr);
  EXPECT_EQ(tarvAdtInfo.checkFunCall(less), adtFUNC_NOT_FOUND);

  std::unique_ptr<baseAdt> rect = read(kRect, "1 1 2 2");
  std::unique_ptr<baseAdt> poly = read(kPoly, kSquare);
  std::unique_ptr<baseAdt> pt = read(kPt, "1 1");
  Int4Adt one(1);
  RealAdt real(1);
  EXPECT_TRUE(rect->lessThan(*poly));
  EXPECT_FALSE(poly->lessThan(*rect));
  EXPECT_FALSE(poly->lessThan(*pt));
  for (baseAdt* v : {rect.get(), poly.get(), pt.get()}) {
    for (baseAdt* o : {static_cast<baseAdt*>(&one), static_cast<baseAdt*>(&real)}) {
      EXPECT_FALSE(v->equal(*o));
      EXPECT_FALSE(v->lessThan(*o));
      EXPECT_FALSE(v->overlap(*o));
      EXPECT_FALSE(o->equal(*v));
      EXPECT_FALSE(o->lessThan(*v));
    }
  }
}

}  // namespace
