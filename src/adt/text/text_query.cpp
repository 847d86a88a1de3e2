// The text queries: the term reader, CONTAINS_WORD, CONTAINS_NR and
// CONTAINS_QUERY over the word index, and TEXT's SQL calls.
#include "text_query.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "bool_adt.h"
#include "func_id.h"
#include "integer_adt.h"
#include "scalar_shape.h"
#include "stemmer.h"
#include "string_adt.h"
#include "text_adt.h"
#include "udf_input.h"

namespace text_query {

namespace {

bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
// The range from tab to carriage return also covers line feed, vertical tab and form feed. NUL is
// outside it, so skipSpaces stops at the end of the string.
bool isSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
void skipSpaces(const char*& p) {
  while (isSpace(*p)) ++p;
}

}  // namespace

// Keeps up to 19 digits; one more sets overflow instead of writing on. Leading zeros count as
// digits, so twenty zeros overflow too.
void IntegerAccumulator::nextChar(char c) {
  if (overflow) return;
  if (nr_digits == 19) {
    overflow = true;
    return;
  }
  digits[nr_digits++] = c;
}

// Returns 1 on success and 0 on failure, the reverse of the rc convention, and leaves v alone on
// failure.
int IntegerAccumulator::getResult(int& v) {
  if (overflow) {
    overflow = false;
    nr_digits = 0;
    return 0;
  }
  digits[nr_digits] = '\0';
  const long long n = std::strtoll(digits, nullptr, 10);
  // Both limits are exclusive: 2147483646 is accepted and 2147483647 is not. Nineteen nines exceed
  // long long, but strtoll then returns its maximum, which is refused here as well.
  if (n <= INT32_MIN || n >= INT32_MAX) return 0;
  v = static_cast<int>(n);
  return 1;
}

// Reads one term, a word with an optional comparison, such as "connect >= 2". Returns 1 for a
// term, 0 at the end of the string and -1 for bad syntax. On -1 the cursor stays where it was,
// though term may already be partly filled.
int nextTerm(const char*& cursor, Term& term) {
  const char* p = cursor;
  skipSpaces(p);
  if (*p == '\0') {
    cursor = p;
    return 0;
  }
  if (!isLetter(*p)) return -1;
  // The word grows as it is read: no length limit overruns it.
  std::string word;
  while (isLetter(*p) || isDigit(*p)) {
    const char c = *p++;
    word.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  }
  char* end = nullptr;
  // Stems in place exactly as the index build does, so "Connections" looks up the hash stored for
  // "connect". The string must then be cut to the new NUL, as its size still reflects the
  // unstemmed word.
  text_stem::stem(word.data(), end);
  word.resize(std::strlen(word.c_str()));
  term.word_hash = text_hash(word.c_str());
  term.count = 0;
  skipSpaces(p);
  // 0 stands for "no operator", which works as long as none of the operator constants is 0.
  int32_t op = 0;
  switch (*p) {
    case '=':
      op = kEqual;
      ++p;
      break;
    case '<':
      // Looking at p[1] stays within the string, since *p is not NUL and p[1] is at worst the
      // terminator.
      op = p[1] == '=' ? kAtMost : kLess;
      p += p[1] == '=' ? 2 : 1;
      break;
    case '>':
      op = p[1] == '=' ? kAtLeast : kGreater;
      p += p[1] == '=' ? 2 : 1;
      break;
    case '!':
      if (p[1] != '=') return -1;
      op = kNotEqual;
      p += 2;
      break;
    default:
      // Without an operator, the word may be followed by the end or by another word. A digit
      // passes here but is refused below, so "connect 3" is an error.
      if (*p != '\0' && !isLetter(*p) && !isDigit(*p)) return -1;
      break;
  }
  skipSpaces(p);
  if (op != 0) {
    // A sign is not accepted, so "x > -1" is refused.
    if (!isDigit(*p)) return -1;
    IntegerAccumulator acc;
    while (isDigit(*p)) acc.nextChar(*p++);
    int v = 0;
    if (!acc.getResult(v)) return -1;
    term.op = op;
    term.count = v;
  } else {
    if (isDigit(*p)) return -1;
    // A bare word means "occurs at least once".
    term.op = kAtLeast;
    term.count = 1;
  }
  cursor = p;
  return 1;
}

// Applies the term's comparison to a count from the index. The default branch serves kNotEqual.
bool holds(const Term& t, uint32_t count) {
  // Counts compare as signed 32-bit numbers.
  const int32_t c = static_cast<int32_t>(count);
  switch (t.op) {
    case kGreater:
      return c > t.count;
    case kAtLeast:
      return c >= t.count;
    case kEqual:
      return c == t.count;
    case kLess:
      return c < t.count;
    case kAtMost:
      return c <= t.count;
    default:
      return c != t.count;
  }
}

}  // namespace text_query

namespace {

// The count of one word given as a STRING: error 39 for anything but one
// word.
int wordCount(TextAdt& text, const StringAdt& word, uint32_t& count) {
  // Refuses operators, spaces and the empty string up front, so nextTerm sees a bare word and its
  // default comparison can be ignored.
  if (!text_is_word(word.str())) return ADT_SAVE_ERROR(adtTEXT_BAD_WORD);
  const char* cursor = word.str();
  text_query::Term term{};
  if (text_query::nextTerm(cursor, term) != 1) return ADT_SAVE_ERROR(adtFAILURE);
  if (int rc = text.retrieve(term.word_hash, count)) return ADT_TRACE(rc);
  return 0;
}

}  // namespace

int TextAdt::contains_word(const StringAdt& word, BoolAdt& result) {
  uint32_t c = 0;
  if (int rc = wordCount(*this, word, c)) return ADT_TRACE(rc);
  result.setIntVal(c != 0 ? 1 : 0);
  return 0;
}

int TextAdt::contains_nr(const StringAdt& word, Int4Adt& result) {
  uint32_t c = 0;
  if (int rc = wordCount(*this, word, c)) return ADT_TRACE(rc);
  result.setIntVal(static_cast<int32_t>(c));
  return 0;
}

// Evaluates terms from left to right under one mode, ALL when no prefix is given. Prefixes are
// case-sensitive and need their colon: "all: x" reads "all" as a word and then fails at the colon.
int TextAdt::contains_query(const StringAdt& query, BoolAdt& result) {
  enum Mode { kAll, kSome, kNone };
  const char* p = query.str();
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  Mode mode = kAll;
  if (std::strncmp(p, "ALL:", 4) == 0) {
    p += 4;
  } else if (std::strncmp(p, "SOME:", 5) == 0) {
    mode = kSome;
    p += 5;
  } else if (std::strncmp(p, "NONE:", 5) == 0) {
    mode = kNone;
    p += 5;
  }
  bool any = false;
  for (;;) {
    text_query::Term term{};
    const int r = text_query::nextTerm(p, term);
    if (r < 0) return ADT_SAVE_ERROR(adtTEXT_BAD_QUERY);
    if (r == 0) break;
    any = true;
    uint32_t c = 0;
    if (int rc = retrieve(term.word_hash, c)) return ADT_TRACE(rc);
    const bool h = text_query::holds(term, c);
    // The first deciding term ends the query; the rest is not read.
    if ((mode == kAll && !h) || (mode != kAll && h)) {
      // ALL is decided as false by the first term that fails, SOME as true and NONE as false by
      // the first that holds. A syntax error after the deciding term therefore goes unreported.
      result.setIntVal(mode == kSome ? 1 : 0);
      return 0;
    }
  }
  // A query without terms, such as "" or "ALL:", is an error rather than true.
  if (!any) return ADT_SAVE_ERROR(adtTEXT_BAD_QUERY);
  // No term decided the query: all of them held for ALL, or none did for SOME and NONE. That makes
  // ALL and NONE true and SOME false.
  result.setIntVal(mode == kSome ? 0 : 1);
  return 0;
}

bool TextAdt::isCharacterFunction(AdtInfo::FuncId f) const {
  return f == AdtInfo::_contains_query || f == AdtInfo::_contains_word ||
         f == AdtInfo::_contains_nr || ClobAdt::isCharacterFunction(f);
}

int TextAdt::invoke(UdfInput& in, baseAdt* result, UdfServices& services) {
  const AdtInfo::FuncId f = in.funcId();
  // May be null here; the CONTAINS cases check it, while the constructor takes its text through
  // constructorText.
  const StringAdt* arg = argOf<StringAdt>(in, 0);
  switch (f) {
    case AdtInfo::_text_constructor: {
      TextAdt* r = asA<TextAdt>(result);
      const StringAdt* name = StringAdt::constructorText(in);
      if (r == nullptr || name == nullptr) return ADT_WRONG_ARGUMENTS(f);
      if (int rc = r->constructFromFileName(name->str())) return ADT_TRACE(rc);
      return 0;
    }
    case AdtInfo::_contains_query:
    case AdtInfo::_contains_word: {
      BoolAdt* r = asA<BoolAdt>(result);
      if (r == nullptr || arg == nullptr || in.numArgs() != 1) return ADT_WRONG_ARGUMENTS(f);
      const int rc =
          f == AdtInfo::_contains_word ? contains_word(*arg, *r) : contains_query(*arg, *r);
      if (rc != 0) return ADT_TRACE(rc);
      return 0;
    }
    case AdtInfo::_contains_nr: {
      Int4Adt* r = asA<Int4Adt>(result);
      if (r == nullptr || arg == nullptr || in.numArgs() != 1) return ADT_WRONG_ARGUMENTS(f);
      if (int rc = contains_nr(*arg, *r)) return ADT_TRACE(rc);
      return 0;
    }
    default:
      // Other functions go to the CLOB implementation, matching the fallback in
      // isCharacterFunction.
      return ClobAdt::invoke(in, result, services);
  }
}
