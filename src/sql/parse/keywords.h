// The keyword table of the scanner: every word it knows, in upper case and
// ascending byte order, with its token. 121 are keywords of the grammar; the
// other 317 are reserved words, whose token is t_invalid_token so that they
// can name nothing.
#pragma once

struct KeyWord {
  const char* name;
  int token;
};

inline constexpr int keywordCount = 438;
extern const KeyWord keywordTable[keywordCount];
extern const KeyWord* const startOfList;
extern const KeyWord* const endOfList;

// The order of the table: strcmp of the names.
bool lessk(const KeyWord& a, const KeyWord& b);
