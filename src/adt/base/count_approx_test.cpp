// Tests of COUNTAPPROX: the exact count and its switch to the estimate, the
// bit each integer sets, the estimate's formula at known sums, merging, the
// stored form (its exact bytes, the little-endian sender's, hostile forms
// refused without a change, a full table that must not overflow), the text
// form, the display and print texts, the collapse step and the registry's
// prototype.
#include "count_approx.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ascii_reader.h"
#include "ascii_writer.h"
#include "test_adts.h"
#include "text_fixture.h"
#include "udf_input.h"
#include "w_endian.h"

namespace {

using Counter = TextTest;
using Bytes = std::vector<char>;
using C = CountApproxAdt;

Bytes storedForm(CountApproxAdt& c) {
  EXPECT_EQ(c.memToDb(), 0);
  return Bytes(c.data(), c.data() + c.size());
}

std::string display(CountApproxAdt& c) {
  char buf[64];
  EXPECT_EQ(c.memToPGStr(buf, sizeof buf, false), 0);
  return buf;
}

// The integer whose spread value is h: each step of the mix undone.
int unspread(uint32_t h) {
  const auto inverse = [](uint32_t a) {  // a odd: its inverse modulo 2^32
    uint32_t x = a;
    for (int i = 0; i < 5; ++i) x *= 2 - a * x;
    return x;
  };
  const auto unshift = [](uint32_t y, int s) {  // undoes y ^= y >> s
    uint32_t x = y;
    for (int i = 0; i < 32 / s + 1; ++i) x = y ^ (x >> s);
    return x;
  };
  h = unshift(h, 16);
  h *= inverse(0xc2b2ae35u);
  h = unshift(h, 13);
  h *= inverse(0x85ebca6bu);
  h = unshift(h, 16);
  return static_cast<int>(h);
}

void addRange(CountApproxAdt& c, int from, int to) {
  for (int v = from; v <= to; ++v) ASSERT_EQ(c.addValue(v), 0);
}

int bitsSet(const CountApproxAdt& c) {
  int n = 0;
  for (int i = 0; i < C::kBitmaps; ++i) n += __builtin_popcount(c.bitmapWord(i));
  return n;
}

// A stored form written word by word, in our order or a little-endian
// sender's: the bitmaps, the count and, for a count above 0, the heads and
// entries of a table built the way the counter builds its own.
struct Form {
  uint32_t bitmaps[C::kBitmaps] = {};
  int32_t count = 0;
  int32_t heads[C::kBuckets];
  C::CAhash entries[C::kMaxExact] = {};
  bool withTable = false;

  Form() { std::fill_n(heads, C::kBuckets, -1); }
  // Enters distinct values as the counter does: each in front of its chain.
  explicit Form(std::initializer_list<uint32_t> values) : Form() {
    for (uint32_t v : values) {
      entries[count] = {v, heads[v % C::kBuckets]};
      heads[v % C::kBuckets] = count++;
    }
    withTable = count > 0;
  }
  Bytes bytes(bool little = false) const {
    Bytes b;
    auto word = [&](uint32_t v) {
      char x[4];
      w_be::store32(x, little ? __builtin_bswap32(v) : v);
      b.insert(b.end(), x, x + 4);
    };
    for (uint32_t m : bitmaps) word(m);
    word(static_cast<uint32_t>(count));
    if (withTable) {
      for (int32_t h : heads) word(static_cast<uint32_t>(h));
      for (const C::CAhash& e : entries) {
        word(e.value);
        word(static_cast<uint32_t>(e.next_entry));
      }
    }
    return b;
  }
};

int decode(CountApproxAdt& c, const Bytes& b, uint16_t swap = 0) {
  int len = static_cast<int>(b.size());
  return swap != 0 ? c.deLinearize(swap, b.data(), len, false) : c.dbToMem(b.data(), len, false);
}

TEST_F(Counter, CountsExactlyUpTo2000ThenEstimatesForGood) {
  CountApproxAdt c;
  EXPECT_EQ(display(c), "Count Approx (0) exact");
  EXPECT_FALSE(c.hasTable());
  addRange(c, 1, 2000);
  EXPECT_EQ(display(c), "Count Approx (2000) exact");
  EXPECT_EQ(c.instanceSize(), 17060u);
  // Integers already counted change nothing, also at the limit.
  const Bytes full = storedForm(c);
  addRange(c, 1, 2000);
  EXPECT_EQ(storedForm(c), full);

  ASSERT_EQ(c.addValue(2001), 0);
  EXPECT_FALSE(c.isExact());
  EXPECT_FALSE(c.hasTable());
  EXPECT_EQ(c.instanceSize(), 260u);
  const int estimate = c.estimatedNumberUnique();
  EXPECT_EQ(display(c), "Count Approx (" + std::to_string(estimate) + ") estimate");
  // The bitmaps hold every integer, those before the switch too: 64 bitmaps
  // of about 31 integers each give an estimate near the truth.
  EXPECT_GT(estimate, 1500);
  EXPECT_LT(estimate, 2700);
  // There is no way back: a small count never makes it exact again.
  CountApproxAdt one;
  ASSERT_EQ(one.addValue(5), 0);
  ASSERT_EQ(one.addCountApprox(c), 0);
  EXPECT_FALSE(c.isExact());
}

TEST_F(Counter, EachSpreadIntegerSetsOneBitOfItsBitmap) {
  struct Case {
    uint32_t h;
    int bitmap, bit;
  } const cases[] = {
      {0, 0, 31},            // nothing above the low 6 bits
      {64, 0, 0},            //
      {0xFFFFFFFFu, 63, 0},  // all bits set
      {1, 1, 31},            //
      {65, 1, 0},            //
      {128, 0, 1},           //
      {64 * 12, 0, 2},       // the lowest 1 of 12
      {0x80000000u, 0, 25},  // only bit 31, which is bit 25 after the shift
      {0x40u << 20, 0, 20},  //
      {63, 63, 31},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.h);
    int bitmap = -1, bit = -1;
    CountApproxAdt::place(k.h, bitmap, bit);
    EXPECT_EQ(bitmap, k.bitmap);
    EXPECT_EQ(bit, k.bit);
  }
  // An integer sets the bit of its spread value, once.
  for (int v : {0, 1, -1, 64, 12345, INT_MIN, INT_MAX}) {
    SCOPED_TRACE(v);
    CountApproxAdt c;
    ASSERT_EQ(c.addValue(v), 0);
    ASSERT_EQ(c.addValue(v), 0);  // twice: counted once, one bit
    EXPECT_EQ(c.uniqueCount(), 1);
    EXPECT_EQ(bitsSet(c), 1);
    int bitmap = -1, bit = -1;
    CountApproxAdt::place(CountApproxAdt::spread(static_cast<uint32_t>(v)), bitmap, bit);
    EXPECT_EQ(c.bitmapWord(bitmap), 1u << bit);
  }
  // Spreading is one to one: distinct integers stay distinct.
  std::set<uint32_t> seen;
  for (uint32_t v = 0; v < 100000; ++v) seen.insert(CountApproxAdt::spread(v));
  EXPECT_EQ(seen.size(), 100000u);
}

// The estimate of integers as a column holds them (runs of keys, multiples
// of a stride) is near the truth, within what the estimator's error over 64
// bitmaps (about a tenth) allows; read as their own bits, the keys
// 0 .. 99 999 were estimated at 169 450.
TEST_F(Counter, TheEstimateOfRunsAndStridesIsNearTheTruth) {
  struct Case {
    const char* name;
    int from, count, stride;
    double within;
  } const cases[] = {
      {"keys 0 .. 99 999", 0, 100000, 1, 0.10},
      {"keys 1 000 000 on", 1000000, 100000, 1, 0.10},
      {"multiples of 64", 0, 100000, 64, 0.25},
      {"multiples of 1 024", 0, 50000, 1024, 0.25},
      {"keys 0 .. 9 999", 0, 10000, 1, 0.25},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    CountApproxAdt c;
    for (int i = 0; i < k.count; ++i) ASSERT_EQ(c.addValue(k.from + i * k.stride), 0);
    ASSERT_FALSE(c.isExact());
    EXPECT_NEAR(c.estimatedNumberUnique(), k.count, k.count * k.within);
  }
}

TEST_F(Counter, WhileEstimatingEveryIntegerSetsItsBit) {
  CountApproxAdt c;
  addRange(c, 64, 64 + 2000);  // 2001 integers: estimating
  ASSERT_FALSE(c.isExact());
  // 0's bit (bit 31 of bitmap 0: 0 spreads to 0) was not set by any of
  // them.
  ASSERT_EQ(CountApproxAdt::spread(0), 0u);
  ASSERT_EQ(c.bitmapWord(0) & 0x80000000u, 0u);
  ASSERT_EQ(c.addValue(0), 0);
  EXPECT_NE(c.bitmapWord(0) & 0x80000000u, 0u);
  EXPECT_FALSE(c.hasTable());
}

TEST_F(Counter, EstimateAtKnownSums) {
  struct Case {
    const char* name;
    uint32_t word;   // every bitmap
    uint32_t first;  // bitmap 0, when not the same
    int want;
  } const cases[] = {
      {"all empty", 0, 0, 82},                   // 64 / 0.77351
      {"bit 0 everywhere (S = 64)", 1, 1, 165},  //
      {"three low bits everywhere (S = 192)", 7, 7, 661},
      // Only the run from bit 0 counts, and S / 64 is not rounded: S = 2.
      {"one run of two, a gap, more bits", 0, 0xB, 84},
      {"bit 1 without bit 0 counts nothing", 0, 0x2, 82},
      {"every bit set (S = 2048) beyond an int", 0xFFFFFFFFu, 0xFFFFFFFFu, INT32_MAX},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Form f;
    f.count = -1;
    std::fill_n(f.bitmaps, C::kBitmaps, k.word);
    f.bitmaps[0] = k.first;
    CountApproxAdt c;
    ASSERT_EQ(decode(c, f.bytes()), 0);
    EXPECT_EQ(c.estimatedNumberUnique(), k.want);
  }
}

TEST_F(Counter, MergeTakesTheOthersIntegersAndBits) {
  {
    SCOPED_TRACE("exact into exact");
    CountApproxAdt a, b;
    ASSERT_EQ(a.addValue(1), 0);
    ASSERT_EQ(a.addValue(2), 0);
    ASSERT_EQ(b.addValue(2), 0);
    ASSERT_EQ(b.addValue(3), 0);
    const Bytes aBefore = storedForm(a);
    ASSERT_EQ(a.addCountApprox(b), 0);
    EXPECT_TRUE(b.isExact());
    EXPECT_EQ(b.estimatedNumberUnique(), 3);
    EXPECT_EQ(storedForm(a), aBefore);  // the source does not change
    for (int i = 0; i < C::kBitmaps; ++i) {
      CountApproxAdt want;
      for (int v : {1, 2, 3}) want.addValue(v);
      EXPECT_EQ(b.bitmapWord(i), want.bitmapWord(i)) << i;
    }
    // Merged integers are in the set: adding one again counts nothing.
    ASSERT_EQ(b.addValue(1), 0);
    EXPECT_EQ(b.uniqueCount(), 3);
  }
  {
    SCOPED_TRACE("estimate into exact");
    CountApproxAdt a, b;
    addRange(a, 0, 2000);
    ASSERT_FALSE(a.isExact());
    ASSERT_EQ(b.addValue(-1), 0);
    int map = -1, bit = -1;
    CountApproxAdt::place(CountApproxAdt::spread(0xFFFFFFFFu), map, bit);
    ASSERT_EQ(a.addCountApprox(b), 0);
    EXPECT_FALSE(b.isExact());
    EXPECT_FALSE(b.hasTable());
    for (int i = 0; i < C::kBitmaps; ++i)
      EXPECT_EQ(b.bitmapWord(i), a.bitmapWord(i) | (i == map ? 1u << bit : 0u)) << i;
  }
  {
    SCOPED_TRACE("exact into estimate");
    CountApproxAdt a, b;
    addRange(b, 0, 2000);
    ASSERT_EQ(a.addValue(-1), 0);
    int map = -1, bit = -1;
    CountApproxAdt::place(CountApproxAdt::spread(0xFFFFFFFFu), map, bit);
    const uint32_t before = b.bitmapWord(map);
    ASSERT_EQ(a.addCountApprox(b), 0);
    EXPECT_FALSE(b.isExact());
    EXPECT_EQ(b.bitmapWord(map), before | (1u << bit));
  }
  // Exact into exact: the target switches when the union passes 2000.
  struct Union {
    int aFrom, aTo, bFrom, bTo;
    int32_t want;  // the target's count field
  } const unions[] = {
      {1, 1500, 1001, 2500, -1},
      {1, 1500, 501, 2000, 2000},
      {1, 2000, 2000, 2000, 2000},
      {1, 2000, 2001, 2001, -1},
  };
  for (const Union& u : unions) {
    SCOPED_TRACE(u.bFrom);
    CountApproxAdt a, b;
    addRange(a, u.aFrom, u.aTo);
    addRange(b, u.bFrom, u.bTo);
    ASSERT_EQ(a.addCountApprox(b), 0);
    EXPECT_EQ(b.uniqueCount(), u.want);
    EXPECT_EQ(b.hasTable(), u.want > 0);
    EXPECT_EQ(a.uniqueCount(), u.aTo - u.aFrom + 1);
  }
  {
    SCOPED_TRACE("into itself");
    CountApproxAdt a;
    addRange(a, 1, 10);
    const Bytes before = storedForm(a);
    ASSERT_EQ(a.addCountApprox(a), 0);
    EXPECT_EQ(storedForm(a), before);
  }
}

TEST_F(Counter, StoredFormsHaveTheirExactBytes) {
  CountApproxAdt fresh;
  EXPECT_EQ(storedForm(fresh), Bytes(260, 0));

  // One integer v that spreads to 205: bitmap 13 (205 mod 64), bit 0
  // (205 >> 6 is 3), the head of v's bucket is entry 0, the rest zeros.
  CountApproxAdt one;
  const int v = unspread(205);
  ASSERT_EQ(C::spread(static_cast<uint32_t>(v)), 205u);
  const uint32_t bucket = static_cast<uint32_t>(v) % 200;
  ASSERT_EQ(one.addValue(v), 0);
  Bytes want(17060, 0);
  w_be::store32(&want[4 * 13], 1);
  w_be::store32(&want[256], 1);
  for (uint32_t b = 0; b < 200; ++b)
    w_be::store32(&want[260 + 4 * b], b == bucket ? 0 : 0xFFFFFFFFu);
  w_be::store32(&want[1060], static_cast<uint32_t>(v));
  w_be::store32(&want[1064], 0xFFFFFFFFu);
  EXPECT_EQ(storedForm(one), want);
  int n = 0;
  ASSERT_EQ(one.estDbSize(n), 0);
  EXPECT_EQ(n, 17060);
  ASSERT_EQ(one.estSize(want.data(), static_cast<int>(want.size()), n), 0);
  EXPECT_EQ(n, 17060);

  // Estimating: the bitmaps and -1, nothing else.
  CountApproxAdt many;
  addRange(many, 0, 2000);
  const Bytes est = storedForm(many);
  ASSERT_EQ(est.size(), 260u);
  EXPECT_EQ(w_be::load32(&est[256]), 0xFFFFFFFFu);
  ASSERT_EQ(many.estSize(est.data(), 260, n), 0);
  EXPECT_EQ(n, 260);
  EXPECT_EQ(many.estSize(est.data(), 259, n), adtCORRUPT_ADT_DATA) << "the count cut short";
  EXPECT_EQ(n, 260);
  ASSERT_EQ(fresh.estSize(Bytes(260, 0).data(), 260, n), 0);
  EXPECT_EQ(n, 260);
}

TEST_F(Counter, StoredFormReadsBackToTheSameCounter) {
  CountApproxAdt a;
  for (int v = 0; v < 1500; ++v) ASSERT_EQ(a.addValue(v * 7919), 0);
  const Bytes form = storedForm(a);
  CountApproxAdt b;
  ASSERT_EQ(b.addValue(3), 0);  // replaced
  // A longer buffer is read only as far as the form goes.
  Bytes longer = form;
  longer.resize(form.size() + 40, 'x');
  int len = static_cast<int>(longer.size());
  ASSERT_EQ(b.dbToMem(longer.data(), len, false), 0);
  EXPECT_EQ(len, 17060);
  EXPECT_EQ(storedForm(b), form);
  // It goes on as the original would: known integers found, new ones counted.
  for (CountApproxAdt* c : {&a, &b}) {
    ASSERT_EQ(c->addValue(7919 * 3), 0);
    ASSERT_EQ(c->addValue(-5), 0);
  }
  EXPECT_EQ(b.uniqueCount(), 1501);
  EXPECT_EQ(storedForm(b), storedForm(a));

  // A short form drops the table of an exact counter.
  CountApproxAdt est;
  addRange(est, 0, 2000);
  ASSERT_EQ(decode(b, storedForm(est)), 0);
  EXPECT_FALSE(b.isExact());
  EXPECT_FALSE(b.hasTable());
  CountApproxAdt empty;
  ASSERT_EQ(decode(a, storedForm(empty)), 0);
  EXPECT_TRUE(a.isExact());
  EXPECT_FALSE(a.hasTable());
  EXPECT_EQ(a.estimatedNumberUnique(), 0);

  // clone goes through the stored form.
  CountApproxAdt src;
  addRange(src, 10, 20);
  std::unique_ptr<baseAdt> copy(src.clone());
  auto* c = dynamic_cast<CountApproxAdt*>(copy.get());
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(storedForm(*c), storedForm(src));
}

// A counter that reads form after form keeps its table: a small set read
// over a large one leaves the large one's entries behind the count, which
// nothing reads and the stored form writes as zeros.
TEST_F(Counter, ASmallFormReadOverALargeOneIsTheSmallOne) {
  CountApproxAdt large, small;
  for (int v = 0; v < 1800; ++v) ASSERT_EQ(large.addValue(v * 13), 0);
  for (int v = 0; v < 40; ++v) ASSERT_EQ(small.addValue(v * 5 + 1), 0);
  const Bytes smallForm = storedForm(small);
  CountApproxAdt reader;
  ASSERT_EQ(decode(reader, storedForm(large)), 0);
  ASSERT_EQ(decode(reader, smallForm), 0);
  EXPECT_EQ(reader.uniqueCount(), 40);
  EXPECT_EQ(storedForm(reader), smallForm);
  // It goes on as the small one would: a known integer found, one of the
  // large set's (left behind the count) counted as new.
  for (CountApproxAdt* c : {&small, &reader}) {
    ASSERT_EQ(c->addValue(6), 0);
    ASSERT_EQ(c->addValue(13 * 3), 0);
  }
  EXPECT_EQ(reader.uniqueCount(), 41);
  EXPECT_EQ(storedForm(reader), storedForm(small));
}

TEST_F(Counter, LittleEndianSenderIsRead) {
  // 7 and 207 share bucket 7 (207 in front), 3 has bucket 3.
  Form f({7, 3, 207});
  f.bitmaps[0] = 0x80000001u;
  f.bitmaps[63] = 0x12345678u;
  CountApproxAdt ours, theirs;
  ASSERT_EQ(decode(ours, f.bytes()), 0);
  ASSERT_EQ(decode(theirs, f.bytes(true), 1), 0);
  EXPECT_EQ(storedForm(theirs), storedForm(ours));
  EXPECT_EQ(theirs.uniqueCount(), 3);
  EXPECT_EQ(theirs.bitmapWord(63), 0x12345678u);
  bool found = false;
  ASSERT_EQ(theirs.enterHashTable(207, found), 0);
  EXPECT_TRUE(found);
  // Read in our order, the same bytes are refused: the count is 0x03000000.
  CountApproxAdt plain;
  EXPECT_EQ(decode(plain, f.bytes(true)), adtCORRUPT_ADT_DATA);

  Form e;
  e.count = -1;
  e.bitmaps[5] = 0xFF;
  ASSERT_EQ(decode(theirs, e.bytes(true), 1), 0);
  EXPECT_FALSE(theirs.isExact());
  EXPECT_EQ(theirs.bitmapWord(5), 0xFFu);
}

// Every form below is refused with adtCORRUPT_ADT_DATA, recorded, and leaves
// the counter exactly as it was.
TEST_F(Counter, HostileStoredFormsAreRefusedWithoutAChange) {
  using Edit = std::function<void(Form&)>;
  struct Case {
    const char* name;
    Edit edit;
    int cut;  // bytes taken off the end
  };
  const Case cases[] = {
      {"count 2001", [](Form& f) { f.count = 2001; }, 0},
      {"count 5000", [](Form& f) { f.count = 5000; }, 0},
      {"count -2", [](Form& f) { f.count = -2; }, 0},
      {"count INT_MIN", [](Form& f) { f.count = INT_MIN; }, 0},
      {"count INT_MAX", [](Form& f) { f.count = INT_MAX; }, 0},
      {"table cut by one byte", [](Form&) {}, 1},
      {"no table for its count", [](Form& f) { f.withTable = false; }, 0},
      {"no count", [](Form& f) { f.withTable = false; }, 1},
      {"head -2", [](Form& f) { f.heads[7] = -2; }, 0},
      {"head at the count", [](Form& f) { f.heads[9] = 3; }, 0},
      {"head past the table", [](Form& f) { f.heads[9] = 2000; }, 0},
      {"head far out", [](Form& f) { f.heads[9] = 1 << 30; }, 0},
      {"link at the count", [](Form& f) { f.entries[0].next_entry = 3; }, 0},
      {"link below -1", [](Form& f) { f.entries[0].next_entry = -7; }, 0},
      {"link past the table", [](Form& f) { f.entries[2].next_entry = 2000; }, 0},
      {"entry linked to itself", [](Form& f) { f.entries[0].next_entry = 0; }, 0},
      {"two entries in a ring", [](Form& f) { f.entries[0].next_entry = 2; }, 0},
      {"entry on another bucket's chain", [](Form& f) { f.entries[1].value = 4; }, 0},
      {"entry on no chain", [](Form& f) { f.heads[3] = -1; }, 0},
      {"two heads on one entry", [](Form& f) { f.heads[3] = 2; }, 0},
      {"head on a sound entry past the count",
       [](Form& f) {
         // Entry 1 left off its chain and entry 3 in its place: the chains
         // alone hold as many entries as the count.
         f.heads[3] = 3;
         f.entries[3] = {3, -1};
       },
       0},
      {"a value twice on its chain", [](Form& f) { f.entries[0].value = 207; }, 0},
      {"a value twice, apart on a long chain",
       [](Form& f) {
         // Entries 3 to 6 on bucket 7's chain in front of 2 and 0; 5 holds 7.
         for (int32_t i = 3; i < 7; ++i) {
           f.entries[i] = {static_cast<uint32_t>(1007 + 200 * i), f.heads[7]};
           f.heads[7] = i;
         }
         f.entries[5].value = 7;
         f.count = 7;
       },
       0},
      {"chain running into another's",
       [](Form& f) {
         // entry 1 (bucket 3) links on to entry 0 (bucket 7)
         f.entries[1].next_entry = 0;
       },
       0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Form f({7, 3, 207});
    k.edit(f);
    Bytes b = f.bytes();
    b.resize(b.size() - static_cast<size_t>(k.cut));
    CountApproxAdt c;
    ASSERT_EQ(c.addValue(11), 0);
    ASSERT_EQ(c.addValue(-9), 0);
    const Bytes before = storedForm(c);
    em.Reset();
    EXPECT_EQ(decode(c, b), adtCORRUPT_ADT_DATA);
    EXPECT_EQ(em.GetUserErrorCode(), -8000 - adtCORRUPT_ADT_DATA);
    EXPECT_EQ(storedForm(c), before);
    // The same through the swapped reader.
    Bytes little = f.bytes(true);
    little.resize(little.size() - static_cast<size_t>(k.cut));
    EXPECT_EQ(decode(c, little, 1), adtCORRUPT_ADT_DATA);
    EXPECT_EQ(storedForm(c), before);
  }
  // No bytes at all, and a null pointer.
  CountApproxAdt c;
  int len = 0;
  EXPECT_EQ(c.dbToMem("", len, false), adtCORRUPT_ADT_DATA);
  len = 260;
  EXPECT_EQ(c.dbToMem(nullptr, len, false), adtCORRUPT_ADT_DATA);
  EXPECT_EQ(c.estSize(nullptr, 260, len), adtCORRUPT_ADT_DATA);
}

TEST_F(Counter, AFullStoredTableSwitchesInsteadOfGrowing) {
  // 2000 integers in use, every chain 10 long: the most a form may hold.
  Form f;
  for (uint32_t v = 0; v < 2000; ++v) {
    f.entries[v] = {v * 3, f.heads[(v * 3) % 200]};
    f.heads[(v * 3) % 200] = static_cast<int32_t>(v);
  }
  f.count = 2000;
  f.withTable = true;
  CountApproxAdt c;
  ASSERT_EQ(decode(c, f.bytes()), 0);
  EXPECT_EQ(c.estimatedNumberUnique(), 2000);
  ASSERT_EQ(c.addValue(3 * 1999), 0);  // known: stays exact
  EXPECT_EQ(c.uniqueCount(), 2000);
  // A new one would be entry 2000, past the table: the counter switches.
  ASSERT_EQ(c.addValue(1), 0);
  EXPECT_FALSE(c.isExact());
  EXPECT_FALSE(c.hasTable());
  // One entry more, chained soundly, with the bytes for it: still refused.
  Bytes b = f.bytes();
  w_be::store32(&b[256], 2001);
  w_be::store32(&b[260], 2000);  // head of bucket 0: the extra entry
  char extra[8];
  w_be::store32(extra, 6000);
  w_be::store32(extra + 4, static_cast<uint32_t>(f.heads[0]));
  b.insert(b.end(), extra, extra + 8);
  CountApproxAdt refused;
  EXPECT_EQ(decode(refused, b), adtCORRUPT_ADT_DATA);
  // Merged into from a full form, too.
  CountApproxAdt full, target;
  ASSERT_EQ(decode(full, f.bytes()), 0);
  ASSERT_EQ(target.addValue(2), 0);
  ASSERT_EQ(full.addCountApprox(target), 0);
  EXPECT_FALSE(target.isExact());
}

std::string written(CountApproxAdt& c, const AsciiStream::DelimiterScheme* scheme) {
  std::ostringstream o;
  {
    AsciiWriter w;
    w.attach(o, scheme);
    EXPECT_EQ(c.memToAscii(w), 0);
  }
  return o.str();
}

// c's text in the scheme read into a new counter.
int readBack(const std::string& text, const AsciiStream::DelimiterScheme* scheme,
             CountApproxAdt& back) {
  std::istringstream in(text);
  AsciiReader r(in);
  r.set_delimiter_scheme(scheme);
  const int rc = back.asciiToMem(r);
  r.clear_error();
  return rc;
}

TEST_F(Counter, TextFormCarriesTheBitmapsTheCountAndTheExactSet) {
  CountApproxAdt c;
  const int last = unspread(0xFFFFFFFFu), first = unspread(0x80000000u);
  ASSERT_EQ(c.addValue(last), 0);   // bitmap 63 = 1
  ASSERT_EQ(c.addValue(first), 0);  // bitmap 0 = 1 << 25
  std::string zeros;
  for (int i = 1; i < 63; ++i) zeros += "0 ";
  const std::string body = "33554432 " + zeros + "1 2 " + std::to_string(last) + " " +
                           std::to_string(first) + " ";
  EXPECT_EQ(written(c, &AsciiStream::tarv_string), body);
  EXPECT_EQ(written(c, &AsciiStream::tarv_loadfiles), "<" + body + ">");

  // Every counter reads back as itself, its stored form byte for byte: new,
  // one integer, a full exact set, one estimating (a bitmap with bit 31 set
  // written signed), in both schemes.
  CountApproxAdt fresh, one, full, est;
  ASSERT_EQ(one.addValue(7), 0);
  addRange(full, -1000, 999);
  ASSERT_EQ(full.uniqueCount(), C::kMaxExact);
  addRange(est, 0, 2000);
  ASSERT_FALSE(est.isExact());
  ASSERT_TRUE(est.bitmapWord(0) & 0x80000000u);
  const struct {
    const char* name;
    CountApproxAdt& counter;
  } counters[] = {{"new", fresh}, {"one", one}, {"full", full}, {"estimating", est}};
  for (const auto& k : counters) {
    for (const auto* scheme : {&AsciiStream::tarv_string, &AsciiStream::tarv_loadfiles}) {
      SCOPED_TRACE(std::string(k.name) +
                   (scheme == &AsciiStream::tarv_string ? " string" : " load"));
      CountApproxAdt back;
      ASSERT_EQ(readBack(written(k.counter, scheme), scheme, back), 0) << internal();
      EXPECT_EQ(back.uniqueCount(), k.counter.uniqueCount());
      EXPECT_EQ(back.estimatedNumberUnique(), k.counter.estimatedNumberUnique());
      EXPECT_EQ(storedForm(back), storedForm(k.counter));
      // The table read back is walked as the counter's own: an integer it
      // holds is found, a new one counted.
      bool found = false;
      if (k.counter.uniqueCount() > 0) {
        back.enterHashTable(k.counter.uniqueCount() == 1 ? 7u : static_cast<unsigned>(-1000),
                            found);
        EXPECT_TRUE(found);
      }
    }
  }
  // A full set read back still switches to the estimate on one more integer.
  CountApproxAdt back;
  ASSERT_EQ(
      readBack(written(full, &AsciiStream::tarv_loadfiles), &AsciiStream::tarv_loadfiles, back), 0);
  ASSERT_EQ(back.addValue(5000), 0);
  EXPECT_FALSE(back.isExact());
}

TEST_F(Counter, TextOfTheBitmapsAloneKeepsTheReadersCountAndSet) {
  // The form counters were once written in: the bitmaps and the closing
  // delimiter. The reader's count and exact set stay as they were.
  std::string bitmaps;
  for (int i = 0; i < 63; ++i) bitmaps += "0 ";
  bitmaps += "1 ";
  for (const auto* scheme : {&AsciiStream::tarv_string, &AsciiStream::tarv_loadfiles}) {
    const std::string text = scheme == &AsciiStream::tarv_string ? bitmaps : "<" + bitmaps + ">";
    CountApproxAdt keeps;
    addRange(keeps, 1, 3);
    ASSERT_EQ(readBack(text, scheme, keeps), 0) << internal();
    EXPECT_EQ(keeps.uniqueCount(), 3);
    EXPECT_EQ(keeps.bitmapWord(63), 1u);
    EXPECT_EQ(keeps.bitmapWord(1), 0u);
    bool found = false;
    keeps.enterHashTable(2, found);
    EXPECT_TRUE(found);
    CountApproxAdt fresh;
    ASSERT_EQ(readBack(text, scheme, fresh), 0) << internal();
    EXPECT_EQ(fresh.uniqueCount(), 0);
  }
}

TEST_F(Counter, BadTextFailsKeepingWhatWasRead) {
  std::string all;
  for (int i = 0; i < 64; ++i) all += "9 ";
  struct Case {
    const char* name;
    std::string text;
    int bitmapsRead;
  } const cases[] = {
      {"ends after three", "<5 6 7 ", 3},
      {"a word among them", "<5 6 x 8 ", 2},
      {"no closing delimiter", "<" + all, 64},
      {"a number beyond an int", "<5 99999999999 ", 1},
      {"no opening delimiter", all + ">", 0},
      {"a count below -1", "<" + all + "-2 >", 64},
      {"a count above 2000", "<" + all + "2001 >", 64},
      {"fewer integers than the count", "<" + all + "3 1 2 >", 64},
      {"more integers than the count", "<" + all + "1 1 2 >", 64},
      {"an integer twice", "<" + all + "3 1 201 1 >", 64},
      {"integers while estimating", "<" + all + "-1 4 >", 64},
      {"a word for an integer", "<" + all + "2 1 x >", 64},
      {"the set not closed", "<" + all + "1 4 ", 64},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    CountApproxAdt c, counted;
    addRange(counted, 1, 3);
    for (CountApproxAdt* v : {&c, &counted}) {
      em.Reset();
      std::istringstream in(k.text);
      AsciiReader r(in);
      r.set_delimiter_scheme(&AsciiStream::tarv_loadfiles);
      EXPECT_NE(v->asciiToMem(r), 0);
      EXPECT_NE(internal().find("called at count_approx.cpp"), std::string::npos) << internal();
      r.clear_error();
    }
    for (int i = 0; i < C::kBitmaps; ++i) EXPECT_EQ(c.bitmapWord(i) != 0, i < k.bitmapsRead) << i;
    // The count and the set are taken whole or not at all.
    EXPECT_EQ(c.uniqueCount(), 0);
    EXPECT_FALSE(c.hasTable());
    EXPECT_EQ(counted.uniqueCount(), 3);
    bool found = false;
    counted.enterHashTable(2, found);
    EXPECT_TRUE(found);
  }
}

TEST_F(Counter, DisplayTextAndItsBufferLimit) {
  CountApproxAdt c;
  addRange(c, 1, 12);
  const std::string want = "Count Approx (12) exact";
  struct Case {
    int len;
    int rc;
  } const cases[] = {
      {static_cast<int>(want.size()) + 1, 0},
      {static_cast<int>(want.size()), adtPGSTR_BUF_OVERFLOW},
      {0, adtPGSTR_BUF_OVERFLOW},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.len);
    char buf[64];
    std::memset(buf, '#', sizeof buf);
    em.Reset();
    EXPECT_EQ(c.memToPGStr(buf, k.len, false), k.rc);
    if (k.rc == 0) {
      EXPECT_EQ(std::string(buf), want);
    } else {
      EXPECT_EQ(buf[0], '#');  // nothing written
      EXPECT_EQ(em.GetUserErrorCode(), -8000 - adtPGSTR_BUF_OVERFLOW);
    }
    std::memset(buf, '#', sizeof buf);
    EXPECT_EQ(c.memToTVStr(buf, k.len, nullptr, false), k.rc);
    if (k.rc == 0) {
      EXPECT_EQ(std::string(buf), want);
    }
  }
}

TEST_F(Counter, PrintWritesEveryBitmapSigned) {
  CountApproxAdt c;
  ASSERT_EQ(c.addValue(0), 0);                     // bitmap 0: bit 31
  ASSERT_EQ(c.addValue(unspread(0xFFFFFFFFu)), 0);  // bitmap 63: 1
  testing::internal::CaptureStdout();
  c.print("ca");
  std::string want = "ca : -2147483648 , ";
  for (int i = 1; i < 63; ++i) want += "0 , ";
  want += "1 \n";
  EXPECT_EQ(testing::internal::GetCapturedStdout(), want);
}

TEST_F(Counter, CountersAreInNoRelation) {
  CountApproxAdt a, b;
  for (const CountApproxAdt* x : {&a, &b}) {
    EXPECT_FALSE(a.equal(*x));
    EXPECT_FALSE(a.notEqual(*x));
    EXPECT_FALSE(a.lessThan(*x));
    EXPECT_FALSE(a.lessOrEqual(*x));
    EXPECT_FALSE(a.greaterThan(*x));
    EXPECT_FALSE(a.greaterOrEqual(*x));
    EXPECT_FALSE(a.overlap(*x));
  }
}

int call(AdtInfo::FuncId f, baseAdt* self, std::vector<baseAdt*> args, baseAdt* result) {
  UdfInput in;
  in.init(self, static_cast<int>(args.size()), args.data(), f);
  UdfServices s;
  return tarvAdtInfo.dispatch(in, result, s);
}

TEST_F(Counter, CollapseMergesThePartialIntoArgumentOne) {
  CountApproxAdt partial, other, final;
  addRange(partial, 1, 5);
  addRange(other, 4, 9);
  TestIntAdt count(5);
  ASSERT_EQ(call(AdtInfo::_countApprox_collapse, &partial, {&count, &final}, &final), 0);
  ASSERT_EQ(call(AdtInfo::_countApprox_collapse, &other, {&count, &final}, &final), 0);
  EXPECT_EQ(final.estimatedNumberUnique(), 9);
  EXPECT_EQ(partial.uniqueCount(), 5);

  // A target of another type is refused, never cast.
  em.Reset();
  TestIntAdt notACounter(1);
  EXPECT_EQ(call(AdtInfo::_countApprox_collapse, &partial, {&count, &notACounter}, &final),
            adtFAILURE);
  EXPECT_NE(internal().find("called with values of other types"), std::string::npos);
  EXPECT_EQ(call(AdtInfo::_countApprox_collapse, &partial, {&count}, &final), adtFAILURE);
  EXPECT_EQ(final.uniqueCount(), 9);
  // The local step is INT's, not the counter's: the registry's switch has
  // no case for it.
  testing::internal::CaptureStderr();
  EXPECT_EQ(call(AdtInfo::_countApprox_gather, &partial, {&count, &final}, &final),
            adtINVALID_CALL);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Improper funcId 87\n");
}

TEST_F(Counter, RegistryMakesCounters) {
  EXPECT_FALSE(tarvAdtInfo.isPlaceholder(AdtInfo::_CountApproxAdt));
  baseAdt* v = nullptr;
  ASSERT_EQ(tarvAdtInfo.getInstance(AdtInfo::AttrType(AdtInfo::_CountApproxAdt), v), 0);
  std::unique_ptr<baseAdt> hold(v);
  auto* c = dynamic_cast<CountApproxAdt*>(v);
  ASSERT_NE(c, nullptr);
  EXPECT_FALSE(c->isNull());
  EXPECT_EQ(c->uniqueCount(), 0);
  EXPECT_EQ(c->myType().baseType(), AdtInfo::_CountApproxAdt);
  EXPECT_FALSE(tarvAdtInfo.isHashable(AdtInfo::AttrType(AdtInfo::_CountApproxAdt)));
  for (int i = 0; i < kTypesNotBuiltYetCount; ++i)
    EXPECT_NE(kTypesNotBuiltYet[i], AdtInfo::_CountApproxAdt);
}

}  // namespace
