// The statement reader, the evaluation of one statement and the word list
// the command interpreter matches commands with.
#include "shell_reader.h"

#include <stdlib.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <iomanip>
#include <iostream>
#include <string>
#include <vector>

#include "data_source.h"
#include "shell_settings.h"
#include "tarv_connect.h"

namespace tarvql {

// Turns a character stream into one statement at a time, runs it on the shell's cursor and prints
// its rows. read_query_string drops comments while copying into the caller's buffer and enlarges
// it through GrowBuffer, so a new pointer reaches the caller by reference. sql_eval first tries
// the text as a lone transaction word; otherwise it declares it, executes or opens it, and fetches
// the first tuple before handing the cursor to a printer. The printers fetch the later tuples and
// return the code that ended them, after which sql_eval closes the cursor.
char* GrowBuffer(char* buffer, int used, int newSize) {
  char* grown = new char[newSize];
  std::memcpy(grown, buffer, static_cast<size_t>(used));
  delete[] buffer;
  return grown;
}

// A single pass that looks back one character: a '-' or '/' is stored at once and taken back if
// the next character makes it a comment. Each call starts outside strings and comments. buffer and
// size must describe the same allocation, with size above 0, because both are replaced together
// when the text fills it.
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
    // Growing as soon as the buffer is full, not at the next character, keeps index len valid, so
    // the closing NUL fits without a check. Starting from 1024 bytes, the 1024th character brings
    // 2048 and the 2048th brings 3072.
    if (len == size) {
      buffer = GrowBuffer(buffer, len, size + 1024);
      size += 1024;
    }
  };
  // Takes back the pending '-' or '/' that turned out to open a comment.
  auto unstore = [&] {
    // After a NUL the marker was never stored, so len has to stay where the text was cut.
    if (!cut) --len;
  };
  for (;;) {
    // Reading straight from the stream buffer leaves the stream's state bits alone, so the end is
    // set by hand below for Ended() to see it.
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
    // The scan goes on to the real ';' with strings and comments still tracked: "sel\0ect 'x;' ;"
    // gives "sel" and uses up the whole input.
    if (c == '\0') {
      buffer[len] = '\0';
      cut = true;
    }
    if (inString) {
      store(c);
      // A doubled quote needs no case of its own: in 'it''s' the second quote ends the string and
      // the third starts another, and both are stored.
      inString = c != '\'';
      continue;
    }
    if (inLineComment) {
      if (newline) {
        inLineComment = false;
        // The newline keeps the words on both sides apart; ahead of the first word it is dropped
        // like other leading blanks.
        if (len > 0) store(c);
      }
      continue;
    }
    if (depth > 0) {
      if (c == '/' && star) {
        star = false;
        if (--depth == 0 && len > 0) store(' ');
      } else if (c == '/') {
        opening = true;
      } else if (c == '*' && opening) {
        // star stays clear, so the '*' that opened this level cannot also begin its end.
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
        // A blank breaks up a marker, so "- -" stays two minus signs.
        dash = slash = false;
        break;
      case ';':
        // The stream is not marked as ended on this path, which is how the caller tells a finished
        // statement from a leftover.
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

// Cuts the words in place: each entry of words points into copy, and the blank after the word is
// overwritten with a NUL. Whatever follows the twentieth word is ignored, and a null text gives a
// count of 0.
WordList::WordList(const char* text) : copy(text ? text : "") {
  char* p = copy.data();
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n'; };
  while (count < kMaxWords) {
    while (*p && space(*p)) ++p;
    if (*p == '\0') break;
    words[count++] = p;
    while (*p && !space(*p)) ++p;
    if (*p == '\0') break;
    *p++ = '\0';
  }
  // The NUL after the first word ends the loop, so the later words keep their case.
  if (count > 0)
    for (char* w = words[0]; *w; ++w)
      if (*w >= 'a' && *w <= 'z') *w = static_cast<char>(*w - 'a' + 'A');
}

namespace {

// Raises a failure the shell passes on (11 is an end, not a failure).
int recorded(int r, const char* file, int line) {
  return r == 0 || r == clNO_MORE_TUPLES ? r : clSaveError(r, file, line);
}
// A macro, so that the line recorded is that of the failing call and not one inside recorded().
#define RECORDED(r) recorded((r), __FILE_NAME__, __LINE__)

}  // namespace

// "BEGIN x" has two words and comes back unhandled, so sql_eval passes it to the cursor as an
// ordinary statement.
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
  // handled stays clear here; sql_eval looks at the return value first, so a failed COMMIT is not
  // then declared as a query.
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
  // Started after declare, so the time printed covers exec or open, but neither declare nor the
  // fetching of rows.
  const auto start = std::chrono::steady_clock::now();
  int opened = 0;
  if (skipResult) {
    if (const int r = cursor.exec()) return RECORDED(r);
  } else {
    opened = cursor.open();
    // An empty result is no failure; the code is kept in opened so that the time and the count are
    // still printed before the evaluation ends.
    if (opened != 0 && opened != clNO_MORE_TUPLES) return RECORDED(opened);
  }
  if (timeIt) {
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(
                        std::chrono::steady_clock::now() - start)
                        .count();
    // std::fixed would stay set on the stream, so the flags are put back. At the default precision
    // 1500000 microseconds print as 1.500000.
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
  if (skipResult || opened == clNO_MORE_TUPLES) {
    cursor.close();
    return 0;
  }
  // The printers expect a current tuple, so the first fetch happens here. If it already reports
  // the end, no header is printed and the statement still succeeds.
  int r = cursor.fetch();
  if (r == 0) r = listMode ? PrintListMode(cursor) : PrintRowMode(cursor);
  cursor.close();
  if (r == clNO_MORE_TUPLES) return 0;
  // Flushing puts the rows printed so far ahead of the error when both streams go to the same
  // place.
  std::cout.flush();
  std::cerr << "Cursor Error at: " << __FILE_NAME__ << __LINE__ << '\n';
  return -1;
}

// For "salary%3$emp%7" the split at '$' gives "salary%3" and "emp%7", the cuts at '%' leave
// "salary" and "emp", and the result is "emp.salary". The '^' cut applies to the attribute part
// and not to the part after the '$'.
void cleanAttrName(const char* name, char* out) {
  std::string attr(name ? name : "");
  std::string rel;
  const size_t dollar = attr.find('$');
  const bool qualified = dollar != std::string::npos;
  if (qualified) {
    rel = attr.substr(dollar + 1);
    attr.resize(dollar);
    if (const size_t second = rel.find('$'); second != std::string::npos) rel.resize(second);
    if (const size_t pct = rel.find('%'); pct != std::string::npos) rel.resize(pct);
  }
  if (const size_t pct = attr.find('%'); pct != std::string::npos) attr.resize(pct);
  if (const size_t caret = attr.find('^'); caret != std::string::npos) attr.resize(caret);
  // Never longer than the name: the '$' stands where the '.' goes.
  const std::string shown = qualified ? rel + "." + attr : attr;
  std::memcpy(out, shown.c_str(), shown.size() + 1);
}

void PrintTagString(const char* tag, int query, long long record) {
  if (tag == nullptr) return;
  std::ostream& out = std::cout;
  for (const char* p = tag; *p; ++p) {
    if (*p != '%' || p[1] == '\0') {
      out << *p;
    } else if (p[1] == 'q') {
      out << query;
      ++p;
    } else if (p[1] == 'r') {
      out << record;
      ++p;
    } else {
      // Both characters are written and passed over together, so in "%%q" the second '%' does not
      // start a "%q".
      out << p[0] << p[1];
      ++p;
    }
  }
}

namespace {

// This is a minimum: std::setw pads shorter text but does not cut longer text, so a long value
// shifts the rest of its row.
constexpr int kCellWidth = 12;
constexpr const char* kDashes =
    "----------------------------------------"
    "---------------------------------------";

// The display name of attribute i into name; 0 or the raised failure.
int displayName(TarvCursor& cursor, int i, std::vector<char>& name) {
  const char* raw = nullptr;
  if (const int r = cursor.attrName(i, raw)) return RECORDED(r);
  // The room cleanAttrName needs: the raw name and its NUL, or a single byte for a null name.
  name.resize(std::strlen(raw ? raw : "") + 1);
  cleanAttrName(raw, name.data());
  return 0;
}

}  // namespace

// Starts with the tuple the caller fetched. The fetch at the foot of the loop supplies the next
// one, and its first nonzero result ends the loop and is returned. Left alignment would stay set
// on std::cout, so each return after it is set restores the saved flags.
int PrintRowMode(TarvCursor& cursor) {
  std::ostream& out = std::cout;
  const std::ios::fmtflags flags = out.flags();
  out << '\n';
  int n = 0;
  if (const int r = cursor.numAttrs(n)) return RECORDED(r);
  out << std::left;
  std::vector<char> name;
  for (int i = 0; i < n; ++i) {
    if (const int r = displayName(cursor, i, name)) {
      out.flags(flags);
      return r;
    }
    out << Delimiter << std::setw(kCellWidth) << name.data();
  }
  out << Delimiter << std::setw(kCellWidth) << "oid" << '\n' << kDashes << '\n';
  // Wide enough for any granularity times any number of tuples.
  long long record = 0, obtained = 0;
  int last = 0;
  while (last == 0) {
    ClientBaseAdt** tuple = nullptr;
    // With granOfPrinting at 3, three tuples' worth of getTuple calls are counted per row, so the
    // tags show records 3, 6, 9 and so on.
    do {
      if (const int r = cursor.getTuple(tuple)) {
        out.flags(flags);
        return RECORDED(r);
      }
      ++record;
      ++obtained;
    } while (obtained % granOfPrinting != 0);
    if (const int r = cursor.numAttrs(n)) {
      out.flags(flags);
      return RECORDED(r);
    }
    PrintTagString(TagString, QueryNumber, record);
    for (int i = 0; i < n; ++i) {
      out << Delimiter << std::setw(kCellWidth);
      // PGStr is one shared buffer, so a value has to be written out before the next one is
      // converted.
      ClientBaseAdt* v = tuple[i];
      // A type without a wrapper has no text here.
      if (v == nullptr)
        out << "ERROR";
      else if (v->isNull())
        out << "NULL";
      else if (v->memToPGStr(PGStr, kPGStrSize, false) != 0)
        out << "ERROR";
      else
        out << PGStr;
    }
    out << Delimiter << "AN OID" << '\n';
    last = cursor.fetch();
  }
  out.flags(flags);
  out << '\n';
  return last;
}

namespace {

// The folder of the array files one list printing writes, made at the
// first array value in the shell's working folder, mode 0700: a name
// guessed in a shared folder could be taken first. Values write their
// files by names beneath the data root, which the shell sets to its
// working folder, so the name printed reads from there.
class ArrayFiles {
 public:
  // The next file name, or "" when no folder could be made.
  std::string Next() {
    // Either outcome is remembered: later values reuse the folder, while a failure is reported
    // once and then answered with "".
    if (dir.empty() && !failed) {
      // mkdtemp writes the chosen name over the X's, so this must be a writable array.
      char pattern[] = "tarvql_XXXXXX";
      // A function static, so the root is set once per process and its result serves later
      // printings too.
      static const int rooted = DataFiles::setRoot(".");
      if (rooted != 0 || mkdtemp(pattern) == nullptr) {
        std::cerr << "*TARVQL ERROR:  No folder for the elements of array values: "
                  << std::strerror(rooted != 0 ? rooted : errno) << std::endl;
        failed = true;
      } else {
        dir = pattern;
      }
    }
    if (failed) return "";
    return dir + "/value" + std::to_string(count++) + ".out";
  }

 private:
  // Empty until the folder is made. The class does not remove the folder, so the files named in
  // the output outlast the printing.
  std::string dir;
  bool failed = false;
  int count = 0;
};

}  // namespace

int PrintListMode(TarvCursor& cursor) {
  std::ostream& out = std::cout;
  ArrayFiles files;
  int n = 0;
  if (const int r = cursor.numAttrs(n)) return RECORDED(r);
  out << "\n-ATTRIBUTES: " << n << '\n';
  std::vector<char> name;
  for (int i = 0; i < n; ++i) {
    if (const int r = displayName(cursor, i, name)) return r;
    BaseAdtInfo::BaseAttrType type;
    if (const int r = cursor.attrType(i, type)) return RECORDED(r);
    out << ClientAdtInfo::getAdtName(type) << ' ' << name.data() << '\n';
  }
  out << '\n';
  int last = 0;
  while (last == 0) {
    ClientBaseAdt** tuple = nullptr;
    if (const int r = cursor.getTuple(tuple)) return RECORDED(r);
    for (int i = 0; i < n; ++i) {
      ClientBaseAdt* v = tuple[i];
      if (v == nullptr) {
        out << "ERROR";
      } else if (v->isNull()) {
        out << "NULL";
      } else {
        BaseAdtInfo::BaseAttrType type;
        if (const int r = cursor.attrType(i, type)) return RECORDED(r);
        // A file name is requested for array values alone, so a result without them creates no
        // folder.
        if (ClientAdtInfo::isArrayBasedType(type)) {
          std::string file = files.Next();
          v->memToAscii(out, file.data());
        } else {
          v->memToAscii(out);
        }
      }
      out << '\n';
    }
    last = cursor.fetch();
  }
  out << '\n';
  return last;
}

}  // namespace tarvql
