// Order-preserving key encoding: typed key components (integers, floats,
// fixed byte strings) turned into byte strings whose unsigned byte-wise order
// is the values' order, most significant byte first on any machine; and the
// stored form of a whole B+-tree key built from it.
#pragma once

#include <cstdint>

#include "base/key_type.h"
#include "base/sm_errors.h"
#include "vec_t.h"
#include "w_rc.h"

class sortorder {
 public:
  enum keytype {
    kt_nosuch = 0,
    kt_i1 = 1,
    kt_u1 = 2,
    kt_i2 = 3,
    kt_u2 = 4,
    kt_i4 = 5,
    kt_u4 = 6,
    kt_i8 = 7,
    kt_u8 = 8,
    kt_f4 = 9,
    kt_f8 = 10,
    kt_b = 11,
    kt_spatial = 12,
  };

  sortorder();

  // Entry i of a table is the significance rank (0 = most significant) of
  // the byte the machine keeps at position i of a value of that type. Every
  // table is either the identity or its reversal, so it is its own inverse
  // and serves both directions.
  int order_i1[1];
  int order_i2[2];
  int order_i4[4];
  int order_i8[8];
  int order_f4[4];
  int order_f8[8];

  static void Ibyteorder(int* table, int n);
  static void Ibyteorder(int* table);
  static void Fbyteorder(int* table);
  static void Dbyteorder(int* table);

  // A letter outside i, u, f, b (either case) is a programming error and
  // stops the process.
  static keytype convert(const key_type_s* kt);

  // False, writing nothing, when the component has no encoding (a
  // variable-length byte string, a width without one): the caller then
  // copies the remaining key bytes as they are.
  bool lexify(const key_type_s* kt, const void* src, void* dst) const;
  bool unlexify(const key_type_s* kt, const void* src, void* dst) const;

  static void int_lexify(const void* src, bool is_signed, int len, void* dst, const int* order);
  static void int_unlexify(const void* src, bool is_signed, int len, void* dst, const int* order);
  static void float_lexify(float f, void* dst, const int* order);
  static void float_unlexify(const void* src, const int* order, float* out);
  static void dbl_lexify(double d, void* dst, const int* order);
  static void dbl_unlexify(const void* src, const int* order, double* out);

 private:
  const int* _int_order(int len) const;
};

// Built during static initialisation; read-only afterwards.
extern const sortorder SortOrder;

// The stored form of a B+-tree key of nkc components described by kc,
// converted into buf (bufsz bytes) and described by vec; it stays valid
// until buf and vec are used again. The infinities and the empty key are
// their own stored form; a key with no numeric component is stored as it is
// (out describes the caller's bytes). eBADKEY when the key is shorter than
// its fixed components or longer than buf, eALIGNPARM for a numeric
// component of at most 4 bytes that does not start at a multiple of its
// length (a key of several pieces is first made contiguous in buf).
w_rc_t scramble_key(const cvec_t*& out, const cvec_t& key, int nkc, const key_type_s* kc, char* buf,
                    int bufsz, cvec_t& vec);
// The caller's form of a stored key; always described by vec.
w_rc_t unscramble_key(const cvec_t*& out, const cvec_t& key, int nkc, const key_type_s* kc,
                      char* buf, int bufsz, cvec_t& vec);
// The numeric component types, whose stored bytes are converted.
inline bool is_numeric_key_type(int type) {
  switch (type) {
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
// Whether a key of these components is stored as the caller gives it (no
// component is numeric), so that its stored bytes need no conversion back.
inline bool key_stored_as_is(int nkc, const key_type_s* kc) {
  for (int i = 0; i < nkc; ++i) {
    if (is_numeric_key_type(kc[i].type)) return false;
  }
  return true;
}
