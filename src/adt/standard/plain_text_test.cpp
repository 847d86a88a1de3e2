// The short way of the scalar types' text input (readPlainText): a text it
// takes gives exactly the value the type's text reader gives for the same
// text alone in memory; a text it leaves leaves the value as it was.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "bool_adt.h"
#include "integer_adt.h"
#include "real_adt.h"
#include "standard_fixture.h"
#include "string_adt.h"

namespace {

using T = AdtInfo;
using PlainText = StandardTest;

// Picks the class from the type the value itself reports, so each cast is to the value's own
// class, then passes pointer and length so a zero byte inside the text still reaches the reader.
bool readPlain(baseAdt& v, const std::string& text) {
  switch (v.myType().baseType()) {
    case T::_Int4Adt:
      return static_cast<Int4Adt&>(v).readPlainText(text.data(), text.size());
    case T::_Int2Adt:
      return static_cast<Int2Adt&>(v).readPlainText(text.data(), text.size());
    case T::_Int1Adt:
      return static_cast<Int1Adt&>(v).readPlainText(text.data(), text.size());
    case T::_Int8Adt:
      return static_cast<Int8Adt&>(v).readPlainText(text.data(), text.size());
    case T::_RealAdt:
      return static_cast<RealAdt&>(v).readPlainText(text.data(), text.size());
    case T::_StringAdt:
      return static_cast<StringAdt&>(v).readPlainText(text.data(), text.size());
    case T::_BoolAdt:
      return static_cast<BoolAdt&>(v).readPlainText(text.data(), text.size());
    default:
      // A bare false would read as a refusal and satisfy any row whose plain is false, so an
      // unlisted type has to fail the test here.
      ADD_FAILURE() << "no short way for type " << v.myType().baseType();
      return false;
  }
}

// The value's stored bytes, or "null".
std::string stored(baseAdt& v) {
  if (v.isNull()) return "null";
  // The stored form has to be made before data() and size() are read. EXPECT is used because
  // ASSERT cannot return from a function with a result.
  EXPECT_EQ(v.memToDb(), 0);
  return std::string(v.data(), v.size());
}

struct Case {
  T::_AttrType type;
  std::string text;
  bool plain;  // whether the short way takes it
};

// The rows sit in pairs around each limit. INT takes 2147483647 and leaves 2147483648; BIGINT
// takes 18 digits and leaves 19, even where the number would fit. REAL counts leading zeros toward
// its 15 digits, so 123456789.012345 is taken and 1234567890.123456, with 16, is left. For
// strings, __NULL__ matters only at the start: x__NULL__ is taken, __NULL__x is not.
const Case kCases[] = {
    {T::_Int4Adt, "0", true},
    {T::_Int4Adt, "-0", true},
    {T::_Int4Adt, "0042", true},
    {T::_Int4Adt, "2147483647", true},
    {T::_Int4Adt, "-2147483648", true},
    {T::_Int4Adt, "2147483648", false},
    {T::_Int4Adt, "-2147483649", false},
    {T::_Int4Adt, "123456789012345678", false},
    {T::_Int4Adt, "1234567890123456789", false},
    {T::_Int4Adt, "+1", false},
    {T::_Int4Adt, " 1", false},
    {T::_Int4Adt, "1 ", false},
    {T::_Int4Adt, "", false},
    {T::_Int4Adt, "-", false},
    {T::_Int4Adt, "1x", false},
    {T::_Int2Adt, "32767", true},
    {T::_Int2Adt, "-32768", true},
    {T::_Int2Adt, "32768", false},
    {T::_Int2Adt, "-32769", false},
    {T::_Int1Adt, "127", true},
    {T::_Int1Adt, "-128", true},
    {T::_Int1Adt, "128", false},
    {T::_Int1Adt, "-129", false},
    {T::_Int8Adt, "999999999999999999", true},
    {T::_Int8Adt, "-999999999999999999", true},
    {T::_Int8Adt, "1000000000000000000", false},
    {T::_Int8Adt, "9223372036854775807", false},
    {T::_RealAdt, "1.5", true},
    {T::_RealAdt, "-1.5", true},
    {T::_RealAdt, "0.1", true},
    {T::_RealAdt, "100", true},
    {T::_RealAdt, "123456789.012345", true},
    {T::_RealAdt, "0.00000000000001", true},
    {T::_RealAdt, "1234567890.123456", false},
    {T::_RealAdt, "0", false},
    {T::_RealAdt, "-0.0", false},
    {T::_RealAdt, "1.", false},
    {T::_RealAdt, ".5", false},
    {T::_RealAdt, "1.2.3", false},
    {T::_RealAdt, "1e5", false},
    {T::_RealAdt, "+1", false},
    {T::_RealAdt, " 1", false},
    {T::_RealAdt, "", false},
    {T::_StringAdt, "STORE_0", true},
    {T::_StringAdt, " blanks ", true},
    {T::_StringAdt, "line\nfeed", true},
    {T::_StringAdt, "\x01\x7f\xe9\xff", true},
    {T::_StringAdt, "x__NULL__", true},
    {T::_StringAdt, "__NULL_", true},
    {T::_StringAdt, "__NULL__", false},
    {T::_StringAdt, "__NULL__x", false},
    {T::_StringAdt, "a\\tb", false},
    {T::_StringAdt, "cr\r\nlf", false},
    {T::_StringAdt, std::string("zero\0byte", 9), false},
    {T::_StringAdt, "", false},
    {T::_BoolAdt, "true", true},
    {T::_BoolAdt, "FALSE", true},
    {T::_BoolAdt, "tRuE", true},
    {T::_BoolAdt, "1", false},
    {T::_BoolAdt, "truth", false},
    {T::_BoolAdt, "fals", false},
    {T::_BoolAdt, " true", false},
};

TEST_F(PlainText, TheShortWayGivesTheTextReadersValues) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(::testing::Message() << c.type << " '" << c.text << "'");
    auto fast = make(c.type);
    auto general = make(c.type);
    ASSERT_TRUE(fast && general);
    // Taken before the read, since a refusal is judged by comparing against these bytes.
    const std::string before = stored(*fast);
    const bool took = readPlain(*fast, c.text);
    EXPECT_EQ(took, c.plain);
    // Branches on what happened, not on c.plain, so a row with the wrong expectation is still held
    // to the promise that applies to it.
    if (!took) {
      EXPECT_EQ(stored(*fast), before);
      continue;
    }
    // The text alone, read by the type's reader in the scheme of a text in
    // memory, nothing after the value.
    std::istringstream in(c.text);
    AsciiReader r(in);
    // Also shows that the short way takes no text the reader refuses; without a value here the
    // comparisons below would mean nothing.
    ASSERT_EQ(general->asciiToMem(r), 0);
    EXPECT_EQ(leftOver(r), "");
    // Bytes are compared because REAL's own equality allows 1e-5: it would call 0.00000000000001
    // equal to zero.
    EXPECT_EQ(stored(*fast), stored(*general));
    EXPECT_EQ(written(*fast), written(*general));
  }
}

TEST_F(PlainText, AStringReadTheShortWayOwnsItsText) {
  // A text of its own, as long as the text: the source may go at once.
  std::string text(200, 'q');
  StringAdt v("before");
  ASSERT_TRUE(v.readPlainText(text.data(), text.size()));
  // The new text has the same length, so it normally overwrites the same buffer; a value still
  // pointing there would show z instead of q.
  text.assign(200, 'z');
  EXPECT_EQ(std::string(v.str()), std::string(200, 'q'));
  EXPECT_EQ(v.GetLength(), 200u);
  // 200 characters and one byte more, for the terminator that reading str() as a C string relies
  // on.
  EXPECT_EQ(v.GetReserved(), 201u);
}

}  // namespace
