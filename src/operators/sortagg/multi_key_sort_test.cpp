// The multi-key sort on a scratch volume: the quicksort of key pointers, the
// run size and the page limit of a run, attributes in their directions with
// nulls, REAL keys in exact order, inputs of many runs merged in one pass or
// several, the merge's fan-in of a grant, duplicates that are not
// neighbours, an empty input, and the key images over every type they hold
// against a comparison of decoded values.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "ascii_reader.h"
#include "buffer/bf.h"
#include "date_adt.h"
#include "dec_adt.h"
#include "integer_adt.h"
#include "multi_key.h"
#include "real_adt.h"
#include "sort_fixture.h"
#include "sortagg/sort_image.h"
#include "sortagg/tarv_sort.h"
#include "string_adt.h"

namespace {

using operators_testing::SortFileTest;
using T = AdtInfo;

TEST(MultiKeySortRuns, TheRunSizeOfAGrant) {
  const struct {
    unsigned pages, keys;
  } cases[] = {{0, 24576}, {2, 24576}, {3, 24576}, {6, 49152}, {7, 50000}, {100000, 50000}};
  for (const auto& c : cases) EXPECT_EQ(TarvSort::runSizeFor(c.pages), c.keys) << c.pages;
}

// The grant's pages within a quarter of the pool and a run's keys, never
// fewer than 50.
TEST(MultiKeySortRuns, TheFanInOfAGrantAndAPool) {
  const struct {
    unsigned pages, pool, runs;
  } cases[] = {{0, 100000, 50},      {3, 128, 50},          {64, 128, 50},
               {64, 256, 64},        {100, 256, 64},        {100, 100000, 100},
               {100000, 8192, 2048}, {100000, 1000000, 50000}};
  for (const auto& c : cases)
    EXPECT_EQ(TarvSort::fanInFor(c.pages, c.pool), c.runs) << c.pages << " " << c.pool;
}

class MultiKeySortTest : public SortFileTest {
 protected:
  // Keys on the INT attribute of one-INT tuples, in the order of values.
  struct IntKeys {
    Layout l = layout({{T::_Int4Adt, false}});
    std::vector<std::unique_ptr<MultiKey>> keys;
    std::vector<MultiKey*> ptrs;
    explicit IntKeys(const std::vector<int>& values) {
      for (int v : values) {
        Int4Adt x(v);
        Bytes b = row(l, {&x});
        Tuple t = stream_testing::lent(b);
        keys.push_back(std::make_unique<MultiKey>());
        keys.back()->prepare(1, l.attrs.data());
        EXPECT_EQ(keys.back()->setKeyValues(t, l.attrs.data(), rid_t()), 0);
        ptrs.push_back(keys.back().get());
      }
    }
    std::vector<int> order() const {
      std::vector<int> out;
      for (MultiKey* k : ptrs) out.push_back(dynamic_cast<Int4Adt&>(*k->keyValues[0]).getIntVal());
      return out;
    }
  };

  // The sorted output's values of attribute a, in order ("null" for a null).
  std::vector<std::string> column(const std::vector<Bytes>& rows, const AttrRec& a) {
    std::vector<std::string> out;
    for (const Bytes& r : rows) {
      std::unique_ptr<baseAdt> v = value(r, a);
      if (v->isNull()) {
        out.push_back("null");
      } else if (a.type == T::_Int4Adt) {
        out.push_back(std::to_string(dynamic_cast<Int4Adt&>(*v).getIntVal()));
      } else if (a.type == T::_StringAdt) {
        out.push_back(dynamic_cast<StringAdt&>(*v).str());
      } else {
        const double d = dynamic_cast<RealAdt&>(*v).getRealVal();
        char text[40];
        std::snprintf(text, sizeof text, "%.7f", d);
        out.push_back(text);
      }
    }
    return out;
  }

  // The rows as sorted texts: GCC 12 at -O3 takes ordering byte vectors
  // for an overlong compare.
  static std::vector<std::string> bag(const std::vector<Bytes>& rows) {
    std::vector<std::string> out;
    for (const Bytes& r : rows) out.emplace_back(r.begin(), r.end());
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST_F(MultiKeySortTest, TheQuicksortOrdersEveryCountInEitherDirection) {
  uint32_t x = 11;
  for (int count : {0, 1, 2, 10, 11, 12, 100, 3000}) {
    std::vector<int> values;
    for (int i = 0; i < count; ++i) {
      x = x * 1103515245u + 12345u;
      values.push_back(static_cast<int>(x >> 20) % 50);  // many equal keys
    }
    for (bool up : {true, false}) {
      SCOPED_TRACE(testing::Message() << count << (up ? " ascending" : " descending"));
      IntKeys k(values);
      ASSERT_EQ(QuickSort_multiKey(k.ptrs.data(), count, &up), 0);
      std::vector<int> want = values;
      std::sort(want.begin(), want.end());
      if (!up) std::reverse(want.begin(), want.end());
      EXPECT_EQ(k.order(), want);
    }
  }
}

// Every integer width and REAL, the extremes, values one apart in the
// lowest bit of 64 and nulls, in 30 keys so that they are partitioned.
TEST_F(MultiKeySortTest, TheQuicksortOrdersEveryIntegerWidthAndRealWithNulls) {
  const int64_t big = std::numeric_limits<int64_t>::max(),
                small = std::numeric_limits<int64_t>::min();
  struct Case {
    AdtInfo::_AttrType type;
    std::vector<int64_t> ints;
  };
  const Case cases[] = {
      {T::_Int1Adt, {-128, 127, 0, -1, 1, 5, -5, 100}},
      {T::_Int2Adt, {-32768, 32767, 0, -1, 1, 300, -300}},
      {T::_Int8Adt, {small, big, 0, -1, 1, 2, 3, big - 1, small + 1, 1LL << 40, -(1LL << 40)}},
      {T::_RealAdt, {-3, 0, 2, 3, 7, -7, 1000}},
  };
  for (const Case& c : cases) {
    for (bool up : {true, false}) {
      SCOPED_TRACE(testing::Message() << c.type << (up ? " ascending" : " descending"));
      const Layout l = layout({{c.type, false}});
      std::vector<Bytes> rows;
      std::vector<std::string> want;
      for (int rep = 0; rep < 3; ++rep) {
        for (int64_t x : c.ints) {
          baseAdt* raw = nullptr;
          ASSERT_EQ(tarvAdtInfo.getInstance(AdtInfo::AttrType(c.type), raw), 0);
          std::unique_ptr<baseAdt> v(raw);
          if (c.type == T::_RealAdt) {
            // 0 stands for -0.0, which equals 0.0.
            dynamic_cast<RealAdt&>(*v).setRealVal(x == 0 ? -0.0 : static_cast<double>(x) / 4);
          } else {
            const std::string text = std::to_string(x);
            AsciiReader r(text.c_str());
            ASSERT_EQ(v->asciiToMem(r), 0);
          }
          rows.push_back(row(l, {v.get()}));
        }
        rows.push_back(row(l, {nullptr}));
      }
      std::vector<std::unique_ptr<MultiKey>> keys;
      std::vector<MultiKey*> ptrs;
      for (Bytes& b : rows) {
        Tuple t = stream_testing::lent(b);
        keys.push_back(std::make_unique<MultiKey>());
        keys.back()->prepare(1, l.attrs.data());
        ASSERT_EQ(keys.back()->setKeyValues(t, l.attrs.data(), rid_t()), 0);
        ptrs.push_back(keys.back().get());
      }
      ASSERT_EQ(QuickSort_multiKey(ptrs.data(), static_cast<int>(ptrs.size()), &up), 0);
      for (size_t i = 1; i < ptrs.size(); ++i) {
        int r = 0;
        ASSERT_EQ(ptrs[i - 1]->compare(ptrs[i], &up, r), 0);
        EXPECT_LE(r, 0) << i;
      }
    }
  }
}

TEST_F(MultiKeySortTest, AFailedComparisonEndsTheQuicksortWithItsCode) {
  IntKeys k({5, 3, 9, 1, 7, 2, 8, 4, 6, 0, 11, 10});
  // Keys 4 and 7 lost their values: comparing them fails, at whatever step
  // the two are met.
  for (int lost : {4, 7}) {
    delete k.keys[lost]->keyValues[0];
    k.keys[lost]->keyValues.setElement(0, nullptr);
  }
  const bool up = true;
  inXct([&] { EXPECT_EQ(QuickSort_multiKey(k.ptrs.data(), 12, &up), tarvATTR_INVALID); });
}

TEST_F(MultiKeySortTest, AttributesSortInTheirDirectionsWithNullsFirstAscendingLastDescending) {
  const Layout l = layout({{T::_Int4Adt, false}, {T::_StringAdt, false}});
  struct R {
    int a;  // -1 for null
    const char* b;
  };
  const std::vector<R> in = {{2, "x"}, {1, "a"}, {-1, "q"},     {2, nullptr},
                             {1, "c"}, {2, "y"}, {-1, nullptr}, {1, "b"}};
  std::vector<Bytes> rows;
  for (const R& r : in) {
    Int4Adt a(r.a);
    StringAdt b(r.b != nullptr ? r.b : "");
    rows.push_back(row(l, {r.a < 0 ? nullptr : &a, r.b == nullptr ? nullptr : &b}));
  }
  struct Case {
    bool dirs[2];
    std::vector<std::string> a, b;
  };
  const Case cases[] = {
      {{true, false},
       {"null", "null", "1", "1", "1", "2", "2", "2"},
       {"q", "null", "c", "b", "a", "y", "x", "null"}},
      {{false, true},
       {"2", "2", "2", "1", "1", "1", "null", "null"},
       {"null", "x", "y", "a", "b", "c", "null", "q"}},
  };
  inXct([&] {
    const stid_t file = newFile();
    fill(file, rows);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.dirs[0]);
      stid_t out;
      ASSERT_EQ(TarvSort::multiKeySort(file, out, 2, l.attrs.data(), c.dirs, false, 3), 0)
          << errors();
      const std::vector<Bytes> got = records(out);
      EXPECT_EQ(column(got, l.attrs[0]), c.a);
      EXPECT_EQ(column(got, l.attrs[1]), c.b);
      EXPECT_EQ(property(out), smlevel_3::t_regular);
    }
  });
}

TEST_F(MultiKeySortTest, RealKeysSortExactlyWithNaNLast) {
  const Layout l = layout({{T::_RealAdt, false}});
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<double> in = {1.000001, nan, 1.0, 1.0000005, nan, -2.0, 1.0};
  std::vector<Bytes> rows;
  for (double d : in) {
    RealAdt v(d);
    rows.push_back(row(l, {&v}));
  }
  rows.push_back(row(l, {nullptr}));
  inXct([&] {
    const stid_t file = newFile();
    fill(file, rows);
    for (bool up : {true, false}) {
      stid_t out;
      ASSERT_EQ(TarvSort::multiKeySort(file, out, 1, l.attrs.data(), &up, false, 3), 0) << errors();
      std::vector<std::string> want = {"null",      "-2.0000000", "1.0000000", "1.0000000",
                                       "1.0000005", "1.0000010",  "nan",       "nan"};
      if (!up) std::reverse(want.begin(), want.end());
      EXPECT_EQ(column(records(out), l.attrs[0]), want) << up;
    }
  });
}

// Tuples of about 2000 bytes: four to a page, so that a run of three pinned
// pages holds twelve of them.
class ManyRunsTest : public MultiKeySortTest {
 protected:
  // 1500 input pages, their runs and the result.
  int64_t volumeKB() const override { return 131072; }
  Layout l = layout({{T::_Int4Adt, false}, {T::_StringAdt, false}});
  Bytes wide(int key, int serial) {
    Int4Adt a(key);
    const std::string pad = std::to_string(serial) + std::string(1980, 'p');
    StringAdt b(pad.c_str());
    return row(l, {&a, &b});
  }
  // got holds rows, in the order of the first key (firstUp: ascending) and
  // on ties of the second, ascending.
  void expectSorted(const std::vector<Bytes>& got, const std::vector<Bytes>& rows, bool firstUp) {
    ASSERT_EQ(bag(got), bag(rows));
    const std::vector<std::string> keys = column(got, l.attrs[0]);
    const std::vector<std::string> seconds = column(got, l.attrs[1]);
    for (size_t i = 1; i < got.size(); ++i) {
      const int a = std::stoi(keys[i - 1]), b = std::stoi(keys[i]);
      ASSERT_TRUE(firstUp ? a <= b : a >= b) << i;
      if (a == b) {
        ASSERT_LE(seconds[i - 1], seconds[i]) << i;
      }
    }
  }
};

TEST_F(ManyRunsTest, ARunClosesAtItsFourthPageAndEveryRunCountMergesInOrder) {
  const bool up[] = {true, true};
  for (int runs : {1, 2, 3, 5, 50, 51, 500}) {
    SCOPED_TRACE(runs);
    inXct([&] {
      const stid_t file = newTemporaryFile();
      std::vector<Bytes> rows;
      uint32_t x = static_cast<uint32_t>(runs);
      for (int i = 0; i < 12 * runs; ++i) {
        x = x * 1103515245u + 12345u;
        rows.push_back(wide(static_cast<int>(x >> 8) % 1000, i));
      }
      const std::vector<rid_t> rids = fill(file, rows);
      std::set<uint32_t> pages;
      for (const rid_t& r : rids) pages.insert(r.pid.page);
      ASSERT_EQ(pages.size(), static_cast<size_t>(3 * runs)) << "four tuples a page";
      stid_t out;
      unsigned formed = 0;
      ASSERT_EQ(TarvSort::multiKeySort(file, out, 2, l.attrs.data(), up, false, 3, &formed), 0)
          << errors();
      EXPECT_EQ(formed, static_cast<unsigned>(runs));
      expectSorted(records(out), rows, true);
      EXPECT_EQ(property(out), smlevel_3::t_regular);
    });
  }
}

// A grant beyond the buffer pool (128 frames here): a run pins at most a
// quarter of the pool, so an input of 200 pages still sorts.
TEST_F(ManyRunsTest, AGrantBeyondThePoolPinsAQuarterOfItARun) {
  const bool up[] = {true, true};
  inXct([&] {
    std::vector<Bytes> rows;
    for (int i = 0; i < 4 * 200; ++i) rows.push_back(wide((i * 7919) % 501, i));
    const stid_t file = newFile();
    fill(file, rows);
    stid_t out;
    unsigned formed = 0;
    ASSERT_EQ(TarvSort::multiKeySort(file, out, 2, l.attrs.data(), up, false, 100000, &formed), 0)
        << errors();
    EXPECT_EQ(formed, 7u) << "200 pages in runs of 32";
    const std::vector<Bytes> got = records(out);
    EXPECT_EQ(bag(got), bag(rows));
    const std::vector<std::string> keys = column(got, l.attrs[0]);
    for (size_t i = 1; i < got.size(); ++i) ASSERT_LE(std::stoi(keys[i - 1]), std::stoi(keys[i]));
  });
}

// A pool of 256 frames and a grant of 64 pages: runs of 64 pages, and 60 of
// them merged at once into the result.
class WideMergeTest : public ManyRunsTest {
 protected:
  int64_t volumeKB() const override { return 196608; }
  void SetUp() override {
    env.options["sm_bufpoolsize"] = "2048";
    ManyRunsTest::SetUp();
  }
};

TEST_F(WideMergeTest, RunsBeyondFiftyWithinTheGrantMergeInOnePassInOrder) {
  const bool up[] = {false, true};
  constexpr unsigned kGrant = 64, kRuns = 60;
  inXct([&] {
    ASSERT_EQ(TarvSort::fanInFor(kGrant, static_cast<unsigned>(bf_m::npages())), kGrant);
    const stid_t file = newTemporaryFile();
    std::vector<Bytes> rows;
    uint32_t x = 7;
    for (unsigned i = 0; i < 4 * kGrant * kRuns; ++i) {
      x = x * 1103515245u + 12345u;
      rows.push_back(wide(static_cast<int>(x >> 8) % 5000, static_cast<int>(i)));
    }
    fill(file, rows);
    stid_t out;
    unsigned formed = 0;
    ASSERT_EQ(TarvSort::multiKeySort(file, out, 2, l.attrs.data(), up, false, kGrant, &formed), 0)
        << errors();
    EXPECT_EQ(formed, kRuns);
    expectSorted(records(out), rows, false);
    EXPECT_EQ(property(out), smlevel_3::t_regular);
  });
}

TEST_F(ManyRunsTest, DuplicatesGoWhereverTheyLie) {
  const bool up[] = {true};
  inXct([&] {
    // Rows equal in every byte lie in different runs and between rows of
    // the same key that differ.
    std::vector<Bytes> rows;
    for (int i = 0; i < 12 * 7; ++i) rows.push_back(wide(i % 3, i % 5));
    const stid_t file = newFile();
    fill(file, rows);
    stid_t out;
    unsigned formed = 0;
    // The first attribute alone is the key: the bytes tell rows apart.
    ASSERT_EQ(TarvSort::multiKeySort(file, out, 1, l.attrs.data(), up, true, 3, &formed), 0)
        << errors();
    EXPECT_EQ(formed, 7u);
    const std::vector<Bytes> got = records(out);
    std::vector<std::string> distinct = bag(rows);
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    EXPECT_EQ(bag(got), distinct) << "each distinct row once";
    const std::vector<std::string> keys = column(got, l.attrs[0]);
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
    // Without elimination every row stays.
    ASSERT_EQ(TarvSort::multiKeySort(file, out, 1, l.attrs.data(), up, false, 3), 0) << errors();
    EXPECT_EQ(bag(records(out)), bag(rows));
  });
}

TEST_F(MultiKeySortTest, AnEmptyInputGivesAnEmptyTemporaryFile) {
  const Layout l = layout({{T::_Int4Adt, false}});
  const bool up = true;
  inXct([&] {
    stid_t out;
    unsigned formed = 9;
    ASSERT_EQ(TarvSort::multiKeySort(newFile(), out, 1, l.attrs.data(), &up, false, 3, &formed), 0)
        << errors();
    EXPECT_EQ(formed, 0u);
    EXPECT_TRUE(records(out).empty());
    EXPECT_EQ(property(out), smlevel_3::t_temporary);
  });
}

// Keys whose images hold every attribute, cut one short or stop at a
// STRING, over every imaged type: the sorted output, in memory (one run)
// and over several runs merged, against a comparison of the decoded values.
class ImagedKeysTest : public MultiKeySortTest {
 protected:
  struct Col {
    AdtInfo::_AttrType type;
    int precision = 0, scale = 0;  // DECIMAL's
  };
  struct Keys {
    std::vector<AttrRec> attrs;  // the key columns, then an INT serial
    uint32_t fixed = 0;
  };

  static Keys keysOf(const std::vector<Col>& cols) {
    Keys k;
    const uint32_t n = static_cast<uint32_t>(cols.size() + 1);
    uint32_t at = Tuple::firstSlot(n);
    for (uint32_t i = 0; i < n; ++i) {
      AttrRec a;
      std::snprintf(a.name, sizeof a.name, "c%u", i);
      if (i + 1 == n) {
        a.type = AdtInfo::AttrType(T::_Int4Adt);
      } else if (cols[i].type == T::_DecAdt) {
        DecAdt d;
        d.init(static_cast<unsigned short>(cols[i].precision),
               static_cast<unsigned short>(cols[i].scale));
        a.type = d.myType();
      } else {
        a.type = AdtInfo::AttrType(cols[i].type);
      }
      a.length = a.type.getSize();
      a.offset = static_cast<int32_t>(at);
      a.attrId = i;
      a.isNotNull = false;
      at += a.length == -1 ? 4 : static_cast<uint32_t>(a.length);
      k.attrs.push_back(a);
    }
    k.fixed = at;
    return k;
  }

  // A value of column c drawn from few values (ties), extremes included;
  // null for about one in eight.
  static std::unique_ptr<baseAdt> draw(const AttrRec& a, uint32_t& x) {
    x = x * 1103515245u + 12345u;
    const uint32_t r = x >> 8;
    baseAdt* raw = nullptr;
    EXPECT_EQ(tarvAdtInfo.getInstance(a.type, raw), 0);
    std::unique_ptr<baseAdt> v(raw);
    if (r % 8 == 0) {
      v->setNullFlag(true);
      return v;
    }
    const uint32_t pick = (r >> 3) % 12;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    std::string text;
    switch (a.type.baseType()) {
      case T::_Int1Adt:
        text = std::to_string(
            std::vector<int>{-128, -127, -5, -1, 0, 1, 2, 5, 100, 126, 127, 3}[pick]);
        break;
      case T::_Int2Adt:
        text = std::to_string(
            std::vector<int>{-32768, -32767, -300, -1, 0, 1, 255, 256, 300, 32766, 32767, 7}[pick]);
        break;
      case T::_Int4Adt:
        text = std::to_string(std::vector<int64_t>{INT32_MIN, INT32_MIN + 1, -65536, -1, 0, 1, 255,
                                                   256, 65536, INT32_MAX - 1, INT32_MAX, 9}[pick]);
        break;
      case T::_Int8Adt:
        // Values that differ only in their lowest byte, and only in their
        // highest.
        text = std::to_string(std::vector<int64_t>{INT64_MIN, INT64_MIN + 1, -(1LL << 40), -1, 0, 1,
                                                   2, 1LL << 40, (1LL << 40) + 1, INT64_MAX - 1,
                                                   INT64_MAX, 5}[pick]);
        break;
      case T::_DateAdt:
        EXPECT_EQ(
            dynamic_cast<DateAdt&>(*v).setNumericValue(std::vector<int32_t>{
                1, 2, 255, 256, 365, 730000, 730001, 738000, 3652058, 3652059, 40000, 65536}[pick]),
            0);
        return v;
      case T::_RealAdt:
        dynamic_cast<RealAdt&>(*v).setRealVal(std::vector<double>{
            -inf, -1e300, -2.5, -1e-300, -0.0, 0.0, 1e-300, 1.0, 1.0000001, 1e300, inf, nan}[pick]);
        return v;
      case T::_DecAdt:
        text = std::vector<std::string>{
            "-99999999.99", "-99999999.98", "-1.00", "-0.01",       "0",           "0.01",
            "0.02",         "2.56",         "12.34", "99999999.98", "99999999.99", "1"}[pick];
        if (a.length == 16)
          text = std::vector<std::string>{"-99999999999999999999999999.9999",
                                          "-99999999999999999999999999.9998",
                                          "-12345678901234567890.1234",
                                          "-0.0001",
                                          "0",
                                          "0.0001",
                                          "0.0002",
                                          "1.5",
                                          "12345678901234567890.1234",
                                          "12345678901234567890.1235",
                                          "99999999999999999999999999.9999",
                                          "1"}[pick];
        break;
      case T::_StringAdt: {
        // Texts equal but for trailing blanks, bytes below the blank and
        // above 127, and long texts that differ only past any image's bytes.
        const std::string tail(30, 'q');
        const std::vector<std::string> texts{"",
                                             "a",
                                             "ab",
                                             "abc",
                                             "b",
                                             "ba",
                                             "z",
                                             "zz",
                                             "A",
                                             "B",
                                             "aa",
                                             "abd",
                                             "a ",
                                             "a   ",
                                             " ",
                                             "a\x01",
                                             "\xc3\xa9",
                                             "\x7f",
                                             // Lengths of every copy width,
                                             // differing inside the overlap
                                             // of its two moves.
                                             "abcde",
                                             "abcdf",
                                             "abcdefghij",
                                             "abcdefghik",
                                             "abcdefgh",
                                             "abcdefghijklmnopqr",
                                             "abcdefghijklmnopqs",
                                             "abcdefghijklmnop",
                                             "abcdefghijklmnopqrstuv",
                                             "abcdefghijklmnopqrstuw",
                                             "abcdefghijklmnopqrstuvwxy",
                                             "abcdefghijklmnopqrstuvwxy ",
                                             tail + "a",
                                             tail + "b",
                                             tail,
                                             tail + " "};
        text = texts[(r >> 3) % texts.size()];
        return std::unique_ptr<baseAdt>(new StringAdt(text.c_str()));
      }
      default:
        ADD_FAILURE() << "no values drawn of type " << a.type.baseType();
        return v;
    }
    AsciiReader reader(text.c_str());
    EXPECT_EQ(v->asciiToMem(reader), 0) << text;
    return v;
  }

  // Decoded values a against b of one attribute (both non-null), as
  // numbers where the type is one, else through the type's compare.
  static int decodedOrder(baseAdt& a, baseAdt& b) {
    auto order = [](auto x, auto y) { return x < y ? -1 : y < x ? 1 : 0; };
    switch (a.myType().baseType()) {
      case T::_Int1Adt:
        return order(dynamic_cast<Int1Adt&>(a).getIntVal(), dynamic_cast<Int1Adt&>(b).getIntVal());
      case T::_Int2Adt:
        return order(dynamic_cast<Int2Adt&>(a).getIntVal(), dynamic_cast<Int2Adt&>(b).getIntVal());
      case T::_Int4Adt:
        return order(dynamic_cast<Int4Adt&>(a).getIntVal(), dynamic_cast<Int4Adt&>(b).getIntVal());
      case T::_Int8Adt:
        return order(dynamic_cast<Int8Adt&>(a).getIntVal(), dynamic_cast<Int8Adt&>(b).getIntVal());
      case T::_DateAdt:
        return order(dynamic_cast<DateAdt&>(a).getNumericValue(),
                     dynamic_cast<DateAdt&>(b).getNumericValue());
      case T::_RealAdt: {
        const double x = dynamic_cast<RealAdt&>(a).getRealVal();
        const double y = dynamic_cast<RealAdt&>(b).getRealVal();
        if (std::isnan(x) || std::isnan(y))
          return std::isnan(x) == std::isnan(y) ? 0 : std::isnan(x) ? 1 : -1;
        return order(x, y);
      }
      default: {
        int r = 0;
        EXPECT_EQ(a.compare(b, r), 0);
        return r;
      }
    }
  }

  // Row x against row y on the key columns in their directions, nulls
  // below every value.
  static int rowOrder(const Keys& k, size_t n, const bool* up, const Bytes& x, const Bytes& y) {
    for (size_t i = 0; i < n; ++i) {
      std::unique_ptr<baseAdt> a = value(x, k.attrs[i]), b = value(y, k.attrs[i]);
      int r = a->isNull() || b->isNull() ? (a->isNull() == b->isNull() ? 0
                                            : a->isNull()              ? -1
                                                                       : 1)
                                         : decodedOrder(*a, *b);
      if (!up[i]) r = -r;
      if (r != 0) return r;
    }
    return 0;
  }

  // count rows of the key columns' values and a serial.
  static std::vector<Bytes> rowsOf(const Keys& k, int count, uint32_t seed) {
    std::vector<Bytes> rows;
    uint32_t x = seed;
    const size_t n = k.attrs.size() - 1;
    Layout l;
    l.attrs = k.attrs;
    l.fixed = k.fixed;
    for (int i = 0; i < count; ++i) {
      std::vector<std::unique_ptr<baseAdt>> owned;
      std::vector<baseAdt*> values;
      for (size_t c = 0; c < n; ++c) {
        owned.push_back(draw(k.attrs[c], x));
        values.push_back(owned.back().get());
      }
      Int4Adt serial(i);
      values.push_back(&serial);
      rows.push_back(row(l, values));
    }
    return rows;
  }
};

TEST_F(ImagedKeysTest, EveryImagedTypeSortsAsItsDecodedValuesInMemoryAndOverManyRuns) {
  struct Case {
    const char* name;
    std::vector<Col> cols;
    std::vector<bool> up;
  };
  const Case cases[] = {
      {"TINYINT", {{T::_Int1Adt}}, {true}},
      {"SMALLINT desc", {{T::_Int2Adt}}, {false}},
      {"INT", {{T::_Int4Adt}}, {true}},
      {"BIGINT desc", {{T::_Int8Adt}}, {false}},
      {"DATE", {{T::_DateAdt}}, {true}},
      {"REAL", {{T::_RealAdt}}, {true}},
      {"REAL desc", {{T::_RealAdt}}, {false}},
      {"DECIMAL(10,2)", {{T::_DecAdt, 10, 2}}, {true}},
      {"DECIMAL(30,4) desc", {{T::_DecAdt, 30, 4}}, {false}},
      // Q3's key: REAL then BIGINT, 18 image bytes.
      {"REAL, BIGINT", {{T::_RealAdt}, {T::_Int8Adt}}, {true, true}},
      {"DATE desc, TINYINT, SMALLINT desc",
       {{T::_DateAdt}, {T::_Int1Adt}, {T::_Int2Adt}},
       {false, true, false}},
      // The third BIGINT is cut: its images tie where its low bytes differ.
      {"BIGINT, BIGINT desc, BIGINT",
       {{T::_Int8Adt}, {T::_Int8Adt}, {T::_Int8Adt}},
       {true, false, true}},
      {"DECIMAL(30,4), BIGINT desc", {{T::_DecAdt, 30, 4}, {T::_Int8Adt}}, {true, false}},
      // A descending part cut, and four parts across the image's words.
      {"INT, BIGINT desc, BIGINT desc",
       {{T::_Int4Adt}, {T::_Int8Adt}, {T::_Int8Adt}},
       {true, false, false}},
      {"SMALLINT, REAL, INT desc, BIGINT",
       {{T::_Int2Adt}, {T::_RealAdt}, {T::_Int4Adt}, {T::_Int8Adt}},
       {true, true, false, true}},
      // A STRING ends the image: ties go on to its values.
      {"INT desc, STRING", {{T::_Int4Adt}, {T::_StringAdt}}, {false, true}},
      {"STRING, INT", {{T::_StringAdt}, {T::_Int4Adt}}, {true, true}},
      // A STRING's first bytes fill the rest of the image: 23, 15 and 6.
      {"STRING desc", {{T::_StringAdt}}, {false}},
      {"STRING", {{T::_StringAdt}}, {true}},
      {"INT, STRING desc", {{T::_Int4Adt}, {T::_StringAdt}}, {true, false}},
      {"BIGINT desc, STRING desc", {{T::_Int8Adt}, {T::_StringAdt}}, {false, false}},
      {"REAL, BIGINT, STRING", {{T::_RealAdt}, {T::_Int8Adt}, {T::_StringAdt}}, {true, true, true}},
      {"STRING, STRING desc", {{T::_StringAdt}, {T::_StringAdt}}, {true, false}},
  };
  for (const Case& c : cases) {
    const Keys k = keysOf(c.cols);
    const size_t n = c.cols.size();
    std::unique_ptr<bool[]> up(new bool[n]);
    for (size_t i = 0; i < n; ++i) up[i] = c.up[i];
    {
      // A stored tuple's image (made a word at a time where every part is
      // a value of one word) is byte for byte the image of the key values
      // read from it, made through their stored forms; a DECIMAL is imaged
      // from its stored bytes only.
      SCOPED_TRACE(c.name);
      const ImagePlan plan(static_cast<int>(n), k.attrs.data(), up.get());
      std::vector<Bytes> rows = rowsOf(k, 400, static_cast<uint32_t>(7 + n));
      for (size_t r = 0; r < rows.size(); ++r) {
        Tuple t = stream_testing::lent(rows[r]);
        SortImage fromTuple{}, fromKey{};
        ASSERT_TRUE(plan.ofTuple(t, fromTuple)) << "row " << r;
        MultiKey key;
        key.prepare(static_cast<int>(n), k.attrs.data());
        ASSERT_EQ(key.setKeyValues(t, k.attrs.data(), rid_t()), 0);
        if (c.cols[0].type == T::_DecAdt) {
          EXPECT_FALSE(plan.ofKey(key, fromKey));
          continue;
        }
        ASSERT_TRUE(plan.ofKey(key, fromKey)) << "row " << r;
        for (int w = 0; w < SortImage::kWords; ++w)
          ASSERT_EQ(fromTuple.w[w], fromKey.w[w]) << "row " << r << ", word " << w;
      }
      // A record that ends a byte short of its first key value's slot (a
      // text's is its 4-byte offset), that value not null, has no image.
      const int slot = k.attrs[0].length == -1 ? 4 : k.attrs[0].length;
      Bytes cut(rows[0].begin(), rows[0].begin() + k.attrs[0].offset + slot - 1);
      cut[4] = 0;
      SortImage none{};
      EXPECT_FALSE(plan.ofTuple(stream_testing::lent(cut), none));
    }
    // 60 rows lie on one page; 6000 on far more than a run's three.
    for (int count : {60, 6000}) {
      SCOPED_TRACE(testing::Message() << c.name << ", " << count << " rows");
      const std::vector<Bytes> rows = rowsOf(k, count, static_cast<uint32_t>(count + n));
      inXct([&] {
        const stid_t file = newFile();
        fill(file, rows);
        stid_t out;
        unsigned formed = 0;
        TarvSort::Written written;
        ASSERT_EQ(TarvSort::multiKeySort(file, out, static_cast<int>(n), k.attrs.data(), up.get(),
                                         false, 3, &formed, &written),
                  0)
            << errors();
        EXPECT_EQ(formed > 1, count > 60) << formed;
        const std::vector<Bytes> got = records(out);
        ASSERT_EQ(bag(got), bag(rows));
        EXPECT_EQ(written.tuples, count);
        int64_t bytes = 0;
        for (const Bytes& b : got) bytes += static_cast<int64_t>(b.size());
        EXPECT_EQ(written.bytes, bytes);
        for (size_t i = 1; i < got.size(); ++i)
          ASSERT_LE(rowOrder(k, n, up.get(), got[i - 1], got[i]), 0) << "row " << i;
      });
      // The quicksort of keys set from the rows orders them the same.
      std::vector<std::unique_ptr<MultiKey>> keys;
      std::vector<MultiKey*> ptrs;
      std::vector<Bytes> copies = rows;
      for (Bytes& b : copies) {
        Tuple t = stream_testing::lent(b);
        keys.push_back(std::make_unique<MultiKey>());
        keys.back()->prepare(static_cast<int>(n), k.attrs.data());
        ASSERT_EQ(keys.back()->setKeyValues(t, k.attrs.data(), rid_t()), 0);
        ptrs.push_back(keys.back().get());
      }
      ASSERT_EQ(QuickSort_multiKey(ptrs.data(), count, up.get()), 0);
      std::vector<size_t> at(static_cast<size_t>(count));
      for (size_t i = 0; i < at.size(); ++i)
        at[i] =
            static_cast<size_t>(std::find_if(keys.begin(), keys.end(),
                                             [&](const auto& p) { return p.get() == ptrs[i]; }) -
                                keys.begin());
      for (size_t i = 1; i < at.size(); ++i)
        ASSERT_LE(rowOrder(k, n, up.get(), rows[at[i - 1]], rows[at[i]]), 0) << "key " << i;
    }
  }
}

// Keys ending with a STRING, duplicates eliminated over one run and over
// many: every row twice in gives each row once, in key order.
TEST_F(ImagedKeysTest, DuplicatesOfStringKeysAreEliminatedInOrder) {
  const std::vector<std::vector<Col>> cols = {
      {{T::_StringAdt}}, {{T::_StringAdt}}, {{T::_Int4Adt}, {T::_StringAdt}}};
  const std::vector<std::vector<bool>> ups = {{true}, {false}, {false, true}};
  for (size_t c = 0; c < cols.size(); ++c) {
    const Keys k = keysOf(cols[c]);
    const size_t n = cols[c].size();
    std::unique_ptr<bool[]> up(new bool[n]);
    for (size_t i = 0; i < n; ++i) up[i] = ups[c][i];
    for (int count : {30, 3000}) {
      SCOPED_TRACE(testing::Message() << "case " << c << ", " << count << " rows");
      const std::vector<Bytes> rows = rowsOf(k, count, static_cast<uint32_t>(count + c));
      inXct([&] {
        stid_t out;
        const stid_t twice = newFile();
        std::vector<Bytes> doubled = rows;
        doubled.insert(doubled.end(), rows.begin(), rows.end());
        fill(twice, doubled);
        unsigned formed = 0;
        ASSERT_EQ(TarvSort::multiKeySort(twice, out, static_cast<int>(n), k.attrs.data(),
                                         up.get(), true, 3, &formed),
                  0)
            << errors();
        EXPECT_EQ(formed > 1, count > 30) << formed;
        const std::vector<Bytes> once = records(out);
        ASSERT_EQ(bag(once), bag(rows));
        for (size_t i = 1; i < once.size(); ++i)
          ASSERT_LE(rowOrder(k, n, up.get(), once[i - 1], once[i]), 0) << "row " << i;
      });
    }
  }
}

// What the sort says it wrote is what its result holds, duplicates
// dropped or kept, over one run and over several.
TEST_F(ImagedKeysTest, TheCountsWrittenAreTheResults) {
  const Keys k = keysOf({{T::_Int8Adt}, {T::_StringAdt}});
  const bool up[2] = {true, false};
  for (int count : {50, 3000}) {
    // Every row three times, in three stretches of the input.
    std::vector<Bytes> rows = rowsOf(k, count, 7);
    const std::vector<Bytes> once = rows;
    for (int rep = 0; rep < 2; ++rep) rows.insert(rows.end(), once.begin(), once.end());
    for (bool eliminate : {false, true}) {
      SCOPED_TRACE(testing::Message() << count << (eliminate ? " without duplicates" : ""));
      inXct([&] {
        const stid_t file = newFile();
        fill(file, rows);
        stid_t out;
        TarvSort::Written written;
        ASSERT_EQ(TarvSort::multiKeySort(file, out, 2, k.attrs.data(), up, eliminate, 3, nullptr,
                                         &written),
                  0)
            << errors();
        const std::vector<Bytes> got = records(out);
        EXPECT_EQ(got.size(), static_cast<size_t>(eliminate ? count : 3 * count));
        int64_t bytes = 0;
        for (const Bytes& b : got) bytes += static_cast<int64_t>(b.size());
        EXPECT_EQ(written.tuples, static_cast<int64_t>(got.size()));
        EXPECT_EQ(written.bytes, bytes);
      });
    }
  }
}

// Tuples larger than a page go into runs and the result whole, in runs
// appended record by record and in runs and merges on their own pages.
TEST_F(ImagedKeysTest, TuplesLargerThanAPageSortWhole) {
  const Keys k = keysOf({{T::_Int4Adt}, {T::_StringAdt}});
  Layout l;
  l.attrs = k.attrs;
  l.fixed = k.fixed;
  std::vector<Bytes> rows;
  for (int i = 0; i < 40; ++i) {
    Int4Adt a((i * 7) % 11);
    std::string text = std::to_string(i);
    // Larger than a page, small, and small records of either side of the
    // length up to which a writer gathers copies of its tuples.
    const size_t lengths[] = {12000, 300, 5000, 2040, 2100, 20};
    text.append(lengths[i % 6], 'x');
    StringAdt b(text.c_str());
    Int4Adt serial(i);
    rows.push_back(row(l, {&a, &b, &serial}));
  }
  const bool up[2] = {true, true};
  for (unsigned pages : {3u, 40u}) {
    SCOPED_TRACE(pages);
    inXct([&] {
      const stid_t file = newFile();
      fill(file, rows);
      stid_t out;
      ASSERT_EQ(TarvSort::multiKeySort(file, out, 2, k.attrs.data(), up, false, pages), 0)
          << errors();
      const std::vector<Bytes> got = records(out);
      ASSERT_EQ(bag(got), bag(rows));
      for (size_t i = 1; i < got.size(); ++i)
        ASSERT_LE(rowOrder(k, 2, up, got[i - 1], got[i]), 0) << "row " << i;
    });
  }
}

// A stored DATE outside the calendar is damaged data: the sort stops with
// the error reading the value gives, whether the image holds the whole key
// or not.
TEST_F(ImagedKeysTest, ADamagedDateStopsTheSortWithTheValuesError) {
  for (const std::vector<Col>& cols :
       {std::vector<Col>{{T::_DateAdt}}, std::vector<Col>{{T::_DateAdt}, {T::_StringAdt}}}) {
    const Keys k = keysOf(cols);
    std::vector<Bytes> rows = rowsOf(k, 40, 3);
    Bytes& bad = rows[17];
    // Its null bit cleared and its day past the last.
    bad[4] = 0;
    w_be::store32(bad.data() + k.attrs[0].offset, DateAdt::kLastDay + 1);
    MultiKey probe;
    probe.prepare(static_cast<int>(cols.size()), k.attrs.data());
    Bytes copy = bad;
    const int want = probe.setKeyValues(stream_testing::lent(copy), k.attrs.data(), rid_t());
    ASSERT_NE(want, 0);
    const bool up[2] = {true, true};
    inXct([&] {
      const stid_t file = newFile();
      fill(file, rows);
      stid_t out;
      EXPECT_EQ(TarvSort::multiKeySort(file, out, static_cast<int>(cols.size()), k.attrs.data(), up,
                                       false, 3),
                want);
    });
  }
}

}  // namespace
