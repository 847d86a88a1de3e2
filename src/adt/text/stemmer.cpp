// The rule tables and steps of the stemmer (stemmer.h). Departures from the
// published algorithm, all kept on purpose:
// - the first applicable rule of a step fires, not the longest suffix: a
//   rule whose suffix matches but whose condition fails lets the next ones
//   try (feed -> fe; rule 502 after 501);
// - a suffix never takes the whole word (s stays s);
// - -ion after s or t is rules 423 and 424, measured without the s or t;
// - step 5b tests m > 0 on the stem before ll;
// - digits are consonants, and words with digits are stemmed too.
#include "stemmer.h"

#include <cstring>
#include <string>

namespace text_stem {

namespace {

constexpr int32_t lastOf(const char* s) {
  return static_cast<int32_t>(std::char_traits<char>::length(s)) - 1;
}

constexpr RuleList rule(int32_t id, const char* suffix, const char* replacement, int32_t min,
                        Condition c) {
  return RuleList{id, suffix, replacement, lastOf(suffix), lastOf(replacement), min, c};
}
constexpr RuleList kEnd{0, "", "", -1, -1, -1, nullptr};

// Vowels of the CVC test's middle letter, and letters a final consonant of
// a CVC may not be.
bool inSet(char c, const char* set) { return c != '\0' && std::strchr(set, c) != nullptr; }

const RuleList step1a_rules[] = {
    rule(101, "sses", "ss", -1, Null),
    rule(102, "ies", "i", -1, Null),
    rule(103, "ss", "ss", -1, Null),
    rule(104, "s", "", -1, Null),
    kEnd,
};
const RuleList step1b_rules[] = {
    rule(105, "eed", "ee", 0, Null),
    rule(106, "ed", "", -1, Contains_vowel),
    rule(107, "ing", "", -1, Contains_vowel),
    kEnd,
};
const RuleList step1b1_rules[] = {
    rule(108, "at", "ate", -1, Null), rule(109, "bl", "ble", -1, Null),
    rule(110, "iz", "ize", -1, Null), rule(111, "bb", "b", -1, Null),
    rule(112, "dd", "d", -1, Null),   rule(113, "ff", "f", -1, Null),
    rule(114, "gg", "g", -1, Null),   rule(115, "mm", "m", -1, Null),
    rule(116, "nn", "n", -1, Null),   rule(117, "pp", "p", -1, Null),
    rule(118, "rr", "r", -1, Null),   rule(119, "tt", "t", -1, Null),
    rule(120, "ww", "w", -1, Null),   rule(121, "xx", "x", -1, Null),
    rule(122, "", "e", -1, Add_an_e), kEnd,
};
const RuleList step1c_rules[] = {rule(123, "y", "i", -1, Contains_vowel), kEnd};
const RuleList step2_rules[] = {
    rule(203, "ational", "ate", 0, Null),
    rule(204, "tional", "tion", 0, Null),
    rule(205, "enci", "ence", 0, Null),
    rule(206, "anci", "ance", 0, Null),
    rule(207, "izer", "ize", 0, Null),
    rule(208, "abli", "able", 0, Null),
    rule(209, "alli", "al", 0, Null),
    rule(210, "entli", "ent", 0, Null),
    rule(211, "eli", "e", 0, Null),
    rule(213, "ousli", "ous", 0, Null),
    rule(214, "ization", "ize", 0, Null),
    rule(215, "ation", "ate", 0, Null),
    rule(216, "ator", "ate", 0, Null),
    rule(217, "alism", "al", 0, Null),
    rule(218, "iveness", "ive", 0, Null),
    rule(219, "fulness", "ful", 0, Null),
    rule(220, "ousness", "ous", 0, Null),
    rule(221, "aliti", "al", 0, Null),
    rule(222, "iviti", "ive", 0, Null),
    rule(223, "biliti", "ble", 0, Null),
    kEnd,
};
const RuleList step3_rules[] = {
    rule(301, "icate", "ic", 0, Null), rule(302, "ative", "", 0, Null),
    rule(303, "alize", "al", 0, Null), rule(304, "iciti", "ic", 0, Null),
    rule(305, "ical", "ic", 0, Null),  rule(308, "ful", "", 0, Null),
    rule(309, "ness", "", 0, Null),    kEnd,
};
const RuleList step4_rules[] = {
    rule(401, "al", "", 1, Null),
    rule(402, "ance", "", 1, Null),
    rule(403, "ence", "", 1, Null),
    rule(405, "er", "", 1, Null),
    rule(406, "ic", "", 1, Null),
    rule(407, "able", "", 1, Null),
    rule(408, "ible", "", 1, Null),
    rule(409, "ant", "", 1, Null),
    rule(410, "ement", "", 1, Null),
    rule(411, "ment", "", 1, Null),
    rule(412, "ent", "", 1, Null),
    rule(423, "sion", "s", 1, Null),
    rule(424, "tion", "t", 1, Null),
    rule(415, "ou", "", 1, Null),
    rule(416, "ism", "", 1, Null),
    rule(417, "ate", "", 1, Null),
    rule(418, "iti", "", 1, Null),
    rule(419, "ous", "", 1, Null),
    rule(420, "ive", "", 1, Null),
    rule(421, "ize", "", 1, Null),
    kEnd,
};
const RuleList step5a_rules[] = {
    rule(501, "e", "", 1, Null),
    rule(502, "e", "", -1, Remove_an_e),
    kEnd,
};
const RuleList step5b_rules[] = {rule(503, "ll", "l", 0, Null), kEnd};

}  // namespace

bool Is_vowel(char c) { return c == 'a' || c == 'e' || c == 'i' || c == 'o' || c == 'u'; }

int Word_size(const char* word) {
  int m = 0;
  int state = 0;
  for (const char* p = word; *p != '\0'; ++p) {
    switch (state) {
      case 0:
        state = Is_vowel(*p) ? 1 : 2;
        break;
      case 1:
        if (!Is_vowel(*p)) {
          state = 2;
          ++m;
        }
        break;
      default:
        if (Is_vowel(*p) || *p == 'y') state = 1;
        break;
    }
  }
  return m;
}

int Contains_vowel(char* word, char*& end) {
  if (end < word) return 0;
  if (Is_vowel(*word)) return 1;
  for (const char* p = word + 1; p <= end; ++p)
    if (Is_vowel(*p) || *p == 'y') return 1;
  return 0;
}

int Ends_with_CVC(char* word, char*& end) {
  if (end - word < 2) return 0;
  return !inSet(end[0], "aeiouwxy") && inSet(end[-1], "aeiouy") && !Is_vowel(end[-2]);
}

int Add_an_e(char* word, char*& end) { return Word_size(word) == 1 && Ends_with_CVC(word, end); }

int Remove_an_e(char* word, char*& end) {
  return Word_size(word) == 1 && !Ends_with_CVC(word, end);
}

int Null(char*, char*&) { return 1; }

namespace {

// Rule r on the word ending at end: whether it fired (word and end changed).
bool tryRule(char* word, const RuleList* r, char*& end) {
  const int32_t k = r->suffix_last;
  // The suffix's first character; the empty suffix starts past the end.
  // Never the whole word.
  if (end - word < k + 1) return false;
  char* at = end - k;
  // at to end is exactly the suffix's length; compared from its end, where
  // most rules fail at once.
  for (int32_t i = k; i >= 0; --i)
    if (at[i] != r->suffix[i]) return false;
  const char saved = *at;
  *at = '\0';
  char* stemEnd = at - 1;
  if (Word_size(word) > r->min_measure && r->condition(word, stemEnd)) {
    // The replacement is never longer than what it replaces, except for
    // rule 122's "e", which follows a cut of two or three characters.
    for (int32_t i = 0; i <= r->replacement_last + 1; ++i) at[i] = r->replacement[i];
    end = at + r->replacement_last;
    return true;
  }
  *at = saved;
  return false;
}

// A table's rules by the last character of their suffix, in table order (a
// rule with the empty suffix under every character): a rule whose suffix
// ends otherwise cannot fire, so trying only these is trying them all.
struct Step {
  // Rules for last character c: rules[begin[c]] to rules[begin[c + 1] - 1].
  uint16_t begin[257];
  // Each rule once, or 256 times for the empty suffix: step 1b1's 14 rules
  // and rule 122 make 270.
  const RuleList* rules[512];
};

Step makeStep(const RuleList* table) {
  Step s{};
  uint16_t n = 0;
  for (int c = 0; c < 256; ++c) {
    s.begin[c] = n;
    for (const RuleList* r = table; r->rule_id != 0; ++r) {
      if (r->suffix_last >= 0 && static_cast<unsigned char>(r->suffix[r->suffix_last]) != c)
        continue;
      if (n < 512) s.rules[n++] = r;
    }
  }
  s.begin[256] = n;
  return s;
}

struct Steps {
  Step s1a = makeStep(step1a_rules), s1b = makeStep(step1b_rules), s1b1 = makeStep(step1b1_rules),
       s1c = makeStep(step1c_rules), s2 = makeStep(step2_rules), s3 = makeStep(step3_rules),
       s4 = makeStep(step4_rules), s5a = makeStep(step5a_rules), s5b = makeStep(step5b_rules);
};

const Steps& steps() {
  static const Steps* s = new Steps;  // constant, kept for the program's life
  return *s;
}

int apply(char* word, const Step& s, char*& end) {
  const unsigned char c = static_cast<unsigned char>(*end);
  for (uint16_t i = s.begin[c]; i < s.begin[c + 1]; ++i)
    if (tryRule(word, s.rules[i], end)) return s.rules[i]->rule_id;
  return 0;
}

}  // namespace

int Replace_end(char* word, const RuleList* rules, char*& end) {
  for (const RuleList* r = rules; r->rule_id != 0; ++r)
    if (tryRule(word, r, end)) return r->rule_id;
  return 0;
}

char* stem(char* word, char*& end) {
  const size_t n = std::strlen(word);
  if (n == 0) {
    end = word;
    return word;
  }
  const Steps& t = steps();
  end = word + n - 1;
  apply(word, t.s1a, end);
  const int b = apply(word, t.s1b, end);
  if (b == 106 || b == 107) apply(word, t.s1b1, end);
  apply(word, t.s1c, end);
  apply(word, t.s2, end);
  apply(word, t.s3, end);
  apply(word, t.s4, end);
  apply(word, t.s5a, end);
  apply(word, t.s5b, end);
  return word;
}

}  // namespace text_stem
