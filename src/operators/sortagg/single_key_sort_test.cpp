// The single-key sort on the streams' scratch volume: the key types of the
// attribute types, fixed-length keys sorted in place in the body (big-endian
// integers by value, REALs exactly with NaN last), keys written into record
// headers for spatial values and strings, duplicates, an empty input and a
// destructive sort.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "integer_adt.h"
#include "interface/pin.h"
#include "point_adt.h"
#include "real_adt.h"
#include "sort_fixture.h"
#include "sortagg/tarv_sort.h"
#include "string_adt.h"

namespace {

using operators_testing::SortFileTest;
using T = AdtInfo;

// The switch in adt2KeyType has no case for Bool, Text, 40 or -1, so those rows pin down its
// default, kt_u1. For a Text key in the header, sort does not ask adt2KeyType but sets kt_i4 and
// four bytes itself.
TEST(SingleKeySort, TheKeyTypeOfEachAttributeType) {
  struct Case {
    int type;
    sortorder::keytype key;
  };
  const Case cases[] = {
      {T::_Int4Adt, sortorder::kt_i4},
      {T::_DateAdt, sortorder::kt_i4},
      {T::_RealAdt, sortorder::kt_f8},
      {T::_TimestampAdt, sortorder::kt_f8},
      {T::_StringAdt, sortorder::kt_b},
      {T::_DecAdt, sortorder::kt_b},
      {T::_PointAdt, sortorder::kt_spatial},
      {T::_RectangleAdt, sortorder::kt_spatial},
      {T::_ClosedPolygonAdt, sortorder::kt_spatial},
      {T::_PolyLineAdt, sortorder::kt_spatial},
      {T::_CircleAdt, sortorder::kt_spatial},
      {T::_TimeAdt, sortorder::kt_f4},
      {T::_Int2Adt, sortorder::kt_i2},
      {T::_Int1Adt, sortorder::kt_i1},
      {T::_Int8Adt, sortorder::kt_i8},
      {T::_BoolAdt, sortorder::kt_u1},
      {T::_TextAdt, sortorder::kt_u1},
      {40, sortorder::kt_u1},
      {-1, sortorder::kt_u1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(TarvSort::adt2KeyType(AdtInfo::AttrType(static_cast<T::_AttrType>(c.type))), c.key)
        << c.type;
}

// Each test calls these helpers inside inXct, where the files they create are also sorted and read
// back.
class SingleKeySortTest : public SortFileTest {
 protected:
  stid_t fileOf(const std::vector<Bytes>& rows) {
    const stid_t f = newFile();
    fill(f, rows);
    return f;
  }
  // The headers of a file's records, in file order.
  static std::vector<Bytes> headers(const stid_t& file) {
    std::vector<Bytes> out;
    FileInputStream in;
    EXPECT_EQ(in.open(file), 0);
    Tuple t;
    bool eof = false;
    while (in.getNextTuple(t, eof) == 0 && !eof) {
      // The pin gives access to the record header, which the test reads beside the tuple's body.
      // The bytes are copied into the result because the header pointer holds only while the
      // record is pinned, and p goes out of scope before the next tuple is fetched.
      pin_i p;
      EXPECT_FALSE(p.pin(in.getRid(), 0, SH).is_error());
      const record_t* r = p.rec();
      out.emplace_back(r->hdr(), r->hdr() + r->hdr_size());
    }
    return out;
  }
};

TEST_F(SingleKeySortTest, ANotNullIntSortsAscendingByValueAcrossRunsAndDropsDuplicatesOnRequest) {
  const Layout l = layout({{T::_Int4Adt}, {T::_Int4Adt}});
  // The extremes and the negative keys would land in the wrong place if the big-endian bytes were
  // compared as unsigned: -1 is stored as FF FF FF FF and would follow every positive value.
  std::vector<int32_t> keys = {
      5, -3, std::numeric_limits<int32_t>::min(), 0, std::numeric_limits<int32_t>::max(), 5, -1};
  // Enough tuples for many runs of three pages.
  uint32_t x = 7;
  // The fixed seed gives the same keys on every run. The product wraps modulo 2^32, and the cast
  // makes about half of the keys negative: the first step gives 3429651764, which is -865315532 as
  // an int32_t and -288438510 after the division.
  for (int i = 0; i < 4000; ++i) {
    x = x * 1103515245u + 12345u;
    keys.push_back(static_cast<int32_t>(x) / 3);
  }
  std::vector<Bytes> rows;
  for (size_t i = 0; i < keys.size(); ++i) {
    // Row 5 repeats row 0 in every byte.
    Int4Adt k(keys[i]), payload(i == 5 ? 0 : static_cast<int>(i));
    rows.push_back(row(l, {&k, &payload}));
  }
  inXct([&] {
    const stid_t in = fileOf(rows);
    // Both passes sort the same input, which works only because destructive is false. The run size
    // of 0 is raised to 3 pages by sort.
    for (bool unique : {false, true}) {
      SCOPED_TRACE(unique);
      stid_t out;
      ASSERT_EQ(TarvSort::sort(in, out, l.attrs[0], false, false, TarvRectangle(), unique, false,
                               false, 0),
                0)
          << errors();
      const std::vector<Bytes> got = records(out);
      // Only rows 0 and 5 share a payload, so a unique sort may drop just one of the 4007 rows,
      // even if two generated keys are equal.
      ASSERT_EQ(got.size(), unique ? rows.size() - 1 : rows.size());
      // Flipping the top bit maps signed order onto unsigned order: the minimum becomes 0, -1
      // becomes 0x7FFFFFFF and 0 becomes 0x80000000. Equal neighbours are allowed because key 5
      // occurs twice.
      for (size_t i = 1; i < got.size(); ++i)
        ASSERT_LE(w_be::load32(got[i - 1].data() + l.attrs[0].offset) ^ 0x80000000u,
                  w_be::load32(got[i].data() + l.attrs[0].offset) ^ 0x80000000u)
            << i;
      EXPECT_EQ(property(out), smlevel_3::t_temporary);
      EXPECT_EQ(property(in), smlevel_3::t_regular) << "the input stays";
    }
  });
}

TEST_F(SingleKeySortTest, RealKeysSortExactlyWithNaNLast) {
  const Layout l = layout({{T::_RealAdt}});
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Neighbours such as 1.0 and 1.0000005 differ by only 5e-7, so a comparison with a wider
  // tolerance could leave them in input order.
  const std::vector<double> in = {1.000001, nan, 1.0, -0.5, 1.0000005, inf, -inf};
  const std::vector<double> want = {-inf, -0.5, 1.0, 1.0000005, 1.000001, inf, nan};
  std::vector<Bytes> rows;
  for (double d : in) {
    RealAdt v(d);
    rows.push_back(row(l, {&v}));
  }
  inXct([&] {
    stid_t out;
    ASSERT_EQ(TarvSort::sort(fileOf(rows), out, l.attrs[0], false, false, TarvRectangle(), false,
                             false, false, 3),
              0)
        << errors();
    const std::vector<Bytes> got = records(out);
    ASSERT_EQ(got.size(), want.size());
    // NaN is unequal even to itself, so its position is checked with isnan, while the other values
    // must match exactly.
    for (size_t i = 0; i < got.size(); ++i) {
      const double d = dynamic_cast<RealAdt&>(*value(got[i], l.attrs[0])).getRealVal();
      if (std::isnan(want[i]))
        EXPECT_TRUE(std::isnan(d)) << i;
      else
        EXPECT_EQ(d, want[i]) << i;
    }
  });
}

TEST_F(SingleKeySortTest, SpatialKeysGoIntoTheHeadersAndTheUniverseReachesTheOrigin) {
  const Layout l = layout({{T::_PointAdt}, {T::_Int4Adt}});
  PointAdt p1(300, 50), p2(100, 200), p3(100, 200);
  Int4Adt a(1), b(2), c(2);
  const std::vector<Bytes> rows = {row(l, {&p1, &a}), row(l, {&p2, &b}), row(l, {&p3, &c})};
  inXct([&] {
    stid_t hdrFile;
    TarvRectangle universe;
    ASSERT_EQ(TarvSort::putKeyInHeader(fileOf(rows), l.attrs[0], hdrFile, universe), 0) << errors();
    // putKeyInHeader starts from a box at (0, 0) and grows it by each value's box. The points
    // alone would span only (100, 50) to (300, 200).
    EXPECT_EQ(universe, TarvRectangle(0, 0, 300, 200)) << "far from the origin, yet it holds it";
    EXPECT_EQ(records(hdrFile), rows) << "bodies are the tuples unchanged";
    const std::vector<Bytes> h = headers(hdrFile);
    ASSERT_EQ(h.size(), 3u);
    const TarvRectangle box1(300, 50, 300, 50);
    EXPECT_EQ(h[0], Bytes(box1.kval(), box1.kval() + 16)) << "x low, y low, x high, y high";
    EXPECT_EQ(property(hdrFile), smlevel_3::t_temporary);
    // Unique: the box is the key and the duplicate record goes.
    stid_t out;
    // The universe must cover the keys in the headers, so it is the one putKeyInHeader computed
    // for this same file. Rows 1 and 2 agree in box and body, which leaves two records.
    ASSERT_EQ(TarvSort::sort(hdrFile, out, l.attrs[0], true, true, universe, true, false, true, 3),
              0)
        << errors();
    const std::vector<Bytes> got = records(out);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], rows[1]) << "box order: (100, 200) first";
    EXPECT_EQ(got[1], rows[0]);
    for (const Bytes& hdr : headers(out))
      EXPECT_TRUE(hdr.empty()) << "a header-only key is dropped";
  });
}

TEST_F(SingleKeySortTest, AStringsHeaderKeyIsItsIndexKeyOfAtMost40Bytes) {
  const Layout l = layout({{T::_StringAdt}});
  // Ten bytes over the limit, so the header shows the cut while the body keeps the whole string.
  const std::string longer(50, 'x');
  StringAdt empty(""), abc("abc"), lng(longer.c_str());
  const std::vector<Bytes> rows = {row(l, {&abc}), row(l, {&lng}), row(l, {&empty})};
  inXct([&] {
    stid_t hdrFile;
    TarvRectangle universe;
    ASSERT_EQ(TarvSort::putKeyInHeader(fileOf(rows), l.attrs[0], hdrFile, universe), 0) << errors();
    const std::vector<Bytes> h = headers(hdrFile);
    ASSERT_EQ(h.size(), 3u);
    EXPECT_EQ(h[0], Bytes({'a', 'b', 'c'}));
    EXPECT_EQ(h[1], Bytes(40, 'x'));
    EXPECT_EQ(h[2], Bytes(1, 0)) << "an empty string's key is one zero byte";
    stid_t out;
    ASSERT_EQ(
        TarvSort::sort(hdrFile, out, l.attrs[0], true, false, universe, false, false, true, 3), 0)
        << errors();
    // Headers compare byte by byte: 0 comes before 'a', and 'a' before 'x'. For a string, sort
    // ignores both the universe and the header-only request, and the sorted records keep their
    // headers.
    EXPECT_EQ(records(out), (std::vector<Bytes>{rows[2], rows[0], rows[1]}));
  });
}

TEST_F(SingleKeySortTest, AnEmptyInputGivesAnEmptyFileAndTheOriginAsUniverse) {
  const Layout l = layout({{T::_PointAdt}});
  inXct([&] {
    stid_t hdrFile, out;
    // The nonzero start shows that putKeyInHeader resets the caller's box before it reads a tuple.
    TarvRectangle universe(5, 5, 9, 9);
    ASSERT_EQ(TarvSort::putKeyInHeader(newFile(), l.attrs[0], hdrFile, universe), 0) << errors();
    EXPECT_EQ(universe, TarvRectangle(0, 0, 0, 0));
    // The header file is created before the scan, so even without tuples there is a store to sort.
    // The run size of 1 is raised to 3.
    ASSERT_EQ(TarvSort::sort(hdrFile, out, l.attrs[0], true, true, universe, false, false, true, 1),
              0)
        << errors();
    EXPECT_TRUE(records(out).empty());
  });
}

TEST_F(SingleKeySortTest, OnlySpatialValuesAndStringsTakeAHeaderKey) {
  Layout l = layout({{T::_Int4Adt}});
  // The type is swapped after the layout is built. putKeyInHeader checks it before it creates or
  // opens a file, so an empty input is enough to reach the error.
  l.attrs[0].type = AdtInfo::AttrType(T::_TextAdt);
  l.attrs[0].length = -1;
  inXct([&] {
    stid_t out;
    TarvRectangle universe;
    EXPECT_EQ(TarvSort::putKeyInHeader(newFile(), l.attrs[0], out, universe),
              tarvUNKNOWN_TYPE_4_SORT);
    EXPECT_NE(errors().find("Can not sort on this attribute."), std::string::npos) << errors();
  });
}

TEST_F(SingleKeySortTest, ADestructiveSortDestroysItsInput) {
  const Layout l = layout({{T::_Int4Adt}});
  Int4Adt a(2), b(1);
  inXct([&] {
    const stid_t in = fileOf({row(l, {&a}), row(l, {&b})});
    stid_t out;
    ASSERT_EQ(
        TarvSort::sort(in, out, l.attrs[0], false, false, TarvRectangle(), false, true, false, 3),
        0)
        << errors();
    EXPECT_EQ(records(out), (std::vector<Bytes>{row(l, {&b}), row(l, {&a})}));
    // The store is gone: no scan reads a record of it.
    FileInputStream gone;
    Tuple t;
    bool eof = false;
    // Any of three outcomes will do: open fails, the first read fails, or the scan ends at once.
    // The read is tried only if open succeeded.
    EXPECT_TRUE(gone.open(in) != 0 || gone.getNextTuple(t, eof) != 0 || eof);
  });
}

}  // namespace
