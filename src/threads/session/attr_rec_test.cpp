// The session layer's catalog records: defaults, copyAttrRec, key bounds,
// partitionings and load counts.
#include "attr_rec.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>

#include "catalog.h"
#include "extent_rec.h"
#include "valise.h"

namespace {

// A record whose scalar fields all differ from a new record's defaults, so a field that
// copyAttrRec forgets shows up as a default in the target.
AttrRec sample() {
  AttrRec a;
  std::strcpy(a.name, "SALARY");
  a.length = 4;
  a.type = AdtInfo::AttrType(AdtInfo::_Int4Adt);
  a.isNotNull = true;
  a.offset = 12;
  a.attrId = 3;
  a.extentId = 1007;
  std::strcpy(a.idx.name, "EMP_SALARY");
  a.idx.clustered = true;
  a.idx.isUnique = true;
  a.idx.type = IndexRec::BtreeIndex;
  a.idx.universe = TarvRectangle(1, 2, 3, 4);
  // The two bounds have different kinds, so a copy has to carry the kind along with the bytes.
  a.idx.minValue.Set(-5);
  a.idx.maxValue.Set(9.5);
  a.idx.numUniqKeys = 40;
  a.status = 7;
  a.tid = tid_t(5, 6);
  a.rid = rid_t(lpid_t(vid_t(2), 3, 4), 5);
  return a;
}

TEST(AttrRecord, NewRecordHasTheUnknownMarks) {
  const AttrRec a;
  EXPECT_STREQ(a.name, "");
  EXPECT_EQ(a.length, -1);
  EXPECT_EQ(a.type.baseType(), AdtInfo::_dummyAdt);
  EXPECT_FALSE(a.isNotNull);
  EXPECT_EQ(a.offset, -1);
  EXPECT_EQ(a.attrId, 0u);
  EXPECT_EQ(a.extentId, 0xFFFFFFFFu);
  EXPECT_EQ(a.status, 0);
  EXPECT_EQ(a.tid, tid_t());
  EXPECT_EQ(a.rid, rid_t());
  EXPECT_STREQ(a.idxName(), "");
  EXPECT_EQ(a.idx.type, IndexRec::NoIndex);
  EXPECT_FALSE(a.idx.clustered || a.idx.isUnique);
  EXPECT_EQ(a.idx.universe.dimension(), 2);
  EXPECT_EQ(a.idx.minValue.kind, MinMaxVal::eInteger);
  EXPECT_EQ(a.idx.minValue.GetInt(), 0);
  EXPECT_STREQ(a.idx.maxValue.buf, "");
  EXPECT_EQ(a.idx.numUniqKeys, 0);
}

TEST(AttrRecord, CopyTakesAllButTheMessageFields) {
  const AttrRec src = sample();
  AttrRec dst;
  // These differ from the sample's 7, (5, 6) and its rid, so copying any of them by mistake would
  // be seen below.
  dst.status = 1;
  dst.tid = tid_t(8, 9);
  dst.rid = rid_t(lpid_t(vid_t(7), 7, 7), 7);
  dst.copyAttrRec(src);
  EXPECT_STREQ(dst.name, "SALARY");
  EXPECT_EQ(dst.length, 4);
  EXPECT_EQ(dst.type.baseType(), AdtInfo::_Int4Adt);
  EXPECT_TRUE(dst.isNotNull);
  EXPECT_EQ(dst.offset, 12);
  EXPECT_EQ(dst.getAttrId(), 3u);
  EXPECT_EQ(dst.getExtentId(), 1007u);
  EXPECT_STREQ(dst.idxName(), "EMP_SALARY");
  EXPECT_TRUE(dst.idx.clustered);
  EXPECT_TRUE(dst.idx.isUnique);
  EXPECT_EQ(dst.idx.myType(), IndexRec::BtreeIndex);
  EXPECT_EQ(dst.idx.universe.xhi(), 3);
  EXPECT_EQ(dst.idx.minValue.GetInt(), -5);
  EXPECT_EQ(dst.idx.maxValue.kind, MinMaxVal::eDouble);
  EXPECT_EQ(dst.idx.maxValue.GetDouble(), 9.5);
  EXPECT_EQ(dst.idx.numUniqKeys, 40);
  // The message fields are the target's own.
  EXPECT_EQ(dst.status, 1);
  EXPECT_EQ(dst.tid, tid_t(8, 9));
  EXPECT_EQ(dst.rid, rid_t(lpid_t(vid_t(7), 7, 7), 7));
}

TEST(AttrRecord, CopyOntoItselfChangesNothing) {
  AttrRec a = sample();
  a.copyAttrRec(a);
  // A second, untouched sample is the reference, because a itself may have been altered by the
  // copy.
  const AttrRec b = sample();
  EXPECT_STREQ(a.name, b.name);
  EXPECT_EQ(a.type.baseType(), b.type.baseType());
  EXPECT_STREQ(a.idx.name, b.idx.name);
  EXPECT_EQ(a.idx.maxValue, b.idx.maxValue);
  EXPECT_EQ(a.offset, b.offset);
  EXPECT_EQ(a.status, b.status);
}

TEST(MinMaxValue, KindFollowsTheLastSet) {
  MinMaxVal m;
  m.Set(7);
  EXPECT_EQ(m.kind, MinMaxVal::eInteger);
  EXPECT_EQ(m.GetInt(), 7);
  EXPECT_EQ(m.GetDouble(), 7.0);
  m.Set(2.5);
  EXPECT_EQ(m.kind, MinMaxVal::eDouble);
  EXPECT_EQ(m.GetDouble(), 2.5);
  // The conversion to int drops the fraction instead of rounding it.
  EXPECT_EQ(m.GetInt(), 2);
  EXPECT_STREQ(m.buf, "") << "Set of a number leaves the text";
  m = -3;
  EXPECT_EQ(m.kind, MinMaxVal::eInteger);
  EXPECT_EQ(m.GetInt(), -3);
  // The literal's type picks the overload: -3 above went to the int assignment, 0.25 goes to the
  // double one.
  m = 0.25;
  EXPECT_EQ(m.kind, MinMaxVal::eDouble);
}

TEST(MinMaxValue, TextIsReadAsItsKind) {
  struct Case {
    const char* text;
    MinMaxVal::Kind kind;
    double value;
  };
  // "1e3" is a double because the integer parse stops at the e, after which the floating-point
  // parse reads all of it as 1000. "3000000000" is whole but above INT32_MAX. "12x" fails as an
  // integer, and the floating-point parse then takes its leading 12.
  const Case cases[] = {{"42", MinMaxVal::eInteger, 42},         {"-7", MinMaxVal::eInteger, -7},
                        {"2.5", MinMaxVal::eDouble, 2.5},        {"1e3", MinMaxVal::eDouble, 1000},
                        {"3000000000", MinMaxVal::eDouble, 3e9}, {"", MinMaxVal::eDouble, 0},
                        {"12x", MinMaxVal::eDouble, 12}};
  for (const Case& c : cases) {
    const MinMaxVal m(c.text);
    EXPECT_EQ(m.kind, c.kind) << c.text;
    // GetDouble serves both kinds here, since it converts an integer value.
    EXPECT_EQ(m.GetDouble(), c.value) << c.text;
    EXPECT_STREQ(m.buf, c.text);
  }
  MinMaxVal k;
  // Naming the kind skips the choice made from the text, so a number too large for an int stays an
  // integer and is held at the limit.
  k.Set(MinMaxVal::eInteger, "99999999999");  // clamped, never wrapped
  EXPECT_EQ(k.GetInt(), INT32_MAX);
  // Longer than buf, so 29 characters and the NUL are kept.
  const std::string longText(100, '9');
  k.Set(MinMaxVal::eDouble, longText.c_str());
  EXPECT_EQ(std::strlen(k.buf), MinMaxVal::buf_size - 1u);
  MinMaxVal s;
  s.Set(-12);
  EXPECT_STREQ(s.GetString(), "-12");
  // 0.5 is exact in binary and prints short; 0.1 would come out as 0.10000000000000001 with the
  // seventeen digits GetString asks for.
  s.Set(0.5);
  EXPECT_STREQ(s.GetString(), "0.5");
}

TEST(MinMaxValue, EqualMeansSameKindAndValue) {
  MinMaxVal a, b;
  // Both read as 3.0 through GetDouble, so only the comparison of kinds can tell them apart.
  a.Set(3);
  b.Set(3.0);
  EXPECT_FALSE(a == b);
  b.Set(3);
  EXPECT_TRUE(a == b);
  a.Set(1.5);
  b.Set(1.5);
  EXPECT_TRUE(a == b);
}

TEST(PartRecord, NullRecordAndNames) {
  const PartRec& n = PartRec::null;
  EXPECT_EQ(n.partStrategy, tarv_op_t::SELF);
  EXPECT_STREQ(n.partAttrName, "");
  EXPECT_EQ(n.numParts, 0);
  EXPECT_EQ(n.partMap.node_count(), 64);
  EXPECT_EQ(n.partMap.node_set_count(), 0);
  EXPECT_EQ(n.vdId, 0);
  PartRec copy(n);  // deep: changing the copy leaves the constant
  copy.partMap.init(2);
  EXPECT_EQ(PartRec::null.partMap.node_count(), 64);

  PartRec r(tarv_op_t::HASH, "EMPNO");
  EXPECT_EQ(r.partStrategy, tarv_op_t::HASH);
  EXPECT_STREQ(r.partAttrName, "EMPNO");
  // The longest name that fits: name_size - 1 characters leave one byte for the NUL. One more
  // character is refused below.
  const std::string longest(PartRec::name_size - 1, 'a');
  EXPECT_TRUE(r.init(longest.c_str()));
  EXPECT_EQ(std::string(r.partAttrName), longest);
  // A name that does not fit is refused, not cut.
  EXPECT_FALSE(r.init(tarv_op_t::RR, (longest + "b").c_str()));
  // The strategy is stored before the name is checked, so it changes even though the call returns
  // false.
  EXPECT_EQ(r.partStrategy, tarv_op_t::RR);
  EXPECT_STREQ(r.partAttrName, "");
  EXPECT_FALSE(r.init(nullptr));
}

TEST(LoadStatistics, CountsAdd) {
  Statistics s;
  s.setObjCnt(3);
  s.setBytesLoaded(100);
  Statistics t;
  t.setObjCnt(-1);
  t.setBytesLoaded(20);
  s += t;
  EXPECT_EQ(s.objCnt(), 2);
  EXPECT_EQ(s.bytesLoaded(), 120);
}

// The counts are 32 bits wherever they travel or are stored: a sum past
// either end of the range stays at that end instead of wrapping to a count
// of the other sign, and a saturated count still moves back from its end.
TEST(LoadStatistics, SumsStayAtTheEndsOfTheRange) {
  constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
  constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
  const struct {
    // The sums are formed in 64 bits and clamped afterwards. kMax + kMin is -1 and passes
    // unchanged, kMax - 5 + 10 is four past the end and is held at kMax, and kMax - 1 + 1 lands on
    // the end without clamping.
    int32_t a, b, sum;
  } cases[] = {
      {kMax, 1, kMax},        {kMax - 5, 10, kMax}, {kMax, kMax, kMax}, {kMin, -1, kMin},
      {kMin + 1, kMin, kMin}, {kMin, kMin, kMin},   {kMax, kMin, -1},   {kMax, -1, kMax - 1},
      {kMin, 1, kMin + 1},    {kMax - 1, 1, kMax},
  };
  for (const auto& c : cases) {
    // The same pair goes into both counts, so one table checks the addition of each.
    Statistics s{c.a, c.a};
    s += Statistics{c.b, c.b};
    EXPECT_EQ(s.objCnt(), c.sum) << c.a << " + " << c.b;
    EXPECT_EQ(s.bytesLoaded(), c.sum) << c.a << " + " << c.b;
  }
  // Each count on its own.
  Statistics s{kMax, 7};
  s += Statistics{1, 1};
  EXPECT_EQ(s.objCnt(), kMax);
  EXPECT_EQ(s.bytesLoaded(), 8);
}

TEST(LoadStatistics, TravelAsTwoBigEndianInts) {
  Statistics s;
  // A negative count checks the two's complement form, FF FF FF FE, and four different bytes in
  // the other count make a wrong byte order visible.
  s.setObjCnt(-2);
  s.setBytesLoaded(0x01020304);
  Valise v;
  s.pack(v);
  const uint8_t want[] = {0xFF, 0xFF, 0xFF, 0xFE, 1, 2, 3, 4};
  // Fatal on a mismatch, so that the memcmp below does not read past the packed bytes.
  ASSERT_EQ(v.size(), sizeof want);
  EXPECT_EQ(std::memcmp(v.data(), want, sizeof want), 0);
  Valise in(v.data(), v.size(), Valise::Source::received);
  Statistics back;
  ASSERT_EQ(back.unpack(in), 0);
  EXPECT_EQ(back.objCnt(), -2);
  EXPECT_EQ(back.bytesLoaded(), 0x01020304);
  // Short bytes from a peer are refused and leave the counts.
  Valise shortIn(want, 6, Valise::Source::received);
  Statistics kept;
  kept.setObjCnt(9);
  EXPECT_NE(kept.unpack(shortIn), 0);
  EXPECT_EQ(kept.objCnt(), 9);
  EXPECT_EQ(kept.bytesLoaded(), 0);
}

}  // namespace
