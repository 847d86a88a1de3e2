// Plan tokens: the reader of the ASCII plan text hands out one token at a
// time (a keyword, a number or a name), and plan nodes, operators and the
// catalog keep names in the fixed 80-byte name buffer char_array_t.
#pragma once

#include <cstddef>
#include <istream>
#include <ostream>
#include <streambuf>

#include "quoted_string.h"

// What a token buffer holds: kPlanNameMax characters and a zero byte.
inline constexpr int kPlanTokenSize = kPlanNameMax + 1;

// Reads the next token of `in` into `token`, which holds kPlanTokenSize
// bytes, after skipping white space. A token that starts with a double or a
// single quote is a quoted string (quoted_string.h), kept as written, never
// upper-cased; otherwise it is a word, which runs to the next white space or
// the end of the text (punctuation belongs to it) and is upper-cased when
// `upper` is set. Either is cut after kPlanNameMax characters: the rest of a
// word is the next token, the rest of a quoted text is read and dropped.
// Answers 0, or internal error 23 (recorded) when the text is used up or `in`
// has failed, or when a quoted text is not closed before the end; the buffer
// is still terminated then.
int getPlanToken(std::istream& in, char* token, bool upper);

// getPlanToken for a token that must be whole (a name bound for an 80-byte
// field, a keyword, a type or a number): one that had to be cut is refused
// with internal error 23 (recorded), so it is never taken for a shorter
// name. What the cut leaves is as getPlanToken leaves it.
int getWholePlanToken(std::istream& in, char* token, bool upper);

// Skips white space as getPlanToken does, in place in the stream's buffer;
// a stream that is not good is failed, and the end of the text sets eofbit.
void skipPlanSpace(std::istream& in);

// The bytes of in's stream buffer that are read in but not yet taken, for a
// reader of plan text that scans them in place: [*begin, *end), which may
// be empty (a buffer that keeps no get area, or one used up). They stay
// valid until the stream is read or refilled. takePlanBytes takes the first
// n of them (n at most their count).
inline void planBuffered(std::istream& in, const char*& begin, const char*& end);
inline void takePlanBytes(std::istream& in, std::size_t n);

// A name of at most kPlanNameMax characters, kept with its zero byte.
class char_array_t {
 public:
  // The empty name, so arrays of names can be made with new[].
  char_array_t() { data[0] = '\0'; }
  char_array_t(const char_array_t& o);
  // init(a, b).
  char_array_t(const char* a, const char* b);

  // The text a followed by b (null is the empty text), cut after
  // kPlanNameMax characters.
  void init(const char* a, const char* b);

  operator char*() { return data; }
  operator const char*() const { return data; }

  // Reads the next token, as it is written (never upper-cased). Answers 0, or
  // the failure of getPlanToken with a trace of this call added.
  int read(std::istream& in);
  // Writes the name as a plan token that read() gives back: bare when it is a
  // plain word, otherwise in double quotes. Answers 0.
  int write(std::ostream& out) const;

  bool operator==(const char_array_t& o) const;
  bool operator!=(const char_array_t& o) const { return !(*this == o); }
  char_array_t& operator=(const char_array_t& o);
  // Cut after kPlanNameMax characters; null is the empty text.
  char_array_t& operator=(const char* s);

  int length() const;
  // A copy the caller owns and deletes.
  char_array_t* clone() const;

  char data[kPlanTokenSize];
};

namespace plan_token_detail {
// The get area of any stream buffer, reached through a derived class's
// access to its protected members.
struct get_area : std::streambuf {
  static char* cur(std::streambuf* b) { return (b->*&get_area::gptr)(); }
  static char* end(std::streambuf* b) { return (b->*&get_area::egptr)(); }
  // n at most INT_MAX: gbump takes an int.
  static void skip(std::streambuf* b, std::ptrdiff_t n) {
    (b->*&get_area::gbump)(static_cast<int>(n));
  }
};
}  // namespace plan_token_detail

inline void planBuffered(std::istream& in, const char*& begin, const char*& end) {
  std::streambuf* b = in.rdbuf();
  if (b == nullptr) {
    begin = end = nullptr;
    return;
  }
  begin = plan_token_detail::get_area::cur(b);
  end = plan_token_detail::get_area::end(b);
}

inline void takePlanBytes(std::istream& in, std::size_t n) {
  std::streambuf* b = in.rdbuf();
  constexpr std::size_t kStep = 1u << 30;  // within gbump's int
  for (; n > kStep; n -= kStep) plan_token_detail::get_area::skip(b, kStep);
  plan_token_detail::get_area::skip(b, static_cast<std::ptrdiff_t>(n));
}
