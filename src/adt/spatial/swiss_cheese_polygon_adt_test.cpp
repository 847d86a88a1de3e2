// SWCHEESEPOLY: its text forms and the hole check, the growth of the hole
// array, its stored form in either byte order with hostile counts, its
// display strings and key, and its predicates, measures and functions.
#include "swiss_cheese_polygon_adt.h"

#include <cstring>
#include <memory>

#include "adt_key.h"
#include "circle_adt.h"
#include "polyline_adt.h"
#include "spatial_fixture.h"
#include "string_adt.h"

namespace {

using T = AdtInfo;

// Builds small polygons with holes from text and compares their text, stored bytes, display
// strings, keys and predicate answers with values worked out by hand. Nearly every value comes
// from holed(), which goes through the fixture's reader, so the text reader underlies the other
// tests as well. The stored form of this constant, 104 bytes for 7 points and one hole, is the
// base that the byte order test reverses and the corrupt form test alters field by field.
const char* const kSquareWithHole = "<<0 0,10 0,10 10,0 10>, <2 2,4 2,4 4>>";

// The static_cast is unchecked; it holds because the type identifier passed to read is the one of
// SwCheesePolyAdt. Ownership passes from the reader's pointer to the returned one through
// release().
std::unique_ptr<SwCheesePolyAdt> holed(
    const std::string& text,
    const AsciiStream::DelimiterScheme* scheme = &AsciiStream::tarv_loadfiles) {
  return std::unique_ptr<SwCheesePolyAdt>(
      static_cast<SwCheesePolyAdt*>(SpatialTest::read(T::_SCPolygonAdt, text, scheme).release()));
}

// at is a byte offset, not a field index. The bytes are assembled by hand so that the expected
// layout does not depend on the library's own loading functions.
uint32_t be32(const Bytes& b, size_t at) {
  return uint32_t{b[at]} << 24 | uint32_t{b[at + 1]} << 16 | uint32_t{b[at + 2]} << 8 | b[at + 3];
}

// The stored bytes with every 32-bit field reversed: a little-endian
// sender's.
Bytes reversedFields(Bytes b) {
  // Applying this twice gives the original bytes back. A tail shorter than four bytes would stay
  // as it is.
  for (size_t at = 0; at + 4 <= b.size(); at += 4) {
    std::swap(b[at], b[at + 3]);
    std::swap(b[at + 1], b[at + 2]);
  }
  return b;
}

TEST_F(SpatialTest, HolesTextFormsByScheme) {
  std::unique_ptr<SwCheesePolyAdt> plain = holed("<<0 0,10 0,10 10,0 10>>");
  EXPECT_EQ(plain->enclosePoly()->numPts(), 4u);
  EXPECT_EQ(plain->numHls(), 0u);
  EXPECT_EQ(written(*plain, &AsciiStream::tarv_loadfiles), "<<0 0,10 0,10 10,0 10>>");
  // 8 bytes of counts, the outline's 20-byte header and 4 points of 8 bytes make 60.
  EXPECT_EQ(stored(*plain).size(), 60u);

  std::unique_ptr<SwCheesePolyAdt> one = holed(kSquareWithHole);
  ASSERT_EQ(one->numHls(), 1u);
  EXPECT_EQ(one->hole(0)->numPts(), 3u);
  EXPECT_EQ(one->hole(1), nullptr) << "an index past the holes";
  EXPECT_EQ(written(*one, &AsciiStream::tarv_loadfiles), kSquareWithHole);
  // At top level the value has no brackets and the polygons inside do.
  const char* top = "<0 0,10 0,10 10,0 10>, <2 2,4 2,4 4>";
  EXPECT_EQ(written(*one), top);
  // The scheme must match the one the text was written with, since the outer brackets are there in
  // one and absent in the other.
  std::unique_ptr<SwCheesePolyAdt> again = holed(top, &AsciiStream::tarv_string);
  EXPECT_TRUE(again->equal(*one));
  EXPECT_EQ(written(*one, &AsciiStream::tarv_string, true), kSquareWithHole) << "nested";

  // A hole touching the outline from inside, holes overlapping each other
  // or one inside another: all taken.
  EXPECT_EQ(holed("<<0 0,10 0,10 10,0 10>, <0 0,5 0,5 5>>")->numHls(), 1u);
  EXPECT_EQ(holed("<<0 0,10 0,10 10,0 10>, <1 1,6 1,6 6>, <2 2,7 2,7 7>, <3 3,4 3,4 4>>")->numHls(),
            3u);

  // The SWCHEESEPOLY constructor reads a STRING's text.
  StringAdt text(top);
  SwCheesePolyAdt made;
  ASSERT_EQ(call(T::_scpoly_constructor, nullptr, {&text}, &made), 0);
  EXPECT_TRUE(made.equal(*one));
}

TEST_F(SpatialTest, HoleOutsideTheOutlineIsRefused) {
  std::unique_ptr<SwCheesePolyAdt> v = holed(kSquareWithHole);
  // The first hole is accepted and the second fails because its vertex at x = 11 lies beyond the
  // outline's 10. The refusal therefore comes after the outline and hole 0 have already been
  // overwritten.
  const char* bad = "<<0 0,10 0,10 10,0 10>, <2 2,4 2,4 4>, <8 8,11 8,8 9>>";
  {
    AsciiReader r(bad);
    r.set_delimiter_scheme(&AsciiStream::tarv_loadfiles);
    EXPECT_EQ(v->asciiToMem(r), adtINPUT_DATA_CORRUPT);
    EXPECT_EQ(r.error().Code(), adtINPUT_DATA_CORRUPT);
    // The nesting level must be back at 0 even though the outer closing delimiter was never read.
    EXPECT_EQ(r.level(), 0);
  }
  EXPECT_NE(internal().find("Hole not contained in enclosing polygon"), std::string::npos)
      << internal();
  EXPECT_EQ(v->numHls(), 1u) << "the number of holes is kept";
  // Other failures leave the count as well.
  int rc = 0;
  em.Reset();
  read(T::_SCPolygonAdt, "<<0 0,10 0,10 10,0 10>; <2 2,4 2,4 4>>", &AsciiStream::tarv_loadfiles,
       &rc);
  EXPECT_NE(rc, 0);
}

// 21 holes are one more than kFirstRoom, so the hole at index 20 makes the array grow once, from
// 20 to 40 elements.
TEST_F(SpatialTest, HoleArrayGrowsByDoubling) {
  std::string text = "<<0 0,100 0,100 100,0 100>";
  // Hole i is a small triangle whose first x is i + 1, a different number for each hole, so the
  // check below shows that every hole kept its points and its place when the array was replaced.
  for (int i = 0; i < 21; ++i)
    text += ", <" + std::to_string(i + 1) + " 1," + std::to_string(i + 2) + " 1," +
            std::to_string(i + 1) + " 2>";
  text += ">";
  std::unique_ptr<SwCheesePolyAdt> v = holed(text);
  ASSERT_EQ(v->numHls(), 21u);
  for (uint32_t i = 0; i < 21; ++i) EXPECT_EQ(v->hole(i)->x(0), static_cast<int32_t>(i + 1));
  const uint32_t size40 = v->instanceSize();
  // Reading 3 holes over 21 keeps the capacity.
  std::unique_ptr<SwCheesePolyAdt> three =
      holed("<<0 0,10 0,10 10,0 10>, <1 1,2 1,2 2>, <3 3,4 3,4 4>, <5 5,6 5,6 6>>");
  Bytes b = stored(*three);
  int len = static_cast<int>(b.size());
  // ReSize(3) returns at once here because 40 elements are there already; only the first three are
  // overwritten and the count drops to 3.
  ASSERT_EQ(v->dbToMem(reinterpret_cast<const char*>(b.data()), len, false), 0);
  EXPECT_EQ(v->numHls(), 3u);
  EXPECT_TRUE(v->equal(*three));
  EXPECT_LE(v->instanceSize(), size40) << "the array never shrinks";
  // three was read from text and so has 20 elements, against the 40 kept here, although both
  // values are equal.
  EXPECT_GT(v->instanceSize(), three->instanceSize());
}

TEST_F(SpatialTest, HolesStoredFormInEitherByteOrder) {
  std::unique_ptr<SwCheesePolyAdt> v = holed(kSquareWithHole);
  const Bytes b = stored(*v);
  ASSERT_EQ(b.size(), 104u);
  // T counts the outline's 4 points and the hole's 3 together.
  EXPECT_EQ(be32(b, 0), 7u);
  EXPECT_EQ(be32(b, 4), 1u);
  EXPECT_EQ(be32(b, 8), 4u) << "the outline's count at 8";
  // The outline starts at 8 and takes 20 + 8 * 4 = 52 bytes, so the hole starts at 60.
  EXPECT_EQ(be32(b, 60), 3u) << "the hole's count at 60";
  // The box follows the outline's count in the four fields from 12 to 27, so 24 is its last field.
  EXPECT_EQ(be32(b, 24), 10u) << "the outline's box";
  int size = 0;
  ASSERT_EQ(v->estSize(reinterpret_cast<const char*>(b.data()), static_cast<int>(b.size()), size),
            0);
  EXPECT_EQ(size, 104);

  SwCheesePolyAdt back;
  // The announced length covers 96 filler bytes after the form. The reader must find the end from
  // the counts and set len to 104.
  int len = 200;
  Bytes room = b;
  room.resize(200, 0xEE);
  // The last argument allows sharing, but dbToMem drops it and readStored has the polygons read
  // with sharing off, so wiping the buffer afterwards must not change the value.
  ASSERT_EQ(back.dbToMem(reinterpret_cast<const char*>(room.data()), len, true), 0);
  EXPECT_EQ(len, 104);
  EXPECT_TRUE(back.equal(*v));
  room.assign(200, 0);  // the points were copied, not borrowed
  EXPECT_EQ(back.hole(0)->x(1), 4);

  const Bytes little = reversedFields(b);
  SwCheesePolyAdt swapped;
  len = 104;
  ASSERT_EQ(swapped.deLinearize(1, reinterpret_cast<const char*>(little.data()), len, false), 0);
  EXPECT_TRUE(swapped.equal(*v));
  // The sender's byte order does not survive the read: storing the value again gives the
  // big-endian bytes.
  EXPECT_EQ(stored(swapped), b);
}

TEST_F(SpatialTest, HostileHoleFormsAreRefusedAndChangeNothing) {
  const Bytes good = stored(*holed(kSquareWithHole));
  // Returns a copy of the good form with the 32-bit field at byte offset at replaced by v, written
  // big-endian.
  auto with = [&](size_t at, uint32_t v) {
    Bytes b = good;
    b[at] = static_cast<unsigned char>(v >> 24);
    b[at + 1] = static_cast<unsigned char>(v >> 16);
    b[at + 2] = static_cast<unsigned char>(v >> 8);
    b[at + 3] = static_cast<unsigned char>(v);
    return b;
  };
  // The cases stop at different checks in readStored. Lengths -1 and 4 fall below the 8 bytes of
  // counts. T = 8 announces 112 bytes where 104 are given. Two holes in 124 bytes pass the size
  // test, but the second hole's count is then read from the filler and runs past the end. T = 12
  // gets through the whole walk and fails only on the sum of points, while T = 6 announces 96
  // bytes and the hole ends at 104.
  const struct {
    const char* what;
    Bytes bytes;
    int len;
  } cases[] = {
      {"one byte short", good, 103},
      {"length unknown", good, -1},
      {"header only", good, 4},
      {"more points than bytes", with(0, 8), 104},
      {"huge point count", with(0, 0xFFFFFFFF), 104},
      {"huge hole count", with(4, 0xFFFFFFFF), 104},
      {"more holes than announced", with(4, 2), 124},
      {"outline past the announced size", with(8, 9), 200},
      {"hole past the announced size", with(60, 9), 200},
      {"more points announced than the parts hold", with(0, 12), 200},
      {"fewer points announced than the parts hold", with(0, 6), 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new value for each case, so a change caused by one form cannot affect the next.
    std::unique_ptr<SwCheesePolyAdt> v = holed("<<0 0,5 0,5 5>, <2 1,3 1,3 2>>");
    const Bytes before = stored(*v);
    // Past the form, counts no form can hold.
    Bytes buf = c.bytes;
    // 256 exceeds the largest length used, 200, so a read within the announced length stays inside
    // the buffer. The filler reads the same in both byte orders.
    buf.resize(256, 0xFF);
    for (uint16_t little : {0, 1}) {
      const Bytes in = little ? reversedFields(buf) : buf;
      em.Reset();
      int len = c.len;
      EXPECT_EQ(v->deLinearize(little, reinterpret_cast<const char*>(in.data()), len, false),
                adtCORRUPT_ADT_DATA);
      // readStored writes len only on success, so the caller's length must come back untouched.
      EXPECT_EQ(len, c.len);
      EXPECT_EQ(stored(*v), before);
      EXPECT_EQ(v->numHls(), 1u);
    }
  }
}

TEST_F(SpatialTest, HolesDisplayAndKey) {
  std::unique_ptr<SwCheesePolyAdt> v = holed(kSquareWithHole);
  int rc = 0;
  std::string s = display(*v, 64, &rc);
  EXPECT_EQ(rc, 0);
  EXPECT_STREQ(s.c_str(), "1(0,0,10,0,10,10,0,10)");
  // Cut after the last whole point; too small for the count and "()" is
  // the overflow, with what fitted NUL-terminated.
  s = display(*v, 12, &rc);
  EXPECT_EQ(rc, 0);
  // Ten characters of count and points, the closing parenthesis and the NUL fill the 12 bytes
  // exactly; the next point would need six more.
  EXPECT_STREQ(s.c_str(), "1(0,0,10,0)");
  // The smallest result, "1()" with its NUL, takes 4 bytes, so these three sizes must fail and 4
  // must succeed.
  for (int32_t size : {1, 2, 3}) {
    em.Reset();
    s = display(*v, size, &rc);
    EXPECT_EQ(rc, adtPGSTR_BUF_OVERFLOW) << size;
    EXPECT_EQ(s.find('\0'), static_cast<size_t>(size - 1)) << size;
    // The byte just past the announced size must still hold its fill, which shows that nothing was
    // written beyond the buffer.
    EXPECT_EQ(s[static_cast<size_t>(size)], '#') << size;
  }
  s = display(*v, 4, &rc);
  EXPECT_EQ(rc, 0);
  EXPECT_STREQ(s.c_str(), "1()");
  char buf[8] = "keep";
  EXPECT_EQ(v->memToTVStr(buf, sizeof buf, nullptr, false), 0);
  EXPECT_STREQ(buf, "keep");

  AdtKey a, b;
  ASSERT_EQ(v->hashKey(a), 0);
  // Same outline as v but another hole, so equal keys show that holes are left out.
  ASSERT_EQ(holed("<<0 0,10 0,10 10,0 10>, <5 5,6 5,6 6>>")->hashKey(b), 0);
  EXPECT_EQ(a.getType(), AdtKey::_BoundingBoxKey);
  ASSERT_EQ(a.getLen(), 16);
  ASSERT_EQ(b.getLen(), 16);
  EXPECT_EQ(std::memcmp(a.getValue(), b.getValue(), 16), 0) << "the outline's box alone";
  RectangleAdt r;
  ASSERT_EQ(call(T::_mbr_scpoly, v.get(), {}, &r), 0);
  EXPECT_EQ(r.getBox(), TarvRectangle(0, 0, 10, 10));
}

TEST_F(SpatialTest, HolesAreaSubtractsEveryHole) {
  RealAdt a;
  ASSERT_EQ(
      call(T::_area_scpoly, holed("<<0 0,10 0,10 10,0 10>, <2 2,4 2,4 4,2 4>>").get(), {}, &a), 0);
  // 10 * 10 for the outline less 2 * 2 for the hole.
  EXPECT_EQ(a.getRealVal(), 96.0);
  ASSERT_EQ(
      call(T::_area_scpoly,
           holed("<<0 0,10 0,10 10,0 10>, <2 2,4 2,4 4,2 4>, <2 2,4 2,4 4,2 4>>").get(), {}, &a),
      0);
  // The same hole twice takes away 4 + 4, although the region cut out measures only 4.
  EXPECT_EQ(a.getRealVal(), 92.0) << "overlapping holes are both subtracted";
}

TEST_F(SpatialTest, HolesEquality) {
  std::unique_ptr<SwCheesePolyAdt> none = holed("<<0 0,10 0,10 10,0 10>>");
  std::unique_ptr<SwCheesePolyAdt> one = holed(kSquareWithHole);
  std::unique_ptr<ClosedPolygonAdt> square = polygon("0 0,10 0,10 10,0 10");
  // Equality crosses classes and is asked from both sides, because each class has its own equal().
  EXPECT_TRUE(none->equal(*square));
  EXPECT_TRUE(square->equal(*none));
  EXPECT_FALSE(one->equal(*square));
  EXPECT_FALSE(square->equal(*one));
  RectangleAdt box(TarvRectangle(0, 0, 10, 10));
  // The outline runs through the corners in the opposite direction from the earlier squares and
  // still equals the box.
  EXPECT_TRUE(holed("<<0 0,0 10,10 10,10 0>>")->equal(box));
  EXPECT_FALSE(holed("<<0 0,0 10,10 10,10 0>, <1 1,2 1,2 2>>")->equal(box));
  // An outline of a single point equals that point.
  EXPECT_TRUE(holed("<<3 4>>")->equal(PointAdt(3, 4)));

  const char* a = "<<0 0,10 0,10 10,0 10>, <1 1,2 1,2 2>, <5 5,6 5,6 6>>";
  const char* reordered = "<<0 0,10 0,10 10,0 10>, <5 5,6 5,6 6>, <1 1,2 1,2 2>>";
  const char* twice = "<<0 0,10 0,10 10,0 10>, <1 1,2 1,2 2>, <1 1,2 1,2 2>>";
  EXPECT_TRUE(holed(a)->equal(*holed(reordered)));
  // Both values have two holes, and each hole of twice also occurs in a, so a search in one
  // direction only would call them equal. Asking in both orders catches that.
  EXPECT_FALSE(holed(a)->equal(*holed(twice)));
  EXPECT_FALSE(holed(twice)->equal(*holed(a)));
  EXPECT_FALSE(holed(a)->equal(*one)) << "another number of holes";
}

TEST_F(SpatialTest, HolesContainment) {
  std::unique_ptr<SwCheesePolyAdt> v = holed("<<0 0,10 0,10 10,0 10>, <2 2,4 2,4 4,2 4>>");
  const struct {
    int32_t x, y;
    bool contains, strictly;
  } points[] = {
      {3, 3, false, false},  // in the hole
      {4, 3, true, false},   // on the hole's boundary
      {0, 5, true, false},   // on the outline
      {7, 7, true, true},   {11, 5, false, false},
  };
  // contains, the > operator and the point's own < must give the same answer; only the strict form
  // differs, and it does so on the boundaries of the outline and the hole.
  for (const auto& p : points) {
    const PointAdt q(p.x, p.y);
    EXPECT_EQ(v->contains(&q), p.contains) << p.x << " " << p.y;
    EXPECT_EQ(v->greaterThan(q), p.contains) << p.x << " " << p.y;
    EXPECT_EQ(q.lessThan(*v), p.contains) << p.x << " " << p.y;
    EXPECT_EQ(v->strictlyContains(&q), p.strictly) << p.x << " " << p.y;
  }
  std::unique_ptr<ClosedPolygonAdt> clear = polygon("5 5,9 5,9 9");
  std::unique_ptr<ClosedPolygonAdt> overHole = polygon("3 3,9 3,9 9");
  EXPECT_TRUE(v->contains(clear.get()));
  EXPECT_TRUE(clear->lessThan(*v));
  // This triangle starts at (3, 3), inside the hole, so part of it is not covered although it lies
  // within the outline.
  EXPECT_FALSE(v->contains(overHole.get()));
  EXPECT_TRUE(v->strictlyContains(clear.get()));

  // A copy: each of <, <=, > and >= holds.
  std::unique_ptr<SwCheesePolyAdt> copy = holed("<<0 0,10 0,10 10,0 10>, <2 2,4 2,4 4,2 4>>");
  EXPECT_TRUE(v->lessThan(*copy));
  EXPECT_TRUE(v->lessOrEqual(*copy));
  EXPECT_TRUE(v->greaterThan(*copy));
  EXPECT_TRUE(v->greaterOrEqual(*copy));

  // A contains B only where B's own hole covers A's hole.
  std::unique_ptr<SwCheesePolyAdt> a = holed("<<0 0,10 0,10 10,0 10>, <2 2,4 2,4 4,2 4>>");
  std::unique_ptr<SwCheesePolyAdt> b = holed("<<1 1,9 1,9 9,1 9>, <2 2,4 2,4 4,2 4>>");
  std::unique_ptr<SwCheesePolyAdt> smaller = holed("<<1 1,9 1,9 9,1 9>, <3 3,4 3,4 4,3 4>>");
  EXPECT_TRUE(a->contains(b.get()));
  EXPECT_TRUE(b->lessThan(*a));
  // The hole of smaller spans only 3 to 4, so smaller still has points such as (2.5, 2.5) that a's
  // hole cuts out.
  EXPECT_FALSE(a->contains(smaller.get()));
  EXPECT_FALSE(smaller->lessThan(*a));
  // Lying in a hole of the other is not lying within it.
  std::unique_ptr<SwCheesePolyAdt> inHole = holed("<<2 2,3 2,3 3>>");
  // The triangle is inside a's outline, so a test of the outlines alone would give the wrong
  // answer.
  EXPECT_FALSE(inHole->lessThan(*a));

  // A circle and a polyline: inside the outline and meeting no hole.
  const CircleAdt c(7, 7, 2), overlapping(5, 5, 2);
  // The circle reaches down to 5 on both axes and the hole ends at 4, so they do not meet.
  EXPECT_TRUE(v->contains(&c));
  EXPECT_TRUE(c.lessThan(*v));
  // The hole's corner (4, 4) is about 1.41 from the centre, less than the radius of 2.
  EXPECT_FALSE(v->contains(&overlapping));
  const CircleAdt around(5, 5, 8), small(5, 5, 6);
  // The outline's corners are about 7.07 from the centre (5, 5), so a radius of 8 takes them in
  // and 6 does not.
  EXPECT_TRUE(v->isContainedBy(&around));
  EXPECT_TRUE(v->lessThan(around));
  EXPECT_FALSE(v->lessThan(small));
}

TEST_F(SpatialTest, HolesOverlap) {
  std::unique_ptr<SwCheesePolyAdt> v = holed("<<0 0,10 0,10 10,0 10>, <2 2,6 2,6 6,2 6>>");
  // The hole spans 2 to 6 on both axes. A circle of radius 1 around (4, 4) stays inside it, while
  // radius 3 reaches the region beyond. The point (2, 4) lies on the hole's boundary, which
  // belongs to the value. The holed polygon cut from -1 to 11 surrounds the whole value without
  // touching it, so it does not overlap either.
  const struct {
    AdtInfo::_AttrType type;
    const char* text;
    bool overlaps;
  } cases[] = {
      {T::_PolyLineAdt, "3 3,5 5", false},  // wholly inside the hole
      {T::_PolyLineAdt, "3 3,8 8", true},   // crosses the hole's boundary
      {T::_ClosedPolygonAdt, "3 3,5 3,5 5", false},
      {T::_ClosedPolygonAdt, "3 3,7 3,5 5", true},
      {T::_ClosedPolygonAdt, "11 0,20 0,20 10", false},
      {T::_RectangleAdt, "3 3 5 5", false},
      {T::_RectangleAdt, "5 5 8 8", true},
      {T::_CircleAdt, "4 4;1", false},
      {T::_CircleAdt, "4 4;3", true},
      {T::_PointAdt, "4 4", false},
      {T::_PointAdt, "2 4", true},
      {T::_SCPolygonAdt, "<3 3,5 3,5 5>", false},
      {T::_SCPolygonAdt, "<-5 -5,15 -5,15 15,-5 15>, <-1 -1,11 -1,11 11,-1 11>", false},
      {T::_SCPolygonAdt, "<-5 -5,15 -5,15 15>", true},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.text);
    std::unique_ptr<baseAdt> o = read(k.type, k.text);
    EXPECT_EQ(v->overlap(*o), k.overlaps);
    // Overlap is symmetric, so the other class's own overlap() must agree.
    EXPECT_EQ(o->overlap(*v), k.overlaps) << "in the other order";
  }
}

TEST_F(SpatialTest, HolesAgainstARectangleAnswerAsItsPolygon) {
  // The orderings against a rectangle are offered by the catalogue: they
  // answer through the rectangle's four-point polygon.
  std::unique_ptr<SwCheesePolyAdt> v = holed("<<0 0,10 0,10 10,0 10>, <2 2,4 2,4 4,2 4>>");
  // inside stays clear of the hole, which ends at 4; overHole covers the hole completely, so it is
  // not contained although it fits within the outline.
  const RectangleAdt inside(TarvRectangle(5, 5, 9, 9)), overHole(TarvRectangle(1, 1, 9, 9)),
      around(TarvRectangle(-1, -1, 11, 11));
  EXPECT_TRUE(v->greaterThan(inside));
  EXPECT_TRUE(v->greaterOrEqual(inside));
  EXPECT_FALSE(v->greaterThan(overHole));
  EXPECT_TRUE(v->lessThan(around));
  EXPECT_TRUE(v->lessOrEqual(around));
  EXPECT_FALSE(v->lessThan(inside));
}

}  // namespace
