// STRING: its buffer, text, stored and display forms, collation, keys, the
// stream hooks and its SQL functions.
#include "string_adt.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "adt_key.h"
#include "ascii_reader.h"
#include "ascii_writer.h"
#include "bool_adt.h"
#include "collation.h"
#include "fail_point.h"
#include "integer_adt.h"
#include "large_stores.h"
#include "real_adt.h"
#include "udf_input.h"
#include "w_base.h"

// Keeps a text as pointer, length, reserved size and ownership flag, and moves it between its
// stored, display, key and stream forms. The flag decides what a method may do: an owned buffer
// may be written and deleted, while the shared empty text and lent bytes are only read or dropped.
// New text enters through assign, which copies, adopt, which takes over a buffer, or the sharing
// calls, which only point. A stream writer calls DoReserveSpace, then DoStore, then DoLast, which
// sets the length. SQL calls arrive at invoke, which checks the types of arguments and result
// before using them.
char StringAdt::nullStr[1] = {'\0'};

namespace {

// The stored size: the text and its zero byte, rounded up to 4.
uint32_t storedSize(uint32_t length) { return (length + 1 + 3) & ~3u; }

// The nothrow form returns null when memory runs out, so the assertion reports it instead of an
// exception passing through callers.
char* newBuffer(uint32_t n) {
  char* p = new (std::nothrow) char[n];
  // Out of memory for a text: the process cannot go on.
  w_assert_at(p != nullptr, "StringAdt", __LINE__);
  return p;
}

// Changes the 26 ASCII capitals only; bytes above 127 pass through, so accented letters match only
// in the same case.
char lowered(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

}  // namespace

StringAdt::StringAdt(const char* s) {
  makeEmpty();
  // The length is cut to kMaxLength while still a size_t; narrowing it to 32 bits first could turn
  // a huge length into a small one.
  if (s != nullptr) assign(s, static_cast<uint32_t>(std::min<size_t>(std::strlen(s), kMaxLength)));
}

StringAdt::~StringAdt() {
  if (allocated) delete[] strVal;
}

void StringAdt::makeEmpty() {
  strVal = nullStr;
  length = 0;
  reserved = 0;
  allocated = false;
}

void StringAdt::free() {
  if (allocated) delete[] strVal;
  makeEmpty();
}

// With existing false the old pointer is overwritten without being deleted, so the value must own
// nothing at that point; DoReserveSpace calls free() first for this reason.
void StringAdt::accomodate(uint32_t n, bool existing) {
  if (n == 0) {
    if (existing)
      free();
    else
      makeEmpty();
    return;
  }
  if (existing) {
    // A kept buffer keeps its text and length too; only a new one starts at length 0.
    if (allocated && reserved >= n + 1) return;
    free();
  }
  w_assert_at(n <= kMaxLength, "StringAdt", __LINE__);
  // The extra byte is for the terminator: n = 10 reserves 64 bytes, n = 100 reserves 101.
  reserved = std::max(n + 1, kMinBuffer);
  strVal = newBuffer(reserved);
  strVal[0] = '\0';
  length = 0;
  allocated = true;
}

// Every path leaves an owned, terminated copy, or the shared empty text when n is 0. The bytes at
// s need no terminator, since only n of them are read.
void StringAdt::assign(const char* s, uint32_t n) {
  if (n == 0) {
    free();
    return;
  }
  // A 64-byte buffer is reused for up to 63 characters. memmove is needed because s may overlap
  // the buffer being filled.
  if (allocated && reserved >= n + 1) {
    std::memmove(strVal, s, n);
  } else {
    w_assert_at(n <= kMaxLength, "StringAdt", __LINE__);
    const uint32_t room = std::max(n + 1, kMinBuffer);
    char* p = newBuffer(room);
    // Copied before the old buffer goes: s may lie in it.
    std::memcpy(p, s, n);
    if (allocated) delete[] strVal;
    strVal = p;
    reserved = room;
    allocated = true;
  }
  strVal[n] = '\0';
  length = n;
}

void StringAdt::setStrVal(const char* s) {
  if (s == nullptr) {
    free();
    return;
  }
  assign(s, static_cast<uint32_t>(std::min<size_t>(std::strlen(s), kMaxLength)));
}

int StringAdt::contains_word(const StringAdt& word, BoolAdt& result) const {
  if (length == 0) {
    result.set(false);
    return 0;
  }
  const uint32_t m = word.length;
  bool found = m == 0;
  // Tries each start where the whole word still fits; a word longer than the text fails the test
  // at i = 0. Both lengths are at most kMaxLength, so i + m cannot wrap in 32 bits. For "AB" in
  // "xab", i = 0 fails and i = 1 matches.
  for (uint32_t i = 0; !found && i + m <= length; ++i) {
    uint32_t j = 0;
    while (j < m && lowered(strVal[i + j]) == lowered(word.strVal[j])) ++j;
    found = j == m;
  }
  result.set(found);
  return 0;
}

int StringAdt::getInternalSize(float& size) {
  size = static_cast<float>(storedSize(length));
  return 0;
}

bool StringAdt::asciiSpacesAreSignificant(AsciiReader& r) { return r.file_name() == nullptr; }

namespace {

// The one length parameter of a character type, above 0: false for any
// other list, recorded as adtBAD_PARAMS.
bool readLength(const StringArray& p, uint32_t& most) {
  const char* limit = p.GetCount() == 1 ? static_cast<const char*>(p[0]) : nullptr;
  uint64_t n = 0;
  bool digits = limit != nullptr && *limit != '\0';
  for (const char* c = limit; digits && *c != '\0'; ++c) {
    // The bound on n is tested before the multiplication, so a long run of digits stops the loop
    // instead of overflowing the 64-bit n. Signs and blanks are refused as well, while leading
    // zeros pass: "007" gives 7.
    digits = *c >= '0' && *c <= '9' && n <= StringAdt::kMaxLength;
    if (digits) n = n * 10 + static_cast<uint64_t>(*c - '0');
  }
  if (!digits || n == 0 || n > StringAdt::kMaxLength) {
    ADTError e(adtBAD_PARAMS);
    e << ELoc(__FILE_NAME__, __LINE__) << "a character type takes one length above 0";
    return false;
  }
  most = static_cast<uint32_t>(n);
  return true;
}

// A text of length characters where at most `most` fit: recorded, with
// what was wrong for the user.
int tooLong(uint32_t length, uint32_t most, int line) {
  ADTError e(adtCANT_COERCE);
  e << ELoc(__FILE_NAME__, line);
  ExplainError() << "a text of " << length << " characters is longer than the " << most
                 << " of its type";
  return adtCANT_COERCE;
}

}  // namespace

int StringAdt::adtAsciiToMem(AsciiReader& r) {
  TextBracket bracket(r, kSuffix);
  free();
  char* text = nullptr;
  int count = 0;
  if (int rc = r.allocate_and_read_string(text, count)) return ADT_TRACE(rc);
  // A zero byte would end the text early in every other form.
  if (std::memchr(text, 0, static_cast<size_t>(count)) != nullptr ||
      static_cast<uint32_t>(count) > kMaxLength) {
    delete[] text;
    return ADT_SAVE_ERROR(adtSTRING_INVALID);
  }
  // A column's value read from a load file fits the column as an inserted
  // one must.
  if (maxLength != 0 && static_cast<uint32_t>(count) > maxLength) {
    delete[] text;
    return tooLong(static_cast<uint32_t>(count), maxLength, __LINE__);
  }
  // From here the value owns the buffer; the refusals above had to delete it themselves.
  adopt(text, static_cast<uint32_t>(count));
  return 0;
}

// Overwrites strVal without releasing it, so callers run free() beforehand. The buffer has exactly
// n + 1 bytes, which may be below kMinBuffer.
void StringAdt::adopt(char* text, uint32_t n) {
  strVal = text;
  length = n;
  reserved = n + 1;
  allocated = true;
}

bool StringAdt::readPlainText(const char* text, std::size_t n) {
  if (n == 0 || n > kMaxLength) return false;
  // The word a text in memory reads as NULL.
  const char* word = AsciiStream::internalnull.text();
  const std::size_t w = std::strlen(word);
  // Compares only the beginning, so a longer text that merely starts with the null word is also
  // left to the text reader.
  if (n >= w && std::memcmp(text, word, w) == 0) return false;
  for (std::size_t i = 0; i < n; ++i)
    if (text[i] == '\\' || text[i] == '\r' || text[i] == '\0') return false;
  // Reached only after all checks, which is why a refused text leaves the value untouched. The old
  // buffer goes before the copy, so text must not lie in it.
  free();
  char* own = new char[n + 1];
  std::memcpy(own, text, n);
  own[n] = '\0';
  adopt(own, static_cast<uint32_t>(n));
  return true;
}

int StringAdt::adtMemToAscii(AsciiWriter& w, const char*) {
  TextBracket bracket(w, kSuffix);
  return w.write_delimited_chunk(strVal, w.string_delimiter());
}

int StringAdt::memToDb() {
  // For "hello", length 5, s is 8: six bytes are copied with the terminator and two are zeroed.
  // For length 3, s is 4 and there is no filler.
  const uint32_t s = storedSize(length);
  allocate(s);
  std::memcpy(_data, strVal, length + 1);
  // The filler is zero, so equal texts store equal bytes.
  std::memset(_data + length + 1, 0, s - length - 1);
  return 0;
}

int StringAdt::memToDb(char* buf, int& len) {
  // The reported size includes the filler: for length 5 it is 8, though only 6 bytes of buf are
  // written.
  len = static_cast<int>(storedSize(length));
  std::memcpy(buf, strVal, length + 1);
  return 0;
}

namespace {
// Once armed, the countdown-th following dbToMem of a STRING fails as if its
// bytes were damaged. Its line is that of the check, just below.
constinit FailPoint corruptString("corruptstring", __FILE_NAME__, "adtCORRUPT_ADT_DATA",
                                  adtCORRUPT_ADT_DATA, __LINE__);
}  // namespace
int StringAdt::dbToMem(const char* bytes, int& len, bool share) {
  // Checked before the bytes are looked at, so an armed failure leaves both the value and len
  // unchanged.
  if (corruptString.Check()) return adtCORRUPT_ADT_DATA;
  // Bounded by the bytes given: the text must end within them.
  const char* nul = bytes != nullptr && len > 0
                        ? static_cast<const char*>(std::memchr(bytes, 0, static_cast<size_t>(len)))
                        : nullptr;
  if (nul == nullptr) return ADT_SAVE_ERROR(adtCORRUPT_ADT_DATA);
  // Filler after the first zero byte is not counted: the 8 stored bytes of "hello" give n = 5, and
  // len comes back as 6.
  const uint32_t n = static_cast<uint32_t>(nul - bytes);
  if (share)
    shareText(bytes, n);
  else
    assign(bytes, n);
  len = static_cast<int>(n) + 1;
  return 0;
}

// Requires an owned buffer, which shareText checks: the empty case writes into strVal, and the
// other case deletes it. The bytes must not lie in that buffer, as they would be gone after the
// delete.
void StringAdt::shareReleasing(const char* bytes, uint32_t n) {
  if (n == 0) {
    // The owned buffer is kept for the empty text.
    strVal[0] = '\0';
    length = 0;
    return;
  }
  delete[] strVal;
  strVal = const_cast<char*>(bytes);
  // With nothing reserved and allocated false, capacity() is 0, so the stream hooks cannot write
  // into the lent bytes.
  reserved = 0;
  allocated = false;
  length = n;
}

FailPoint& StringAdt::corruptStringFailPoint() { return corruptString; }
void StringAdt::registerFailPoints() { corruptString.Register(); }

// The byte order argument is ignored because single bytes have none.
int StringAdt::deLinearize(uint16_t, const char* bytes, int& len, bool share) {
  if (int rc = dbToMem(bytes, len, share)) return ADT_TRACE(rc);
  return 0;
}

int StringAdt::print(const char* label) {
  const std::string text =
      "StrLen " + std::to_string(length) + " StrVal <" + std::string(strVal, length) + ">";
  return printLine(label, text.c_str());
}

int StringAdt::estSize(const char* text, int len, int& size) {
  if (text == nullptr) {
    size = 4;
    return 0;
  }
  const size_t avail = len > 0 ? static_cast<size_t>(len) : 0;
  const size_t n = strnlen(text, avail);
  // Reaching the limit means no zero byte was found: "abc" with len 4 gives size 4, with len 3 it
  // is an error. A len of 0 or less always ends here.
  if (n == avail) return ADT_SAVE_ERROR(adtCORRUPT_ADT_DATA);
  size = static_cast<int>(storedSize(static_cast<uint32_t>(std::min<size_t>(n, kMaxLength))));
  return 0;
}

int StringAdt::estDbSize(int& size) {
  size = static_cast<int>(storedSize(length));
  return 0;
}

int StringAdt::memToPGStr(char* buf, int32_t len, bool) {
  return putDisplayString(buf, len, strVal, length);
}

int StringAdt::memToTVStr(char* buf, int32_t len, coord_cl*, bool flag) {
  if (int rc = memToPGStr(buf, len, flag)) return ADT_TRACE(rc);
  return 0;
}

baseAdt* StringAdt::dupBaseType() { return newValue<StringAdt>(); }

bool StringAdt::relate(const baseAdt& o, Relation r) const {
  int c;
  if (isA<StringAdt>(o)) {
    const StringAdt& s = static_cast<const StringAdt&>(o);
    c = collation::collate(strVal, length, s.strVal, s.length);
  } else {
    const CharBasedAdt* other = o.CastAsConstCharBasedAdt();
    if (other == nullptr) return false;
    c = Compare(*this, *other);
  }
  // The comparison result is itself related to 0, so one call serves all six operators: a negative
  // c answers true for lt, le and ne.
  return integerRelation(c, 0, r);
}

int StringAdt::compare(baseAdt& o, int& result) {
  if (isA<StringAdt>(o)) {
    const StringAdt& s = static_cast<const StringAdt&>(o);
    result = collation::collate(strVal, length, s.strVal, s.length);
    return 0;
  }
  const CharBasedAdt* other = o.CastAsConstCharBasedAdt();
  // relate answers false for such a value, but here there is no order to report, so the call fails
  // and result is not set.
  if (other == nullptr) return ADT_SAVE_ERROR(adtFAILURE);
  result = Compare(*this, *other);
  return 0;
}

bool StringAdt::overlap(const baseAdt& o) const {
  if (!isA<StringAdt>(o)) return false;
  const StringAdt& s = static_cast<const StringAdt&>(o);
  // An exact byte search, without collation. An empty text is found in any STRING, even an empty
  // one, unlike in contains_word.
  return std::string_view(strVal, length).find(std::string_view(s.strVal, s.length)) !=
         std::string_view::npos;
}

int StringAdt::setParams(const StringArray& p) {
  // A type without parameters leaves maxLength as it is, which is 0, no limit, in a new value.
  if (p.GetCount() == 0) return 0;
  uint32_t most = 0;
  if (!readLength(p, most)) return adtBAD_PARAMS;
  maxLength = most;
  return 0;
}

int StringAdt::fitsParams(const StringArray& p) const {
  uint32_t most = 0;
  if (!readLength(p, most)) return adtBAD_PARAMS;
  // The limit itself fits: with a type length of 10, 10 characters pass and 11 are refused.
  if (length <= most) return 0;
  return tooLong(length, most, __LINE__);
}

int StringAdt::copy(baseAdt& src) {
  // A class derived from STRING keeps its layout.
  const StringAdt* s =
      isA<StringAdt>(src) ? static_cast<const StringAdt*>(&src) : dynamic_cast<StringAdt*>(&src);
  if (s == nullptr) return ADT_SAVE_ERROR(adtFAILURE);
  // The text is copied even when the source only borrows its bytes, so the result does not depend
  // on their lifetime. maxLength stays that of this value.
  if (s != this)
    assign(s->strVal, s->length);
  else if (!allocated)
    assign(strVal, length);  // an owned copy of the lent text
  return 0;
}

int StringAdt::getIndexType(char* buf, int32_t len) const {
  if (buf == nullptr || len < kIndexTypeMinBuf) return ADT_SAVE_ERROR(adtFAILURE);
  // Six characters and the terminator make the 7 bytes of kIndexTypeMinBuf.
  std::memcpy(buf, "b*1000", kIndexTypeMinBuf);
  return 0;
}

int StringAdt::indexKey(AdtKey& key) const {
  // 41 characters give a 40-byte key, 40 or fewer are keyed whole. Long texts that differ only
  // after byte 40 therefore get equal keys.
  if (length > static_cast<uint32_t>(kIndexKeyBytes))
    key.copy(AdtKey::_StringKey, kIndexKeyBytes, strVal);
  else if (length > 0)
    key.set(AdtKey::_StringKey, static_cast<int32_t>(length), strVal, false);
  else
    key.copy(AdtKey::_StringKey, 1, nullStr);
  return 0;
}

int StringAdt::hashKey(AdtKey& key) {
  // Unlike indexKey, takes the whole text whatever its length, and an empty text gives a key of
  // length 0.
  key.set(AdtKey::_StringKey, static_cast<int32_t>(length), strVal, false);
  return 0;
}

int StringAdt::getHashValue(int& hash) { return getBufferHashValue(strVal, length, hash); }

// Each character is one byte, so the length in bytes is the answer, and OctetLength can reuse it.
int StringAdt::CharLength(Int4Adt& len) const { return len.setIntVal(length); }

int StringAdt::DoInit(AdtStream& stream) const {
  if (stream.GetMode() == 0)
    stream.SetBuffer(strVal, length);
  else
    stream.SetBuffer(strVal, capacity());
  return 0;
}

int StringAdt::DoRead(uint32_t start, uint32_t n, char* buf, uint32_t& got) const {
  got = 0;
  // Reading at or past the end is a success with got 0. The test also keeps length - start below
  // from wrapping: length 10, start 8 and n 5 give got = 2.
  if (start >= length) return 0;
  got = std::min(n, length - start);
  std::memcpy(buf, strVal + start, got);
  return 0;
}

int StringAdt::DoStore(AdtOStream&, uint32_t start, uint32_t n, const char* buf, uint32_t& got) {
  const uint32_t room = capacity();
  // With 64 bytes reserved the room is 63: start 60 and n 10 store 3 bytes, and the call then
  // fails with got = 3. The length is not changed here; DoLast sets it.
  got = start < room ? std::min(n, room - start) : 0;
  if (got > 0 && buf != strVal + start) std::memmove(strVal + start, buf, got);
  // Writers reserve what they write; more is a caller's fault, and is cut.
  if (got < n) return ADT_SAVE_ERROR(adtFAILURE);
  return 0;
}

// Makes the stored characters the value's text by ending and measuring them. A total of 0 changes
// nothing, which is right after DoReserveSpace because that already left the length at 0.
int StringAdt::DoLast(uint32_t total) {
  // Without room (the shared empty text or a lent one) nothing was written
  // and nothing is: the shared text is never written to.
  const uint32_t n = std::min(total, capacity());
  if (n == 0) return 0;
  strVal[n] = '\0';
  length = n;
  return 0;
}

int StringAdt::DoReserveSpace(uint32_t n, LargeStoresAdt*) {
  free();
  // Tested here so that an oversized request returns an error instead of reaching the assertion in
  // accomodate; the old text is already released by then.
  if (n > kMaxLength) return ADT_SAVE_ERROR(adtFAILURE);
  if (n > 0) accomodate(n, false);
  return 0;
}

int StringAdt::invoke(UdfInput& in, baseAdt* result, UdfServices& services) {
  const AdtInfo::FuncId f = in.funcId();
  switch (f) {
    case AdtInfo::_internal_size:
      return answerInternalSize(*this, result);
    case AdtInfo::_string_contains_word: {
      const StringAdt* word = argOf<StringAdt>(in, 0);
      BoolAdt* r = asA<BoolAdt>(result);
      if (word == nullptr || r == nullptr) return ADT_WRONG_ARGUMENTS(f);
      return contains_word(*word, *r);
    }
    case AdtInfo::_max_agg_string:
    case AdtInfo::_min_agg_string: {
      // The receiver is the next input value, argument 0 the count and argument 1 the best text so
      // far; result is not used.
      Int4Adt* count = argOf<Int4Adt>(in, 0);
      StringAdt* acc = argOf<StringAdt>(in, 1);
      if (count == nullptr || acc == nullptr) return ADT_WRONG_ARGUMENTS(f);
      // The count only tells whether a first value was seen: it goes from 0 to 1 and is not raised
      // again.
      if (count->getIntVal() == 0) {
        if (int rc = acc->copy(*this)) return ADT_TRACE(rc);
        count->increment(1);
        return 0;
      }
      // Strict comparisons keep the earlier of two equal texts. MAX over "b", "a", "c" takes "b"
      // as the first value, skips "a" and then copies "c".
      if (f == AdtInfo::_max_agg_string ? acc->lessThan(*this) : acc->greaterThan(*this))
        if (int rc = acc->copy(*this)) return ADT_TRACE(rc);
      return 0;
    }
    case AdtInfo::_hash_string: {
      Int4Adt* r = asA<Int4Adt>(result);
      if (r == nullptr) return ADT_WRONG_ARGUMENTS(f);
      int h = 0;
      if (int rc = getHashValue(h)) return ADT_TRACE(rc);
      r->setIntVal(h);
      return 0;
    }
    case AdtInfo::_string_char_length:
    case AdtInfo::_string_octet_length: {
      Int4Adt* r = asA<Int4Adt>(result);
      if (r == nullptr) return ADT_WRONG_ARGUMENTS(f);
      const int rc = f == AdtInfo::_string_char_length ? CharLength(*r) : OctetLength(*r);
      if (rc != 0) return ADT_TRACE(rc);
      return 0;
    }
    case AdtInfo::_string_concat:
      return InvokeConcat(in, result);
    case AdtInfo::_date_constructor:
    case AdtInfo::_time_constructor:
    case AdtInfo::_closed_polygon_constructor:
    case AdtInfo::_polyline_constructor:
    case AdtInfo::_url_constructor:
    case AdtInfo::_blob_ascii_constructor:
    case AdtInfo::_array_based_constructor:
    case AdtInfo::_oid_constructor:
    case AdtInfo::_scpoly_constructor:
    case AdtInfo::_timestamp_constructor:
    case AdtInfo::_gif_constructor:
    case AdtInfo::_video_constructor:
      return constructFromText(in, result);
    default:
      if (IsStringMethod(f)) {
        if (int rc = InvokeStringMethod(in, result, services)) return ADT_TRACE(rc);
        return 0;
      }
      return baseAdt::invoke(in, result, services);
  }
}

const StringAdt* StringAdt::constructorText(UdfInput& in) {
  // A second argument is accepted only if it is a LARGESTORES; the next test refuses frames with
  // no argument or more than two.
  if (in.numArgs() == 2 && argOf<LargeStoresAdt>(in, 1) == nullptr) return nullptr;
  if (in.numArgs() != 1 && in.numArgs() != 2) return nullptr;
  return argOf<StringAdt>(in, 0);
}

int StringAdt::constructFromText(UdfInput& in, baseAdt* result) {
  // Routed here as the first argument: the text is that argument's.
  const StringAdt* text = constructorText(in);
  if (text == nullptr || result == nullptr) return ADT_WRONG_ARGUMENTS(in.funcId());
  // The class of result decides how the text is read, so one path serves all the constructors
  // listed in invoke.
  return readValueFromText(text->str(), *result);
}
