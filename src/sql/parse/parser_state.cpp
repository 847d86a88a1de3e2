// The parser state of one statement, its error stream and the parse lock.
#include "sql/parse/parser_state.h"

#include <cstring>
#include <new>

#include "client_desc.h"
#include "kel_check.h"
#include "sql/parse/bscanner.h"
#include "sql/parse/bsem_rec.h"
#include "sql/parse/par_class.h"
#include "sql/parse/parser_commands.h"

// Parses one statement at a time for the whole process. ParseStatement wraps the text in a stream,
// takes scanAndParse, clears the state and calls DoParse, which runs the parser and lets go of the
// scanner's copy of the text. A message is composed in a fixed order: _B_err_line, the text,
// _B_err_set. The tree and the collected facts stay until the next clear.
smutex_t scanAndParse("Sql Scanner and Parser");

Berrstream_t::Berrstream_t(char* buffer, int size) : buf(buffer, size) { buffer[0] = '\0'; }

void Berrstream_t::clear_error() {
  error = 0;
  buf.rewind();
  buf.begin[0] = '\0';
  // Rewinding moves only the write position; the stream's own failure bits would outlive it and
  // silence the next message.
  if (out) out->clear();
}

Berrstream_t& _B_err_line(Berrstream_t& es, int line) {
  es.buf.rewind();
  es.stream() << "Error: line " << line << ". ";
  return es;
}

// The write area ends one byte before the buffer does, so the NUL has room even after an overflow:
// of 1024 bytes, at most 1023 are text.
Berrstream_t& _B_err_set(Berrstream_t& es, int flag) {
  es.error = flag;
  *es.buf.pptr_() = '\0';
  return es;
}

std::ostringstream& Bparser_state_t::plan_stream(std::unique_ptr<std::ostringstream>& s) {
  if (!s) {
    s.reset(new (std::nothrow) std::ostringstream);
    ACHECK(s != nullptr);
  }
  return *s;
}

Bparser_state_t::Bparser_state_t() : errstream(errbuf, err_size) {
  // Runs before the parser exists, so clear must not touch it.
  reset();
  parser = new (std::nothrow) ParClass(*this, nullptr);
  ACHECK(parser != nullptr);
}

Bparser_state_t::~Bparser_state_t() {
  clear();
  delete parser;
}

void Bparser_state_t::reset() { clear(); }

void Bparser_state_t::clear() {
  errstream.clear_error();
  for (Bastnode_t* copy = uniq_attrs.PopFirstElement(); copy != nullptr;
       copy = uniq_attrs.PopFirstElement())
    delete copy;
  uniq_attrs.DeleteList();
  in_target_list = select_distinct = has_aggregates = has_distinct_aggregate = 0;
  aggregate_count = 0;
  value_failure.clear();
  nested_failure = 0;
  nested_errors = BaseErrorManager::Saved();
  attrs_of = nullptr;
  from_attrs.clear();
  result_name[0] = '\0';
  Bfree_text(hint_text);
  // Nulled because clear runs again, at the next reset or in the destructor, and would free the
  // hint twice.
  hint_text = nullptr;
  root.delete_tree();
  root = Bastnode_t{};
  for (std::ostringstream* s : {_plan_body.get(), _plan_header.get()}) {
    if (s == nullptr) continue;
    s->str(std::string());
    s->clear();
  }
}

int Bparser_state_t::DoParse(std::istream* in) {
  // The parse changes the process-wide definitions: the caller holds the
  // lock that serialises them.
  ACHECK(scanAndParse.is_mine());
  parser->yyrestart(in);
  const int rc = parser->yyparse();
  // The tree lives on through the check and the run; the scanner's copy of
  // the text does not.
  parser->scanner().release();
  return rc;
}

int Bparser_state_t::ParseStatement(const char* text) {
  sql_text = text;
  Btext_buf buf(text != nullptr ? text : "");
  std::istream in(&buf);
  // Taken before reset and released whatever rc is: a syntax error comes back as a return code,
  // not as an early exit.
  W_COERCE(scanAndParse.acquire());
  reset();
  const int rc = DoParse(&in);
  scanAndParse.release();
  return rc;
}

Btext_buf::Btext_buf(const char* text) {
  char* begin = const_cast<char*>(text);  // only ever read
  setg(begin, begin, begin + std::strlen(text));
}

void Bparser_state_t::add_uniq_attr(const Bastnode_t* attr) {
  const Bsem_rec_t* s = attr->sem;
  // Only checked attribute references, which carry their record, come here.
  ACHECK(s != nullptr);
  for (bool done = uniq_attrs.StartTraversal(); !done; done = uniq_attrs.Advance()) {
    const Bsem_rec_t* e = uniq_attrs.Element()->sem;
    if (std::strcmp(e->attr.name, s->attr.name) == 0 && std::strcmp(e->var_name, s->var_name) == 0)
      return;
  }
  // The copy shares the original's record, so that record must stay alive while the list is in
  // use.
  auto* copy = new (std::nothrow) Bastnode_t(*attr);
  ACHECK(copy != nullptr);
  uniq_attrs.InsertAtEnd(copy);
}

Bparser_state_t* Bparser_state_t::current() {
  ClientDesc* d = Bsession_desc();
  // A session between statements may have no query globals, which counts as no statement.
  if (d == nullptr || d->qprocGlobVars == nullptr) return nullptr;
  return static_cast<Bparser_state_t*>(d->qprocGlobVars->parser_state);
}
