// The multi-key sort on a scratch volume: the quicksort of key pointers, the
// run size and the page limit of a run, attributes in their directions with
// nulls, REAL keys in exact order, inputs of many runs merged in one pass or
// several, duplicates that are not neighbours, and an empty input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "ascii_reader.h"
#include "integer_adt.h"
#include "multi_key.h"
#include "real_adt.h"
#include "sort_fixture.h"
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
      const std::vector<Bytes> got = records(out);
      ASSERT_EQ(bag(got), bag(rows));
      const std::vector<std::string> keys = column(got, l.attrs[0]);
      for (size_t i = 1; i < got.size(); ++i)
        ASSERT_LE(std::stoi(keys[i - 1]), std::stoi(keys[i])) << i;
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

}  // namespace
