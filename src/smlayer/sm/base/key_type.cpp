// The text form of key-type descriptors: the parser that index creation and
// the logical-id manager run on descriptor texts, and the printer that gives
// an index's descriptor back.
#include "base/key_type.h"

#include <cstdio>

#include "base/sm_errors.h"

namespace {

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Reads the descriptor text as a stream of characters: the letter and number
// readers skip blanks, the "*" test does not.
class key_text_in {
 public:
  explicit key_text_in(const char* p) : _p(p) {}

  // False at the end of the text.
  bool letter(char& c) {
    _skip();
    if (*_p == '\0') return false;
    c = *_p++;
    return true;
  }
  bool next_is(char c) const { return *_p == c; }
  void take() { ++_p; }
  // An unsigned decimal within 16 bits; false when there is none.
  bool number(uint16_t& out) {
    _skip();
    if (*_p < '0' || *_p > '9') return false;
    uint32_t v = 0;
    while (*_p >= '0' && *_p <= '9') {
      v = v * 10 + static_cast<uint32_t>(*_p++ - '0');
      if (v > UINT16_MAX) return false;
    }
    out = static_cast<uint16_t>(v);
    return true;
  }

 private:
  void _skip() {
    while (is_blank(*_p)) ++_p;
  }
  const char* _p;
};

bool int_length(uint16_t n) { return n == 1 || n == 2 || n == 4 || n == 8; }

}  // namespace

w_rc_t key_type_s::parse_key_type(const char* text, uint32_t& count, key_type_s* kc) {
  key_text_in in(text ? text : "");
  uint32_t n = 0;
  while (n < count) {
    key_type_s& k = kc[n];
    k.variable = 0;
    if (!in.letter(k.type)) break;
    if (in.next_is('*')) {
      k.variable = '*';
      in.take();
    }
    if (!in.number(k.length) || k.length > max_length) return RC(eBADKEYTYPESTR);
    switch (k.type) {
      case B:
        k.compressed = 1;
        [[fallthrough]];
      case b:
        break;
      case F:
        k.compressed = 1;
        [[fallthrough]];
      case f:
        if (k.variable || (k.length != 4 && k.length != 8)) return RC(eBADKEYTYPESTR);
        break;
      case I:
      case U:
        k.compressed = 1;
        [[fallthrough]];
      case i:
      case u:
        if (k.variable || !int_length(k.length)) return RC(eBADKEYTYPESTR);
        break;
      default:
        return RC(eBADKEYTYPESTR);
    }
    ++n;
  }
  for (uint32_t j = 0; j + 1 < n; ++j) {
    if (kc[j].variable) return RC(eBADKEYTYPESTR);
  }
  count = n;
  return RCOK;
}

w_rc_t key_type_s::get_key_type(char* buf, int buflen, uint32_t count, const key_type_s* kc) {
  int used = 0;
  bool overflow = buflen <= 0;
  // Appends while there is room for the text and its NUL.
  auto put = [&](const char* s) {
    for (; *s && !overflow; ++s) {
      if (used + 1 >= buflen) {
        overflow = true;
        break;
      }
      buf[used++] = *s;
    }
  };
  for (uint32_t j = 0; j < count && !overflow; ++j) {
    switch (kc[j].type) {
      case i:
      case u:
      case f:
      case b:
      case I:
      case U:
      case F:
      case B:
        break;
      default:
        if (buflen > 0) buf[used] = '\0';
        return RC(eBADKEYTYPESTR);
    }
    char part[16];
    std::snprintf(part, sizeof part, "%c%s%u", kc[j].type, kc[j].variable ? "*" : "",
                  static_cast<unsigned>(kc[j].length));
    put(part);
  }
  if (buflen > 0) buf[used] = '\0';
  if (overflow) return RC(eRECWONTFIT);
  return RCOK;
}
