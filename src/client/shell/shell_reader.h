// Reading one statement of the tarvql shell from a terminal or a script
// (quotes, nested comments, the terminating ";", buffer growth) and
// evaluating it on the shell's cursor (echo, transaction words, execution,
// timing, the affected-tuple count) and printing its result rows in row
// form or list form.
#pragma once

#include <istream>
#include <string>

#include "owned_string.h"

class TarvCursor;

namespace tarvql {

// A statement source: its stream (borrowed), its name (the script's,
// "stdin" or "history") and the current line, 1 at the start and one more
// for every line feed or carriage return read.
struct SqlStream {
  SqlStream(std::istream& in, const char* name) : input(&in), name(name) {}
  int line = 1;
  std::istream* input;
  String name;
  // True once the stream has reached its end or can no longer be read.
  bool Ended() const { return !input->good(); }
};

// Reads one statement into buffer (of size bytes, grown by 1024 at a time
// as needed) and terminates it; the ";" is not kept. At the end of the
// input the text holds what was stored and the stream counts as ended; an
// end inside a block comment or a string is reported on standard error.
void read_query_string(SqlStream& source, char*& buffer, int& size);
// A new buffer of newSize bytes holding the used bytes of buffer, which is
// freed.
char* GrowBuffer(char* buffer, int used, int newSize);

// Evaluates one statement: 0 on success (a statement without result rows
// and an empty result included), -1 when printing stopped on a cursor
// error, otherwise the client error number (raised).
int sql_eval(const char* text, TarvCursor& cursor);
// Print the rows of the open result from the current (fetched) tuple on,
// to the standard output: 11 at the normal end, else the failure's number
// (raised). Row form: a header of the display names, 79 dashes, then per
// printed tuple the tag, each value after the delimiter padded to 12
// ("NULL" for a null, "ERROR" when it has no text) and "AN OID"; each
// tuple is obtained granOfPrinting times and printed once. List form: the
// attribute count, each attribute's type and name, then each value on a
// line of its own in its text form (array values write their elements to
// a file of a private temporary folder and name it).
int PrintRowMode(TarvCursor& cursor);
int PrintListMode(TarvCursor& cursor);
// The tag with "%q" as the query number and "%r" as the record number; a
// '%' before any other character, or at the end, is written as it stands.
void PrintTagString(const char* tag, int query, long long record);
// The display form of an attribute name ("attr$rel..." as "rel.attr", cut
// at '%' and '^') into out, which holds at least strlen(name) + 1 bytes.
void cleanAttrName(const char* name, char* out);

// A lone BEGIN, COMMIT, ROLLBACK or ABORT (any case) is the client's
// transaction call: handled is set when it succeeded. 0, or the failure's
// number (raised, handled left clear). Any other text: 0, handled clear.
int eval_trans_command(const char* text, TarvCursor& cursor, bool& handled);

// The text split at blanks, tabs and newlines into at most 20 words, the
// first upper-cased (ASCII). A word beyond the count reads as "".
class WordList {
 public:
  static constexpr int kMaxWords = 20;
  explicit WordList(const char* text);
  WordList(const WordList&) = delete;
  WordList& operator=(const WordList&) = delete;
  int Count() const { return count; }
  const char* operator[](int i) const {
    return i >= 0 && i < count && i < kMaxWords ? words[i] : "";
  }

 private:
  std::string copy;  // the words point into it
  char* words[kMaxWords] = {};
  int count = 0;
};

}  // namespace tarvql
