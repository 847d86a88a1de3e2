// The conversions of BigInt to and from doubles and to and from its
// big-endian stored bytes. Built with -ffp-contract=off: the double results
// are pinned and must not change with the compiler's choice of fused steps.
#include "big_int.h"

#include <cmath>

#include "w_endian.h"

template <typename Word, unsigned short Count>
double BigInt<Word, Count>::getFltValue() const {
  // Word by word, most significant first: above 2^53 this rounds at every
  // step, which is the result stored values and tests are pinned to.
  double sum = 0.0;
  for (int i = Count - 1; i >= 0; --i) sum = sum * 4294967296.0 + val[i];
  return sum;
}

template <typename Word, unsigned short Count>
void BigInt<Word, Count>::setFltValue(double d) {
  // Callers pass magnitudes. A negative number or a NaN has no unsigned words
  // at all (converting one to a word is undefined): domain error and zero.
  if (!(d >= 0.0)) {
    errflg = 33;
    setBits(0);
    return;
  }
  if (std::isinf(d)) {
    errflg = 33;
    setBits(0);
    return;
  }
  for (unsigned i = 0; i < Count; ++i) {
    val[i] = static_cast<Word>(std::fmod(d, 4294967296.0));
    d = d / 4294967296.0;
  }
  if (std::fabs(d) >= 1.0) errflg = 33;
}

template <typename Word, unsigned short Count>
void BigInt<Word, Count>::putBinary(unsigned short n, void* dst) const {
  w_assert(n >= 1 && n <= Count);
  auto* out = static_cast<unsigned char*>(dst);
  for (unsigned i = 0; i < n; ++i) w_be::store32(out + 4 * (n - 1 - i), val[i]);
  if (n < Count) {
    // The bytes above the written ones must all repeat the sign of the first
    // written byte, or the value does not fit the narrower integer.
    const int width = 32 * n;
    const __int128 narrowed = static_cast<__int128>(bits() << (128 - width)) >> (128 - width);
    if (narrowed != signedBits()) errflg = 34;
  }
}

template <typename Word, unsigned short Count>
void BigInt<Word, Count>::getBinary(unsigned short n, const void* src) {
  w_assert(n >= 1 && n <= Count);
  const auto* in = static_cast<const unsigned char*>(src);
  U128 v = 0;
  for (unsigned i = 0; i < n; ++i) v = v << 32 | w_be::load32(in + 4 * i);
  const int width = 32 * n;
  if (width < 128)
    v = static_cast<U128>(static_cast<__int128>(v << (128 - width)) >> (128 - width));
  setBits(v);
}

template class BigInt<uint32_t, 4>;
