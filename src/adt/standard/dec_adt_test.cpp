// Tests of DECIMAL: its stored, client, text and display forms at every
// width, the type parameters, comparisons with the numeric types, the index
// key's order, copies, the arithmetic members and result-type rules, the
// aggregate steps, and the switch's decimal cases and conversions reached
// through dispatch.
#include "dec_adt.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "adt_info.h"
#include "adt_key.h"
#include "int256.h"
#include "standard_fixture.h"
#include "string_adt.h"

namespace {
namespace dec_adt_tests {

using T = AdtInfo;
using AttrType = AdtInfo::AttrType;

// d becomes DECIMAL(p, s) holding the value of text.
void set(DecAdt& d, unsigned short p, unsigned short s, const char* text) {
  d.init(p, s);
  AsciiReader r(text);
  EXPECT_EQ(d.adtAsciiToMem(r), 0) << text;
}
// A new DECIMAL(p, s) holding the value of text.
std::unique_ptr<DecAdt> dec(unsigned short p, unsigned short s, const char* text) {
  auto d = std::make_unique<DecAdt>();
  set(*d, p, s, text);
  return d;
}
std::string textOf(DecAdt& d) { return StandardTest::written(d); }
std::string typeOf(const DecAdt& d) {
  return std::to_string(d.getPrecision()) + "," + std::to_string(d.getScale());
}

// The coefficient of a decimal text (its digits, point dropped, signed).
Int256 coefficient(const std::string& text) {
  Int256 c;
  for (char ch : text)
    if (ch >= '0' && ch <= '9') c = c * Int256::of(10) + Int256::of(ch - '0');
  return text[0] == '-' ? -c : c;
}
// Coefficient c at scale s as DECIMAL writes it: s fraction digits, a
// leading 0, a minus sign for a negative value.
std::string decimalText(const Int256& c, unsigned s) {
  std::string digits = c.abs().decimal();
  if (digits.size() <= s) digits.insert(0, s + 1 - digits.size(), '0');
  std::string out;
  if (c.negative()) out.push_back('-');
  out.append(digits, 0, digits.size() - s);
  if (s > 0) out.append(1, '.').append(digits, digits.size() - s, s);
  return out;
}

int fn(AdtInfo::FuncId f, std::vector<baseAdt*> args, baseAdt* result) {
  UdfInput in;
  in.init(nullptr, static_cast<int>(args.size()), args.data(), f);
  UdfServices s;
  return tarvAdtInfo.dispatch(in, result, s);
}

std::string hex(const char* b, int n) {
  static const char* d = "0123456789ABCDEF";
  std::string s;
  for (int i = 0; i < n; ++i) {
    if (i > 0) s += ' ';
    s += d[static_cast<unsigned char>(b[i]) >> 4];
    s += d[static_cast<unsigned char>(b[i]) & 15];
  }
  return s;
}

TEST_F(StandardTest, DecimalStoredAndClientFormsWhateverTheSwapFlag) {
  DecAdt pos, neg;
  set(pos, 5, 2, "123.45");
  set(neg, 5, 2, "-123.45");
  ASSERT_EQ(pos.memToDb(), 0);
  EXPECT_EQ(hex(pos.data(), static_cast<int>(pos.size())), "00 00 30 39");
  char buf[16];
  int len = 0;
  ASSERT_EQ(neg.memToDb(buf, len), 0);
  EXPECT_EQ(hex(buf, len), "FF FF CF C7");
  // The same bytes read back whatever the sender's byte order.
  for (uint16_t flag : {0, 1}) {
    DecAdt back;
    back.init(5, 2);
    int n = 4;
    ASSERT_EQ(back.deLinearize(flag, buf, n, false), 0);
    EXPECT_EQ(textOf(back), "-123.45");
  }
  // The width follows the precision alone.
  const std::pair<unsigned short, int> kWidths[] = {{1, 4},   {9, 4},   {10, 8},  {18, 8},
                                                    {19, 12}, {27, 12}, {28, 16}, {36, 16}};
  for (const auto& [p, n] : kWidths) {
    SCOPED_TRACE(p);
    DecAdt d;
    set(d, p, 0, "-1");
    int size = 0;
    float f = 0;
    ASSERT_EQ(d.memToDb(buf, len), 0);
    EXPECT_EQ(len, n);
    EXPECT_EQ(hex(buf, len),
              hex("\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF", n));
    d.estDbSize(size);
    EXPECT_EQ(size, n);
    d.estSize("123", 3, size);
    EXPECT_EQ(size, n);
    d.getInternalSize(f);
    EXPECT_EQ(f, n);
    DecAdt back;
    back.init(p, 0);
    int m = n;
    ASSERT_EQ(back.dbToMem(buf, m, false), 0);
    EXPECT_EQ(textOf(back), "-1");
  }
  // A length other than the type's width is corrupt data; nothing changes.
  DecAdt wide;
  set(wide, 10, 2, "7.00");
  for (int bad : {4, 0, 12, 16}) {
    em.Reset();
    int n = bad;
    EXPECT_EQ(wide.dbToMem(buf, n, false), adtCORRUPT_ADT_DATA);
    EXPECT_EQ(em.GetUserErrorCode(), -8006);
    n = bad;
    EXPECT_EQ(wide.deLinearize(1, buf, n, false), adtCORRUPT_ADT_DATA);
    EXPECT_EQ(textOf(wide), "7.00");
  }
}

// A coefficient wider than the stored width is refused, never stored cut:
// a conversion that overflowed may leave one in the value.
TEST_F(StandardTest, DecimalStoredFormRefusesACoefficientItCannotHold) {
  DecAdt big, narrow;
  set(big, 36, 0, "1000000000000000000000000000000");
  narrow.init(5, 0);
  ASSERT_EQ(narrow.copy(big), 0);  // only converts: the flag is set
  EXPECT_NE(Dec128::getErrFlg(), 0);
  char buf[16];
  int len = 0;
  em.Reset();
  EXPECT_EQ(narrow.memToDb(buf, len), adtNUMERIC_OVERFLOW);
  EXPECT_EQ(narrow.memToDb(), adtNUMERIC_OVERFLOW);
  // A value beyond its precision that fits the width is stored exactly.
  DecAdt wideish, five;
  set(wideish, 10, 0, "123456");
  five.init(5, 0);
  five.copy(wideish);
  ASSERT_EQ(five.memToDb(buf, len), 0);
  EXPECT_EQ(hex(buf, len), "00 01 E2 40");
}

TEST_F(StandardTest, DecimalTextAndDisplayForms) {
  DecAdt five, seventy, small;
  set(five, 10, 2, "5");
  set(seventy, 10, 0, "70");
  set(small, 10, 3, "-0.05");
  EXPECT_EQ(textOf(five), "5.00");
  EXPECT_EQ(textOf(seventy), "70");
  EXPECT_EQ(textOf(small), "-0.050");
  // Surplus fraction digits are cut; a literal beyond the precision fails.
  DecAdt cut;
  set(cut, 5, 2, "123.456");
  EXPECT_EQ(textOf(cut), "123.45");
  DecAdt tooBig;
  tooBig.init(5, 2);
  AsciiReader r("1234.5");
  em.Reset();
  EXPECT_EQ(tooBig.adtAsciiToMem(r), adtBAD_DECIMAL);
  // A value without a type yet takes the literal's.
  DecAdt untyped;
  AsciiReader r2("-12.345");
  ASSERT_EQ(untyped.adtAsciiToMem(r2), 0);
  EXPECT_EQ(textOf(untyped), "-12.345");
  // A literal without digits is 0; an untyped value takes a type the
  // registry can make again, a typed one keeps its own.
  for (const char* text : {".", "-", "+.", "-.", ""}) {
    SCOPED_TRACE(text);
    for (const bool typed : {false, true}) {
      DecAdt d;
      if (typed) d.init(7, 3);
      AsciiReader in(text);
      ASSERT_EQ(d.adtAsciiToMem(in), 0);
      EXPECT_TRUE(d.getVal().isZero());
      EXPECT_EQ(d.getVal().getPrecision(), typed ? 7 : 1);
      EXPECT_EQ(d.getVal().getScale(), typed ? 3 : 0);
      baseAdt* again = nullptr;
      EXPECT_EQ(tarvAdtInfo.getInstance(d.myType(), again), 0);
      delete again;
    }
  }

  DecAdt v;
  set(v, 5, 2, "123.45");
  char buf[8];
  std::memset(buf, 'z', sizeof buf);
  ASSERT_EQ(v.memToPGStr(buf, 7, false), 0);
  EXPECT_STREQ(buf, "123.45");
  std::memset(buf, 'z', sizeof buf);
  em.Reset();
  EXPECT_EQ(v.memToPGStr(buf, 6, false), adtPGSTR_BUF_OVERFLOW);
  EXPECT_EQ(em.GetUserErrorCode(), -8014);
  EXPECT_EQ(std::string(buf, 8), "zzzzzzzz") << "a half-written buffer";
  EXPECT_EQ(v.memToTVStr(buf, 6, nullptr, false), adtPGSTR_BUF_OVERFLOW);
  ASSERT_EQ(v.memToTVStr(buf, 8, nullptr, false), 0);
  EXPECT_STREQ(buf, "123.45");
  // The widest value of the widest type.
  DecAdt widest;
  set(widest, 36, 36, "-0.999999999999999999999999999999999999");
  char wide[64];
  ASSERT_EQ(widest.memToPGStr(wide, sizeof wide, false), 0);
  EXPECT_STREQ(wide, "-0.999999999999999999999999999999999999");

  testing::internal::CaptureStdout();
  v.print("d");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "d: 123.450000\n");
}

TEST_F(StandardTest, DecimalTypeParameters) {
  DecAdt d;
  set(d, 10, 2, "1.5");
  StringArray p;
  ASSERT_EQ(d.getParams(p), 0);
  ASSERT_EQ(p.GetCount(), 2);
  EXPECT_STREQ(p[0], "10");
  EXPECT_STREQ(p[1], "2");
  EXPECT_TRUE(d.myType().isParameterized());
  EXPECT_EQ(d.myType().deep_eq(AttrType(T::_DecAdt, p)), 1);
  DecAdt untyped;
  ASSERT_EQ(untyped.getParams(p), 0);
  EXPECT_EQ(p.GetCount(), 0);
  EXPECT_FALSE(untyped.myType().isParameterized());
  EXPECT_EQ(untyped.myType(), T::_DecAdt);

  struct Case {
    std::vector<const char*> params;
    int rc;
    const char* type;  // after the call
  };
  const Case cases[] = {
      {{"12", "4"}, 0, "12,4"},
      {{"7"}, 0, "7,0"},  // DECIMAL(p) has scale 0
      {{"36", "36"}, 0, "36,36"},
      {{"1", "0"}, 0, "1,0"},
      {{}, 0, "10,2"},  // nothing to set
      {{"0", "0"}, adtBAD_PARAMS, "10,2"},
      {{"37", "2"}, adtBAD_PARAMS, "10,2"},
      {{"5", "6"}, adtBAD_PARAMS, "10,2"},
      {{"-1", "0"}, adtBAD_PARAMS, "10,2"},
      {{"5", "x"}, adtBAD_PARAMS, "10,2"},
      {{"5x", "1"}, adtBAD_PARAMS, "10,2"},
      {{"", "1"}, adtBAD_PARAMS, "10,2"},
      {{"99999999999999999999", "0"}, adtBAD_PARAMS, "10,2"},
      {{"5", "2", "1"}, adtBAD_PARAMS, "10,2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    DecAdt v;
    set(v, 10, 2, "3.25");
    StringArray list;
    list.SetSize(static_cast<int32_t>(c.params.size()));
    for (size_t i = 0; i < c.params.size(); ++i) list[static_cast<int32_t>(i)] = c.params[i];
    em.Reset();
    EXPECT_EQ(v.setParams(list), c.rc);
    EXPECT_EQ(typeOf(v), c.type);
    if (c.rc != 0) {
      EXPECT_EQ(em.GetUserErrorCode(), -8037);
      EXPECT_EQ(textOf(v), "3.25");
    } else if (!c.params.empty()) {
      EXPECT_TRUE(v.getVal().isZero()) << "a new type starts at 0";
    }
  }

  // The registry makes DECIMAL values with their parameters, and sizes them.
  std::unique_ptr<baseAdt> v;
  baseAdt* raw = nullptr;
  ASSERT_EQ(tarvAdtInfo.getInstance(AttrType(T::_DecAdt, StringArray("[2][2]20[1]3")), raw), 0);
  v.reset(raw);
  EXPECT_EQ(typeOf(static_cast<DecAdt&>(*v)), "20,3");
  EXPECT_EQ(tarvAdtInfo.adtSize[AttrType(T::_DecAdt, StringArray("[2][2]20[1]3"))], 12);
  em.Reset();
  raw = nullptr;
  EXPECT_EQ(tarvAdtInfo.getInstance(AttrType(T::_DecAdt, StringArray("[2][2]40[1]2")), raw),
            adtBAD_PARAMS);
  delete raw;
}

TEST_F(StandardTest, DecimalIndexTypeAndKeysInNumericOrder) {
  char buf[8];
  // One key width whatever the precision, the prototype's (which the
  // catalog asks for an index's type) included.
  ASSERT_EQ(dec(9, 2, "1")->getIndexType(buf, 4), 0);
  EXPECT_STREQ(buf, "b16");
  ASSERT_EQ(dec(36, 0, "1")->getIndexType(buf, 4), 0);
  EXPECT_STREQ(buf, "b16");
  ASSERT_EQ(tarvAdtInfo.getIndexType(AttrType(T::_DecAdt), buf, 4), 0);
  EXPECT_STREQ(buf, "b16");
  std::memset(buf, 'z', sizeof buf);
  em.Reset();
  EXPECT_EQ(dec(9, 2, "1")->getIndexType(buf, 3), adtFAILURE);
  EXPECT_EQ(buf[0], 'z');

  // Keys compare as unsigned bytes in the order of the numbers, negatives
  // first, at every width.
  for (unsigned short p : {5, 12, 20, 36}) {
    SCOPED_TRACE(p);
    const char* kAscending[] = {"-999.99", "-100", "-1", "-0.01", "0", "0.01", "1", "2", "999.99"};
    std::vector<std::string> keys;
    for (const char* t : kAscending) {
      DecAdt d;
      set(d, p, 2, t);
      AdtKey k;
      ASSERT_EQ(d.indexKey(k), 0);
      EXPECT_EQ(k.getType(), AdtKey::_IntKey);
      EXPECT_TRUE(k.ownsValue());
      EXPECT_EQ(k.getLen(), 16);
      keys.emplace_back(k.getValue(), static_cast<size_t>(k.getLen()));
    }
    for (size_t i = 1; i < keys.size(); ++i)
      EXPECT_LT(std::memcmp(keys[i - 1].data(), keys[i].data(), keys[i].size()), 0)
          << kAscending[i - 1] << " vs " << kAscending[i];
  }
  // The stored form keeps its sign bit; only the key flips it.
  DecAdt minusOne;
  set(minusOne, 5, 2, "-1.00");
  AdtKey k;
  minusOne.indexKey(k);
  EXPECT_EQ(hex(k.getValue(), k.getLen()), "7F FF FF FF FF FF FF FF FF FF FF FF FF FF FF 9C");
  minusOne.memToDb();
  EXPECT_EQ(hex(minusOne.data(), 4), "FF FF FF 9C");
}

TEST_F(StandardTest, EqualDecimalsKeyAndHashAlikeWhateverTheirTypes) {
  auto keyOf = [](DecAdt& d, bool hash) {
    AdtKey k;
    EXPECT_EQ(hash ? d.hashKey(k) : d.indexKey(k), 0);
    return std::string(k.getValue(), static_cast<size_t>(k.getLen()));
  };
  // Equal values: one index key at one scale whatever the precision, one
  // hash key whatever the precision and scale.
  const struct {
    unsigned short p, s;
    const char* text;
  } equal[][4] = {
      {{5, 2, "1.00"}, {20, 2, "1.00"}, {36, 2, "1.00"}, {9, 2, "1"}},
      {{3, 0, "-7"}, {30, 0, "-7"}, {12, 6, "-7"}, {20, 1, "-7.0"}},
      {{4, 4, "0"}, {36, 0, "0"}, {1, 0, "-0"}, {20, 10, "0"}},
      {{36, 18, "123.450"}, {10, 3, "123.45"}, {6, 2, "123.45"}, {36, 30, "123.45"}},
  };
  for (const auto& group : equal) {
    SCOPED_TRACE(group[0].text);
    auto first = dec(group[0].p, group[0].s, group[0].text);
    for (const auto& e : group) {
      auto d = dec(e.p, e.s, e.text);
      SCOPED_TRACE(typeOf(*d));
      EXPECT_TRUE(d->equal(*first));
      EXPECT_EQ(keyOf(*d, true), keyOf(*first, true));
      if (e.s == group[0].s) {
        EXPECT_EQ(keyOf(*d, false), keyOf(*first, false));
      }
    }
  }
  // Values that differ hash apart.
  auto a = dec(10, 2, "1.00"), b = dec(10, 2, "1.01"), c = dec(10, 3, "1.001"),
       d = dec(10, 0, "10"), e = dec(10, 1, "-1.0");
  std::vector<std::string> hashes;
  for (DecAdt* x : {a.get(), b.get(), c.get(), d.get(), e.get()}) hashes.push_back(keyOf(*x, true));
  for (size_t i = 0; i < hashes.size(); ++i)
    for (size_t j = i + 1; j < hashes.size(); ++j) EXPECT_NE(hashes[i], hashes[j]) << i << j;
}

TEST_F(StandardTest, DecimalComparisons) {
  DecAdt three, threeHalf, minusCent;
  set(three, 5, 2, "3.00");
  set(threeHalf, 5, 2, "3.50");
  set(minusCent, 5, 2, "-0.01");
  Int4Adt i3(3), i0(0);
  Int2Adt s3(3);
  Int1Adt t3(3);
  Int8Adt b3(3);
  for (const baseAdt* v : std::vector<const baseAdt*>{&i3, &s3, &t3, &b3}) {
    EXPECT_TRUE(three.equal(*v));
    EXPECT_FALSE(three.notEqual(*v));
    EXPECT_TRUE(threeHalf.greaterThan(*v));
    EXPECT_TRUE(threeHalf.greaterOrEqual(*v));
    EXPECT_FALSE(threeHalf.lessOrEqual(*v));
  }
  EXPECT_TRUE(minusCent.lessThan(i0));
  EXPECT_TRUE(dec(5, 2, "1.00")->equal((*dec(3, 1, "1.0"))));
  EXPECT_TRUE(dec(5, 2, "1.01")->greaterThan((*dec(3, 1, "1.0"))));
  // Exact where the integer scaled to the decimal's scale needs more than
  // 128 bits.
  Int8Adt e18(1000000000000000000LL);
  EXPECT_TRUE(dec(36, 36, "0.5")->lessThan(e18));
  EXPECT_TRUE(dec(36, 36, "-0.5")->greaterThan(Int8Adt(-1000000000000000000LL)));
  // REAL: as doubles, without REAL's tolerance.
  RealAdt r125(1.25), r12500001(1.2500001), nan(std::nan(""));
  EXPECT_TRUE(dec(5, 2, "1.25")->equal(r125));
  EXPECT_TRUE(dec(5, 2, "1.25")->lessThan(r12500001));
  EXPECT_FALSE(dec(5, 2, "1.25")->equal(nan));
  EXPECT_TRUE(dec(5, 2, "1.25")->notEqual(nan));
  // BOOL, STRING: in no relation at all.
  BoolAdt yes(true);
  StringAdt one("1");
  DecAdt d1;
  set(d1, 5, 0, "1");
  for (const baseAdt* v : std::vector<const baseAdt*>{&yes, &one}) {
    EXPECT_FALSE(d1.equal(*v) || d1.notEqual(*v) || d1.lessThan(*v) || d1.lessOrEqual(*v) ||
                 d1.greaterThan(*v) || d1.greaterOrEqual(*v));
  }
  int c = 9;
  ASSERT_EQ(three.compare(threeHalf, c), 0);
  EXPECT_EQ(c, -1);
  ASSERT_EQ(threeHalf.compare(three, c), 0);
  EXPECT_EQ(c, 1);
  em.Reset();
  c = 9;
  EXPECT_EQ(three.compare(i3, c), adtFAILURE);
  EXPECT_EQ(c, 9);
}

TEST_F(StandardTest, DecimalCopyCloneAndPrototype) {
  DecAdt src, dst;
  set(src, 5, 3, "1.239");
  dst.init(5, 2);
  dst.setNullFlag(true);
  ASSERT_EQ(dst.copy(src), 0);
  EXPECT_EQ(textOf(dst), "1.23");
  EXPECT_TRUE(dst.isNull()) << "the null flag is not copied";
  Int4Adt i(4);
  em.Reset();
  EXPECT_EQ(dst.copy(i), adtFAILURE);
  EXPECT_EQ(textOf(dst), "1.23");

  std::unique_ptr<baseAdt> c(src.clone());
  DecAdt& cd = static_cast<DecAdt&>(*c);
  EXPECT_EQ(typeOf(cd), "5,3");
  EXPECT_EQ(textOf(cd), "1.239");
  EXPECT_FALSE(cd.isNull());
  std::unique_ptr<baseAdt> proto(src.dupBaseType());
  EXPECT_FALSE(static_cast<DecAdt&>(*proto).hasType());
  EXPECT_EQ(DecAdt(-12345).getPrecision(), 5);
  DecAdt fromInt(-12345);
  EXPECT_EQ(textOf(fromInt), "-12345");
}

TEST_F(StandardTest, DecimalMembersAndResultTypes) {
  DecAdt a, b, r;
  set(a, 5, 2, "123.45");
  set(b, 4, 1, "1.5");
  r.init(6, 2);
  ASSERT_EQ(a.plus(b, r), 0);
  EXPECT_EQ(textOf(r), "124.95");
  r.init(4, 2);
  EXPECT_EQ(a.plus(b, r), adtNUMERIC_OVERFLOW);
  EXPECT_EQ(textOf(r), "124.95") << "the converted value is left";
  r.init(12, 2);
  ASSERT_EQ(dec(5, 2, "5.00")->minus((*dec(5, 2, "0.00")), r), 0);
  EXPECT_EQ(textOf(r), "5.00");
  ASSERT_EQ(dec(5, 2, "1.00")->div((*dec(5, 2, "3.00")), r), 0);
  EXPECT_EQ(textOf(r), "0.33");
  ASSERT_EQ(dec(5, 2, "-1.50")->mult((*dec(5, 2, "2.00")), r), 0);
  EXPECT_EQ(textOf(r), "-3.00");
  em.Reset();
  EXPECT_EQ(dec(5, 2, "1.00")->div((*dec(5, 2, "0.00")), r), adtDIVIDE_BY_ZERO);
  EXPECT_EQ(em.GetUserErrorCode(), -8009);
  EXPECT_EQ(textOf(r), "-3.00");

  struct Case {
    const char* name;
    unsigned short p1, s1, p2, s2;
    const char* want;
  };
  const Case cases[] = {
      {"plus", 5, 2, 4, 1, "6,2"},     {"mult", 5, 2, 4, 1, "9,3"},
      {"div", 10, 2, 10, 2, "12,2"},   {"plus", 36, 36, 36, 36, "36,36"},
      {"plus", 10, 2, 8, 4, "13,4"},   {"mult", 20, 10, 20, 10, "36,20"},
      {"div", 30, 30, 30, 2, "32,30"}, {"div", 35, 20, 30, 10, "36,20"},
      {"uplus", 36, 3, 0, 0, "36,3"},  {"uplus", 5, 2, 0, 0, "6,2"},
      {"sum", 5, 2, 0, 0, "36,2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.name << " " << c.p1 << "," << c.s1);
    DecAdt x, y, res;
    set(res, 3, 0, "7");
    x.init(c.p1, c.s1);
    y.init(c.p2, c.s2);
    const std::string n = c.name;
    if (n == "plus") x.rtypePlus(y, res);
    if (n == "mult") x.rtypeMult(y, res);
    if (n == "div") x.rtypeDiv(y, res);
    if (n == "uplus") x.rtypeUPlus(res);
    if (n == "sum") x.rtypeSum(res);
    EXPECT_EQ(typeOf(res), c.want);
    EXPECT_TRUE(res.getVal().isZero());
  }
}

// The steps of MIN, MAX, SUM and AVG over DECIMAL, as an aggregate calls
// them: the input value is the self, the INT count and the accumulator are
// arguments 0 and 1.
struct Step {
  Int4Adt count{0};
  DecAdt acc;
  int run(AdtInfo::FuncId f, DecAdt& v, Int4Adt* weight = nullptr) {
    return weight != nullptr ? StandardTest::call(f, v, {&count, &acc, weight})
                             : StandardTest::call(f, v, {&count, &acc});
  }
};

TEST_F(StandardTest, DecimalAggregateSteps) {
  std::vector<std::unique_ptr<DecAdt>> in;
  for (const char* t : {"2.50", "1.25", "3.00"}) in.push_back(dec(5, 2, t));
  Step min, max, sum;
  min.acc.init(5, 2);
  max.acc.init(5, 2);
  sum.acc.init(36, 2);
  for (auto& v : in) {
    ASSERT_EQ(min.run(T::_min_agg_dec, *v), 0);
    ASSERT_EQ(max.run(T::_max_agg_dec, *v), 0);
  }
  EXPECT_EQ(textOf(min.acc), "1.25");
  EXPECT_EQ(min.count.getIntVal(), 1);
  EXPECT_EQ(textOf(max.acc), "3.00");
  ASSERT_EQ(sum.run(T::_sum_agg_dec, *in[1]), 0);
  ASSERT_EQ(sum.run(T::_sum_agg_dec, *in[0]), 0);
  EXPECT_EQ(textOf(sum.acc), "3.75");
  EXPECT_EQ(sum.count.getIntVal(), 2);

  // AVG's steps keep the exact sum and the count; the mean is taken once.
  Step avg;
  avg.acc.init(36, 2);
  for (const char* t : {"1.00", "2.00", "2.00"}) {
    DecAdt v;
    set(v, 5, 2, t);
    ASSERT_EQ(avg.run(T::_avg_agg_dec, v), 0);
  }
  EXPECT_EQ(textOf(avg.acc), "5.00");
  EXPECT_EQ(avg.count.getIntVal(), 3);
  {
    DecAdt mean;
    mean.init(36, 2);
    mean.copy(avg.acc);
    ASSERT_EQ(mean.averageOfSum(avg.count), 0);
    EXPECT_EQ(textOf(mean), "1.66");  // truncated
  }
  // Merging a partial state of 4 rows, its sum 12.00: 17.00 / 7.
  DecAdt part;
  set(part, 36, 2, "12.00");
  Int4Adt four(4);
  ASSERT_EQ(avg.run(T::_avg_agg_dec, part, &four), 0);
  EXPECT_EQ(textOf(avg.acc), "17.00");
  EXPECT_EQ(avg.count.getIntVal(), 7);
  // A weight taking the count to 0 changes nothing.
  Int4Adt minusSeven(-7);
  em.Reset();
  EXPECT_EQ(avg.run(T::_avg_agg_dec, part, &minusSeven), adtDIVIDE_BY_ZERO);
  EXPECT_EQ(em.GetUserErrorCode(), -8009);
  EXPECT_EQ(textOf(avg.acc), "17.00");
  EXPECT_EQ(avg.count.getIntVal(), 7);
  ASSERT_EQ(avg.acc.averageOfSum(avg.count), 0);
  EXPECT_EQ(textOf(avg.acc), "2.42");
  // The mean of no value is refused, the sum kept.
  Int4Adt zero(0);
  set(part, 36, 2, "-3.50");
  em.Reset();
  EXPECT_EQ(part.averageOfSum(zero), adtDIVIDE_BY_ZERO);
  EXPECT_EQ(textOf(part), "-3.50");
}

// AVG over DECIMAL folded row by row, or in partial states merged by their
// counts, gives the exact mean truncated toward zero at the result's scale,
// as the type's division does; a running mean truncated at every row would
// drift (200 rows of cents: 48.41 where the mean is 48.79).
TEST_F(StandardTest, DecimalAverageIsTheExactMeanInOneOrTwoPhases) {
  std::mt19937_64 rng(200);
  struct Case {
    unsigned short p, s;
    int rows;
    int partials;  // 0: one phase
  } cases[] = {{10, 2, 200, 0},  {10, 2, 200, 3}, {5, 2, 7, 0},   {20, 6, 1000, 0},
               {20, 6, 1000, 7}, {26, 4, 300, 2}, {36, 0, 50, 5}, {12, 12, 99, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.p) + "," + std::to_string(c.s) + " x " + std::to_string(c.rows) +
                 " in " + std::to_string(c.partials));
    std::vector<std::string> texts;
    Int256 sum;
    for (int i = 0; i < c.rows; ++i) {
      std::string t = rng() % 3 == 0 ? "-" : "";
      // Mostly short values, some of the column's full width (short of 36
      // digits, so that the sum of 50 fits).
      const int room = std::min(c.p - c.s, 34 - c.s);
      const int whole = rng() % 5 == 0 ? room : std::min<int>(room, static_cast<int>(rng() % 4));
      for (int k = 0; k < whole; ++k) t.push_back(static_cast<char>('0' + rng() % 10));
      if (whole == 0) t.push_back('0');
      if (c.s > 0) t.push_back('.');
      for (int k = 0; k < c.s; ++k) t.push_back(static_cast<char>('0' + rng() % 10));
      texts.push_back(t);
      sum = sum + coefficient(t);
    }
    const Int256 mean = sum / Int256::of(c.rows);
    DecAdt prototype, type;
    prototype.init(c.p, c.s);
    ASSERT_EQ(prototype.rtypeSum(type), 0);  // AVG's result type
    Step global;
    global.acc.init(type.getPrecision(), type.getScale());
    const int phases = c.partials == 0 ? 1 : c.partials;
    for (int k = 0; k < phases; ++k) {
      Step local;
      local.acc.init(type.getPrecision(), type.getScale());
      Step& into = c.partials == 0 ? global : local;
      for (size_t i = static_cast<size_t>(k); i < texts.size(); i += static_cast<size_t>(phases)) {
        DecAdt v;
        set(v, c.p, c.s, texts[i].c_str());
        ASSERT_EQ(into.run(T::_avg_agg_dec, v), 0) << internal();
      }
      if (c.partials == 0) break;
      // The partial travels as its stored form and its count.
      char bytes[16];
      int len = 0;
      ASSERT_EQ(local.acc.memToDb(bytes, len), 0);
      DecAdt shipped;
      shipped.init(type.getPrecision(), type.getScale());
      ASSERT_EQ(shipped.dbToMem(bytes, len, false), 0);
      ASSERT_EQ(global.run(T::_avg_agg_dec, shipped, &local.count), 0) << internal();
    }
    EXPECT_EQ(global.count.getIntVal(), c.rows);
    ASSERT_EQ(global.acc.averageOfSum(global.count), 0) << internal();
    EXPECT_EQ(textOf(global.acc), decimalText(mean, c.s));
  }
}

TEST_F(StandardTest, DecimalAverageOfASumBeyondItsTypeOverflowsAndKeepsItsState) {
  // The state is a sum of 36 digits: values of 36 digits can leave it.
  const char* kValue = "1000000000000000000000000000000000.00";  // 10^33
  Step avg;
  avg.acc.init(36, 2);
  DecAdt v;
  set(v, 36, 2, kValue);
  for (int i = 0; i < 9; ++i) ASSERT_EQ(avg.run(T::_avg_agg_dec, v), 0) << internal();
  EXPECT_EQ(textOf(avg.acc), "9000000000000000000000000000000000.00");
  // 10^34 needs 37 digits.
  em.Reset();
  EXPECT_EQ(avg.run(T::_avg_agg_dec, v), adtNUMERIC_OVERFLOW);
  EXPECT_EQ(em.GetUserErrorCode(), -8008);
  EXPECT_EQ(avg.count.getIntVal(), 9);
  EXPECT_EQ(textOf(avg.acc), "9000000000000000000000000000000000.00");
  ASSERT_EQ(avg.acc.averageOfSum(avg.count), 0);
  EXPECT_EQ(textOf(avg.acc), kValue);
}

TEST_F(StandardTest, DecimalProductsOverflowOnlyWhenTheResultDoesNotFit) {
  // The coefficients' product may need more than 128 bits; the product in
  // the result's type is what must fit.
  const struct {
    const char *a, *b;
    unsigned short p, s;  // a's and b's type
    unsigned short rp, rs;
    const char* want;  // null: 8, an overflow
  } cases[] = {
      {"1.00000000000000000000", "1.00000000000000000000", 36, 20, 36, 20,
       "1.00000000000000000000"},
      {"-2.50000000000000000000", "4.00000000000000000000", 36, 20, 36, 20,
       "-10.00000000000000000000"},
      // 10^17 * 10 at scale 18: a product of 10^54 at 36 places, 10^18 at 0.
      {"100000000000000000.000000000000000000", "10.000000000000000000", 36, 18, 36, 0,
       "1000000000000000000"},
      // 10^34 - 0.2 + 10^-36: 36 digits with 2 places, 38 with 4.
      {"99999999999999999.999999999999999999", "99999999999999999.999999999999999999", 35, 18, 36,
       2, "9999999999999999999999999999999999.80"},
      {"99999999999999999.999999999999999999", "99999999999999999.999999999999999999", 35, 18, 36,
       4, nullptr},
      {"100000000000000000.000000000000000000", "10.000000000000000000", 36, 18, 18, 0, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " * " + c.b);
    auto a = dec(c.p, c.s, c.a);
    auto b = dec(c.p, c.s, c.b);
    DecAdt r;
    r.init(c.rp, c.rs);
    const int rc = a->mult(*b, r);
    if (c.want == nullptr) {
      EXPECT_EQ(rc, adtNUMERIC_OVERFLOW);
      continue;
    }
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(textOf(r), c.want);
    // The same through the registry's switch.
    DecAdt viaSwitch;
    viaSwitch.init(c.rp, c.rs);
    ASSERT_EQ(fn(T::_dec_multip, {a.get(), b.get()}, &viaSwitch), 0);
    EXPECT_EQ(textOf(viaSwitch), c.want);
  }
}

TEST_F(StandardTest, DecimalStepsChangeAccumulatorAndCountTogetherOrNotAtAll) {
  DecAdt big;
  set(big, 5, 2, "999.99");
  // A sum beyond the accumulator's type.
  Step sum;
  sum.acc.init(5, 2);
  ASSERT_EQ(sum.run(T::_sum_agg_dec, big), 0);
  em.Reset();
  EXPECT_EQ(sum.run(T::_sum_agg_dec, big), adtNUMERIC_OVERFLOW);
  EXPECT_EQ(em.GetUserErrorCode(), -8008);
  EXPECT_EQ(textOf(sum.acc), "999.99");
  EXPECT_EQ(sum.count.getIntVal(), 1);
  // A count at the INT maximum.
  Step full;
  full.acc.init(10, 2);
  full.acc.copy(big);
  full.count.setIntVal(INT32_MAX);
  for (AdtInfo::FuncId f : {T::_sum_agg_dec, T::_avg_agg_dec}) {
    EXPECT_EQ(full.run(f, big), adtNUMERIC_OVERFLOW);
    EXPECT_EQ(textOf(full.acc), "999.99");
    EXPECT_EQ(full.count.getIntVal(), INT32_MAX);
  }
  // MIN into a narrower accumulator than the value.
  Step min;
  min.acc.init(3, 2);
  em.Reset();
  EXPECT_EQ(min.run(T::_min_agg_dec, big), adtNUMERIC_OVERFLOW);
  EXPECT_EQ(min.count.getIntVal(), 0);
  EXPECT_TRUE(min.acc.getVal().isZero());
  // Values of other types are refused, never cast.
  Int4Adt count(0), i(1);
  RealAdt real(1);
  em.Reset();
  EXPECT_EQ(call(T::_sum_agg_dec, big, {&count, &real}), adtFAILURE);
  EXPECT_EQ(call(T::_avg_agg_dec, big, {&count, &sum.acc, &real}), adtFAILURE);
  EXPECT_EQ(call(T::_min_agg_dec, big, {&i}), adtFAILURE);
  EXPECT_EQ(count.getIntVal(), 0);
}

TEST_F(StandardTest, DecimalArithmeticThroughDispatch) {
  DecAdt a, b, r31, r41;
  set(a, 3, 1, "99.9");
  set(b, 3, 1, "0.1");
  r31.init(3, 1);
  r41.init(4, 1);
  em.Reset();
  EXPECT_EQ(fn(T::_dec_plus, {&a, &b}, &r31), adtNUMERIC_OVERFLOW);
  ASSERT_EQ(fn(T::_dec_plus, {&a, &b}, &r41), 0);
  EXPECT_EQ(textOf(r41), "100.0");
  ASSERT_EQ(fn(T::_dec_minus, {&b, &a}, &r41), 0);
  EXPECT_EQ(textOf(r41), "-99.8");
  ASSERT_EQ(fn(T::_dec_unary_minus, {&a}, &r41), 0);
  EXPECT_EQ(textOf(r41), "-99.9");
  ASSERT_EQ(fn(T::_dec_unary_plus, {&b}, &r41), 0);
  EXPECT_EQ(textOf(r41), "0.1");
  // Three fraction digits into a result of scale 2 lose the third.
  DecAdt x, y, r62;
  set(x, 6, 3, "1.239");
  set(y, 6, 3, "2.000");
  r62.init(6, 2);
  ASSERT_EQ(fn(T::_dec_plus, {&x, &y}, &r62), 0);
  EXPECT_EQ(textOf(r62), "3.23");
  ASSERT_EQ(fn(T::_dec_multip, {&x, &y}, &r62), 0);
  EXPECT_EQ(textOf(r62), "2.47");
  ASSERT_EQ(fn(T::_dec_div, {&y, &x}, &r62), 0);
  EXPECT_EQ(textOf(r62), "1.61");
  // Division by a zero, a zero dividend too.
  DecAdt zero;
  set(zero, 6, 3, "0");
  for (DecAdt* dividend : {&x, &zero}) {
    em.Reset();
    EXPECT_EQ(fn(T::_dec_div, {dividend, &zero}, &r62), adtDIVIDE_BY_ZERO);
    EXPECT_NE(user().find("Division by zero evaluating a numeric expression."), std::string::npos)
        << user();
    EXPECT_EQ(textOf(r62), "1.61");
  }
  // Unary minus into a result too narrow.
  DecAdt r21;
  r21.init(2, 1);
  em.Reset();
  EXPECT_EQ(fn(T::_dec_unary_minus, {&a}, &r21), adtNUMERIC_OVERFLOW);
  EXPECT_EQ(em.GetUserErrorCode(), -8008);
  // Operands and results of other types are refused.
  Int4Adt i(1);
  em.Reset();
  EXPECT_EQ(fn(T::_dec_plus, {&a, &i}, &r41), adtFAILURE);
  EXPECT_EQ(fn(T::_dec_plus, {&a, &b}, &i), adtFAILURE);
  EXPECT_EQ(fn(T::_dec_plus, {&i, &i}, &i), adtFAILURE);
  EXPECT_EQ(i.getIntVal(), 1);
}

TEST_F(StandardTest, DecimalResultTypesThroughDispatch) {
  DecAdt a, b, m, agg;
  set(a, 10, 2, "0");
  set(b, 8, 4, "0");
  set(m, 20, 10, "0");
  set(agg, 12, 2, "0");
  struct Case {
    AdtInfo::FuncId f;
    std::vector<baseAdt*> args;
    const char* want;
  };
  Int4Adt i(5);
  const Case cases[] = {
      {T::_dec_plus_rtype, {&a, &b}, "13,4"},    {T::_dec_minus_rtype, {&a, &b}, "13,4"},
      {T::_dec_multip_rtype, {&m, &m}, "36,20"}, {T::_dec_div_rtype, {&a, &b}, "14,4"},
      {T::_dec_unary_plus_rtype, {&a}, "11,2"},  {T::_dec_unary_minus_rtype, {&a}, "11,2"},
      {T::_min_agg_dec_rtype, {&agg}, "13,2"},   {T::_max_agg_dec_rtype, {&agg}, "13,2"},
      {T::_avg_agg_dec_rtype, {&agg}, "36,2"},   {T::_sum_agg_dec_rtype, {&agg}, "36,2"},
      {T::_cvt_int1_dec_rtype, {&i}, "3,0"},     {T::_cvt_int2_dec_rtype, {&i}, "5,0"},
      {T::_cvt_int_dec_rtype, {&i}, "10,0"},     {T::_cvt_int8_dec_rtype, {&i}, "19,0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.f);
    DecAdt r;
    ASSERT_EQ(fn(c.f, c.args, &r), 0);
    EXPECT_EQ(typeOf(r), c.want);
    // A result that already has a type keeps it, and its value.
    DecAdt typed;
    set(typed, 5, 1, "2.5");
    ASSERT_EQ(fn(c.f, c.args, &typed), 0);
    EXPECT_EQ(typeOf(typed), "5,1");
    EXPECT_EQ(textOf(typed), "2.5");
  }
  // DECIMAL into DECIMAL and REAL into DECIMAL have no rule.
  RealAdt real(1);
  for (AdtInfo::FuncId f : {T::_cvt_dec_dec_rtype, T::_cvt_real_dec_rtype}) {
    DecAdt r;
    ASSERT_EQ(fn(f, {f == T::_cvt_dec_dec_rtype ? static_cast<baseAdt*>(&a) : &real}, &r), 0);
    EXPECT_FALSE(r.hasType());
  }
  em.Reset();
  DecAdt r;
  EXPECT_EQ(fn(T::_dec_plus_rtype, {&a, &i}, &r), adtFAILURE);
  EXPECT_EQ(fn(T::_dec_plus_rtype, {&a, &b}, &i), adtFAILURE);
  EXPECT_FALSE(r.hasType());
}

TEST_F(StandardTest, DecimalConversions) {
  // From DECIMAL: the integer part.
  DecAdt d, neg;
  set(d, 5, 2, "123.45");
  set(neg, 5, 2, "-130.99");
  Int4Adt i(0);
  Int1Adt t(0);
  Int2Adt s(0);
  Int8Adt b(0);
  RealAdt r(0);
  ASSERT_EQ(fn(T::_cvt_dec_int, {&d}, &i), 0);
  EXPECT_EQ(i.getIntVal(), 123);
  ASSERT_EQ(fn(T::_cvt_dec_int1, {&d}, &t), 0);
  EXPECT_EQ(t.getIntVal(), 123);
  ASSERT_EQ(fn(T::_cvt_dec_int2, {&neg}, &s), 0);
  EXPECT_EQ(s.getIntVal(), -130);
  ASSERT_EQ(fn(T::_cvt_dec_int8, {&neg}, &b), 0);
  EXPECT_EQ(b.getIntVal(), -130);
  em.Reset();
  EXPECT_EQ(fn(T::_cvt_dec_int1, {&neg}, &t), adtNUMERIC_OVERFLOW);
  EXPECT_EQ(t.getIntVal(), 123);
  // An integer part beyond 64 bits.
  DecAdt huge;
  set(huge, 36, 0, "100000000000000000000000000000");
  for (baseAdt* target : std::vector<baseAdt*>{&i, &b}) {
    em.Reset();
    EXPECT_EQ(fn(target == &i ? T::_cvt_dec_int : T::_cvt_dec_int8, {&huge}, target),
              adtNUMERIC_OVERFLOW);
    EXPECT_EQ(em.GetUserErrorCode(), -8008);
  }
  EXPECT_EQ(i.getIntVal(), 123);
  EXPECT_EQ(b.getIntVal(), -130);
  ASSERT_EQ(fn(T::_cvt_dec_real, {&d}, &r), 0);
  EXPECT_DOUBLE_EQ(r.getRealVal(), 123.45);
  DecAdt r52;
  r52.init(5, 2);
  ASSERT_EQ(fn(T::_cvt_dec_dec, {&d}, &r52), 0);
  EXPECT_EQ(textOf(r52), "123.45");
  DecAdt r31;
  r31.init(3, 1);
  em.Reset();
  EXPECT_EQ(fn(T::_cvt_dec_dec, {&d}, &r31), adtNUMERIC_OVERFLOW);
  EXPECT_EQ(em.GetUserErrorCode(), -8008);

  // Into DECIMAL: the result keeps its scale; an untyped one gets the
  // digits the value needs.
  Int4Adt five(5), thousand(1000);
  DecAdt r102;
  r102.init(10, 2);
  ASSERT_EQ(fn(T::_cvt_int_dec, {&five}, &r102), 0);
  EXPECT_EQ(textOf(r102), "5.00");
  DecAdt r30;
  r30.init(3, 0);
  em.Reset();
  EXPECT_EQ(fn(T::_cvt_int_dec, {&thousand}, &r30), adtNUMERIC_OVERFLOW);
  Int8Adt min(INT64_MIN);
  Int1Adt small(-7);
  Int2Adt mid(-32768);
  DecAdt untyped;
  ASSERT_EQ(fn(T::_cvt_int8_dec, {&min}, &untyped), 0);
  EXPECT_EQ(typeOf(untyped), "19,0");
  EXPECT_EQ(textOf(untyped), "-9223372036854775808");
  ASSERT_EQ(fn(T::_cvt_int1_dec, {&small}, &r102), 0);
  EXPECT_EQ(textOf(r102), "-7.00");
  ASSERT_EQ(fn(T::_cvt_int2_dec, {&mid}, &r102), 0);
  EXPECT_EQ(textOf(r102), "-32768.00");
  // REAL into DECIMAL, NaNs and infinities refused.
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double v;
    int rc;
    const char* want;
  };
  const Case reals[] = {{2.5, 0, "2.50"},
                        {-2.999, 0, "-2.99"},
                        {999.5, 0, "999.50"},
                        {1000.0, adtNUMERIC_OVERFLOW, nullptr},
                        {std::nan(""), adtNUMERIC_OVERFLOW, nullptr},
                        {inf, adtNUMERIC_OVERFLOW, nullptr},
                        {-inf, adtNUMERIC_OVERFLOW, nullptr}};
  for (const Case& c : reals) {
    SCOPED_TRACE(c.v);
    RealAdt a(c.v);
    DecAdt res;
    res.init(5, 2);
    em.Reset();
    EXPECT_EQ(fn(T::_cvt_real_dec, {&a}, &res), c.rc);
    if (c.want != nullptr) {
      EXPECT_EQ(textOf(res), c.want);
    }
  }
  RealAdt third(1.0 / 3), giant(1e300);
  DecAdt free1, free2;
  ASSERT_EQ(fn(T::_cvt_real_dec, {&third}, &free1), 0);
  EXPECT_EQ(typeOf(free1), "36,36");
  EXPECT_EQ(textOf(free1).substr(0, 12), "0.3333333333");
  em.Reset();
  EXPECT_EQ(fn(T::_cvt_real_dec, {&giant}, &free2), adtNUMERIC_OVERFLOW);
  // Values of other types.
  em.Reset();
  EXPECT_EQ(fn(T::_cvt_int_dec, {&small}, &r102), adtFAILURE);
  EXPECT_EQ(fn(T::_cvt_dec_int, {&d}, &t), adtFAILURE);
  EXPECT_EQ(fn(T::_cvt_dec_real, {&d}, &i), adtFAILURE);
  EXPECT_EQ(textOf(r102), "-32768.00");
}

}  // namespace dec_adt_tests
}  // namespace
