// StringArray: entries, growth, and the text form with its parser.
//
// Parsing reads text from outside the process (messages, catalog rows), so
// it allocates only what the text backs: a count is refused when it exceeds
// the characters left after it (the slots then never outnumber the text's
// characters, while a short, damaged text still gives its count with null
// entries), and an entry's characters are read in pieces, never allocated
// from its length.
#include "string_array.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <streambuf>
#include <string>
#include <vector>

#include "w_base.h"

namespace {

char* copy_of(const char* s) {
  if (s == nullptr) return nullptr;
  const std::size_t n = std::strlen(s);
  char* p = new char[n + 1];
  std::memcpy(p, s, n + 1);
  return p;
}

// Reads a caller's text in place, with the seeking the parser uses to learn
// how much text is left.
class text_buf : public std::streambuf {
 public:
  text_buf(const char* p, std::size_t n) {
    // Never written through: this buffer only gets.
    char* b = const_cast<char*>(p);
    setg(b, b, b + n);
  }

 protected:
  pos_type seekoff(off_type off, std::ios::seekdir dir, std::ios::openmode which) override {
    if (!(which & std::ios::in)) return pos_type(off_type(-1));
    const off_type size = egptr() - eback();
    off_type at = off;
    if (dir == std::ios::cur) at += gptr() - eback();
    if (dir == std::ios::end) at += size;
    if (at < 0 || at > size) return pos_type(off_type(-1));
    setg(eback(), eback() + at, egptr());
    return pos_type(at);
  }
  pos_type seekpos(pos_type p, std::ios::openmode which) override {
    return seekoff(off_type(p), std::ios::beg, which);
  }
};

// "[digits]" at t: the number and the place after the bracket, or null for
// anything else (a sign, a blank, no digit, a value past INT32_MAX).
const char* bracketed(const char* t, int32_t& v) {
  if (*t != '[') return nullptr;
  ++t;
  int64_t n = 0;
  const char* first = t;
  for (; *t >= '0' && *t <= '9'; ++t) {
    n = n * 10 + (*t - '0');
    if (n > INT32_MAX) return nullptr;
  }
  if (t == first || *t != ']') return nullptr;
  v = static_cast<int32_t>(n);
  return t + 1;
}

// The characters left in the stream, or -1 when it cannot tell.
int64_t remaining_chars(std::istream& in) {
  std::streambuf* sb = in.rdbuf();
  if (sb == nullptr) return -1;
  const std::streampos here = sb->pubseekoff(0, std::ios::cur, std::ios::in);
  if (here == std::streampos(-1)) return -1;
  const std::streampos end = sb->pubseekoff(0, std::ios::end, std::ios::in);
  sb->pubseekpos(here, std::ios::in);
  if (end == std::streampos(-1)) return -1;
  return static_cast<int64_t>(end - here);
}

// An entry's characters: up to len of them, fewer when a NUL or the end of
// the text comes first. Read in pieces, so a length the text does not back
// allocates nothing beyond what is there.
char* read_entry(std::istream& in, int32_t len) {
  std::string got;
  char piece[4096];
  while (len > 0) {
    const std::streamsize want = std::min<std::streamsize>(len, sizeof piece - 1);
    in.get(piece, want + 1, '\0');
    const std::streamsize n = in.gcount();
    got.append(piece, static_cast<std::size_t>(n));
    len -= static_cast<int32_t>(n);
    if (n < want) break;
  }
  char* s = new char[got.size() + 1];
  std::memcpy(s, got.data(), got.size());
  s[got.size()] = '\0';
  return s;
}

}  // namespace

// --- CisoString ---

StringArray::CisoString::CisoString(const CisoString& o) : s(copy_of(o.s)) {}

StringArray::CisoString& StringArray::CisoString::operator=(const CisoString& o) {
  if (this != &o) *this = o.s;
  return *this;
}

StringArray::CisoString::~CisoString() { delete[] s; }

StringArray::CisoString& StringArray::CisoString::operator=(const char* t) {
  char* p = copy_of(t);
  delete[] s;
  s = p;
  return *this;
}

StringArray::CisoString& StringArray::CisoString::operator=(int v) {
  char text[16];
  std::snprintf(text, sizeof text, "%d", v);
  return *this = text;
}

void StringArray::CisoString::Give(char* t) {
  if (t == s) return;
  delete[] s;
  s = t;
}

void StringArray::CisoString::Set(const char* t, std::size_t n) {
  if (s == nullptr || std::strlen(s) < n) {
    char* p = new char[n + 1];
    delete[] s;
    s = p;
  }
  std::memcpy(s, t, n);
  s[n] = '\0';
}

bool StringArray::CisoString::operator==(const char* t) const {
  if (s == nullptr || t == nullptr) return s == t;
  return std::strcmp(s, t) == 0;
}

// --- StringArray ---

StringArray::StringArray(int32_t size, int32_t increment) {
  Init();
  allocIncrement = increment;
  SetSize(size);
}

StringArray::StringArray(const char* text) {
  Init();
  UnpackString(text);
}

StringArray::StringArray(const StringArray& o) {
  Init();
  UnpackString(o.Pack());
}

StringArray& StringArray::operator=(const StringArray& o) {
  if (this != &o) {
    Clear();
    UnpackString(o.Pack());
  }
  return *this;
}

StringArray::~StringArray() { Clear(); }

void StringArray::Init() {
  argc = 0;
  allocSize = 0;
  allocIncrement = 1;
  argv = nullptr;
  packedString = nullptr;
  packedRoom = 0;
}

void StringArray::Clear() {
  delete[] argv;
  delete[] packedString;
  argc = 0;
  allocSize = 0;
  argv = nullptr;
  packedString = nullptr;
  packedRoom = 0;
}

void StringArray::SetSize(int32_t n) {
  w_assert(n >= 0);
  if (n > allocSize) {
    const int32_t size = n + std::max<int32_t>(allocIncrement, 0);
    CisoString* slots = new CisoString[size];
    for (int32_t i = 0; i < std::min(argc, n); ++i) slots[i] = argv[i];
    delete[] argv;
    argv = slots;
    allocSize = size;
  }
  argc = n;
}

StringArray::CisoString& StringArray::operator[](int32_t i) const {
  w_assert(i >= 0 && i < argc);
  return argv[i];
}

StringArray& StringArray::operator<<(const char* s) {
  SetSize(argc + 1);
  argv[argc - 1] = s;
  return *this;
}

StringArray& StringArray::operator<<(int v) {
  SetSize(argc + 1);
  argv[argc - 1] = v;
  return *this;
}

const char* StringArray::Pack() const {
  // Sized first, then written into the buffer of the last Pack when it is
  // big enough: packing the same list again allocates nothing.
  auto digits = [](std::size_t v) {
    std::size_t d = 1;
    for (; v >= 10; v /= 10) ++d;
    return d;
  };
  std::size_t need = 2 + digits(static_cast<std::size_t>(argc)) + 1;
  for (int32_t i = 0; i < argc; ++i) {
    const char* e = argv[i].String();
    const std::size_t n = e == nullptr ? 0 : std::strlen(e);
    need += 2 + digits(n) + n;
  }
  if (packedString == nullptr || packedRoom < need) {
    char* buf = new char[need];
    delete[] packedString;
    packedString = buf;
    packedRoom = need;
  }
  char* out = packedString;
  char* const end = packedString + need;
  auto bracket = [&](std::size_t v) {
    *out++ = '[';
    out = std::to_chars(out, end, v).ptr;
    *out++ = ']';
  };
  bracket(static_cast<std::size_t>(argc));
  for (int32_t i = 0; i < argc; ++i) {
    const char* e = argv[i].String();
    const std::size_t n = e == nullptr ? 0 : std::strlen(e);
    bracket(n);
    if (n > 0) std::memcpy(out, e, n);
    out += n;
  }
  *out = '\0';
  return packedString;
}

void StringArray::Unpack(const char* text) {
  if (text != nullptr && UnpackPacked(text)) return;
  Clear();
  UnpackString(text);
}

namespace {

// Where the list in the packed form at text ends (first: after its count),
// or null when text does not begin with one whole list.
const char* packed_end(const char* text, int32_t& count, const char*& first) {
  first = bracketed(text, count);
  if (first == nullptr) return nullptr;
  const char* const end = first + std::strlen(first);
  const char* t = first;
  for (int32_t i = 0; i < count; ++i) {
    int32_t len = 0;
    t = bracketed(t, len);
    if (t == nullptr || len > end - t) return nullptr;
    t += len;
  }
  return t;
}

}  // namespace

bool StringArray::IsPacked(const char* text) {
  if (text == nullptr) return false;
  int32_t count = 0;
  const char* first = nullptr;
  const char* const end = packed_end(text, count, first);
  return end != nullptr && *end == '\0';
}

bool StringArray::UnpackPacked(const char* text) {
  // Checked whole before anything changes.
  int32_t count = 0;
  const char* first = nullptr;
  if (packed_end(text, count, first) == nullptr) return false;
  if (count > allocSize) {
    delete[] argv;
    argv = new CisoString[count];
    allocSize = count;
  }
  const char* t = first;
  for (int32_t i = 0; i < count; ++i) {
    int32_t len = 0;
    t = bracketed(t, len);
    if (len >= 1) {
      argv[i].Set(t, static_cast<std::size_t>(len));
      t += len;
    } else {
      argv[i].Give(nullptr);
    }
  }
  // Slots past the list hold nothing, as fresh ones do.
  for (int32_t i = std::max(count, 0); i < allocSize; ++i) argv[i].Give(nullptr);
  argc = std::max(count, 0);
  return true;
}

void StringArray::Unpack(std::istream& in) {
  Clear();
  UnpackString(in);
}

bool StringArray::operator==(const StringArray& o) const {
  if (this == &o) return true;
  // Two lists, two packed texts: neither Pack frees the other's.
  return std::strcmp(Pack(), o.Pack()) == 0;
}

void StringArray::UnpackString(const char* text) {
  if (text == nullptr) return;
  // Messages and rows carry the packed form: read it without a stream.
  if (UnpackPacked(text)) return;
  text_buf buf(text, std::strlen(text));
  std::istream in(&buf);
  UnpackString(in);
}

// Callers parse into an empty list (fresh or cleared): the slots made here
// are not counted in allocSize, so the next growing SetSize replaces them.
void StringArray::UnpackString(std::istream& in) {
  w_assert(argv == nullptr);
  char c = 0;
  if (!(in >> c) || c != '[') return;
  int32_t count = 0;
  if (!(in >> count) || !(in >> c) || c != ']' || count <= 0) {
    argc = 0;
    return;
  }
  // Checked before anything is made for the count: the characters left. A
  // stream that cannot say how much is left (a pipe) is checked after its
  // entries are read, against the characters they took (at least "[0]" and
  // the entry's own characters each).
  const int64_t room = remaining_chars(in);
  if (room >= 0 && count > room) {
    argc = 0;
    return;
  }
  std::vector<char*> entries;
  entries.reserve(room >= 0 ? static_cast<std::size_t>(count) : 0);
  int64_t read_chars = 0;
  for (int32_t i = 0; i < count && !in.eof(); ++i) {
    int32_t len = 0;
    if (!(in >> c) || c != '[' || !(in >> len) || !(in >> c) || c != ']') break;
    char* entry = len >= 1 ? read_entry(in, len) : nullptr;
    read_chars += 3 + (entry ? static_cast<int64_t>(std::strlen(entry)) : 0);
    entries.push_back(entry);
  }
  if (room < 0 && count > read_chars) {
    for (char* s : entries) delete[] s;
    argc = 0;
    return;
  }
  argv = new CisoString[count];
  argc = count;
  for (std::size_t i = 0; i < entries.size(); ++i) argv[i].Give(entries[i]);
}
