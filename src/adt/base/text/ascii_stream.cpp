// The standard delimiters and schemes of the text form, and how a delimiter
// is looked at, read and written.
#include "ascii_stream.h"

#include "ascii_reader.h"
#include "ascii_writer.h"

using Delimiter = AsciiStream::Delimiter;
using DelimiterScheme = AsciiStream::DelimiterScheme;

const char* const BoolTrueStr = "true";
const char* const BoolFalseStr = "false";

// constinit makes the compiler reject any initializer that would have to run at startup, so the
// pairs below can hold the addresses of their parts and the schemes can copy finished delimiters.
constinit const Delimiter AsciiStream::none;
constinit const Delimiter AsciiStream::comma(',');
constinit const Delimiter AsciiStream::semicolon(';');
constinit const Delimiter AsciiStream::colon(':');
// Stands for whitespace in general when read: looking_at accepts any whitespace character and
// read_close skips a run of it, even an empty one. Written out, it is a single blank.
constinit const Delimiter AsciiStream::space(' ');
constinit const Delimiter AsciiStream::tab('\t');
constinit const Delimiter AsciiStream::newline('\n');
constinit const Delimiter AsciiStream::emptyline("\n\n");
constinit const Delimiter AsciiStream::pipe('|');
constinit const Delimiter AsciiStream::slash('/');
constinit const Delimiter AsciiStream::lparen('(');
constinit const Delimiter AsciiStream::rparen(')');
constinit const Delimiter AsciiStream::parens(&lparen, &rparen);
constinit const Delimiter AsciiStream::lbrace('{');
constinit const Delimiter AsciiStream::rbrace('}');
constinit const Delimiter AsciiStream::braces(&lbrace, &rbrace);
constinit const Delimiter AsciiStream::lbracket('[');
constinit const Delimiter AsciiStream::rbracket(']');
constinit const Delimiter AsciiStream::brackets(&lbracket, &rbracket);
constinit const Delimiter AsciiStream::lessthan('<');
constinit const Delimiter AsciiStream::greaterthan('>');
constinit const Delimiter AsciiStream::angles(&lessthan, &greaterthan);
constinit const Delimiter AsciiStream::quote('\'');
constinit const Delimiter AsciiStream::backquote('`');
constinit const Delimiter AsciiStream::quotes(&quote, &quote);
constinit const Delimiter AsciiStream::quotebackquote(&quote, &backquote);
constinit const Delimiter AsciiStream::doublequote('"');
constinit const Delimiter AsciiStream::doublequotes(&doublequote, &doublequote);
constinit const Delimiter AsciiStream::barenull("NULL");
constinit const Delimiter AsciiStream::internalnull("__NULL__");

// Copies of the delimiters above, made after them in this file; nothing
// reads a scheme before the program's entry.
const DelimiterScheme AsciiStream::tarv_loadfiles(doublequotes, doublequotes, angles, angles, comma,
                                                  semicolon, emptyline, newline, barenull);
// With no string delimiter, a value's text runs to the end of the input, so quotes inside it are
// plain characters.
const DelimiterScheme AsciiStream::tarv_string(none, doublequotes, none, angles, comma, semicolon,
                                               none, semicolon, internalnull);
// Nested strings, lists and tuples need visible ends, because more of the outer value may follow
// them. The nesting level switches between this scheme and tarv_string by comparing addresses, so
// a copy of either would not be switched.
const DelimiterScheme AsciiStream::tarv_embedded_string(doublequotes, doublequotes, angles, angles,
                                                        comma, semicolon, angles, semicolon,
                                                        internalnull);

const Delimiter& Delimiter::open_delimiter() const {
  return type == paired ? *delim_open : AsciiStream::none;
}

bool Delimiter::looking_at(AsciiReader& r) const {
  switch (type) {
    // The next byte is looked at in place, so buffered bytes stay where the
    // number readers scan them; only a line end as the delimiter needs the
    // carriage return folded first.
    case none_type:
      // An absent delimiter is met only where the input ends.
      return r.peek_byte() < 0;
    case single_char: {
      const int c = delim_char == '\n' || delim_char == '\r' ? r.peek_char() : r.peek_byte();
      if (c < 0) return false;
      // Peeked bytes come as 0 to 255 while char may be signed, so the delimiter is widened as
      // unsigned; otherwise a byte such as 0xe9 could never match.
      return delim_char == ' ' ? AsciiReader::is_space(static_cast<char>(c))
                               : c == static_cast<unsigned char>(delim_char);
    }
    case string:
      return r.looking_at(delim_string);
    case paired:
      // A pair as a whole is never seen, not even at its opening character; ask its opening or
      // closing part instead.
      return false;
  }
  return false;
}

int Delimiter::read_open(AsciiReader& r) const {
  // The opening part is a delimiter of its own, so its read_close consumes it: for angles this
  // reads '<'. The other kinds have nothing to read before a value.
  return type == paired ? delim_open->read_close(r) : 0;
}

int Delimiter::read_close(AsciiReader& r) const {
  switch (type) {
    case none_type:
      return 0;
    case single_char:
      return read_char(r);
    case string:
      return read_string(r);
    case paired:
      return delim_close->read_close(r);
  }
  return 0;
}

int Delimiter::read_char(AsciiReader& r) const {
  if (delim_char == ' ') return r.skip_spaces();
  // For these two separators a mismatch leaves the offending byte unread: "  x" read for a comma
  // fails with 'x' still next.
  if (delim_char == ',' || delim_char == ';') {
    if (const int rc = r.skip_spaces()) return rc;
    if (r.looking_at(delim_char)) {
      r.get_char();
      return 0;
    }
    const int c = r.peek_char();
    BaseError& e = r.set_error(adtINPUT_DATA_CORRUPT);
    e << "Expected '" << delim_char << "' found '";
    if (c < 0)
      e << "EOF";
    else
      e << static_cast<char>(c);
    e << "'";
    return adtINPUT_DATA_CORRUPT;
  }
  // The remaining characters, line feed included, consume the byte that fails to match.
  return r.skip_spaces_till(delim_char);
}

int Delimiter::read_string(AsciiReader& r) const {
  // An empty text matches at once; the loop below starts at index 1 and would run past its
  // terminator.
  if (delim_string[0] == '\0') return 0;
  if (const int rc = r.skip_spaces_till(delim_string[0])) return ADT_TRACE(rc);
  // Spaces are skipped only before the first character; the rest must follow directly. For
  // emptyline, "\n \n" fails at the blank, and the bytes taken so far are not put back.
  for (const char* p = delim_string + 1; *p != '\0'; ++p) {
    const int c = r.get_char();
    if (c < 0) {
      r.set_error(adtEND_OF_FILE) << "Unexpected EOF while trying to read <" << delim_string << ">";
      return adtEND_OF_FILE;
    }
    if (c != static_cast<unsigned char>(*p)) {
      r.set_error(adtINPUT_DATA_CORRUPT)
          << "Expected <" << *p << "> found <" << static_cast<char>(c) << ">";
      return adtINPUT_DATA_CORRUPT;
    }
  }
  return 0;
}

int Delimiter::write_open(AsciiWriter& w) const {
  return type == paired ? delim_open->write_close(w) : 0;
}

int Delimiter::write_close(AsciiWriter& w) const {
  // Pairs and none are settled before the sink is checked, so writing none touches neither the
  // writer nor its error.
  if (type == paired) return delim_close->write_close(w);
  if (type == none_type) return 0;
  if (!w.has_sink()) {
    w.set_error(adtINPUT_DATA_CORRUPT) << "Unexpected ostream error while writing delimiter";
    return 0;
  }
  if (type == single_char)
    w.put_char(delim_char);
  else
    w.put_string(delim_string);
  return 0;
}
