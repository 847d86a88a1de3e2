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
//      The tree's nodes are laid out as their parents' arguments from the
//      first: a value's root is the one node of its block.
//   2. No tree the parser builds is deeper than kMaxTreeDepth; a deeper one
//      fails the parse with "parser stack overflow", as does a stack that
//      would outgrow 10 000 entries.
//   3. The first error of the statement is the one recorded ("Error: line
//      N. Parsing Error: at or near <token>: message"), the token's text
//      with its control characters escaped and its length bounded, so that
//      the message stays one line that ends in its reason.
//   4. What the parse of one input allocates (the scanner's copy of the
//      input, the texts, the nodes and argument arrays, the literal being
//      assembled) is counted, and a parse whose count passes memory_limit
//      is refused with a parse error before it allocates more.
#pragma once

#include <cstdint>
#include <istream>
#include <memory>
#include <type_traits>

#include "sql/parse/bastnode.h"

class Bparser_state_t;
class Bscanner;

// One entry of the parser's value stack, small so that the parser's steps
// copy little: the tree the value owns, whose root lies alone in a block of
// one node (Bnew_node: a one-node argument array, which a parent of one
// argument takes over as its own array), with its line and depth. A token
// without text has no node: its value is a fresh node given by the line
// alone, made only when a rule keeps it as an argument.
struct Bparse_value_t {
  Bastnode_t* node = nullptr;  // owned; null for a token without text
  int32_t line = 0;            // the node's line, or the token's
  int32_t depth = 0;           // of the tree, which no action walks to learn it
};
static_assert(std::is_trivially_copyable_v<Bparse_value_t>);

// Frees the value's tree and block; the value becomes empty.
void Bfree_value(Bparse_value_t& v);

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

  // The bound on what the parse of one statement may allocate, in bytes, for
  // every parser of the process (set at start, read under scanAndParse). The
  // default admits any statement a client would send: a parse takes about
  // four bytes per byte of a long literal (a literal of 60 MB passes), some
  // hundreds per byte of a list of one-digit values (450 000 of them pass).
  static constexpr int64_t default_memory_limit = int64_t{256} << 20;
  static int64_t memory_limit;

  // Counts bytes the parse of the current input allocates: false once the
  // count passes memory_limit, with the refusal recorded as the error.
  bool charge(int64_t bytes) { return (charged += bytes) <= memory_limit || refuse(); }
  // The parse was refused for its memory.
  bool over_limit() const { return refused; }
  // A new input: nothing counted.
  void start_count() {
    charged = 0;
    refused = false;
  }

  Bparser_state_t& state;
  Bscanner& scanner() { return *scanner_; }
  int trace = 0;  // non-zero: the parse is traced on the standard error stream

 private:
  bool refuse();

  int64_t charged = 0;
  bool refused = false;
  std::unique_ptr<Bscanner> scanner_;
};
