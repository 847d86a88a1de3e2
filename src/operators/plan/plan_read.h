// The token readers of plan bodies: a name (case kept) or a word
// (upper-cased), each whole or refused with 23, so that no name of a plan
// is ever taken cut to its first 79 characters.
#pragma once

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
