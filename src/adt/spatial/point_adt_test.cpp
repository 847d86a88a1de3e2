// POINT: installation of the library, its stored and client bytes, text and
// display forms, the screen mapping, keys and box, and its functions and
// aggregate steps (MAKEBOX, SHIFT, DISTANCE, CLOSEST, the bounding box).
#include <gtest/gtest.h>

#include <cstring>
#include <limits>

#include "adt_key.h"
#include "coord.h"
#include "spatial_fixture.h"
#include "type_table.h"

namespace {

using T = AdtInfo;

TEST_F(SpatialTest, InstallsSixTypesWithTheTableCapabilities) {
  for (AdtInfo::_AttrType t : {T::_PointAdt, T::_RectangleAdt, T::_ClosedPolygonAdt,
                               T::_PolyLineAdt, T::_CircleAdt, T::_SCPolygonAdt}) {
    SCOPED_TRACE(kAdtTypes[t].name);
    EXPECT_FALSE(tarvAdtInfo.isPlaceholder(t));
    const baseAdt* proto = tarvAdtInfo.adtPtr[t];
    EXPECT_EQ(proto->myType().baseType(), t);
    EXPECT_FALSE(proto->myType().isParameterized());
    EXPECT_EQ(proto->isBTreeIndexable(), kAdtTypes[t].btree);
    EXPECT_EQ(proto->isHashable(), kAdtTypes[t].hash);
    EXPECT_EQ(proto->isSortable(), kAdtTypes[t].sort);
    EXPECT_EQ(proto->isSpatial(), kAdtTypes[t].spatial);
    EXPECT_TRUE(tarvAdtInfo.isSpatialAttr(AdtInfo::AttrType(t)));
    std::unique_ptr<baseAdt> v = make(t);
    ASSERT_NE(v, nullptr);
    EXPECT_FALSE(v->isNull());
    EXPECT_EQ(v->data(), nullptr);
    std::unique_ptr<baseAdt> fresh(v->dupBaseType());
    EXPECT_EQ(typeid(*fresh), typeid(*v));
    // The stored size of the table (-1: variable).
    int size = 0;
    ASSERT_EQ(v->estDbSize(size), 0);
    // Variable: a polygon or polyline without points, a polygon with holes
    // whose outline has none.
    EXPECT_EQ(size, kAdtTypes[t].size >= 0 ? kAdtTypes[t].size : t == T::_SCPolygonAdt ? 28 : 20);
  }
  // New values: the origin, the null box, no points.
  std::unique_ptr<baseAdt> p = make(T::_PointAdt);
  EXPECT_EQ(written(*p), "0 0");
  std::unique_ptr<baseAdt> r = make(T::_RectangleAdt);
  EXPECT_EQ(written(*r, &AsciiStream::tarv_loadfiles),
            "<2147483647 2147483647 -2147483648 -2147483648>");
  std::unique_ptr<baseAdt> g = make(T::_ClosedPolygonAdt);
  EXPECT_EQ(static_cast<ClosedPolygonAdt&>(*g).numPts(), 0u);

  // The array, text and multimedia types' libraries, which this program
  // does not link, count as not built here.
  std::vector<int> notBuilt(kTypesNotBuiltYet, kTypesNotBuiltYet + kTypesNotBuiltYetCount);
  for (int t : {T::_UInt1ArrayAdt, T::_UInt2ArrayAdt, T::_Int4ArrayAdt, T::_Int4OneDArray,
                T::_CharOneDArray, T::_TextAdt, T::_BlobAdt, T::_ClobAdt, T::_Raster8bAdt, T::_Raster16bAdt, T::_Raster24bAdt, T::_GifAdt, T::_VideoAdt, T::_AudioAdt, T::_Dicom3Adt, T::_Video1Adt, T::_Video2Adt, T::_UrlAdt})
    notBuilt.push_back(t);
  std::ostringstream log;
  EXPECT_EQ(tarvAdtInfo.verifyComplete(log, notBuilt.data(), static_cast<int>(notBuilt.size())), 0)
      << log.str();
  EXPECT_EQ(log.str().find("still listed"), std::string::npos) << log.str();
  EXPECT_EQ(log.str().find("POINT"), std::string::npos) << log.str();
}

TEST_F(SpatialTest, PointStoredFormIsBigEndianAndReadsSwapped) {
  PointAdt p(12, -5);
  const Bytes bytes = {0x00, 0x00, 0x00, 0x0C, 0xFF, 0xFF, 0xFF, 0xFB};
  EXPECT_EQ(stored(p), bytes);
  char buf[9];
  std::memset(buf, 0x55, sizeof buf);
  int len = 0;
  ASSERT_EQ(p.memToDb(buf, len), 0);
  EXPECT_EQ(len, 8);
  EXPECT_EQ(Bytes(buf, buf + 8), bytes);
  EXPECT_EQ(static_cast<unsigned char>(buf[8]), 0x55) << "wrote past its 8 bytes";

  // Read back at an odd address, as tuple fields lie, with and without the
  // swap flag.
  char odd[9];
  std::memcpy(odd + 1, bytes.data(), 8);
  PointAdt back;
  len = 8;
  ASSERT_EQ(back.dbToMem(odd + 1, len, true), 0);
  EXPECT_TRUE(back.equal(p));
  PointAdt client;
  ASSERT_EQ(client.deLinearize(0, odd + 1, len, false), 0);
  EXPECT_TRUE(client.equal(p));
  const unsigned char little[] = {0x0C, 0x00, 0x00, 0x00, 0xFB, 0xFF, 0xFF, 0xFF};
  PointAdt swapped;
  ASSERT_EQ(swapped.deLinearize(1, reinterpret_cast<const char*>(little), len, false), 0);
  EXPECT_EQ(swapped.getX(), 12);
  EXPECT_EQ(swapped.getY(), -5);

  // Any other length is refused, the point unchanged, by every road.
  for (int bad : {7, 9, 0, -1}) {
    for (uint16_t flag : {0, 1}) {
      em.Reset();
      PointAdt q(1, 2);
      len = bad;
      const int rc =
          flag == 0 ? q.dbToMem(odd + 1, len, false) : q.deLinearize(flag, odd + 1, len, false);
      EXPECT_EQ(rc, adtCORRUPT_ADT_DATA) << bad << " " << flag;
      EXPECT_EQ(q.getX(), 1);
      EXPECT_EQ(q.getY(), 2);
      EXPECT_NE(user().find("The Adt data stored with the DB is corrupt."), std::string::npos);
    }
  }
  int size = 0;
  ASSERT_EQ(p.estSize(odd + 1, 8, size), 0);
  EXPECT_EQ(size, 8);
}

// The text forms: bracketed by the scheme's list delimiters, which the
// string scheme has only for a value nested in another's text.
struct PointText {
  const AsciiStream::DelimiterScheme* scheme;
  bool nested;
  const char* text;
  int32_t x, y;
};

TEST_F(SpatialTest, PointTextFormsByScheme) {
  const PointText cases[] = {
      {&AsciiStream::tarv_loadfiles, false, "<12 -5>", 12, -5},
      {&AsciiStream::tarv_string, false, "12 -5", 12, -5},
      {&AsciiStream::tarv_string, true, "<12 -5>", 12, -5},
      {&AsciiStream::tarv_loadfiles, false, "<-2147483648 2147483647>", INT32_MIN, INT32_MAX},
  };
  for (const PointText& c : cases) {
    SCOPED_TRACE(c.text);
    PointAdt p(c.x, c.y);
    EXPECT_EQ(written(p, c.scheme, c.nested), c.text);
    AsciiReader r(c.text);
    r.set_delimiter_scheme(c.scheme);
    if (c.nested) r.increment_nesting_level();
    PointAdt back(7, 7);
    ASSERT_EQ(back.adtAsciiToMem(r), 0);
    EXPECT_EQ(back.getX(), c.x);
    EXPECT_EQ(back.getY(), c.y);
    if (c.nested) r.decrement_nesting_level();
    EXPECT_EQ(r.level(), 0);
    EXPECT_EQ(r.delimiter_scheme(), c.scheme);
  }
  // Loose blanks inside the brackets are taken.
  std::unique_ptr<baseAdt> loose = read(T::_PointAdt, "< 3   4 >", &AsciiStream::tarv_loadfiles);
  EXPECT_TRUE(loose->equal(PointAdt(3, 4)));
}

TEST_F(SpatialTest, PointTextFailuresKeepTheReadX) {
  struct Bad {
    const char* text;
    int code;
    int32_t x;  // x after the failure: the new one when it was read
  } cases[] = {
      {"<12>", adtBAD_INTEGER, 12},         {"<12 -5", adtEND_OF_FILE, 12},
      {"<x 1>", adtBAD_INTEGER, 7},         {"<12 99999999999>", adtBAD_INTEGER, 12},
      {"12 -5>", adtINPUT_DATA_CORRUPT, 7},
  };
  for (const Bad& c : cases) {
    SCOPED_TRACE(c.text);
    int rc = 0;
    em.Reset();
    PointAdt p(7, 8);
    {
      AsciiReader r(c.text);
      r.set_delimiter_scheme(&AsciiStream::tarv_loadfiles);
      rc = p.asciiToMem(r);
      EXPECT_EQ(r.level(), 0);
    }
    EXPECT_EQ(rc, c.code);
    EXPECT_EQ(p.getX(), c.x);
    EXPECT_EQ(p.getY(), 8);
  }
}

TEST_F(SpatialTest, PointDisplayFitsAtItsExactSize) {
  PointAdt p(12, -5);
  int rc = 0;
  std::string s = display(p, 8, &rc);
  EXPECT_EQ(rc, 0);
  EXPECT_STREQ(s.c_str(), "(12,-5)");
  em.Reset();
  s = display(p, 7, &rc);
  EXPECT_EQ(rc, adtPGSTR_BUF_OVERFLOW);
  EXPECT_EQ(s, std::string(8, '#')) << "the buffer is left as it was";
  EXPECT_NE(user().find("The postgres string buffer overflows."), std::string::npos);
  // Longitude and latitude: the plane's origin is the projection's centre,
  // and the geographic string follows the same buffer rule.
  char buf[64];
  PointAdt centre(0, 0);
  ASSERT_EQ(centre.memToPGStr(buf, sizeof buf, true), 0);
  EXPECT_STREQ(buf, "(-100.000000,45.000000)");
  PointAdt north(0, 100000);
  ASSERT_EQ(north.memToPGStr(buf, sizeof buf, true), 0);
  EXPECT_STREQ(buf, "(-100.000000,45.899785)");
  em.Reset();
  std::string g = std::string(23, '#');
  EXPECT_EQ(centre.memToPGStr(g.data(), 23, true), adtPGSTR_BUF_OVERFLOW);
  EXPECT_EQ(g, std::string(23, '#'));

  // For drawing: the screen coordinates through the view.
  coord_cl view(10, 110, -20, 80, 200, 50);  // 2 and 0.5 screen units per unit
  ASSERT_EQ(p.memToTVStr(buf, sizeof buf, &view, false), 0);
  EXPECT_STREQ(buf, "4 7");
  double sx = 0, sy = 0;
  ASSERT_EQ(p.memToTVScr(sx, sy, view), 0);
  EXPECT_EQ(sx, 4.0);
  EXPECT_EQ(sy, 7.0);
  EXPECT_EQ(p.memToTVStr(buf, 3, &view, false), adtPGSTR_BUF_OVERFLOW);
  EXPECT_EQ(p.memToTVStr(buf, sizeof buf, nullptr, false), adtFAILURE);

  testing::internal::CaptureStdout();
  EXPECT_EQ(p.print("where"), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "where : x_coord 12, y_coord -5\n");
}

// The screen mapping: the wrapped difference to the origin in single
// precision, times the scale, cut toward zero and saturated.
TEST(CoordCl, ScreenMapping) {
  coord_cl v;
  v.ibx1 = 100;
  v.iby1 = -7;
  v.x_scale_fac = 0.5f;
  v.y_scale_fac = 1.5f;
  struct Case {
    int32_t x, y, sx, sy;
  } cases[] = {
      {100, -7, 0, 0},  // the origin maps to 0
      {99, -8, 0, -1},  // -0.5 cuts to 0, -1.5 to -1
      {97, -5, -1, 3},  // -1.5 to -1
      {300, 10, 100, 25},
      // The difference wraps in 32 bits; the product saturates.
      {INT32_MIN, INT32_MAX, 1073741760, INT32_MIN},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(v.laeaxToScrX(c.x), c.sx) << c.x;
    EXPECT_EQ(v.laeayToScrY(c.y), c.sy) << c.y;
  }
  v.y_scale_fac = std::numeric_limits<float>::infinity();
  EXPECT_EQ(v.laeayToScrY(0), INT32_MAX);
  EXPECT_EQ(v.laeayToScrY(-7), 0) << "0 times infinity is a NaN, which maps to 0";

  coord_cl w(0, 1000, 0, 500, 250, 250);
  EXPECT_EQ(w.x_scale_fac, 0.25f);
  EXPECT_EQ(w.y_scale_fac, 0.5f);
  EXPECT_EQ(w.laeaxToScrX(700), 175);
  EXPECT_EQ(w.toLaeax(175), 700);
  EXPECT_EQ(w.toLaeay(50), 100);
  TarvRectangle box;
  w.getbbox(box);
  EXPECT_EQ(box, TarvRectangle(0, 0, 1000, 500));
  coord_cl flat(5, 5, 0, 0, 100, 100);
  EXPECT_EQ(flat.x_scale_fac, 0.0f);
  EXPECT_EQ(flat.toLaeax(40), 5);
}

TEST_F(SpatialTest, PointKeyIsItsStoredBytesAndBoxIsThePoint) {
  PointAdt p(12, -5);
  AdtKey key;
  ASSERT_EQ(p.hashKey(key), 0);
  EXPECT_EQ(key.getType(), AdtKey::_PointKey);
  ASSERT_EQ(key.getLen(), 8);
  const Bytes bytes = {0x00, 0x00, 0x00, 0x0C, 0xFF, 0xFF, 0xFF, 0xFB};
  EXPECT_EQ(Bytes(key.getValue(), key.getValue() + 8), bytes);
  // The key holds the big-endian bytes, not the point's own fields: it does
  // not follow a later change of the point.
  p.set(1, 1);
  EXPECT_EQ(Bytes(key.getValue(), key.getValue() + 8), bytes);
  PointAdt same(12, -5);
  AdtKey other;
  ASSERT_EQ(same.hashKey(other), 0);
  EXPECT_EQ(std::memcmp(other.getValue(), bytes.data(), 8), 0);

  TarvRectangle box;
  ASSERT_EQ(same.mbr(box), 0);
  EXPECT_EQ(box, TarvRectangle(12, -5, 12, -5));
  RectangleAdt r;
  ASSERT_EQ(same.box(r), 0);
  EXPECT_EQ(r.getBox(), TarvRectangle(12, -5, 12, -5));
  RectangleAdt viaCall;
  ASSERT_EQ(call(T::_mbr_point, &same, {}, &viaCall), 0);
  EXPECT_EQ(viaCall.getBox(), box);
  // The other mbr is not a point's.
  em.Reset();
  EXPECT_EQ(static_cast<baseAdt&>(same).mbr(r), adtNOT_IMPLEMENTED);
}

TEST_F(SpatialTest, MakeBoxAroundAPoint) {
  struct Case {
    int32_t x, y, side;
    std::vector<int32_t> corners;
  } cases[] = {
      {0, 0, 5, {-2, -2, -2, 3, 3, 3, 3, -2}},
      {0, 0, 4, {-2, -2, -2, 2, 2, 2, 2, -2}},
      {0, 0, -5, {3, 3, 3, -2, -2, -2, -2, 3}},
      {10, 20, 1, {10, 20, 10, 21, 11, 21, 11, 20}},
      // The corners wrap in 32 bits.
      {INT32_MAX, 0, 2, {INT32_MAX - 1, -1, INT32_MAX - 1, 1, INT32_MIN, 1, INT32_MIN, -1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << " " << c.y << " side " << c.side);
    PointAdt p(c.x, c.y);
    Int4Adt side(c.side);
    ClosedPolygonAdt box;
    ASSERT_EQ(call(T::_mkbox_point, &p, {&side}, &box), 0);
    ASSERT_EQ(box.numPts(), 4u);
    EXPECT_EQ(std::vector<int32_t>(box.endPts(), box.endPts() + 8), c.corners);
  }
  // The side must be an INT and the result a polygon.
  PointAdt p;
  RealAdt notInt(5);
  ClosedPolygonAdt box;
  em.Reset();
  EXPECT_EQ(call(T::_mkbox_point, &p, {&notInt}, &box), adtFAILURE);
  Int4Adt side(5);
  RectangleAdt notPolygon;
  EXPECT_EQ(call(T::_mkbox_point, &p, {&side}, &notPolygon), adtFAILURE);
  EXPECT_EQ(box.numPts(), 0u);
}

TEST_F(SpatialTest, PointShiftDistanceAndConstructor) {
  PointAdt p(2, 7), q(2, 1), origin, far(3, 4);
  RealAdt d;
  ASSERT_EQ(call(T::_spatial_distance, &origin, {&far}, &d), 0);
  EXPECT_EQ(d.getRealVal(), 5.0);
  ASSERT_EQ(call(T::_spatial_distance, &p, {&q}, &d), 0);
  EXPECT_EQ(d.getRealVal(), 6.0);
  EXPECT_EQ(PointAdt(INT32_MIN, 0).distance(PointAdt(INT32_MAX, 0)), 4294967295.0);

  Int4Adt dx(3), dy(-10), big(INT32_MAX);
  PointAdt moved;
  ASSERT_EQ(call(T::_shift_point, &p, {&dx, &dy}, &moved), 0);
  EXPECT_TRUE(moved.equal(PointAdt(5, -3)));
  ASSERT_EQ(call(T::_shift_point, &p, {&big, &dx}, &moved), 0);
  EXPECT_TRUE(moved.equal(PointAdt(INT32_MIN + 1, 10))) << "wraps";
  em.Reset();
  EXPECT_EQ(call(T::_shift_point, &p, {&dx, &d}, &moved), adtFAILURE);

  // POINT(x, y) through the registry's switch, without a self value.
  Int4Adt x(-4), y(9);
  PointAdt made;
  ASSERT_EQ(call(T::_point_constructor, nullptr, {&x, &y}, &made), 0);
  EXPECT_TRUE(made.equal(PointAdt(-4, 9)));
  em.Reset();
  EXPECT_EQ(call(T::_point_constructor, nullptr, {&x, &d}, &made), adtFAILURE);
  EXPECT_EQ(call(T::_point_constructor, nullptr, {&x, &y}, &d), adtFAILURE);
  EXPECT_TRUE(made.equal(PointAdt(-4, 9)));
}

TEST_F(SpatialTest, ClosestKeepsTheEarlierOnEqualDistances) {
  PointAdt reference(0, 0);
  PointAdt inputs[] = {PointAdt(10, 0), PointAdt(0, 10), PointAdt(6, 0)};
  const PointAdt kept[] = {PointAdt(10, 0), PointAdt(10, 0), PointAdt(6, 0)};
  Int4Adt count(0);
  PointAdt best(99, 99);
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(call(T::_closest_agg_point, &inputs[i], {&count, &best, &reference}, nullptr), 0);
    EXPECT_TRUE(best.equal(kept[i])) << i;
    EXPECT_EQ(count.getIntVal(), 1) << "only the first step sets the count";
  }
  // With four arguments the reference is the fourth.
  Int4Adt c2(0);
  PointAdt b2;
  PointAdt nearFar(100, 100);
  ASSERT_EQ(call(T::_closest_agg_point, &inputs[0], {&c2, &b2, &nearFar, &reference}, nullptr), 0);
  ASSERT_EQ(call(T::_closest_agg_point, &inputs[2], {&c2, &b2, &nearFar, &reference}, nullptr), 0);
  EXPECT_TRUE(b2.equal(PointAdt(6, 0)));
  em.Reset();
  EXPECT_EQ(call(T::_closest_agg_point, &inputs[0], {&c2, &b2}, nullptr), adtFAILURE);
}

TEST_F(SpatialTest, BoundingBoxOfPoints) {
  Int4Adt count(0);
  ClosedPolygonAdt box;
  PointAdt a(3, 4), b(-1, 9);
  ASSERT_EQ(call(T::_mbr_agg_points, &a, {&count, &box}, nullptr), 0);
  EXPECT_EQ(written(box), "3 4,3 4,3 4,3 4");
  EXPECT_EQ(count.getIntVal(), 1);
  ASSERT_EQ(call(T::_mbr_agg_points, &b, {&count, &box}, nullptr), 0);
  EXPECT_EQ(written(box), "-1 4,-1 9,3 9,3 4");
  EXPECT_EQ(count.getIntVal(), 2);
  EXPECT_EQ(box.bbox(), TarvRectangle(-1, 4, 3, 9));
  // A count at its maximum stays there.
  Int4Adt full(INT32_MAX);
  ASSERT_EQ(call(T::_mbr_agg_points, &a, {&full, &box}, nullptr), 0);
  EXPECT_EQ(full.getIntVal(), INT32_MAX);
  EXPECT_EQ(written(box), "-1 4,-1 9,3 9,3 4");
}

TEST_F(SpatialTest, ScaleUpPlacesPointsOnACircle) {
  PointAdt centre(0, 0);
  PointAdt out[4];
  baseAdt* points[] = {&out[0], &out[1], &out[2], &out[3]};
  ASSERT_EQ(centre.scaleUp(10, 5, points), 0);
  const PointAdt expect[] = {PointAdt(10, 0), PointAdt(0, 10), PointAdt(-10, 0), PointAdt(0, -10)};
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(out[i].equal(expect[i])) << i;
  PointAdt untouched(5, 5);
  baseAdt* one[] = {&untouched};
  EXPECT_EQ(centre.scaleUp(10, 1, one), 0);
  EXPECT_TRUE(untouched.equal(PointAdt(5, 5)));
  RealAdt notPoint;
  baseAdt* wrong[] = {&out[0], &notPoint};
  em.Reset();
  EXPECT_EQ(centre.scaleUp(10, 3, wrong), adtFAILURE);
}

}  // namespace
