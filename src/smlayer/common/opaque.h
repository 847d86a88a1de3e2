// Length-prefixed byte strings of a fixed capacity N, carried inside log
// records and inter-node messages as 4 + N bytes, the length first. The
// length word is kept in host order; hton() and ntoh() convert it in place
// around sending and receiving.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <ostream>

#include "w_base.h"
#include "w_endian.h"

// Packed, because a quantity may lie at any address inside a message: the
// compiler then reads and writes _length byte-safely wherever it lies.
// Invariant kept by every operation here: _length <= N. A length received
// from elsewhere may break it, so everything that reads the content stops
// at N bytes.
template <uint32_t N>
class __attribute__((packed)) opaque_quantity {
 public:
  static constexpr uint32_t capacity = N;

  // Length 0; the content is left as it was.
  opaque_quantity() : _length(0) {}
  // The characters of s and its terminating zero byte; length excludes the
  // zero byte. s must have fewer than N characters.
  opaque_quantity(const char* s) { *this = s; }
  // All 4 + N bytes.
  opaque_quantity(const opaque_quantity&) = default;

  opaque_quantity& operator=(const char* s) {
    const size_t n = std::strlen(s);
    w_assert(n < N);
    std::memcpy(_opaque, s, n + 1);
    _length = static_cast<uint32_t>(n);
    return *this;
  }
  // The length, then that many content bytes (never more than N).
  opaque_quantity& operator=(const opaque_quantity& o) {
    const uint32_t n = o._length;
    _length = n;
    std::memmove(_opaque, o._opaque, std::min(n, N));
    return *this;
  }

  uint32_t length() const { return _length; }
  uint32_t set_length(uint32_t n) {
    _length = n;
    return n;
  }
  uint32_t wholelength() const { return _length + 4; }
  unsigned char* data_at_offset(uint32_t i) { return _opaque + i; }
  const unsigned char* data_at_offset(uint32_t i) const { return _opaque + i; }

  void clear() { _length = 0; }
  void zero() {
    _length = 0;
    std::memset(_opaque, 0, N);
  }

  // Copies n bytes behind the current content. The result must fit in N.
  opaque_quantity& append(const void* p, uint32_t n) {
    const uint32_t len = _length;
    w_assert(len <= N && n <= N - len);
    std::memcpy(_opaque + len, p, n);
    _length = len + n;
    return *this;
  }
  // Appends the characters of s and its terminating zero byte.
  opaque_quantity& operator+=(const char* s) {
    const size_t n = std::strlen(s) + 1;
    w_assert(n <= N);
    return append(s, static_cast<uint32_t>(n));
  }
  opaque_quantity& operator-=(uint32_t n) {
    const uint32_t len = _length;
    w_assert(n <= len);
    _length = len - n;
    return *this;
  }

  bool is_aligned() const { return w_base_t::is_aligned(this); }
  // The length word to and from network order; no-ops on a big-endian host.
  // _length lies at offset 0.
  void hton() {
    const uint32_t n = _length;
    w_be::store32(this, n);
  }
  void ntoh() { _length = w_be::load32(this); }

  // "opaque[len]", "[TRUNC TO LEN=N!!]" when len exceeds N, then the
  // content in double quotes, bytes outside 0x20..0x7E as \xHH.
  std::ostream& print(std::ostream& os) const {
    const uint32_t len = _length;
    os << "opaque[" << len << "]";
    if (len > N) os << "[TRUNC TO LEN=" << N << "!!]";
    os << '"';
    static const char hex[] = "0123456789ABCDEF";
    for (uint32_t i = 0, n = std::min(len, N); i < n; ++i) {
      const unsigned char b = _opaque[i];
      if (b >= 0x20 && b <= 0x7E) {
        os << static_cast<char>(b);
      } else {
        const char esc[4] = {'\\', 'x', hex[b >> 4], hex[b & 0xF]};
        os.write(esc, 4);
      }
    }
    return os << '"';
  }

 private:
  uint32_t _length;
  unsigned char _opaque[N];
};

// Bucket hash: exclusive-or of the content bytes, an 8-bit value.
template <uint32_t N>
uint32_t hash(const opaque_quantity<N>& q) {
  unsigned char h = 0;
  const unsigned char* p = q.data_at_offset(0);
  for (uint32_t i = 0, n = std::min(q.length(), N); i < n; ++i) h ^= p[i];
  return h;
}

// Equal when the lengths and the meaningful bytes are equal.
template <uint32_t N>
bool operator==(const opaque_quantity<N>& a, const opaque_quantity<N>& b) {
  const uint32_t n = a.length();
  return n == b.length() && n <= N && std::memcmp(a.data_at_offset(0), b.data_at_offset(0), n) == 0;
}
