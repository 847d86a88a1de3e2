// String: an owned, always terminated text.
#include "owned_string.h"

#include <cctype>
#include <cstring>

namespace {

// Each String owns one heap buffer, and a new text is complete before the old buffer is freed.
// Constructors and assignments go through set(), while appending builds its own joined buffer.
char* copy_of(const char* s, std::size_t n) {
  char* p = new char[n + 1];
  std::memcpy(p, s, n);
  p[n] = '\0';
  return p;
}

}  // namespace

// During construction the virtual call reaches String::set, never an override; name is still null,
// so its delete[] does nothing.
String::String(const char* s) { set(s); }

String::String(const String& o) { set(o.name); }

String& String::operator=(const String& o) {
  if (this != &o) set(o.name);
  return *this;
}

String::~String() { delete[] name; }

String& String::operator=(const char* s) {
  set(s);
  return *this;
}

String& String::operator<<(const char* s) {
  if (s == nullptr || *s == '\0') return *this;
  const std::size_t have = name ? std::strlen(name) : 0;
  const std::size_t add = std::strlen(s);
  char* p = new char[have + add + 1];
  if (have) std::memcpy(p, name, have);
  // Copying add + 1 bytes brings the terminator along. The old text is freed only afterwards,
  // because s may point into it.
  std::memcpy(p + have, s, add + 1);
  delete[] name;
  name = p;
  return *this;
}

void String::set(const char* s) {
  // The copy is made before the old text goes, so set(own text) is safe.
  char* p = s ? copy_of(s, std::strlen(s)) : copy_of("", 0);
  delete[] name;
  name = p;
}

int String::Length() const { return name ? static_cast<int>(std::strlen(name)) : 0; }

char* String::Dup() const { return name ? copy_of(name, std::strlen(name)) : copy_of("", 0); }

String& String::ToUpper() {
  // The cast keeps bytes above 127 from reaching toupper as negative values.
  for (char* p = name; p && *p; ++p)
    *p = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
  return *this;
}
