// CLOSEDPOLYGON, the value: its text forms by scheme and their failures,
// the growth of its point array, its stored bytes in either byte order with
// hostile counts and lengths, its display strings and screen outline, and
// building it point by point, from chains and from a STRING through the
// registry's switch.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "adt_key.h"
#include "coord.h"
#include "spatial_fixture.h"
#include "string_adt.h"

namespace {

using T = AdtInfo;
using Points = std::vector<int32_t>;

Points pointsOf(const ClosedPolygonAdt& p) {
  return Points(p.endPts(), p.endPts() + 2 * p.numPts());
}

struct PolygonText {
  const AsciiStream::DelimiterScheme* scheme;
  bool nested;
  const char* text;
  Points points;
  TarvRectangle box;
  const char* writtenBack;  // null: the text itself
};

TEST_F(SpatialTest, PolygonTextFormsByScheme) {
  const auto* load = &AsciiStream::tarv_loadfiles;
  const auto* str = &AsciiStream::tarv_string;
  const PolygonText cases[] = {
      {load, false, "<>", {}, TarvRectangle(0, 0, 0, 0), nullptr},
      {str, false, "", {}, TarvRectangle(0, 0, 0, 0), nullptr},
      {str, true, "<>", {}, TarvRectangle(0, 0, 0, 0), nullptr},
      {load, false, "<5 5>", {5, 5}, TarvRectangle(5, 5, 5, 5), nullptr},
      {load, false, "<0 0,10 0>", {0, 0, 10, 0}, TarvRectangle(0, 0, 10, 0), nullptr},
      {load,
       false,
       "<0 0,10 0,0 10,0 0>",
       {0, 0, 10, 0, 0, 10, 0, 0},
       TarvRectangle(0, 0, 10, 10),
       nullptr},
      {str, false, "0 0,10 0,0 10", {0, 0, 10, 0, 0, 10}, TarvRectangle(0, 0, 10, 10), nullptr},
      {str, true, "<0 0,10 0,0 10>", {0, 0, 10, 0, 0, 10}, TarvRectangle(0, 0, 10, 10), nullptr},
      {load, false, "< 1 2 , 3   4 >", {1, 2, 3, 4}, TarvRectangle(1, 2, 3, 4), "<1 2,3 4>"},
      {load,
       false,
       "<-2147483648 2147483647,7 -7>",
       {INT32_MIN, INT32_MAX, 7, -7},
       TarvRectangle(INT32_MIN, -7, 7, INT32_MAX),
       nullptr},
  };
  for (const PolygonText& c : cases) {
    SCOPED_TRACE(testing::Message() << "'" << c.text << "'" << (c.nested ? " nested" : ""));
    ClosedPolygonAdt p;
    AsciiReader r(c.text);
    r.set_delimiter_scheme(c.scheme);
    if (c.nested) r.increment_nesting_level();
    ASSERT_EQ(p.adtAsciiToMem(r), 0);
    EXPECT_EQ(r.peek_char(), -1) << "the whole text is the polygon";
    if (c.nested) r.decrement_nesting_level();
    EXPECT_EQ(pointsOf(p), c.points);
    EXPECT_EQ(p.bbox(), c.box);
    EXPECT_EQ(written(p, c.scheme, c.nested), c.writtenBack != nullptr ? c.writtenBack : c.text);
  }
}

TEST_F(SpatialTest, PolygonTextFailuresLeaveNoPoints) {
  struct Bad {
    const AsciiStream::DelimiterScheme* scheme;
    const char* text;
    int code;
  } cases[] = {
      {&AsciiStream::tarv_loadfiles, "<0 0,10>", adtBAD_INTEGER},
      {&AsciiStream::tarv_loadfiles, "<0 0 10 0>", adtINPUT_DATA_CORRUPT},
      {&AsciiStream::tarv_loadfiles, "<0 0,>", adtBAD_INTEGER},
      {&AsciiStream::tarv_loadfiles, "<0 0,1 1", adtINPUT_DATA_CORRUPT},
      {&AsciiStream::tarv_loadfiles, "0 0>", adtINPUT_DATA_CORRUPT},
      {&AsciiStream::tarv_loadfiles, "<0 0,1 99999999999>", adtBAD_INTEGER},
      {&AsciiStream::tarv_string, "0 0;1 1", adtINPUT_DATA_CORRUPT},
      {&AsciiStream::tarv_string, "0", adtEND_OF_FILE},
  };
  for (const Bad& c : cases) {
    SCOPED_TRACE(c.text);
    std::unique_ptr<ClosedPolygonAdt> p = polygon("3 3,4 4");
    em.Reset();
    int rc = 0;
    {
      AsciiReader r(c.text);
      r.set_delimiter_scheme(c.scheme);
      rc = p->asciiToMem(r);
      EXPECT_EQ(r.level(), 0);
      EXPECT_EQ(r.delimiter_scheme(), c.scheme);
    }
    EXPECT_EQ(rc, c.code);
    EXPECT_EQ(p->numPts(), 0u);
    EXPECT_EQ(p->bbox(), TarvRectangle(3, 3, 4, 4));
  }
}

// CLOSEDPOLYGON('...') through the registry's switch: the STRING argument's
// class reads the text with the polygon's own text form.
TEST_F(SpatialTest, PolygonConstructorReadsAStringsText) {
  StringAdt text("0 0,10 0,10 10"), bad("0 0;1 1");
  ClosedPolygonAdt made;
  ASSERT_EQ(call(T::_closed_polygon_constructor, nullptr, {&text}, &made), 0);
  EXPECT_EQ(pointsOf(made), (Points{0, 0, 10, 0, 10, 10}));
  EXPECT_EQ(made.bbox(), TarvRectangle(0, 0, 10, 10));
  em.Reset();
  EXPECT_EQ(call(T::_closed_polygon_constructor, nullptr, {&bad}, &made), adtINPUT_DATA_CORRUPT);
  // Only one STRING is read.
  Int4Adt one(1);
  em.Reset();
  EXPECT_EQ(call(T::_closed_polygon_constructor, nullptr, {&one}, &made), adtFAILURE);
  EXPECT_EQ(call(T::_closed_polygon_constructor, nullptr, {&text, &text}, &made), adtFAILURE);
}

TEST_F(SpatialTest, PointArrayGrowsByDoubling) {
  ClosedPolygonAdt p;
  const uint32_t base = p.instanceSize();
  std::string text = "<";
  for (int i = 0; i < 2500; ++i) {
    if (i > 0) text += ',';
    text += std::to_string(i);
    text += ' ';
    text += std::to_string(-i);
  }
  text += ">";
  AsciiReader r(text.c_str());
  r.set_delimiter_scheme(&AsciiStream::tarv_loadfiles);
  ASSERT_EQ(p.adtAsciiToMem(r), 0);
  ASSERT_EQ(p.numPts(), 2500u);
  EXPECT_EQ(p.x(2499), 2499);
  EXPECT_EQ(p.y(1234), -1234);
  EXPECT_EQ(p.bbox(), TarvRectangle(0, -2499, 2499, 0));
  EXPECT_EQ(p.instanceSize() - base, 8u * 4000) << "1000 points, then doubled twice";

  // Point by point: 1000 at once, then doubling; the first point's box is
  // its own even after a text without points set the box to zeros.
  std::unique_ptr<ClosedPolygonAdt> q = polygon("");
  EXPECT_EQ(q->bbox(), TarvRectangle(0, 0, 0, 0));
  ASSERT_EQ(q->addPoint(5, 6), 0);
  EXPECT_EQ(q->bbox(), TarvRectangle(5, 6, 5, 6));
  for (int i = 1; i < 1001; ++i) ASSERT_EQ(q->addPoint(5 + i, 6 - i), 0);
  EXPECT_EQ(q->numPts(), 1001u);
  EXPECT_EQ(q->bbox(), TarvRectangle(5, -994, 1005, 6));
  EXPECT_EQ(q->instanceSize() - base, 8u * 2000);
  EXPECT_EQ(q->x(0), 5);
  EXPECT_EQ(q->y(1000), -994);
}

// The triangle (0 0, 10 0, 0 10) as stored: count, box, points.
const Bytes kTriangle = {0, 0, 0, 3, 0, 0, 0, 0, 0, 0,  0, 0, 0, 0, 0, 10, 0, 0, 0, 10, 0, 0,
                         0, 0, 0, 0, 0, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0, 0,  0, 0, 0, 0,  0, 10};

TEST_F(SpatialTest, PolygonStoredFormInEitherByteOrder) {
  std::unique_ptr<ClosedPolygonAdt> tri = polygon("0 0,10 0,0 10");
  ASSERT_EQ(stored(*tri), kTriangle);
  int size = 0;
  ASSERT_EQ(tri->estDbSize(size), 0);
  EXPECT_EQ(size, 44);
  ASSERT_EQ(tri->estSize(reinterpret_cast<const char*>(kTriangle.data()), 44, size), 0);
  EXPECT_EQ(size, 44);

  // Read from an odd address, with a longer length (it is set to what the
  // form uses), and with sharing asked for: the points are copies.
  std::vector<char> bytes(kTriangle.size() + 5);
  std::memcpy(bytes.data() + 1, kTriangle.data(), kTriangle.size());
  ClosedPolygonAdt back;
  int len = 48;
  ASSERT_EQ(back.dbToMem(bytes.data() + 1, len, true), 0);
  EXPECT_EQ(len, 44);
  EXPECT_TRUE(back.equal(*tri));
  EXPECT_EQ(back.bbox(), TarvRectangle(0, 0, 10, 10));
  std::fill(bytes.begin(), bytes.end(), 0x7F);
  EXPECT_EQ(pointsOf(back), (Points{0, 0, 10, 0, 0, 10}));
  // Extended after the read, it keeps its points.
  ASSERT_EQ(back.addPoint(-1, -1), 0);
  EXPECT_EQ(pointsOf(back), (Points{0, 0, 10, 0, 0, 10, -1, -1}));

  // A little-endian sender's form: every 32-bit field reversed.
  Bytes little = kTriangle;
  for (size_t at = 0; at < little.size(); at += 4)
    std::reverse(little.begin() + at, little.begin() + at + 4);
  ClosedPolygonAdt swapped;
  len = 44;
  ASSERT_EQ(swapped.deLinearize(1, reinterpret_cast<const char*>(little.data()), len, false), 0);
  EXPECT_TRUE(swapped.equal(*tri));
  EXPECT_EQ(stored(swapped), kTriangle);
  ClosedPolygonAdt plain;
  ASSERT_EQ(plain.deLinearize(0, reinterpret_cast<const char*>(kTriangle.data()), len, false), 0);
  EXPECT_TRUE(plain.equal(*tri));
}

// Counts and lengths that do not agree are refused before anything is read
// or allocated, also where the 32-bit sum 20 + 8n wraps around.
TEST_F(SpatialTest, HostileStoredLengthsAreRefused) {
  auto withCount = [](uint32_t n) {
    Bytes b(44, 0);
    w_be::store32(b.data(), n);
    return b;
  };
  struct Case {
    Bytes bytes;
    int len;
  } cases[] = {
      {kTriangle, 43},
      {kTriangle, -1},  // an unknown length does not mean "trust the count"
      {kTriangle, 19},
      {kTriangle, 0},
      {withCount(0xFFFFFFFFu), 44},
      {withCount(0x20000000u), 20},  // 20 + 8n is 20 in 32 bits
      {withCount(0x1FFFFFFFu), 44},  // 20 + 8n is 12 in 32 bits
      {withCount(4), 44},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "count " << w_be::load32(c.bytes.data()) << " len " << c.len);
    for (uint16_t flag : {0, 1}) {
      std::unique_ptr<ClosedPolygonAdt> p = polygon("1 1,2 2");
      em.Reset();
      int len = c.len;
      EXPECT_EQ(p->deLinearize(flag, reinterpret_cast<const char*>(c.bytes.data()), len, false),
                adtCORRUPT_ADT_DATA);
      EXPECT_EQ(len, c.len);
      EXPECT_EQ(pointsOf(*p), (Points{1, 1, 2, 2})) << "unchanged";
      EXPECT_NE(user().find("The Adt data stored with the DB is corrupt."), std::string::npos);
    }
  }
  ClosedPolygonAdt p;
  int len = 44;
  EXPECT_EQ(p.dbToMem(nullptr, len, false), adtCORRUPT_ADT_DATA);
  int size = 7;
  const Bytes huge = withCount(0xFFFFFFFFu);
  EXPECT_EQ(
      p.estSize(reinterpret_cast<const char*>(huge.data()), static_cast<int>(huge.size()), size),
      adtCORRUPT_ADT_DATA);
  EXPECT_EQ(size, 7);
  // More points than a stored form's length can count are never made.
  EXPECT_EQ(p.ReSize(ClosedPolygonAdt::kMaxPoints + 1), adtALLOCATION_FAILED);
  EXPECT_EQ(p.numPts(), 0u);
}

TEST_F(SpatialTest, PolygonDisplayStringIsCutAfterWholePoints) {
  std::unique_ptr<ClosedPolygonAdt> tri = polygon("0 0,10 0,0 10");
  struct Case {
    int32_t size;
    int code;
    const char* text;
  } cases[] = {
      {64, 0, "(0,0,10,0,0,10)"},
      {16, 0, "(0,0,10,0,0,10)"},
      {15, 0, "(0,0,10,0)"},
      {10, 0, "(0,0)"},
      {6, 0, "(0,0)"},
      {5, 0, "()"},
      {3, 0, "()"},
      // Too small for "()": the error, and what fits NUL-terminated.
      {2, adtPGSTR_BUF_OVERFLOW, "("},
      {1, adtPGSTR_BUF_OVERFLOW, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    int rc = 0;
    const std::string s = display(*tri, c.size, &rc);
    EXPECT_EQ(rc, c.code);
    EXPECT_STREQ(s.c_str(), c.text);
    EXPECT_EQ(s.find('\0'), strlen(c.text)) << "terminated within the buffer";
  }
  int rc = 0;
  EXPECT_EQ(display(*tri, 0, &rc), "#");
  EXPECT_EQ(rc, adtPGSTR_BUF_OVERFLOW);
  ClosedPolygonAdt empty;
  EXPECT_STREQ(display(empty, 3, &rc).c_str(), "()");

  testing::internal::CaptureStdout();
  tri->print("tri");
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "tri :\n\tNum.     x-coord    y-coord\n\t----- ---------- ----------\n"
            "\t    0          0          0\n\t    1         10          0\n"
            "\t    2          0         10\n");
}

TEST_F(SpatialTest, PolygonScreenStringAndOutline) {
  std::unique_ptr<ClosedPolygonAdt> square = polygon("0 0,10 0,10 10,0 10");
  coord_cl same;  // every point maps to (0, 0)
  coord_cl unit(0, 100, 0, 100, 100, 100);
  char buf[64];
  ASSERT_EQ(square->memToTVStr(buf, sizeof buf, &unit, false), 0);
  EXPECT_STREQ(buf, "0 0 10 0 10 10 0 10 ");
  ASSERT_EQ(square->memToTVStr(buf, sizeof buf, &same, false), 0);
  EXPECT_STREQ(buf, "0 0 0 0 0 0 ") << "the one screen point, three times";
  ClosedPolygonAdt empty;
  ASSERT_EQ(empty.memToTVStr(buf, sizeof buf, &unit, false), 0);
  EXPECT_STREQ(buf, "-1 -1 -1 -1 -1 -1 ");
  std::memset(buf, '#', sizeof buf);
  em.Reset();
  EXPECT_EQ(square->memToTVStr(buf, 5, &unit, false), adtPGSTR_BUF_OVERFLOW);
  EXPECT_STREQ(buf, "0 0 ") << "what fitted, terminated";
  EXPECT_EQ(square->memToTVStr(buf, sizeof buf, nullptr, false), adtFAILURE);

  double* out = nullptr;
  int count = -1;
  ASSERT_EQ(square->memToTVScr(out, count, unit, 0), 0);
  ASSERT_EQ(count, 10);
  const double closed[] = {0, 0, 10, 0, 10, 10, 0, 10, 0, 0};
  for (int i = 0; i < 10; ++i) EXPECT_EQ(out[i], closed[i]) << i;
  delete[] out;
  // Points within the tolerance of the last kept one are skipped.
  std::unique_ptr<ClosedPolygonAdt> dense = polygon("0 0,1 0,2 0,10 0,10 10");
  out = nullptr;
  ASSERT_EQ(dense->memToTVScr(out, count, unit, 2), 0);
  ASSERT_EQ(count, 8);
  const double kept[] = {0, 0, 10, 0, 10, 10, 0, 0};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(out[i], kept[i]) << i;
  delete[] out;
  // Nothing to draw: every point left of or above the view, fewer than
  // three points, or none.
  double* untouched = reinterpret_cast<double*>(&count);
  for (const char* text : {"-5 1,-6 5,-1 9", "3 -1,-2 8,4 -9", "1 1", ""}) {
    std::unique_ptr<ClosedPolygonAdt> p = polygon(text);
    out = untouched;
    count = -1;
    ASSERT_EQ(p->memToTVScr(out, count, unit, 0), 0) << text;
    EXPECT_EQ(count, 0) << text;
    EXPECT_EQ(out, untouched) << text;
  }
  std::unique_ptr<ClosedPolygonAdt> two = polygon("0 0,10 0");
  ASSERT_EQ(two->memToTVScr(out, count, unit, 0), 0);
  EXPECT_EQ(count, 6) << "two points and the closing one";
  delete[] out;
}

TEST_F(SpatialTest, JoiningChainsOntoAPolygon) {
  struct Case {
    const char* polygon;
    const char* line;
    int code;
    const char* result;
  } cases[] = {
      {"0 0,10 0", "10 0,10 10", 0, "0 0,10 0,10 10"},
      {"0 0,10 0", "10 10,10 0", 0, "0 0,10 0,10 10"},
      {"0 0,10 0", "20 20,30 30", adtINPUT_DATA_CORRUPT, "0 0,10 0"},
      {"0 0,10 0", "", adtINPUT_DATA_CORRUPT, "0 0,10 0"},
      {"0 0,10 0", "10 7,20 20", adtINPUT_DATA_CORRUPT, "0 0,10 0"},
      {"0 0,10 0", "5 5,10 9", adtINPUT_DATA_CORRUPT, "0 0,10 0"},
      {"", "4 4,5 5", 0, "4 4,5 5"},
      {"", "", 0, ""},
      {"0 0,10 0,10 10", "10 10,0 10,0 0", 0, "0 0,10 0,10 10,0 10,0 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.polygon << " + " << c.line);
    std::unique_ptr<ClosedPolygonAdt> p = polygon(c.polygon);
    std::unique_ptr<ClosedPolygonAdt> line = polygon(c.line);
    const TarvRectangle before = p->bbox();
    em.Reset();
    EXPECT_EQ(p->joinLine(*line), c.code);
    EXPECT_EQ(written(*p), c.result);
    if (c.code == 0) {
      std::unique_ptr<ClosedPolygonAdt> expect = polygon(c.result);
      if (p->numPts() > 0) {
        EXPECT_EQ(p->bbox(), expect->bbox());
      }
    } else {
      EXPECT_EQ(p->bbox(), before);
    }
  }
  // A chain joined onto itself (its last point is its first's twin only
  // when closed) reads its own points safely.
  std::unique_ptr<ClosedPolygonAdt> loop = polygon("1 1,2 2,1 1");
  ASSERT_EQ(loop->joinLine(*loop), 0);
  EXPECT_EQ(written(*loop), "1 1,2 2,1 1,2 2,1 1");

  // set and the key of the box.
  ClosedPolygonAdt p;
  const int32_t coords[] = {4, -4, -4, 4};
  ASSERT_EQ(p.set(2, coords), 0);
  EXPECT_EQ(p.bbox(), TarvRectangle(-4, -4, 4, 4));
  EXPECT_EQ(p.set(-1, coords), adtFAILURE);
  AdtKey key;
  ASSERT_EQ(p.hashKey(key), 0);
  EXPECT_EQ(key.getType(), AdtKey::_BoundingBoxKey);
  ASSERT_EQ(key.getLen(), 16);
  EXPECT_EQ(Bytes(key.getValue(), key.getValue() + 16),
            (Bytes{0xFF, 0xFF, 0xFF, 0xFC, 0xFF, 0xFF, 0xFF, 0xFC, 0, 0, 0, 4, 0, 0, 0, 4}));
  TarvRectangle box;
  ASSERT_EQ(p.mbr(box), 0);
  EXPECT_EQ(box, p.bbox());
}

}  // namespace
