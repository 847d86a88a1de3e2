// Tests of the id table: growth and shrinking along the size sequence,
// duplicate entries, lookups across id objects, and the walk over entries.
#include "mepid_table.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <sstream>
#include <vector>

#include "comm_errors.h"

namespace {
namespace mepid_table_tests {

// Distinct meta-endpoint pointers; the table never follows them.
MetaEndpoint* tag(int i) {
  // Tests compare these pointers by address alone; i must stay in 0 to 63.
  static char tags[64];
  return reinterpret_cast<MetaEndpoint*>(&tags[i]);
}

class MepidTableTest : public ::testing::Test {
 protected:
  // Ids with distinct hashes spread over the slots.
  void make_ids(size_t n) {
    // Ids are appended and none is dropped, so the raw pointers already in the table stay good
    // when the vector grows: it moves the unique_ptrs, not the ids they own.
    while (ids.size() < n)
      ids.push_back(std::make_unique<LocalMepid>(static_cast<uint32_t>(ids.size()), 1));
  }
  // Takes the wanted total, not the number to add: insert_n(170) after insert_n(169) inserts
  // ids[169] alone. This relies on the table holding exactly the first items() ids when it is
  // called.
  void insert_n(size_t n) {
    make_ids(n);
    // A failed ASSERT leaves this helper but not the test that called it, so the checks after the
    // call still run.
    for (size_t i = table.items(); i < n; ++i) ASSERT_FALSE(table.insert(ids[i].get()).is_error());
  }

  MepidTable table;
  std::vector<std::unique_ptr<LocalMepid>> ids;
};

TEST_F(MepidTableTest, GrowsAlongTheSizeSequence) {
  EXPECT_EQ(table.slots(), 0u);
  // The first insert gives the table its slots; until then it has none.
  insert_n(1);
  EXPECT_EQ(table.slots(), 13u);
  insert_n(169);
  EXPECT_EQ(table.slots(), 13u) << "169 entries are 13 per chain";
  // 13 slots times 13 per chain is 169, so the 170th entry is the first to force a rebuild.
  insert_n(170);
  EXPECT_EQ(table.slots(), 37u);
  const uint32_t sizes[] = {131, 367, 587, 983, 1973};
  uint32_t at = 37;
  for (uint32_t next : sizes) {
    // One entry past 13 per slot triggers the next size: 37 * 13 + 1 = 482 entries give 131 slots,
    // and 983 * 13 + 1 = 12780 give 1973.
    insert_n(size_t{at} * 13 + 1);
    EXPECT_EQ(table.slots(), next);
    at = next;
  }
  insert_n(25649);
  EXPECT_EQ(table.slots(), 1973u);
  // 1973 * 13 = 25649 still fits. The next entry finds no larger listed size, so the slots become
  // 2 * 1973 = 3946.
  insert_n(25650);
  EXPECT_EQ(table.slots(), 3946u) << "past the sequence the table doubles";
  // Every entry is still found after all the rebuilds.
  for (size_t i = 0; i < ids.size(); i += 97) {
    // Starts null, so a lookup that reported success without setting it would fail the comparison
    // below.
    Mepid* stored = nullptr;
    ASSERT_FALSE(table.lookup(ids[i].get(), stored).is_error());
    EXPECT_EQ(stored, ids[i].get());
  }
}

// Growth to 37 slots comes at 170 entries but the return to 13 waits until 84, so a table hovering
// around 170 does not rebuild on each insert and remove.
TEST_F(MepidTableTest, ShrinksOneStepBehindGrowth) {
  insert_n(170);
  ASSERT_EQ(table.slots(), 37u);
  ASSERT_FALSE(table.remove(ids[169].get()).is_error());
  EXPECT_EQ(table.slots(), 37u) << "the first step names the current size";
  // Removing ids[i] leaves i entries, so this loop ends with 85 left and still 37 slots; ids[84]
  // is the removal that shrinks the table.
  for (size_t i = 168; i >= 85; --i) {
    ASSERT_FALSE(table.remove(ids[i].get()).is_error());
    ASSERT_EQ(table.slots(), 37u) << i << " entries left";
  }
  ASSERT_FALSE(table.remove(ids[84].get()).is_error());
  EXPECT_EQ(table.items(), 84u);
  EXPECT_EQ(table.slots(), 13u);
  // The index is unsigned, so a condition of i >= 0 would not end; ids[0] is removed on its own
  // below.
  for (size_t i = 83; i >= 1; --i) ASSERT_FALSE(table.remove(ids[i].get()).is_error());
  ASSERT_FALSE(table.remove(ids[0].get()).is_error());
  EXPECT_EQ(table.slots(), 13u) << "never below 13 once it has slots";
  EXPECT_EQ(table.items(), 0u);
}

TEST_F(MepidTableTest, AnEmptyTableFindsNothing) {
  ASSERT_TRUE(comm_register_errors());
  LocalMepid id(1u, 1);
  // Starts non-null so that the null check shows a failed lookup clearing its result.
  MetaEndpoint* mep = tag(0);
  EXPECT_EQ(table.lookup(&id, mep).err_num(), fcNOTFOUND);
  EXPECT_EQ(mep, nullptr);
  EXPECT_EQ(table.remove(&id).err_num(), fcNOTFOUND);
  // The calls above ran with 0 slots; these inserts repeat the miss on a table that has chains to
  // search.
  insert_n(3);
  LocalMepid absent(1000u, 1);
  EXPECT_EQ(table.lookup(&absent, mep).err_num(), fcNOTFOUND);
  EXPECT_EQ(table.remove(&absent).err_num(), fcNOTFOUND);
}

// Both ids have the same value but are different objects, and the table keeps both entries instead
// of refusing or replacing the first.
TEST_F(MepidTableTest, TheNewerOfTwoEqualIdsIsFoundAndRemovedFirst) {
  LocalMepid a(7u, 7), b(7u, 7);
  ASSERT_FALSE(table.insert(&a, tag(1)).is_error());
  ASSERT_FALSE(table.insert(&b, tag(2)).is_error());
  EXPECT_EQ(table.items(), 2u);
  MetaEndpoint* mep = nullptr;
  ASSERT_FALSE(table.lookup(&a, mep).is_error());
  EXPECT_EQ(mep, tag(2));
  // Removal matches by value, newest first, so passing &a takes out the entry made with &b. What
  // remains is a's entry with tag(1), as the stored pointer confirms below.
  ASSERT_FALSE(table.remove(&a).is_error());
  ASSERT_FALSE(table.lookup(&b, mep).is_error());
  EXPECT_EQ(mep, tag(1));
  Mepid* stored = nullptr;
  ASSERT_FALSE(table.lookup(&b, stored).is_error());
  EXPECT_EQ(stored, &a);
}

TEST_F(MepidTableTest, KindsWithEqualHashesStayApart) {
  // A TCP id and a local id with the same hash share a chain, not an entry.
  TcpMepid tcp(1, 5);
  LocalMepid local(5u, 0);
  // Without equal hashes the ids might land in different chains and the test would prove nothing.
  ASSERT_EQ(tcp.hash(), local.hash());
  ASSERT_FALSE(table.insert(&tcp, tag(1)).is_error());
  ASSERT_FALSE(table.insert(&local, tag(2)).is_error());
  MetaEndpoint* mep = nullptr;
  TcpMepid probe(1, 5);
  // The local id was inserted later and has the same hash, so getting tag(1) shows that the search
  // compares kinds and does not stop at the newest entry with that hash.
  ASSERT_FALSE(table.lookup(&probe, mep).is_error());
  EXPECT_EQ(mep, tag(1));
}

TEST_F(MepidTableTest, RemoteIdsFindEntriesMadeFromOtherSpecs) {
  MepidSpec s1(4), s2(4);
  s1.setMine(true);
  s2.setMine(true);
  for (MepidSpec* s : {&s1, &s2}) {
    ASSERT_FALSE(s->add(new LocalMepid(0x40u, 3)).is_error());
    ASSERT_FALSE(s->add(new TcpMepid(0x0a000001, 6000)).is_error());
  }
  Mepid *r1, *r2;
  ASSERT_FALSE(RemoteMepid::newRemoteMepid(r1, s1).is_error());
  ASSERT_FALSE(RemoteMepid::newRemoteMepid(r2, s2).is_error());
  // Declared after the specs, so the remote ids are destroyed before the specs they were made
  // from.
  std::unique_ptr<Mepid> h1(r1), h2(r2);
  ASSERT_FALSE(table.insert(r1, tag(3)).is_error());
  MetaEndpoint* mep = nullptr;
  // The entry was made with r1; r2 finds and later removes it because the two are equal in value,
  // though built from separate specs.
  ASSERT_FALSE(table.lookup(r2, mep).is_error());
  EXPECT_EQ(mep, tag(3));
  ASSERT_FALSE(table.remove(r2).is_error());
  EXPECT_EQ(table.items(), 0u);
}

TEST_F(MepidTableTest, TheWalkVisitsEveryEntryOnce) {
  MepidTable_i empty(table);
  EXPECT_FALSE(empty.more());
  // 500 entries are past 37 * 13 = 481, so the table has 131 slots and the walk has to cross many
  // chains.
  insert_n(500);
  std::set<Mepid*> seen;
  MepidTable_i it(table);
  Mepid* id;
  MetaEndpoint* mep;
  while (it.next(id, mep)) EXPECT_TRUE(seen.insert(id).second);
  // The set refuses a repeated id in the loop, and its size shows that none was missed.
  EXPECT_EQ(seen.size(), 500u);
  // A finished walk keeps returning false when asked again.
  EXPECT_FALSE(it.next(id, mep));
}

TEST_F(MepidTableTest, PrintShowsCountsAndChainStatistics) {
  std::ostringstream fresh;
  fresh << table;
  // The leading blank keeps a count such as "10 entries" from matching.
  EXPECT_NE(fresh.str().find(" 0 entries, 0 slots"), std::string::npos) << fresh.str();
  // 14 entries in 13 slots: one chain of 2, twelve of 1.
  insert_n(14);
  std::ostringstream full;
  full << table;
  // The averages print as whole numbers: 14 entries over 13 chains is about 1.08 and shows as 1.
  // The match ends at "weird:", so the value after it is not checked.
  EXPECT_NE(full.str().find("14 entries, 13 slots, 13 occupied, 1 min, 2 max, 1 avg, 1 chain_avg, "
                            "weird:"),
            std::string::npos)
      << full.str();
}

}  // namespace mepid_table_tests
}  // namespace
