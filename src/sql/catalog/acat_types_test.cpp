// The facade's types and values over the real registry: type names of one
// and of several words (BYTEINT, aggregate and invalid codes refused), read
// from a stream, type constructors with parameters (DECIMAL's (15, 0) as
// the type-name check gives a bare DECIMAL, parameters its values refuse),
// empty values, functions run at check time and values read as numbers.
#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "sql/catalog/testing/acat_fixture.h"
#include "base_adt.h"
#include "date_adt.h"
#include "dec_adt.h"
#include "integer_adt.h"
#include "sql/catalog/acat.h"
#include "plan_values.h"
#include "real_adt.h"
#include "string_adt.h"
#include "string_array.h"
#include "time_adt.h"
#include "timestamp_adt.h"

namespace {
namespace acat_types_tests {

using acat_testing::AcatTest;
using T = AdtInfo::AttrType;

// Joins the parameter words with commas, so that a test can compare them as one string: the words
// 10 and 2 give "10,2". A type without parameters gives "" before params() is dereferenced.
std::string params(const T& t) {
  if (!t.isParameterized()) return "";
  std::string out;
  const StringArray& p = *t.params();
  for (int i = 0; i < p.GetCount(); ++i) out += std::string(i > 0 ? "," : "") + p[i].String();
  return out;
}

// The fixture makes em the thread's error manager, and code() and internal() read from it. A test
// that expects several refusals in a row therefore resets em between them.
class AcatTypes : public AcatTest {};

// The one-word overload answers BYTEINT itself, leaves other words to the registry and turns a
// code that valueType refuses into the invalid type. The match is by exact case, so "byteint"
// names nothing.
TEST_F(AcatTypes, TypeNamesOfOneWord) {
  struct Case {
    const char* word;
    int type;
    const char* params;
  };
  const Case cases[] = {
      {"INTEGER", AdtInfo::_Int4Adt, ""},
      {"BOOLEAN", AdtInfo::_BoolAdt, ""},
      {"CHAR", AdtInfo::_StringAdt, ""},
      {"CHARACTER", AdtInfo::_StringAdt, ""},
      {"VARCHAR", AdtInfo::_StringAdt, ""},
      {"POLYGON", AdtInfo::_ClosedPolygonAdt, ""},
      {"NUMERIC", AdtInfo::_DecAdt, ""},
      {"BYTEINT", AdtInfo::_Int1Adt, ""},
      // Every registered name, exactly, with its packed parameters.
      {"TINYINT", AdtInfo::_Int1Adt, ""},
      {"BIGINT", AdtInfo::_Int8Adt, ""},
      {"RECTANGLE", AdtInfo::_RectangleAdt, ""},
      {"DECIMAL", AdtInfo::_DecAdt, ""},
      {"DECIMAL[2][2]10[1]2", AdtInfo::_DecAdt, "10,2"},
      {"integer", AdtInfo::_dummyAdt, ""},
      {"byteint", AdtInfo::_dummyAdt, ""},
      {"NOSUCHTYPE", AdtInfo::_dummyAdt, ""},
      {"", AdtInfo::_dummyAdt, ""},
      {"INT rest", AdtInfo::_dummyAdt, ""},
      // Codes no value is made of are no type names.
      {"aggrFunc", AdtInfo::_dummyAdt, ""},
      {"dummyAdt", AdtInfo::_dummyAdt, ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.word);
    const T t = Acat_t::str_to_attr_type(k.word);
    EXPECT_EQ(static_cast<int>(t.baseType()), k.type);
    EXPECT_EQ(params(t), k.params);
  }
  // The null test comes before the strcmp with BYTEINT, which would read through the pointer.
  EXPECT_EQ(Acat_t::str_to_attr_type(static_cast<const char*>(nullptr)).baseType(),
            AdtInfo::_dummyAdt);
}

// One word goes on to the one-word overload; more words are matched only against DOUBLE PRECISION
// and the CHAR forms. So VARCHAR followed by 12 is no type, though VARCHAR alone is.
TEST_F(AcatTypes, TypeNamesOfSeveralWords) {
  struct Case {
    std::vector<const char*> words;
    int type;
  };
  // A length counts when its leading digits hold one other than 0: "12abc" passes at the 1, "00"
  // runs out of digits, and "-5" stops at the sign before any digit. DOUBLE PRECISION is matched
  // before the count is looked at, so a third word after it changes nothing.
  const Case cases[] = {
      {{"INTEGER"}, AdtInfo::_Int4Adt},
      {{"BYTEINT"}, AdtInfo::_Int1Adt},
      {{"VARCHAR"}, AdtInfo::_StringAdt},
      {{"DOUBLE", "PRECISION"}, AdtInfo::_RealAdt},
      {{"DOUBLE", "PRECISION", "ANYTHING"}, AdtInfo::_RealAdt},
      {{"DOUBLE"}, AdtInfo::_dummyAdt},
      {{"CHAR", "VARYING"}, AdtInfo::_dummyAdt},
      {{"CHARACTER", "0"}, AdtInfo::_dummyAdt},
      {{"CHARACTER", "00"}, AdtInfo::_dummyAdt},
      {{"CHARACTER", "12"}, AdtInfo::_StringAdt},
      {{"CHAR", "12abc"}, AdtInfo::_StringAdt},
      {{"CHAR", "-5"}, AdtInfo::_dummyAdt},
      {{"CHAR", "X"}, AdtInfo::_dummyAdt},
      {{"CHAR", "VARYING", "5"}, AdtInfo::_StringAdt},
      {{"CHARACTER", "VARYING", "0"}, AdtInfo::_dummyAdt},
      {{"CHAR", "12", "X"}, AdtInfo::_dummyAdt},
      {{"VARCHAR", "12"}, AdtInfo::_dummyAdt},
      {{"INTEGER", "INTEGER"}, AdtInfo::_dummyAdt},
  };
  for (const Case& k : cases) {
    std::string name;
    for (const char* w : k.words) name += std::string(w) + " ";
    SCOPED_TRACE(name);
    const T t = Acat_t::str_to_attr_type(k.words.data(), static_cast<int>(k.words.size()));
    EXPECT_EQ(static_cast<int>(t.baseType()), k.type);
    EXPECT_FALSE(t.isParameterized()) << "a length is checked, then dropped";
  }
  // The count of 2 is valid here, so it is the null array alone that must be refused, before
  // words[0] is read.
  EXPECT_EQ(Acat_t::str_to_attr_type(static_cast<const char* const*>(nullptr), 2).baseType(),
            AdtInfo::_dummyAdt);
}

TEST_F(AcatTypes, ATypeWordReadFromAStream) {
  // The blanks and the newline before the word are skipped. Reading stops by peeking at the next
  // blank, which stays in the stream with what follows it.
  std::istringstream in("  \n INTEGER rest");
  EXPECT_EQ(Acat_t::str_to_attr_type(in).baseType(), AdtInfo::_Int4Adt);
  std::string rest;
  in >> rest;
  EXPECT_EQ(rest, "rest");

  // A word over 1023 characters is read whole and names no type.
  std::istringstream longWord(std::string(1024, 'A') + " INTEGER");
  EXPECT_EQ(Acat_t::str_to_attr_type(longWord).baseType(), AdtInfo::_dummyAdt);
  // This goes on in the same stream. Had the first call stopped after 1023 characters, the last A
  // would be read here as a word of its own instead of INTEGER.
  EXPECT_EQ(Acat_t::str_to_attr_type(longWord).baseType(), AdtInfo::_Int4Adt);
  std::istringstream empty("   ");
  // Skipping the blanks reaches the end of the stream, so the word stays empty and names no type.
  EXPECT_EQ(Acat_t::str_to_attr_type(empty).baseType(), AdtInfo::_dummyAdt);
}

// With params, construct_type also makes a trial value of the new type and drops it, so parameters
// the values refuse are found here and not at the first use.
TEST_F(AcatTypes, ConstructorsWithParametersAndDimensions) {
  const char* twenty[] = {"20"};
  const T str = Acat_t::construct_type(T(AdtInfo::_StringAdt), AdtInfo::params, twenty, 1);
  EXPECT_EQ(str.baseType(), AdtInfo::_StringAdt);
  EXPECT_EQ(params(str), "20");

  // A bare DECIMAL gets (15, 0) from the type-name check: its value has
  // that precision and scale.
  const char* fifteen[] = {"15", "0"};
  const T dec =
      Acat_t::construct_type(Acat_t::str_to_attr_type("DECIMAL"), AdtInfo::params, fifteen, 2);
  EXPECT_EQ(dec.baseType(), AdtInfo::_DecAdt);
  EXPECT_EQ(params(dec), "15,0");
  // adt_instance hands over a new value that the caller must delete, hence the unique_ptr.
  std::unique_ptr<baseAdt> v(Acat_t::adt_instance(dec));
  auto* d = dynamic_cast<DecAdt*>(v.get());
  // An ASSERT, since the lines below read through d.
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->getPrecision(), 15);
  EXPECT_EQ(d->getScale(), 0);
  // Neither the trial value inside construct_type nor the instance made above may leave an error
  // behind.
  EXPECT_EQ(code(), 0) << internal();

  const char* dims[] = {"3", "4"};
  // The array constructor changes the base type from the integer to its array type and keeps the
  // dimensions as parameters. No trial value is made for this kind.
  const T arr = Acat_t::construct_type(T(AdtInfo::_Int4Adt), AdtInfo::array, dims, 2);
  EXPECT_EQ(arr.baseType(), AdtInfo::_Int4ArrayAdt);
  EXPECT_EQ(params(arr), "3,4");

  struct Refused {
    const char* why;
    T base;
    AdtInfo::TypeConstructor kind;
    std::vector<const char*> words;
  };
  // The last two rows are stopped by construct_type's own check of the base code, before the
  // registry is asked. The others have a valid base and fail in the registry or, like DECIMAL(40,
  // 2), when the trial value is made.
  const Refused refused[] = {
      {"the base constructor takes no word", T(AdtInfo::_StringAdt), AdtInfo::base, {"20"}},
      {"precision beyond 36", T(AdtInfo::_DecAdt), AdtInfo::params, {"40", "2"}},
      {"scale beyond the precision", T(AdtInfo::_DecAdt), AdtInfo::params, {"5", "6"}},
      {"no number", T(AdtInfo::_DecAdt), AdtInfo::params, {"abc"}},
      {"arrays of INT only", T(AdtInfo::_RealAdt), AdtInfo::array, {"3"}},
      {"a zero dimension", T(AdtInfo::_Int4Adt), AdtInfo::array, {"3", "0"}},
      {"the aggregate code", T(AdtInfo::_aggrFunc), AdtInfo::params, {"1"}},
      {"the invalid code", T(AdtInfo::_dummyAdt), AdtInfo::base, {}},
  };
  for (const Refused& k : refused) {
    SCOPED_TRACE(k.why);
    // Without the reset, the code left by the row before would satisfy the last check of this one.
    em.Reset();
    const T t =
        Acat_t::construct_type(k.base, k.kind, k.words.data(), static_cast<int>(k.words.size()));
    EXPECT_EQ(t.baseType(), AdtInfo::_dummyAdt);
    EXPECT_FALSE(t.isParameterized());
    EXPECT_NE(code(), 0) << "the registry's reason stays recorded";
  }
}

TEST_F(AcatTypes, EmptyValuesOfValueTypesOnly) {
  // The fixture builds the scalar and spatial types; the others' slots hold
  // the registry's placeholders, of which no value is made either.
  int built = 0;
  // The registry itself says which codes are placeholders, so the loop holds for whichever types
  // the fixture builds.
  for (int t = 0; t < AdtInfo::NUM_ADTS; ++t) {
    SCOPED_TRACE(t);
    em.Reset();
    std::unique_ptr<baseAdt> v(Acat_t::adt_instance(T(static_cast<AdtInfo::_AttrType>(t))));
    if (tarvAdtInfo.isPlaceholder(t)) {
      EXPECT_EQ(v, nullptr);
      EXPECT_NE(code(), 0);
      continue;
    }
    ++built;
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->myType().baseType(), t);
  }
  // A lower bound, so that the loop can't pass with nearly every slot a placeholder.
  EXPECT_GE(built, 20);
  // An aggregate's or an unknown type's code is refused, not a stop.
  for (AdtInfo::_AttrType t : {AdtInfo::_aggrFunc, AdtInfo::_dummyAdt, AdtInfo::NUM_ADTS}) {
    // NUM_ADTS is the first code past the loop above. These codes must be refused before
    // adt_instance reaches its ACHECK on a missing value.
    SCOPED_TRACE(static_cast<int>(t));
    em.Reset();
    EXPECT_EQ(Acat_t::adt_instance(T(t)), nullptr);
    EXPECT_NE(code(), 0);
  }
}

TEST_F(AcatTypes, FunctionsRunAtCheckTime) {
  Int4Adt two(2), three(3), sum;
  baseAdt* args[] = {&two, &three};
  // Self is null because both operands come in args; the sum is written into the result value the
  // caller owns.
  ASSERT_EQ(Acat_t::func_exec(AdtInfo::_int_plus, nullptr, &sum, 2, args), 0) << internal();
  EXPECT_EQ(sum.getIntVal(), 5);
  EXPECT_FALSE(sum.isNull());

  Int4Adt nul;
  nul.setNullFlag(true);
  baseAdt* withNull[] = {&nul, &three};
  Int4Adt r(9);
  // A null operand is no error: the call returns 0 and marks the result null. r starts as 9, not
  // null, so the flag must come from the call.
  ASSERT_EQ(Acat_t::func_exec(AdtInfo::_int_plus, nullptr, &r, 2, withNull), 0);
  EXPECT_TRUE(r.isNull());

  Int4Adt big(std::numeric_limits<int32_t>::max()), one(1), over;
  baseAdt* overflow[] = {&big, &one};
  // 2147483647 + 1 doesn't fit in 32 bits. func_exec turns any failure of the dispatcher into -1,
  // so the reason is found only in the error manager.
  EXPECT_EQ(Acat_t::func_exec(AdtInfo::_int_plus, nullptr, &over, 2, overflow), -1);
  EXPECT_NE(code(), 0) << "the dispatcher's error stays";
  em.Reset();
  // A missing result is refused before the input is set up, with an error of func_exec's own.
  EXPECT_EQ(Acat_t::func_exec(AdtInfo::_int_plus, nullptr, nullptr, 2, args), -1);
  EXPECT_NE(code(), 0);
}

TEST_F(AcatTypes, ValuesReadAsNumbers) {
  DecAdt dec;
  // Precision and scale are set before the text is read; -123.45 needs two decimals.
  dec.init(10, 2);
  ASSERT_EQ(readValueText("-123.45", dec), 0) << internal();
  DateAdt date;
  ASSERT_EQ(date.setNumericValue(730120), 0);
  TimeAdt time;
  // 3600.5 is exact in a float, so it widens to the same double.
  ASSERT_EQ(time.setNumericValue(3600.5f), 0);
  TimestampAdt stamp;
  ASSERT_EQ(stamp.setValue(2001, 2, 3, 4, 5, 6.0f), 0);
  Int4Adt i4(-7);
  Int1Adt i1(-5);
  Int2Adt i2(-5);
  Int8Adt i8(int64_t{3} << 40);
  RealAdt real(2.5);
  StringAdt text("42");
  struct Case {
    const char* what;
    const baseAdt* value;
    double expected;
  };
  // 3 << 40 is 3298534883328, below 2^53 and so exact in a double. The string gives 0 although its
  // text is "42", because get_numeric_val has no case for strings and parses nothing.
  const Case cases[] = {
      {"INT", &i4, -7.0},
      {"TINYINT", &i1, -5.0},
      {"SMALLINT", &i2, -5.0},
      // Beyond 32 bits: a device size over 2^31 is not read as 0.
      {"BIGINT", &i8, 3298534883328.0},
      {"REAL", &real, 2.5},
      {"DECIMAL", &dec, -123.45},
      {"DATE", &date, 730120.0},
      {"TIME", &time, 3600.5},
      {"TIMESTAMP", &stamp, stamp.getNumericValue()},
      {"STRING", &text, 0.0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    EXPECT_DOUBLE_EQ(Acat_t::get_numeric_val(*k.value), k.expected);
  }
  // The TIMESTAMP row compares the value with its own reading, so it would also pass if both were
  // 0, the answer for types that aren't read.
  EXPECT_NE(stamp.getNumericValue(), 0.0);
}

}  // namespace acat_types_tests
}  // namespace
