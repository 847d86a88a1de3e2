// The facade's lookup of the store assigned to a large attribute's key on a
// scratch system catalog: the name of the store found through the
// attribute-store row, the error naming the relation for a key without one,
// a buffer too small for the name, and the open test.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "error_table.h"
#include "rows_fixture.h"

namespace {

using catalog_testing::internalText;
using catalog_testing::resetErrors;

class AttributeStoreNames : public catalog_testing::CatalogRowsTest {
 protected:
  // R (1001) with stores "R_T0" and "R_T1" assigned to "T.0" and "T.1".
  static void relationWithStores(NewCatalog& c) {
    permanent(c, "R", 1001);
    for (const char* s : {"R_T0", "R_T1"}) ASSERT_EQ(c.CreateStore("R", s), 0) << internalText();
    ASSERT_EQ(c.AssociateStoreWithAttribute("R", "T.0", "R_T0"), 0) << internalText();
    ASSERT_EQ(c.AssociateStoreWithAttribute("R", "T.1", "R_T1"), 0) << internalText();
  }
};

TEST_F(AttributeStoreNames, EachKeyGivesTheNameOfItsOwnStore) {
  withFacade([&](SessionCatalog& f, NewCatalog& c) {
    relationWithStores(c);
    char store[80];
    ASSERT_EQ(f.getAttributeStoreName("R", "T.0", store, sizeof store), 0) << internalText();
    EXPECT_STREQ(store, "R_T0");
    ASSERT_EQ(f.getAttributeStoreName("R", "T.1", store, sizeof store), 0) << internalText();
    EXPECT_STREQ(store, "R_T1");
    // Exactly room for the name and its NUL.
    char exact[5];
    ASSERT_EQ(f.getAttributeStoreName("R", "T.1", exact, sizeof exact), 0) << internalText();
    EXPECT_STREQ(exact, "R_T1");
  });
}

TEST_F(AttributeStoreNames, AKeyWithoutAStoreOrANameThatDoesNotFitIsRefused) {
  withFacade([&](SessionCatalog& f, NewCatalog& c) {
    relationWithStores(c);
    char store[80] = "kept";
    resetErrors();
    EXPECT_EQ(f.getAttributeStoreName("R", "T.2", store, sizeof store), tarvSTORE_NOT_FOUND);
    EXPECT_NE(internalText().find("table R"), std::string::npos) << internalText();
    EXPECT_STREQ(store, "kept");
    resetErrors();
    EXPECT_EQ(f.getAttributeStoreName("Q", "T.0", store, sizeof store), tarvSTORE_NOT_FOUND);
    EXPECT_STREQ(store, "kept");
    // A name is never cut to the room given.
    resetErrors();
    char small[4] = "abc";
    EXPECT_EQ(f.getAttributeStoreName("R", "T.0", small, sizeof small), tarvEXT_CAT_CORRUPT);
    EXPECT_STREQ(small, "abc");
    resetErrors();
  });
}

TEST_F(AttributeStoreNames, NothingIsReadWithoutAnOpenDatabase) {
  withFacade([&](SessionCatalog&, NewCatalog& c) {
    relationWithStores(c);
    SessionCatalog closed(session.get());
    char store[80] = "kept";
    resetErrors();
    EXPECT_EQ(closed.getAttributeStoreName("R", "T.0", store, sizeof store), tarvDB_NOT_OPEN);
    EXPECT_NE(internalText().find("Database not open."), std::string::npos) << internalText();
    EXPECT_STREQ(store, "kept");
    resetErrors();
  });
}

}  // namespace
