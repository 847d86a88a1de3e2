// The stemmer of the word index and the text queries: a variant of Porter's
// algorithm (1980) driven by nine rule tables, in place on a NUL-terminated
// word of lower-case letters and digits. Where it departs from the
// published algorithm (stemmer.cpp says so) stored indexes rely on it, so
// the tables are kept exactly.
#pragma once

#include <cstdint>

namespace text_stem {

// A rule's further test of the stem left when its suffix is cut off; end is
// the stem's last character. None changes the word.
using Condition = int (*)(char* word, char*& end);

struct RuleList {
  int32_t rule_id;  // 0 ends a table
  const char* suffix;
  const char* replacement;
  int32_t suffix_last;       // strlen(suffix) - 1
  int32_t replacement_last;  // strlen(replacement) - 1
  int32_t min_measure;       // the stem's measure must exceed it; -1 none
  Condition condition;
};

// Stems word in place and returns it; end points at the stem's last
// character (at word itself for the empty word, which stays empty). The
// stem is never longer than the word.
char* stem(char* word, char*& end);
// Applies the first applicable rule of one table; its id, or 0.
int Replace_end(char* word, const RuleList* rules, char*& end);
// Porter's m of word: the number of vowel-to-consonant steps.
int Word_size(const char* word);
bool Is_vowel(char c);
int Contains_vowel(char* word, char*& end);
int Ends_with_CVC(char* word, char*& end);
int Add_an_e(char* word, char*& end);
int Remove_an_e(char* word, char*& end);
int Null(char* word, char*& end);

}  // namespace text_stem
