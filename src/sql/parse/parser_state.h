// Bparser_state_t: everything that lives for one SQL statement: its parser
// and scanner, the root of its parse tree, the error stream into which the
// parse and the check write the statement's first error, the facts the
// checker collects, the plan hint, the result relation's name and the two
// streams the plan text is written into. Berrstream_t is that error stream;
// scanAndParse is the lock under which statements are parsed.
//
// Invariants:
//   1. One parser state per statement, made, reset, parsed, checked, run and
//      destroyed by the query driver on the statement's session thread; the
//      state owns the tree in root and frees it at reset and destruction.
//   2. The first error composed after reset is the one the stream keeps:
//      the parser writes only while the error flag is clear, and every later
//      check stops at the flag.
//   3. DoParse runs only under scanAndParse, which also serialises the
//      parser's process-wide definitions; the driver releases the lock as
//      soon as the parse has finished, before the check, because the
//      statements that the check runs nested take it again.
#pragma once

#include <cstdint>
#include <istream>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "alist.h"
#include "attr_rec.h"
#include "error_manager.h"
#include "sql/parse/bastnode.h"
#include "sthread.h"

class ParClass;

// An output stream over a buffer of fixed size, with an error flag: text
// beyond the buffer is dropped, and the text is kept NUL-terminated by
// _B_err_set. The stream itself is set up at the first message: most
// statements write none, and a stream's locale set-up is not free.
class Berrstream_t {
 public:
  Berrstream_t(char* buffer, int size);

  // The text written since the last _B_err_line, once _B_err_set ended it.
  const char* text() const { return buf.begin; }
  // Empties the text and clears the flag.
  void clear_error();
  // The stream that writes into the buffer.
  std::ostream& stream() {
    if (!out) out.emplace(&buf);
    return *out;
  }
  template <class T>
  std::ostream& operator<<(const T& value) {
    return stream() << value;
  }

  int32_t error = 0;  // the error flag

 private:
  friend Berrstream_t& _B_err_line(Berrstream_t& es, int line);
  friend Berrstream_t& _B_err_set(Berrstream_t& es, int flag);

  // Keeps the last byte for the terminating NUL; overflow drops the byte
  // and reports success, so a long message only loses its end.
  struct fixed_buf : std::streambuf {
    fixed_buf(char* b, int size) : begin(b), size(size) { rewind(); }
    void rewind() { setp(begin, begin + size - 1); }
    int_type overflow(int_type c) override { return traits_type::not_eof(c); }
    char* pptr_() const { return pptr(); }
    char* begin;
    int size;
  } buf;
  std::optional<std::ostream> out;
};

// Moves the write position to the start of the buffer and writes
// "Error: line ", the line and ". ".
Berrstream_t& _B_err_line(Berrstream_t& es, int line);
// Sets the error flag and ends the text with its NUL.
Berrstream_t& _B_err_set(Berrstream_t& es, int flag);

class Bparser_state_t {
 public:
  static constexpr int err_size = 1024;
  static constexpr int name_size = 80;

 private:
  char errbuf[err_size] = {};  // the error stream's text

 public:
  Bparser_state_t();
  ~Bparser_state_t();
  Bparser_state_t(const Bparser_state_t&) = delete;
  Bparser_state_t& operator=(const Bparser_state_t&) = delete;

  // Prepares the state for the next statement: no error, no attributes, the
  // flags 0, no result name, no hint, no tree, empty plan streams.
  void reset();
  // Restarts the scanner on in and parses one statement into root: 0 when
  // it was accepted, 1 after a syntax or lexical error or a tree or stack
  // that grew too deep. The caller holds scanAndParse.
  int DoParse(std::istream* in);
  // sql_text := text, then reset and DoParse over the text under
  // scanAndParse, which is released before the return.
  int ParseStatement(const char* text);
  // Appends a copy of the checked attribute reference unless an element
  // has the same attribute name under the same range variable.
  void add_uniq_attr(const Bastnode_t* attr);

  // The parser state of the statement the calling session thread runs (its
  // query globals'); null outside a statement.
  static Bparser_state_t* current();

  // Copies of checked attribute references, each allocated singly and owned
  // here (not the texts, value and record they point to).
  Alist_t<Bastnode_t> uniq_attrs;
  Berrstream_t errstream;
  int32_t in_target_list = 0;
  int32_t select_distinct = 0;
  int32_t has_aggregates = 0;
  int32_t has_distinct_aggregate = 0;
  // The aggregate calls the statement's select list holds, DISTINCT or not.
  int32_t aggregate_count = 0;
  Bastnode_t root;
  // Recorded by the checker.
  Bastnode_t* update_assignments = nullptr;
  Bastnode_t* from_list = nullptr;
  int32_t from_count = 0;
  Bastnode_t* for_update_clause = nullptr;
  Bastnode_t* select_clause_node = nullptr;
  // The attributes of the from list's relations, by position, as the
  // checker's name lookups read them once per statement (attrs_of is the
  // from list they belong to); a relation whose attributes were not all
  // read is looked up name by name.
  struct from_attributes {
    bool complete = false;
    std::vector<AttrRec> attrs;
  };
  const Bastnode_t* attrs_of = nullptr;
  std::vector<from_attributes> from_attrs;
  const char* sql_text = nullptr;  // not owned
  char result_name[name_size] = {};
  char* hint_text = nullptr;                  // owned
  // The two plan streams, made at their first use and emptied by reset.
  std::ostringstream& plan_body() { return plan_stream(_plan_body); }
  std::ostringstream& plan_header() { return plan_stream(_plan_header); }
  ParClass* parser = nullptr;                 // owned
  // The temporary relations the statement's views and sub-queries were
  // read into, which the query driver drops before the statement ends.
  std::vector<std::string> temporaries;
  // Why the first type function the check ran failed (a constant folded,
  // a conversion, a result's parameters), for the check's message.
  std::string value_failure;
  // The first nested statement (a view's, a sub-query's) that ran and
  // could not finish, by the storage manager's or a data server's failure
  // (a deadlock among them): its code and what it recorded. The statement
  // fails as that failure, which its client may retry, not as a check.
  int32_t nested_failure = 0;
  BaseErrorManager::Saved nested_errors;
  // How many statements run around this one: 0 for a client's own.
  int32_t nesting = 0;

 private:
  static std::ostringstream& plan_stream(std::unique_ptr<std::ostringstream>& s);
  // What reset does, and the destructor before it frees the rest.
  void clear();

  std::unique_ptr<std::ostringstream> _plan_body;
  std::unique_ptr<std::ostringstream> _plan_header;
};

// The bytes of a NUL-terminated text as an input stream's buffer, read in
// place: the text must outlive the stream.
class Btext_buf : public std::streambuf {
 public:
  explicit Btext_buf(const char* text);
};

// Serialises scanning and parsing across the session threads.
extern smutex_t scanAndParse;
