// AsciiWriter: writes values in their text form to a data sink (a file
// beneath the data root, a caller's buffer or stream): delimited texts with
// their escapes, the scheme's delimiters, integers, decimals, reals,
// booleans and NULL. Numbers are written in the C locale. A failure stays
// pending and is reported when the writer is destroyed.
#pragma once

#include <ostream>

#include "ascii_stream.h"
#include "data_source.h"

class Dec128;

class AsciiWriter : public AsciiStream {
 public:
  AsciiWriter() : file(nullptr), delete_file(0), sb_(nullptr) { _scheme = &tarv_string; }
  // Into length bytes of buffer; no NUL is added.
  AsciiWriter(char* buffer, int size);
  explicit AsciiWriter(std::ostream& stream);
  ~AsciiWriter();

  int init(tarv_uniform_data_output_t* sink, int owns, const DelimiterScheme* scheme);
  // A file beneath the data root, created or emptied; scheme tarv_loadfiles.
  int open(const char* name);
  int attach(std::ostream& stream, const DelimiterScheme* scheme);
  // 42 when the file's last bytes could not be written, else 0.
  int close();
  int io_error() const { return file != nullptr && file->is_open() && file->io_error(); }
  bool has_sink() const { return sb_ != nullptr; }

  void put_char(char c) { sb_->sputc(c); }
  void put_string(const char* text);
  // The n bytes of text, whose length is known.
  void put_chars(const char* text, int n) {
    if (sb_ != nullptr) sb_->sputn(text, n);
  }
  int write_space() {
    if (sb_ != nullptr) put_char(' ');
    return 0;
  }
  // text enclosed by (paired) or followed by d. A backslash or a double
  // quote inside it is written after a backslash and a carriage return as
  // "\r", so the text reads back as it was and cannot end early; so is the
  // first character of a text that begins with the scheme's null word when
  // d has no opening part, so that it never reads back as NULL.
  int write_delimited_chunk(const char* text, const Delimiter& d);
  int write_string(const char* text) { return write_delimited_chunk(text, string_delimiter()); }
  int write_embedded_string(const char* text) { return write_delimited_chunk(text, embedded_string_delimiter()); }

  int write_integer(int v);
  int write_uinteger(unsigned int v);
  int write_bigint(long long v);
  int write_decimal(const Dec128& v);
  // printf's %g at 6 digits, or at the fewest more (up to 17) with which
  // the text reads back as v.
  int write_real(double v);
  int write_boolean(bool b);
  int write_NULL() { return null_value().write_close(*this); }

  int write_open_list_delimiter() { return write_delimiter(open_list_delimiter()); }
  int write_close_list_delimiter() { return write_delimiter(close_list_delimiter()); }
  int write_embedded_open_list_delimiter() { return write_delimiter(embedded_open_list_delimiter()); }
  int write_embedded_close_list_delimiter() { return write_delimiter(embedded_close_list_delimiter()); }
  int write_open_string_delimiter() { return write_delimiter(open_string_delimiter()); }
  int write_close_string_delimiter() { return write_delimiter(close_string_delimiter()); }
  int write_embedded_open_string_delimiter() { return write_delimiter(embedded_open_string_delimiter()); }
  int write_embedded_close_string_delimiter() { return write_delimiter(embedded_close_string_delimiter()); }
  int write_list_separator() { return write_delimiter(list_separator()); }
  int write_dissimilar_elem_separator() { return write_delimiter(dissimilar_elem_separator()); }
  int write_attr_separator() { return write_delimiter(attr_separator()); }
  int write_open_tuple_delimiter() { return write_delimiter(open_tuple_delimiter()); }
  int write_close_tuple_delimiter() { return write_delimiter(close_tuple_delimiter()); }
  int write_delimiter(const Delimiter& d) { return d.write_close(*this); }

 private:
  void start(tarv_uniform_data_output_t* sink, int owns, const DelimiterScheme* scheme);
  // Puts a formatted number, or records what of failed.
  int put_number(const char* begin, const char* end, const char* what);

  tarv_uniform_data_output_t* file;
  int delete_file;
  // The sink's stream buffer, written directly; null without a sink.
  std::streambuf* sb_;
};
