// ParClass: the parser object around the generated tables and its error
// routine.
#include "opt/par_class.h"

#include "opt/bscanner.h"
#include "opt/parser_commands.h"
#include "opt/parser_state.h"
#include "opt/sql_grammar.hh"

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

void ParClass::yyerror(const char* message) {
  Berrstream_t& es = state.errstream;
  if (es.error != 0) return;
  _B_err_line(es, scanner_->line()) << "Parsing Error: ";
  if (const char* text = scanner_->YYTextE(); text != nullptr)
    es << "at or near <" << text << ">: ";
  es << message;
  _B_err_set(es, 1);
}
