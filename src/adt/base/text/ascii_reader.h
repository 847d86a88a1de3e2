// AsciiReader: reads values in their text form from a data source (a load
// file opened by name, a text in memory or a caller's stream): characters
// with look-ahead and putting back, line counting, white space, delimiters,
// NULL, delimited texts with their escapes, booleans and numbers. A failure
// stays pending on the reader and is reported, with the file and line where
// it happened, when the reader is destroyed.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <streambuf>

#include "ascii_stream.h"
#include "data_source.h"

class Dec128;

class AsciiReader : public AsciiStream {
 public:
  AsciiReader();
  // A reader over text (scheme tarv_string); text must outlive the reader.
  explicit AsciiReader(const char* text);
  explicit AsciiReader(std::istream& stream);
  ~AsciiReader();

  // filename is not copied: it must outlive the reader.
  int init(tarv_uniform_data_input_t* source, int owns, const DelimiterScheme* scheme, const char* filename);
  // A file beneath the data root (relative to the load directory), scheme
  // tarv_loadfiles; 0 or 43.
  int open(const char* name);
  int attach(std::istream& stream);
  int close();
  int is_bulkload_file() const { return filename != nullptr; }
  int get_file_size(long& size);
  int set_warn_stream(std::ostream& s) {
    warn_str = &s;
    return 0;
  }
  int line_number() const { return curr_line_num; }
  const char* file_name() const { return filename; }

  // The next byte, 0 to 255, or -1 at the end. A carriage return before a
  // line feed is dropped; every line feed taken counts a line.
  int get_char() {
    int c = putback_idx > 0 ? static_cast<unsigned char>(putback_buffer[--putback_idx]) : next_byte();
    if (c == '\r') c = fold_carriage_return();
    if (c == '\n') ++curr_line_num;
    return c;
  }
  int peek_char() {
    if (putback_idx == 0) {
      // A buffered byte is looked at in place; only a carriage return, which
      // may fold into the line feed after it, takes the general way.
      if (win_ != nullptr && sb_ != nullptr) {
        const char* b = win_->window_begin();
        if (b < win_->window_end() && *b != '\r') return static_cast<unsigned char>(*b);
      }
      const int c = get_char();
      if (c < 0) return -1;
      putback_char(static_cast<char>(c));
    }
    return static_cast<unsigned char>(putback_buffer[putback_idx - 1]);
  }
  // Takes the next byte when it is c, which is no line end; false, taking
  // nothing, otherwise.
  bool take_if_next(char c) {
    if (putback_idx == 0 && win_ != nullptr && sb_ != nullptr) {
      const char* b = win_->window_begin();
      if (b < win_->window_end()) {
        if (*b != c) return false;
        win_->consume(1);
        return true;
      }
    }
    if (peek_char() != static_cast<unsigned char>(c)) return false;
    get_char();
    return true;
  }
  void putback_char(char c) {
    if (putback_idx == putback_bufsize) putback_buffer_grow();
    putback_buffer[putback_idx++] = c;
    if (c == '\n') --curr_line_num;
  }
  void putback_string(const char* text);
  int eof() const { return file == nullptr || !file->is_open() || file->eof(); }
  int io_error() const { return file != nullptr && file->is_open() && file->io_error(); }
  static bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

  int skip_spaces() {
    for (;;) {
      // Buffered bytes are passed over in place. A carriage return is
      // white space like the line feed it may precede, and only line feeds
      // count lines, so folding the pair changes nothing here.
      if (putback_idx == 0 && win_ != nullptr && sb_ != nullptr) {
        const char* b = win_->window_begin();
        const char* p = b;
        const char* e = win_->window_end();
        for (; p < e && is_space(*p); ++p) curr_line_num += *p == '\n';
        win_->consume(p - b);
        if (p < e) return 0;
      }
      const int c = get_char();
      if (c < 0) return io_error() ? spaces_failed() : 0;
      if (!is_space(static_cast<char>(c))) {
        putback_char(static_cast<char>(c));
        return 0;
      }
    }
  }
  int skip_spaces_till(char c);
  int skip_spaces_stop_if_see(const Delimiter& d);
  // Looks without taking: a byte other than a line end is compared as it
  // stands, so the input's buffered bytes stay in place for the number
  // readers' in-place scan (a put-back byte would send them the slow way).
  bool looking_at(char c) {
    if (c == '\n' || c == '\r') return peek_char() == static_cast<unsigned char>(c);
    return peek_raw() == static_cast<unsigned char>(c);
  }
  bool looking_at(const char* text);
  // The next byte, 0 to 255, or -1 at the end, neither taken nor put back:
  // a carriage return comes as it stands, before any folding.
  int peek_byte() { return peek_raw(); }
  bool looking_at(const Delimiter& d) { return d.looking_at(*this); }
  bool had_NULL();
  // The bytes buffered after the read position, [begin, end), when they may
  // be scanned in place (nothing put back, a source whose buffer allows it);
  // false otherwise. A caller that scans them takes the n it used with
  // take_buffered, which counts no lines: they must hold no line end.
  bool buffered(const char*& begin, const char*& end) const {
    if (putback_idx != 0 || win_ == nullptr || sb_ == nullptr) return false;
    begin = win_->window_begin();
    end = win_->window_end();
    return true;
  }
  void take_buffered(long n) { win_->consume(n); }

  int read_delimited_chunk(std::ostream& out, int& count, const Delimiter& d, bool take_close);
  // The chunk as a terminated text in buffer: one of size bytes or more, or
  // holding a zero byte (escaped or not), is adtINPUT_DATA_CORRUPT.
  int read_delimited_chunk(char* buffer, int size, const Delimiter& d, bool take_close);
  int allocate_and_read_delimited_chunk(char*& text, int& length, const Delimiter& d);
  int allocate_and_read_string(char*& text, int& length);
  int read_string(char* buffer, int size) { return read_delimited_chunk(buffer, size, string_delimiter(), true); }
  int read_embedded_string(char* buffer, int size) {
    return read_delimited_chunk(buffer, size, embedded_string_delimiter(), true);
  }
  int get_escape_sequence();
  int get_escaped_char(bool& escaped);
  int read_boolean(bool& value);

  int read_open_list_delimiter() { return read_delimiter(open_list_delimiter()); }
  int read_close_list_delimiter() { return read_delimiter(close_list_delimiter()); }
  int read_open_string_delimiter() { return read_delimiter(open_string_delimiter()); }
  int read_close_string_delimiter() { return read_delimiter(close_string_delimiter()); }
  int read_embedded_open_list_delimiter() { return read_delimiter(embedded_open_list_delimiter()); }
  int read_embedded_close_list_delimiter() { return read_delimiter(embedded_close_list_delimiter()); }
  int read_embedded_open_string_delimiter() { return read_delimiter(embedded_open_string_delimiter()); }
  int read_embedded_close_string_delimiter() { return read_delimiter(embedded_close_string_delimiter()); }
  int read_list_separator() { return read_delimiter(list_separator()); }
  int read_dissimilar_elem_separator() { return read_delimiter(dissimilar_elem_separator()); }
  int read_attr_separator() { return read_delimiter(attr_separator()); }
  int read_open_tuple_delimiter() { return read_delimiter(open_tuple_delimiter()); }
  int read_close_tuple_delimiter() { return read_delimiter(close_tuple_delimiter()); }

  // Numbers, each optionally enclosed by or followed by d. flag has no
  // effect. Numbers are read in the C locale whatever the process's.
  int read_bigint(long long& value, const Delimiter& d, bool flag);
  int read_integer(int& value, const Delimiter& d, bool flag) {
    // One to nine digits at the start of the buffered bytes and a non-digit
    // after them there, with no delimiter asked for, always fit an int and
    // are taken in place; anything else goes the general way, which reads
    // them the same.
    if (d.is_none() && putback_idx == 0 && win_ != nullptr && sb_ != nullptr) {
      const char* b = win_->window_begin();
      const char* e = win_->window_end();
      const char* p = b;
      int v = 0;
      while (p < e && p - b < 9 && static_cast<unsigned>(*p - '0') < 10) v = v * 10 + (*p++ - '0');
      if (p > b && p < e && static_cast<unsigned>(*p - '0') >= 10) {
        win_->consume(p - b);
        value = v;
        return 0;
      }
    }
    return read_integer_general(value, d, flag);
  }
  int read_uinteger(unsigned int& value, const Delimiter& d, bool flag);
  int read_integer_pair(int& first, int& second, const Delimiter& separator, const Delimiter& enclosing, bool flag);
  // keep_type: value keeps its precision and scale and the literal is
  // converted into them; otherwise it takes the literal's own.
  int read_decimal(Dec128& value, const Delimiter& d, bool flag, bool keep_type);
  int read_real(double& value, const Delimiter& d, bool flag);

 private:
  int read_delimiter(const Delimiter& d) { return d.read_close(*this); }
  int next_byte() {
    if (sb_ == nullptr) return -1;
    const int c = sb_->sbumpc();
    if (c == std::char_traits<char>::eof()) return input_ended();
    return c;
  }
  int input_ended();
  int read_integer_general(int& value, const Delimiter& d, bool flag);
  // The next byte as it stands (no line-end folding, nothing counted), and
  // taking it: for the characters of numbers, which are never line ends.
  int peek_raw() {
    if (putback_idx > 0) return static_cast<unsigned char>(putback_buffer[putback_idx - 1]);
    if (sb_ == nullptr) return -1;
    const int c = sb_->sgetc();
    if (c == std::char_traits<char>::eof()) return input_ended();
    return c;
  }
  // Offers the next bytes to step one at a time: step answers kStop (the
  // byte stays in the input), kTake (taken, go on) or kTakeLast (taken,
  // stop). Bytes already buffered are scanned in place. For the characters
  // of numbers only, which are never line ends.
  enum Scan { kStop, kTake, kTakeLast };
  template <typename Step>
  void take_while(Step step) {
    for (;;) {
      if (putback_idx == 0 && win_ != nullptr && sb_ != nullptr) {
        const char* b = win_->window_begin();
        const char* p = b;
        const char* e = win_->window_end();
        while (p < e) {
          const Scan r = step(*p);
          if (r == kStop) break;
          ++p;
          if (r == kTakeLast) {
            win_->consume(p - b);
            return;
          }
        }
        win_->consume(p - b);
        if (p < e) return;
      }
      const int c = peek_raw();
      if (c < 0) return;
      const Scan r = step(static_cast<char>(c));
      if (r == kStop) return;
      take_raw();
      if (r == kTakeLast) return;
    }
  }
  void take_raw() {
    if (putback_idx > 0)
      --putback_idx;
    else
      sb_->sbumpc();
  }
  int fold_carriage_return();
  void putback_buffer_grow();
  int spaces_failed();
  // Sets up a source: line 0, a new empty push-back stack.
  void start(tarv_uniform_data_input_t* source, int owns, const DelimiterScheme* scheme, const char* name);
  // The delimited-text core, writing each character through put.
  template <typename Put>
  int chunk_core(Put&& put, int& count, const Delimiter& d, bool take_close);
  // The end of the input where a number's character should be: 44 at its
  // end, 5 when the stream failed.
  int number_end_error(const char* eof_text, const char* fail_text);
  // Takes word when the input holds it next, else nothing; for the words of
  // numbers, which hold no line end.
  bool take_word(const char* word);

  tarv_uniform_data_input_t* file;
  int delete_file;
  int curr_line_num;
  const char* filename;
  std::ostream* warn_str;
  char* putback_buffer;
  int putback_bufsize;
  int putback_idx;
  // The source's stream buffer, read directly; null without a source.
  std::streambuf* sb_;
  // The same buffer when it lets its bytes be scanned in place, else null.
  WindowBuf* win_;
};
