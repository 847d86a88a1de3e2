// The token readers of plan bodies: a name (case kept) or a word
// (upper-cased), each whole or refused with 23, so that no name of a plan
// is ever taken cut to its first 79 characters.
#pragma once

#include <cctype>
#include <cstdint>
#include <istream>

#include "plan_token.h"
#include "save_error.h"

inline int readPlanName(std::istream& plan, char_array_t& name) {
  if (const int rc = getWholePlanToken(plan, name.data, false))
    return traceError(rc, __FILE_NAME__, __LINE__);
  return 0;
}

inline int readPlanWord(std::istream& plan, char_array_t& word) {
  if (const int rc = getWholePlanToken(plan, word.data, true))
    return traceError(rc, __FILE_NAME__, __LINE__);
  return 0;
}

// A word as the stream gives it: white space skipped, then every byte up
// to the next white space, quotes included, case kept. Empty at the end
// of the text, or longer than kPlanNameMax, is 23.
inline int readStreamWord(std::istream& plan, char_array_t& word) {
  std::streambuf* b = plan.rdbuf();
  int c = b != nullptr ? b->sgetc() : std::char_traits<char>::eof();
  while (c != std::char_traits<char>::eof() && std::isspace(c)) c = b->snextc();
  int n = 0;
  while (c != std::char_traits<char>::eof() && !std::isspace(c)) {
    if (n == kPlanNameMax) return saveError(tarvCORRUPT_ASCII_PLAN, __FILE_NAME__, __LINE__);
    word.data[n++] = static_cast<char>(c);
    c = b->snextc();
  }
  word.data[n] = '\0';
  if (n == 0) return saveError(tarvCORRUPT_ASCII_PLAN, __FILE_NAME__, __LINE__);
  return 0;
}

// A decimal integer from low to high (digits with an optional minus sign,
// read as one word); 23 otherwise.
inline int readPlanInt(std::istream& plan, int32_t low, int32_t high, int32_t& value) {
  char_array_t word;
  if (const int rc = getWholePlanToken(plan, word.data, false))
    return traceError(rc, __FILE_NAME__, __LINE__);
  const char* p = word.data;
  const bool negative = *p == '-';
  if (negative) ++p;
  if (*p == '\0') return saveError(tarvCORRUPT_ASCII_PLAN, __FILE_NAME__, __LINE__);
  int64_t v = 0;
  for (; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9' || v > int64_t{1} << 32)
      return saveError(tarvCORRUPT_ASCII_PLAN, __FILE_NAME__, __LINE__);
    v = v * 10 + (*p - '0');
  }
  if (negative) v = -v;
  if (v < low || v > high) return saveError(tarvCORRUPT_ASCII_PLAN, __FILE_NAME__, __LINE__);
  value = static_cast<int32_t>(v);
  return 0;
}
