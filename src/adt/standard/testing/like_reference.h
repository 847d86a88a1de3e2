// The LIKE pattern language matched plainly, for the tests and the fuzz
// target to check the real search against: the pattern as tokens, then a
// table of which rest of the value matches which rest of the pattern. It
// knows no nesting limit.
#pragma once

#include <string>
#include <vector>

inline bool referenceLike(const std::string& v, const std::string& p, char e) {
  enum Kind { kAny, kOne, kChar };
  struct Tok {
    Kind k;
    char c;
  };
  std::vector<Tok> toks;
  for (size_t i = 0; i < p.size(); ++i) {
    const char c = p[i];
    if (c == e) {
      if (i + 1 == p.size()) return false;  // a final lone escape matches nothing
      const char n = p[++i];
      if (n != '%' && n != '_' && n != e) toks.push_back({kChar, e});
      toks.push_back({kChar, n});
    } else {
      toks.push_back({c == '%' ? kAny : c == '_' ? kOne : kChar, c});
    }
  }
  const size_t n = v.size(), m = toks.size();
  std::vector<std::vector<char>> dp(n + 2, std::vector<char>(m + 1, 0));
  dp[n][m] = 1;
  for (size_t i = n + 1; i-- > 0;) {
    for (size_t j = m; j-- > 0;) {
      const Tok& t = toks[j];
      if (t.k == kAny)
        dp[i][j] = dp[i][j + 1] || (i < n && dp[i + 1][j]);
      else
        dp[i][j] = i < n && (t.k == kOne || v[i] == t.c) && dp[i + 1][j + 1];
    }
  }
  return dp[0][0] != 0;
}
