// The scanner: the case table of tokens and their texts with the errors
// they record, the values handed to the parser, line counts, and the
// keyword table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <sstream>
#include <streambuf>
#include <string>
#include <utility>
#include <vector>

#include "sql/parse/keywords.h"
#include "sql/parse/sql_grammar.hh"
#include "sql/parse/testing/parse_fixture.h"

namespace {

using parse_testing::lex;
using parse_testing::lexed;

// Runs pieces of SQL text through the scanner and compares the tokens, their texts and the
// recorded error with lists written beside each input. Most tests go through expect_tokens, which
// hands the input to lex; lex builds a new parser state on each call, so errors and line counts do
// not carry over between cases. The tests of token values and of a broken input drive a
// Bparser_state_t themselves, because they need the node behind a token or the result of a whole
// parse. The last test walks the keyword table and asks both findKeywd and the scanner about each
// entry.
struct tok {
  int token;
  // Borrowed, not copied: callers pass literals or the c_str() of a string that lives until
  // expect_tokens returns. The comparison turns it into a std::string, which stops at the first
  // zero byte, and lex does the same with the scanner's text. A token made of a zero byte is
  // therefore told apart by its number and the recorded error, not by its text.
  const char* text;
};

// Used for failure messages only. Tokens appear as their numbers, each followed by its text in
// angle brackets, and the line is left out because expect_tokens does not compare it.
std::string show(const std::vector<lexed>& got) {
  std::ostringstream o;
  for (const auto& t : got) o << t.token << "<" << t.text << "> ";
  return o.str();
}

// The want list leaves out the end token, since lex stops before it. The error argument is the
// message from the line number on; leaving it out demands that nothing was recorded, so a case
// whose invalid token comes with a message must name that message.
void expect_tokens(const std::string& input, std::initializer_list<tok> want,
                   const char* error = "") {
  std::string recorded;
  const auto got = lex(input, &recorded);
  std::vector<lexed> expected;
  // The line is a filler of 0 that the comparison below skips; LinesCountEveryKindOfLineBreak
  // checks lines instead.
  for (const tok& t : want) expected.push_back({t.token, t.text, 0});
  // The sizes are compared first, and same guards the loop, so expected[i] is not read past its
  // end when the scanner gives more tokens than wanted.
  bool same = got.size() == expected.size();
  for (size_t i = 0; same && i < got.size(); ++i)
    same = got[i].token == expected[i].token && got[i].text == expected[i].text;
  EXPECT_TRUE(same) << "input [" << input << "]\n  got  " << show(got) << "\n  want "
                    << show(expected);
  const std::string want_error = *error == '\0' ? "" : std::string("Error: line ") + error;
  EXPECT_EQ(recorded, want_error) << "input [" << input << "]";
}

TEST(Scanner, WordsAndKeywords) {
  expect_tokens("select A from T",
                {{t_select, "select"}, {t_identifier, "A"}, {t_from, "from"}, {t_identifier, "T"}});
  // SEL is an entry of its own in the keyword table, not a shortening the scanner works out;
  // SELEC, checked in the last test, is a plain identifier.
  expect_tokens("Select sel SeLeCt",
                {{t_select, "Select"}, {t_select, "sel"}, {t_select, "SeLeCt"}});
  // Digits and underscores may follow the first letter. An underscore in front does not start a
  // name, as "_abc" in the Operators test shows.
  expect_tokens("a_1 x9", {{t_identifier, "a_1"}, {t_identifier, "x9"}});
  // Reserved words name nothing, in any case, and record no error.
  expect_tokens("JOIN join Join",
                {{t_invalid_token, "JOIN"}, {t_invalid_token, "join"}, {t_invalid_token, "Join"}});
  // Between double quotes a word is a name with its case kept, never a keyword.
  expect_tokens("\"JOIN\" \"select\" \"a\"\"b\" \"a\\\"b\"", {{t_delim_ident, "JOIN"},
                                                              {t_delim_ident, "select"},
                                                              {t_delim_ident, "a\"b"},
                                                              {t_delim_ident, "a\"b"}});
}

TEST(Scanner, NamesOf80CharactersAndNotMore) {
  // One length on each side of the limit: 80 is the longest name accepted and 81 the shortest
  // refused.
  const std::string n80(80, 'n'), n81(81, 'n');
  expect_tokens(n80, {{t_identifier, n80.c_str()}});
  expect_tokens(n81, {{t_invalid_token, n81.c_str()}}, "1. Parsing Error: Name too long");
  // The double quotes do not count toward the limit: this input is 82 characters long and its name
  // is 80. The refused name below still comes back whole, without its quotes, as the text of the
  // invalid token.
  expect_tokens("\"" + n80 + "\"", {{t_delim_ident, n80.c_str()}});
  expect_tokens("\"" + n81 + "\"", {{t_invalid_token, n81.c_str()}},
                "1. Parsing Error: Name too long");
}

TEST(Scanner, Numbers) {
  // Digits alone make an integer, a point makes a decimal, and an exponent makes a real whether or
  // not there is a point. Digits may be missing on either side of the point, as in "12." and ".5".
  expect_tokens("12 1e5 1.5E-3 .5e+2 12. 1.25 .5", {{t_integer, "12"},
                                                    {t_real, "1e5"},
                                                    {t_real, "1.5E-3"},
                                                    {t_real, ".5e+2"},
                                                    {t_decimal, "12."},
                                                    {t_decimal, "1.25"},
                                                    {t_decimal, ".5"}});
  // The longest number is taken first: "1.2" cannot take in a second point, so ".3" starts a
  // decimal of its own and no error is recorded.
  expect_tokens("1.2.3", {{t_decimal, "1.2"}, {t_decimal, ".3"}});
  // Letters directly after a number spoil the whole run, which comes back as one invalid token
  // instead of 12 followed by abc. The message depends on the kind of number before the letters,
  // hence the decimal and float cases below.
  expect_tokens("12abc", {{t_invalid_token, "12abc"}},
                "1. Parsing Error: Invalid integer or identifier");
  expect_tokens("1.5x", {{t_invalid_token, "1.5x"}},
                "1. Parsing Error: Invalid decimal or identifier");
  expect_tokens("1e5x_2", {{t_invalid_token, "1e5x_2"}},
                "1. Parsing Error: Invalid float or identifier");
  // An exponent without digits is no real.
  expect_tokens("1e+", {{t_invalid_token, "1e"}, {t_plus, "+"}},
                "1. Parsing Error: Invalid integer or identifier");
}

TEST(Scanner, Operators) {
  // Both spellings give the same token, so only the text still tells which one was written. No
  // blanks are needed around them.
  expect_tokens("x<>y x!=y", {{t_identifier, "x"},
                              {t_not_equal, "<>"},
                              {t_identifier, "y"},
                              {t_identifier, "x"},
                              {t_not_equal, "!="},
                              {t_identifier, "y"}});
  // There is no "==" operator; the scanner gives two equal signs and leaves it to the grammar to
  // refuse them.
  expect_tokens("==", {{t_equal, "="}, {t_equal, "="}});
  // The two-character operators must win over their first character: "->" is not a minus and a
  // greater, and ">>" is not two greaters. A single "|" has no meaning of its own and appears
  // among the invalid characters below.
  expect_tokens("< <= > >= ( ) [ ] , . -> + - * / >> => || ?", {{t_less, "<"},
                                                                {t_less_equal, "<="},
                                                                {t_greater, ">"},
                                                                {t_greater_equal, ">="},
                                                                {t_lparen, "("},
                                                                {t_rparen, ")"},
                                                                {t_lbracket, "["},
                                                                {t_rbracket, "]"},
                                                                {t_comma, ","},
                                                                {t_dot, "."},
                                                                {t_arrow, "->"},
                                                                {t_plus, "+"},
                                                                {t_minus, "-"},
                                                                {t_star, "*"},
                                                                {t_div, "/"},
                                                                {t_double_greater, ">>"},
                                                                {t_keywd_param, "=>"},
                                                                {t_concat, "||"},
                                                                {t_pmark, "?"}});
  // Characters that stand for nothing, without a message.
  expect_tokens("_abc % & : | { } !", {{t_invalid_token, "_"},
                                       {t_identifier, "abc"},
                                       {t_invalid_token, "%"},
                                       {t_invalid_token, "&"},
                                       {t_invalid_token, ":"},
                                       {t_invalid_token, "|"},
                                       {t_invalid_token, "{"},
                                       {t_invalid_token, "}"},
                                       {t_invalid_token, "!"}});
}

// Unlike the invalid characters at the end of the Operators test, these also record an error.
// Moving a character from one group to the other changes what the user is told, even though the
// token number stays the same.
TEST(Scanner, CharactersOutsideTheLanguageAreInvalidTokens) {
  for (const std::string& c : std::vector<std::string>{
           ";", "#", "$", "@", "\\", "^", "`", "~", "\x01", "\x7f", "\xc3", std::string(1, '\0')}) {
    // The "a" in front shows that such a character ends a name and does not become part of it.
    expect_tokens("a" + c, {{t_identifier, "a"}, {t_invalid_token, c.c_str()}},
                  "1. Parsing Error: Invalid token");
  }
}

TEST(Scanner, Comments) {
  expect_tokens("-- a note\nx", {{t_identifier, "x"}});
  // The carriage return and line feed together end the comment, and y is scanned as usual.
  expect_tokens("x -- a note\r\ny", {{t_identifier, "x"}, {t_identifier, "y"}});
  // Without a line break after it, "--" is two minus signs.
  expect_tokens("x -- note",
                {{t_identifier, "x"}, {t_minus, "-"}, {t_minus, "-"}, {t_identifier, "note"}});
  // No line break follows either "--", so neither starts a comment, and b and c come through as
  // names.
  expect_tokens("a --b -- c", {{t_identifier, "a"},
                               {t_minus, "-"},
                               {t_minus, "-"},
                               {t_identifier, "b"},
                               {t_minus, "-"},
                               {t_minus, "-"},
                               {t_identifier, "c"}});
  // A zero byte ends the stretch: the "--" after it starts a comment again.
  expect_tokens(std::string("a --b\0-- c\nd", 12),
                {{t_identifier, "a"},
                 {t_minus, "-"},
                 {t_minus, "-"},
                 {t_identifier, "b"},
                 {t_invalid_token, std::string(1, '\0').c_str()},
                 {t_identifier, "d"}},
                "1. Parsing Error: Invalid token");
  // Bracket comments nest.
  expect_tokens("/* a /* b */ c */ x", {{t_identifier, "x"}});
  expect_tokens("/* a * / ** // */x", {{t_identifier, "x"}});
  // A terminator without an opening records the error but gives no token, and scanning goes on to
  // b.
  expect_tokens("a */ b", {{t_identifier, "a"}, {t_identifier, "b"}},
                "1. Parsing Error: Bracket comment terminator found");
  // Two openings and one terminator leave one comment open at the end of the input. The invalid
  // token has no text at all; "(null)" is what lex writes in that case.
  expect_tokens("x /* a /* b */", {{t_identifier, "x"}, {t_invalid_token, "(null)"}},
                "1. Parsing Error: Incomplete bracket comment");
}

TEST(Scanner, CharacterStrings) {
  expect_tokens("''", {{t_string, ""}});
  expect_tokens("'it''s'", {{t_string, "it's"}});
  // Backslash 101 is octal for 65, the letter A. Backslash 0 leaves no character behind, so c
  // follows A directly; a zero byte stored in the text would have cut it off before the c.
  expect_tokens("'a\\tb\\101\\0c\\\\\\'\\\"\\n'", {{t_string, "a\tbAc\\'\"\n"}});
  // The first three digits give 1*64 + 2*8 + 3 = 83, the letter S, and the 4 stays an ordinary
  // character.
  expect_tokens("'\\1234'", {{t_string, "S4"}});  // three octal digits at most
  expect_tokens("'a\nb'", {{t_string, "a\nb"}});
  // A backslash before a line break is dropped, but the line break itself stays in the string with
  // both of its characters.
  expect_tokens("'a\\\r\nb'", {{t_string, "a\r\nb"}});
  // After a bad escape the token's text keeps the backslash and the letter as they were written.
  expect_tokens("'a\\q'", {{t_invalid_token, "a\\q"}}, "1. Parsing Error: Invalid escape sequence");
  // Strings one after the other with blanks, line breaks or comments between
  // them are one string.
  for (const char* joined :
       {"'ab' 'cd'", "'ab'\n'cd'", "'ab'/* c */'cd'", "'ab' -- c\n 'cd'", "'ab''' 'cd'"}) {
    // Only the last input contains three quotes in a row: the first two stand for one quote
    // character and the third closes the literal, which gives ab'cd. The others give abcd.
    const std::string want = std::strstr(joined, "'''") ? "ab'cd" : "abcd";
    expect_tokens(joined, {{t_string, want.c_str()}});
  }
  // Anything else ends the string, and is the next token.
  expect_tokens("'ab' x", {{t_string, "ab"}, {t_identifier, "x"}});
  // While looking for a further part of the string the scanner meets "--", which no line break
  // follows. It is not a comment to skip here, so both dashes must come back as tokens after the
  // string.
  expect_tokens("'ab'--x", {{t_string, "ab"}, {t_minus, "-"}, {t_minus, "-"}, {t_identifier, "x"}});
  expect_tokens("'ab'", {{t_string, "ab"}});
  // The text of an unfinished string is what was read so far, without the opening quote.
  expect_tokens("'a", {{t_invalid_token, "a"}},
                "1. Parsing Error: EOF inside of a character string");
  // A zero byte in a literal spoils it: it is not dropped or cut at.
  expect_tokens(std::string("'a\0b'", 5), {{t_invalid_token, "ab"}},
                "1. Parsing Error: Invalid token");
}

TEST(Scanner, NationalBitAndHexadecimalStrings) {
  // N and G, in either case, both mark a national string. A doubled quote and a doubled backslash
  // each give one character.
  expect_tokens("N'it''s' n'\\\\' G'a' g'b'", {{t_national_string, "it's"},
                                               {t_national_string, "\\"},
                                               {t_national_string, "a"},
                                               {t_national_string, "b"}});
  // The same escape is accepted in a plain string, where it gives a tab; national strings refuse
  // it.
  expect_tokens("N'a\\tb'", {{t_invalid_token, "a\\tb"}},
                "1. Parsing Error: Invalid escape sequence");
  // Parts are joined across a line break as in plain strings, and the later parts carry no prefix.
  expect_tokens("B'0101' b'1'\n'0'", {{t_bit_string, "0101"}, {t_bit_string, "10"}});
  // Two quotes side by side add no quote character to a bit string: 01 and 10 simply run together.
  expect_tokens("B'01''10'", {{t_bit_string, "0110"}});
  // The text keeps the whole content, including the character that was refused.
  expect_tokens("B'012'", {{t_invalid_token, "012"}},
                "1. Parsing Error: Invalid character in bit string");
  // Hexadecimal digits keep the case they were written in, and an odd number of them is accepted.
  // The prefix must touch the quote: with a blank between them, x is a name and 'c' a plain
  // string.
  expect_tokens(
      "X'0fA9' x'b' x 'c'",
      {{t_hex_string, "0fA9"}, {t_hex_string, "b"}, {t_identifier, "x"}, {t_string, "c"}});
  expect_tokens("X'0g'", {{t_invalid_token, "0g"}},
                "1. Parsing Error: Invalid character in hexadicmal string");
  // Each kind of literal has its own message for a missing end, so the cases down to the delimited
  // identifier check them one by one.
  expect_tokens("N'a", {{t_invalid_token, "a"}},
                "1. Parsing Error: EOF inside of a national string");
  expect_tokens("B'01", {{t_invalid_token, "01"}}, "1. Parsing Error: EOF inside of a bit string");
  expect_tokens("X'0f", {{t_invalid_token, "0f"}},
                "1. Parsing Error: EOF inside of a hexadecimal string");
  expect_tokens("\"ab", {{t_invalid_token, "ab"}},
                "1. Parsing Error: EOF inside of a delimited identifier");
}

TEST(Scanner, OnlyTheFirstErrorIsRecorded) {
  // A ";" records "Invalid token" when it is the first mistake. Here the earlier message stays,
  // while the tokens after it are still delivered.
  expect_tokens("12ab ;", {{t_invalid_token, "12ab"}, {t_invalid_token, ";"}},
                "1. Parsing Error: Invalid integer or identifier");
  expect_tokens("a\n\n;", {{t_identifier, "a"}, {t_invalid_token, ";"}},
                "3. Parsing Error: Invalid token");
}

TEST(Scanner, LinesCountEveryKindOfLineBreak) {
  // Traced: a is on 1; "\n" puts b on 2, "\r\n" counts once and puts c on 3, "\n\r" counts once
  // and puts d on 4, and "\r" alone puts e on 5. The two line feeds after e put f on 7. The string
  // starts on 7 but reports 8, the line where it ends, and g shares it. The break inside the
  // comment puts h on 9.
  const auto got = lex("a\nb\r\nc\n\rd\re\n\nf 'x\ny' g /*\n*/ h");
  std::vector<int> lines;
  for (const auto& t : got) lines.push_back(t.line);
  EXPECT_EQ(lines, (std::vector<int>{1, 2, 3, 4, 5, 7, 8, 8, 9}));
}

// The value of each token: a fresh node with the line, and the texts of the
// tokens the grammar keeps.
TEST(Scanner, TokenValues) {
  // lex frees each value before it returns, so a test that looks at nodes has to run the scanner
  // itself. The state must outlive s, which is a reference into its parser.
  Bparser_state_t state;
  std::istringstream in("Sel x date 12 'y'");
  Bscanner& s = state.parser->scanner();
  // Must come before the first KELLex call: it gives the scanner its input. Only the address is
  // passed, so the stream has to live as long as the scanner reads from it.
  s.yyrestart(&in);
  // ext is the text as written and in is the internal one: names are raised to capitals, while
  // numbers and strings stay as they are. DATE is a keyword and still carries its text, which the
  // grammar needs when date is used as a function name. The row with token 0 is the end of the
  // input.
  const struct {
    int token;
    const char *ext, *in;
  } want[] = {{t_select, nullptr, nullptr}, {t_identifier, "x", "X"}, {t_date, "date", "DATE"},
              {t_integer, "12", "12"},      {t_string, "y", "y"},     {0, nullptr, nullptr}};
  for (const auto& w : want) {
    Bparse_value_t v;
    v.line = 99;
    // Stops the test on a mismatch: the rows follow the input in order, so after one wrong token
    // the remaining comparisons would mean nothing.
    ASSERT_EQ(s.KELLex(v), w.token);
    EXPECT_EQ(v.line, 1);
    EXPECT_EQ(v.depth, 1);
    // Only a token with text carries a node; the others are fresh nodes by
    // their line alone.
    ASSERT_EQ(v.node != nullptr, w.ext != nullptr) << w.token;
    if (v.node != nullptr) {
      EXPECT_EQ(v.node->op, Bastnode_t::bogus);
      EXPECT_EQ(v.node->type, Bastnode_t::k_token);
      EXPECT_EQ(v.node->line, 1);
      EXPECT_EQ(v.node->nargs, 0);
      EXPECT_STREQ(v.node->ext_text, w.ext) << w.token;
      EXPECT_STREQ(v.node->int_text, w.in) << w.token;
    }
    // Comes after the checks, since they read the node and its texts through v.
    Bfree_value(v);
  }
  // The loop has already received the end token once; asking again must give 0 and not start over
  // or fail.
  Bparse_value_t v;
  EXPECT_EQ(s.KELLex(v), 0) << "the end stays the end";
}

TEST(Scanner, ManyDashesWithoutALineBreakTakeOnePass) {
  // Each "--" that no line break follows is given back as a minus; the rest
  // is not searched for a line break again.
  const std::string input(200000, '-');
  // No time limit is checked, so a repeated search shows up as a very slow run: looking from each
  // dash to the end would read about 200000 * 200000 / 2, or 20 billion, characters.
  const auto got = lex(input);
  ASSERT_EQ(got.size(), input.size());
  EXPECT_TRUE(
      std::all_of(got.begin(), got.end(), [](const lexed& t) { return t.token == t_minus; }));
  // Here blanks and a string follow the dashes. Searching them again from each dash would read
  // 20000 * 80000, or 1.6 billion, blanks alone, and the string must still arrive intact as the
  // last token.
  const auto strings = lex(std::string(20000, '-') + std::string(20000 * 4, ' ') + "'a'");
  EXPECT_EQ(strings.back().token, t_string);
}

// A stream that gives some bytes and then fails as a broken input would.
class failing_buf : public std::streambuf {
 public:
  // The text must not be empty: underflow has to return a first character that really lies in the
  // buffer.
  explicit failing_buf(std::string first) : first_(std::move(first)) {}

 protected:
  // The stream calls this when its buffer is used up, so the first call hands out all the bytes
  // and the second one fails.
  int_type underflow() override {
    // std::istream catches an exception from its buffer and sets badbit, so the scanner meets a
    // stream gone bad and not an ordinary end of input.
    if (given_) throw std::ios_base::failure("the input broke");
    given_ = true;
    // The stream reads straight from first_, which therefore must not be changed or freed while
    // reading goes on.
    setg(first_.data(), first_.data(), first_.data() + first_.size());
    // Returns the first character without consuming it, as underflow must. to_int_type keeps a
    // byte with its high bit set from being taken for the end of the input.
    return traits_type::to_int_type(first_[0]);
  }

 private:
  std::string first_;
  bool given_ = false;
};

TEST(Scanner, TheMatchersFatalErrorsEndTheInputAsAParseError) {
  // Declared before the stream, which holds only a pointer to it, so it is also destroyed after
  // the stream.
  failing_buf buf("SELECT a FROM ");
  std::istream in(&buf);
  Bparser_state_t state;
  // The lock has to be held around reset and DoParse. If it is not obtained the test ends here,
  // with nothing to release.
  ASSERT_FALSE(scanAndParse.acquire().is_error());
  state.reset();
  const int rc = state.DoParse(&in);
  // Released before the results are checked, so a failed check cannot leave the lock held for
  // later tests.
  scanAndParse.release();
  // Getting this far is part of the check: flex's stock handler for a fatal error ends the
  // process. Here the failure has to come back as a return code and a message with a line number.
  EXPECT_EQ(rc, 1);
  EXPECT_STREQ(state.errstream.text(),
               "Error: line 1. Parsing Error: input in flex scanner failed");
}

TEST(KeywordTable, SortedWithEveryWordFound) {
  // Adding or removing a word means changing this number, and the count of usable keywords below
  // if the word has a token of its own.
  EXPECT_EQ(endOfList - startOfList, 438);
  int keywords = 0;
  for (const KeyWord* k = startOfList; k != endOfList; ++k) {
    // The last entry has no neighbour; k[1] would lie past the end of the table.
    if (k + 1 != endOfList) {
      EXPECT_TRUE(lessk(*k, k[1])) << k->name << " before " << k[1].name;
    }
    EXPECT_EQ(Bscanner::findKeywd(k->name), k->token) << k->name;
    // Entries with t_invalid_token are words that are reserved but unused. With 121 of 438 counted
    // here, they make up the other 317.
    if (k->token != t_invalid_token) ++keywords;
    // In any letter case through the scanner.
    std::string lower = k->name, mixed = k->name;
    for (size_t i = 0; i < lower.size(); ++i) {
      // The cast matters because tolower is undefined for negative values, which a plain char can
      // hold.
      lower[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(lower[i])));
      // Only odd positions are lowered, so SELECT becomes SeLeCt. lower[i] has already been
      // converted by the line above.
      if (i % 2 == 1) mixed[i] = lower[i];
    }
    for (const std::string& w : {lower, mixed}) {
      const auto got = lex(w);
      // Guards got[0], and also shows that each table word is scanned as one token, not split.
      ASSERT_EQ(got.size(), 1u) << w;
      EXPECT_EQ(got[0].token, k->token) << w;
    }
  }
  EXPECT_EQ(keywords, 121);
  // SELEC lies between the entries SEL and SELECT, so the lookup has to compare whole words and
  // not beginnings. A word that is not found is an identifier, not an error.
  EXPECT_EQ(Bscanner::findKeywd("SELEC"), t_identifier);
  EXPECT_EQ(Bscanner::findKeywd("ZZZ"), t_identifier);
  EXPECT_EQ(Bscanner::findKeywd(""), t_identifier);
  // The words that map to another token than their own name.
  const struct {
    // Written in capitals, the spelling findKeywd is given throughout this test; the other letter
    // cases go through the scanner above.
    const char* word;
    int token;
  } other[] = {{"BIGINT", t_biginttype},
               {"BYTEINT", t_tinyinttype},
               {"DATABASE", t_db},
               {"SCHEMA", t_db},
               {"DEL", t_delete},
               {"DESC", t_dsc},
               {"EQ", t_equal},
               {"EXEC", t_execute},
               {"GE", t_greater_equal},
               {"GT", t_greater},
               {"INS", t_insert},
               {"INT", t_inttype},
               {"INTEGER", t_inttype},
               {"LE", t_less_equal},
               {"LT", t_less},
               {"MAXIMUM", t_max},
               {"MINIMUM", t_min},
               {"NE", t_not_equal},
               {"REAL", t_realtype},
               {"SEL", t_select},
               {"SMALLINT", t_smallinttype},
               {"TRANSACTION", t_trans},
               {"UPD", t_update},
               {"MINUS", t_minus},
               {"DIAGONSTICS", t_invalid_token},
               {"HASBAKAMP", t_invalid_token}};
  // Several words may share one token, and some share it with an operator: EQ gives the same token
  // as "=", and MINUS the same as "-". The grammar cannot tell such spellings apart by the token
  // number.
  for (const auto& o : other) EXPECT_EQ(Bscanner::findKeywd(o.word), o.token) << o.word;
}

}  // namespace
