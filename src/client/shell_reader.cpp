// The statement reader, the evaluation of one statement and the word list
// the command interpreter matches commands with.
#include "shell_reader.h"

#include <chrono>
#include <cstring>
#include <iomanip>
#include <iostream>

#include "shell_settings.h"
#include "tarv_connect.h"

namespace tarvql {

// Moves the first used bytes into a new array and frees the old one, so buffer must come from
// new[] and pointers into it are dead afterwards. newSize must be at least used.
char* GrowBuffer(char* buffer, int used, int newSize) {
  char* grown = new char[newSize];
  std::memcpy(grown, buffer, static_cast<size_t>(used));
  delete[] buffer;
  return grown;
}

// Collects one statement up to a ';' outside literals and comments, dropping comments and leading
// blanks. The caller owns buffer and passes it with a size of at least 1; both may be replaced
// here. At the end of input the text read so far is still handed back, and eofbit on the stream
// tells the caller.
void read_query_string(SqlStream& source, char*& buffer, int& size) {
  std::streambuf* in = source.input->rdbuf();
  int len = 0;
  bool inString = false, inLineComment = false;
  int depth = 0;         // nesting of block comments
  bool dash = false;     // the last character stored was a '-' that may start "--"
  bool slash = false;    // ... a '/' that may start "//" or "/*"
  bool star = false;     // in a block comment: a '*' that may end a level
  bool opening = false;  // in a block comment: a '/' that may open one more
  bool cut = false;      // a NUL ended the text: nothing more is stored
  auto store = [&](char c) {
    if (cut) return;
    buffer[len++] = c;
    // Growing as soon as the buffer is full keeps len below size, so the closing NUL fits. With
    // size 1024, the 1024th character makes it 2048 and index 1024 can be written.
    if (len == size) {
      buffer = GrowBuffer(buffer, len, size + 1024);
      size += 1024;
    }
  };
  // Takes back the pending '-' or '/' that turned out to open a comment.
  auto unstore = [&] {
    // After a NUL the pending character was not stored, so there is nothing to take back.
    if (!cut) --len;
  };
  for (;;) {
    // Reading the streambuf directly does not update the stream's state, which is why eofbit is
    // set by hand below.
    const int got = in ? in->sbumpc() : std::char_traits<char>::eof();
    if (got == std::char_traits<char>::eof()) {
      source.input->setstate(std::ios::eofbit);
      if (depth > 0)
        std::cerr << "*TARVQL ERROR:  Unterminated c-style comment" << std::endl;
      else if (inString)
        std::cerr << "*TARVQL ERROR:  Unterminated string literal" << std::endl;
      break;
    }
    const char c = static_cast<char>(got);
    const bool newline = c == '\n' || c == '\r';
    if (newline) ++source.line;
    if (c == '\0') {
      buffer[len] = '\0';
      // Reading goes on to the ';', so the rest of this statement is not taken for the next one.
      cut = true;
    }
    if (inString) {
      store(c);
      // A doubled quote closes the literal and reopens it at once, so 'it''s' is kept unchanged.
      inString = c != '\'';
      continue;
    }
    if (inLineComment) {
      if (newline) {
        inLineComment = false;
        // The line end is kept so that the words before and after the comment stay apart.
        if (len > 0) store(c);
      }
      continue;
    }
    if (depth > 0) {
      if (c == '/' && star) {
        star = false;
        // An opening inside a block comment raises depth from 1 to 2, and two closings are then
        // needed. The space separates the words around the comment.
        if (--depth == 0 && len > 0) store(' ');
      } else if (c == '/') {
        opening = true;
      } else if (c == '*' && opening) {
        opening = false;
        ++depth;
      } else if (c == '*') {
        star = true;
      } else {
        star = opening = false;
      }
      continue;
    }
    switch (c) {
      case ' ':
      case '\t':
      case '\n':
      case '\r':
        if (len > 0) store(c);
        // Two dashes with a blank between them are two minus signs and start no comment.
        dash = slash = false;
        break;
      case ';':
        buffer[len] = '\0';
        return;
      case '\'':
        store(c);
        inString = true;
        dash = slash = false;
        break;
      case '-':
        if (dash) {
          unstore();
          inLineComment = true;
          dash = false;
        } else {
          store(c);
          dash = true;
        }
        slash = false;
        break;
      case '/':
        if (slash) {
          unstore();
          inLineComment = true;
          slash = false;
        } else {
          store(c);
          slash = true;
        }
        dash = false;
        break;
      case '*':
        if (slash) {
          unstore();
          depth = 1;
          // With star cleared, the '*' that opened the comment cannot also help to close it.
          star = opening = slash = false;
        } else {
          store(c);
        }
        dash = false;
        break;
      default:
        store(c);
        dash = slash = false;
    }
  }
  if (!cut) buffer[len] = '\0';
}

// Splits its own copy in place, so the words point into copy and last no longer than it. A null
// text gives no words, and text after kMaxWords words is ignored. Only the first word is
// upper-cased: commands match in any case while arguments keep theirs.
WordList::WordList(const char* text) : copy(text ? text : "") {
  char* p = copy.data();
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n'; };
  while (count < kMaxWords) {
    while (*p && space(*p)) ++p;
    if (*p == '\0') break;
    words[count++] = p;
    while (*p && !space(*p)) ++p;
    // The last word ends at the copy's own NUL; stepping past it would leave the string.
    if (*p == '\0') break;
    *p++ = '\0';
  }
  if (count > 0)
    for (char* w = words[0]; *w; ++w)
      if (*w >= 'a' && *w <= 'z') *w = static_cast<char>(*w - 'a' + 'A');
}

namespace {

// Raises a failure the shell passes on (11 is an end, not a failure).
int recorded(int r, const char* file, int line) {
  return r == 0 || r == clNO_MORE_TUPLES ? r : clSaveError(r, file, line);
}
// A macro, so that __LINE__ is the line of the failing call.
#define RECORDED(r) recorded((r), __FILE_NAME__, __LINE__)

}  // namespace

// Runs a one-word transaction command. For other text it returns 0 and leaves handled alone, so
// the caller must set handled to false first. BEGIN followed by a second word is not taken here
// and goes on as SQL.
int eval_trans_command(const char* text, TarvCursor& cursor, bool& handled) {
  const WordList words(text);
  if (words.Count() != 1) return 0;
  int r;
  if (std::strcmp(words[0], "BEGIN") == 0)
    r = cursor.beginTransaction();
  else if (std::strcmp(words[0], "COMMIT") == 0)
    r = cursor.commitTransaction();
  else if (std::strcmp(words[0], "ROLLBACK") == 0 || std::strcmp(words[0], "ABORT") == 0)
    r = cursor.abortTransaction();
  else
    return 0;
  if (r != 0) return RECORDED(r);
  handled = true;
  return 0;
}

int sql_eval(const char* text, TarvCursor& cursor) {
  if (verbose)
    std::cout << "Client " << clientId << " processing the query: ";
  else
    std::cout << "Evaluating the query: ";
  std::cout << MaskSecrets(text) << '\n';
  bool handled = false;
  if (const int r = eval_trans_command(text, cursor, handled)) return r;
  if (handled) return 0;
  if (const int r = cursor.declare(text, false)) return RECORDED(r);
  // Started after declare, so the printed time covers only exec or open.
  const auto start = std::chrono::steady_clock::now();
  int opened = 0;
  if (skipResult) {
    if (const int r = cursor.exec()) return RECORDED(r);
  } else {
    opened = cursor.open();
    if (opened != 0 && opened != clNO_MORE_TUPLES) return RECORDED(opened);
  }
  if (timeIt) {
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(
                        std::chrono::steady_clock::now() - start)
                        .count();
    // std::fixed would stay set on std::cout, so the flags are saved and put back. 1500000
    // microseconds print as 1.500000.
    const std::ios::fmtflags flags = std::cout.flags();
    std::cout << (verbose ? "Client " : "") << (verbose ? clientId : "")
              << (verbose ? " query execution time: " : "Query execution time: ") << std::fixed
              << static_cast<double>(us) / 1000000.0 << " secs" << '\n';
    std::cout.flags(flags);
  }
  bool hasResult = false;
  if (const int r = cursor.HasResult(hasResult)) return RECORDED(r);
  if (hasResult) {
    int count = 0;
    if (const int r = cursor.numTupleAffected(count)) return RECORDED(r);
    std::cout << "Tuples affected: " << count << '\n';
  }
  // Nothing is left to print after exec, or when open found a statement without result.
  if (skipResult || opened == clNO_MORE_TUPLES) {
    cursor.close();
    return 0;
  }
  // A result with rows: the cursor reads them, printing them comes with the
  // shell's result printing.
  cursor.close();
  std::cerr << "*TARVQL ERROR:  printing the rows of a result is not supported by this shell yet"
            << std::endl;
  return -1;
}

}  // namespace tarvql
