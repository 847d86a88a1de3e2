// Tests of the random generator: repeatable sequences through seeds and seed
// files, the ranges of the draws, and refusal of malformed seed text.
#include "w_random.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using seed_t = random_generator::seed_t;
// Each test here works on this one shared state, so a test that draws numbers first reseeds with
// srand; without that its sequence would depend on the tests run before it.
random_generator& gen = random_generator::generator;

// Moves the shared state on by n steps, so a call also serves to skip ahead when the result is
// dropped.
std::vector<int32_t> draws(int n) {
  std::vector<int32_t> v;
  for (int i = 0; i < n; ++i) v.push_back(gen.mrand());
  return v;
}

class SeedFile : public testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = testing::TempDir() + "w_random_XXXXXX";
    // mkdtemp writes the generated name over the X's in place, so it needs the string's own
    // writable buffer, and dir_ is taken only afterwards.
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string path(const char* name) const { return (dir_ / name).string(); }

  std::filesystem::path dir_;
};

TEST_F(SeedFile, ReadingAWrittenStateRepeatsTheDraws) {
  gen.srand(1234);
  draws(3);
  const std::string file = path("seed");
  ASSERT_TRUE(gen.write(file.c_str()));
  const std::vector<int32_t> after_write = draws(10);
  // Moves the state further from the saved one, so only a real restore by read can make the next
  // ten draws match.
  draws(7);
  ASSERT_TRUE(gen.read(file.c_str()));
  EXPECT_EQ(draws(10), after_write);

  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  std::ostringstream state;
  // The ten draws above advanced the state again; reading the file once more brings back the state
  // whose text is compared.
  gen.read(file.c_str());
  state << gen;
  EXPECT_EQ(text.str(), state.str());
}

TEST_F(SeedFile, UnreadableOrMalformedFileLeavesTheStateAlone) {
  gen.srand(99);
  const seed_t before = gen.get_seed();

  const std::string missing = path("missing");
  testing::internal::CaptureStderr();
  EXPECT_FALSE(gen.read(missing.c_str()));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Cannot read random seed file " + missing + "\n");
  EXPECT_EQ(gen.get_seed(), before);

  // Each body breaks the format in its own way: too few numbers, a letter, 65536 as one past the
  // 16-bit maximum, a number too long even for 64 bits, a sign, a leading comma.
  for (const char* body : {"", "1,2\n", "1,2,x\n", "1,2,65536\n", "99999999999999999999,1,1",
                           "-1,2,3", ",1,2,3", "garbage"}) {
    const std::string file = path("bad");
    // The temporary stream truncates the previous body and closes at the end of the statement, so
    // the text is on disk before read opens the file.
    std::ofstream(file) << body;
    EXPECT_FALSE(gen.read(file.c_str())) << body;
    EXPECT_EQ(gen.get_seed(), before) << body;
  }

  // The parent directories do not exist, so opening fails whatever the user's permissions.
  const std::string unwritable = path("no/such/dir");
  testing::internal::CaptureStderr();
  EXPECT_FALSE(gen.write(unwritable.c_str()));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Cannot write to file " + unwritable + "\n");
}

TEST(RandomGenerator, TextFormIsMostSignificantWordFirst) {
  // srand48 puts the seed in the high 32 bits and 0x330E below it.
  gen.srand(5);
  EXPECT_EQ(gen.get_seed(), (seed_t{0, 5, 0x330E}));
  std::ostringstream o;
  o << gen;
  // 0x330E is 13070 in decimal.
  EXPECT_EQ(o.str(), "0,5,13070\n");
}

TEST(RandomGenerator, StreamReadAcceptsCommasOrWhiteSpace) {
  struct Case {
    const char* text;
    bool good;
  };
  const Case cases[] = {
      {"1,2,3", true},   {" 1 2\n3\n", true}, {"1, 2 ,3", true},    {"65535,0,65535", true},
      {"1,2", false},    {"1;2;3", false},    {"1,2,65536", false}, {"", false},
      {"+1,2,3", false}, {"1,,", false},
  };
  for (const Case& c : cases) {
    // Starts from {0, 7, 0x330E}, so a refused text that had stored its first words would show:
    // "1,2" would leave a 1 in front.
    gen.srand(7);
    const seed_t before = gen.get_seed();
    std::istringstream in(c.text);
    in >> gen;
    // Only bad() tells the cases apart: a good text may end right after its last digit, and
    // reaching the end of input does not set that bit.
    EXPECT_EQ(in.bad(), !c.good) << c.text;
    if (!c.good) {
      EXPECT_EQ(gen.get_seed(), before) << c.text;
    }
  }
  std::istringstream in("1, 2 ,3 rest");
  in >> gen;
  EXPECT_EQ(gen.get_seed(), (seed_t{1, 2, 3}));
  std::string rest;
  in >> rest;
  // Reading stops after the third number, and the stream stays usable for what follows it.
  EXPECT_EQ(rest, "rest");
}

TEST(RandomGenerator, GettingTheSeedDoesNotDisturbTheSequence) {
  gen.srand(42);
  const std::vector<int32_t> plain = draws(5);
  gen.srand(42);
  std::vector<int32_t> probed;
  for (int i = 0; i < 5; ++i) {
    // The C library gives out this state only through seed48, which also replaces it, so a getter
    // that did not put it back would change the draws.
    gen.get_seed();
    probed.push_back(gen.mrand());
  }
  EXPECT_EQ(probed, plain);
}

TEST(RandomGenerator, SeedsRepeatSequences) {
  gen.srand(5);
  const std::vector<int32_t> five = draws(8);
  gen.srand(5);
  EXPECT_EQ(draws(8), five);
  gen.srand(0);
  const std::vector<int32_t> original = draws(8);
  EXPECT_NE(original, five);
  gen.srand(6);
  // Moves away from the recorded state, so that the second srand(0) has something to undo.
  draws(3);
  gen.srand(0);
  EXPECT_EQ(draws(8), original);
}

TEST(RandomGenerator, DrawsStayInTheirRanges) {
  gen.srand(2024);
  bool saw_low = false, saw_high = false;
  for (int i = 0; i < 5000; ++i) {
    // The integer part of 10 * drand() is 0 to 9, so 19 is the largest result and 20 never comes.
    const int32_t c = gen.mrand_choice(10, 20);
    ASSERT_GE(c, 10);
    ASSERT_LE(c, 19);
    saw_low |= c == 10;
    saw_high |= c == 19;

    const int64_t q = gen.qrand();
    // Bit 31 is the top bit of the low half, which an lrand value below 2^31 leaves clear.
    ASSERT_EQ(q & (int64_t{1} << 31), 0);
    ASSERT_GE(q, 0);  // bit 63 clear

    const double d = gen.drand();
    ASSERT_GE(d, 0.0);
    ASSERT_LT(d, 1.0);
    ASSERT_GE(gen.lrand(), 0);

    // The width, 2^32 - 1, does not fit in int32_t, so this fails if high - low is computed in 32
    // bits.
    const int32_t wide = gen.mrand_choice(INT_MIN, INT_MAX);
    ASSERT_LT(wide, INT_MAX);
  }
  EXPECT_TRUE(saw_low && saw_high);
  EXPECT_EQ(gen.mrand_choice(3, 3), 3);
}

TEST(RandomGenerator, QrandJoinsTwoLrandDraws) {
  gen.srand(77);
  // Declarators are evaluated from left to right, so high is the first draw, as in qrand.
  const int64_t high = gen.lrand(), low = gen.lrand();
  gen.srand(77);
  EXPECT_EQ(gen.qrand(), high << 32 | low);
}

}  // namespace
