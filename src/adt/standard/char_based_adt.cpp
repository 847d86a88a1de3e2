// The string functions of every character type, over its streams: case
// mapping, the trims, POSITION, SUBSTRING, CONCAT, the collation and the
// dispatcher of a call frame's string functions.
#include "char_based_adt.h"

#include <algorithm>
#include <cstdint>

#include "bool_adt.h"
#include "collation.h"
#include "integer_adt.h"
#include "large_stores.h"
#include "scalar_shape.h"
#include "string_adt.h"
#include "udf_input.h"

namespace {
// The number of characters through the value's CharLength.
int lengthOf(const CharBasedAdt& v, uint32_t& n) {
  Int4Adt len;
  // When CharLength fails, n keeps the caller's value, which is why the callers start it at 0.
  if (int rc = v.CharLength(len)) return ADT_TRACE(rc);
  n = static_cast<uint32_t>(len.getIntVal());
  return 0;
}
}  // namespace

// There is no way to report an error from here, so a failing CharLength counts as length 0 and a
// stream that takes its total from this finds no characters.
uint32_t CharBasedAdt::charCount() const {
  uint32_t n = 0;
  return lengthOf(*this, n) == 0 ? n : 0;
}

int CharBasedAdt::OctetLength(Int4Adt& len) const { return CharLength(len); }

int CharBasedAdt::reserve(const CharBasedAdt* self, baseAdt* result, uint32_t n,
                          LargeStoresAdt* stores, CharBasedAdt*& out) {
  CharBasedAdt* r = result != nullptr ? result->CastAsCharBasedAdt() : nullptr;
  // Emptying the value read would free the characters being read.
  if (r == nullptr || r == self) return ADT_SAVE_ERROR(adtFAILURE);
  // The reservation empties the result, so it comes after both refusals; out is set only once it
  // has succeeded.
  if (int rc = r->DoReserveSpace(n, stores)) return ADT_TRACE(rc);
  out = r;
  return 0;
}

int CharBasedAdt::emptyResult(const CharBasedAdt* self, baseAdt* result, LargeStoresAdt* stores) {
  CharBasedAdt* r = nullptr;
  if (int rc = reserve(self, result, 0, stores, r)) return ADT_TRACE(rc);
  // A writer is made and finished even though it stores nothing, because reserving alone would
  // skip the step that completes a result.
  AdtOStream out(*r, stores);
  out.Finish();
  return 0;
}

int CharBasedAdt::mapCase(baseAdt* result, LargeStoresAdt* stores, bool upper) const {
  uint32_t n = 0;
  if (int rc = lengthOf(*this, n)) return ADT_TRACE(rc);
  CharBasedAdt* r = nullptr;
  if (int rc = reserve(this, result, n, stores, r)) return ADT_TRACE(rc);
  // Reading after the reservation is sound only because reserve refuses a result that is this
  // value itself.
  AdtIStream in(*this);
  AdtOStream out(*r, stores);
  // Only the 26 letters from `from` on are shifted. For upper, 'b' (98) lies in 97..122 and
  // becomes 98 - 32 = 66, 'B'. Bytes above 127 fail one of the two bounds whether char is signed
  // or not, so they are copied.
  const char from = upper ? 'a' : 'A';
  const char shift = upper ? 'A' - 'a' : 'a' - 'A';
  for (uint32_t i = 0; i < n; ++i) {
    char c;
    if (!in.Get(c)) break;
    out.Put(c >= from && c <= from + 25 ? static_cast<char>(c + shift) : c);
  }
  out.Finish();
  return 0;
}

int CharBasedAdt::EvalLower(baseAdt* result, LargeStoresAdt* stores) const {
  if (int rc = mapCase(result, stores, false)) return ADT_TRACE(rc);
  return 0;
}

int CharBasedAdt::EvalUpper(baseAdt* result, LargeStoresAdt* stores) const {
  if (int rc = mapCase(result, stores, true)) return ADT_TRACE(rc);
  return 0;
}

int CharBasedAdt::trimChar(const StringAdt* chars, char& c) {
  c = ' ';
  if (chars == nullptr) return 0;
  if (chars->GetLength() != 1) return adtSTRING_INVALID;
  c = chars->str()[0];
  return 0;
}

int CharBasedAdt::trimWith(TrimHook hook, baseAdt* result, const StringAdt* chars,
                           LargeStoresAdt* stores) const {
  char c;
  // Passed on without a trace entry, since trimChar records no error that an entry could follow.
  // It also runs before the hook, so a bad trim string leaves the result as it was.
  if (int rc = trimChar(chars, c)) return rc;
  // The call through the member pointer is still virtual: a type that overrides the DoEvalTrim
  // hooks gets its own version here.
  if (int rc = (this->*hook)(result, c, stores)) return ADT_TRACE(rc);
  return 0;
}

int CharBasedAdt::EvalTrim(baseAdt* result, const StringAdt* chars, LargeStoresAdt* stores) const {
  return trimWith(&CharBasedAdt::DoEvalTrim, result, chars, stores);
}

int CharBasedAdt::EvalTrimLeft(baseAdt* result, const StringAdt* chars,
                               LargeStoresAdt* stores) const {
  return trimWith(&CharBasedAdt::DoEvalTrimLeft, result, chars, stores);
}

int CharBasedAdt::EvalTrimRight(baseAdt* result, const StringAdt* chars,
                                LargeStoresAdt* stores) const {
  return trimWith(&CharBasedAdt::DoEvalTrimRight, result, chars, stores);
}

namespace {
// Passes over the characters equal to c; false when nothing else is left.
template <class Reader>
bool skipAll(Reader& in, char c) {
  // Peeking before taking leaves the first different character unread, so the reader's position
  // afterwards is the index of the first character to keep, or of the last one for a backward
  // reader.
  char x;
  while (in.Peek(x)) {
    if (x != c) return true;
    in.Get(x);
  }
  return false;
}
}  // namespace

int CharBasedAdt::DoEvalTrim(baseAdt* result, char c, LargeStoresAdt* stores) const {
  AdtIStream in(*this);
  // An empty value ends up here too. Past this test at least one character differs from c, which
  // is why the result of the backward scan below need not be checked.
  if (!skipAll(in, c)) {
    if (int rc = emptyResult(this, result, stores)) return ADT_TRACE(rc);
    return 0;
  }
  AdtIRevStream back(*this);
  skipAll(back, c);
  // Both indexes count from the front and both ends are kept. For "  ab " trimmed of blanks, i is
  // 2 and j is 3, so n is 2. The forward reader already stands on i, where the transfer has to
  // begin.
  const uint32_t i = in.GetPosition().index;
  const uint32_t j = back.Here().index;
  // j >= i: the character at i is not c, so the backward reader stops there
  // at the latest.
  const uint32_t n = j >= i ? j - i + 1 : 0;
  CharBasedAdt* r = nullptr;
  if (int rc = reserve(this, result, n, stores, r)) return ADT_TRACE(rc);
  AdtOStream out(*r, stores);
  out.Transfer(in, n);
  out.Finish();
  return 0;
}

int CharBasedAdt::DoEvalTrimRight(baseAdt* result, char c, LargeStoresAdt* stores) const {
  AdtIRevStream back(*this);
  if (!skipAll(back, c)) {
    if (int rc = emptyResult(this, result, stores)) return ADT_TRACE(rc);
    return 0;
  }
  // Index of the last character to keep, hence one more than it to reserve: "ab  " gives index 1
  // and room for 2. The copy needs a forward reader of its own, starting at the front.
  const AdtStreamPos j = back.Here();
  CharBasedAdt* r = nullptr;
  if (int rc = reserve(this, result, j.index + 1, stores, r)) return ADT_TRACE(rc);
  AdtIStream in(*this);
  AdtOStream out(*r, stores);
  out.Transfer(in, j);
  out.Finish();
  return 0;
}

int CharBasedAdt::DoEvalTrimLeft(baseAdt* result, char c, LargeStoresAdt* stores) const {
  AdtIStream in(*this);
  // A value of trim characters only gives an empty result, finished like
  // every other (a TEXT result builds its word index when it is finished).
  if (!skipAll(in, c)) {
    if (int rc = emptyResult(this, result, stores)) return ADT_TRACE(rc);
    return 0;
  }
  const uint32_t i = in.GetPosition().index;
  uint32_t n = 0;
  // The full length is needed only to reserve the exact size: for "  ab", i is 2 and n is 4, so 2
  // characters are reserved. The transfer itself simply runs from the reader's position to the
  // end.
  if (int rc = lengthOf(*this, n)) return ADT_TRACE(rc);
  CharBasedAdt* r = nullptr;
  if (int rc = reserve(this, result, n > i ? n - i : 0, stores, r)) return ADT_TRACE(rc);
  AdtOStream out(*r, stores);
  out.Transfer(in);
  out.Finish();
  return 0;
}

int CharBasedAdt::EvalPosition(Int4Adt& result, baseAdt* pattern) const {
  const CharBasedAdt* p = pattern != nullptr ? pattern->CastAsConstCharBasedAdt() : nullptr;
  if (p == nullptr) return ADT_SAVE_ERROR(adtFAILURE);
  AdtIStream pat(*p);
  char head;
  // An empty pattern is answered before the value is read at all, so lp is at least 1 from here
  // on. Peek takes nothing, so the remaining count below is still the whole pattern.
  if (!pat.Peek(head)) {
    result.setIntVal(1);
    return 0;
  }
  const uint32_t lp = pat.GetRemaining();
  AdtIStream v(*this);
  const uint32_t lv = v.GetRemaining();
  // Each start k from the first character equal to the pattern's first on;
  // after a mismatch the search goes on at k + 1.
  for (uint32_t k = 0; lv - k >= lp; ++k) {
    v.SetPosition(k);
    if (!v.SkipTo(head)) break;
    k = v.Index();
    // SkipTo may have jumped far ahead, so the room left for the pattern is checked again before
    // comparing.
    if (lv - k < lp) break;
    // Each attempt compares the pattern from its start. For "ab" in "aab", k = 0 fails on the
    // second character, k = 1 matches, and the answer is 2.
    pat.Reset();
    bool all = true;
    for (uint32_t j = 0; j < lp; ++j) {
      char a, b;
      if (!pat.Get(b) || !v.Get(a) || a != b) {
        all = false;
        break;
      }
    }
    if (all) return result.setIntVal(static_cast<int64_t>(k) + 1);
  }
  result.setIntVal(0);
  return 0;
}

int CharBasedAdt::EvalSubString(baseAdt* result, const Int4Adt& start, const Int4Adt& length,
                                LargeStoresAdt* stores) const {
  // In 64 bits: a negative start counts as 1 and a negative length as 0, and
  // start + length cannot wrap.
  int64_t s = static_cast<int64_t>(start.getIntVal()) - 1;
  if (s < 0) s = 0;
  int64_t n = length.getIntVal();
  if (n < 0) n = 0;
  uint32_t total = 0;
  if (int rc = lengthOf(*this, total)) return ADT_TRACE(rc);
  const int64_t l = total;
  // A start past the end gives an empty result, not an error. Otherwise the length is cut: start 3
  // and length 10 on five characters give s = 2 and n = 5 - 2 = 3.
  if (s >= l)
    n = 0;
  else if (s + n > l)
    n = l - s;
  CharBasedAdt* r = nullptr;
  if (int rc = reserve(this, result, static_cast<uint32_t>(n), stores, r)) return ADT_TRACE(rc);
  AdtOStream out(*r, stores);
  // With nothing to copy no reader is positioned, as s may lie beyond the end; the result is still
  // emptied and finished.
  if (n > 0) {
    AdtIStream in(*this);
    in.SetPosition(static_cast<uint32_t>(s));
    out.Transfer(in, static_cast<uint32_t>(n));
  }
  out.Finish();
  return 0;
}

int CharBasedAdt::Concatenate(const CharBasedAdt& a, const CharBasedAdt& b, CharBasedAdt& result,
                              LargeStoresAdt* stores) {
  uint32_t la = 0, lb = 0;
  if (int rc = lengthOf(a, la)) return ADT_TRACE(rc);
  if (int rc = lengthOf(b, lb)) return ADT_TRACE(rc);
  // The result is emptied before the operands are read.
  if (&result == &a || &result == &b) return ADT_SAVE_ERROR(adtFAILURE);
  // The sum is tested in 64 bits so that the 32-bit la + lb reserved next cannot wrap.
  if (static_cast<uint64_t>(la) + lb >= UINT32_MAX) return ADT_SAVE_ERROR(adtFAILURE);
  if (int rc = result.DoReserveSpace(la + lb, stores)) return ADT_TRACE(rc);
  // Each operand has its own reader and position, so a and b may be the same value.
  AdtIStream ra(a), rb(b);
  AdtOStream out(result, stores);
  out.Transfer(ra);
  out.Transfer(rb);
  out.Finish();
  return 0;
}

int CharBasedAdt::InvokeConcat(UdfInput& in, baseAdt* result) {
  const AdtInfo::FuncId f = in.funcId();
  const int n = in.numArgs();
  const baseAdt* a = in.arg(0);
  const baseAdt* b = in.arg(1);
  const CharBasedAdt* ca = a != nullptr ? a->CastAsConstCharBasedAdt() : nullptr;
  const CharBasedAdt* cb = b != nullptr ? b->CastAsConstCharBasedAdt() : nullptr;
  CharBasedAdt* r = result != nullptr ? result->CastAsCharBasedAdt() : nullptr;
  // With two arguments stores stays null; a third argument that is not a stores object is refused,
  // not ignored.
  LargeStoresAdt* stores = n == 3 ? argOf<LargeStoresAdt>(in, 2) : nullptr;
  if (ca == nullptr || cb == nullptr || r == nullptr || (n != 2 && (n != 3 || stores == nullptr)))
    return ADT_WRONG_ARGUMENTS(f);
  if (int rc = Concatenate(*ca, *cb, *r, stores)) return ADT_TRACE(rc);
  return 0;
}

int CharBasedAdt::Compare(const CharBasedAdt& a, const CharBasedAdt& b) {
  AdtIStream ra(a), rb(b);
  bool ha, hb;
  for (;;) {
    // Both readers are filled on every round, without short-circuiting, so that after the loop ha
    // and hb tell which text still has characters.
    ha = ra.Fill();
    hb = rb.Fill();
    if (!ha || !hb) break;
    // The two windows may differ in size. Only the common part is compared and both readers
    // advance by it, so they stay at the same index.
    const uint32_t n = std::min(ra.Available(), rb.Available());
    const uint32_t i = collation::firstMismatch(ra.Data(), rb.Data(), n);
    if (i < n) return collation::byteOrder(ra.Data()[i], rb.Data()[i]);
    ra.Advance(n);
    rb.Advance(n);
  }
  if (!ha && !hb) return 0;
  // The longer one's rest against blanks.
  AdtIStream& rest = ha ? ra : rb;
  // The rest is judged from the longer text's side, so the sign turns when that is b: for "a"
  // against "a!", '!' sorts above the blank and the answer is -1.
  const int sign = ha ? 1 : -1;
  // The rest already has a filled window when the loop ends, so it is compared before the next
  // Fill.
  do {
    if (int r = collation::restAgainstBlanks(rest.Data(), rest.Available())) return sign * r;
    rest.Advance(rest.Available());
  } while (rest.Fill());
  return 0;
}

// The range test relies on the identifiers from lower to substring being contiguous. One added
// between them is claimed here and needs a case in InvokeStringMethod.
bool CharBasedAdt::IsStringMethod(int funcId) {
  return funcId == AdtInfo::_string_like ||
         (funcId >= AdtInfo::_string_lower && funcId <= AdtInfo::_string_substring);
}

int CharBasedAdt::InvokeStringMethod(UdfInput& in, baseAdt* result, UdfServices&) const {
  const AdtInfo::FuncId f = in.funcId();
  const int n = in.numArgs();
  int rc = 0;
  switch (f) {
    case AdtInfo::_string_like: {
      BoolAdt* r = asA<BoolAdt>(result);
      const baseAdt* p = in.arg(0);
      const CharBasedAdt* pattern = p != nullptr ? p->CastAsConstCharBasedAdt() : nullptr;
      if (r == nullptr || pattern == nullptr || n > 2) return ADT_WRONG_ARGUMENTS(f);
      if (n == 1) {
        rc = EvalLike(*pattern, *r);
      } else {
        const StringAdt* escape = argOf<StringAdt>(in, 1);
        if (escape == nullptr) return ADT_WRONG_ARGUMENTS(f);
        rc = EvalLike(*pattern, *escape, *r);
      }
      break;
    }
    case AdtInfo::_string_lower:
    case AdtInfo::_string_upper: {
      LargeStoresAdt* stores = argOf<LargeStoresAdt>(in, 0);
      if (n > 1 || (n == 1 && stores == nullptr)) return ADT_WRONG_ARGUMENTS(f);
      // The result's type is not checked here, unlike for LIKE and POSITION: reserve refuses one
      // that is not a character value.
      rc = f == AdtInfo::_string_lower ? EvalLower(result, stores) : EvalUpper(result, stores);
      break;
    }
    case AdtInfo::_string_trim:
    case AdtInfo::_string_trimLeft:
    case AdtInfo::_string_trimRight: {
      // One argument: a STRING is the trim character, anything else the
      // stores; two: the trim character and the stores.
      const StringAdt* chars = argOf<StringAdt>(in, 0);
      // With a single argument both lookups examine argument 0, and the test below needs only one
      // of them to fit.
      LargeStoresAdt* stores = argOf<LargeStoresAdt>(in, n == 2 ? 1 : 0);
      const bool ok = n == 0 || (n == 1 && (chars != nullptr || stores != nullptr)) ||
                      (n == 2 && chars != nullptr && stores != nullptr);
      if (!ok) return ADT_WRONG_ARGUMENTS(f);
      if (f == AdtInfo::_string_trim)
        rc = EvalTrim(result, chars, stores);
      else if (f == AdtInfo::_string_trimLeft)
        rc = EvalTrimLeft(result, chars, stores);
      else
        rc = EvalTrimRight(result, chars, stores);
      break;
    }
    case AdtInfo::_string_position: {
      Int4Adt* r = asA<Int4Adt>(result);
      if (r == nullptr || n != 1) return ADT_WRONG_ARGUMENTS(f);
      rc = EvalPosition(*r, in.arg(0));
      break;
    }
    case AdtInfo::_string_substring: {
      const Int4Adt* start = argOf<Int4Adt>(in, 0);
      const Int4Adt* length = argOf<Int4Adt>(in, 1);
      LargeStoresAdt* stores = argOf<LargeStoresAdt>(in, 2);
      if (start == nullptr || length == nullptr || (n != 2 && (n != 3 || stores == nullptr)))
        return ADT_WRONG_ARGUMENTS(f);
      rc = EvalSubString(result, *start, *length, stores);
      break;
    }
    default: {
      // The registry routes only the string functions here; a plan from
      // another process may still carry any number.
      ADTError e(adtFAILURE);
      e << ELoc(__FILE_NAME__, __LINE__) << "Invalid funcId " << static_cast<int>(f);
      return adtFAILURE;
    }
  }
  if (rc != 0) return ADT_TRACE(rc);
  return 0;
}
