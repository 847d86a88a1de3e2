// AsciiReader: its data source, characters and lines, white space, the NULL
// test, delimited texts with escapes, booleans, and the report of a pending
// failure with its file and line. The number readers are in ascii_numbers.cpp.
#include "ascii_reader.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <strings.h>

namespace {
constexpr int kPutbackStart = 10;
// The bytes a double-quoted string's run stops at.
constexpr std::array<bool, 256> kStringStops = [] {
  std::array<bool, 256> t{};
  t['"'] = t['\\'] = t['\r'] = t['\n'] = true;
  return t;
}();
// The byte a backslash before c stands for, c being no octal digit.
int escape_letter(int c) {
  switch (c) {
    case 'b':
      return 8;
    case 'f':
      return 12;
    case 'n':
      return 10;
    case 'r':
      return 13;
    case 't':
      return 9;
    default:
      return c;
  }
}
// The same for a buffered byte; -1 for an octal digit or a line end, which
// get_escape_sequence reads further or folds.
int simple_escape(char c) {
  if (c == '\n' || c == '\r' || (c >= '0' && c <= '7')) return -1;
  return escape_letter(static_cast<unsigned char>(c));
}
// The most bytes a string takes from the buffer in one run: a text source's
// window is the whole text, and the buffer moves by an int.
constexpr long kMaxRun = 1 << 30;
constexpr size_t kKeptStringBuffer = 1 << 20;
}

AsciiReader::AsciiReader()
    : file(nullptr),
      delete_file(0),
      curr_line_num(0),
      filename(nullptr),
      warn_str(&std::cerr),
      putback_buffer(nullptr),
      putback_bufsize(0),
      putback_idx(0),
      sb_(nullptr),
      win_(nullptr) {
  _scheme = &tarv_string;
}

AsciiReader::AsciiReader(const char* text) : AsciiReader() {
  auto* source = new tarv_uniform_data_input_t;
  if (source->open_string(text) != 0) {
    delete source;
    return;
  }
  start(source, 1, &tarv_string, nullptr);
}

AsciiReader::AsciiReader(std::istream& stream) : AsciiReader() { attach(stream); }

AsciiReader::~AsciiReader() {
  close();
  if (_error.Code() == 0) return;
  Error report(_error.Code());
  report << "Error at ";
  if (filename != nullptr)
    report << filename << ":";
  else
    report << "line ";
  report << curr_line_num << ", " << _error.Text();
  if (_error_suffix != nullptr) report << " while reading " << _error_suffix;
}

void AsciiReader::start(tarv_uniform_data_input_t* source, int owns, const DelimiterScheme* scheme,
                        const char* name) {
  file = source;
  delete_file = owns;
  _scheme = scheme;
  filename = name;
  curr_line_num = 0;
  delete[] putback_buffer;
  putback_buffer = new char[kPutbackStart];
  putback_bufsize = kPutbackStart;
  putback_idx = 0;
  sb_ = nullptr;
  win_ = nullptr;
  if (file != nullptr && file->is_open()) {
    std::istream* s = file->byte_source()->stream();
    // A stream that has already ended or failed gives nothing.
    if (s != nullptr && s->good()) sb_ = s->rdbuf();
    win_ = dynamic_cast<WindowBuf*>(sb_);
  }
}

int AsciiReader::init(tarv_uniform_data_input_t* source, int owns, const DelimiterScheme* scheme,
                      const char* name) {
  warn_str = &std::cerr;
  start(source, owns, scheme, name);
  return 0;
}

int AsciiReader::open(const char* name) {
  auto* source = new tarv_uniform_data_input_t;
  const int rc = source->open_tarv_URL(name);
  if (rc != 0) {
    delete source;
    start(nullptr, 0, &tarv_string, nullptr);
    return rc;
  }
  start(source, 1, &tarv_loadfiles, name);
  return 0;
}

int AsciiReader::attach(std::istream& stream) {
  auto* source = new tarv_uniform_data_input_t;
  const int rc = source->open_istream(stream);
  if (rc != 0) {
    delete source;
    start(nullptr, 0, &tarv_string, nullptr);
    return ADT_TRACE(rc);
  }
  start(source, 1, &tarv_string, nullptr);
  return 0;
}

int AsciiReader::close() {
  if (delete_file) delete file;
  file = nullptr;
  delete_file = 0;
  sb_ = nullptr;
  win_ = nullptr;
  delete[] putback_buffer;
  putback_buffer = nullptr;
  putback_bufsize = 0;
  putback_idx = 0;
  return 0;
}

int AsciiReader::get_file_size(long& size) {
  if (file == nullptr || !file->is_open()) return ADT_SAVE_ERROR(adtFILE_IO_FAILURE);
  return file->get_file_size(size);
}

int AsciiReader::input_ended() {
  file->byte_source()->note_end();
  // Nothing more is taken from a stream that has ended or failed.
  sb_ = nullptr;
  return -1;
}

int AsciiReader::fold_carriage_return() {
  const int next = putback_idx > 0 ? static_cast<unsigned char>(putback_buffer[putback_idx - 1])
                                   : (sb_ != nullptr ? sb_->sgetc() : -1);
  if (next != '\n') return '\r';
  if (putback_idx > 0)
    --putback_idx;
  else
    sb_->sbumpc();
  return '\n';
}

void AsciiReader::putback_buffer_grow() {
  const int size = putback_bufsize > 0 ? putback_bufsize * 2 : kPutbackStart;
  char* grown = new char[size];
  if (putback_idx > 0) std::memcpy(grown, putback_buffer, putback_idx);
  delete[] putback_buffer;
  putback_buffer = grown;
  putback_bufsize = size;
}

void AsciiReader::putback_string(const char* text) {
  for (size_t i = std::strlen(text); i > 0; --i) putback_char(text[i - 1]);
}

int AsciiReader::spaces_failed() {
  set_error(adtINPUT_DATA_CORRUPT) << "Unexpected Istream error";
  return adtINPUT_DATA_CORRUPT;
}

int AsciiReader::skip_spaces_till(char c) {
  for (;;) {
    const int x = get_char();
    if (x == static_cast<unsigned char>(c)) return 0;
    if (x < 0) {
      if (io_error()) {
        set_error(adtINPUT_DATA_CORRUPT) << "Expected <" << c << ">, got istream error";
        return adtINPUT_DATA_CORRUPT;
      }
      set_error(adtEND_OF_FILE) << "Expected <" << c << ">, got EOF";
      return adtEND_OF_FILE;
    }
    if (!is_space(static_cast<char>(x))) {
      set_error(adtINPUT_DATA_CORRUPT) << "Expected <" << c << ">, got <" << static_cast<char>(x) << ">";
      return adtINPUT_DATA_CORRUPT;
    }
  }
}

int AsciiReader::skip_spaces_stop_if_see(const Delimiter& d) {
  if (d.is_none()) return skip_spaces();
  // The byte after the blanks stays where it is, not put back, so a number
  // there is still read in place.
  for (;;) {
    if (d.looking_at(*this)) return 0;
    const int c = peek_raw();
    if (c < 0) return io_error() ? spaces_failed() : 0;
    if (!is_space(static_cast<char>(c))) return 0;
    get_char();
  }
}

bool AsciiReader::looking_at(const char* text) {
  // A first byte that differs (no line end, which get_char would fold) is
  // answered without taking anything, so buffered bytes stay where the
  // number readers scan them in place.
  if (text[0] != '\0' && text[0] != '\n' && text[0] != '\r' &&
      peek_raw() != static_cast<unsigned char>(text[0]))
    return false;
  // The characters taken are kept on the stack itself, in reverse, so
  // nothing is allocated and the input ends as it began.
  std::string taken;
  bool match = true;
  for (const char* p = text; *p != '\0'; ++p) {
    const int c = get_char();
    if (c < 0) {
      match = false;
      break;
    }
    taken.push_back(static_cast<char>(c));
    if (c != static_cast<unsigned char>(*p)) {
      match = false;
      break;
    }
  }
  for (size_t i = taken.size(); i > 0; --i) putback_char(taken[i - 1]);
  return match;
}

bool AsciiReader::had_NULL() {
  // Most values are no null word: a first byte that differs (no line end,
  // which would need folding) answers at once.
  const Delimiter& word = null_value();
  if (word.is_string()) {
    const char first = word.text()[0];
    if (first != '\0' && first != '\n' && first != '\r' &&
        peek_raw() != static_cast<unsigned char>(first))
      return false;
  }
  if (!word.looking_at(*this)) return false;
  word.read_close(*this);
  return true;
}

int AsciiReader::get_escape_sequence() {
  int c = get_char();
  if (c < '0' || c > '7') return escape_letter(c);
  int value = 0;
  for (int digits = 0; c >= '0' && c <= '7' && digits < 3; ++digits) {
    value = value * 8 + (c - '0');
    c = get_char();
  }
  if (c >= 0) putback_char(static_cast<char>(c));
  return value;
}

int AsciiReader::get_escaped_char(bool& escaped) {
  escaped = false;
  const int c = get_char();
  if (c != '\\') return c;
  escaped = true;
  return get_escape_sequence();
}

template <typename Put>
int AsciiReader::chunk_core(Put&& put, int& count, const Delimiter& d, bool take_close) {
  count = 0;
  if (d.is_paired())
    if (const int rc = d.read_open(*this)) return ADT_TRACE(rc);
  const Delimiter& close = d.close_delimiter();
  const bool endOk = close.is_none() || close.is_space();
  for (;;) {
    if (close.looking_at(*this)) {
      if (take_close) d.read_close(*this);
      return 0;
    }
    int c = get_char();
    if (c == '\\') c = get_escape_sequence();
    if (c < 0) {
      if (io_error()) {
        set_error(adtINPUT_DATA_CORRUPT) << "Unexpected istream error";
        return adtINPUT_DATA_CORRUPT;
      }
      if (endOk) return 0;
      set_error(adtEND_OF_FILE) << "Unexpected EOF";
      return adtEND_OF_FILE;
    }
    put(static_cast<char>(c));
    ++count;
  }
}

int AsciiReader::read_delimited_chunk(std::ostream& out, int& count, const Delimiter& d, bool take_close) {
  return chunk_core([&out](char c) { out.put(c); }, count, d, take_close);
}

int AsciiReader::read_delimited_chunk(char* buffer, int size, const Delimiter& d, bool take_close) {
  int count = 0;
  bool zero = false;
  const int rc = chunk_core(
      [&](char c) {
        if (count < size) buffer[count] = c;
        zero = zero || c == '\0';
      },
      count, d, take_close);
  if (rc != 0) return ADT_TRACE(rc);
  if (count >= size) {
    set_error(adtINPUT_DATA_CORRUPT) << "Chunk too long";
    return adtINPUT_DATA_CORRUPT;
  }
  // The caller takes the chunk as a terminated text: one holding a zero byte
  // would be read only up to it (a file name, a number, an identifier cut).
  if (zero) {
    set_error(adtINPUT_DATA_CORRUPT) << "Chunk holds a zero byte";
    return adtINPUT_DATA_CORRUPT;
  }
  buffer[count] = '\0';
  return 0;
}

int AsciiReader::allocate_and_read_delimited_chunk(char*& text, int& length, const Delimiter& d) {
  std::string s;
  const int rc = chunk_core([&s](char c) { s.push_back(c); }, length, d, true);
  if (rc != 0) return ADT_TRACE(rc);
  text = new char[s.size() + 1];
  std::memcpy(text, s.data(), s.size() + 1);
  return 0;
}

int AsciiReader::allocate_and_read_string(char*& text, int& length) {
  const Delimiter& d = string_delimiter();
  if (!d.is_paired() || &d.open_delimiter() != &doublequote || &d.close_delimiter() != &doublequote)
    return allocate_and_read_delimited_chunk(text, length, d);
  length = 0;
  if (const int rc = skip_spaces_till('"')) return ADT_TRACE(rc);
  // The thread's gathering buffer, so that a string needs no allocation but
  // its own; one grown past kKeptStringBuffer is let go after use.
  thread_local std::string gathered;
  std::string& s = gathered;
  s.clear();
  for (;;) {
    // Runs of plain bytes are copied from the source's buffer at once, and
    // a backslash before a byte that is no octal digit or line end is
    // replaced in place. A carriage return (which may fold into the line
    // feed after it), any other escape, a put-back byte and a buffer refill
    // take the byte-at-a-time way.
    if (putback_idx == 0 && win_ != nullptr && sb_ != nullptr) {
      const char* b = win_->window_begin();
      const char* e = win_->window_end();
      if (e - b > kMaxRun) e = b + kMaxRun;
      const char* p = b;
      const char* run = b;
      int lines = 0;
      bool closed = false;
      while (p < e) {
        const unsigned char x = static_cast<unsigned char>(*p);
        if (!kStringStops[x]) {
          ++p;
        } else if (x == '\n') {
          ++lines;
          ++p;
        } else if (x == '"') {
          closed = true;
          break;
        } else if (const int v = x == '\\' && p + 1 < e ? simple_escape(p[1]) : -1; v >= 0) {
          s.append(run, p);
          s.push_back(static_cast<char>(v));
          p += 2;
          run = p;
        } else {
          break;
        }
      }
      s.append(run, p);
      curr_line_num += lines;
      win_->consume(p - b + closed);
      if (closed) break;
    }
    int c = get_char();
    if (c == '"') break;
    if (c == '\\') c = get_escape_sequence();
    if (c < 0) {
      if (io_error()) {
        set_error(adtINPUT_DATA_CORRUPT) << "Unexpected istream error";
        return adtINPUT_DATA_CORRUPT;
      }
      set_error(adtEND_OF_FILE) << "Unexpected EOF";
      return adtEND_OF_FILE;
    }
    s.push_back(static_cast<char>(c));
  }
  // A length is an int: a longer string (a file's, over 2 GiB) is refused,
  // never given a wrapped length.
  if (s.size() > static_cast<size_t>(INT32_MAX)) {
    std::string().swap(s);
    set_error(adtINPUT_DATA_CORRUPT) << "String longer than " << INT32_MAX << " bytes";
    return adtINPUT_DATA_CORRUPT;
  }
  length = static_cast<int>(s.size());
  text = new char[s.size() + 1];
  std::memcpy(text, s.data(), s.size() + 1);
  if (s.capacity() > kKeptStringBuffer) std::string().swap(s);
  return 0;
}

int AsciiReader::read_boolean(bool& value) {
  if (const int rc = skip_spaces()) return ADT_TRACE(rc);
  char word[6];
  const int rc = open_string_delimiter().looking_at(*this)
                     ? read_delimited_chunk(word, sizeof word, string_delimiter(), true)
                     : read_delimited_chunk(word, sizeof word, space, false);
  if (rc != 0) return ADT_TRACE(rc);
  if (strcasecmp(word, BoolTrueStr) == 0) {
    value = true;
    return 0;
  }
  if (strcasecmp(word, BoolFalseStr) == 0) {
    value = false;
    return 0;
  }
  set_error(adtBAD_BOOLEAN) << "unrecognized string " << word;
  return adtBAD_BOOLEAN;
}
