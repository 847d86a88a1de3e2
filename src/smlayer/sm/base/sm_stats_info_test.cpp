// The statistics groups: adding records, their text form, the description
// tables, and the snapshot that prints the three groups in turn.
#include "base/sm_stats_info.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace {
namespace sm_stats_info_tests {

// Fills every counter with a distinct value that depends on seed, and the
// placeholder with a marker that adding must leave alone. A group is its
// placeholder and then its counters, all 32-bit words.
template <class G>
void fill(G& g, uint32_t seed) {
  g._dummy_before_stats = 0xdead;
  for (int i = 0; i < G::n_counters; ++i) {
    const uint32_t v = seed + static_cast<uint32_t>(i);
    std::memcpy(reinterpret_cast<char*>(&g) + 4 * (1 + i), &v, 4);
  }
}

// The counters of a record in order, without the placeholder.
template <class G>
std::vector<uint32_t> counters(const G& g) {
  std::vector<uint32_t> v(G::n_counters);
  std::memcpy(v.data(), reinterpret_cast<const char*>(&g) + 4, 4 * G::n_counters);
  return v;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

template <class G>
class StatsGroup : public ::testing::Test {};
using Groups = ::testing::Types<sm_stats_t, smthread_stats_t, sm2pc_stats_t>;
TYPED_TEST_SUITE(StatsGroup, Groups);

TYPED_TEST(StatsGroup, AddingToItselfDoublesAndAddingClearedChangesNothing) {
  TypeParam a;
  fill(a, 1000);
  const std::vector<uint32_t> before = counters(a);
  a += TypeParam();
  EXPECT_EQ(counters(a), before);
  a += a;
  const std::vector<uint32_t> doubled = counters(a);
  for (int i = 0; i < TypeParam::n_counters; ++i) EXPECT_EQ(doubled[i], 2 * before[i]) << i;
  EXPECT_EQ(a._dummy_before_stats, 0xdeadu);
}

TYPED_TEST(StatsGroup, AddingSumsCounterByCounterAndWraps) {
  TypeParam a, b;
  fill(a, 0xfffffff0u);
  fill(b, 7);
  const std::vector<uint32_t> va = counters(a), vb = counters(b);
  a += b;
  const std::vector<uint32_t> sum = counters(a);
  for (int i = 0; i < TypeParam::n_counters; ++i) {
    EXPECT_EQ(sum[i], static_cast<uint32_t>(va[i] + vb[i])) << i;
  }
  // The first counter is 0xfffffff0 + 7; the 21st wrapped in a already
  // (0xfffffff0 + 20 is 4) and adds 27.
  EXPECT_EQ(sum[0], 0xfffffff7u);
  EXPECT_EQ(sum[20], 31u);
}

TYPED_TEST(StatsGroup, ComputeChangesNothing) {
  TypeParam a;
  fill(a, 5);
  TypeParam b = a;
  b.compute();
  EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);
}

TYPED_TEST(StatsGroup, DescriptionTableEndsWithDummy) {
  EXPECT_STREQ(TypeParam::stat_names[TypeParam::n_counters], "dummy stat code");
  for (int i = 0; i < TypeParam::n_counters; ++i) {
    EXPECT_GT(std::strlen(TypeParam::stat_names[i]), 0u) << i;
    EXPECT_STRNE(TypeParam::stat_names[i], "dummy stat code") << i;
  }
}

TEST(StatsGroups, DescriptionsKeepTheirExactTexts) {
  EXPECT_STREQ(sm_stats_t::stat_names[0], "Single page written to volume");
  EXPECT_STREQ(sm_stats_t::stat_names[13], "Page swept was not flushed because it was hot ");
  EXPECT_STREQ(sm_stats_t::stat_names[31], "Checkpoints taken");
  EXPECT_STREQ(smthread_stats_t::stat_names[0], "Times records were pinned in the buffer pool");
  EXPECT_STREQ(smthread_stats_t::stat_names[4], "Couldn't latch recently-used page ");
  EXPECT_STREQ(smthread_stats_t::stat_names[120], "Bytes written to the log");
  EXPECT_STREQ(sm2pc_stats_t::stat_names[0], "Externally coordinated commits");
  EXPECT_STREQ(sm2pc_stats_t::stat_names[23], "Total messages sent with error indication ");
}

TEST(StatsGroups, SmStatsPrintsNameRightAlignedIn22Columns) {
  sm_stats_t s;
  s.bf_one_page_write = 12;
  s.vol_reads = 4294967295u;
  s.log_chkpt_cnt = 3;
  std::ostringstream o;
  o << s;
  const std::vector<std::string> l = lines(o.str());
  ASSERT_EQ(l.size(), 32u);
  EXPECT_EQ(l[0], "    bf_one_page_write 12");
  EXPECT_EQ(l[1], "    bf_two_page_write 0");
  EXPECT_EQ(l[23], "            vol_reads 4294967295");
  EXPECT_EQ(l[31], "        log_chkpt_cnt 3");
  // The stream's width is not left behind for the caller's next output.
  o << 7;
  EXPECT_EQ(o.str().back(), '7');
  EXPECT_EQ(o.str()[o.str().size() - 2], '\n');
}

TEST(StatsGroups, ThreadAnd2pcGroupsPrintIn25Columns) {
  smthread_stats_t t;
  t.rec_pin_cnt = 9;
  t.lock_extraneous_req_cnt = 1;
  t.log_bytes_generated = 100;
  std::ostringstream ot;
  ot << t;
  const std::vector<std::string> lt = lines(ot.str());
  ASSERT_EQ(lt.size(), 121u);
  EXPECT_EQ(lt[0], "             rec_pin_cnt 9");
  // The longest name with its blank fills 24 of the 25 columns.
  EXPECT_EQ(lt[111], " lock_extraneous_req_cnt 1");
  EXPECT_EQ(lt[120], "     log_bytes_generated 100");

  sm2pc_stats_t p;
  p.c_errors_sent = 2;
  std::ostringstream op;
  op << p;
  const std::vector<std::string> lp = lines(op.str());
  ASSERT_EQ(lp.size(), 24u);
  EXPECT_EQ(lp[0], "             s_committed 0");
  EXPECT_EQ(lp[23], "           c_errors_sent 2");
}

TEST(StatsGroups, EveryLineHoldsItsCounterInTableOrder) {
  // Each line's value is the counter's own, proving order and completeness.
  smthread_stats_t t;
  fill(t, 100);
  std::ostringstream o;
  o << t;
  const std::vector<std::string> l = lines(o.str());
  ASSERT_EQ(l.size(), 121u);
  int i = 0;
#define X(name, desc)                                                                         \
  EXPECT_EQ(l[i],                                                                             \
            std::string(24 - std::strlen(#name), ' ') + #name " " + std::to_string(100 + i)); \
  ++i;
  SMTHREAD_STATS_COUNTERS(X)
#undef X
}

TEST(StatsSnapshot, PrintsTheThreeGroupsInOrderAndNothingElse) {
  sm_stats_info_t s;
  fill(s.sm, 1);
  fill(s.summary_thread, 2);
  fill(s.summary_2pc, 3);
  std::ostringstream whole, parts;
  whole << s;
  parts << s.sm << s.summary_thread << s.summary_2pc;
  EXPECT_EQ(whole.str(), parts.str());
  EXPECT_EQ(lines(whole.str()).size(), 32u + 121u + 24u);
}

TEST(StatsSnapshot, IsOneBlockOf720Bytes) {
  EXPECT_EQ(sizeof(sm_stats_info_t), 720u);
  sm_stats_info_t s;
  const std::vector<char> zero(sizeof s, 0);
  EXPECT_EQ(std::memcmp(&s, zero.data(), sizeof s), 0);
  s.compute();
  EXPECT_EQ(std::memcmp(&s, zero.data(), sizeof s), 0);
}

}  // namespace sm_stats_info_tests
}  // namespace
