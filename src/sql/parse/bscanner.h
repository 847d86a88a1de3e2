// Bscanner: cuts the text of one SQL statement into tokens for its parser:
// a longest-match scanner with start conditions generated from
// sql_scanner.l, which skips blanks and both kinds of comment, counts
// lines, joins adjacent quoted literals, and looks words up in the keyword
// table (keywords.h), where reserved words become the invalid token.
//
// Invariants:
//   1. A lexical error never stops the scanner: it goes to the parser's
//      error routine and the token becomes t_invalid_token, which no rule
//      of the grammar takes. The generated matcher's own fatal errors end
//      the input the same way; the process never exits.
//   2. A token's value is a fresh node with the line the scanner stands on;
//      the tokens whose text the grammar keeps carry it in the node (as
//      written and upper case for words), owned by the value, and the
//      others only their line.
//   3. What the scanner allocates for an input (its copy of an input of
//      known length, a literal's buffer as it grows, the texts of the
//      values) is counted by the parser (ParClass::charge): an input or a
//      literal that would pass the bound ends the input with
//      t_invalid_token instead of being allocated. An input of unknown
//      length (a stream with nothing available at once) is read in pieces
//      and not counted until its tokens are made.
#pragma once

#if !defined(yyFlexLexerOnce)
#include <FlexLexer.h>
#endif

#include <cstddef>
#include <istream>
#include <string>

class ParClass;
struct Bparse_value_t;

class Bscanner : public yyFlexLexer {
 public:
  // Names longer than this are "Name too long".
  static constexpr size_t max_name = 80;

  Bscanner(ParClass& parser, std::istream* in);
  ~Bscanner() override;

  // Starts on a new input from its beginning: line 1, the normal condition,
  // no literal, comment or end pending from the input before.
  void yyrestart(std::istream* in) override;
  using yyFlexLexer::yyrestart;

  // The next token's code (0 at the end of the input), its value in value.
  int KELLex(Bparse_value_t& value);
  // The last token's text, null before the first token and after one that
  // matched no text. YYTextI: the upper-case copy for a word, else the same.
  const char* YYTextE() const { return has_text ? token_text.c_str() : nullptr; }
  // The length of YYTextE, which may hold a zero byte (an invalid token).
  size_t text_length() const { return has_text ? token_text.size() : 0; }
  const char* YYTextI() const { return has_upper ? upper_text.c_str() : YYTextE(); }
  // Passes message to the parser's error routine.
  void LexerError(const char* message) override;
  int line() const { return line_count; }

  // Frees the input's copy and the token texts once the parse has ended;
  // from then on the scanner delivers the end until yyrestart.
  void release();

  // The literal being assembled; what would outgrow the parse's bound is
  // not appended (the parse is refused then).
  void StartString();
  void AppendString(const char* text, size_t n) {
    if (literal_buffer.size() + n <= literal_buffer.capacity() || grow_literal(n))
      literal_buffer.append(text, n);
  }
  void AppendString(char c) { AppendString(&c, 1); }

  // The token of a word in upper case: a keyword's, t_invalid_token for a
  // reserved word, else t_identifier.
  static int findKeywd(const char* upper);

 private:
  // The rules (generated).
  int yylex() override;
  // The token of the literal just closed, by its kind.
  int literal_token() const;
  // Counts a line break and, inside a literal, appends it.
  void line_break(bool append);
  // Room in the literal's buffer for n more bytes, counted; false when the
  // parse's bound refuses it.
  bool grow_literal(size_t n);

  int comment_depth = 0;
  int saved_literal_kind = 0;  // start condition of the literal just closed
  int saved_condition = 0;     // where the outermost bracket comment began
  int literal_return = 0;      // where the literal being assembled began
  int line_count = 1;
  bool at_end = false;         // the input ended right after a literal, or was refused
  bool refused_input = false;  // the input was too large to take: one invalid token
  bool at_eof = false;         // the last token was made at the end: it matched no text
  std::string token_text;
  bool has_text = false;
  std::string upper_text;
  bool has_upper = false;
  std::string literal_buffer;
  bool literal_open = false;  // a literal or delimited identifier is assembled
  bool literal_invalid = false;
  ParClass& parser;
};
