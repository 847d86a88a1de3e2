// Order-preserving key encoding and the stored form of B+-tree keys.

#include "lexify.h"

#include <cstring>

#include "w_base.h"
#include "w_error.h"

// Constructed during static initialization, so no static initializer in another source file may
// rely on its tables being filled. scramble_key and unscramble_key both convert through this one
// object.
const sortorder SortOrder;

// In each table, entry i is the machine position of the byte with significance rank i, rank 0
// being the most significant. A little-endian machine gets 3, 2, 1, 0 for four bytes, a big-endian
// one 0, 1, 2, 3.
sortorder::sortorder() {
  Ibyteorder(order_i8, 8);
  Ibyteorder(order_i4, 4);
  Ibyteorder(order_i2, 2);
  Ibyteorder(order_i1, 1);
  Fbyteorder(order_f4);
  Dbyteorder(order_f8);
}

// The value 1 has its only set bit in the least significant byte; finding that byte at the highest
// address means big-endian, where the table is the identity. Otherwise the table is a full
// reversal, for n = 2 the entries 1, 0.
void sortorder::Ibyteorder(int* table, int n) {
  const uint32_t one = 1;
  unsigned char b[4];
  std::memcpy(b, &one, 4);
  const bool big = b[3] == 1;
  for (int i = 0; i < n; ++i) table[i] = big ? i : n - 1 - i;
}

// The probes' bytes, most significant first, are 0x3F, 0x40, 0x41, ...: the
// byte at each machine position tells its significance rank.
void sortorder::Ibyteorder(int* table) {
  const uint32_t probe = 0x3F404142u;
  unsigned char b[4];
  std::memcpy(b, &probe, 4);
  for (int i = 0; i < 4; ++i) table[i] = b[i] - 0x3F;
}

// The pattern is an ordinary finite number, not a NaN, so passing it through a float keeps its
// bits. On a little-endian machine memory holds 42 41 40 3F, and subtracting 0x3F gives 3, 2, 1,
// 0.
void sortorder::Fbyteorder(int* table) {
  float probe;
  const uint32_t bits = 0x3F404142u;
  std::memcpy(&probe, &bits, 4);
  unsigned char b[4];
  std::memcpy(b, &probe, 4);
  for (int i = 0; i < 4; ++i) table[i] = b[i] - 0x3F;
}

void sortorder::Dbyteorder(int* table) {
  double probe;
  const uint64_t bits = 0x3F40414243444546ull;
  std::memcpy(&probe, &bits, 8);
  unsigned char b[8];
  std::memcpy(b, &probe, 8);
  for (int i = 0; i < 8; ++i) table[i] = b[i] - 0x3F;
}

// Picks the encoding from letter and length together. A number of an unsupported length, such as
// 3, becomes kt_nosuch, which lexify and unlexify answer with false; a byte string is kt_b at
// every length.
sortorder::keytype sortorder::convert(const key_type_s* kt) {
  const int len = kt->length;
  switch (kt->type) {
    case 'b':
    case 'B':
      return kt_b;
    case 'f':
    case 'F':
      return len == 4 ? kt_f4 : len == 8 ? kt_f8 : kt_nosuch;
    case 'i':
    case 'I':
    case 'u':
    case 'U': {
      const bool s = kt->type == 'i' || kt->type == 'I';
      switch (len) {
        case 1:
          return s ? kt_i1 : kt_u1;
        case 2:
          return s ? kt_i2 : kt_u2;
        case 4:
          return s ? kt_i4 : kt_u4;
        case 8:
          return s ? kt_i8 : kt_u8;
        default:
          return kt_nosuch;
      }
    }
    default:
      // The key-type parser makes no other letter.
      W_FATAL(fcNOTIMPLEMENTED);
  }
}

// The default stands for length 8 alone: lexify and unlexify come here only after convert has
// limited integers to 1, 2, 4 or 8 bytes.
const int* sortorder::_int_order(int len) const {
  switch (len) {
    case 1:
      return order_i1;
    case 2:
      return order_i2;
    case 4:
      return order_i4;
    default:
      return order_i8;
  }
}

// Writes the most significant byte first, so that a bytewise comparison orders the numbers.
// Flipping the sign bit puts negatives below the rest: as four bytes, -1 becomes 7F FF FF FF, 0
// becomes 80 00 00 00 and 1 becomes 80 00 00 01. src and dst must not overlap, since bytes are
// written while others are still to be read.
void sortorder::int_lexify(const void* src, bool is_signed, int len, void* dst, const int* order) {
  const auto* s = static_cast<const unsigned char*>(src);
  auto* d = static_cast<unsigned char*>(dst);
  for (int i = 0; i < len; ++i) d[i] = s[order[i]];
  if (is_signed) d[0] ^= 0x80;
}

// The table that encoded also decodes, because identity and full reversal are their own inverses.
// The sign bit is flipped back before reordering, while its byte is still first. len must not
// exceed the 8 bytes of tmp.
void sortorder::int_unlexify(const void* src, bool is_signed, int len, void* dst,
                             const int* order) {
  unsigned char tmp[8];
  std::memcpy(tmp, src, len);
  if (is_signed) tmp[0] ^= 0x80;
  auto* d = static_cast<unsigned char*>(dst);
  for (int i = 0; i < len; ++i) d[i] = tmp[order[i]];
}

// A negative number (sign bit set) has every bit inverted, so larger
// magnitudes order lower; a positive one only its sign bit, so it orders
// above every negative one. NaNs and the zeros are not special.
void sortorder::float_lexify(float f, void* dst, const int* order) {
  unsigned char m[4];
  std::memcpy(m, &f, 4);
  unsigned char d[4];
  for (int i = 0; i < 4; ++i) d[i] = m[order[i]];
  uint32_t w;
  std::memcpy(&w, d, 4);
  // Inverting all 32 bits gives the same bytes in either machine order, so the word may be loaded
  // from the reordered bytes without care for endianness.
  w ^= (d[0] & 0x80) ? 0xFFFFFFFFu : 0;
  std::memcpy(d, &w, 4);
  // Tests the sign in the original bytes: d[0] of a negative number is already inverted here and
  // would look positive. -2.0 (C0000000) becomes 3FFFFFFF, -1.0 (BF800000) becomes 407FFFFF and
  // 1.0 (3F800000) becomes BF800000, in ascending order.
  if (!(m[order[0]] & 0x80)) d[0] ^= 0x80;
  std::memcpy(dst, d, 4);
}

void sortorder::float_unlexify(const void* src, const int* order, float* out) {
  unsigned char t[4];
  std::memcpy(t, src, 4);
  // In the encoded form a set top bit means the number was positive, the reverse of IEEE. 407FFFFF
  // has it clear, so all its bits are inverted back to BF800000, which is -1.0.
  if (t[0] & 0x80) {
    t[0] ^= 0x80;
  } else {
    for (unsigned char& c : t) c = static_cast<unsigned char>(~c);
  }
  unsigned char m[4];
  for (int i = 0; i < 4; ++i) m[i] = t[order[i]];
  std::memcpy(out, m, 4);
}

void sortorder::dbl_lexify(double v, void* dst, const int* order) {
  unsigned char m[8];
  std::memcpy(m, &v, 8);
  unsigned char d[8];
  for (int i = 0; i < 8; ++i) d[i] = m[order[i]];
  // The same rule as float_lexify over eight bytes. One test with two branches suffices, since
  // d[0] is read before either branch changes it.
  if (d[0] & 0x80) {
    for (unsigned char& c : d) c = static_cast<unsigned char>(~c);
  } else {
    d[0] ^= 0x80;
  }
  std::memcpy(dst, d, 8);
}

void sortorder::dbl_unlexify(const void* src, const int* order, double* out) {
  unsigned char t[8];
  std::memcpy(t, src, 8);
  if (t[0] & 0x80) {
    t[0] ^= 0x80;
  } else {
    for (unsigned char& c : t) c = static_cast<unsigned char>(~c);
  }
  unsigned char m[8];
  for (int i = 0; i < 8; ++i) m[i] = t[order[i]];
  std::memcpy(out, m, 8);
}

// Returns false without touching dst when the component cannot be converted by itself; the caller
// must then copy the bytes. Values are read bytewise or through memcpy, so src needs no alignment
// here.
bool sortorder::lexify(const key_type_s* kt, const void* src, void* dst) const {
  const keytype k = convert(kt);
  switch (k) {
    case kt_i1:
    case kt_i2:
    case kt_i4:
    case kt_i8:
    case kt_u1:
    case kt_u2:
    case kt_u4:
    case kt_u8: {
      const bool s = k == kt_i1 || k == kt_i2 || k == kt_i4 || k == kt_i8;
      int_lexify(src, s, kt->length, dst, _int_order(kt->length));
      return true;
    }
    case kt_f4: {
      float f;
      std::memcpy(&f, src, 4);
      float_lexify(f, dst, order_f4);
      return true;
    }
    case kt_f8: {
      double d;
      std::memcpy(&d, src, 8);
      dbl_lexify(d, dst, order_f8);
      return true;
    }
    case kt_b:
      // The length of a variable string is only its maximum; how many bytes are really there is
      // known to the caller alone.
      if (kt->variable) return false;
      if (kt->length) std::memcpy(dst, src, kt->length);
      return true;
    default:
      return false;
  }
}

// Inverse of lexify, with the same cases returning false, so both directions stop converting at
// the same component.
bool sortorder::unlexify(const key_type_s* kt, const void* src, void* dst) const {
  const keytype k = convert(kt);
  switch (k) {
    case kt_i1:
    case kt_i2:
    case kt_i4:
    case kt_i8:
    case kt_u1:
    case kt_u2:
    case kt_u4:
    case kt_u8: {
      const bool s = k == kt_i1 || k == kt_i2 || k == kt_i4 || k == kt_i8;
      int_unlexify(src, s, kt->length, dst, _int_order(kt->length));
      return true;
    }
    case kt_f4: {
      float f;
      float_unlexify(src, order_f4, &f);
      std::memcpy(dst, &f, 4);
      return true;
    }
    case kt_f8: {
      double d;
      dbl_unlexify(src, order_f8, &d);
      std::memcpy(dst, &d, 8);
      return true;
    }
    case kt_b:
      if (kt->variable) return false;
      if (kt->length) std::memcpy(dst, src, kt->length);
      return true;
    default:
      return false;
  }
}

namespace {

// Looks at the letter only: a number of unsupported length still counts as numeric here, although
// lexify refuses it.
bool is_numeric(const key_type_s& k) {
  switch (k.type) {
    case 'i':
    case 'I':
    case 'u':
    case 'U':
    case 'f':
    case 'F':
      return true;
    default:
      return false;
  }
}

bool any_numeric(int nkc, const key_type_s* kc) {
  for (int i = 0; i < nkc; ++i) {
    if (is_numeric(kc[i])) return true;
  }
  return false;
}

// Reads the pieces of a constant vector.
class cvec_pieces : public cvec_t {
 public:
  // The vector must have at least one piece; contiguous asks only when the count is 1.
  static const vec_pair_t& first(const cvec_t& v) { return _pieces(v)[0]; }
  static bool is_zero(const vec_pair_t& p) { return _is_zero_piece(p); }
};

// The key's bytes in one piece: in place when it has one piece of real
// bytes, else copied into the area's flat buffer. Precondition: the key fits
// the buffer.
const char* contiguous(const cvec_t& key, key_area_t& area) {
  if (key.count() == 1) {
    const vec_pair_t& p = cvec_pieces::first(key);
    if (!cvec_pieces::is_zero(p)) return reinterpret_cast<const char*>(p.ptr);
  }
  key.copy_to(area.flat, key.size());
  return area.flat;
}

}  // namespace

// On return out points to key itself or to area.vec, so both must outlive its use, and another
// call with the same area overwrites the result. On a little-endian machine, a 4-byte signed 7
// followed by the variable string "ab" goes from 07 00 00 00 61 62 to 80 00 00 07 61 62.
w_rc_t scramble_key(const cvec_t*& out, const cvec_t& key, int nkc, const key_type_s* kc,
                    key_area_t& area) {
  if (key.is_pos_inf() || key.is_neg_inf() || key.size() == 0) {
    out = &key;
    return RCOK;
  }
  cvec_t& v = area.vec;
  v.reset();
  out = &v;
  if (!any_numeric(nkc, kc)) {
    v.put(key);
    return RCOK;
  }
  const size_t total = key.size();
  // Must precede contiguous, which copies the whole key without checking that it fits.
  if (total > static_cast<size_t>(key_area_t::size)) return RC(eBADKEY);
  const char* src = contiguous(key, area);
  char* dst = area.buf;
  size_t left = total;
  for (int i = 0; i < nkc; ++i) {
    const key_type_s& k = kc[i];
    if (!k.variable || is_numeric(k)) {
      // Compared before subtracting, since left is unsigned and would wrap.
      if (left < k.length) return RC(eBADKEY);
      left -= k.length;
      // Kept from machines that load numbers only from aligned addresses.
      if (is_numeric(k) && k.length <= 4 && k.length != 0 &&
          reinterpret_cast<uintptr_t>(src) % k.length != 0) {
        // With a key starting at a multiple of 4, a 4-byte integer after a 2-byte string lies at
        // offset 2 and ends here.
        return RC(eALIGNPARM);
      }
    }
    if (!SortOrder.lexify(&k, src, dst)) {
      // A component that lexify refuses takes the whole rest of the key unchanged, and later
      // components are not looked at.
      const size_t rest = total - static_cast<size_t>(dst - area.buf);
      std::memcpy(dst, src, rest);
      dst += rest;
      break;
    }
    src += k.length;
    dst += k.length;
  }
  // Bytes beyond the described components are kept as they are.
  const size_t done = static_cast<size_t>(dst - area.buf);
  if (done < total) std::memcpy(dst, src, total - done);
  v.put(area.buf, total);
  return RCOK;
}

w_rc_t unscramble_key(const cvec_t*& out, const cvec_t& key, int nkc, const key_type_s* kc,
                      key_area_t& area) {
  cvec_t& v = area.vec;
  v.reset();
  out = &v;
  if (!any_numeric(nkc, kc)) {
    v.put(key);
    return RCOK;
  }
  const size_t total = key.size();
  if (total == 0) return RCOK;
  if (total > static_cast<size_t>(key_area_t::size)) return RC(eBADKEY);
  const char* src = contiguous(key, area);
  char* dst = area.buf;
  for (int i = 0; i < nkc; ++i) {
    const key_type_s& k = kc[i];
    // src and dst advance in step, so this is the offset of the component in both the stored and
    // the decoded key.
    const size_t done = static_cast<size_t>(dst - area.buf);
    // A stored key is as long as its fixed components: a shorter one was
    // not made by scramble_key.
    if ((!k.variable || is_numeric(k)) && done + k.length > total) return RC(eBADKEY);
    if (is_numeric(k) && k.length != 0) {
      const uintptr_t a = reinterpret_cast<uintptr_t>(src);
      // An 8-byte number needs only a multiple of 4; shorter ones need a multiple of their own
      // length.
      const unsigned need = k.length >= 8 ? 4 : k.length;
      if (a % need != 0) return RC(eALIGNPARM);
    }
    if (!SortOrder.unlexify(&k, src, dst)) {
      std::memcpy(dst, src, total - done);
      dst += total - done;
      break;
    }
    src += k.length;
    dst += k.length;
  }
  const size_t done = static_cast<size_t>(dst - area.buf);
  if (done < total) std::memcpy(dst, src, total - done);
  v.put(area.buf, total);
  return RCOK;
}
