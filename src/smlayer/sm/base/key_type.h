// The description of one component of an index key: its type letter, whether
// it has variable length, and its length in bytes; with the text form of a
// whole key ("u4", "b*1000", "i4u2b*20"). B+-tree key conversion (lexify.h)
// reads it to turn typed components into order-preserving bytes; the store
// directory keeps 20 of them per index (dir.h holds their stored form).
#pragma once

#include <cstdint>

#include "w_rc.h"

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
  // The longest component; longer texts are refused.
  static constexpr uint16_t max_length = 2000;

  char type = b;
  char variable = 0;    // nonzero: variable length (only a last byte string)
  uint16_t length = 0;  // bytes; the maximum when variable
  char compressed = 0;  // 1 for an upper-case letter
  char reserved = 0;

  constexpr key_type_s() = default;
  constexpr key_type_s(char t, char v, uint16_t l) : type(t), variable(v), length(l) {}

  // Parses a descriptor text into at most count components (text beyond
  // them is not read); count becomes the number parsed. Blanks may stand
  // before a letter and before a number, never before "*". Refused text
  // gives eBADKEYTYPESTR with count unchanged; kc is then partly written.
  // A lower-case letter leaves compressed as it was: pass cleared components.
  static w_rc_t parse_key_type(const char* text, uint32_t& count, key_type_s* kc);
  // Writes the text of count components into buf, NUL-terminated:
  // eBADKEYTYPESTR for a letter that is not one of the eight, eRECWONTFIT
  // when buflen bytes cannot hold it (buf then holds a cut, terminated text
  // when buflen > 0).
  static w_rc_t get_key_type(char* buf, int buflen, uint32_t count, const key_type_s* kc);
};
