// Tests of the attribute, index and key-bound records in messages: exact
// bytes where the form is fixed, round trips of every record kind through
// received bytes, and damaged messages refused with an error number.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "attr_rec.h"
#include "error_table.h"
#include "extent_rec.h"
#include "string_array.h"
#include "valise.h"

namespace {

using B = std::vector<uint8_t>;

B bytes(const Valise& v) { return {v.data(), v.data() + v.size()}; }

uint32_t word(const B& b, std::size_t at) {
  return uint32_t{b[at]} << 24 | uint32_t{b[at + 1]} << 16 | uint32_t{b[at + 2]} << 8 | b[at + 3];
}

// A parameterised type: a string of 20 characters with a second, absent
// parameter.
AdtInfo::AttrType paramType() {
  StringArray p(2);
  p[0] = "20";
  return AdtInfo::AttrType(AdtInfo::_StringAdt, p);
}

AttrRec sampleAttr() {
  AttrRec a;
  std::strcpy(a.name, "SALARY");
  a.length = 24;
  a.type = paramType();
  a.isNotNull = true;
  a.offset = 12;
  a.attrId = 3;
  a.extentId = 1007;
  a.status = 0xA5;
  a.tid.high = 0x01020304;
  a.tid.low = 0x05060708;
  a.rid = rid_t(lpid_t(vid_t(7), 11, 13), 5);
  std::strcpy(a.idx.name, "EMP_SALARY");
  a.idx.clustered = true;
  a.idx.isUnique = true;
  a.idx.type = IndexRec::RtreeIndex;
  a.idx.universe = TarvRectangle(-5, 2, 100, 200);
  a.idx.minValue.Set(-7);
  a.idx.maxValue.Set(2.5);
  a.idx.numUniqKeys = 42;
  return a;
}

// The bytes packed by `pack`, read back by `unpack` as received bytes.
template <typename R>
int roundTrip(const R& in, R& out) {
  Valise v;
  in.pack(v);
  Valise r(v.data(), v.size(), Valise::Source::received);
  const int e = out.unpack(r);
  EXPECT_EQ(r.remaining(), 0u);
  return e;
}

TEST(MinMaxValMessage, IntAndDoubleTravelByKind) {
  MinMaxVal i;
  i.Set(-7);
  Valise v;
  i.pack(v);
  EXPECT_EQ(bytes(v), (B{0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xF9}));

  MinMaxVal d;
  d.Set(2.5);
  Valise w;
  d.pack(w);
  // kind 1, then 2.5 most significant byte first.
  EXPECT_EQ(bytes(w), (B{0, 0, 0, 1, 0x40, 0x04, 0, 0, 0, 0, 0, 0}));

  for (const MinMaxVal* m : {&i, &d}) {
    MinMaxVal out;
    std::strcpy(out.buf, "stale");
    ASSERT_EQ(roundTrip(*m, out), 0);
    EXPECT_TRUE(out == *m);
    EXPECT_EQ(out.kind, m->kind);
    EXPECT_EQ(std::memcmp(out.value, m->value, m->kind == MinMaxVal::eDouble ? 8 : 4), 0);
    EXPECT_EQ(out.buf[0], '\0');
  }
}

TEST(IndexRecMessage, RoundTripKeepsTheReceiversUniqueFlag) {
  const AttrRec a = sampleAttr();
  IndexRec out;
  ASSERT_EQ(roundTrip(a.idx, out), 0);
  EXPECT_STREQ(out.name, "EMP_SALARY");
  EXPECT_TRUE(out.clustered);
  EXPECT_FALSE(out.isUnique);  // does not travel
  EXPECT_EQ(out.type, IndexRec::RtreeIndex);
  EXPECT_TRUE(out.universe == a.idx.universe);
  EXPECT_EQ(out.universe.dimension(), 2);
  EXPECT_EQ(out.universe.xlo(), -5);
  EXPECT_EQ(out.universe.yhi(), 200);
  EXPECT_TRUE(out.minValue == a.idx.minValue);
  EXPECT_TRUE(out.maxValue == a.idx.maxValue);
  EXPECT_EQ(out.numUniqKeys, 42);

  // A receiver whose own flag is set keeps it.
  IndexRec other;
  other.isUnique = true;
  IndexRec sent = a.idx;
  sent.isUnique = false;
  ASSERT_EQ(roundTrip(sent, other), 0);
  EXPECT_TRUE(other.isUnique);
}

TEST(IndexRecMessage, TwoDimensionalUniverseIsItsDimensionAndSixteenBytes) {
  IndexRec i;
  std::strcpy(i.name, "EMP");
  i.universe = TarvRectangle(1, 2, 3, 4);
  Valise v;
  i.pack(v);
  const B b = bytes(v);
  // "EMP": length 4, the letters and the NUL, no padding.
  ASSERT_GE(b.size(), 40u);
  EXPECT_EQ(word(b, 0), 4u);
  EXPECT_EQ(std::memcmp(&b[4], "EMP", 4), 0);
  EXPECT_EQ(word(b, 8), 0u);   // clustered
  EXPECT_EQ(word(b, 12), 0u);  // NoIndex
  EXPECT_EQ(word(b, 16), 2u);  // dimension
  EXPECT_EQ(word(b, 20), 16u);
  for (uint32_t k = 0; k < 4; ++k) EXPECT_EQ(word(b, 24 + 4 * k), k + 1);
}

TEST(AttrRecMessage, RoundTripWithTypeParameters) {
  const AttrRec a = sampleAttr();
  AttrRec out;
  ASSERT_EQ(roundTrip(a, out), 0);
  EXPECT_STREQ(out.name, "SALARY");
  EXPECT_EQ(out.length, 24);
  EXPECT_EQ(out.type.baseType(), AdtInfo::_StringAdt);
  ASSERT_TRUE(out.type.isParameterized());
  ASSERT_EQ(out.type.params()->GetCount(), 2);
  EXPECT_STREQ((*out.type.params())[0].String(), "20");
  EXPECT_EQ((*out.type.params())[1].String(), nullptr);
  EXPECT_TRUE(out.isNotNull);
  EXPECT_EQ(out.offset, 12);
  EXPECT_EQ(out.attrId, 3u);
  EXPECT_EQ(out.extentId, 1007u);
  EXPECT_EQ(out.status, 0xA5);
  EXPECT_TRUE(out.tid == a.tid);
  EXPECT_TRUE(out.rid == a.rid);
  EXPECT_STREQ(out.idx.name, "EMP_SALARY");
  EXPECT_EQ(out.idx.type, IndexRec::RtreeIndex);
  EXPECT_TRUE(out.idx.maxValue == a.idx.maxValue);
  EXPECT_EQ(out.idx.numUniqKeys, 42);
}

TEST(AttrRecMessage, NoParametersIsAnEmptyBlockAndStatusIsTheFirstByte) {
  AttrRec a;
  std::strcpy(a.name, "A");
  a.type = AdtInfo::AttrType(AdtInfo::_Int4Adt);
  a.status = 0x7E;
  Valise v;
  a.pack(v);
  const B b = bytes(v);
  // name "A" (8), length (4), type number (4), then the empty block.
  EXPECT_EQ(word(b, 16), 0u);
  // isNotNull, offset, then the index from offset 28: its empty name (a
  // block of the NUL alone, 8), clustered, type, dimension 2, 16 bytes, two
  // int bounds (8 each), numUniqKeys; status follows.
  EXPECT_EQ(word(b, 28), 1u);
  const std::size_t status_at = 28 + 8 + 4 + 4 + 4 + 4 + 16 + 8 + 8 + 4;
  EXPECT_EQ(word(b, status_at), 0x7E000000u);
  EXPECT_EQ(word(b, status_at + 4), 8u);    // tid block
  EXPECT_EQ(word(b, status_at + 16), 16u);  // rid block after it

  AttrRec out;
  out.type = paramType();
  ASSERT_EQ(roundTrip(a, out), 0);
  EXPECT_EQ(out.type.baseType(), AdtInfo::_Int4Adt);
  EXPECT_FALSE(out.type.isParameterized());
  EXPECT_EQ(out.status, 0x7E);
}

TEST(ExtentRecMessage, RoundTrip) {
  ExtentRec e;
  ASSERT_TRUE(e.setName("EMP"));
  e.objCnt = 1000;
  e.objLen = -1;
  e.fixedObjLen = 36;
  e.avgObjLen = 52;
  e.attrCnt = 8;
  e.indexCnt = 2;
  e.extentId = 1007;
  e.rid = rid_t(lpid_t(vid_t(3), 4, 5), 6);
  e.status = 9;
  e.tid.low = 77;
  e.isView = 1;
  ExtentRec out;
  ASSERT_EQ(roundTrip(e, out), 0);
  EXPECT_STREQ(out.name, "EMP");
  EXPECT_EQ(out.objCnt, 1000);
  EXPECT_EQ(out.objLen, -1);
  EXPECT_EQ(out.fixedObjLen, 36);
  EXPECT_EQ(out.avgObjLen, 52);
  EXPECT_EQ(out.attrCnt, 8);
  EXPECT_EQ(out.indexCnt, 2);
  EXPECT_EQ(out.extentId, 1007);
  EXPECT_TRUE(out.rid == e.rid);
  EXPECT_EQ(out.status, 9);
  EXPECT_TRUE(out.tid == e.tid);
  EXPECT_EQ(out.isView, 1);
}

// Damaged messages: each is an edit of a good packed attribute record, read
// as received bytes; every one is refused with the corrupt-data error and
// the process goes on.
TEST(AttrRecMessage, DamagedMessagesAreRefused) {
  Valise good;
  sampleAttr().pack(good);
  const B g = bytes(good);
  // Offsets in the good bytes: the name block "SALARY" takes 12, length 4,
  // the type number 4, then the parameter block.
  const std::size_t params_at = 20;
  const std::size_t params_len = word(g, params_at);
  const std::size_t notnull_at = params_at + 4 + ((params_len + 3) & ~std::size_t{3});
  const std::size_t idx_at = notnull_at + 8;
  const std::size_t idxtype_at = idx_at + 16 + 4;  // "EMP_SALARY" block, clustered
  const std::size_t box_at = idxtype_at + 8;       // its length word
  const std::size_t min_at = box_at + 4 + 16;

  auto with = [&](std::function<void(B&)> edit) {
    B b = g;
    edit(b);
    return b;
  };
  auto put = [](B& b, std::size_t at, uint32_t w) {
    b[at] = static_cast<uint8_t>(w >> 24);
    b[at + 1] = static_cast<uint8_t>(w >> 16);
    b[at + 2] = static_cast<uint8_t>(w >> 8);
    b[at + 3] = static_cast<uint8_t>(w);
  };
  // A name of 80 characters and its NUL, then the rest of a good record.
  auto longName = [&](B& b) {
    B n{0, 0, 0, 81};
    for (int k = 0; k < 80; ++k) n.push_back('N');
    n.insert(n.end(), {0, 0, 0, 0});  // the NUL and the pad
    b.erase(b.begin(), b.begin() + 12);
    b.insert(b.begin(), n.begin(), n.end());
  };
  struct Case {
    const char* what;
    B bytes;
  };
  const Case cases[] = {
      {"empty message", {}},
      {"cut inside the name", B(g.begin(), g.begin() + 6)},
      {"cut before attrId", B(g.begin(), g.end() - 4)},
      {"cut inside the rid block", B(g.begin(), g.end() - 14)},
      {"name without its NUL", with([](B& b) { b[10] = 'X'; })},
      {"name of 80 characters", with(longName)},
      {"name block longer than the message", with([&](B& b) { put(b, 0, 0x7FFFFFF0u); })},
      {"notnull 2", with([&](B& b) { b[notnull_at] = 2; })},
      {"index type 3", with([&](B& b) { put(b, idxtype_at, 3); })},
      {"box block of 40 bytes", with([&](B& b) { put(b, box_at, 40); })},
      {"box block of 12 bytes", with([&](B& b) { put(b, box_at, 12); })},
      {"key bound of kind 2", with([&](B& b) { put(b, min_at, 2); })},
      {"tid block of 4 bytes", with([&](B& b) { put(b, g.size() - 8 - 20 - 12, 4); })},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NE(c.bytes, g);
    Valise r(c.bytes.data(), static_cast<uint32_t>(c.bytes.size()), Valise::Source::received);
    AttrRec out;
    EXPECT_EQ(out.unpack(r), tarvCORRUPT_ARG_DATA);
  }
}

// The offsets the damaged cases edit hold what the cases say they hold.
TEST(AttrRecMessage, DamageOffsetsPointAtTheirItems) {
  Valise good;
  sampleAttr().pack(good);
  const B g = bytes(good);
  const std::size_t params_len = word(g, 20);
  const std::size_t notnull_at = 20 + 4 + ((params_len + 3) & ~std::size_t{3});
  EXPECT_EQ(word(g, notnull_at), 0x01000000u);
  EXPECT_EQ(word(g, notnull_at + 4), 12u);   // offset
  EXPECT_EQ(word(g, notnull_at + 8), 11u);   // "EMP_SALARY" and its NUL
  EXPECT_EQ(word(g, notnull_at + 28), 2u);   // RtreeIndex
  EXPECT_EQ(word(g, notnull_at + 36), 16u);  // the box block
  EXPECT_EQ(word(g, notnull_at + 56), 0u);   // minValue's kind
  // From the end: attrId, extentId, rid (20), tid (12).
  EXPECT_EQ(word(g, g.size() - 4), 3u);
  EXPECT_EQ(word(g, g.size() - 8), 1007u);
  EXPECT_EQ(word(g, g.size() - 8 - 20 - 12), 8u);
}

}  // namespace
