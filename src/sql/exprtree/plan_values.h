// The numbers, types and literal values of plan text, which the readers and
// writers of predicates on both sides (the optimizer's trees and the
// execution side's predicate trees) share, so that both take and write
// exactly the same notation.
#pragma once

#include <cstddef>
#include <istream>
#include <ostream>
#include <string>

#include "adt_info.h"

class baseAdt;

// Reads a decimal number as the stream's integer extraction does (white
// space, an optional sign, digits up to the first character that is not one,
// which stays), in the C locale whatever the stream's. No digit, or a number
// outside long: false, with the stream failed.
bool readPlanNumber(std::istream& in, long& value);
// A number in decimal, in the C locale whatever the stream's.
void writePlanNumber(std::ostream& out, long value);

// A type in text form as one token: bare when the tokenizer takes it back
// whole as it stands, else quoted as plan tokens are (a text too long for a
// token is refused with 22).
int writePlanType(std::ostream& out, const AdtInfo::AttrType& type);

// Skips white space (as plan tokens do) and reads a literal's value text,
// in single quotes, into text (emptied first). 0; data-type error 5 when the next character is no
// single quote or the text holds a zero byte; internal error 23 when the end
// cuts the text off. Errors are recorded and traced.
int readLiteralText(std::istream& in, std::string& text);
// Skips white space as readLiteralText does and takes a literal whose
// quoted text lies whole in the stream's buffer, the byte after its closing
// quote included, and holds nothing to decode (no backslash, doubled quote
// or zero byte): true, with text pointing at its n characters in the buffer
// (valid until in is read again), the stream's state unchanged. Otherwise
// false with only the white space taken: readLiteralText reads the literal.
bool takePlainLiteral(std::istream& in, const char*& text, std::size_t& n);
// Reads text into value in the tarv_string scheme ("__NULL__" is a null
// value); the text holds the value alone (anything after it is data-type
// error 5). 0 or the data-type error, recorded and traced.
int readValueText(const std::string& text, baseAdt& value);
// Writes the value's text in the tarv_string scheme, always single-quoted
// with escapes, '$' as "\044" (the plan reader's definitions never reach
// into a value). The value's failure is returned traced; a text holding a
// zero byte, which the quotes cannot carry, is internal error 23.
int writeValueText(std::ostream& out, baseAdt& value);
