// Tests of what the trees ask of the layers above: type words read as the
// SQL layer's facade reads them, quietly, and the catalog seam installed and
// restored.
#include "expr_catalog.h"

#include <gtest/gtest.h>

#include <string>

#include "expr_fixture.h"

namespace {

TEST_F(ExprTest, TypeWordsReadAsTheSqlLayerReadsThem) {
  struct {
    const char* word;
    AdtInfo::_AttrType type;
    const char* params;  // packed, or null for none
  } cases[] = {
      {"INTEGER", AdtInfo::_Int4Adt, nullptr},
      {"BOOLEAN", AdtInfo::_BoolAdt, nullptr},
      {"CHAR", AdtInfo::_StringAdt, nullptr},
      {"CHARACTER", AdtInfo::_StringAdt, nullptr},
      {"VARCHAR", AdtInfo::_StringAdt, nullptr},
      {"POLYGON", AdtInfo::_ClosedPolygonAdt, nullptr},
      {"NUMERIC", AdtInfo::_DecAdt, nullptr},
      {"INT", AdtInfo::_Int4Adt, nullptr},
      {"TVOID", AdtInfo::_OidAdt, nullptr},
      {"LARGESTORES", AdtInfo::_LargeStoresAdt, nullptr},
      {"DECIMAL[2][2]10[1]2", AdtInfo::_DecAdt, "[2][2]10[1]2"},
      {"ARRAYINT4[1][2]16", AdtInfo::_Int4ArrayAdt, "[1][2]16"},
      // A damaged list, which would pack into another text, is no type.
      {"INT[", AdtInfo::_dummyAdt, nullptr},
      {"DECIMAL[2][2]10[9]2", AdtInfo::_dummyAdt, nullptr},
      {"DECIMAL[7][553121]x", AdtInfo::_dummyAdt, nullptr},
      {"dummyadt", AdtInfo::_dummyAdt, nullptr},
      {"AGGRFUNC", AdtInfo::_aggrFunc, nullptr},
      // Not types: the SQL names and the registered names are exact.
      {"integer", AdtInfo::_dummyAdt, nullptr},
      {"Int", AdtInfo::_dummyAdt, nullptr},
      {"INT4", AdtInfo::_dummyAdt, nullptr},
      {"NUMERIC[2][2]10[1]2", AdtInfo::_dummyAdt, nullptr},
      {"[1][1]x", AdtInfo::_dummyAdt, nullptr},
      {"", AdtInfo::_dummyAdt, nullptr},
      {nullptr, AdtInfo::_dummyAdt, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word != nullptr ? c.word : "(null)");
    const AdtInfo::AttrType t = str_to_attr_type(c.word);
    EXPECT_EQ(t.baseType(), c.type);
    if (c.params == nullptr) {
      EXPECT_FALSE(t.isParameterized());
    } else {
      ASSERT_TRUE(t.isParameterized());
      EXPECT_STREQ(t.params()->Pack(), c.params);
    }
  }
  // A word that is no type leaves no error behind.
  EXPECT_EQ(em.GetInternalErrorCode(), 0);
  EXPECT_EQ(internal(), "");
}

TEST_F(ExprTest, TheCatalogSeamIsTheLastInstalled) {
  EXPECT_EQ(Aexpr_catalog(), &cat);
  {
    FakeCatalog inner;
    inner.add("R", "A", AdtInfo::AttrType(AdtInfo::_RealAdt));
    EXPECT_EQ(Aexpr_catalog(), &inner);
    EXPECT_EQ(Arelattr_t("$1", "A", "", "R").return_type(Aptree_t()).baseType(), AdtInfo::_RealAdt);
    EXPECT_EQ(cat.lookups, 0);
  }
  EXPECT_EQ(Aexpr_catalog(), &cat);
  EXPECT_STREQ(ParserLeftExtentName, "$1");
  EXPECT_STREQ(ParserRightExtentName, "$2");
  EXPECT_STREQ(ParserOidAttributeName, "__oid");
}

}  // namespace
