// The partition of a tuple to insert: by the hash of its partitioning
// attribute's literal (the key's big-endian words, times 39989 plus 13849,
// modulo 32767, then modulo the partition count), 0 for a null, refused
// for a missing attribute or no partition; and the round-robin counter
// shared by every relation.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "error_table.h"
#include "plan_session.h"
#include "proj_list.h"
#include "schedule/virtual_operator.h"

namespace {

using catalog_testing::internalText;
using InsertPartition = operators_testing::PlanSession;

TEST_F(InsertPartition, AValueGoesToThePartitionOfItsHash) {
  onSession([&](SessionCatalog&) {
    const struct {
      const char* value;
      int partitions;
      unsigned want;
    } cases[] = {
        // 7: (7 x 39989 + 13849) mod 32767 = 31636.
        {"'7'", 1, 0},
        {"'7'", 3, 1},
        {"'7'", 7, 3},
        // 1000: 27109; 12345: 10432.
        {"'1000'", 7, 5},
        {"'12345'", 7, 2},
        {"'__NULL__'", 7, 0},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.value) + " of " + std::to_string(c.partitions));
      std::istringstream in(std::string("2\nA $NULL literal INT '3'\nB $NULL literal INT ") +
                            c.value + "\n");
      ProjList values;
      ASSERT_EQ(values.read(in, "R", nullptr), 0) << internalText();
      unsigned partition = 99;
      ASSERT_EQ(VirtualOperator::findDiskForInsert("B", values, c.partitions, partition), 0)
          << internalText();
      EXPECT_EQ(partition, c.want);
    }
  });
}

TEST_F(InsertPartition, AMissingAttributeOrNoPartitionIsRefused) {
  onSession([&](SessionCatalog&) {
    std::istringstream in("1\nA $NULL literal INT '3'\n");
    ProjList values;
    ASSERT_EQ(values.read(in, "R", nullptr), 0) << internalText();
    unsigned partition = 99;
    EXPECT_EQ(VirtualOperator::findDiskForInsert("B", values, 4, partition), tarvATTR_NOT_FOUND);
    EXPECT_EQ(VirtualOperator::findDiskForInsert("A", values, 0, partition), tarvBAD_PARAMS);
    EXPECT_EQ(partition, 99u);
    catalog_testing::resetErrors();
  });
}

TEST(InsertRoundRobin, OneCounterServesEveryRelation) {
  VirtualOperator::resetRandomNum();
  // Two inserts into A take 0 and 1; the next, into B of 2 partitions,
  // takes 2 and goes to partition 0.
  EXPECT_EQ(VirtualOperator::takeRandomNum(), 0u);
  EXPECT_EQ(VirtualOperator::takeRandomNum(), 1u);
  const uint32_t b = VirtualOperator::takeRandomNum();
  EXPECT_EQ(b, 2u);
  EXPECT_EQ(b % 2u, 0u);
  VirtualOperator::resetRandomNum();
  EXPECT_EQ(VirtualOperator::takeRandomNum(), 0u);
  VirtualOperator::resetRandomNum();
}

}  // namespace
