// Tests of type descriptors: reading and writing the text form, the refusals
// of names that are unknown or too long, parameter copies, comparisons and
// sizes.
#include <gtest/gtest.h>

#include <climits>
#include <sstream>
#include <string>

#include "adt_info.h"
#include "adt_test_fixture.h"
#include "base_adt.h"
#include "test_adts.h"

namespace {

using AttrType = AdtInfo::AttrType;
using AttrTypes = AdtTest;

std::string rest(std::istream& in) {
  in.clear();
  std::string r;
  std::getline(in, r, '\0');
  return r;
}

AttrType decimal(const char* prec, const char* scale) {
  StringArray p;
  p << prec << scale;
  return AttrType(AdtInfo::_DecAdt, p);
}

TEST_F(AttrTypes, UnpackCases) {
  struct {
    const char* text;
    int rc;
    int id;
    bool parameterized;
    const char* pack;
    const char* left;
  } cases[] = {
      {"INT", 0, 0, false, "INT", ""},
      {"INT rest", 0, 0, false, "INT", " rest"},
      {"STRING\tx", 0, 3, false, "STRING", "\tx"},
      {"DECIMAL[2][2]10[1]2", 0, 38, true, "DECIMAL[2][2]10[1]2", ""},
      {"ARRAYINT4[2][3]100[3]200 z", 0, 14, true, "ARRAYINT4[2][3]100[3]200", " z"},
      {"TIMESTAMP", 0, 39, false, "TIMESTAMP", ""},
      // An empty list is still a list: parameterized, but packed without it.
      {"INT[0]", 0, 0, true, "INT", ""},
      {"DUMMYADT", 0, -1, false, "dummyAdt", ""},
      {"AggrFunc", 0, -2, false, "aggrFunc", ""},
      {"int", adtUNKNOWN_TYPE, -1, false, "dummyAdt", ""},
      {"", adtUNKNOWN_TYPE, -1, false, "dummyAdt", ""},
      {" INT", adtUNKNOWN_TYPE, -1, false, "dummyAdt", " INT"},
      // The list after an unknown name is not read.
      {"NOSUCH[1][1]5", adtUNKNOWN_TYPE, -1, false, "dummyAdt", "[1][1]5"},
      {"invalidAdt", adtUNKNOWN_TYPE, -1, false, "dummyAdt", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    em.Reset();
    AttrType t;
    std::istringstream in(c.text);
    EXPECT_EQ(t.Unpack(in), c.rc);
    EXPECT_EQ(t.baseType(), c.id);
    EXPECT_EQ(t.isParameterized(), c.parameterized);
    EXPECT_EQ(packed(t), c.pack);
    EXPECT_EQ(rest(in), c.left);
    EXPECT_EQ(em.GetInternalErrorCode(), c.rc);
  }
}

TEST_F(AttrTypes, UnknownNameLeavesIdentifierAndTracesTheCall) {
  AttrType t(AdtInfo::_RealAdt);
  std::istringstream in("real");
  EXPECT_EQ(t.Unpack(in), adtUNKNOWN_TYPE);
  EXPECT_EQ(t.baseType(), AdtInfo::_RealAdt);
  EXPECT_NE(internal().find("-8022: ADT Error No ADT of this name found."), std::string::npos);
  EXPECT_NE(internal().find("called at attr_type.cpp:"), std::string::npos);
  EXPECT_EQ(em.GetUserErrorCode(), -8022);
}

// A name may have 81 characters; the 82nd is refused, and a long name that
// begins like a registered one is never cut down to it.
TEST_F(AttrTypes, LongNamesAreRefusedNotCut) {
  struct {
    std::string text;
    int rc;
    std::string left;
  } cases[] = {
      {std::string(81, 'A'), adtUNKNOWN_TYPE, ""},
      {std::string(82, 'A'), adtINPUT_DATA_CORRUPT, ""},
      {std::string(82, 'A') + "BC[1][1]2", adtINPUT_DATA_CORRUPT, "BC[1][1]2"},
      {"DECIMAL" + std::string(74, 'X'), adtUNKNOWN_TYPE, ""},
      {"DECIMAL" + std::string(75, 'X') + "[2][2]10[1]2", adtINPUT_DATA_CORRUPT, "[2][2]10[1]2"},
      {"INT" + std::string(200, 'T'), adtINPUT_DATA_CORRUPT, std::string(200 - 79, 'T')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.size());
    em.Reset();
    AttrType t;
    std::istringstream in(c.text);
    EXPECT_EQ(t.Unpack(in), c.rc);
    EXPECT_EQ(t.baseType(), AdtInfo::_dummyAdt);
    EXPECT_EQ(rest(in), c.left);
    const bool tooLong = internal().find("AdtName too long") != std::string::npos;
    EXPECT_EQ(tooLong, c.rc == adtINPUT_DATA_CORRUPT);
  }
}

TEST_F(AttrTypes, PackRoundTrips) {
  for (const char* text : {"INT", "DECIMAL[2][2]10[1]2", "ARRAYINT4[2][3]100[3]200",
                           "ONEDARRAYINT4[1][9]UNLIMITED", "LARGESTORES"}) {
    AttrType t;
    std::istringstream in(text);
    ASSERT_EQ(t.Unpack(in), 0) << text;
    EXPECT_EQ(packed(t), text);
    AttrType again;
    std::istringstream in2(packed(t));
    ASSERT_EQ(again.Unpack(in2), 0);
    EXPECT_EQ(again.deep_eq(t), 1) << text;
  }
  EXPECT_EQ(packed(decimal("10", "2")), "DECIMAL[2][2]10[1]2");
}

TEST_F(AttrTypes, EmptyListOfIntZero) {
  AttrType t;
  std::istringstream in("INT[0]");
  ASSERT_EQ(t.Unpack(in), 0);
  EXPECT_TRUE(t.isParameterized());
  EXPECT_EQ(t.deep_eq(AttrType(AdtInfo::_Int4Adt)), 0);
  EXPECT_TRUE(t == AttrType(AdtInfo::_Int4Adt));
  AttrType copy = t;
  EXPECT_FALSE(copy.isParameterized());
  AttrType assigned(AdtInfo::_RealAdt);
  assigned = t;
  EXPECT_FALSE(assigned.isParameterized());
  EXPECT_EQ(assigned.baseType(), AdtInfo::_Int4Adt);
}

TEST_F(AttrTypes, ComparisonsWithAndWithoutParameters) {
  const AttrType d102 = decimal("10", "2");
  const AttrType d103 = decimal("10", "3");
  const AttrType plain(AdtInfo::_DecAdt);
  EXPECT_TRUE(d102 == d103);
  EXPECT_FALSE(d102 != d103);
  EXPECT_EQ(d102.deep_eq(d103), 0);
  EXPECT_EQ(d102.deep_eq(plain), 0);
  EXPECT_EQ(plain.deep_eq(d102), 0);
  EXPECT_EQ(d102.deep_eq(decimal("10", "2")), 1);
  EXPECT_EQ(d102.deep_eq(d102), 1);
  EXPECT_EQ(plain.deep_eq(AttrType(AdtInfo::_DecAdt)), 1);
  EXPECT_TRUE(d102 == AdtInfo::_DecAdt);
  EXPECT_TRUE(d102 != AdtInfo::_Int4Adt);
  EXPECT_EQ(AttrType().isValid(), 0);
  EXPECT_EQ(AttrType(AdtInfo::_aggrFunc).isValid(), 0);
  EXPECT_EQ(AttrType(AdtInfo::_Int4Adt).isValid(), 1);
}

// Exposes whether a descriptor still holds its own list.
class PeekType : public AttrType {
 public:
  using AttrType::AttrType;
  using AttrType::operator=;
  bool hasOwnList() const { return _allocParams != nullptr; }
  const StringArray* ownList() const { return _allocParams; }
};

TEST_F(AttrTypes, EveryDescriptorOwnsItsParameters) {
  PeekType a(AdtInfo::_DecAdt, StringArray("[2][2]10[1]2"));
  PeekType b(a);
  EXPECT_NE(b.params(), a.params());
  a.init(AdtInfo::_DecAdt, nullptr);
  EXPECT_EQ(packed(b), "DECIMAL[2][2]10[1]2");

  // Self-assignment changes nothing.
  b = b;
  EXPECT_EQ(packed(b), "DECIMAL[2][2]10[1]2");

  // A descriptor without parameters assigned over one with them: no
  // parameters, but the list stays for reuse by the next init.
  const StringArray* kept = b.ownList();
  b = PeekType(AdtInfo::_Int4Adt);
  EXPECT_FALSE(b.isParameterized());
  EXPECT_TRUE(b.hasOwnList());
  const StringArray p("[2][2]12[1]4");
  b.init(AdtInfo::_DecAdt, &p);
  EXPECT_EQ(b.ownList(), kept);
  EXPECT_EQ(packed(b), "DECIMAL[2][2]12[1]4");
}

TEST_F(AttrTypes, NamesOfIdentifiers) {
  struct {
    int id;
    const char* name;
  } cases[] = {{-2, "aggrFunc"},   {-1, "dummyAdt"},       {0, "INT"},         {26, "URL"},
               {27, "TVOID"},      {39, "TIMESTAMP"},      {40, "invalidAdt"}, {42, "invalidAdt"},
               {-3, "invalidAdt"}, {INT_MIN, "invalidAdt"}};
  for (const auto& c : cases)
    EXPECT_STREQ(AttrType(static_cast<AdtInfo::_AttrType>(c.id)).AttrTypeToAdtName(), c.name);
}

// A type code from stored bytes or a message is checked before it names a
// type; a bad one leaves the descriptor as it was.
TEST_F(AttrTypes, TypeCodesAreRangeChecked) {
  StringArray p("[1][1]7");
  for (int code : {-3, 40, 41, 42, INT_MAX, INT_MIN}) {
    SCOPED_TRACE(code);
    em.Reset();
    AttrType t(AdtInfo::_RealAdt);
    EXPECT_EQ(t.initFromCode(code, &p), adtUNKNOWN_TYPE);
    EXPECT_EQ(t.baseType(), AdtInfo::_RealAdt);
    EXPECT_FALSE(t.isParameterized());
    EXPECT_EQ(em.GetInternalErrorCode(), adtUNKNOWN_TYPE);
  }
  for (int code : {-2, -1, 0, 39}) {
    AttrType t;
    EXPECT_EQ(t.initFromCode(code, &p), 0);
    EXPECT_EQ(t.baseType(), code);
    EXPECT_TRUE(t.isParameterized());
  }
}

TEST_F(AttrTypes, SizesOfTypes) {
  EXPECT_EQ(AttrType(AdtInfo::_Int4Adt).getSize(), 4);
  EXPECT_EQ(AttrType(AdtInfo::_StringAdt).getSize(), -1);
  EXPECT_EQ(AttrType(AdtInfo::_OidAdt).getSize(), 20);
  EXPECT_EQ(AttrType(AdtInfo::_Int1Adt).getSize(), 1);
  // DECIMAL's follows from a value made with its parameters.
  ASSERT_EQ(tarvAdtInfo.installPrototypes({new TestDecAdt}), 0);
  EXPECT_EQ(decimal("10", "2").getSize(), 6);
  EXPECT_EQ(decimal("36", "0").getSize(), 19);
  EXPECT_EQ(em.GetInternalErrorCode(), 0);
  // Outside the table: no size, and the error says why.
  EXPECT_EQ(AttrType(AdtInfo::NUM_ADTS).getSize(), 0);
  EXPECT_EQ(em.GetInternalErrorCode(), adtUNKNOWN_TYPE);
}

using AttrTypesDeathTest = AttrTypes;

// While DECIMAL is a placeholder no value can give its size: the process
// stops rather than make one up.
TEST_F(AttrTypesDeathTest, DecimalSizeWithoutItsTypeStops) {
  EXPECT_DEATH(decimal("10", "2").getSize(), "size of type DECIMAL");
}

}  // namespace
