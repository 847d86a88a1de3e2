// AsciiWriter: its data sink, delimited texts with escapes, numbers (through
// std::to_chars, which never looks at the locale) and the report of a
// pending failure.
#include "ascii_writer.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <streambuf>

#include "dec128.h"

namespace {

// Formats into a fixed array on the stack; a text longer than the array
// fails the stream.
class ArrayBuf : public std::streambuf {
 public:
  ArrayBuf(char* p, int n) { setp(p, p + n); }
  const char* end() const { return pptr(); }
};

}  // namespace

AsciiWriter::AsciiWriter(char* buffer, int size) : AsciiWriter() {
  auto* sink = new tarv_uniform_data_output_t;
  if (sink->open_string(buffer, size) != 0) {
    delete sink;
    return;
  }
  start(sink, 1, &tarv_string);
}

AsciiWriter::AsciiWriter(std::ostream& stream) : AsciiWriter() { attach(stream, &tarv_string); }

AsciiWriter::~AsciiWriter() {
  close();
  if (_error.Code() == 0) return;
  Error report(_error.Code());
  report << "Write Error: " << _error.Text();
}

void AsciiWriter::start(tarv_uniform_data_output_t* sink, int owns, const DelimiterScheme* scheme) {
  file = sink;
  delete_file = owns;
  _scheme = scheme;
  sb_ = file != nullptr && file->is_open() ? file->byte_sink()->stream()->rdbuf() : nullptr;
}

int AsciiWriter::init(tarv_uniform_data_output_t* sink, int owns, const DelimiterScheme* scheme) {
  start(sink, owns, scheme);
  return 0;
}

int AsciiWriter::open(const char* name) {
  auto* sink = new tarv_uniform_data_output_t;
  const int rc = sink->open_tarv_URL(name);
  if (rc != 0) {
    delete sink;
    start(nullptr, 0, &tarv_string);
    return rc;
  }
  start(sink, 1, &tarv_loadfiles);
  return 0;
}

int AsciiWriter::attach(std::ostream& stream, const DelimiterScheme* scheme) {
  auto* sink = new tarv_uniform_data_output_t;
  const int rc = sink->open_ostream(stream);
  if (rc != 0) {
    delete sink;
    start(nullptr, 0, &tarv_string);
    return ADT_TRACE(rc);
  }
  start(sink, 1, scheme);
  return 0;
}

int AsciiWriter::close() {
  int rc = 0;
  if (delete_file) {
    rc = file->close();
    delete file;
  }
  file = nullptr;
  delete_file = 0;
  sb_ = nullptr;
  return rc;
}

void AsciiWriter::put_string(const char* text) {
  if (sb_ != nullptr) sb_->sputn(text, static_cast<std::streamsize>(std::strlen(text)));
}

int AsciiWriter::write_delimited_chunk(const char* text, const Delimiter& d) {
  if (d.is_paired())
    if (const int rc = d.write_open(*this)) return ADT_TRACE(rc);
  if (sb_ == nullptr) {
    set_error(adtINPUT_DATA_CORRUPT) << "Unexpected istream error";
    return adtINPUT_DATA_CORRUPT;
  }
  // A text without an opening delimiter starts where a reader first looks
  // for the scheme's null word: one that begins with the word gets its
  // first character escaped, so it reads back as itself, not as NULL.
  const Delimiter& null = null_value();
  if (!d.is_paired() && null.is_string() && null.text()[0] != '\0' &&
      std::strncmp(text, null.text(), std::strlen(null.text())) == 0) {
    put_char('\\');
    put_char(*text++);
  }
  // Runs without a character to escape go out in one piece.
  const char* run = text;
  for (const char* p = text;; ++p) {
    const char c = *p;
    if (c == '\0' || c == '"' || c == '\\' || c == '\r') {
      if (p > run) sb_->sputn(run, p - run);
      if (c == '\0') break;
      // A carriage return goes out as an escape: written bare before a line
      // feed, the reader would fold the pair into one line feed.
      put_char('\\');
      put_char(c == '\r' ? 'r' : c);
      run = p + 1;
    }
  }
  if (const int rc = d.write_close(*this)) return ADT_TRACE(rc);
  return 0;
}

int AsciiWriter::put_number(const char* begin, const char* end, const char* what) {
  if (sb_ == nullptr || end == nullptr) {
    set_error(adtINPUT_DATA_CORRUPT) << "Error writing " << what;
    return 0;
  }
  sb_->sputn(begin, end - begin);
  return 0;
}

namespace {
template <typename T>
const char* format(char (&buf)[128], T v) {
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  return r.ec == std::errc() ? r.ptr : nullptr;
}
}  // namespace

int AsciiWriter::write_integer(int v) {
  char buf[128];
  return put_number(buf, format(buf, v), "integer");
}

int AsciiWriter::write_uinteger(unsigned int v) {
  char buf[128];
  return put_number(buf, format(buf, v), "integer");
}

int AsciiWriter::write_bigint(long long v) {
  char buf[128];
  return put_number(buf, format(buf, v), "integer");
}

int AsciiWriter::write_real(double v) {
  char buf[128];
  // Six digits, or the digits of the shortest text that reads back as v
  // when it has more: a value is never written as a nearby one. The
  // correctly rounded text at that many digits is at least as close to v as
  // the shortest one, so it reads back as v too.
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 6);
  double back;
  if (r.ec == std::errc() && std::isfinite(v) &&
      !(std::from_chars(buf, r.ptr, back).ptr == r.ptr && back == v)) {
    const auto shortest = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    int digits = 0;
    for (const char* p = buf; p < shortest.ptr && *p != 'e'; ++p) digits += *p >= '0' && *p <= '9';
    r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, digits);
  }
  return put_number(buf, r.ec == std::errc() ? r.ptr : nullptr, "real");
}

int AsciiWriter::write_decimal(const Dec128& v) {
  char buf[128];
  ArrayBuf ab(buf, sizeof buf);
  std::ostream o(&ab);
  o.precision(v.getScale());
  o << v;
  return put_number(buf, o ? ab.end() : nullptr, "decimal");
}

int AsciiWriter::write_boolean(bool b) { return write_delimited_chunk(b ? BoolTrueStr : BoolFalseStr, string_delimiter()); }
