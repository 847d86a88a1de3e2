// The spatial join through SQL, run by tarvql against the server program:
// a join of two tables of boxes on overlap is scheduled and finds the pairs
// a nested-loops join finds, whether the hint asks for it or the optimizer
// picks it, which it does by cost for inputs of some thousands of boxes
// (read in the plans the server prints).
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "row_form.h"
#include "server_process.h"
#include "tarvql_script.h"

namespace {

using Rows = std::vector<std::vector<std::optional<std::string>>>;

struct Box {
  int32_t xlo, ylo, xhi, yhi;
};

// n boxes over [0, 1000) on both axes, each 1 to 40 wide and high, from a
// seed: the same boxes on every run.
std::vector<Box> boxes(int n, uint32_t seed) {
  std::vector<Box> out;
  uint32_t s = seed;
  auto next = [&s](uint32_t m) {
    s = s * 1103515245u + 12345u;
    return static_cast<int32_t>((s >> 8) % m);
  };
  for (int i = 0; i < n; ++i) {
    const int32_t x = next(1000), y = next(1000);
    out.push_back({x, y, x + 1 + next(40), y + 1 + next(40)});
  }
  return out;
}

// The load-file rows (box, i) of boxes.
std::string loadRows(const std::vector<Box>& bs) {
  std::ostringstream text;
  for (size_t i = 0; i < bs.size(); ++i) {
    const Box& b = bs[i];
    text << "<" << b.xlo << " " << b.ylo << " " << b.xhi << " " << b.yhi << ">\n" << i << "\n\n";
  }
  return text.str();
}

// The pairs of closed boxes that meet.
long overlapping(const std::vector<Box>& r, const std::vector<Box>& s) {
  long n = 0;
  for (const Box& a : r)
    for (const Box& b : s)
      n += a.xlo <= b.xhi && b.xlo <= a.xhi && a.ylo <= b.yhi && b.ylo <= a.yhi;
  return n;
}

// A server that prints every plan it reads (PRINT_PLAN=1).
class SpatialJoinScript : public testing::Test {
 protected:
  void SetUp() override {
    s.start(s.standardArgs(true, "60000"), {"PRINT_PLAN=1"});
    ASSERT_TRUE(s.waitForOutput("(QC) KEL Ready")) << s.out() << s.err();
    std::filesystem::create_directories(s.file("files"));
  }
  void TearDown() override {
    s.signal(SIGTERM);
    EXPECT_EQ(s.wait(), 0) << s.out() << s.err();
  }

  struct Ran {
    std::string out;    // what tarvql printed
    std::string plans;  // the plans the server read meanwhile
    std::vector<RowFormResult> results;
  };
  Ran script(const std::string& text) {
    const size_t before = s.out().size();
    const ProgramRun r = RunTarvqlScript(s, text, 300);
    EXPECT_EQ(r.status, 0) << r.err;
    Ran ran;
    ran.out = r.out;
    std::string error;
    EXPECT_TRUE(ReadRowForm(r.out, ran.results, error)) << error << r.out;
    ran.plans = s.out().substr(before);
    return ran;
  }

  // Tables r (g rectangle, a int) and s (h rectangle, b int) of database
  // d1, loaded with rb and sb.
  void makeTables(const std::vector<Box>& rb, const std::vector<Box>& sb) {
    std::ofstream(s.file("files/r.load")) << loadRows(rb);
    std::ofstream(s.file("files/s.load")) << loadRows(sb);
    const Ran made = script(
        "create db d1;\nopen db d1;\n"
        "create table r (g rectangle, a int);\n"
        "create table s (h rectangle, b int);\n"
        "load table r from 'r.load';\n"
        "load table s from 's.load';\n");
    EXPECT_EQ(made.out.find("Error"), std::string::npos) << made.out;
  }

  ServerProcess s;
};

// Whether a plan line begins with the algorithm's name.
bool planUses(const std::string& plans, const std::string& algorithm) {
  return plans.rfind(algorithm + " ", 0) == 0 ||
         plans.find("\n" + algorithm + " ") != std::string::npos;
}

constexpr const char* kCount = "select count(*) from r, s where r.g overlaps s.h";
constexpr const char* kPairs = "select r.a, s.b from r, s where r.g overlaps s.h and r.a < 40";

// With the hint, a join of 100 by 100 boxes is scheduled (its least memory
// was above its greatest, and the query failed) and finds the pairs, the
// same ones as the nested-loops join, a residual predicate kept.
TEST_F(SpatialJoinScript, AHintedSpatialJoinRunsAndFindsThePairsOfTheLoopsJoin) {
  const std::vector<Box> rb = boxes(100, 1), sb = boxes(100, 2);
  const long expected = overlapping(rb, sb);
  ASSERT_GT(expected, 10);
  makeTables(rb, sb);
  const std::string spatial = " hint '{ operator join algorithm spatialjoin }';\n";
  const std::string loops = " hint '{ operator join algorithm loopsjoin }';\n";
  const Ran ran = script(std::string("open db d1;\n") + kCount + spatial + kPairs + spatial +
                         kCount + loops + kPairs + loops);
  EXPECT_EQ(ran.out.find("Error"), std::string::npos) << ran.out;
  EXPECT_TRUE(planUses(ran.plans, "spatialjoin")) << ran.plans;
  EXPECT_TRUE(planUses(ran.plans, "loopsjoin")) << ran.plans;
  ASSERT_EQ(ran.results.size(), 4u) << ran.out << ran.plans;
  EXPECT_EQ(ran.results[0].rows, (Rows{{std::to_string(expected)}}));
  EXPECT_EQ(ran.results[2].rows, (Rows{{std::to_string(expected)}}));
  // The pairs in either order.
  Rows spatialPairs = ran.results[1].rows, loopsPairs = ran.results[3].rows;
  std::sort(spatialPairs.begin(), spatialPairs.end());
  std::sort(loopsPairs.begin(), loopsPairs.end());
  EXPECT_FALSE(spatialPairs.empty());
  EXPECT_EQ(spatialPairs, loopsPairs);
}

// Over 3000 by 3000 boxes the optimizer picks the spatial join by itself
// (the nested-loops join was always picked, 52 s at 30 000 by 30 000), and
// it answers what the hinted nested-loops join answers.
TEST_F(SpatialJoinScript, TheOptimizerPicksTheSpatialJoinOverThousandsOfBoxes) {
  const std::vector<Box> rb = boxes(3000, 3), sb = boxes(3000, 4);
  const long expected = overlapping(rb, sb);
  makeTables(rb, sb);
  const Ran picked = script(std::string("open db d1;\n") + kCount + ";\n");
  EXPECT_TRUE(planUses(picked.plans, "spatialjoin")) << picked.plans;
  EXPECT_FALSE(planUses(picked.plans, "loopsjoin")) << picked.plans;
  ASSERT_EQ(picked.results.size(), 1u) << picked.out;
  EXPECT_EQ(picked.results[0].rows, (Rows{{std::to_string(expected)}}));

  const Ran loops = script(std::string("open db d1;\n") + kCount +
                           " hint '{ operator join algorithm loopsjoin }';\n");
  EXPECT_TRUE(planUses(loops.plans, "loopsjoin")) << loops.plans;
  ASSERT_EQ(loops.results.size(), 1u) << loops.out;
  EXPECT_EQ(loops.results[0].rows, picked.results[0].rows);
}

}  // namespace
