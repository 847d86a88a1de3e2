// Tests of StringArray: building and packing, parsing well-formed, damaged
// and hostile texts, slot growth, copies and equality.
#include "string_array.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The entries of a list; "<null>" stands for a null entry.
std::vector<std::string> entries(const StringArray& a) {
  std::vector<std::string> out;
  for (int32_t i = 0; i < a.GetCount(); ++i) {
    const char* s = a[i];
    out.push_back(s ? s : "<null>");
  }
  return out;
}

using V = std::vector<std::string>;

TEST(StringArray, PackWritesTheTextForm) {
  struct {
    V items;  // "<null>" appends a null pointer
    const char* packed;
  } cases[] = {
      {{}, "[0]"},
      {{"10", "2"}, "[2][2]10[1]2"},
      {{"<null>"}, "[1][0]"},
      {{"a[1]", ""}, "[2][4]a[1][0]"},
      {{"two words", "line\nend", "[9]"}, "[3][9]two words[8]line\nend[3][9]"},
      {{"", "", "-5", "00"}, "[4][0][0][2]-5[2]00"},
  };
  for (const auto& c : cases) {
    StringArray a;
    for (const auto& s : c.items) a << (s == "<null>" ? nullptr : s.c_str());
    EXPECT_STREQ(a.Pack(), c.packed);
    EXPECT_EQ(a.GetCount(), static_cast<int32_t>(c.items.size()));
  }
  StringArray n;
  n << 42 << -7;
  EXPECT_STREQ(n.Pack(), "[2][2]42[2]-7");
}

TEST(StringArray, ParsesTheTextForm) {
  struct {
    const char* text;
    V want;
  } cases[] = {
      {"[0]", {}},
      {"[2][2]10[1]2", {"10", "2"}},
      {"[2][4]a[1][0]", {"a[1]", "<null>"}},
      // White space is skipped before brackets and numbers, never inside an entry.
      {" [2] [3]abc [2]de", {"abc", "de"}},
      {"[ 2 ][ 3 ] ab[1]x", {" ab", "x"}},
      {"[1][-4]", {"<null>"}},
      // Entries the text does not supply stay null.
      {"[3][1]x", {"x", "<null>", "<null>"}},
      {"[3][1]x[0][0]", {"x", "<null>", "<null>"}},
      {"[3][1]x  zzzzzzzz", {"x", "<null>", "<null>"}},
      // An entry longer than the text ends with the text.
      {"[1][10]abc", {"abc"}},
      {"[2][1]a[2]", {"a", ""}},
      // Not a list, or a count without its bracket or below 1: empty.
      {"x[1][1]y", {}},
      {"", {}},
      {"[2", {}},
      {"[2[1]a[1]b", {}},
      {"[-1]", {}},
      {"[0][1]a", {}},
      {"[99999999999][1]a", {}},
  };
  for (const auto& c : cases) {
    StringArray a(c.text);
    EXPECT_EQ(entries(a), c.want) << c.text;
  }
}

TEST(StringArray, RefusesACountTheTextCannotBack) {
  // A count beyond the characters left after it is refused before anything
  // is allocated for it, so a damaged count never sizes the slot array.
  for (const char* text :
       {"[5][1]x", "[2000000000]", "[2000000000][0][0][0]", "[1]", "[4][0]", "[2147483647][1]a"}) {
    StringArray a(text);
    EXPECT_EQ(a.GetCount(), 0) << text;
  }
  // Up to one entry per character left is kept, the missing ones null.
  StringArray fits("[3][0]");
  EXPECT_EQ(entries(fits), (V{"<null>", "<null>", "<null>"}));
}

TEST(StringArray, IsPackedTellsAWholeListFromAnyOtherText) {
  // Only a text that is exactly one list in the text form, as Pack writes
  // it, is one; the parsers above take some of these in part.
  const struct {
    const char* text;
    bool packed;
  } cases[] = {
      {"[2][2]10[1]2", true},
      {"[1][0]", true},
      {"[0]", true},
      {"[3][0][1]a[0]", true},
      {"[999999999][1]x", false},
      {"[2][2]10", false},
      {"[1][5]ab", false},
      {"[1][1]ab", false},
      {"[1]", false},
      {"[x]", false},
      {"", false},
      {"[-1]", false},
      {" [0]", false},
      {"[1][2147483648]a", false},
  };
  for (const auto& c : cases) EXPECT_EQ(StringArray::IsPacked(c.text), c.packed) << c.text;
  EXPECT_FALSE(StringArray::IsPacked(nullptr));
  StringArray a;
  a << "x" << nullptr << "[y]";
  EXPECT_TRUE(StringArray::IsPacked(a.Pack()));
}

TEST(StringArray, AHugeEntryLengthAllocatesOnlyWhatIsThere) {
  StringArray a("[2][2147483647]abc");
  EXPECT_EQ(entries(a), (V{"abc", "<null>"}));
  // Above the 32-bit range the length does not read: the parse ends there.
  StringArray b("[1][99999999999]abc");
  EXPECT_EQ(entries(b), V{"<null>"});
}

TEST(StringArray, ParsesFromAStream) {
  std::istringstream in("[2][1]a[2]bc and more");
  StringArray a;
  a.Unpack(in);
  EXPECT_EQ(entries(a), (V{"a", "bc"}));
  std::string rest;
  std::getline(in, rest);
  EXPECT_EQ(rest, " and more");
  // An entry stops at a NUL byte; the entries after it stay null.
  std::string with_nul("[3][4]ab\0cd[1]e[1]f", 19);
  std::istringstream nul_in(with_nul);
  a.Unpack(nul_in);
  EXPECT_EQ(entries(a), (V{"ab", "<null>", "<null>"}));
}

// Texts are read by a direct reader when they are in the packed form and by
// the stream reader otherwise; both must give the same list for any text.
TEST(StringArray, TextAndStreamReadersAgree) {
  const char* texts[] = {
      "[2][1]a[2]bc",
      "[3][0][1]x[0]",
      "[0]",
      "[1][5]hello trailing",
      "[02][1]a[1]b",
      "[2][1]a",       // an entry missing
      "[1][9]short",   // an entry cut short
      "[ 2][1]a[1]b",  // blanks the stream reader skips
      "[-1]",
      "[+1][1]a",
      "[2][1]a[-3][1]b",
      "[99999999999][1]a",
      "[1]",
      "[",
      "x",
      "",
  };
  for (const char* t : texts) {
    SCOPED_TRACE(t);
    StringArray direct;
    direct.Unpack(t);
    std::istringstream in(t);
    StringArray streamed;
    streamed.Unpack(in);
    EXPECT_EQ(entries(direct), entries(streamed));
    EXPECT_EQ(direct.GetCount(), streamed.GetCount());
  }
  StringArray a;
  a.Unpack("[3][0][1]x[0]");
  EXPECT_EQ(entries(a), (V{"<null>", "x", "<null>"}));
}

// A stream that cannot seek, like a pipe: the parser cannot learn how much
// text is left, so the count is checked against what the entries took.
class pipe_buf : public std::streambuf {
 public:
  explicit pipe_buf(std::string s) : _s(std::move(s)) {
    setg(_s.data(), _s.data(), _s.data() + _s.size());
  }

 private:
  std::string _s;
};

TEST(StringArray, AnUnseekableStreamIsCheckedAgainstWhatItSupplied) {
  struct {
    const char* text;
    V want;
  } cases[] = {
      {"[2][1]a[2]bc", {"a", "bc"}}, {"[3][1]x", {"x", "<null>", "<null>"}},
      {"[2][1]a", {"a", "<null>"}},  {"[5][1]x", {}},
      {"[2000000000][1]x[1]y", {}},
  };
  for (const auto& c : cases) {
    pipe_buf buf(c.text);
    std::istream in(&buf);
    StringArray a;
    a.Unpack(in);
    EXPECT_EQ(entries(a), c.want) << c.text;
  }
}

TEST(StringArray, RoundTripsThroughItsTextForm) {
  StringArray a;
  a << "[1]" << nullptr << ""
    << " lead"
    << "tail "
    << "x\ny";
  StringArray b(a.Pack());
  EXPECT_EQ(entries(b), (V{"[1]", "<null>", "<null>", " lead", "tail ", "x\ny"}));
  EXPECT_TRUE(a == b);
  StringArray c;
  c.Unpack(a.Pack());
  EXPECT_STREQ(c.Pack(), a.Pack());
}

TEST(StringArray, SetSizeGrowsBySizePlusIncrement) {
  StringArray a(0, 5);
  a.SetSize(3);
  EXPECT_EQ(entries(a), (V{"<null>", "<null>", "<null>"}));
  a[0] = "kept";
  StringArray::CisoString* first = &a[0];
  a.SetSize(8);  // within the 3 + 5 slots: nothing moves
  EXPECT_EQ(&a[0], first);
  EXPECT_EQ(a.GetCount(), 8);
  a.SetSize(9);  // beyond: new slots, entries copied
  EXPECT_NE(&a[0], first);
  EXPECT_STREQ(a[0], "kept");
  EXPECT_EQ(a[8].String(), nullptr);
  a.SetSize(1);
  EXPECT_EQ(a.GetCount(), 1);
  EXPECT_STREQ(a.Pack(), "[1][4]kept");
}

TEST(StringArray, AParsedListGrowsIntoNewSlots) {
  StringArray a("[2][1]a[1]b");
  a << "c";
  EXPECT_EQ(entries(a), (V{"a", "b", "c"}));
  a[1] = 17;
  EXPECT_STREQ(a.Pack(), "[3][1]a[2]17[1]c");
}

// A list read again keeps its slots and the texts long enough for the new
// entries; nothing of the old list shows through, also not when the list
// then grows within its slots.
TEST(StringArray, ReadingIntoAFilledListShowsOnlyTheNewList) {
  struct {
    const char* before;
    const char* text;
    V want;
  } cases[] = {
      {"[3][5]alpha[4]beta[5]gamma", "[1][2]xy", {"xy"}},
      {"[1][2]xy", "[3][5]alpha[0][4]beta", {"alpha", "<null>", "beta"}},
      {"[2][3]abc[3]def", "[2][0][6]longer", {"<null>", "longer"}},
      {"[2][3]abc[3]def", "[0]", {}},
      {"[2][3]abc[3]def", "[2][1]a", {"a", "<null>"}},  // an entry missing: the stream reader's
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    StringArray a(c.before);
    a.Unpack(c.text);
    StringArray fresh;
    std::istringstream in(c.text);
    fresh.Unpack(in);
    EXPECT_EQ(entries(a), entries(fresh));
    EXPECT_EQ(entries(a), c.want);
    a.SetSize(a.GetCount() + 2);
    EXPECT_EQ(a[a.GetCount() - 1].String(), nullptr);
    EXPECT_EQ(a[a.GetCount() - 2].String(), nullptr);
  }
}

// Packing writes into the buffer of the last Pack while it is big enough
// and into a bigger one when the list has grown.
TEST(StringArray, PackFollowsTheListAsItChanges) {
  StringArray a;
  EXPECT_STREQ(a.Pack(), "[0]");
  a << "0123456789";
  EXPECT_STREQ(a.Pack(), "[1][10]0123456789");
  a[0] = "x";
  EXPECT_STREQ(a.Pack(), "[1][1]x");
  for (int i = 0; i < 12; ++i) a << i;
  EXPECT_STREQ(a.Pack(), "[13][1]x[1]0[1]1[1]2[1]3[1]4[1]5[1]6[1]7[1]8[1]9[2]10[2]11");
  a.SetSize(0);
  EXPECT_STREQ(a.Pack(), "[0]");
}

TEST(StringArray, EachPackReplacesThePreviousText) {
  StringArray a;
  a << "x";
  const std::string first = a.Pack();
  const char* second = a.Pack();
  EXPECT_EQ(first, second);
  a << "y";
  EXPECT_STREQ(a.Pack(), "[2][1]x[1]y");
}

TEST(StringArray, CopiesAndEquality) {
  StringArray a;
  a << "p"
    << "";
  StringArray b(a);
  StringArray c;
  c << "other";
  c = a;
  a[0] = "changed";
  EXPECT_EQ(entries(b), (V{"p", "<null>"}));
  EXPECT_EQ(entries(c), (V{"p", "<null>"}));
  // A held empty text and a null entry have the same text form.
  StringArray nulls;
  nulls << "p" << nullptr;
  EXPECT_TRUE(b == nulls);
  EXPECT_TRUE(a != b);
  EXPECT_TRUE(a == a);
  const StringArray& same = c;
  c = same;
  EXPECT_EQ(entries(c), (V{"p", "<null>"}));
}

TEST(StringArray, CisoStringComparesTexts) {
  StringArray a;
  a << "abc" << nullptr;
  EXPECT_TRUE(a[0] == "abc");
  EXPECT_FALSE(a[0] == "abd");
  EXPECT_FALSE(a[0] == nullptr);
  EXPECT_TRUE(a[1] == nullptr);
  EXPECT_FALSE(a[1] == "");
  char* given = new char[3]{'h', 'i', '\0'};
  a[1].Give(given);
  EXPECT_EQ(a[1].String(), given);
  StringArray::CisoString copy(a[1]);
  EXPECT_STREQ(copy, "hi");
  EXPECT_NE(copy.String(), given);
}

}  // namespace
