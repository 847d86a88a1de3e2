// CharBasedAdt: the interface every character type (STRING here; CLOB and
// TEXT later) implements beside its value base, and the string functions
// written once against it: LOWER, UPPER, the trims, POSITION, SUBSTRING,
// CONCAT, the collation Compare and LIKE. The functions reach a value only
// through the streams of adt_stream.h and the hooks below, so one
// implementation serves values in memory and in large-object stores alike.
//
// Each function that builds a character result takes the result's writable
// character part, reserves exactly the result's length (DoReserveSpace),
// writes it through one AdtOStream and finishes that writer. None reads or
// sets a null flag: null operands never reach them (the registry's dispatch
// answers null first). Each returns 0 or a data-type error index; a failure
// of a callee is passed on with one trace entry.
#pragma once

#include <cstdint>

#include "adt_stream.h"

class AdtIStream;
class BoolAdt;
class Int4Adt;
class LargeStoresAdt;
class StringAdt;
class UdfInput;
class UdfServices;
class baseAdt;

class CharBasedAdt {
 public:
  // The deepest nesting of '%' a LIKE may reach: match refuses level 32.
  static constexpr int kLikeMaxDepth = 31;

  CharBasedAdt() = default;
  CharBasedAdt(const CharBasedAdt&) = delete;
  CharBasedAdt& operator=(const CharBasedAdt&) = delete;

  virtual const CharBasedAdt* CastAsConstCharBasedAdt() const = 0;
  virtual CharBasedAdt* CastAsCharBasedAdt() = 0;
  // len's value becomes the number of characters (its null flag is left).
  virtual int CharLength(Int4Adt& len) const = 0;
  // One byte per character: CharLength.
  virtual int OctetLength(Int4Adt& len) const;

  // ASCII case mapping; every byte outside A-Z (a-z) is copied as it is.
  virtual int EvalLower(baseAdt* result, LargeStoresAdt* stores) const;
  virtual int EvalUpper(baseAdt* result, LargeStoresAdt* stores) const;
  // The trim character is a blank without chars, else chars' only
  // character: chars of another length answer adtSTRING_INVALID (no entry
  // of its own, result untouched).
  virtual int EvalTrimRight(baseAdt* result, const StringAdt* chars, LargeStoresAdt* stores) const;
  virtual int EvalTrimLeft(baseAdt* result, const StringAdt* chars, LargeStoresAdt* stores) const;
  virtual int EvalTrim(baseAdt* result, const StringAdt* chars, LargeStoresAdt* stores) const;
  // result's value becomes the 1-based index of pattern's first occurrence
  // (1 for an empty pattern, 0 when there is none). A pattern that is not a
  // character value is refused with adtFAILURE.
  virtual int EvalPosition(Int4Adt& result, baseAdt* pattern) const;
  // The characters from the start-th (1-based) for length characters, cut
  // at the end of the value. A start below 1 counts as 1 and a negative
  // length as 0.
  virtual int EvalSubString(baseAdt* result, const Int4Adt& start, const Int4Adt& length,
                            LargeStoresAdt* stores) const;
  // The string functions of a call frame whose value is this one: LIKE,
  // LOWER, UPPER, the trims, POSITION and SUBSTRING. Any other identifier,
  // and arguments or a result of other types than the function takes, are
  // refused with adtFAILURE.
  virtual int InvokeStringMethod(UdfInput& in, baseAdt* result, UdfServices& services) const;
  // Whether InvokeStringMethod serves the function identifier: LIKE, LOWER,
  // UPPER, the trims, POSITION and SUBSTRING.
  static bool IsStringMethod(int funcId);

  // LIKE with the backslash as escape, or with escape's only character (an
  // escape of another length answers adtSTRING_INVALID, no entry of its
  // own, result untouched). result's value becomes 1 for a match, else 0.
  // A match whose search nests '%' beyond kLikeMaxDepth fails with
  // adtFAILURE.
  int EvalLike(const CharBasedAdt& pattern, BoolAdt& result) const;
  int EvalLike(const CharBasedAdt& pattern, const StringAdt& escape, BoolAdt& result) const;

  // The collation: bytes compared as signed 8-bit values, the shorter text
  // continued with blanks. -1, 0 or 1; it cannot fail.
  static int Compare(const CharBasedAdt& a, const CharBasedAdt& b);
  // result becomes a followed by b. result must be neither operand.
  // CONCAT called as a function: arguments a and b, the result, and the
  // stores of a large result as a third argument when there is one.
  static int InvokeConcat(UdfInput& in, baseAdt* result);
  static int Concatenate(const CharBasedAdt& a, const CharBasedAdt& b, CharBasedAdt& result,
                         LargeStoresAdt* stores);

  // The length through CharLength, for the streams that load windows.
  uint32_t charCount() const;

 protected:
  ~CharBasedAdt() = default;

  friend class AdtIStream;
  friend class AdtIRevStream;
  friend class AdtOStream;

  // The hooks every character type implements.
  //
  // DoInit: called once by each new stream, which it must give a buffer
  // through one of its SetBuffer forms (a reader's GetMode() is 0, the
  // writer's 1).
  virtual int DoInit(AdtStream& stream) const = 0;
  // Copies n characters from index start into buf and sets got; got 0 ends
  // the data for the reader (a failing type records its own error first).
  // A reader never asks at or beyond the length.
  virtual int DoRead(uint32_t start, uint32_t n, char* buf, uint32_t& got) const = 0;
  // Writes n bytes of buf at index start (always the characters already
  // stored through this writer) and sets got to those written.
  virtual int DoStore(AdtOStream& stream, uint32_t start, uint32_t n, const char* buf,
                      uint32_t& got) = 0;
  // The writer's end, with the number of characters written through it.
  virtual int DoLast(uint32_t total) = 0;
  // Empties the value and makes room for exactly n characters, large data
  // in stores. A writer on the value is made after it.
  virtual int DoReserveSpace(uint32_t n, LargeStoresAdt* stores) = 0;

  // The three trims with the trim character chosen.
  virtual int DoEvalTrimRight(baseAdt* result, char c, LargeStoresAdt* stores) const;
  virtual int DoEvalTrimLeft(baseAdt* result, char c, LargeStoresAdt* stores) const;
  virtual int DoEvalTrim(baseAdt* result, char c, LargeStoresAdt* stores) const;

  // The state of one LIKE search: its escape and, for each nesting level,
  // the lowest value index from which the rest of the pattern is known not
  // to match (a percent that fails from index s fails from every later one).
  // Levels are entered in order, so only the first `levels` are set.
  struct LikeSearch {
    char escape;
    int levels;
    uint32_t failFrom[kLikeMaxDepth + 1];
  };
  // Matches from both readers' positions to their ends: 0 with matched set,
  // or adtFAILURE when depth passes kLikeMaxDepth. percent runs just after
  // an unescaped '%' was read from the pattern.
  static int match(AdtIStream& value, AdtIStream& pattern, LikeSearch& s, int depth, bool& matched);
  static int percent(AdtIStream& value, AdtIStream& pattern, LikeSearch& s, int depth,
                     bool& matched);

 private:
  int like(const CharBasedAdt& pattern, char escape, BoolAdt& result) const;
  // The writable character part of result, made ready for n characters:
  // null (adtFAILURE recorded) when result is not a character value or is
  // this value itself.
  static int reserve(const CharBasedAdt* self, baseAdt* result, uint32_t n, LargeStoresAdt* stores,
                     CharBasedAdt*& out);
  static int emptyResult(const CharBasedAdt* self, baseAdt* result, LargeStoresAdt* stores);
  int mapCase(baseAdt* result, LargeStoresAdt* stores, bool upper) const;
  // The trim character of chars, or the blank.
  static int trimChar(const StringAdt* chars, char& c);
  // A trim with the character chosen: code 7 for a trim string that is not
  // one character, the hook's failure with a trace entry.
  using TrimHook = int (CharBasedAdt::*)(baseAdt*, char, LargeStoresAdt*) const;
  int trimWith(TrimHook hook, baseAdt* result, const StringAdt* chars,
               LargeStoresAdt* stores) const;
};

inline AdtIStream::AdtIStream(const CharBasedAdt& v) : AdtStream(0, nullptr), source(&v) {
  v.DoInit(*this);
  if (lent) {
    LendWhole();
    return;
  }
  // Nothing loaded: the first read loads.
  total = v.charCount();
  end = next = buffer;
}
