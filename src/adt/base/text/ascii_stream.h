// The text form of values: delimiters, the delimiter schemes (load files,
// the string form of one value, values nested in another's string form) and
// AsciiStream, the common base of the reader and the writer, which carries
// the scheme in force, the pending error and the nesting level.
#pragma once

#include "adt_error.h"

class AsciiReader;
class AsciiWriter;

extern const char* const BoolTrueStr;   // "true"
extern const char* const BoolFalseStr;  // "false"

class AsciiStream {
 public:
  enum DelimiterType { none_type = 0, single_char = 1, string = 2, paired = 3 };

  // One delimiter: nothing, one character, a text, or an opening and a
  // closing part. Texts and parts are never owned: they are constants.
  class Delimiter {
   public:
    constexpr Delimiter() : type(none_type), delim_char(0), delim_string(nullptr), delim_open(nullptr), delim_close(nullptr) {}
    constexpr explicit Delimiter(char c)
        : type(single_char), delim_char(c), delim_string(nullptr), delim_open(nullptr), delim_close(nullptr) {}
    constexpr explicit Delimiter(const char* text)
        : type(string), delim_char(0), delim_string(text), delim_open(nullptr), delim_close(nullptr) {}
    constexpr Delimiter(const Delimiter* open, const Delimiter* close)
        : type(paired), delim_char(0), delim_string(nullptr), delim_open(open), delim_close(close) {}
    constexpr Delimiter(const Delimiter&) = default;

    bool is_none() const { return type == none_type; }
    bool is_single_char() const { return type == single_char; }
    bool is_string() const { return type == string; }
    bool is_paired() const { return type == paired; }
    bool is_space() const { return type == single_char && delim_char == ' '; }
    char character() const { return delim_char; }
    const char* text() const { return delim_string; }

    // The opening part of a pair, none for the other kinds.
    const Delimiter& open_delimiter() const;
    // The closing part of a pair, the delimiter itself for the other kinds.
    const Delimiter& close_delimiter() const { return type == paired ? *delim_close : *this; }

    bool looking_at(AsciiReader& r) const;
    int read_open(AsciiReader& r) const;
    int read_close(AsciiReader& r) const;
    int write_open(AsciiWriter& w) const;
    int write_close(AsciiWriter& w) const;

   private:
    int read_char(AsciiReader& r) const;
    int read_string(AsciiReader& r) const;

    DelimiterType type;
    char delim_char;
    const char* delim_string;
    const Delimiter* delim_open;
    const Delimiter* delim_close;
  };

  // The nine roles of a scheme, in field order.
  class DelimiterScheme {
   public:
    constexpr DelimiterScheme(Delimiter string_delimiter, Delimiter embedded_string_delimiter, Delimiter list_delimiter,
                    Delimiter embedded_list_delimiter, Delimiter list_separator,
                    Delimiter dissimilar_elem_separator, Delimiter tuple_delimiter, Delimiter attr_separator,
                    Delimiter null_value)
        : _string_delimiter(string_delimiter),
          _embedded_string_delimiter(embedded_string_delimiter),
          _list_delimiter(list_delimiter),
          _embedded_list_delimiter(embedded_list_delimiter),
          _list_separator(list_separator),
          _dissimilar_elem_separator(dissimilar_elem_separator),
          _tuple_delimiter(tuple_delimiter),
          _attr_separator(attr_separator),
          _null_value(null_value) {}
    constexpr DelimiterScheme(const DelimiterScheme&) = default;

    const Delimiter& string_delimiter() const { return _string_delimiter; }
    const Delimiter& open_string_delimiter() const { return _string_delimiter.open_delimiter(); }
    const Delimiter& close_string_delimiter() const { return _string_delimiter.close_delimiter(); }
    const Delimiter& embedded_string_delimiter() const { return _embedded_string_delimiter; }
    const Delimiter& embedded_open_string_delimiter() const { return _embedded_string_delimiter.open_delimiter(); }
    const Delimiter& embedded_close_string_delimiter() const { return _embedded_string_delimiter.close_delimiter(); }
    const Delimiter& list_delimiter() const { return _list_delimiter; }
    const Delimiter& open_list_delimiter() const { return _list_delimiter.open_delimiter(); }
    const Delimiter& close_list_delimiter() const { return _list_delimiter.close_delimiter(); }
    const Delimiter& embedded_list_delimiter() const { return _embedded_list_delimiter; }
    const Delimiter& embedded_open_list_delimiter() const { return _embedded_list_delimiter.open_delimiter(); }
    const Delimiter& embedded_close_list_delimiter() const { return _embedded_list_delimiter.close_delimiter(); }
    const Delimiter& list_separator() const { return _list_separator; }
    const Delimiter& dissimilar_elem_separator() const { return _dissimilar_elem_separator; }
    const Delimiter& attr_separator() const { return _attr_separator; }
    const Delimiter& tuple_delimiter() const { return _tuple_delimiter; }
    const Delimiter& open_tuple_delimiter() const { return _tuple_delimiter.open_delimiter(); }
    const Delimiter& close_tuple_delimiter() const { return _tuple_delimiter.close_delimiter(); }
    const Delimiter& null_value() const { return _null_value; }

   private:
    Delimiter _string_delimiter;
    Delimiter _embedded_string_delimiter;
    Delimiter _list_delimiter;
    Delimiter _embedded_list_delimiter;
    Delimiter _list_separator;
    Delimiter _dissimilar_elem_separator;
    Delimiter _tuple_delimiter;
    Delimiter _attr_separator;
    Delimiter _null_value;
  };

  // The standard delimiters, constant for the life of the program.
  static const Delimiter none, comma, semicolon, colon, space, tab, newline, emptyline, pipe, slash;
  static const Delimiter lparen, rparen, parens, lbrace, rbrace, braces, lbracket, rbracket, brackets;
  static const Delimiter lessthan, greaterthan, angles, quote, backquote, quotes, quotebackquote;
  static const Delimiter doublequote, doublequotes, barenull, internalnull;
  // Load files and every file opened by name; the string form of one value;
  // values nested inside another value's string form.
  static const DelimiterScheme tarv_loadfiles, tarv_string, tarv_embedded_string;

  AsciiStream() : _scheme(nullptr), _error(0, 0, nullptr), _error_suffix(nullptr), nesting_level(0) {}
  AsciiStream(const AsciiStream&) = delete;
  AsciiStream& operator=(const AsciiStream&) = delete;

  const Delimiter& string_delimiter() const { return _scheme->string_delimiter(); }
  const Delimiter& open_string_delimiter() const { return _scheme->open_string_delimiter(); }
  const Delimiter& close_string_delimiter() const { return _scheme->close_string_delimiter(); }
  const Delimiter& embedded_string_delimiter() const { return _scheme->embedded_string_delimiter(); }
  const Delimiter& embedded_open_string_delimiter() const { return _scheme->embedded_open_string_delimiter(); }
  const Delimiter& embedded_close_string_delimiter() const { return _scheme->embedded_close_string_delimiter(); }
  const Delimiter& list_delimiter() const { return _scheme->list_delimiter(); }
  const Delimiter& open_list_delimiter() const { return _scheme->open_list_delimiter(); }
  const Delimiter& close_list_delimiter() const { return _scheme->close_list_delimiter(); }
  const Delimiter& embedded_list_delimiter() const { return _scheme->embedded_list_delimiter(); }
  const Delimiter& embedded_open_list_delimiter() const { return _scheme->embedded_open_list_delimiter(); }
  const Delimiter& embedded_close_list_delimiter() const { return _scheme->embedded_close_list_delimiter(); }
  const Delimiter& list_separator() const { return _scheme->list_separator(); }
  const Delimiter& dissimilar_elem_separator() const { return _scheme->dissimilar_elem_separator(); }
  const Delimiter& attr_separator() const { return _scheme->attr_separator(); }
  const Delimiter& tuple_delimiter() const { return _scheme->tuple_delimiter(); }
  const Delimiter& open_tuple_delimiter() const { return _scheme->open_tuple_delimiter(); }
  const Delimiter& close_tuple_delimiter() const { return _scheme->close_tuple_delimiter(); }
  const Delimiter& null_value() const { return _scheme->null_value(); }

  BaseError& error() { return _error; }
  // Sets the pending code; the caller streams the message into the result.
  BaseError& set_error(eAdtErrors e) {
    _error.SetCode(e);
    return _error;
  }
  // Clears the code; the text so far stays and begins a later report.
  BaseError& clear_error() {
    _error.SetCode(0);
    return _error;
  }
  void set_delimiter_scheme(const DelimiterScheme* scheme) { _scheme = scheme; }
  const DelimiterScheme* delimiter_scheme() const { return _scheme; }
  void set_error_suffix(const char* suffix) { _error_suffix = suffix; }
  const char* error_suffix() const { return _error_suffix; }
  int level() const { return nesting_level; }

  // A value conversion begins: above level 1 the string form switches to
  // the embedded form.
  void increment_nesting_level() {
    if (++nesting_level > 1 && _scheme == &tarv_string) _scheme = &tarv_embedded_string;
  }
  // A value conversion ends (also after a failure).
  void decrement_nesting_level() {
    if (--nesting_level <= 1 && _scheme == &tarv_embedded_string) _scheme = &tarv_string;
    if (nesting_level == 0) _error_suffix = nullptr;
  }

 protected:
  const DelimiterScheme* _scheme;
  BaseError _error;
  const char* _error_suffix;
  int nesting_level;
};

// The entry and exit steps of one value's text conversion, reading or
// writing: names the value's type for reports unless an outer value already
// has, raises the nesting level, and lowers it again when the conversion
// ends, also after a failure.
class AsciiConversion {
 public:
  AsciiConversion(AsciiStream& stream, const char* type) : _stream(stream) {
    if (_stream.error_suffix() == nullptr) _stream.set_error_suffix(type);
    _stream.increment_nesting_level();
  }
  ~AsciiConversion() { _stream.decrement_nesting_level(); }
  AsciiConversion(const AsciiConversion&) = delete;
  AsciiConversion& operator=(const AsciiConversion&) = delete;

 private:
  AsciiStream& _stream;
};
