// Order-preserving key encoding and the stored form of B+-tree keys.

#include "btree/lexify.h"

#include <cstring>

#include "w_base.h"
#include "w_error.h"

const sortorder SortOrder;

sortorder::sortorder() {
  Ibyteorder(order_i8, 8);
  Ibyteorder(order_i4, 4);
  Ibyteorder(order_i2, 2);
  Ibyteorder(order_i1, 1);
  Fbyteorder(order_f4);
  Dbyteorder(order_f8);
}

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

void sortorder::int_lexify(const void* src, bool is_signed, int len, void* dst, const int* order) {
  const auto* s = static_cast<const unsigned char*>(src);
  auto* d = static_cast<unsigned char*>(dst);
  for (int i = 0; i < len; ++i) d[i] = s[order[i]];
  if (is_signed) d[0] ^= 0x80;
}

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
  w ^= (d[0] & 0x80) ? 0xFFFFFFFFu : 0;
  std::memcpy(d, &w, 4);
  if (!(m[order[0]] & 0x80)) d[0] ^= 0x80;
  std::memcpy(dst, d, 4);
}

void sortorder::float_unlexify(const void* src, const int* order, float* out) {
  unsigned char t[4];
  std::memcpy(t, src, 4);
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
      if (kt->variable) return false;
      if (kt->length) std::memmove(dst, src, kt->length);
      return true;
    default:
      return false;
  }
}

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
      if (kt->length) std::memmove(dst, src, kt->length);
      return true;
    default:
      return false;
  }
}

namespace {

bool is_numeric(const key_type_s& k) { return is_numeric_key_type(k.type); }

bool any_numeric(int nkc, const key_type_s* kc) {
  for (int i = 0; i < nkc; ++i) {
    if (is_numeric(kc[i])) return true;
  }
  return false;
}

// Reads the pieces of a constant vector.
class cvec_pieces : public cvec_t {
 public:
  static const vec_pair_t& first(const cvec_t& v) { return _pieces(v)[0]; }
  static bool is_zero(const vec_pair_t& p) { return _is_zero_piece(p); }
};

// The key's bytes in one piece: in place when it has one piece of real
// bytes, else copied into buf (then converted there, component by
// component through a small copy). Precondition: the key fits buf.
const unsigned char* contiguous(const cvec_t& key, char* buf, bool& in_buf) {
  if (key.count() == 1) {
    const vec_pair_t& p = cvec_pieces::first(key);
    if (!cvec_pieces::is_zero(p)) {
      in_buf = false;
      return p.ptr;
    }
  }
  key.copy_to(buf, key.size());
  in_buf = true;
  return reinterpret_cast<const unsigned char*>(buf);
}

// Address alignment of a component: in the caller's memory its real
// address; inside buf its offset, buf standing for an aligned buffer.
bool misaligned(const unsigned char* src, const unsigned char* base, bool in_buf, unsigned need) {
  const uintptr_t a =
      in_buf ? static_cast<uintptr_t>(src - base) : reinterpret_cast<uintptr_t>(src);
  return a % need != 0;
}

using convert_fn = bool (sortorder::*)(const key_type_s*, const void*, void*) const;

// Converts the components of a contiguous key of total bytes into buf.
w_rc_t convert_key(const unsigned char* src, bool in_buf, size_t total, int nkc,
                   const key_type_s* kc, char* buf, convert_fn fn, bool encoding) {
  const unsigned char* const base = src;
  char* dst = buf;
  size_t done = 0;
  for (int i = 0; i < nkc; ++i) {
    const key_type_s& k = kc[i];
    const bool num = is_numeric(k);
    if (!k.variable || num) {
      if (done + k.length > total) return RC(eBADKEY);
      if (num && k.length != 0) {
        // Kept from machines that load numbers only from aligned addresses:
        // encoding checks components of up to 4 bytes, decoding 8-byte
        // ones at a multiple of 4.
        const unsigned need = k.length >= 8 ? 4 : k.length;
        if ((encoding ? k.length <= 4 : true) && misaligned(src, base, in_buf, need)) {
          return RC(eALIGNPARM);
        }
      }
    }
    // In buf the source is the destination: convert through a copy.
    unsigned char tmp[8];
    const void* from = src;
    if (in_buf && num && k.length <= sizeof tmp) {
      std::memcpy(tmp, src, k.length);
      from = tmp;
    }
    if (!(SortOrder.*fn)(&k, from, dst)) break;
    src += k.length;
    dst += k.length;
    done += k.length;
  }
  // A variable last component and bytes beyond the described components
  // are kept as they are.
  if (done < total && !(in_buf && src == reinterpret_cast<const unsigned char*>(dst))) {
    std::memmove(dst, src, total - done);
  }
  return RCOK;
}

}  // namespace

w_rc_t scramble_key(const cvec_t*& out, const cvec_t& key, int nkc, const key_type_s* kc, char* buf,
                    int bufsz, cvec_t& vec) {
  if (key.is_pos_inf() || key.is_neg_inf() || key.size() == 0) {
    out = &key;
    return RCOK;
  }
  vec.reset();
  out = &vec;
  if (!any_numeric(nkc, kc)) {
    vec.put(key);
    return RCOK;
  }
  const size_t total = key.size();
  if (total > static_cast<size_t>(bufsz)) return RC(eBADKEY);
  bool in_buf;
  const unsigned char* src = contiguous(key, buf, in_buf);
  W_DO(convert_key(src, in_buf, total, nkc, kc, buf, &sortorder::lexify, true));
  vec.put(buf, total);
  return RCOK;
}

w_rc_t unscramble_key(const cvec_t*& out, const cvec_t& key, int nkc, const key_type_s* kc,
                      char* buf, int bufsz, cvec_t& vec) {
  vec.reset();
  out = &vec;
  if (!any_numeric(nkc, kc)) {
    vec.put(key);
    return RCOK;
  }
  const size_t total = key.size();
  if (total == 0) return RCOK;
  if (total > static_cast<size_t>(bufsz)) return RC(eBADKEY);
  bool in_buf;
  const unsigned char* src = contiguous(key, buf, in_buf);
  W_DO(convert_key(src, in_buf, total, nkc, kc, buf, &sortorder::unlexify, false));
  vec.put(buf, total);
  return RCOK;
}

