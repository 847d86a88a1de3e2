// A clone of every type this library installs is null exactly when its
// source is: a plan's NULL constant is cloned on its way into a stored row,
// and a clone that lost the flag was stored as the type's zero.
#include <gtest/gtest.h>

#include <memory>

#include "standard_fixture.h"
#include "type_table.h"

namespace {
namespace null_copies_tests {

TEST_F(StandardTest, ACloneOfEachTypeIsNullExactlyWhenItsSourceIs) {
  int installed = 0;
  for (int t = 0; t < 40; ++t) {
    if (tarvAdtInfo.isPlaceholder(t) || tarvAdtInfo.adtPtr[t] == nullptr) continue;
    SCOPED_TRACE(kAdtTypes[t].name);
    ++installed;
    std::unique_ptr<baseAdt> value = make(static_cast<AdtInfo::_AttrType>(t));
    ASSERT_NE(value, nullptr);
    std::unique_ptr<baseAdt> cloned(value->clone());
    ASSERT_NE(cloned, nullptr);
    EXPECT_FALSE(cloned->isNull()) << "a clone of a value";

    value->setNullFlag(true);
    std::unique_ptr<baseAdt> clonedNull(value->clone());
    ASSERT_NE(clonedNull, nullptr);
    EXPECT_TRUE(clonedNull->isNull()) << "a clone of NULL";
    EXPECT_EQ(clonedNull->myType().baseType(), t);
  }
  // DECIMAL overrides clone; the others inherit the base one.
  EXPECT_GE(installed, 8);
  EXPECT_FALSE(tarvAdtInfo.isPlaceholder(AdtInfo::_DecAdt));
}

}  // namespace null_copies_tests
}  // namespace
