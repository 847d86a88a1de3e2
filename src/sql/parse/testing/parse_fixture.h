// For the parser's tests, benchmarks and fuzz target: a tree written as
// text, one statement parsed under the parse lock, and one text cut into
// tokens by a statement's scanner.
//
// A tree is written as the operator's name, ":" and the node's kind, its
// texts in brackets when it has them ("[ext|int]", or "[ext]" when both are
// equal), and its arguments in parentheses:
//   query:2(query_stmt:8(select_star:9(all:46), ...))
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "sql/parse/bop.h"
#include "sql/parse/bscanner.h"
#include "sql/parse/par_class.h"
#include "sql/parse/parser_state.h"

namespace parse_testing {

// With as_written false, only the internal text is written.
inline void write_tree(std::ostream& out, const Bastnode_t& n, bool as_written = true) {
  out << (n.op != nullptr ? n.op->name : "(null)") << ':' << static_cast<int>(n.type);
  if (!as_written) {
    if (n.int_text != nullptr) out << '[' << n.int_text << ']';
  } else if (n.ext_text != nullptr || n.int_text != nullptr) {
    const std::string e = n.ext_text != nullptr ? n.ext_text : "(null)";
    const std::string i = n.int_text != nullptr ? n.int_text : "(null)";
    out << '[' << e;
    if (i != e) out << '|' << i;
    out << ']';
  }
  if (n.nargs > 0) {
    out << '(';
    for (int k = 0; k < n.nargs; ++k) {
      if (k > 0) out << ", ";
      write_tree(out, n.args[k], as_written);
    }
    out << ')';
  }
}

inline std::string tree_text(const Bastnode_t& n, bool as_written = true) {
  std::ostringstream out;
  write_tree(out, n, as_written);
  return out.str();
}

struct parsed {
  int rc;
  std::string tree;      // of the root
  std::string internal;  // the same with the internal texts only
  std::string error;     // the error stream's text
  std::string hint;      // the plan hint's text
};

// One statement parsed by a fresh parser state, as the query driver does.
inline parsed parse(const std::string& sql) {
  Bparser_state_t state;
  parsed p;
  p.rc = state.ParseStatement(sql.c_str());
  p.tree = tree_text(state.root);
  p.internal = tree_text(state.root, false);
  p.error = state.errstream.text();
  p.hint = state.hint_text != nullptr ? state.hint_text : "(none)";
  return p;
}

struct lexed {
  int token;
  std::string text;  // YYTextE, "(null)" when there is none
  int line;          // of the token's value
};

// The tokens of text up to the end token (not included), from the scanner
// of a fresh parser state; error receives the error stream's text.
inline std::vector<lexed> lex(const std::string& text, std::string* error = nullptr) {
  Bparser_state_t state;
  std::istringstream in(text);
  Bscanner& s = state.parser->scanner();
  s.yyrestart(&in);
  std::vector<lexed> out;
  Bparse_value_t v;
  // Every call but the last consumes input or ends it; a bound keeps a
  // scanner that stopped consuming from looping.
  for (size_t guard = 0; guard <= text.size() + 2; ++guard) {
    const int t = s.KELLex(v);
    const int line = v.line;
    Bfree_value(v);
    if (t == 0) break;
    out.push_back({t, s.YYTextE() != nullptr ? s.YYTextE() : "(null)", line});
  }
  if (error != nullptr) *error = state.errstream.text();
  return out;
}

}  // namespace parse_testing
