// The password masking of statement texts; see mask_secrets.h.
#include "mask_secrets.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace {

bool is_word_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// True when word (upper case) stands at s[at] in any case, not inside a
// longer word.
bool word_at(const std::string& s, size_t at, const char* word) {
  const size_t n = std::strlen(word);
  if (at + n > s.size() || (at > 0 && is_word_char(s[at - 1]))) return false;
  for (size_t i = 0; i < n; ++i)
    if (std::toupper(static_cast<unsigned char>(s[at + i])) != word[i]) return false;
  return at + n == s.size() || !is_word_char(s[at + n]);
}

size_t skip_space(const std::string& s, size_t at) {
  while (at < s.size() && std::isspace(static_cast<unsigned char>(s[at]))) ++at;
  return at;
}

}  // namespace

std::string MaskSecrets(const char* text) {
  std::string s(text ? text : "");
  for (size_t at = 0; at < s.size(); ++at) {
    if (!word_at(s, at, "IDENTIFIED")) continue;
    size_t p = skip_space(s, at + 10);
    if (p == at + 10 || !word_at(s, p, "BY")) continue;
    p = skip_space(s, p + 2);
    size_t end = p;
    const char quote = p < s.size() ? s[p] : '\0';
    if (quote == '\'' || quote == '"') {
      // To the closing quote; a doubled quote stays inside.
      end = p + 1;
      while (end < s.size() && !(s[end] == quote && (end + 1 == s.size() || s[end + 1] != quote)))
        end += s[end] == quote ? 2 : 1;
      end = std::min(end + 1, s.size());
    } else {
      while (end < s.size() && !std::isspace(static_cast<unsigned char>(s[end])) && s[end] != ';' &&
             s[end] != ',' && s[end] != ')')
        ++end;
    }
    if (end == p) continue;
    const std::string mask =
        quote == '\'' || quote == '"' ? std::string(1, quote) + "********" + quote : "********";
    s.replace(p, end - p, mask);
    at = p + mask.size() - 1;
  }
  return s;
}
