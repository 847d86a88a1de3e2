// ParClass: the parser of one SQL statement, an LALR(1) machine generated
// from sql_grammar.y, with the scanner it owns. Its actions build the parse
// tree from the operator singletons and leave it in the parser state's
// root; the parser commands (DEFINE, UNDEF, IFDEF, IFNDEF, SETENV) act on
// the parser itself, and HINT leaves its text in the parser state.
//
// Invariants:
//   1. The value of every stack entry is a Bparse_value_t, moved by
//      copying its bytes when the stacks grow (from 200 up to 10 000
//      entries); an entry owns its tree until an action takes it over, and
//      what a failed parse leaves on the stacks is freed by the parser.
//   2. No tree the parser builds is deeper than kMaxTreeDepth; a deeper one
//      fails the parse with "parser stack overflow", as does a stack that
//      would outgrow 10 000 entries.
//   3. The first error of the statement is the one recorded ("Error: line
//      N. Parsing Error: at or near <token>: message"), the token's text
//      with its control characters escaped and its length bounded, so that
//      the message stays one line that ends in its reason.
#pragma once

#include <cstdint>
#include <istream>
#include <memory>
#include <type_traits>

#include "opt/bastnode.h"

class Bparser_state_t;
class Bscanner;

// One entry of the parser's value stack: a node (a token's value, or the
// tree a rule built) and the depth of that tree, which the stack carries so
// that no action walks a tree to learn it.
struct Bparse_value_t {
  Bastnode_t node;
  int32_t depth = 0;
};
static_assert(std::is_trivially_copyable_v<Bparse_value_t>);

class ParClass {
 public:
  // The parser of the statement of state; the trace level is the session's
  // KEL_YYDEBUG setting, else the environment's.
  ParClass(Bparser_state_t& state, std::istream* in);
  ~ParClass();
  ParClass(const ParClass&) = delete;
  ParClass& operator=(const ParClass&) = delete;

  // Starts the scanner on a new input.
  void yyrestart(std::istream* in);
  // The next token's code; its value goes to value.
  int yylex(Bparse_value_t& value);
  // Parses one statement: 0 when it was accepted, 1 otherwise.
  int yyparse();
  // Records message as the statement's parse error, unless one is recorded.
  void yyerror(const char* message);

  Bparser_state_t& state;
  Bscanner& scanner() { return *scanner_; }
  int trace = 0;  // non-zero: the parse is traced on the standard error stream

 private:
  std::unique_ptr<Bscanner> scanner_;
};
