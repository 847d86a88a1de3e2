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

#include <cstddef>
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

constexpr RuleList step1a_rules[] = {
    rule(101, "sses", "ss", -1, Null),
    rule(102, "ies", "i", -1, Null),
    rule(103, "ss", "ss", -1, Null),
    rule(104, "s", "", -1, Null),
    kEnd,
};
constexpr RuleList step1b_rules[] = {
    rule(105, "eed", "ee", 0, Null),
    rule(106, "ed", "", -1, Contains_vowel),
    rule(107, "ing", "", -1, Contains_vowel),
    kEnd,
};
constexpr RuleList step1b1_rules[] = {
    rule(108, "at", "ate", -1, Null), rule(109, "bl", "ble", -1, Null),
    rule(110, "iz", "ize", -1, Null), rule(111, "bb", "b", -1, Null),
    rule(112, "dd", "d", -1, Null),   rule(113, "ff", "f", -1, Null),
    rule(114, "gg", "g", -1, Null),   rule(115, "mm", "m", -1, Null),
    rule(116, "nn", "n", -1, Null),   rule(117, "pp", "p", -1, Null),
    rule(118, "rr", "r", -1, Null),   rule(119, "tt", "t", -1, Null),
    rule(120, "ww", "w", -1, Null),   rule(121, "xx", "x", -1, Null),
    rule(122, "", "e", -1, Add_an_e), kEnd,
};
constexpr RuleList step1c_rules[] = {rule(123, "y", "i", -1, Contains_vowel), kEnd};
constexpr RuleList step2_rules[] = {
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
constexpr RuleList step3_rules[] = {
    rule(301, "icate", "ic", 0, Null), rule(302, "ative", "", 0, Null),
    rule(303, "alize", "al", 0, Null), rule(304, "iciti", "ic", 0, Null),
    rule(305, "ical", "ic", 0, Null),  rule(308, "ful", "", 0, Null),
    rule(309, "ness", "", 0, Null),    kEnd,
};
constexpr RuleList step4_rules[] = {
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
constexpr RuleList step5a_rules[] = {
    rule(501, "e", "", 1, Null),
    rule(502, "e", "", -1, Remove_an_e),
    kEnd,
};
constexpr RuleList step5b_rules[] = {rule(503, "ll", "l", 0, Null), kEnd};

// What the packed steps of stem() hold: at most 32 rules a table, suffixes of
// at most eight characters, and at most 512 rules by last character (a rule
// with the empty suffix under all 256).
constexpr bool packable(const RuleList* t) {
  int rules = 0, entries = 0;
  for (; t->rule_id != 0; ++t, ++rules) {
    if (t->suffix_last >= 8) return false;
    entries += t->suffix_last < 0 ? 256 : 1;
  }
  return rules <= 32 && entries <= 512;
}
static_assert(packable(step1a_rules) && packable(step1b_rules) && packable(step1b1_rules) &&
              packable(step1c_rules) && packable(step2_rules) && packable(step3_rules) &&
              packable(step4_rules) && packable(step5a_rules) && packable(step5b_rules));

}  // namespace

bool Is_vowel(char c) { return c == 'a' || c == 'e' || c == 'i' || c == 'o' || c == 'u'; }

namespace {

// Per byte: 1 a vowel, 2 'y' (a vowel after a consonant), 0 a consonant.
struct Kinds {
  uint8_t of[256] = {};
  constexpr Kinds() {
    for (const char c : {'a', 'e', 'i', 'o', 'u'}) of[static_cast<unsigned char>(c)] = 1;
    of[static_cast<unsigned char>('y')] = 2;
  }
};
constexpr Kinds kKinds;

// The measure of the n characters at p: the steps from a vowel to a
// consonant, 'y' a vowel only after a consonant (not as the first
// character). Without a branch per character, which words make
// unpredictable.
int measure(const char* p, size_t n) {
  int m = 0;
  unsigned prev = 0;  // the previous character was a vowel
  for (size_t i = 0; i < n; ++i) {
    const unsigned k = kKinds.of[static_cast<unsigned char>(p[i])];
    const unsigned v = (k & 1) | ((k >> 1) & (i != 0) & (prev ^ 1));
    m += static_cast<int>(prev & (v ^ 1));
    prev = v;
  }
  return m;
}

}  // namespace

int Word_size(const char* word) { return measure(word, std::strlen(word)); }

int Contains_vowel(char* word, char*& end) {
  if (end < word) return 0;
  if (Is_vowel(*word)) return 1;
  for (const char* p = word + 1; p <= end; ++p)
    if (Is_vowel(*p) || *p == 'y') return 1;
  return 0;
}

namespace {

// Letters a final consonant of a CVC may not be (bit 0), and the vowels of
// its middle letter (bit 1).
struct CvcSets {
  uint8_t of[256] = {};
  constexpr CvcSets() {
    for (const char c : {'a', 'e', 'i', 'o', 'u', 'w', 'x', 'y'})
      of[static_cast<unsigned char>(c)] |= 1;
    for (const char c : {'a', 'e', 'i', 'o', 'u', 'y'}) of[static_cast<unsigned char>(c)] |= 2;
  }
};
constexpr CvcSets kCvc;

}  // namespace

int Ends_with_CVC(char* word, char*& end) {
  if (end - word < 2) return 0;
  return (kCvc.of[static_cast<unsigned char>(end[0])] & 1) == 0 &&
         (kCvc.of[static_cast<unsigned char>(end[-1])] & 2) != 0 && !Is_vowel(end[-2]);
}

int Add_an_e(char* word, char*& end) { return Word_size(word) == 1 && Ends_with_CVC(word, end); }

int Remove_an_e(char* word, char*& end) {
  return Word_size(word) == 1 && !Ends_with_CVC(word, end);
}

int Null(char*, char*&) { return 1; }

namespace {

// Rule r on the word ending at end: whether it fired (word and end changed).
// at is where the suffix begins, its length checked; the stem before it is
// measured over its known length.
[[gnu::always_inline]] inline bool fire(char* word, const RuleList* r, char* at, char*& end) {
  const char saved = *at;
  *at = '\0';
  char* stemEnd = at - 1;
  // The conditions that measure the stem take the measure made here.
  const int m = measure(word, static_cast<size_t>(at - word));
  bool holds = m > r->min_measure;
  if (holds && r->condition != Null) {
    if (r->condition == Add_an_e)
      holds = m == 1 && Ends_with_CVC(word, stemEnd);
    else if (r->condition == Remove_an_e)
      holds = m == 1 && !Ends_with_CVC(word, stemEnd);
    else
      holds = r->condition(word, stemEnd) != 0;
  }
  if (holds) {
    // The replacement is never longer than what it replaces, except for
    // rule 122's "e", which follows a cut of two or three characters.
    for (int32_t i = 0; i <= r->replacement_last + 1; ++i) at[i] = r->replacement[i];
    end = at + r->replacement_last;
    return true;
  }
  *at = saved;
  return false;
}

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
  return fire(word, r, at, end);
}

// The last (up to) eight characters of the word ending at end, the last
// one in the lowest byte. Gathered byte by byte: a wider load of bytes just
// stored one by one would wait for them to leave the store buffer.
uint64_t tailOf(const char* word, const char* end) {
  uint64_t t = 0;
  for (const char* p = end - word > 7 ? end - 7 : word; p <= end; ++p)
    t = t << 8 | static_cast<unsigned char>(*p);
  return t;
}

// A rule of a step as stem() tries it: its suffix packed as tailOf packs a
// word's end, and the mask of its bytes, so one comparison tells whether a
// word ends with it.
struct Packed {
  uint64_t suffix, mask;
  int32_t length;  // the suffix's
  const RuleList* rule;
};

// A table's rules by the last character of their suffix, in table order (a
// rule with the empty suffix under every character): a rule whose suffix
// ends otherwise cannot fire, so trying only these is trying them all.
struct Step {
  // Rules for last character c: packed[at[i]] for i from begin[c] to
  // begin[c + 1] - 1.
  uint16_t begin[257];
  // Each rule once, or 256 times for the empty suffix: step 1b1's 14 rules
  // and rule 122 make 270.
  uint8_t at[512];
  Packed packed[32];
};

Step makeStep(const RuleList* table) {
  Step s{};
  uint8_t rules = 0;
  for (const RuleList* r = table; r->rule_id != 0; ++r, ++rules) {
    Packed& p = s.packed[rules];
    p.length = r->suffix_last + 1;
    for (int32_t i = 0; i < p.length; ++i) {
      p.suffix = p.suffix << 8 | static_cast<unsigned char>(r->suffix[i]);
      p.mask = p.mask << 8 | 0xFF;
    }
    p.rule = r;
  }
  uint16_t n = 0;
  for (int c = 0; c < 256; ++c) {
    s.begin[c] = n;
    for (uint8_t i = 0; i < rules; ++i) {
      const RuleList* r = s.packed[i].rule;
      if (r->suffix_last >= 0 && static_cast<unsigned char>(r->suffix[r->suffix_last]) != c)
        continue;
      s.at[n++] = i;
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

// Step s on the word ending at end whose tailOf is tail: the id of the
// rule that fired (end and tail changed), or 0.
[[gnu::always_inline]] inline int apply(char* word, const Step& s, char*& end, uint64_t& tail) {
  const unsigned c = tail & 0xFF;
  const std::ptrdiff_t len = end - word + 1;
  for (uint16_t i = s.begin[c]; i < s.begin[c + 1]; ++i) {
    const Packed& p = s.packed[s.at[i]];
    // Never the whole word.
    if ((tail & p.mask) != p.suffix || len <= p.length) continue;
    if (fire(word, p.rule, end + 1 - p.length, end)) {
      tail = tailOf(word, end);
      return p.rule->rule_id;
    }
  }
  return 0;
}

}  // namespace

int Replace_end(char* word, const RuleList* rules, char*& end) {
  for (const RuleList* r = rules; r->rule_id != 0; ++r)
    if (tryRule(word, r, end)) return r->rule_id;
  return 0;
}

char* stem(char* word, char*& end) {
  // The length and the tail in one pass, byte by byte (see tailOf).
  size_t n = 0;
  uint64_t tail = 0;
  for (; word[n] != '\0'; ++n) tail = tail << 8 | static_cast<unsigned char>(word[n]);
  if (n == 0) {
    end = word;
    return word;
  }
  const Steps& t = steps();
  end = word + n - 1;
  apply(word, t.s1a, end, tail);
  const int b = apply(word, t.s1b, end, tail);
  if (b == 106 || b == 107) apply(word, t.s1b1, end, tail);
  apply(word, t.s1c, end, tail);
  apply(word, t.s2, end, tail);
  apply(word, t.s3, end, tail);
  apply(word, t.s4, end, tail);
  apply(word, t.s5a, end, tail);
  apply(word, t.s5b, end, tail);
  return word;
}

}  // namespace text_stem
