// RECTANGLE: the constructors (normalised) beside the text and stored forms
// (kept as given), the measures, display strings, key, copies and the
// four-point polygon it answers through.
#include <gtest/gtest.h>

#include <cstring>

#include "adt_key.h"
#include "coord.h"
#include "spatial_fixture.h"
#include "string_adt.h"
#include "test_adts.h"

namespace {

using T = AdtInfo;

// Two POINT arguments and four INT arguments go to the same function number, so the count and
// classes of the arguments select the form. Both forms get the high corner first and must give (0,
// 0, 10, 20).
TEST_F(SpatialTest, RectangleConstructorsNormaliseTheCorners) {
  RectangleAdt fromPoints, fromInts;
  PointAdt a(10, 20), b(0, 0);
  ASSERT_EQ(call(T::_rectangle_constructor, nullptr, {&a, &b}, &fromPoints), 0);
  EXPECT_EQ(fromPoints.getBox(), TarvRectangle(0, 0, 10, 20));
  Int4Adt x1(10), y1(20), x2(0), y2(0);
  ASSERT_EQ(call(T::_rectangle_constructor, nullptr, {&x1, &y1, &x2, &y2}, &fromInts), 0);
  EXPECT_EQ(fromInts.getBox(), TarvRectangle(0, 0, 10, 20));
  // Crossed corners are sorted per axis.
  Int4Adt lx(-3), hy(7), hx(8), ly(-9);
  // The arguments read as the points (-3, 7) and (8, -9). Here x is already in order and y is not,
  // so swapping whole points could not give (-3, -9, 8, 7).
  ASSERT_EQ(call(T::_rectangle_constructor, nullptr, {&lx, &hy, &hx, &ly}, &fromInts), 0);
  EXPECT_EQ(fromInts.getBox(), TarvRectangle(-3, -9, 8, 7));

  // Any other frame is refused and the result kept.
  RealAdt real;
  struct Bad {
    std::vector<baseAdt*> args;
    baseAdt* result;
  } bad[] = {
      {{&a}, &fromInts},
      {{&a, &x1}, &fromInts},
      {{&x1, &y1, &x2}, &fromInts},
      {{&x1, &y1, &x2, &real}, &fromInts},
      {{&a, &b}, &real},
  };
  for (const Bad& c : bad) {
    em.Reset();
    UdfInput in;
    in.init(nullptr, static_cast<int>(c.args.size()), const_cast<baseAdt**>(c.args.data()),
            T::_rectangle_constructor);
    UdfServices s;
    EXPECT_EQ(tarvAdtInfo.dispatch(in, c.result, s), adtFAILURE) << c.args.size();
    // fromInts still holds the crossed-corner result from above, so a refused call that wrote even
    // one coordinate to it would show here.
    EXPECT_EQ(fromInts.getBox(), TarvRectangle(-3, -9, 8, 7));
  }
}

TEST_F(SpatialTest, RectangleFromATextIsTheRectangleItsTextFormDescribes) {
  // RECTANGLE('...'): the text form's rectangle, corners as given; a text
  // the form refuses is that reader's error, the result kept.
  RectangleAdt r;
  StringAdt text("10 20 0 0");
  ASSERT_EQ(call(T::_rectangle_constructor, nullptr, {&text}, &r), 0) << internal();
  // Passed as four INTs, the same numbers would be sorted to (0, 0, 10, 20).
  EXPECT_EQ(r.getBox(), TarvRectangle(10, 20, 0, 0));
  StringAdt spaced("  -5 -6 7 8");
  ASSERT_EQ(call(T::_rectangle_constructor, nullptr, {&spaced}, &r), 0) << internal();
  EXPECT_EQ(r.getBox(), TarvRectangle(-5, -6, 7, 8));
  for (const char* bad : {"1 2 3", "a b c d", ""}) {
    em.Reset();
    StringAdt t(bad);
    EXPECT_NE(call(T::_rectangle_constructor, nullptr, {&t}, &r), 0) << bad;
    EXPECT_EQ(r.getBox(), TarvRectangle(-5, -6, 7, 8)) << bad;
  }
}

TEST_F(SpatialTest, RectangleTextKeepsTheCornersAsGiven) {
  std::unique_ptr<baseAdt> v = read(T::_RectangleAdt, "<10 20 0 0>", &AsciiStream::tarv_loadfiles);
  auto& r = static_cast<RectangleAdt&>(*v);
  EXPECT_EQ(r.getBox(), TarvRectangle(10, 20, 0, 0));
  Int4Adt w, h;
  RealAdt area;
  ASSERT_EQ(call(T::_width_rectangle, &r, {}, &w), 0);
  ASSERT_EQ(call(T::_height_rectangle, &r, {}, &h), 0);
  ASSERT_EQ(call(T::_area_rectangle, &r, {}, &area), 0);
  // The stored sides run from 10 to 0 and from 20 to 0, differences of -10 and -20. The measures
  // drop the sign.
  EXPECT_EQ(w.getIntVal(), 10);
  EXPECT_EQ(h.getIntVal(), 20);
  EXPECT_EQ(area.getRealVal(), 200.0);
  EXPECT_FALSE(r.pointInRect(5, 5));
  // Containment and overlap test the coordinates as stored.
  EXPECT_TRUE(r.lessThan(r));
  EXPECT_TRUE(r.greaterThan(r));
  // Against itself, containment compares each coordinate with an equal one and holds, while
  // overlap needs 10 <= 0 on x and fails.
  EXPECT_FALSE(r.overlap(r));
  EXPECT_EQ(written(r, &AsciiStream::tarv_loadfiles), "<10 20 0 0>");
  EXPECT_EQ(written(r), "10 20 0 0");
  EXPECT_EQ(written(r, &AsciiStream::tarv_string, true), "<10 20 0 0>");
  std::unique_ptr<baseAdt> top = read(T::_RectangleAdt, " 1 2  3 4");
  EXPECT_EQ(static_cast<RectangleAdt&>(*top).getBox(), TarvRectangle(1, 2, 3, 4));

  // A failure anywhere leaves the rectangle as it was.
  for (const char* bad : {"<1 2 3>", "<1 2 3 x>", "<1 2 3 4", "1 2 3 4>", "<1 2 3 4 5>"}) {
    em.Reset();
    // The texts lack a number, hold a non-number, miss one bracket or the other, or carry a fifth
    // number. That last fault appears only after four good values, so the box must not be set
    // before the whole text has been accepted.
    RectangleAdt kept(TarvRectangle(7, 7, 8, 8));
    AsciiReader in(bad);
    in.set_delimiter_scheme(&AsciiStream::tarv_loadfiles);
    EXPECT_NE(kept.asciiToMem(in), 0) << bad;
    EXPECT_EQ(kept.getBox(), TarvRectangle(7, 7, 8, 8)) << bad;
    in.clear_error();
  }
}

TEST_F(SpatialTest, RectangleStoredBytesDisplayAndMeasures) {
  RectangleAdt r(TarvRectangle(0, 0, 10, 20));
  // Four 4-byte fields in the order of the corners, high byte first: 10 ends the third field as
  // 0x0A and 20 ends the fourth as 0x14.
  const Bytes bytes = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x0A, 0, 0, 0, 0x14};
  EXPECT_EQ(stored(r), bytes);
  char buf[17];
  // The seventeenth byte is a guard: it must still be 0x55 after the 16 stored bytes are written.
  std::memset(buf, 0x55, sizeof buf);
  int len = 0;
  ASSERT_EQ(r.memToDb(buf, len), 0);
  EXPECT_EQ(len, 16);
  EXPECT_EQ(static_cast<unsigned char>(buf[16]), 0x55);

  RectangleAdt back;
  char odd[17];
  // Starting one byte into the array means the reader cannot count on 4-byte alignment of its
  // source.
  std::memcpy(odd + 1, bytes.data(), 16);
  len = 16;
  ASSERT_EQ(back.dbToMem(odd + 1, len, false), 0);
  EXPECT_TRUE(back.equal(r));
  // A little-endian sender's fields, each reversed.
  Bytes little(16);
  // For the third field (f = 2), bytes 8 to 11 are 0, 0, 0, 0x0A, so little[8] takes bytes[11] and
  // becomes 0x0A. Flag 1 below tells deLinearize to reverse them back.
  for (int f = 0; f < 4; ++f)
    for (int b = 0; b < 4; ++b) little[4 * f + b] = bytes[4 * f + 3 - b];
  RectangleAdt swapped;
  ASSERT_EQ(swapped.deLinearize(1, reinterpret_cast<const char*>(little.data()), len, false), 0);
  EXPECT_TRUE(swapped.equal(r));
  for (int bad : {15, 17}) {
    for (uint16_t flag : {0, 1}) {
      em.Reset();
      RectangleAdt kept(TarvRectangle(1, 1, 2, 2));
      // Only 16 bytes follow odd + 1, so a claimed length of 17 has to be refused before the data
      // is read, whichever byte order the flag names.
      len = bad;
      EXPECT_EQ(kept.deLinearize(flag, odd + 1, len, false), adtCORRUPT_ADT_DATA) << bad;
      EXPECT_EQ(kept.getBox(), TarvRectangle(1, 1, 2, 2));
    }
  }

  int rc = 0;
  // The text has 12 characters and needs a thirteenth byte for its terminator. With 12 bytes the
  // call overflows and no part of the text is delivered.
  std::string s = display(r, 13, &rc);
  EXPECT_EQ(rc, 0);
  EXPECT_STREQ(s.c_str(), "(0 0, 10 20)");
  s = display(r, 12, &rc);
  EXPECT_EQ(rc, adtPGSTR_BUF_OVERFLOW);
  EXPECT_EQ(s, std::string(13, '#'));
  coord_cl view(5, 10, 5, 10, 100, 100);
  char tv[32];
  ASSERT_EQ(r.memToTVStr(tv, sizeof tv, &view, true), 0);
  EXPECT_STREQ(tv, "0 0, 10 20") << "no screen mapping";
  EXPECT_EQ(r.memToTVStr(tv, 10, &view, false), adtPGSTR_BUF_OVERFLOW);

  testing::internal::CaptureStdout();
  r.print("r");
  r.print(nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "r :<0 0,10 20>\n<0 0,10 20>\n");

  // The measures of a box too wide for 32 bits: the area exact, the sides
  // wrapping as INT values do.
  RectangleAdt null;
  Int4Adt w;
  RealAdt area;
  ASSERT_EQ(null.width(w), 0);
  // A side of 4294967295 wraps to -1 or 1 depending on the direction of the subtraction, and its
  // magnitude is 1 either way. The area is computed without that wrap.
  EXPECT_EQ(w.getIntVal(), 1);
  ASSERT_EQ(null.area(area), 0);
  EXPECT_EQ(area.getRealVal(), 4294967295.0 * 4294967295.0);
  RectangleAdt wide(TarvRectangle(-2147483647, 0, 1, 3));
  ASSERT_EQ(wide.width(w), 0);
  // 1 - (-2147483647) is 2147483648, which wraps to INT32_MIN. That value has no positive
  // counterpart in 32 bits, so the width stays negative.
  EXPECT_EQ(w.getIntVal(), INT32_MIN);
  RectangleAdt mbr;
  ASSERT_EQ(call(T::_mbr_rectangle, &r, {}, &mbr), 0);
  EXPECT_EQ(mbr.getBox(), r.getBox());
  em.Reset();
  EXPECT_EQ(call(T::_area_rectangle, &r, {}, &w), adtFAILURE);
}

TEST_F(SpatialTest, RectangleKeyCopiesAndFourPointPolygon) {
  RectangleAdt r(TarvRectangle(1, 2, 5, 7));
  AdtKey key;
  ASSERT_EQ(r.hashKey(key), 0);
  EXPECT_EQ(key.getType(), AdtKey::_BoundingBoxKey);
  ASSERT_EQ(key.getLen(), 16);
  EXPECT_TRUE(key.ownsValue());
  const Bytes bytes = stored(r);
  EXPECT_EQ(Bytes(key.getValue(), key.getValue() + 16), bytes);
  r.set(TarvRectangle(0, 0, 0, 0));
  EXPECT_EQ(Bytes(key.getValue(), key.getValue() + 16), bytes) << "a copy";
  EXPECT_EQ(r.key(), 0);

  // Copies: the box; assignment also the stored bytes and access object.
  RectangleAdt src(TarvRectangle(3, 4, 5, 6));
  // The stored bytes must exist before the copies are made, or the checks on data() below could
  // not tell assignment from copy construction.
  src.memToDb();
  TestAccess access;
  src.setAccessPtr(&access);
  RectangleAdt copied(src);
  EXPECT_EQ(copied.getBox(), src.getBox());
  EXPECT_EQ(copied.data(), nullptr);
  RectangleAdt assigned;
  assigned = src;
  EXPECT_EQ(assigned.getBox(), src.getBox());
  EXPECT_EQ(assigned.getAccessPtr(), &access);
  ASSERT_NE(assigned.data(), nullptr);
  EXPECT_NE(assigned.data(), src.data());
  EXPECT_EQ(Bytes(assigned.data(), assigned.data() + assigned.size()), stored(src));

  // The four-point polygon of (1, 2) - (5, 7).
  ClosedPolygonAdt poly;
  poly = RectangleAdt(TarvRectangle(1, 2, 5, 7));
  EXPECT_EQ(written(poly), "1 2,1 7,5 7,5 2");
  EXPECT_EQ(poly.bbox(), TarvRectangle(1, 2, 5, 7));
  // Its screen outline, closed.
  coord_cl view(0, 10, 0, 10, 10, 10);
  double* out = nullptr;
  int count = 0;
  ASSERT_EQ(RectangleAdt(TarvRectangle(1, 2, 5, 7)).memToTVScr(out, count, view, 0), 0);
  // The count is of doubles, not points: four corners and the first one repeated make five pairs.
  // The view maps 0 to 10 onto 10 units, so the coordinates come out unchanged.
  ASSERT_EQ(count, 10);
  const double expect[] = {1, 2, 1, 7, 5, 7, 5, 2, 1, 2};
  for (int i = 0; i < 10; ++i) EXPECT_EQ(out[i], expect[i]) << i;
  // memToTVScr hands over an array that the caller must release with delete[].
  delete[] out;
}

}  // namespace
