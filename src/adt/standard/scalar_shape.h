// What every value class of this library shares, fixed-width or not: the
// bracket around reading and writing a value's text, the display string, the
// print line, the type of another value, the arguments of a call, and the
// GETINTERNALSIZE answer. README.md states the shared shape these serve.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <typeinfo>

#include "adt_info.h"
#include "ascii_stream.h"
#include "base_adt.h"
#include "func_id.h"
#include "udf_input.h"
#include "w_base.h"

// Brackets the reading or writing of one value's text: names the value in
// the stream's error text unless an enclosing value already does, and keeps
// the nesting level (and with it the embedded string scheme) on every exit.
class TextBracket {
 public:
  TextBracket(AsciiStream& s, const char* suffix) : _s(s) {
    if (s.error_suffix() == nullptr) s.set_error_suffix(suffix);
    s.increment_nesting_level();
  }
  TextBracket(const TextBracket&) = delete;
  TextBracket& operator=(const TextBracket&) = delete;
  ~TextBracket() { _s.decrement_nesting_level(); }

 private:
  AsciiStream& _s;
};

// The n characters of text and a NUL into buf of len bytes. When they do not
// fit, nothing is written and adtPGSTR_BUF_OVERFLOW is recorded.
int putDisplayString(char* buf, int32_t len, const char* text, size_t n);

// The label, " : ", the text and a line end on standard output.
int printLine(const char* label, const char* text);

// A new default value of class C, for dupBaseType; running out of memory
// for a value stops the process.
template <class C>
baseAdt* newValue() {
  baseAdt* v = new (std::nothrow) C;
  w_assert_at(v != nullptr, "scalar_shape", __LINE__);
  return v;
}

// The six comparisons, as the relation a value is asked for.
enum class Relation { eq, ne, lt, le, gt, ge };

// b exchanged(r) a holds exactly when a r b does.
constexpr Relation exchanged(Relation r) {
  switch (r) {
    case Relation::lt:
      return Relation::gt;
    case Relation::le:
      return Relation::ge;
    case Relation::gt:
      return Relation::lt;
    case Relation::ge:
      return Relation::le;
    default:
      return r;
  }
}

// The type identifier a value reports.
inline AdtInfo::_AttrType typeOf(const baseAdt& v) { return v.myType().baseType(); }

// Whether v is a value of class C itself. Each type identifier of this
// library has one class (README rule 1), so this is the check of v's type,
// made without building a type descriptor; it comes before every cast.
template <class C>
bool isA(const baseAdt& v) {
  // The descriptors themselves are compared first: within one program they
  // are one object, and that answers without reading their names.
  const std::type_info& t = typeid(v);
  return &t == &typeid(C) || t == typeid(C);
}
inline bool sameClass(const baseAdt& a, const baseAdt& b) { return typeid(a) == typeid(b); }

// v as class C when it is a value of that class; else null.
template <class C>
C* asA(baseAdt* v) {
  return v != nullptr && isA<C>(*v) ? static_cast<C*>(v) : nullptr;
}
// Slot i of a call as class C; null when the slot is empty or holds another
// type.
template <class C>
C* argOf(const UdfInput& in, int i) {
  return asA<C>(in.arg(i));
}

// Records adtFAILURE for a call of f whose receiving value, arguments or
// result are missing or of other types than f takes (a plan from another
// process may carry any function number).
int wrongArguments(AdtInfo::FuncId f, const char* file, int line);
#define ADT_WRONG_ARGUMENTS(f) wrongArguments((f), __FILE_NAME__, __LINE__)

// GETINTERNALSIZE (_internal_size): self's getInternalSize into the REAL
// result; a failure of it is passed on.
int answerInternalSize(baseAdt& self, baseAdt* result);

// Reads value from text in the string scheme, the null word included (as a
// constructor from a STRING does); the reader's code, without a trace entry.
// A refused text the type did not explain itself is explained as "'<text>'
// is no <type>", with the reader's reason when it gave one.
int readValueFromText(const char* text, baseAdt& value);
