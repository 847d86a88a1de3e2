// Tuple: the record layout byte by byte, buffers and their growth, null
// bits, attribute reads bounded by the record, the load-file text load, the
// listing and the counted allocations of MNew.
#include "tuple.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

#include "ascii_reader.h"
#include "fn_bpthread.h"
#include "tarv_rectangle.h"
#include "tuple_fixture.h"
#include "w_bitmap.h"
#include "w_endian.h"

namespace {

// The fixed slots start at 8 (a), 12 (b), 16 (c) and 18 (d), so the fixed part ends at byte 26.
// b's slot holds that offset, and its stored form, three letters and a terminator, follows there:
// 26 + 4 = 30. c is attribute 2, so its null bit is 1 << 2 = 0x04 in byte 4, and its two slot
// bytes stay zero.
TEST_F(TupleTest, WorkedTupleIsThirtyBytesInABufferOf1024) {
  auto a = intV(7), b = strV("abc"), d = realV(1.5);
  Tuple t;
  ASSERT_EQ(buildWorked(t, a.get(), b.get(), nullptr, d.get()), 0) << internal();
  const Bytes want = {0,    0,    0,   4,               // count
                      0x04, 0,    0,   0,               // c is null; padding
                      0,    0,    0,   7,               // a
                      0,    0,    0,   26,              // b's offset
                      0,    0,                          // c, not written
                      0x3F, 0xF8, 0,   0,  0, 0, 0, 0,  // d = 1.5
                      'a',  'b',  'c', 0};              // b's stored form
  EXPECT_EQ(bytesOf(t), want);
  EXPECT_EQ(t.length(), 30u);
  EXPECT_EQ(t.bufferLen(), 1024u);
  EXPECT_EQ(t.body(), t.buf());
  // The view follows the record.
  EXPECT_EQ(t.nullMap().numBits(), t.body());
  // The view counts attributes, not the 8 bits of the bitmap byte.
  EXPECT_EQ(t.nullMap().bits().size(), 4u);
  EXPECT_TRUE(t.nullMap().bits().is_set(2));
  EXPECT_FALSE(t.nullMap().bits().is_set(1));
}

// The bitmap takes n / 8 bytes rounded up, and the first slot is 4 plus the bitmap, rounded up to
// a multiple of 4. For n = 33 that is 5 bytes of bitmap, 4 + 5 = 9, so the first slot is at 12.
TEST_F(TupleTest, HeaderSizesByAttributeCount) {
  struct Case {
    uint32_t n, bitmap, first;
  };
  // The counts sit on both sides of each step: 8 and 9 for a second bitmap byte, 32 and 33 for the
  // first slot's move from 8 to 12, 64 and 65 for its move to 16. With no attributes there is no
  // bitmap, and the record is its count word alone.
  for (const Case& c : {Case{0, 0, 4}, Case{1, 1, 8}, Case{8, 1, 8}, Case{9, 2, 8}, Case{32, 4, 8},
                        Case{33, 5, 12}, Case{64, 8, 12}, Case{65, 9, 16}}) {
    SCOPED_TRACE(c.n);
    EXPECT_EQ(Tuple::bitmapBytes(c.n), c.bitmap);
    EXPECT_EQ(w_bitmap_t::bytesForBits(c.n), c.bitmap);
    EXPECT_EQ(Tuple::firstSlot(c.n), c.first);
    // A record of n INT attributes: its count word, a clear bitmap and the
    // first slot where the header ends.
    std::vector<AttrRec> attrs;
    std::vector<std::unique_ptr<baseAdt>> vals;
    std::vector<baseAdt*> ptrs;
    for (uint32_t i = 0; i < c.n; ++i) {
      attrs.push_back(attr("x", T::_Int4Adt, 4, static_cast<int32_t>(c.first + 4 * i),
                           static_cast<int32_t>(i)));
      // Values start at 100 so that the first slot can't be mistaken for zeroed header bytes.
      vals.push_back(intV(static_cast<int32_t>(i + 100)));
      ptrs.push_back(vals.back().get());
    }
    Tuple t;
    // For n = 0 both vectors are empty and data() may be null, so the build has to succeed without
    // reading either array.
    ASSERT_EQ(t.buildTupleData(static_cast<int32_t>(c.n), attrs.data(), ptrs.data(),
                               c.first + 4 * c.n, true),
              0);
    ASSERT_EQ(t.length(), c.first + 4 * c.n);
    EXPECT_EQ(w_be::load32(t.body()), c.n);
    // Covers the bitmap and the padding after it: for n = 9 bytes 4 and 5 are bitmap, 6 and 7
    // padding.
    for (uint32_t k = 4; k < c.first; ++k) EXPECT_EQ(t.body()[k], 0) << k;
    if (c.n > 0) {
      EXPECT_EQ(w_be::load32(t.body() + c.first), 100u);
    }
  }
}

// Attribute 9 falls in bitmap byte 9 / 8 = 1, which is record byte 4 + 1 = 5, at bit 9 % 8 = 1,
// hence 0x02. Ten INT slots from byte 8 give the fixed length of 48.
TEST_F(TupleTest, NullBitOfAttributeNineIsBitOneOfRecordByteFive) {
  std::vector<AttrRec> attrs;
  std::vector<std::unique_ptr<baseAdt>> vals;
  std::vector<baseAdt*> ptrs;
  for (int i = 0; i < 10; ++i) {
    attrs.push_back(attr("x", T::_Int4Adt, 4, 8 + 4 * i, i));
    vals.push_back(i == 9 ? nullOf(T::_Int4Adt) : intV(i));
    ptrs.push_back(vals.back().get());
  }
  Tuple t;
  ASSERT_EQ(t.buildTupleData(10, attrs.data(), ptrs.data(), 48, true), 0);
  EXPECT_EQ(t.body()[4], 0);
  EXPECT_EQ(t.body()[5], 0x02);
  auto v = make(T::_Int4Adt);
  ASSERT_EQ(t.getAttribute(v.get(), AttrPredExpr(8 + 36, 4, 9, false, true), true), 0);
  EXPECT_TRUE(v->isNull());
  // The same value object is used again: this read has to clear the null flag that the read of
  // attribute 9 left on it.
  ASSERT_EQ(t.getAttribute(v.get(), AttrPredExpr(8 + 32, 4, 8, false, true), true), 0);
  EXPECT_FALSE(v->isNull());
  EXPECT_EQ(intOf(v.get()), 8);
}

// A null string appends nothing, so the record ends with its fixed part. Its slot is 0, which
// can't be a real offset because the count word lies there; the null bit of attribute 1 is 0x02.
TEST_F(TupleTest, NullVariableAttributeHasZeroSlotAndNoBytes) {
  auto a = intV(1), c = smallV(2), d = realV(3);
  Tuple t;
  ASSERT_EQ(buildWorked(t, a.get(), nullptr, c.get(), d.get()), 0);
  EXPECT_EQ(t.length(), kWorkedFixed);
  EXPECT_EQ(w_be::load32(t.body() + 12), 0u);
  EXPECT_EQ(t.body()[4], 0x02);
}

TEST_F(TupleTest, NullThroughANotNullLocatorIsRefusedAndLeavesTheBitClear) {
  auto a = intV(7), b = strV("abc"), c = smallV(1), d = realV(1.5);
  Tuple t;
  ASSERT_EQ(buildWorked(t, a.get(), b.get(), c.get(), d.get()), 0);
  const Bytes before = bytesOf(t);
  auto n = nullOf(T::_StringAdt);
  em.Reset();
  // The locator's last argument marks the attribute NOT NULL. The refusal has to come before the
  // bitmap or the slot is touched, which the comparison with the earlier bytes shows.
  EXPECT_EQ(t.setAttribute(AttrPredExpr(12, -1, 1, true, true, true), n.get()),
            tarvFAIL_NOTNULLCONST);
  EXPECT_EQ(bytesOf(t), before);
  EXPECT_NE(user().find("NOT NULL"), std::string::npos) << user();
  // Through the catalog record the same, with the trace of the caller.
  std::vector<AttrRec> attrs = worked();
  attrs[1].isNotNull = true;
  em.Reset();
  EXPECT_EQ(t.setAttribute(attrs[1], n.get()), tarvFAIL_NOTNULLCONST);
  EXPECT_NE(internal().find("called "), std::string::npos) << internal();
  EXPECT_EQ(bytesOf(t), before);
}

TEST_F(TupleTest, BuffersGrowInSteps_Of1024AndKeepTheirBytes) {
  // A fixed length above 1024 gives the next multiple.
  std::vector<AttrRec> one = {attr("a", T::_Int4Adt, 4, 8, 0)};
  auto a = intV(5);
  baseAdt* va[] = {a.get()};
  Tuple t;
  ASSERT_EQ(t.buildTupleData(1, one.data(), va, 1500, true), 0);
  EXPECT_EQ(t.bufferLen(), 2048u);
  EXPECT_EQ(t.length(), 1500u);
  // A value appended across the buffer's end grows it to the next multiple
  // of the new length and keeps everything before it.
  std::vector<AttrRec> two = {attr("a", T::_Int4Adt, 4, 8, 0), attr("s", T::_StringAdt, -1, 12, 1)};
  auto s = strV("first");
  baseAdt* vb[] = {a.get(), s.get()};
  Tuple u;
  ASSERT_EQ(u.buildTupleData(2, two.data(), vb, 16, true), 0);
  ASSERT_EQ(u.bufferLen(), 1024u);
  const Bytes head = bytesOf(u);  // all but b's slot stays
  const std::string long_text(2100, 'x');
  auto big = strV(long_text.c_str());
  ASSERT_EQ(u.setAttribute(two[1], big.get()), 0);
  // 16 is the fixed part. "first" and its terminator take 6 bytes, stored as 8, and the long text
  // takes 2101, stored as 2104, since stored text is padded to a multiple of 4. The sum of 2128
  // needs three steps of 1024.
  EXPECT_EQ(u.length(), 16 + 8 + 2104u);
  EXPECT_EQ(u.bufferLen(), 3072u);
  // Bytes 12 to 15 are left out of the two comparisons because they are the string's slot, which
  // the call changed.
  EXPECT_TRUE(std::equal(head.begin(), head.begin() + 12, u.body()));
  EXPECT_TRUE(std::equal(head.begin() + 16, head.end(), u.body() + 16));
  // The slot now names the second copy; the first stays, unreferenced.
  EXPECT_EQ(w_be::load32(u.body() + 12), 24u);
  auto out = make(T::_StringAdt);
  ASSERT_EQ(u.getAttribute(out.get(), AttrPredExpr(12, -1, 1, true, true), false), 0);
  EXPECT_EQ(strOf(out.get()), long_text);
  // A smaller record later reuses the buffer: it never shrinks.
  ASSERT_EQ(u.buildTupleData(2, two.data(), vb, 16, true), 0);
  EXPECT_EQ(u.bufferLen(), 3072u);
  EXPECT_EQ(u.length(), 24u);
}

TEST_F(TupleTest, ReadsBackEveryAttributeAndSharesTheRecordsText) {
  auto a = intV(-12), b = strV("hello"), c = smallV(-3), d = realV(2.25);
  Tuple t;
  ASSERT_EQ(buildWorked(t, a.get(), b.get(), c.get(), d.get()), 0);
  const auto attrs = worked();
  auto va = make(T::_Int4Adt), vb = make(T::_StringAdt), vc = make(T::_Int2Adt),
       vd = make(T::_RealAdt);
  baseAdt* outs[] = {va.get(), vb.get(), vc.get(), vd.get()};
  for (int i = 0; i < 4; ++i) {
    // The flag is set beforehand so that the test sees each read clear it.
    outs[i]->setNullFlag(true);
    const AttrRec& r = attrs[static_cast<size_t>(i)];
    ASSERT_EQ(t.getAttribute(outs[i],
                             AttrPredExpr(r.offset, r.length, static_cast<uint32_t>(r.attrId),
                                          r.length == -1, true),
                             true),
              0);
    EXPECT_FALSE(outs[i]->isNull()) << i;
  }
  EXPECT_EQ(intOf(va.get()), -12);
  EXPECT_EQ(strOf(vb.get()), "hello");
  EXPECT_EQ(dynamic_cast<Int2Adt&>(*vc).getIntVal(), -3);
  EXPECT_EQ(dynamic_cast<RealAdt&>(*vd).getRealVal(), 2.25);
  const char* text = dynamic_cast<StringAdt&>(*vb).str();
  // The string value points into the record, at byte 26 where the fixed part ends, instead of
  // holding a copy. It is therefore good only as long as the record's memory stays in place, and a
  // later set that grows the buffer may move it.
  EXPECT_EQ(reinterpret_cast<const unsigned char*>(text), t.body() + kWorkedFixed);
}

TEST_F(TupleTest, CopyHasTheSameRecordAndTheNullObjectId) {
  auto a = intV(7), b = strV("abc"), d = realV(1.5);
  Tuple t;
  ASSERT_EQ(buildWorked(t, a.get(), b.get(), nullptr, d.get()), 0);
  TV_Oid id;
  id.page = 9;
  id.slot = 2;
  // The id must be non-empty here, or the empty ids checked below would not show that copying
  // leaves it behind.
  t.setOid(id);
  Tuple c(t);
  EXPECT_EQ(bytesOf(c), bytesOf(t));
  // Equal bytes at another address: the copy has memory of its own, so changing one tuple leaves
  // the other alone.
  EXPECT_NE(c.body(), t.body());
  EXPECT_TRUE(c.tpOid()->isEmpty());
  Tuple e;
  e = t;
  EXPECT_EQ(bytesOf(e), bytesOf(t));
  EXPECT_TRUE(e.tpOid()->isEmpty());
  EXPECT_TRUE(Tuple().isNull());
  EXPECT_TRUE(Tuple::null.isNull());
  EXPECT_EQ(Tuple::null.length(), 0u);
}

TEST_F(TupleTest, ObjectIdLocatorReadsAndSetsTheTuplesId) {
  Tuple t;
  auto a = intV(1);
  ASSERT_EQ(buildWorked(t, a.get(), nullptr, nullptr, nullptr), 0);
  TV_Oid id;
  id.file.disk.node = 3;
  id.file.store = 44;
  id.page = 12;
  id.slot = 5;
  t.setOid(id);
  StandInOidAdt v;
  // This offset is a marker and no place in the record; it sends the read or the write to the id
  // kept beside the record.
  const AttrPredExpr oidLoc(AttrPredExpr::kOidOffset, 20, 0, false, true);
  ASSERT_EQ(t.getAttribute(&v, oidLoc, true), 0);
  EXPECT_FALSE(v.isNull());
  EXPECT_EQ(v.oid, id);
  // A value of another type cannot take an object id, nor give one, even
  // one whose stored form would read 20 bytes.
  auto i = make(T::_Int4Adt);
  // 19 characters and a terminator make 20 bytes, the length in the locator, so a check of width
  // alone would let this value through. The refusal rests on the type.
  auto s = strV("nineteen characters");
  em.Reset();
  EXPECT_EQ(t.getAttribute(i.get(), oidLoc, true), adtCANT_COERCE);
  EXPECT_EQ(t.getAttribute(s.get(), oidLoc, true), adtCANT_COERCE);
  EXPECT_EQ(t.setAttribute(oidLoc, s.get()), adtCANT_COERCE);
  EXPECT_EQ(t.tpOid()->page, 12u);
  // Setting it sets the tuple's id, never the record.
  const Bytes before = bytesOf(t);
  v.oid.page = 77;
  ASSERT_EQ(t.setAttribute(oidLoc, &v), 0);
  EXPECT_EQ(t.tpOid()->page, 77u);
  EXPECT_EQ(bytesOf(t), before);
}

TEST_F(TupleTest, LocatorsTheLayoutCannotServeAreRefused) {
  Tuple t;
  auto a = intV(1), b = strV("x");
  ASSERT_EQ(buildWorked(t, a.get(), b.get(), nullptr, nullptr), 0);
  const Bytes before = bytesOf(t);
  auto v = make(T::_Int4Adt);
  // The first two offsets are negative without being the object id's marker. In the other two the
  // chase flag and the length disagree: a chased slot needs the length -1, and a slot that is not
  // chased needs a real width.
  for (const AttrPredExpr& loc :
       {AttrPredExpr(-1, 4, 0, false, true), AttrPredExpr(-3, 4, 0, false, true),
        AttrPredExpr(8, 4, 0, true, true), AttrPredExpr(8, -1, 0, false, true)}) {
    SCOPED_TRACE(loc.offset());
    em.Reset();
    EXPECT_EQ(t.getAttribute(v.get(), loc, true), tarvCORRUPT_ARG_DATA);
    EXPECT_EQ(t.setAttribute(loc, a.get()), tarvCORRUPT_ARG_DATA);
  }
  // Slots outside the record or over its header, and attribute numbers past
  // its count, are no place to write.
  for (const AttrPredExpr& loc :
       {AttrPredExpr(28, 4, 0, false, true), AttrPredExpr(2, 4, 0, false, true),
        AttrPredExpr(8, 4, 4, false, true), AttrPredExpr(28, -1, 1, true, true)}) {
    SCOPED_TRACE(loc.offset());
    // The value is chosen to suit the locator, so that the refusal comes from the place and not
    // from the value's type.
    EXPECT_EQ(t.setAttribute(loc, loc.chase() ? b.get() : a.get()), tarvCORRUPT_ARG_DATA);
  }
  // A value whose stored form is not the slot's width.
  auto r = realV(1);
  // A REAL stores 8 bytes, and the slot has 4.
  EXPECT_EQ(t.setAttribute(AttrPredExpr(8, 4, 0, false, true), r.get()), adtCANT_COERCE);
  EXPECT_EQ(bytesOf(t), before);
  // A length set beyond the buffer: a slot there is no place to write.
  const uint32_t len = t.length();
  // The length now says 1032 while the buffer has 1024 bytes. The slot from 1026 to 1030 lies
  // inside the claimed length but outside the memory, so a write has to be checked against the
  // buffer as well as the length.
  t.setTupLen(t.bufferLen() + 8);
  EXPECT_EQ(t.setAttribute(AttrPredExpr(t.bufferLen() + 2, 4, 0, false, true), a.get()),
            tarvCORRUPT_ARG_DATA);
  t.setTupLen(len);
  EXPECT_EQ(bytesOf(t), before);
}

TEST_F(TupleTest, HostileRecordsAreRefusedAsCorrupt) {
  // Records as a page or a peer may hand them over; each read must stay
  // within the record and refuse it.
  struct Case {
    const char* what;
    Bytes record;
    AttrPredExpr loc;
  };
  // Two attributes in 20 bytes: the count, a clear bitmap with padding, a = 5 at byte 8, the
  // offset 16 at byte 12, and "hi" at 16 with its terminator and a byte of padding.
  const Bytes good = {0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 5, 0, 0, 0, 16, 'h', 'i', 0, 0};
  // Gives a copy of the good record with the bytes from position `at` on replaced, so that each
  // case differs from it in one respect only.
  auto with = [&](size_t at, std::initializer_list<unsigned char> b) {
    Bytes r = good;
    size_t i = at;
    for (unsigned char x : b) r[i++] = x;
    return r;
  };
  const AttrPredExpr a(8, 4, 0, false, true), s(12, -1, 1, true, true);
  // Each record breaks one rule. Cut to 10 bytes, a's slot (8 to 12) is two bytes short; cut to
  // 14, so is the slot of s (12 to 16). An offset of 21 is past the 20 bytes, and 2 points into
  // the count word. An offset of 0 is what a null attribute has, but the null bit is clear. "hi!!"
  // fills the record to its last byte with no terminator.
  const std::vector<Case> cases = {
      {"shorter than its count word", {0, 0, 0}, a},
      {"negative count", with(0, {0xFF, 0xFF, 0xFF, 0xFF}), a},
      {"count whose bitmap runs past the end", with(0, {0x7F, 0, 0, 0}), a},
      {"attribute number past the count", with(0, {0, 0, 0, 1}), s},
      {"fixed slot past the end", Bytes(good.begin(), good.begin() + 10), a},
      {"chased slot past the end", Bytes(good.begin(), good.begin() + 14), s},
      {"chased offset past the end", with(12, {0, 0, 0, 21}), s},
      {"chased offset into the header", with(12, {0, 0, 0, 2}), s},
      {"chased offset of a null slot without its null bit", with(12, {0, 0, 0, 0}), s},
      {"text without its end inside the record", with(16, {'h', 'i', '!', '!'}), s},
  };
  auto vi = make(T::_Int4Adt), vs = make(T::_StringAdt);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes copy = c.record;  // exactly its length: the sanitizers see any overrun
    Tuple t;
    t.setData(copy.data(), static_cast<uint32_t>(copy.size()));
    em.Reset();
    EXPECT_EQ(t.getAttribute(c.loc.chase() ? vs.get() : vi.get(), c.loc, true),
              adtCORRUPT_ADT_DATA);
    EXPECT_NE(user().find("corrupt"), std::string::npos) << user();
  }
  // The good record reads.
  Bytes copy = good;
  Tuple t;
  t.setData(copy.data(), static_cast<uint32_t>(copy.size()));
  // The unchanged record has to read with the same two locators, or the refusals above could come
  // from the locators themselves.
  ASSERT_EQ(t.getAttribute(vi.get(), a, true), 0);
  EXPECT_EQ(intOf(vi.get()), 5);
  ASSERT_EQ(t.getAttribute(vs.get(), s, true), 0);
  EXPECT_EQ(strOf(vs.get()), "hi");
}

// A tuple given its record by setData only refers to the caller's memory. The first set has to
// bring the record into the tuple's own buffer and change it there, which is why body and buf are
// equal afterwards and the page is unchanged.
TEST_F(TupleTest, SettingAnAttributeNeverWritesMemoryTheTupleDoesNotOwn) {
  Bytes page = {0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 5, 0, 0, 0, 16, 'h', 'i', 0, 0};
  const Bytes original = page;
  Tuple t;
  t.setData(page.data(), static_cast<uint32_t>(page.size()));
  auto nine = intV(9), text = strV("longer");
  ASSERT_EQ(t.setAttribute(AttrPredExpr(8, 4, 0, false, true), nine.get()), 0);
  // The new text goes after the record's 20 bytes and the slot is pointed at it; the old "hi" is
  // not overwritten.
  ASSERT_EQ(t.setAttribute(AttrPredExpr(12, -1, 1, true, true), text.get()), 0);
  EXPECT_EQ(page, original);
  EXPECT_EQ(t.body(), t.buf());
  auto vi = make(T::_Int4Adt), vs = make(T::_StringAdt);
  ASSERT_EQ(t.getAttribute(vi.get(), AttrPredExpr(8, 4, 0, false, true), true), 0);
  ASSERT_EQ(t.getAttribute(vs.get(), AttrPredExpr(12, -1, 1, true, true), true), 0);
  EXPECT_EQ(intOf(vi.get()), 9);
  EXPECT_EQ(strOf(vs.get()), "longer");
  // The record's own bytes came along.
  EXPECT_TRUE(std::equal(original.begin() + 16, original.end(), t.body() + 16));
}

TEST_F(TupleTest, BuildChecksTypesAndStopsAtTheFirstFailure) {
  auto a = intV(1), wrong = realV(2), c = smallV(3), d = realV(4);
  Tuple t;
  em.Reset();
  // b is a STRING attribute and gets a REAL. Attributes are set in order, so a failed build leaves
  // a record that is only partly filled and must not be used as a tuple.
  EXPECT_EQ(buildWorked(t, a.get(), wrong.get(), c.get(), d.get()), adtCANT_COERCE);
  // Attribute a was set; c and d were not.
  EXPECT_EQ(w_be::load32(t.body() + 8), 1u);
  EXPECT_EQ(w_be::load16(t.body() + 16), 0u);
  // A fixed length below the header, or a negative count, builds nothing.
  const auto attrs = worked();
  baseAdt* vals[] = {a.get()};
  // 40 attributes need 5 bytes of bitmap, so the first slot would be at 12 and a fixed length of 8
  // is too short. The arrays hold four records and one value, so this refusal, like the next one,
  // has to come before they are walked by the count.
  EXPECT_EQ(t.buildTupleData(40, attrs.data(), vals, 8, true), tarvCORRUPT_ARG_DATA);
  EXPECT_EQ(t.buildTupleData(-1, attrs.data(), vals, 8, true), tarvCORRUPT_ARG_DATA);
}

// The check by type, for every pair of the built-in types of fixed width
// and STRING: only a value of the attribute's own type is taken.
TEST_F(TupleTest, BuildTakesOnlyValuesOfEachAttributesType) {
  const AdtInfo::_AttrType types[] = {T::_Int1Adt, T::_Int2Adt, T::_Int4Adt,
                                      T::_Int8Adt, T::_RealAdt, T::_StringAdt};
  // Runs in step with `types`. INT8 and REAL are both 8 bytes wide, so for that pair the type
  // alone can cause the refusal.
  const int32_t widths[] = {1, 2, 4, 8, 8, -1};
  for (int a = 0; a < 6; ++a)
    for (int v = 0; v < 6; ++v) {
      const AttrRec rec = attr("x", types[a], widths[a], 8, 0);
      auto value = make(types[v]);
      baseAdt* vals[] = {value.get()};
      Tuple t;
      // The fixed length is the 8-byte header plus the slot, which for a STRING is the 4-byte
      // offset. Of the 36 pairs the 6 with equal types build.
      EXPECT_EQ(t.buildTupleData(1, &rec, vals, 8 + (widths[a] < 0 ? 4 : widths[a]), true),
                a == v ? 0 : adtCANT_COERCE)
          << types[a] << " " << types[v];
    }
}

// --- the load-file text ---

// A load file's text, read as the bulk load reads a file it opened by name.
struct LoadText {
  // `in` is declared before `r`, so it is destroyed after it and the stream outlives the reader
  // that uses it. The checks are EXPECT because the ASSERT macros of googletest can't be used in a
  // constructor.
  explicit LoadText(const char* text) : in(text) {
    auto* source = new tarv_uniform_data_input_t;
    EXPECT_EQ(source->open_istream(in), 0);
    EXPECT_EQ(r.init(source, 1, &AsciiStream::tarv_loadfiles, "test.load"), 0);
  }
  ~LoadText() { r.clear_error(); }
  std::istringstream in;
  AsciiReader r;
};

class TupleLoadTest : public TupleTest {
 protected:
  // The worked relation's expressions for a load: values and locators.
  void SetUp() override {
    TupleTest::SetUp();
    const auto attrs = worked();
    for (int i = 0; i < 4; ++i) {
      const AttrRec& r = attrs[static_cast<size_t>(i)];
      // The last argument is the NOT NULL mark. It is false for every attribute here, so a NULL
      // loads until a test puts an expression again with the mark set.
      ASSERT_EQ(exprs[i].put(r.type, r.offset, r.length, static_cast<uint32_t>(r.attrId),
                             r.length == -1, true, false),
                0);
      types[i] = r.type;
    }
  }
  void TearDown() override {
    // The expressions are cleaned up before the base fixture is torn down, the reverse of the
    // order in SetUp.
    for (PredExpr& e : exprs) e.cleanup();
    TupleTest::TearDown();
  }

  int loadOne(AsciiReader& r, Tuple& t, TarvRectangle& box) {
    return t.load(4, exprs, types, kWorkedFixed, r, box);
  }

  // Indexed by attribute number in step with `types`. The load gets both arrays, and a test can
  // make them disagree on purpose.
  PredExpr exprs[4];
  AdtInfo::AttrType types[4];
};

TEST_F(TupleLoadTest, ReadsTuplesUntilTheInputEnds) {
  // Each value stands on its own line and an empty line closes a tuple. The second tuple has no
  // such line after 2.5.
  LoadText r_text("7\n\"abc\"\nNULL\n1.5\n\n-2\n\"de\"\n3\n2.5\n");
  AsciiReader& r = r_text.r;
  TarvRectangle box(0, 0, 0, 0);
  Tuple t;
  ASSERT_EQ(loadOne(r, t, box), 0) << internal();
  Tuple first;
  auto a = intV(7), b = strV("abc"), d = realV(1.5);
  ASSERT_EQ(buildWorked(first, a.get(), b.get(), nullptr, d.get()), 0);
  // A loaded tuple and one built from the same values have to agree in every byte, including the
  // null bit and the zeroed slot of c.
  EXPECT_EQ(bytesOf(t), bytesOf(first));
  EXPECT_FALSE(r.eof());
  // The last tuple needs no closing delimiter: the input ends where it is
  // expected.
  ASSERT_EQ(loadOne(r, t, box), 0) << internal();
  EXPECT_TRUE(r.eof());
  // c was null in the first tuple and is 3 in the second. As the tuple is used again, the second
  // load has to clear the bit that the first one set.
  auto out = make(T::_Int2Adt);
  ASSERT_EQ(t.getAttribute(out.get(), AttrPredExpr(16, 2, 2, false, true), true), 0);
  EXPECT_FALSE(out->isNull());
  EXPECT_EQ(dynamic_cast<Int2Adt&>(*out).getIntVal(), 3);
  // Non-spatial attributes leave the box alone.
  EXPECT_TRUE(box == TarvRectangle(0, 0, 0, 0));
}

TEST_F(TupleLoadTest, InputEndingInsideATupleIsCorrupt) {
  // In the first text all four values are there, but the last one has no line end; the other two
  // stop after c and after a. Only an end of input after a complete last line counts as the end of
  // a tuple.
  for (const char* text : {"7\n\"abc\"\n3\n1.5", "7\n\"abc\"\n3", "7\n"}) {
    SCOPED_TRACE(text);
    LoadText r_text(text);
    AsciiReader& r = r_text.r;
    TarvRectangle box;
    Tuple t;
    em.Reset();
    EXPECT_EQ(loadOne(r, t, box), tarvINPUT_FILE_CORRUPT);
    r.clear_error();
  }
}

TEST_F(TupleLoadTest, NullValuesAreRecordedAsNullAndRefusedWhereNotNull) {
  LoadText r_text("7\nNULL\n3\nNULL\n\n");
  AsciiReader& r = r_text.r;
  TarvRectangle box;
  Tuple t;
  ASSERT_EQ(loadOne(r, t, box), 0) << internal();
  // Attribute 1 gives 0x02 and attribute 3 gives 0x08, together 0x0A.
  EXPECT_EQ(t.body()[4], 0x0A);  // b and d
  EXPECT_EQ(w_be::load32(t.body() + 12), 0u);
  EXPECT_EQ(t.length(), kWorkedFixed);

  // Puts b's expression again with the NOT NULL mark, so the NULL that was accepted above now
  // fails the load.
  ASSERT_EQ(exprs[1].put(types[1], 12, -1, 1, true, true, true), 0);
  LoadText r2_text("7\nNULL\n3\n1\n\n");
  AsciiReader& r2 = r2_text.r;
  em.Reset();
  EXPECT_EQ(loadOne(r2, t, box), tarvFAIL_NOTNULLCONST);
}

TEST_F(TupleLoadTest, AValueOfAnotherWidthOrTypeFailsTheLineOnly) {
  // The locator says c is 4 bytes wide, but a SMALLINT stores 2: an error
  // for that line, and the process goes on.
  ASSERT_EQ(exprs[2].put(types[2], 16, 4, 2, false, true, false), 0);
  LoadText r_text("7\n\"abc\"\n3\n1.5\n\n");
  AsciiReader& r = r_text.r;
  TarvRectangle box;
  Tuple t;
  em.Reset();
  EXPECT_EQ(t.load(4, exprs, types, 28, r, box), tarvINPUT_FILE_CORRUPT);
  EXPECT_NE(internal().find("line "), std::string::npos) << internal();
  // A value that is not of its attribute's type.
  ASSERT_EQ(exprs[2].put(types[2], 16, 2, 2, false, true, false), 0);
  // Only the type array changes: the expression still carries a REAL value for d, so the two
  // disagree and the load reports a type error instead of a corrupt file.
  types[3] = AdtInfo::AttrType(T::_Int4Adt);
  LoadText r2_text("7\n\"abc\"\n3\n1.5\n\n");
  AsciiReader& r2 = r2_text.r;
  em.Reset();
  EXPECT_EQ(loadOne(r2, t, box), adtCANT_COERCE);
  // A value whose text is wrong: its type's error.
  types[3] = AdtInfo::AttrType(T::_RealAdt);
  LoadText r3_text("x7\n\"abc\"\n3\n1.5\n\n");
  AsciiReader& r3 = r3_text.r;
  em.Reset();
  // The text fails in the parser of a's own type, so the test asks for some error and not for a
  // certain number.
  EXPECT_NE(loadOne(r3, t, box), 0);
  r3.clear_error();
}

TEST_F(TupleTest, SpatialValuesInALoadEnlargeItsBox) {
  PredExpr exprs[2];
  // A point takes 8 bytes from byte 8, so the INT follows at 16 and the fixed part is 20 bytes.
  ASSERT_EQ(exprs[0].put(AdtInfo::AttrType(T::_PointAdt), 8, 8, 0, false, true, false), 0);
  ASSERT_EQ(exprs[1].put(AdtInfo::AttrType(T::_Int4Adt), 16, 4, 1, false, true, false), 0);
  const AdtInfo::AttrType types[2] = {AdtInfo::AttrType(T::_PointAdt),
                                      AdtInfo::AttrType(T::_Int4Adt)};
  LoadText r_text("<3 4>\n1\n\n<-2 10>\n2\n\n");
  AsciiReader& r = r_text.r;
  // The caller's box is added to and never reset by a load. As it starts at the origin, the point
  // (3, 4) stretches it to (0, 0, 3, 4); then (-2, 10) lowers the low x to -2 and raises the high
  // y to 10, while the low y of 0 and the high x of 3 stay.
  TarvRectangle box(0, 0, 0, 0);
  Tuple t;
  ASSERT_EQ(t.load(2, exprs, types, 20, r, box), 0) << internal();
  EXPECT_TRUE(box == TarvRectangle(0, 0, 3, 4))
      << box.xlo() << ' ' << box.ylo() << ' ' << box.xhi() << ' ' << box.yhi();
  ASSERT_EQ(t.load(2, exprs, types, 20, r, box), 0) << internal();
  EXPECT_TRUE(box == TarvRectangle(-2, 0, 3, 10))
      << box.xlo() << ' ' << box.ylo() << ' ' << box.xhi() << ' ' << box.yhi();
}

TEST_F(TupleTest, PrintListsTheAttributesUnderTheirNames) {
  auto a = intV(7), b = strV("abc"), c = smallV(2), d = realV(1.5);
  Tuple t;
  ASSERT_EQ(buildWorked(t, a.get(), b.get(), c.get(), d.get()), 0);
  PredExpr arr[4];
  const auto attrs = worked();
  for (int i = 0; i < 4; ++i) {
    const AttrRec& r = attrs[static_cast<size_t>(i)];
    ASSERT_EQ(arr[i].put(r.type, r.offset, r.length, static_cast<uint32_t>(r.attrId),
                         r.length == -1, true, false),
              0);
    arr[i].setName(r.name);
  }
  testing::internal::CaptureStdout();
  // The result is kept and checked after the capture is taken back, since an ASSERT that failed in
  // between would leave the test with standard output still captured.
  const int rc = t.print(4, arr);
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_EQ(rc, 0);
  EXPECT_NE(out.find("a : 7"), std::string::npos) << out;
  EXPECT_NE(out.find("abc"), std::string::npos) << out;
  EXPECT_NE(out.find("c : 2"), std::string::npos) << out;
  EXPECT_NE(out.find("1.5"), std::string::npos) << out;
  EXPECT_LT(out.find("a : 7"), out.find("c : 2"));
}

// --- MNew ---

TEST(MNew, ChargesTheThreadsDescriptorOrTheProcess) {
  // The counters are shared by the whole process and earlier tests have allocated tuples, so they
  // are set to zero before exact counts are compared.
  MNewStatistics::globalStatistics = MNewStatistics();
  Tuple* t = new Tuple;
  EXPECT_EQ(MNewStatistics::globalStatistics.allocs, 1);
  EXPECT_EQ(MNewStatistics::globalStatistics.total, static_cast<int32_t>(sizeof(Tuple)));
  int64_t header[2];
  // The allocator keeps a header directly before the object: the size asked for, then a marker
  // that the block is live. The test copies it out while the object still exists.
  std::memcpy(header, reinterpret_cast<char*>(t) - MNew::kHeaderSize, sizeof header);
  EXPECT_EQ(header[0], static_cast<int64_t>(sizeof(Tuple)));
  EXPECT_EQ(header[1], MNew::kLiveMarker);
  delete t;
  EXPECT_EQ(MNewStatistics::globalStatistics.deallocs, 1);
  EXPECT_EQ(MNewStatistics::globalStatistics.total, 0);

  // Filled on the bpthread while the array is live and checked after the thread has run; by then
  // the thread's own total is back at 0.
  MNewStatistics seen;
  // On a bpthread, allocations are charged to the counters in the thread's own descriptor,
  // me.cd->Memory, and outside one to the process.
  run_in_bpthread([&](bpthread_t& me) {
    Tuple* arr = new Tuple[3];
    seen = me.cd->Memory;
    delete[] arr;
    EXPECT_EQ(me.cd->Memory.deallocs, 1);
    EXPECT_EQ(me.cd->Memory.total, 0);
  });
  EXPECT_EQ(seen.allocs, 1);
  // At least, not exactly: new[] may ask for extra room to store the number of elements, which
  // delete[] needs to run the destructors.
  EXPECT_GE(seen.total, static_cast<int32_t>(3 * sizeof(Tuple)));
  // None of it reached the process-wide counters.
  EXPECT_EQ(MNewStatistics::globalStatistics.allocs, 1);
}

}  // namespace
