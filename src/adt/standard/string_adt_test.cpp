// Tests of STRING: its installation, the empty text's forms, stored and client
// forms bounded by the bytes given, borrowing and buffer growth, copies, the
// collation, keys and hashes, display and text forms, the fail point
// "corruptstring", its SQL functions through dispatch, and its stream hooks.
#include "string_adt.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "adt_key.h"
#include "char_values.h"
#include "data_source.h"
#include "fail_point.h"
#include "standard_fixture.h"
#include "type_table.h"

namespace {
namespace string_adt_tests {

using T = AdtInfo;

// Builds the stored form inside the value and copies it out, so the result stays valid when the
// value later changes or dies. The copy takes size() bytes, zero bytes included, which a copy up
// to the first terminator would lose.
std::string storedBytes(StringAdt& v) {
  EXPECT_EQ(v.memToDb(), 0);
  return std::string(v.data(), v.size());
}

// The hash as the buffer hash defines it: h * 131 + the signed byte.
int referenceHash(const std::string& s) {
  // Unsigned, because the multiplication is meant to wrap and signed overflow is undefined. "ab"
  // gives 97 * 131 + 98 = 12805. The byte E9 counts as -23, not 233, so the widening has to go
  // through signed char on platforms where plain char is unsigned.
  uint32_t h = 0;
  for (char c : s)
    h = h * 131u + static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(c)));
  return static_cast<int>(h);
}

class Strings : public StandardTest {};

// Checks the installed prototype against its row in kAdtTypes, so the capabilities a STRING
// reports and the ones the table promises cannot drift apart.
TEST_F(Strings, InstalledWithTheTableCapabilities) {
  ASSERT_FALSE(tarvAdtInfo.isPlaceholder(T::_StringAdt));
  const baseAdt* proto = tarvAdtInfo.adtPtr[T::_StringAdt];
  EXPECT_TRUE(isA<StringAdt>(*proto));
  const AdtTypeTraits& row = kAdtTypes[T::_StringAdt];
  EXPECT_EQ(proto->isBTreeIndexable(), row.btree);
  EXPECT_EQ(proto->isHashable(), row.hash);
  EXPECT_EQ(proto->isSortable(), row.sort);
  EXPECT_FALSE(proto->isSpatial());
  EXPECT_EQ(proto->CastAsConstCharBasedAdt(), static_cast<const StringAdt*>(proto));

  char key[8];
  // The filler shows whether a refused call wrote anything: with one byte less than keyMinBuf the
  // first '#' must still be there.
  std::memset(key, '#', sizeof key);
  EXPECT_EQ(tarvAdtInfo.getIndexType(AdtInfo::AttrType(T::_StringAdt), key, row.keyMinBuf - 1),
            adtFAILURE);
  EXPECT_EQ(key[0], '#');
  ASSERT_EQ(tarvAdtInfo.getIndexType(AdtInfo::AttrType(T::_StringAdt), key, row.keyMinBuf), 0);
  EXPECT_STREQ(key, row.key);
  // The literal is compared as well as the table's row, since a wrong row would otherwise agree
  // with itself.
  EXPECT_STREQ(key, "b*1000");

  // A value fresh from the registry is not null and has no stored form yet: data() is a null
  // pointer, while str() is still a readable empty text.
  std::unique_ptr<baseAdt> v = make(T::_StringAdt);
  EXPECT_FALSE(v->isNull());
  EXPECT_EQ(v->data(), nullptr);
  EXPECT_STREQ(static_cast<StringAdt&>(*v).str(), "");
  std::unique_ptr<baseAdt> fresh(v->dupBaseType());
  EXPECT_TRUE(isA<StringAdt>(*fresh));

  // The spatial, array, text and multimedia types' libraries, which this program does
  // not link, count as not built here.
  std::vector<int> notBuilt(kTypesNotBuiltYet, kTypesNotBuiltYet + kTypesNotBuiltYetCount);
  for (int t : {T::_PointAdt,      T::_RectangleAdt, T::_ClosedPolygonAdt, T::_UInt1ArrayAdt,
                T::_UInt2ArrayAdt, T::_Int4ArrayAdt, T::_Int4OneDArray,    T::_CharOneDArray,
                T::_PolyLineAdt,   T::_CircleAdt,    T::_SCPolygonAdt,     T::_TextAdt,
                T::_BlobAdt,       T::_ClobAdt,      T::_Raster8bAdt,      T::_Raster16bAdt,
                T::_Raster24bAdt,  T::_GifAdt,       T::_VideoAdt,         T::_AudioAdt,
                T::_Dicom3Adt,     T::_Video1Adt,    T::_Video2Adt,        T::_UrlAdt})
    notBuilt.push_back(t);
  std::ostringstream log;
  // The result must be 0 with every type listed in notBuilt excused. STRING is not added to that
  // list here, and the log must not name it either.
  EXPECT_EQ(tarvAdtInfo.verifyComplete(log, notBuilt.data(), static_cast<int>(notBuilt.size())), 0);
  EXPECT_EQ(log.str().find("STRING"), std::string::npos);
}

// The empty text still occupies four bytes in storage, the terminator and its padding, and every
// way of asking for the size has to agree on that.
TEST_F(Strings, TheEmptyTextsForms) {
  StringAdt e;
  EXPECT_EQ(storedBytes(e), std::string(4, '\0'));
  char buf[8];
  int len = 0;
  EXPECT_EQ(e.memToDb(buf, len), 0);
  EXPECT_EQ(len, 4);
  int size = 0;
  EXPECT_EQ(e.estDbSize(size), 0);
  EXPECT_EQ(size, 4);
  // No bytes at all are measured as the empty text here, although dbToMem refuses a null pointer.
  EXPECT_EQ(e.estSize(nullptr, 0, size), 0);
  EXPECT_EQ(size, 4);
  float internal = 0;
  EXPECT_EQ(e.getInternalSize(internal), 0);
  EXPECT_EQ(internal, 4.0f);

  StringAdt back("x");
  len = 4;
  // The length goes in as the bytes available and comes back as the bytes used: of four zero bytes
  // only the first, the terminator, is consumed. Starting from "x" shows that the old text is
  // replaced.
  ASSERT_EQ(back.dbToMem(std::string(4, '\0').data(), len, false), 0);
  EXPECT_EQ(len, 1);
  EXPECT_EQ(back.GetLength(), 0u);

  // Starts at a value that is not the answer, so a call that leaves it alone is noticed.
  int h = 7;
  EXPECT_EQ(e.getHashValue(h), 0);
  EXPECT_EQ(h, 0);
  AdtKey key;
  // The two keys of an empty text differ. The index key is one zero byte in memory the key owns;
  // the hash key has length 0 and owns nothing. Filling the same key object again must also drop
  // the ownership left by the first call.
  ASSERT_EQ(e.indexKey(key), 0);
  EXPECT_EQ(key.getType(), AdtKey::_StringKey);
  ASSERT_EQ(key.getLen(), 1);
  EXPECT_EQ(key.getValue()[0], '\0');
  EXPECT_TRUE(key.ownsValue());
  ASSERT_EQ(e.hashKey(key), 0);
  EXPECT_EQ(key.getLen(), 0);
  EXPECT_FALSE(key.ownsValue());
  Int4Adt n(9);
  EXPECT_EQ(e.CharLength(n), 0);
  EXPECT_EQ(n.getIntVal(), 0);
  // One byte is enough, because only the terminator is written.
  EXPECT_EQ(e.memToPGStr(buf, 1, false), 0);
  EXPECT_STREQ(buf, "");
}

TEST_F(Strings, StoredAndClientFormsReadBack) {
  const std::string hundred(100, 'q');
  struct Case {
    std::string text;
    int stored;
  };
  // The stored size is the text plus its terminator, rounded up to a multiple of four: "abc" needs
  // 3 + 1 = 4, "abcd" needs 5 and takes 8, and a hundred characters need 101 and take 104.
  const Case kCases[] = {{"a", 4}, {"abc", 4}, {"abcd", 8}, {"abcdefg", 8}, {hundred, 104}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    StringAdt v(c.text.c_str());
    const std::string bytes = storedBytes(v);
    std::string expect = c.text;
    // Growing the string with zeros supplies both the terminator and the padding, so the
    // comparison covers every stored byte.
    expect.resize(static_cast<size_t>(c.stored), '\0');
    EXPECT_EQ(bytes, expect);
    int size = 0;
    v.estDbSize(size);
    EXPECT_EQ(size, c.stored);
    // The count includes the terminator. With one byte less, the next check, the terminator lies
    // outside the given range and the call fails.
    EXPECT_EQ(v.estSize(c.text.c_str(), static_cast<int>(c.text.size()) + 1, size), 0);
    EXPECT_EQ(size, c.stored);
    // A text that does not end within the bytes given is not measured.
    EXPECT_EQ(v.estSize(c.text.c_str(), static_cast<int>(c.text.size()), size),
              adtCORRUPT_ADT_DATA);
    // Expects the size of an empty instance plus the characters plus the stored form, which
    // storedBytes has already built in this value. For "abcd" that is 4 + 8 bytes on top.
    EXPECT_EQ(v.instanceSize(),
              StringAdt().instanceSize() + c.text.size() + static_cast<uint32_t>(c.stored));

    std::vector<char> out(static_cast<size_t>(c.stored), '#');
    int len = 0;
    v.memToDb(out.data(), len);
    EXPECT_EQ(len, c.stored);
    // Compares the text and its terminator only; the padding behind them is left out of this
    // check.
    EXPECT_EQ(std::string(out.data(), c.text.size() + 1), c.text + '\0');

    for (bool share : {false, true}) {
      for (uint16_t flag : {0, 1}) {
        StringAdt back("old");
        len = static_cast<int>(bytes.size());
        ASSERT_EQ(back.deLinearize(flag, bytes.data(), len, share), 0);
        // The used length leaves the padding out: for "abcd" 8 goes in and 5 comes back.
        EXPECT_EQ(len, static_cast<int>(c.text.size()) + 1);
        EXPECT_EQ(back.str(), c.text);
        // This compares addresses, not texts. A shared read points into the caller's bytes, which
        // must therefore outlive the value, and an unshared one must have its own copy.
        EXPECT_EQ(back.str() == bytes.data(), share);
      }
    }
  }
}

// Outside bytes never make the value read past them.
TEST_F(Strings, AStoredFormMustEndWithinTheBytesGiven) {
  const char noEnd[] = {'a', 'b', 'c'};
  const char inside[] = {'a', 'b', '\0', 'c', 'd'};
  struct Case {
    const char* bytes;
    int len;
    int rc;
    const char* text;
    int used;
  };
  // In the second array the zero byte is at index 2. A length of 2 stops just before it and is
  // refused; 3 reaches it and gives "ab" with 3 bytes used; 5 gives the same, as what follows the
  // terminator is ignored.
  const Case kCases[] = {
      {noEnd, 3, adtCORRUPT_ADT_DATA, "keep", 0},
      {noEnd, 0, adtCORRUPT_ADT_DATA, "keep", 0},
      {inside, -1, adtCORRUPT_ADT_DATA, "keep", 0},
      {nullptr, 4, adtCORRUPT_ADT_DATA, "keep", 0},
      {inside, 2, adtCORRUPT_ADT_DATA, "keep", 0},
      {inside, 3, 0, "ab", 3},
      {inside, 5, 0, "ab", 3},
  };
  for (const Case& c : kCases) {
    for (bool share : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.len << " " << share);
      // Clears what the previous case recorded, so that the code checked below can only come from
      // this read.
      em.Reset();
      StringAdt v("keep");
      int len = c.len;
      EXPECT_EQ(v.dbToMem(c.bytes, len, share), c.rc);
      // A refused read must leave the old text in place, so the bytes have to be checked before
      // the value is touched.
      EXPECT_STREQ(v.str(), c.text);
      if (c.rc == 0) {
        EXPECT_EQ(len, c.used);
      } else {
        EXPECT_EQ(em.GetUserErrorCode(), -8006);
      }
    }
  }
  // The client form passes the refusal on with its own trace entry.
  em.Reset();
  StringAdt v;
  int len = 3;
  EXPECT_EQ(v.deLinearize(0, noEnd, len, false), adtCORRUPT_ADT_DATA);
  EXPECT_NE(internal().find("called "), std::string::npos);
}

TEST_F(Strings, ABorrowedTextFollowsItsLenderUntilCopiedOntoItself) {
  // Five letters, two written zeros and the literal's own terminator make the 8 bytes passed as
  // the length below.
  char lender[] = "hello\0\0";
  StringAdt v("an owned text");
  int len = 8;
  // Reading shared gives up the buffer the value owned: the reserved size drops to 0, and a later
  // write to the lender shows through.
  ASSERT_EQ(v.dbToMem(lender, len, true), 0);
  EXPECT_EQ(v.str(), lender);
  EXPECT_EQ(v.GetReserved(), 0u);
  lender[0] = 'j';
  EXPECT_STREQ(v.str(), "jello");

  // Copying a value onto itself is no empty operation here: it turns a borrowed text into an owned
  // one. A shortcut that returns early for the same object would leave the value tied to the
  // lender's memory.
  ASSERT_EQ(v.copy(v), 0);
  EXPECT_NE(v.str(), lender);
  EXPECT_EQ(v.GetReserved(), 64u);
  lender[0] = 'c';
  EXPECT_STREQ(v.str(), "jello");

  // An empty text read shared: an owned buffer is kept and emptied; without
  // one the value points at the lender's zero byte.
  const char* owned = v.str();
  char empty[] = "\0\0\0";
  len = 4;
  // The lender's address is not taken in this case, so the value owes nothing to it afterwards.
  // The value without a buffer, below, does keep the address.
  ASSERT_EQ(v.dbToMem(empty, len, true), 0);
  EXPECT_EQ(v.str(), owned);
  EXPECT_EQ(v.GetLength(), 0u);
  StringAdt bare;
  len = 4;
  ASSERT_EQ(bare.dbToMem(empty, len, true), 0);
  EXPECT_EQ(bare.str(), empty);
  // Copied onto itself, a lent empty text becomes the shared empty one.
  ASSERT_EQ(bare.copy(bare), 0);
  EXPECT_NE(bare.str(), empty);
  EXPECT_STREQ(bare.str(), "");
  EXPECT_EQ(bare.GetReserved(), 0u);
}

// The reserved size counts the terminator: 63 characters fill the smallest buffer of 64 exactly,
// and 64 characters need 65.
TEST_F(Strings, BuffersAreAtLeast64BytesAndReusedWhileBigEnough) {
  StringAdt v;
  EXPECT_EQ(v.GetReserved(), 0u);
  v.setStrVal(std::string(10, 'a').c_str());
  EXPECT_EQ(v.GetReserved(), 64u);
  const char* buffer = v.str();
  v.setStrVal(std::string(63, 'b').c_str());
  EXPECT_EQ(v.str(), buffer);
  EXPECT_EQ(v.GetReserved(), 64u);
  v.setStrVal(std::string(64, 'c').c_str());
  EXPECT_EQ(v.GetReserved(), 65u);
  EXPECT_EQ(v.str(), std::string(64, 'c'));
  // A copy of the value's own tail, and back to the empty text.
  v.setStrVal("hello world");
  // The source lies inside the buffer being written. The text must be moved in a way that allows
  // overlap, and the buffer must not be released before it has been read.
  v.setStrVal(v.str() + 6);
  EXPECT_STREQ(v.str(), "world");
  // Setting the empty text gives the buffer back instead of keeping it for reuse, and a null
  // pointer counts as the empty text.
  v.setStrVal("");
  EXPECT_EQ(v.GetReserved(), 0u);
  v.setStrVal(nullptr);
  EXPECT_STREQ(v.str(), "");
  StringAdt fromNull(nullptr);
  EXPECT_STREQ(fromNull.str(), "");

  // The argument counts characters without the terminator, so 63 still fits the buffer of 64 and
  // keeps its address, 100 reserves 101, and 0 releases the buffer.
  v.accomodate(10, false);
  EXPECT_EQ(v.GetReserved(), 64u);
  buffer = v.str();
  v.accomodate(63, true);
  EXPECT_EQ(v.str(), buffer);
  v.accomodate(100, true);
  EXPECT_EQ(v.GetReserved(), 101u);
  v.accomodate(0, true);
  EXPECT_EQ(v.GetReserved(), 0u);
}

TEST_F(Strings, CopyTakesTheTextOfAStringOnly) {
  StringAdt src("source");
  src.setNullFlag(true);
  StringAdt dst("destination");
  ASSERT_EQ(dst.copy(src), 0);
  EXPECT_STREQ(dst.str(), "source");
  EXPECT_FALSE(dst.isNull());  // the flag stays the target's
  StringAdt empty;
  ASSERT_EQ(dst.copy(empty), 0);
  EXPECT_EQ(dst.GetReserved(), 0u);

  Int4Adt i(5);
  // A character value, but not a STRING. Being comparable with a STRING is not enough to be copied
  // into one.
  WindowedText clob("a clob");
  for (baseAdt* other : std::vector<baseAdt*>{&i, &clob}) {
    em.Reset();
    StringAdt keep("keep");
    EXPECT_EQ(keep.copy(*other), adtFAILURE);
    EXPECT_STREQ(keep.str(), "keep");
    EXPECT_EQ(em.GetUserErrorCode(), -8001);
  }
}

struct Order {
  std::string a, b;
  int order;
};
// The shorter text is compared as if blanks followed it, and bytes count as signed. "ab" is above
// "ab\t" because a blank (32) is above a tab (9); "a" is above "a\xE9" because 32 is above -23;
// "\x7F" is above "\x80" because 127 is above -128.
const Order kOrders[] = {
    {"ab", "ab", 0},     {"ab", "ab   ", 0}, {"ab   ", "ab", 0},   {"ab", "ab\t", 1},
    {"ab\t", "ab", -1},  {"ab", "abc", -1},  {"abc", "abd", -1},   {"b", "a", 1},
    {"\xE9", "a", -1},   {"a\xE9", "a", -1}, {"a", "a\xE9", 1},    {"A", "a", -1},
    {"\x7F", "\x80", 1}, {"", "", 0},        {"", "   ", 0},       {"", "a", -1},
    {"a b", "a", 1},     {"a", "a !", -1},   {"ab\x01", "ab", -1},
};

// Packs the answers of the six comparison operators into one number, one bit each, so a single
// check catches operators that contradict one another.
unsigned relations(const baseAdt& a, const baseAdt& b) {
  return (a.equal(b) ? 1 : 0) | (a.notEqual(b) ? 2 : 0) | (a.lessThan(b) ? 4 : 0) |
         (a.lessOrEqual(b) ? 8 : 0) | (a.greaterThan(b) ? 16 : 0) | (a.greaterOrEqual(b) ? 32 : 0);
}
// Equal values must answer yes to ==, <= and >= (41), a smaller left side to !=, < and <= (14),
// and a larger one to !=, > and >= (50).
unsigned expectedRelations(int order) {
  return order == 0 ? 1 | 8 | 32 : order < 0 ? 2 | 4 | 8 : 2 | 16 | 32;
}

TEST_F(Strings, CollationIsSignedBytesWithBlankPadding) {
  // Longer than two windows of 2048 characters, so in the windowed comparisons the part that
  // differs begins 894 characters into the third.
  const std::string pad(4990, 'k');
  for (const Order& o : kOrders) {
    SCOPED_TRACE(testing::Message() << "'" << o.a << "' vs '" << o.b << "'");
    StringAdt a(o.a.c_str()), b(o.b.c_str());
    int r = 9;
    ASSERT_EQ(a.compare(b, r), 0);
    EXPECT_EQ(r, o.order);
    EXPECT_EQ(relations(a, b), expectedRelations(o.order));
    EXPECT_EQ(CharBasedAdt::Compare(a, b), o.order);

    // Against a character value that is not a STRING, and long values read
    // in windows, the order is the same.
    WindowedText wb(o.b);
    // The windowed value has to stand on the right: its own equal() answers false for everything,
    // so only the STRING's operators are tested.
    EXPECT_EQ(relations(a, wb), expectedRelations(o.order));
    ASSERT_EQ(a.compare(wb, r), 0);
    EXPECT_EQ(r, o.order);
    WindowedText la(pad + o.a), lb(pad + o.b);
    EXPECT_EQ(CharBasedAdt::Compare(la, lb), o.order);
    StringAdt sa((pad + o.a).c_str());
    EXPECT_EQ(CharBasedAdt::Compare(sa, lb), o.order);
  }
  // A long rest of blanks and a difference behind the first window.
  WindowedText blanks("x" + std::string(4999, ' '));
  StringAdt x("x");
  EXPECT_EQ(CharBasedAdt::Compare(blanks, x), 0);
  std::string late = pad + "abcdefghij";
  WindowedText l1(late);
  // Index 4995 holds the 'f' of the tail, so 'f' (102) meets 'A' (65) and the first value is the
  // greater. The first windowed value took its own copy of the text before this change.
  late[4995] = 'A';
  WindowedText l2(late);
  EXPECT_EQ(CharBasedAdt::Compare(l1, l2), 1);
}

// Every length the search for the first differing byte handles in another
// way (bytes, 8 at a time, 32 at a time, blocks), with the difference at
// every place: the order is the one byte's, signed.
TEST_F(Strings, CollationFindsTheFirstDifferenceAtEveryPlace) {
  for (uint32_t n : {1u, 7u, 8u, 9u, 15u, 16u, 17u, 39u, 40u, 63u, 64u, 65u, 100u, 600u, 1100u}) {
    const std::string base(n, 'm');
    for (uint32_t at = 0; at < n; ++at) {
      SCOPED_TRACE(testing::Message() << "length " << n << ", difference at " << at);
      std::string low = base, high = base;
      // As a signed byte this is -23, which puts the text below the base; read as unsigned it
      // would be 233 and turn the result round.
      low[at] = '\xE9';  // below every ASCII byte
      high[at] = 'n';
      // This byte is far below 'm'. A search that stopped at the second difference instead of the
      // first would call the higher text the lower one.
      if (at + 1 < n) high[at + 1] = '\x80';  // a later difference that must not count
      StringAdt l(low.c_str()), m(base.c_str()), h(high.c_str());
      int r = 9;
      ASSERT_EQ(l.compare(m, r), 0);
      ASSERT_EQ(r, -1);
      ASSERT_EQ(h.compare(m, r), 0);
      ASSERT_EQ(r, 1);
      ASSERT_EQ(m.compare(h, r), 0);
      ASSERT_EQ(r, -1);
      ASSERT_EQ(CharBasedAdt::Compare(l, h), -1);
    }
  }
}

TEST_F(Strings, ComparesWithNoValueThatIsNotACharacterValue) {
  StringAdt s("1");
  Int4Adt i(1);
  BoolAdt b(true);
  for (baseAdt* other : std::vector<baseAdt*>{&i, &b}) {
    em.Reset();
    // Even notEqual answers false: values that cannot be compared are neither equal nor unequal,
    // so all six bits are clear. Code that takes !equal for notEqual would be wrong here.
    EXPECT_EQ(relations(s, *other), 0u);
    EXPECT_FALSE(s.overlap(*other));
    int r = 9;
    EXPECT_EQ(s.compare(*other, r), adtFAILURE);
    // The result variable is left alone on failure, so a caller has to look at the return code
    // before using it.
    EXPECT_EQ(r, 9);
    EXPECT_EQ(em.GetUserErrorCode(), -8001);
  }
}

TEST_F(Strings, IndexKeysKeep40BytesHashKeysTheWholeText) {
  std::string t1(100, 'a'), t2 = t1;
  // Behind the 40 bytes an index key keeps, so both index keys come out the same although the
  // texts differ. Equal index keys therefore do not prove equal texts.
  t2[60] = 'b';
  StringAdt a(t1.c_str()), b(t2.c_str());
  AdtKey ka, kb;
  ASSERT_EQ(a.indexKey(ka), 0);
  ASSERT_EQ(b.indexKey(kb), 0);
  EXPECT_EQ(ka.getLen(), 40);
  EXPECT_TRUE(ka.ownsValue());
  EXPECT_EQ(std::string(ka.getValue(), 40), std::string(kb.getValue(), 40));
  // The hash key replaces the owned index key and points at the value's own characters. It holds
  // no copy, so the value must outlive the key and keep its text while the key is in use.
  ASSERT_EQ(a.hashKey(ka), 0);
  ASSERT_EQ(b.hashKey(kb), 0);
  EXPECT_EQ(ka.getLen(), 100);
  EXPECT_EQ(ka.getValue(), a.str());
  EXPECT_FALSE(ka.ownsValue());
  EXPECT_NE(std::string(ka.getValue(), 100), std::string(kb.getValue(), 100));
  int ha = 0, hb = 0;
  a.getHashValue(ha);
  b.getHashValue(hb);
  EXPECT_NE(ha, hb);

  // Up to 40 characters the key is the text itself, not copied.
  for (const std::string& t : {std::string("abc"), std::string(40, 'z')}) {
    // Forty characters is the longest text lent to the key; the longer one above was cut to a copy
    // that the key owns.
    StringAdt v(t.c_str());
    AdtKey k;
    ASSERT_EQ(v.indexKey(k), 0);
    EXPECT_EQ(k.getValue(), v.str());
    EXPECT_EQ(k.getLen(), static_cast<int32_t>(t.size()));
    EXPECT_FALSE(k.ownsValue());
  }

  const std::string mixed = "\xE9\x80\x7F abc \xFF long enough for the eight-byte steps \x01";
  for (const std::string& t : {std::string("ab\xE9"), std::string("Hello, World"), t1, mixed}) {
    StringAdt v(t.c_str());
    int h = 0;
    ASSERT_EQ(v.getHashValue(h), 0);
    EXPECT_EQ(h, referenceHash(t));
  }
}

TEST_F(Strings, DisplayStringsNeedRoomForTheTerminator) {
  StringAdt v("abcde");
  char buf[8];
  std::memset(buf, '#', sizeof buf);
  // Five characters need six bytes. The check comes before any writing, so the text is not cut
  // short and the buffer keeps its filler.
  EXPECT_EQ(v.memToPGStr(buf, 5, false), adtPGSTR_BUF_OVERFLOW);
  EXPECT_EQ(buf[0], '#');
  EXPECT_EQ(v.memToPGStr(buf, -1, false), adtPGSTR_BUF_OVERFLOW);
  ASSERT_EQ(v.memToPGStr(buf, 6, false), 0);
  EXPECT_STREQ(buf, "abcde");
  em.Reset();
  EXPECT_EQ(v.memToTVStr(buf, 5, nullptr, false), adtPGSTR_BUF_OVERFLOW);
  EXPECT_NE(internal().find("called "), std::string::npos);
  ASSERT_EQ(v.memToTVStr(buf, 8, nullptr, false), 0);
  EXPECT_STREQ(buf, "abcde");

  testing::internal::CaptureStdout();
  v.print("label");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "label : StrLen 5 StrVal <abcde>\n");
}

struct TextCase {
  const AsciiStream::DelimiterScheme* scheme;
  const char* input;
  int rc;
  const char* value;  // "" after a failure
  const char* left;
};
// The backslashes are doubled for C++: the third input is the four characters a, \, t, b, and
// reads as a tab between two letters. The string scheme keeps leading blanks and takes all of the
// input; the load file scheme skips the blanks before the opening quote and stops behind the
// closing one.
const TextCase kTexts[] = {
    {&AsciiStream::tarv_string, "  hello, world", 0, "  hello, world", ""},
    {&AsciiStream::tarv_string, "", 0, "", ""},
    {&AsciiStream::tarv_string, "a\\tb", 0, "a\tb", ""},
    {&AsciiStream::tarv_loadfiles, "  \"a \\\"b\\\\\" rest", 0, "a \"b\\", " rest"},
    {&AsciiStream::tarv_loadfiles, "\"\"x", 0, "", "x"},
    {&AsciiStream::tarv_loadfiles, "\"line\\none\"", 0, "line\none", ""},
    {&AsciiStream::tarv_loadfiles, "\"cut", adtEND_OF_FILE, "", ""},
    // A zero byte would end the text early in every other form.
    {&AsciiStream::tarv_loadfiles, "\"a\\0b\"", adtSTRING_INVALID, "", ""},
    {&AsciiStream::tarv_string, "a\\000", adtSTRING_INVALID, "", ""},
};

TEST_F(Strings, TextFormsReadAndWriteTheSchemesStrings) {
  for (const TextCase& c : kTexts) {
    SCOPED_TRACE(c.input);
    em.Reset();
    AsciiReader r(c.input);
    r.set_delimiter_scheme(c.scheme);
    // Holds for a reader over text in memory under either scheme; a reader over an opened file
    // gives the other answer.
    EXPECT_TRUE(StringAdt().asciiSpacesAreSignificant(r));
    StringAdt v("before");
    EXPECT_EQ(v.adtAsciiToMem(r), c.rc);
    EXPECT_STREQ(v.str(), c.value);
    // The nesting level has to be back at 0 after a failed read too, or the reader would take what
    // follows as nested.
    EXPECT_EQ(r.level(), 0);
    if (c.rc == 0) {
      EXPECT_EQ(leftOver(r), c.left);
    }
    r.clear_error();
  }

  // Written with its quotes and backslashes escaped, bare in the string
  // scheme and quoted in a load file or nested; each reads back as itself.
  const std::string text = "say \"hi\" \\ bye";
  const std::string escaped = "say \\\"hi\\\" \\\\ bye";
  StringAdt v(text.c_str());
  for (const AsciiStream::DelimiterScheme* scheme :
       {&AsciiStream::tarv_string, &AsciiStream::tarv_loadfiles,
        &AsciiStream::tarv_embedded_string}) {
    // The writer lives in an inner block, so it is gone before the stream's text is taken.
    std::ostringstream out;
    {
      AsciiWriter w;
      w.attach(out, scheme);
      ASSERT_EQ(v.adtMemToAscii(w), 0);
    }
    const std::string w = out.str();
    EXPECT_EQ(w, scheme == &AsciiStream::tarv_string ? escaped : '"' + escaped + '"');
    AsciiReader r(w.c_str());
    r.set_delimiter_scheme(scheme);
    StringAdt back;
    ASSERT_EQ(back.adtAsciiToMem(r), 0);
    EXPECT_EQ(std::string(back.str()), text);
  }
  // Nested in another value's text the string is quoted.
  std::ostringstream nested;
  {
    AsciiWriter w(nested);
    // At a nesting level above 0 the quotes appear even though no scheme was chosen for this
    // writer.
    w.increment_nesting_level();
    ASSERT_EQ(v.adtMemToAscii(w), 0);
    w.decrement_nesting_level();
  }
  EXPECT_EQ(nested.str(), '"' + escaped + '"');
}

TEST_F(Strings, LeadingBlanksCountInATextButNotInALoadFile) {
  // Must be a writable array, because mkdtemp replaces the six X's in place with the name it has
  // made.
  char tmpl[] = "/tmp/tarv_string_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string root = tmpl;
  // Makes the bare name "s.txt" below resolve to a file in the temporary directory.
  ASSERT_EQ(DataFiles::setRoot(root.c_str()), 0);
  { std::ofstream(root + "/s.txt") << "   \"in a file\""; }
  {
    AsciiReader r;
    ASSERT_EQ(r.open("s.txt"), 0);
    StringAdt v;
    EXPECT_FALSE(v.asciiSpacesAreSignificant(r));
    ASSERT_EQ(v.asciiToMem(r), 0);
    EXPECT_STREQ(v.str(), "in a file");
  }
  DataFiles::setRoot(nullptr);
  std::filesystem::remove_all(root);

  AsciiReader r("   spaced");
  StringAdt v;
  ASSERT_EQ(v.asciiToMem(r), 0);
  EXPECT_STREQ(v.str(), "   spaced");
}

TEST_F(Strings, TheCorruptStringFailPointFailsTheCountdownthRead) {
  FailPoint& fp = StringAdt::corruptStringFailPoint();
  EXPECT_EQ(FailPoint::Find("corruptstring"), &fp);
  EXPECT_STREQ(fp.file(), "string_adt.cpp");
  EXPECT_STREQ(fp.errorName(), "adtCORRUPT_ADT_DATA");
  EXPECT_EQ(fp.error(), adtCORRUPT_ADT_DATA);
  EXPECT_GT(fp.line(), 0);

  // The counters may already hold hits from earlier reads, so only the differences are checked.
  const int32_t tests = fp.testCount(), fails = fp.failCount();
  // Armed with 2, the first read passes, the second fails and the third passes again, as the
  // countdown then stands at 0. That gives the pattern ".f." below.
  fp.Set(2);
  const char bytes[] = "new\0";
  StringAdt v("old");
  std::string seen;
  for (int i = 0; i < 3; ++i) {
    em.Reset();
    // Put back before each read, so "old" after a failure means that the failed read did not touch
    // the value.
    v.setStrVal("old");
    int len = 4;
    // Shared on the first and third pass and unshared on the second, so both kinds of read are
    // counted by the fail point.
    const int rc = v.dbToMem(bytes, len, i % 2 == 0);
    seen += rc == 0 ? '.' : 'f';
    if (rc != 0) {
      EXPECT_EQ(rc, adtCORRUPT_ADT_DATA);
      EXPECT_STREQ(v.str(), "old");
      EXPECT_EQ(em.GetInternalErrorCode(), 0);  // nothing recorded
    } else {
      EXPECT_STREQ(v.str(), "new");
    }
  }
  EXPECT_EQ(seen, ".f.");
  EXPECT_EQ(fp.testCount() - tests, 3);
  EXPECT_EQ(fp.failCount() - fails, 1);
  EXPECT_EQ(fp.countdown(), 0);
}

// Registration is the installer's: nothing is listed before the program
// builds its registry, and building it again lists nothing twice. A fresh
// process, since the list lives as long as the process.
TEST(StringFailPoint, RegisteredByTheLibrarysInstallerOnce) {
  // In this style the child process runs the test binary anew instead of only forking, so it
  // starts with nothing registered by the tests before it.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The findings leave the child as its exit code: 0 only if the name was unknown before the
  // set-up and is listed exactly once after the registry has been built twice.
  EXPECT_EXIT(
      {
        const bool before = FailPoint::Find("corruptstring") == nullptr;
        useStandardTypes();
        initTypeSystem();
        initTypeSystem();
        int listed = 0;
        for (FailPoint* p = FailPoint::GetFirst(); p != nullptr; p = p->GetNext())
          listed += std::strcmp(p->name(), "corruptstring") == 0;
        std::exit(before && listed == 1 ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

TEST_F(Strings, MinAndMaxStepsKeepTheCollationsExtremes) {
  struct Case {
    AdtInfo::FuncId f;
    std::vector<const char*> inputs;
    const char* kept;
  };
  const Case kCases[] = {
      {T::_min_agg_string, {"pear", "apple", "fig", "\xE9t\xE9"}, "\xE9t\xE9"},
      {T::_max_agg_string, {"pear", "apple", "fig", "\xE9t\xE9"}, "pear"},
      // A blank-padded equal text arriving later does not replace the first.
      {T::_min_agg_string, {"b", "a", "a  "}, "a"},
      {T::_max_agg_string, {"a", "b  ", "b"}, "b  "},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.kept);
    // Serves as a mark that a value has been seen, not as a tally: it is 1 after any of these
    // input lists. While it is 0 the accumulator's content is ignored, which is why "stale" must
    // vanish with the first input.
    Int4Adt count(0);
    StringAdt acc("stale");
    for (const char* s : c.inputs) {
      StringAdt v(s);
      ASSERT_EQ(call(c.f, v, {&count, &acc}), 0);
    }
    EXPECT_EQ(count.getIntVal(), 1);
    EXPECT_STREQ(acc.str(), c.kept);
  }
  StringAdt v("x");
  Int4Adt count(0), notAString(0);
  em.Reset();
  EXPECT_EQ(call(T::_max_agg_string, v, {&count, &notAString}), adtFAILURE);
  // A refused step leaves the mark at 0, so the group still counts as having seen no value.
  EXPECT_EQ(count.getIntVal(), 0);
}

TEST_F(Strings, HashLengthsAndSizeThroughDispatch) {
  StringAdt v("ab\xE9");
  Int4Adt r;
  ASSERT_EQ(call(T::_hash_string, v, {}, &r), 0);
  EXPECT_EQ(r.getIntVal(), referenceHash("ab\xE9"));
  ASSERT_EQ(call(T::_string_char_length, v, {}, &r), 0);
  EXPECT_EQ(r.getIntVal(), 3);
  // Wiped first, because the character length before it was also 3 and would hide a call that
  // stores nothing.
  r.setIntVal(0);
  ASSERT_EQ(call(T::_string_octet_length, v, {}, &r), 0);
  EXPECT_EQ(r.getIntVal(), 3);
  RealAdt size;
  ASSERT_EQ(call(T::_internal_size, v, {}, &size), 0);
  EXPECT_EQ(size.getRealVal(), 4.0);
  // Four characters and the terminator take five bytes, which are rounded up to the 8 expected
  // below.
  StringAdt five("abcd");
  ASSERT_EQ(call(T::_internal_size, five, {}, &size), 0);
  EXPECT_EQ(size.getRealVal(), 8.0);

  // A result of another type is refused; a null value gives a null result.
  em.Reset();
  BoolAdt wrong;
  EXPECT_EQ(call(T::_hash_string, v, {}, &wrong), adtFAILURE);
  v.setNullFlag(true);
  Int4Adt nullResult;
  ASSERT_EQ(call(T::_string_char_length, v, {}, &nullResult), 0);
  EXPECT_TRUE(nullResult.isNull());
  // An identifier STRING does not serve goes to the registry's switch,
  // which refuses INT's + without INT operands.
  v.setNullFlag(false);
  em.Reset();
  EXPECT_EQ(call(T::_int_plus, v, {}, &r), adtFAILURE);
}

TEST_F(Strings, ContainsWordIgnoresLetterCaseAndOverlapDoesNot) {
  struct Case {
    const char* text;
    const char* word;
    bool contains;
    bool overlap;
  };
  // The empty word is found in every text but the empty one, while overlap accepts both. Letter
  // case is ignored for ASCII only: the bytes C9 and E9 do not match. "abab" with "bab" needs a
  // search that starts again at the second letter.
  const Case kCases[] = {
      {"Hello World", "WORLD", true, false},
      {"Hello World", "lo wo", true, false},
      {"Hello World", "", true, true},
      {"", "", false, true},
      {"", "a", false, false},
      {"database", "tab", true, true},
      {"database", "TAB", true, false},
      {"data", "database", false, false},
      {"\xC9t\xC9", "\xE9", false, false},
      {"abab", "bab", true, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << "'" << c.text << "' '" << c.word << "'");
    StringAdt text(c.text), word(c.word);
    // Starts as the opposite of the expected answer, so a call that never writes its result fails
    // the check.
    BoolAdt result(!c.contains);
    ASSERT_EQ(call(T::_string_contains_word, text, {&word}, &result), 0);
    EXPECT_EQ(result.isTrue(), c.contains);
    EXPECT_EQ(text.overlap(word), c.overlap);
  }
  // Overlap asks for a STRING exactly.
  StringAdt text("a clob");
  WindowedText clob("clob");
  EXPECT_FALSE(text.overlap(clob));
}

TEST_F(Strings, StreamHooksAppendAndEndTheText) {
  StringAdt v("previous text");
  // Reserving drops the old text at once but still gives the usual smallest buffer, 64 bytes for
  // the 4 asked.
  ASSERT_EQ(StringHooks::reserve(v, 4), 0);
  EXPECT_EQ(v.GetLength(), 0u);
  EXPECT_EQ(v.GetReserved(), 64u);
  {
    AdtOStream w(v, nullptr);
    uint32_t got = 0;
    ASSERT_EQ(StringHooks::store(v, w, 0, 2, "ab", got), 0);
    EXPECT_EQ(got, 2u);
    ASSERT_EQ(StringHooks::store(v, w, 2, 2, "cd", got), 0);
    // The stores only place characters; this call ends the text and fixes its length.
    ASSERT_EQ(StringHooks::last(v, 4), 0);
    EXPECT_STREQ(v.str(), "abcd");
    EXPECT_EQ(v.GetLength(), 4u);

    // The room ends with the reservation's buffer, its last byte kept for
    // the terminator: a store beyond it is cut and refused.
    em.Reset();
    // Of the ten characters from index 60 on, only those for 60, 61 and 62 fit, as 63 is kept for
    // the terminator. The count reports those 3 although the call fails.
    EXPECT_EQ(StringHooks::store(v, w, 60, 10, "0123456789", got), adtFAILURE);
    EXPECT_EQ(got, 3u);
    EXPECT_EQ(StringHooks::store(v, w, 63, 1, "x", got), adtFAILURE);
    EXPECT_EQ(got, 0u);
    // A total beyond the buffer is not an error here: the length is cut to 63, the most the 64
    // bytes can hold.
    EXPECT_EQ(StringHooks::last(v, 100), 0);
    EXPECT_EQ(v.GetLength(), 63u);
  }
  ASSERT_EQ(StringHooks::reserve(v, 0), 0);
  ASSERT_EQ(StringHooks::last(v, 0), 0);
  EXPECT_STREQ(v.str(), "");
  EXPECT_EQ(v.GetReserved(), 0u);
}

// A character type's length (CHAR(n), VARCHAR(n)): a text of at most n
// characters is a value of the type as it stands; a longer one is refused
// by coerce and by the text input of a value made of the type, never cut.
TEST_F(Strings, ALengthTakesTextsUpToItAndRefusesLongerOnes) {
  StringArray five;
  five << "5";
  const AdtInfo::AttrType varchar5(T::_StringAdt, five);
  const struct {
    const char* text;
    int rc;
  } kFits[] = {{"", 0}, {"abcde", 0}, {"abcdef", adtCANT_COERCE}};
  for (const auto& c : kFits) {
    SCOPED_TRACE(c.text);
    em.Reset();
    StringAdt v(c.text);
    EXPECT_EQ(v.coerce(varchar5), c.rc);
    // The recorded user code is derived from the return code as -8000 minus it, and stays 0 when
    // nothing failed.
    EXPECT_EQ(em.GetUserErrorCode(), c.rc == 0 ? 0 : -8000 - c.rc);
    if (c.rc != 0) {
      EXPECT_NE(
          std::string(em.GetExplanation()).find("a text of 6 characters is longer than the 5"),
          std::string::npos)
          << em.GetExplanation();
    }
    EXPECT_STREQ(v.str(), c.text) << "the text is left as it was";
  }
  // A value made of the type reads a text up to its length.
  for (const auto& c : kFits) {
    SCOPED_TRACE(c.text);
    em.Reset();
    baseAdt* made = nullptr;
    ASSERT_EQ(tarvAdtInfo.getInstance(varchar5, made), 0);
    // The caller owns the instance the registry hands out; this releases it on every way out of
    // the pass.
    std::unique_ptr<baseAdt> hold(made);
    // The type a value reports does not reveal its length, yet the read below enforces it, so the
    // limit cannot be worked out from myType().
    EXPECT_EQ(made->myType().isParameterized(), false) << "values keep the plain type";
    const std::string quoted = std::string("\"") + c.text + "\"";
    AsciiReader r(quoted.c_str());
    r.set_delimiter_scheme(&AsciiStream::tarv_loadfiles);
    EXPECT_EQ(made->adtAsciiToMem(r), c.rc);
    if (c.rc == 0) {
      EXPECT_STREQ(static_cast<StringAdt*>(made)->str(), c.text);
    }
  }
  // Only one length above 0 makes a type.
  for (const char* bad : {"0", "x", "-3", "99999999999"}) {
    SCOPED_TRACE(bad);
    StringArray p;
    p << bad;
    StringAdt v("a");
    EXPECT_EQ(v.setParams(p), adtBAD_PARAMS);
    EXPECT_EQ(v.fitsParams(p), adtBAD_PARAMS);
  }
  StringArray two;
  two << "5"
      << "2";
  EXPECT_EQ(StringAdt("a").fitsParams(two), adtBAD_PARAMS);
  // A type's own values still coerce to it without its length.
  EXPECT_EQ(StringAdt("abcdefgh").coerce(AdtInfo::AttrType(T::_StringAdt)), 0);
}

}  // namespace string_adt_tests
}  // namespace
