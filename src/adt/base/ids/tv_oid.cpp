// The identifier records' stored bytes and text forms (layouts in tv_oid.h).
#include "tv_oid.h"

#include <charconv>
#include <istream>
#include <limits>
#include <ostream>
#include <streambuf>
#include <type_traits>

#include "adt_error.h"
#include "w_endian.h"

namespace {

uint16_t swapped16(const void* p) { return __builtin_bswap16(w_be::load16(p)); }
uint32_t swapped32(const void* p) { return __builtin_bswap32(w_be::load32(p)); }

const uint8_t* bytes(const void* p) { return static_cast<const uint8_t*>(p); }

// One number in decimal after p; the end of what was written. Every caller's
// buffer has room for the longest text form.
template <typename T>
char* number(char* p, T v) {
  return std::to_chars(p, p + 12, v).ptr;
}

char* didText(char* p, const TV_Did& d) {
  p = number(p, d.node);
  *p++ = '.';
  return number(p, d.disk);
}

char* fidText(char* p, const TV_Fid& f) {
  p = didText(p, f.disk);
  *p++ = '.';
  p = number(p, f.vol);
  *p++ = '.';
  return number(p, f.store);
}

constexpr int kEnd = std::char_traits<char>::eof();

bool isSpace(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The next character after white space, left in the buffer; kEnd at the end.
int skipSpaces(std::streambuf* sb) {
  int c = sb->sgetc();
  while (c != kEnd && isSpace(c)) c = sb->snextc();
  return c;
}

// Takes one number as the standard formatted extraction of its type does in
// the C locale, whatever locale the stream has: white space, an optional
// sign and the digits up to the first other character. No digit, or a
// number outside the type, fails the stream; an unsigned type takes a minus
// as the library does (-n is the type's 2^bits - n). The end of the input
// sets eof. The field changes only when the number was taken.
template <typename T>
bool take(std::istream& in, T& field) {
  if (!in.good()) {
    in.setstate(std::ios::failbit);
    return false;
  }
  std::streambuf* sb = in.rdbuf();
  int c = skipSpaces(sb);
  const bool negative = c == '-';
  if (c == '-' || c == '+') c = sb->snextc();
  const uint64_t limit = std::is_signed_v<T> && negative
                             ? static_cast<uint64_t>(std::numeric_limits<T>::max()) + 1
                             : static_cast<uint64_t>(std::numeric_limits<T>::max());
  uint64_t v = 0;
  bool digits = false, over = false;
  for (; c >= '0' && c <= '9'; c = sb->snextc()) {
    digits = true;
    v = v * 10 + static_cast<uint64_t>(c - '0');
    over = over || v > limit;
    if (over) v = limit;  // keeps the sum small; the number is refused anyway
  }
  std::ios::iostate state = c == kEnd ? std::ios::eofbit : std::ios::goodbit;
  if (!digits || over) state |= std::ios::failbit;
  if (state != std::ios::goodbit) in.setstate(state);
  if (!digits || over) return false;
  if constexpr (std::is_signed_v<T>)
    field = static_cast<T>(negative ? -static_cast<int64_t>(v) : static_cast<int64_t>(v));
  else
    field = static_cast<T>(negative ? 0 - v : v);
  return true;
}

// Any one non-blank character, as the extraction of a char takes it.
bool separator(std::istream& in) {
  if (!in.good()) {
    in.setstate(std::ios::failbit);
    return false;
  }
  std::streambuf* sb = in.rdbuf();
  if (skipSpaces(sb) == kEnd) {
    in.setstate(std::ios::eofbit | std::ios::failbit);
    return false;
  }
  sb->sbumpc();
  return true;
}

bool readDid(std::istream& in, TV_Did& d) {
  return take(in, d.node) && separator(in) && take(in, d.disk);
}

bool readFid(std::istream& in, TV_Fid& f) {
  return readDid(in, f.disk) && separator(in) && take(in, f.vol) && separator(in) &&
         take(in, f.store);
}

// Reads a text in place, without copying it into a string stream.
class TextBuf : public std::streambuf {
 public:
  TextBuf(const char* text, size_t n) {
    char* p = const_cast<char*>(text);  // only ever read
    setg(p, p, p + n);
  }
};

template <typename Id>
bool parseWhole(const char* text, size_t n, Id& id) {
  TextBuf buf(text, n);
  std::istream in(&buf);
  Id read = id;
  in >> read;
  if (in.fail()) return false;
  if (skipSpaces(&buf) != kEnd) return false;
  id = read;
  return true;
}

}  // namespace

void TV_Did::fromSwappedBytes(const void* p) {
  node = swapped16(bytes(p));
  disk = swapped16(bytes(p) + 2);
}

void TV_Fid::fromSwappedBytes(const void* p) {
  disk.fromSwappedBytes(p);
  vol = swapped16(bytes(p) + 4);
  store = swapped32(bytes(p) + 8);
}

int TV_Fid::formatText(char* buf) const {
  char* end = fidText(buf, *this);
  *end = '\0';
  return static_cast<int>(end - buf);
}

void TV_Oid::fromSwappedBytes(const void* p) {
  file.fromSwappedBytes(p);
  page = swapped32(bytes(p) + 12);
  slot = static_cast<int16_t>(swapped16(bytes(p) + 16));
}

int TV_Oid::formatText(char* buf) const {
  char* p = fidText(buf, file);
  *p++ = '.';
  p = number(p, page);
  *p++ = '.';
  p = number(p, slot);
  *p = '\0';
  return static_cast<int>(p - buf);
}

int TV_Oid::read(std::istream& in) {
  in >> *this;
  if (in.fail()) {
    ADTError e(adtINPUT_DATA_CORRUPT);
    e << ELoc(__FILE_NAME__, __LINE__) << "Failed to read TV_Oid";
    return adtINPUT_DATA_CORRUPT;
  }
  return 0;
}

int TV_Oid::write(std::ostream& out) const {
  out << *this;
  if (out.fail()) {
    ADTError e(adtWRITE_STREAM);
    e << ELoc(__FILE_NAME__, __LINE__) << "Failed to write TV_Oid";
    return adtWRITE_STREAM;
  }
  return 0;
}

// The text goes out in one piece, unaffected by the stream's number format.
std::ostream& operator<<(std::ostream& out, const TV_Did& d) {
  char buf[TV_Fid::kTextSize];
  return out.write(buf, didText(buf, d) - buf);
}

std::ostream& operator<<(std::ostream& out, const TV_Fid& f) {
  char buf[TV_Fid::kTextSize];
  return out.write(buf, f.formatText(buf));
}

std::ostream& operator<<(std::ostream& out, const TV_Oid& o) {
  char buf[TV_Oid::kTextSize];
  return out.write(buf, o.formatText(buf));
}

std::istream& operator>>(std::istream& in, TV_Did& d) {
  readDid(in, d);
  return in;
}

std::istream& operator>>(std::istream& in, TV_Fid& f) {
  readFid(in, f);
  return in;
}

std::istream& operator>>(std::istream& in, TV_Oid& o) {
  if (readFid(in, o.file) && separator(in) && take(in, o.page) && separator(in)) take(in, o.slot);
  return in;
}

bool parseIdText(const char* text, size_t n, TV_Fid& f) { return parseWhole(text, n, f); }
bool parseIdText(const char* text, size_t n, TV_Oid& o) { return parseWhole(text, n, o); }
