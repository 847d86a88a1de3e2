// The text queries' reading of a query: terms of a word (lowercased,
// stemmed, hashed as the index does) with an optional comparison of its
// count. The predicate layer reads CONTAINS_WORD constants the same way.
#pragma once

#include <cstdint>

namespace text_query {

enum Op : int32_t { kGreater = 1, kAtLeast = 2, kEqual = 3, kLess = 4, kAtMost = 5, kNotEqual = 6 };

struct Term {
  uint32_t word_hash;
  int32_t count;
  int32_t op;
};

// The digits of a term's number: at most 19 are kept, more overflow.
class IntegerAccumulator {
 public:
  void nextChar(char c);
  // 1 and v set for a number strictly between INT32_MIN and INT32_MAX;
  // 0 after an overflow (which is cleared) or for any other value.
  int getResult(int& v);

 private:
  char digits[20] = {};
  bool overflow = false;
  int nr_digits = 0;
};

// 1: a term was read and cursor stands after it; 0: the end of the text;
// -1: a syntax error. A word may be of any length.
int nextTerm(const char*& cursor, Term& term);
// Whether count c satisfies the term.
bool holds(const Term& term, uint32_t c);

}  // namespace text_query
