// The options' single current regular expression (see regex_posix.h).
#include "regex_posix.h"

#include <regex.h>

namespace {

regex_t current;
bool compiled = false;
char error_text[201];

void release() {
  if (compiled) {
    regfree(&current);
    compiled = false;
  }
}

}  // namespace

const char* re_comp_posix(const char* pattern) {
  release();
  const int err = regcomp(&current, pattern, REG_NOSUB);
  if (err != 0) {
    // A failed regcomp leaves nothing to free.
    regerror(err, &current, error_text, sizeof error_text);
    return error_text;
  }
  compiled = true;
  return nullptr;
}

int re_exec_posix(const char* text) {
  if (!compiled) return -1;
  if (regexec(&current, text, 0, nullptr, 0) == 0) return 1;
  release();
  return 0;
}
