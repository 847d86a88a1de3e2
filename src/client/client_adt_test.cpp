// Tests of the client's value wrappers: the factory's table (every id, the
// ids without a wrapper and their two lines), ownership under re-pointing,
// the typed getters and setters with their range rules, comparisons across
// wrapper classes, the text forms of either scheme, the type names, and
// the spatial wrappers' operations on borrowed values.
#include "client_adt.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "circle_adt.h"
#include "client_array_adts.h"
#include "client_typed_adts.h"
#include "closed_polygon_adt.h"
#include "date_adt.h"
#include "dec_adt.h"
#include "id_adts.h"
#include "integer_adt.h"
#include "point_adt.h"
#include "rectangle_adt.h"
#include "string_adt.h"
#include "swiss_cheese_polygon_adt.h"

namespace {

// Builds value wrappers directly or through the factory, drives them through their typed methods,
// and checks the value behind each one. A wrapper starts out holding a value it owns; setAdtPtr
// points it at a value owned elsewhere, and from then on getters, setters and results act on that
// borrowed value. Several tests therefore read a cached value after using, or destroying, the
// wrapper that borrowed it. The type table is shared by the whole suite and must be initialised
// before the factory or the name lookups are used.
class ClientValues : public testing::Test {
 protected:
  // Runs once before the first test of the suite, not before each test, so no test may depend on a
  // freshly initialised table.
  static void SetUpTestSuite() { ClientAdtInfo::initTypes(); }
};

// Asks the factory for a wrapper and hands its ownership to the caller, so a failing test still
// frees it. The factory's console output is returned through printed when the caller wants it.
std::unique_ptr<ClientBaseAdt> make(int id, std::string* printed = nullptr) {
  // If the factory left the pointer alone for an id without a wrapper, this non-null value would
  // survive and the null check in the calling test would fail.
  ClientBaseAdt* w = reinterpret_cast<ClientBaseAdt*>(1);  // must be overwritten
  // GoogleTest allows one stdout capture at a time, so nothing between this call and
  // GetCapturedStdout may return early.
  testing::internal::CaptureStdout();
  const int r = ClientAdtInfo::getInstance(
      BaseAdtInfo::BaseAttrType(static_cast<BaseAdtInfo::_AttrType>(id)), w);
  const std::string out = testing::internal::GetCapturedStdout();
  // Zero is expected for ids without a wrapper as well; null is what marks those. A fatal ASSERT
  // cannot be used here because the function returns a value.
  EXPECT_EQ(r, 0);
  if (printed) *printed = out;
  return std::unique_ptr<ClientBaseAdt>(w);
}

TEST_F(ClientValues, TheFactoryMakesAWrapperOfItsOwnTypeForEveryIdThatHasOne) {
  for (int id = 0; id < BaseAdtInfo::NUM_ADTS; ++id) {
    // Both ids are expected to give null, which the next test checks.
    if (id == 29 || id == 30) continue;
    SCOPED_TRACE(id);
    std::string printed;
    const std::unique_ptr<ClientBaseAdt> w = make(id, &printed);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(printed, "");
    EXPECT_EQ(w->Mode(), ClientBaseAdt::kOwned);
    // 13 and 14 hold bytes and GIF a plain character array until they are
    // pointed at a value of the attribute's own type.
    const int expected = id == 13 || id == 14 ? 12 : id == 17 ? 16 : id;
    EXPECT_EQ(w->myType().baseType(), expected);
    // Works in both directions: an array id must give a wrapper derived from ClientBaseArrayAdt,
    // and another id must not. The table is asked about the requested id, not about myType(),
    // which differs for 13, 14 and 17.
    EXPECT_EQ(dynamic_cast<ClientBaseArrayAdt*>(w.get()) != nullptr,
              ClientAdtInfo::isArrayBasedType(
                  BaseAdtInfo::BaseAttrType(static_cast<BaseAdtInfo::_AttrType>(id))) == 1);
  }
}

TEST_F(ClientValues, IdsWithoutAWrapperPrintTwoLinesAndGiveNull) {
  // Negative and very large ids are cast to the enum unchecked, so the factory has to handle them
  // itself and print the number as it was given.
  for (int id : {29, 30, 40, 1000, -1, -2}) {
    SCOPED_TRACE(id);
    std::string printed;
    const std::unique_ptr<ClientBaseAdt> w = make(id, &printed);
    EXPECT_EQ(w, nullptr);
    EXPECT_EQ(printed,
              "Did you add an entry to the switch statement in clientBaseAdt for the new adt??\n"
              "Type number is " +
                  std::to_string(id) + "\n");
  }
}

TEST_F(ClientValues, FreshWrappersHoldTheirDefaults) {
  EXPECT_EQ(static_cast<ClientInt4Adt*>(make(0).get())->getIntVal(), 0);
  EXPECT_EQ(static_cast<ClientInt2Adt*>(make(35).get())->getIntVal(), 0);
  EXPECT_EQ(static_cast<ClientInt1Adt*>(make(36).get())->getIntVal(), 0);
  EXPECT_EQ(static_cast<ClientInt8Adt*>(make(37).get())->getIntVal(), 0);
  // The characters belong to the temporary wrapper's value. The temporary lives until the whole
  // expression ends, so the comparison is in time, but a pointer kept for a later line would
  // dangle.
  EXPECT_STREQ(static_cast<ClientStringAdt*>(make(3).get())->getStrVal(), "");
  auto dec = make(38);
  EXPECT_EQ(static_cast<DecAdt*>(dec->adtPtr())->getPrecision(), 37);
  EXPECT_EQ(static_cast<DecAdt*>(dec->adtPtr())->getScale(), 0);
  EXPECT_EQ(static_cast<DecAdt*>(dec->adtPtr())->getIntValue(), 0);
  auto circle = make(8);
  const auto* c = static_cast<CircleAdt*>(circle->adtPtr());
  // The bitwise OR is 0 exactly when all three numbers are 0.
  EXPECT_EQ(c->x() | c->y() | c->r(), 0);
  auto narrow = make(13);
  EXPECT_NE(dynamic_cast<ClientNArrayAdt<unsigned char>*>(narrow.get()), nullptr);
  auto gif = make(17);
  EXPECT_NE(dynamic_cast<ClientGifAdt*>(gif.get()), nullptr);
}

TEST_F(ClientValues, ARepointedWrapperDeletesOnlyItsOwnDefaultValue) {
  // The borrowed values outlive the wrapper and every re-pointing: a
  // delete of any of them shows under AddressSanitizer when they are read.
  std::vector<std::unique_ptr<Int4Adt>> cache;
  for (int i = 0; i < 1000; ++i) cache.push_back(std::make_unique<Int4Adt>(i));
  {
    ClientInt4Adt w(7);
    for (int round = 0; round < 1000; ++round) {
      // The first round replaces the wrapper's own 7; each later round replaces a borrowed value,
      // which must be left alone.
      w.setAdtPtr(cache[static_cast<size_t>(round)].get());
      EXPECT_EQ(w.Mode(), ClientBaseAdt::kBorrowed);
      ASSERT_EQ(w.getIntVal(), round);
    }
    // A setter changes the borrowed value itself.
    w.setIntVal(-5);
  }
  EXPECT_EQ(cache[999]->getIntVal(), -5);
  for (int i = 0; i < 999; ++i) ASSERT_EQ(cache[static_cast<size_t>(i)]->getIntVal(), i);
}

TEST_F(ClientValues, SmallIntegerSettersDropNumbersOutOfRange) {
  // An out-of-range number must leave the old 9 rather than be cut to size. Cut to two bytes,
  // 40000 would read -25536 and 1L << 40 would read 0. 128 fits two bytes but not one, hence 128
  // and 9. The last row needs a 64-bit long.
  const struct {
    long v;
    int int2, int1;  // the number after setIntVal(v) on a wrapper holding 9
  } cases[] = {
      {40000, 9, 9}, {-32768, -32768, 9}, {32767, 32767, 9}, {32768, 9, 9},   {-32769, 9, 9},
      {128, 128, 9}, {-128, -128, -128},  {127, 127, 127},   {-129, -129, 9}, {1L << 40, 9, 9},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.v);
    // New wrappers for each case start at 9, a number no case sets, so a dropped write cannot be
    // mistaken for an accepted one.
    ClientInt2Adt two(9);
    two.setIntVal(c.v);
    EXPECT_EQ(two.getIntVal(), c.int2);
    ClientInt1Adt one(9);
    one.setIntVal(c.v);
    EXPECT_EQ(one.getIntVal(), c.int1);
  }
  ClientInt2Adt negative(-2);
  EXPECT_EQ(negative.getIntVal(), -2);  // sign-extended
  ClientInt8Adt big(1LL << 40);
  EXPECT_EQ(big.getIntVal(), 1LL << 40);
}

TEST_F(ClientValues, BooleansStringsAndReals) {
  ClientBoolAdt b(true);
  EXPECT_TRUE(b.isTrue());
  EXPECT_EQ(b.getIntVal(), 1);
  b.set(false);
  EXPECT_FALSE(b.isTrue());
  EXPECT_EQ(b.getIntVal(), 0);
  EXPECT_EQ(b.myType().baseType(), BaseAdtInfo::_BoolAdt);

  ClientStringAdt s;
  EXPECT_STREQ(s.getStrVal(), "");
  s.setStrVal("abc");
  EXPECT_STREQ(s.getStrVal(), "abc");
  // The value's own buffer, not a copy.
  EXPECT_EQ(s.getStrVal(), static_cast<StringAdt*>(s.adtPtr())->getStrVal());
  ClientUrlAdt url;
  EXPECT_EQ(url.myType().baseType(), BaseAdtInfo::_UrlAdt);
  url.setStrVal("http://x");
  EXPECT_STREQ(url.getStrVal(), "http://x");

  ClientRealAdt r(2.5);
  r.setRealVal(r.getRealVal() * 2);
  EXPECT_EQ(r.getRealVal(), 5.0);
}

TEST_F(ClientValues, DatesAndTimesRefuseWhatTheCalendarRefuses) {
  ClientDateAdt d;
  // 2000 is divisible by 400 and so a leap year; 1900 is divisible by 100 but not by 400.
  EXPECT_EQ(d.validDate(2000, 2, 29), 1);
  EXPECT_EQ(d.validDate(1900, 2, 29), 0);
  ASSERT_EQ(d.setValue(2024, 3, 1), 0);
  const int day = d.getNumericValue();
  // A refused date must leave the earlier one in place, so both the day number and the year, month
  // and day read back still give 2024-03-01.
  EXPECT_NE(d.setValue(2000, 2, 30), 0);
  EXPECT_EQ(d.getNumericValue(), day);
  int y = 0, m = 0, dd = 0;
  d.GetYMD(y, m, dd);
  EXPECT_EQ(y * 10000 + m * 100 + dd, 20240301);
  ClientDateAdt first;
  ASSERT_EQ(first.setValue(1, 1, 1), 0);
  // Day numbers count from 1, not 0, at 1 January of year 1.
  EXPECT_EQ(first.getNumericValue(), 1);

  ClientTimeAdt t;
  EXPECT_NE(t.setValue(24, 0, 0.0f), 0);
  EXPECT_EQ(t.getNumericValue(), 0.0f);
  // Seconds may run past 59, so 61.5 is accepted, while minute 60 and hour 24 are refused.
  EXPECT_EQ(t.setValue(23, 59, 61.5f), 0);
  EXPECT_EQ(t.validTime(23, 59, 61.5f), 1);
  EXPECT_EQ(t.validTime(23, 60, 0.0f), 0);
  int h = 0, mi = 0;
  float sec = 0;
  ASSERT_EQ(t.setValue(1, 2, 3.0f), 0);
  t.GetHMS(h, mi, sec);
  EXPECT_EQ(h * 100 + mi, 102);
  EXPECT_EQ(sec, 3.0f);
  // Seconds since midnight: 1 * 3600 + 2 * 60 + 3 = 3723.
  EXPECT_EQ(t.getNumericValue(), 3723.0f);

  ClientTimestampAdt ts;
  ASSERT_EQ(ts.setValue(1, 1, 2, 0, 0, 10.0f), 0);
  // The day number 2 times 86403, plus 10 seconds. A day is worth 86403 rather than 86400, so a
  // time such as 23:59:61.5, which is 86401.5 seconds, still sorts before the next day.
  EXPECT_EQ(ts.getNumericValue(), 2 * 86403.0 + 10.0);
  ts.getTimestamp(y, m, dd, h, mi, sec);
  EXPECT_EQ(y * 10000 + m * 100 + dd, 10102);
  EXPECT_EQ(sec, 10.0f);
}

TEST_F(ClientValues, AComparisonAppliesTheReceiversOperationToTheOthersValue) {
  ClientInt4Adt four(3);
  ClientInt8Adt eight(3);
  ClientInt2Adt two(5);
  // The two wrappers hold integers of different widths, so equality has to compare numbers and not
  // stored bytes.
  EXPECT_TRUE(four.equal(&eight));
  EXPECT_FALSE(four.notEqual(&eight));
  EXPECT_TRUE(four.lessThan(&two));
  EXPECT_TRUE(four.lessOrEqual(&eight));
  EXPECT_TRUE(two.greaterThan(&four));
  EXPECT_TRUE(two.greaterOrEqual(&two));
  // A borrowed value compares as itself.
  Int4Adt cached(5);
  // From here on the wrapper reads 5 instead of 3, which makes it equal to the two-byte 5.
  four.setAdtPtr(&cached);
  EXPECT_TRUE(four.equal(&two));
  // copy: the wrapped (borrowed) value takes the other's value.
  ClientInt4Adt nine(9);
  EXPECT_EQ(four.copy(&nine), 0);
  EXPECT_EQ(cached.getIntVal(), 9);
}

TEST_F(ClientValues, TextFormsFollowTheStreamsScheme) {
  ClientInt4Adt v(42);
  std::ostringstream text;
  EXPECT_EQ(v.memToAscii(text), 0);
  EXPECT_EQ(text.str(), "42");
  char in[] = "-17";
  EXPECT_EQ(v.asciiToMem(in), 0);
  EXPECT_EQ(v.getIntVal(), -17);
  char buffer[16];
  EXPECT_EQ(v.memToPGStr(buffer, sizeof buffer, false), 0);
  EXPECT_STREQ(buffer, "-17");
  // The text -17 needs four bytes with its terminator, so a size of 2 must be reported as an
  // error.
  EXPECT_NE(v.memToPGStr(buffer, 2, false), 0);  // no room

  // A null writes the null word of its scheme: the string form into a
  // string or any other stream, the load-file form into a file.
  v.adtPtr()->setNullFlag(true);
  EXPECT_TRUE(v.isNull());
  std::ostringstream null;
  v.output(null);
  EXPECT_EQ(null.str(), "__NULL__");
  // Through this reference the static type is a plain output stream, so the call cannot be matched
  // to a string stream at compile time. It appends to the earlier text, hence the null word twice.
  std::ostream& plain = null;
  EXPECT_EQ(v.memToAscii(plain), 0);
  EXPECT_EQ(null.str(), "__NULL____NULL__");
  // mkdtemp replaces the X characters in place, so this must be a writable array and not a pointer
  // to a literal.
  char dir[] = "/tmp/tarv_client_adt_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string path = std::string(dir) + "/v.txt";
  {
    // The inner scope closes and flushes the file before it is opened for reading.
    std::ofstream file(path);
    EXPECT_EQ(v.memToAscii(file), 0);
  }
  std::ifstream back(path);
  // The extra parentheses around the first argument keep this from being parsed as a function
  // declaration.
  std::string got((std::istreambuf_iterator<char>(back)), std::istreambuf_iterator<char>());
  EXPECT_EQ(got, "NULL");
  std::filesystem::remove_all(dir);

  // Tuple form round trip through the wrapper.
  ClientStringAdt s("hello");
  // The tuple form must be built before data() and size() are read on the next line.
  ASSERT_EQ(s.memToDb(), 0);
  // Copied with an explicit size, so the copy does not stop at a zero byte.
  const std::string stored(s.adtPtr()->data(), s.adtPtr()->size());
  ClientStringAdt t;
  int length = static_cast<int>(stored.size());
  int size = 0;
  EXPECT_EQ(t.estSize(stored.data(), length, size), 0);
  EXPECT_EQ(size, length);
  EXPECT_EQ(t.dbToMem(stored.data(), length, false), 0);
  EXPECT_STREQ(t.getStrVal(), "hello");
}

TEST_F(ClientValues, TypeNamesIgnoreParameters) {
  StringArray params;
  params << 10 << 2;
  BaseAdtInfo::BaseAttrType dec(BaseAdtInfo::_DecAdt);
  BaseAdtInfo::BaseAttrType decWithParams(BaseAdtInfo::_DecAdt);
  decWithParams.init(BaseAdtInfo::_DecAdt, &params);
  // Without this the name check below could pass on a type that never took its parameters.
  ASSERT_TRUE(decWithParams.isParameterized());
  EXPECT_STREQ(ClientAdtInfo::getAdtName(dec), "DECIMAL");
  EXPECT_STREQ(ClientAdtInfo::getAdtName(decWithParams), "DECIMAL");
  EXPECT_STREQ(ClientAdtInfo::getAdtName(BaseAdtInfo::BaseAttrType(BaseAdtInfo::_Int4Adt)), "INT");
  EXPECT_EQ(ClientAdtInfo::isArrayBasedType(BaseAdtInfo::BaseAttrType(BaseAdtInfo::_BlobAdt)), 1);
  EXPECT_EQ(ClientAdtInfo::isArrayBasedType(dec), 0);
}

TEST_F(ClientValues, SpatialWrappersWorkOnTheValuesTheyHold) {
  ClientPointAdt p;
  p.set(3, 4);
  Int4Adt cached(0);
  ClientInt4Adt x;
  x.setAdtPtr(&cached);
  EXPECT_EQ(p.getX(x), 0);
  EXPECT_EQ(cached.getIntVal(), 3);  // the cache value itself
  ClientInt4Adt y;
  EXPECT_EQ(p.getY(y), 0);
  EXPECT_EQ(y.getIntVal(), 4);
  ClientPointAdt moved;
  ClientInt4Adt dx(10), dy(20);
  // Each offset is added to its own coordinate: 3 + 10 = 13 and 4 + 20 = 24. The result goes into
  // the value that moved holds.
  EXPECT_EQ(p.shift(dx, dy, moved), 0);
  EXPECT_EQ(static_cast<PointAdt*>(moved.adtPtr())->getX(), 13);
  EXPECT_EQ(static_cast<PointAdt*>(moved.adtPtr())->getY(), 24);

  ClientClosedPolygonAdt square;
  ClientInt4Adt side(2);
  ASSERT_EQ(p.makeBox(side, square), 0);
  ClientRealAdt area;
  ASSERT_EQ(square.area(area), 0);
  EXPECT_GT(area.getRealVal(), 0.0);
  ClientInt4Adt width;
  ASSERT_EQ(square.width(width), 0);
  EXPECT_GT(width.getIntVal(), 0);
  ClientRectangleAdt box;
  ASSERT_EQ(square.box(box), 0);
  TarvRectangle expected;
  ASSERT_EQ(square.mbr(expected), 0);
  EXPECT_TRUE(box.getBox() == expected);
  // The rectangle's own box given back changes nothing.
  const TarvRectangle before = box.getBox();
  box.set(box.getBox());
  EXPECT_TRUE(box.getBox() == before);

  // The square moved, and a line joined at its last point.
  ClientClosedPolygonAdt movedSquare;
  ASSERT_EQ(square.shift(dx, dy, movedSquare), 0);
  TarvRectangle movedBox;
  ASSERT_EQ(movedSquare.mbr(movedBox), 0);
  ClientRectangleAdt fromBox(movedBox);
  EXPECT_TRUE(fromBox.getBox() == movedBox);
  // Guards the earlier checks: a shift that did nothing would leave both bounding boxes equal.
  EXPECT_FALSE(movedBox == expected);
  ClientInt4Adt height;
  ASSERT_EQ(movedSquare.height(height), 0);
  // Reuses the width wrapper, which from here holds the height of the original square.
  ASSERT_EQ(square.height(width), 0);
  EXPECT_EQ(height.getIntVal(), width.getIntVal());  // the same shape
  ClientClosedPolygonAdt chain;
  ASSERT_EQ(chain.addPoint(0, 0), 0);
  ASSERT_EQ(chain.addPoint(5, 0), 0);
  ClientPolyLineAdt tail;
  ASSERT_EQ(tail.addPoint(5, 0), 0);
  ASSERT_EQ(tail.addPoint(5, 5), 0);
  // Accepted because the line starts at (5,0), the chain's last point. The joined outline encloses
  // 5 * 5 / 2 = 12.5.
  EXPECT_EQ(chain.joinLine(tail), 0);
  EXPECT_EQ(chain.area(area), 0);
  EXPECT_DOUBLE_EQ(area.getRealVal(), 12.5);  // the triangle (0,0) (5,0) (5,5)
  ClientPolyLineAdt elsewhere;
  ASSERT_EQ(elsewhere.addPoint(9, 9), 0);
  EXPECT_NE(chain.joinLine(elsewhere), 0);  // does not start at the last point

  // A polyline reached through the polygon interface answers as a line.
  ClientPolyLineAdt line;
  ASSERT_EQ(line.addPoint(0, 0), 0);
  ASSERT_EQ(line.addPoint(3, 4), 0);
  ClientRealAdt length;
  ASSERT_EQ(line.length(length), 0);
  EXPECT_DOUBLE_EQ(length.getRealVal(), 5.0);
  ClientClosedPolygonAdt& asPolygon = line;
  // The call goes through a base class reference and must still be refused, since a line has no
  // area.
  EXPECT_NE(asPolygon.area(area), 0);

  ClientOidAdt oid;
  EXPECT_TRUE(static_cast<OidAdt*>(oid.adtPtr())->oid() == TV_Oid::null);
  OidAdt fetched;
  TV_Oid id;
  id.file.disk.node = 3;
  id.file.disk.disk = 7;
  fetched.set(id);
  oid.setAdtPtr(&fetched);
  // Starting at -1 shows that both results were written, and the distinct 3 and 7 would reveal a
  // swap.
  ClientInt4Adt node(-1), disk(-1);
  EXPECT_EQ(oid.node(node), 0);
  EXPECT_EQ(oid.disk(disk), 0);
  EXPECT_EQ(node.getIntVal(), 3);
  EXPECT_EQ(disk.getIntVal(), 7);
}

TEST_F(ClientValues, APolygonWithHolesHandsOutWrappersOfItsParts) {
  ClientSwCheesePolyAdt poly;
  EXPECT_EQ(poly.numHoles(), 0u);
  // The caller owns the returned wrapper and has to delete it; the outline inside stays with the
  // polygon.
  ClientClosedPolygonAdt* outline = poly.enclosePoly();
  ASSERT_NE(outline, nullptr);
  EXPECT_EQ(outline->Mode(), ClientBaseAdt::kBorrowed);
  EXPECT_EQ(outline->adtPtr(), static_cast<SwCheesePolyAdt*>(poly.adtPtr())->enclosePoly());
  delete outline;
  // The value is whole after the part's wrapper went: its outline still
  // takes points.
  EXPECT_EQ(static_cast<SwCheesePolyAdt*>(poly.adtPtr())->enclosePoly()->addPoint(1, 1), 0);

  // A square of 100 with a triangular hole of 2, read as text.
  ClientSwCheesePolyAdt holed;
  // A writable array, because asciiToMem is given a non-const character pointer.
  char text[] = "<0 0,10 0,10 10,0 10>, <2 2,4 2,4 4>";
  ASSERT_EQ(holed.asciiToMem(text), 0);
  ASSERT_EQ(holed.numHoles(), 1u);
  ClientRealAdt area;
  ASSERT_EQ(holed.area(area), 0);
  // The outline covers 10 * 10 = 100 and the hole 2 * 2 / 2 = 2, which leaves 98.
  EXPECT_DOUBLE_EQ(area.getRealVal(), 98.0);
  std::unique_ptr<ClientClosedPolygonAdt> hole(holed.hole(0));
  EXPECT_EQ(hole->adtPtr(), static_cast<SwCheesePolyAdt*>(holed.adtPtr())->hole(0));
  ASSERT_EQ(hole->area(area), 0);
  EXPECT_DOUBLE_EQ(area.getRealVal(), 2.0);
  // Destroys the part's wrapper first, so the area computed next shows that the hole is still in
  // the polygon. The result wrapper held 2 until then, so 98 is a new answer.
  hole.reset();
  ASSERT_EQ(holed.area(area), 0);
  EXPECT_DOUBLE_EQ(area.getRealVal(), 98.0);
}

}  // namespace
