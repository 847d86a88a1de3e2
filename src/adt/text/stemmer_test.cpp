// The stemmer: the sample stems (first-applicable rules, the whole word
// never removed, the measure without s or t for -sion and -tion), the
// measure and the rule conditions.
#include "stemmer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using namespace text_stem;

std::string stemOf(const std::string& w) {
  char buf[128];
  std::strcpy(buf, w.c_str());
  char* end = nullptr;
  stem(buf, end);
  const std::string s(buf);
  // end is the stem's last character.
  if (!s.empty()) {
    EXPECT_EQ(end, buf + s.size() - 1) << w;
  }
  return s;
}

TEST(Stemmer, SampleStems) {
  const char* cases[][2] = {
      {"caresses", "caress"},
      {"ponies", "poni"},
      {"cats", "cat"},
      {"caress", "caress"},
      {"hopping", "hop"},
      {"hoping", "hope"},
      {"filing", "file"},
      {"falling", "fall"},
      {"sized", "size"},
      {"bled", "bled"},
      {"happy", "happi"},
      {"sky", "sky"},
      {"playing", "plai"},
      {"play", "plai"},
      {"relational", "relat"},
      {"conditional", "condition"},
      {"hopefulness", "hope"},
      {"adoption", "adopt"},
      {"invasion", "invasion"},
      {"controll", "control"},
      {"roll", "roll"},
      {"feed", "fe"},
      {"s", "s"},
      {"is", "i"},
      {"abc123ing", "abc123"},
      {"connections", "connect"},
      {"connected", "connect"},
      {"connecting", "connect"},
      {"databases", "databas"},
      {"indexing", "index"},
      {"rules", "rule"},
      {"workings", "work"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(stemOf(c[0]), c[1]) << c[0];
}

TEST(Stemmer, MeasureCountsVowelConsonantSteps) {
  struct Case {
    const char* w;
    int m;
  } cases[] = {{"", 0},         {"tr", 0},      {"ee", 0},    {"tree", 0},   {"y", 0},
               {"by", 0},       {"trouble", 1}, {"oats", 1},  {"trees", 1},  {"ivy", 1},
               {"troubles", 2}, {"private", 2}, {"oaten", 2}, {"orrery", 2}, {"syzygy", 2}};
  for (const Case& c : cases) EXPECT_EQ(Word_size(c.w), c.m) << c.w;
}

TEST(Stemmer, Conditions) {
  struct Case {
    const char* w;
    int vowel, cvc;
  } cases[] = {{"hop", 1, 1}, {"fil", 1, 1}, {"how", 1, 0}, {"box", 1, 0}, {"tay", 1, 0},
               {"sk", 0, 0},  {"ya", 1, 0},  {"sky", 1, 0}, {"ab", 1, 0},  {"a12", 1, 0}};
  for (const Case& c : cases) {
    char buf[16];
    std::strcpy(buf, c.w);
    char* end = buf + std::strlen(buf) - 1;
    EXPECT_EQ(Contains_vowel(buf, end), c.vowel) << c.w;
    EXPECT_EQ(Ends_with_CVC(buf, end), c.cvc) << c.w;
    EXPECT_EQ(Null(buf, end), 1);
  }
  // A y first is no vowel for the test; sk holds none.
  char sky[] = "yk";
  char* e = sky + 1;
  EXPECT_EQ(Contains_vowel(sky, e), 0);
}

TEST(Stemmer, ReplaceEndAppliesOneRuleOfATable) {
  const RuleList table[] = {
      {901, "ing", "", 2, -1, 5, Null},   // suffix matches, measure too small
      {902, "ing", "x", 2, 0, -1, Null},  // the next one with the same suffix
      {0, "", "", -1, -1, -1, nullptr},
  };
  char w[] = "walking";
  char* end = w + 6;
  EXPECT_EQ(Replace_end(w, table, end), 902);
  EXPECT_STREQ(w, "walkx");
  EXPECT_EQ(end, w + 4);
  // Never the whole word.
  char ing[] = "ing";
  end = ing + 2;
  EXPECT_EQ(Replace_end(ing, table, end), 0);
  EXPECT_STREQ(ing, "ing");
}

TEST(Stemmer, NeverGrowsAWordAndLeavesDigitsAlone) {
  // Rule 122 adds an e only after a cut of two or three characters.
  for (const char* w : {"at", "bled", "hoping", "filing", "x1", "123", "aaaa", "ization"}) {
    EXPECT_LE(stemOf(w).size(), std::strlen(w)) << w;
  }
  EXPECT_EQ(stemOf("x1"), "x1");
}

}  // namespace
