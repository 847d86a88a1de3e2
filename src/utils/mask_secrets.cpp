// The password masking of statement texts; see mask_secrets.h.
#include "mask_secrets.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <vector>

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

// Calls found(begin, end, quote) for each secret of s, last first, so that
// the finder may replace it: [begin, end) is the word after IDENTIFIED BY,
// its quotes included; quote is its opening quote, or '\0' for a bare word.
template <class Found>
void each_secret(std::string& s, Found found) {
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
    at = found(p, end, quote == '\'' || quote == '"' ? quote : '\0') - 1;
  }
}

void replace_all(std::string& text, const std::string& word, const std::string& by) {
  if (word.empty()) return;
  for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + by.size()))
    text.replace(at, word.size(), by);
}

}  // namespace

std::string MaskSecrets(const char* text) {
  std::string s(text ? text : "");
  each_secret(s, [&](size_t p, size_t end, char quote) {
    const std::string mask =
        quote != '\0' ? std::string(1, quote) + "********" + quote : "********";
    s.replace(p, end - p, mask);
    return p + mask.size();
  });
  return s;
}

std::string MaskSecretsOf(const char* statement, const std::string& text) {
  std::string s(statement ? statement : "");
  std::vector<std::string> secrets;
  each_secret(s, [&](size_t p, size_t end, char quote) {
    if (quote == '\0') {
      secrets.push_back(s.substr(p, end - p));
      return end;
    }
    // Inside its quotes, as written and as read (a doubled quote one).
    std::string inside = s.substr(p + 1, end - p - 1);
    if (!inside.empty() && inside.back() == quote) inside.pop_back();
    secrets.push_back(inside);
    std::string read = inside;
    replace_all(read, std::string(2, quote), std::string(1, quote));
    secrets.push_back(read);
    return end;
  });
  std::string out = text;
  // The longest first: a secret inside a longer one leaves none of it.
  std::sort(secrets.begin(), secrets.end(),
            [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  for (const std::string& secret : secrets) replace_all(out, secret, "********");
  return out;
}
