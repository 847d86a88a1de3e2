// ParClass: the parser object around the generated tables and its error
// routine.
#include "sql/parse/par_class.h"

#include <cstdio>

#include "sql/parse/bscanner.h"
#include "sql/parse/parser_commands.h"
#include "sql/parse/parser_state.h"
#include "sql/parse/sql_grammar.hh"

int64_t ParClass::memory_limit = ParClass::default_memory_limit;

void Bfree_value(Bparse_value_t& v) {
  if (v.node != nullptr) {
    v.node->delete_tree();
    delete[] v.node;
  }
  v = Bparse_value_t{};
}

ParClass::ParClass(Bparser_state_t& s, std::istream* in)
    : state(s), trace(Bswitch_value(Bswitch::kel_yydebug)), scanner_(new Bscanner(*this, in)) {}

ParClass::~ParClass() = default;

void ParClass::yyrestart(std::istream* in) { scanner_->yyrestart(in); }

int ParClass::yylex(Bparse_value_t& value) { return scanner_->KELLex(value); }

int ParClass::yyparse() {
  // The trace switch is the generated parser's own, one per process; parses
  // run one at a time under scanAndParse.
  KELdebug = trace;
  const int rc = KELparse(*this);
  KELdebug = 0;
  // The generated parser says 2 for stacks that could not grow.
  return rc == 0 ? 0 : 1;
}

bool ParClass::refuse() {
  if (!refused) {
    refused = true;
    char message[128];
    std::snprintf(message, sizeof message,
                  "statement too large: its parse would take more than %lld bytes",
                  static_cast<long long>(memory_limit));
    yyerror(message);
  }
  return false;
}

namespace {

// The most of a token's text that a message quotes.
constexpr size_t kQuoted = 100;

// A token's text as a message quotes it: on one line, the control
// characters and the backslash escaped (a line break as \n, others as \xNN),
// and at most kQuoted bytes of it, cut before a character's continuation
// bytes, then "...".
void quote(std::ostream& out, const char* text, size_t n) {
  size_t end = n;
  if (n > kQuoted) {
    end = kQuoted;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xc0) == 0x80) --end;
  }
  for (size_t i = 0; i < end; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '\n':
        out << "\\n";
        break;
      case '\r':
        out << "\\r";
        break;
      case '\t':
        out << "\\t";
        break;
      case '\\':
        out << "\\\\";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char hex[5];
          std::snprintf(hex, sizeof hex, "\\x%02x", c);
          out << hex;
        } else {
          out << static_cast<char>(c);
        }
    }
  }
  if (end < n) out << "...";
}

}  // namespace

void ParClass::yyerror(const char* message) {
  Berrstream_t& es = state.errstream;
  if (es.error != 0) return;
  _B_err_line(es, scanner_->line()) << "Parsing Error: ";
  if (const char* text = scanner_->YYTextE(); text != nullptr) {
    es << "at or near <";
    quote(es.stream(), text, scanner_->text_length());
    es << ">: ";
  }
  es << message;
  _B_err_set(es, 1);
}
