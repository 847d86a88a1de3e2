// LIKE: '%' matches any run of characters, '_' any one, the escape character
// takes the meaning of the next '%', '_' or escape away; the whole value must
// match the whole pattern. Both are read in place through forward readers.
//
// Each '%' followed by more pattern opens one nesting level that tries every
// remaining start of the value, shortest first. A level starts its pattern at
// a position fixed by its depth, so whether its rest matches from a value
// index depends on that index alone: once a level has failed from index s it
// fails from every later one. The search never tries such a start again, and
// a level stops trying starts once the level below it has failed. That keeps
// the search linear in the value for each level (the plain backtracking is
// exponential in the number of '%') while every answer, the depth failure
// included, is the one the plain search gives: only starts that fail without
// an error are skipped.
#include <climits>

#include "bool_adt.h"
#include "char_based_adt.h"
#include "integer_adt.h"
#include "string_adt.h"

int CharBasedAdt::EvalLike(const CharBasedAdt& pattern, BoolAdt& result) const {
  if (int rc = like(pattern, '\\', result)) return ADT_TRACE(rc);
  return 0;
}

int CharBasedAdt::EvalLike(const CharBasedAdt& pattern, const StringAdt& escape,
                           BoolAdt& result) const {
  Int4Adt n;
  if (int rc = escape.CharLength(n)) return ADT_TRACE(rc);
  if (n.getIntVal() != 1) return adtSTRING_INVALID;
  if (int rc = like(pattern, escape.str()[0], result)) return ADT_TRACE(rc);
  return 0;
}

int CharBasedAdt::like(const CharBasedAdt& pattern, char escape, BoolAdt& result) const {
  AdtIStream v(*this);
  AdtIStream p(pattern);
  LikeSearch s;
  s.escape = escape;
  s.levels = 0;
  bool matched = false;
  if (int rc = match(v, p, s, 0, matched)) return ADT_TRACE(rc);
  result.set(matched);
  return 0;
}

int CharBasedAdt::match(AdtIStream& value, AdtIStream& pattern, LikeSearch& s, int depth,
                        bool& matched) {
  if (depth > kLikeMaxDepth) {
    ADTError e(adtFAILURE);
    e << ELoc(__FILE_NAME__, __LINE__) << "LIKE pattern nests '%' deeper than " << kLikeMaxDepth
      << " levels";
    return adtFAILURE;
  }
  const char escape = s.escape;
  bool escaped = false;  // the last pattern character was an unescaped escape
  bool pending = false;  // p was read and is still to be matched
  char p = 0, v;
  while (value.Peek(v) && (pending || pattern.Get(p))) {
    pending = false;
    if (!escaped) {
      if (p == escape) {
        escaped = true;
        continue;
      }
      if (p == '%') return percent(value, pattern, s, depth, matched);
      if (p != '_' && p != v) {
        matched = false;
        return 0;
      }
      value.Fetch(v);
      continue;
    }
    escaped = false;
    if (p == '%' || p == '_' || p == escape) {
      if (p != v) {
        matched = false;
        return 0;
      }
      value.Fetch(v);
      continue;
    }
    // The escape before an ordinary character stands for itself; the
    // character is matched next, as an ordinary one.
    if (v != escape) {
      matched = false;
      return 0;
    }
    value.Fetch(v);
    pending = true;
  }
  char q;
  if (!pending && !pattern.Peek(q)) {
    // The pattern is used up (a final lone escape counts as used up).
    matched = !value.Peek(v);
    return 0;
  }
  // The value is used up: only an unescaped '%' may follow (an escape read
  // last ends the loop only when the pattern is used up too).
  if (pending || q != '%' || q == escape) {
    matched = false;
    return 0;
  }
  pattern.Get(q);
  return percent(value, pattern, s, depth, matched);
}

int CharBasedAdt::percent(AdtIStream& value, AdtIStream& pattern, LikeSearch& s, int depth,
                          bool& matched) {
  char c;
  if (!pattern.Peek(c)) {
    matched = true;  // a final '%' takes any rest of the value
    return 0;
  }
  if (depth >= s.levels) {
    s.failFrom[depth] = UINT32_MAX;
    s.levels = depth + 1;
  }
  uint32_t& failFrom = s.failFrom[depth];
  const uint32_t start = value.Index();
  // When the rest begins with an ordinary character, a start where the value
  // holds another fails at once: only the starts at that character are tried.
  const bool literal = c != s.escape && c != '%' && c != '_' && depth + 1 <= kLikeMaxDepth;
  const AdtStreamPos p0 = pattern.GetPosition();
  for (uint32_t k = start; k < failFrom; ++k) {
    if (!value.SetPosition(k)) break;  // past the value's end
    if (literal) {
      if (!value.SkipTo(c)) break;
      k = value.Index();
      if (k >= failFrom) break;
    }
    // Once the next level has failed, every later start fails too: the next
    // level failed from a start this loop gave it (a level's loop runs once,
    // since a later call starts where the first already failed), and a later
    // start here reaches it at a later index still.
    if (depth + 1 < s.levels && s.failFrom[depth + 1] != UINT32_MAX) break;
    pattern.SetPosition(p0);
    if (int rc = match(value, pattern, s, depth + 1, matched)) return ADT_TRACE(rc);
    if (matched) return 0;
  }
  if (start < failFrom) failFrom = start;
  matched = false;
  return 0;
}
