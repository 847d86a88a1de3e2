// Reading plan hints: names, inputs by their first four letters, text that
// ends early, words longer than the fields, and nesting past the cap.
#include "sql/optimize/search/aplanfrag.h"

#include <gtest/gtest.h>

#include <string>

TEST(Aplanfrag, ReadsNamesAndInputs) {
  Aplanfrag_t f(
      "{ operator join algorithm hashjoin leftinput { relation emp } rightinput { relation dept "
      "algorithm indexscan } }");
  // The names of the inner fragments go to their own nodes, so the outer fields hold just the
  // words found between the outer braces.
  EXPECT_STREQ(f.op, "join");
  EXPECT_STREQ(f.algorithm, "hashjoin");
  EXPECT_EQ(f.ninputs, 2);
  ASSERT_NE(f.input0, nullptr);
  ASSERT_NE(f.input1, nullptr);
  EXPECT_STREQ(f.input0->relation, "emp");
  EXPECT_STREQ(f.input1->relation, "dept");
  EXPECT_STREQ(f.input1->algorithm, "indexscan");
}

TEST(Aplanfrag, WordsAndKeywords) {
  struct Case {
    const char* text;
    const char* relation;
    const char* op;
    int ninputs;
  };
  // In the third row "leftover" starts with "left", so it sets ninputs to 2 and starts an input.
  // The closing brace is then taken as that input's opening one, the text ends, and "relation" is
  // left without a name.
  const Case cases[] = {
      {"{ frobnicate relation }", "", "", 0},  // unknown words, name missing
      {"{ inputs { relation x } operator outputop }", "", "outputop", 1},  // "inpu" counts
      {"{ relation leftover }", "", "", 2},                // a name cannot begin "left"
      {"{ relation r operator select", "r", "select", 0},  // text ends before the brace
      {"", "", "", 0},
  };
  for (const Case& c : cases) {
    Aplanfrag_t f(c.text);
    EXPECT_STREQ(f.relation, c.relation) << c.text;
    EXPECT_STREQ(f.op, c.op) << c.text;
    EXPECT_EQ(f.ninputs, c.ninputs) << c.text;
  }
}

TEST(Aplanfrag, LongNamesAreCutToTheField) {
  // 5000 characters exceed both the 1030 that a word keeps and the 79 that fit the field. Reading
  // "operator" correctly afterwards shows that the excess was consumed, not split into further
  // words.
  const std::string name(5000, 'x');
  Aplanfrag_t f(("{ relation " + name + " operator join }").c_str());
  EXPECT_EQ(std::string(f.relation), std::string(Afragnode_t::name_size - 1, 'x'));
  EXPECT_STREQ(f.op, "join");
}

TEST(Aplanfrag, DeepNestingIsCappedAndTheTextStaysInStep) {
  std::string text;
  const int depth = 100000;
  for (int i = 0; i < depth; ++i) text += "{ input ";
  text += "{ relation deep }";
  for (int i = 0; i < depth; ++i) text += " }";
  // "algorithm last" follows the nested text, so it reaches the outermost fragment only if
  // skipping stopped at exactly the matching brace.
  text = "{ operator top input " + text + " algorithm last }";
  Aplanfrag_t f(text.c_str());
  EXPECT_STREQ(f.op, "top");
  EXPECT_STREQ(f.algorithm, "last");
  // The root is read at depth 0 and an input is built while depth + 1 is below 64, so depths 0 to
  // 63 exist, which makes 64 levels.
  int levels = 0;
  for (const Aplanfrag_t* p = &f; p != nullptr; p = p->input0) ++levels;
  EXPECT_EQ(levels, Aplanfrag_t::max_depth);
}
