// The description of one component of an index key: its type letter, whether
// it has variable length, and its length in bytes. B+-tree key conversion
// (lexify.h) reads it to turn typed components into order-preserving bytes.
#pragma once

#include <cstdint>

struct key_type_s {
  // Upper-case letters mark compressed components; the encoding treats both
  // cases alike.
  enum type_t : char {
    i = 'i',  // signed integer
    u = 'u',  // unsigned integer
    f = 'f',  // IEEE floating point
    b = 'b',  // byte string
    I = 'I',
    U = 'U',
    F = 'F',
    B = 'B',
  };

  char type = b;
  char variable = 0;    // nonzero: variable length (only a last byte string)
  uint16_t length = 0;  // bytes; the maximum when variable

  constexpr key_type_s() = default;
  constexpr key_type_s(char t, char v, uint16_t l) : type(t), variable(v), length(l) {}
};
