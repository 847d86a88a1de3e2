// Tests of the session's client descriptor: what a new one holds, the
// authorization id and relation names bounded by their fields, and the
// schema cache owning its schemas.
#include "client_desc.h"

#include <gtest/gtest.h>

#include <string>

#include "error_manager.h"

namespace {

TEST(ClientDesc, ANewDescriptor) {
  ClientDesc d(12);
  EXPECT_EQ(d.sock, 12);
  EXPECT_STREQ(d.GetAuthId(), "");
  EXPECT_EQ(d.verboseLevel, 0);
  EXPECT_EQ(d.xd, nullptr);
  EXPECT_EQ(d.catObj, nullptr);
  EXPECT_FALSE(d.has_result);
  EXPECT_TRUE(d.stats_queue.empty());
  ASSERT_NE(d.qprocGlobVars, nullptr);
  EXPECT_EQ(d.qprocGlobVars->no_secondary_joins, 1);
  EXPECT_EQ(d.qprocGlobVars->print_plan, 0);
  EXPECT_EQ(d.qprocGlobVars->relax_security, 0);
  EXPECT_STREQ(d.em->GetSqlClass(), "00");
  EXPECT_STREQ(d.em->GetSqlSubclass(), "000");
}

TEST(ClientDesc, TextsLongerThanTheirFieldAreRefusedNotCut) {
  ClientDesc d(1);
  const std::string fits(79, 'u'), too_long(80, 'u');
  EXPECT_TRUE(d.SetAuthId("alice"));
  EXPECT_FALSE(d.SetAuthId(too_long.c_str()));
  EXPECT_STREQ(d.GetAuthId(), "alice") << "a refused id leaves the one before";
  EXPECT_FALSE(d.SetAuthId(nullptr));
  EXPECT_TRUE(d.SetAuthId(fits.c_str()));
  EXPECT_EQ(d.GetAuthId(), fits);
  stats_entry_t e;
  EXPECT_TRUE(e.setName(fits.c_str()));
  EXPECT_FALSE(e.setName(too_long.c_str()));
  EXPECT_STREQ(e.resultExtentName, "");
}

TEST(ClientDesc, TheSchemaCacheOwnsWhatItHolds) {
  AttrSchemaCache c;
  EXPECT_EQ(c.get(0), nullptr);
  auto* first = new AttrRec[2];
  EXPECT_TRUE(c.set(40, first));
  EXPECT_EQ(c.get(40), first);
  EXPECT_TRUE(c.set(40, new AttrRec[3]));  // frees the first
  EXPECT_FALSE(c.set(41, new AttrRec[1]));
  EXPECT_EQ(c.get(41), nullptr);
  EXPECT_EQ(c.get(-1), nullptr);
  // The descriptor frees its entries and schemas with itself (the sanitizer
  // build sees a leak otherwise).
  ClientDesc d(2);
  d.stats_queue.push_back(new stats_entry_t);
  d.schemaCache.set(0, new AttrRec[4]);
}

}  // namespace
