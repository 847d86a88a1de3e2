// Fuzz target: plan text and quoted strings, as a client's plan statement or
// login request brings them. Every token read fits its buffer; every token
// written as a plan token reads back as itself; the in-place decoding never
// writes past its buffer; a text written quoted reads back whole.
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz_util.h"
#include "plan_token.h"
#include "quoted_string.h"
#include "quiet_errors.h"
#include "save_error.h"

namespace {

void install_quiet() {
  static quiet_errors quiet;
  InstallThreadErrors(&quiet);
  InstallTypeErrorRecorder([](int, const char*, int) {});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 64 * 1024) return 0;
  install_quiet();
  const std::string text(reinterpret_cast<const char*>(data), size);

  // The plan text token by token, each written back as a plan token.
  std::vector<std::string> tokens;
  {
    std::istringstream in(text);
    char token[kPlanTokenSize + 8];
    std::memset(token, '#', sizeof token);
    const bool upper = size > 0 && (data[0] & 1);
    for (;;) {
      const int rc = getPlanToken(in, token, upper);
      FUZZ_CHECK(std::memchr(token, '\0', kPlanTokenSize) != nullptr);
      for (int i = kPlanTokenSize; i < kPlanTokenSize + 8; ++i) FUZZ_CHECK(token[i] == '#');
      if (rc != 0) {
        FUZZ_CHECK(rc == tarvCORRUPT_ASCII_PLAN);
        break;
      }
      FUZZ_CHECK(tokens.size() <= size);
      tokens.emplace_back(token);
    }
  }
  std::ostringstream plan;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    FUZZ_CHECK(writePlanToken(plan, tokens[i].c_str(), i % 2 == 0, i % 3 ? '"' : '\'') == 0);
    plan << (i % 2 ? '\n' : ' ');
  }
  std::istringstream again(plan.str());
  for (const std::string& t : tokens) {
    char back[kPlanTokenSize];
    FUZZ_CHECK(getPlanToken(again, back, false) == 0);
    FUZZ_CHECK(t == back);
  }

  // The bytes as one quoted text, decoded from a stream and in place.
  for (char quote : {'\'', '"'}) {
    std::istringstream in(text);
    std::ostringstream out;
    const int rc = readQuotedString(in, out, quote);
    FUZZ_CHECK(rc == 0 || rc == 5);
    FUZZ_CHECK(out.str().size() <= size);
  }
  std::vector<char> buffer(text.begin(), text.end());
  buffer.push_back('\0');
  const std::size_t before = std::strlen(buffer.data());
  char* p = buffer.data();
  const int rc = removeEscapeSequences(p);
  FUZZ_CHECK(rc == 0 || rc == 5);
  FUZZ_CHECK(p == buffer.data());
  if (rc == 5) FUZZ_CHECK(std::memcmp(buffer.data(), text.data(), before) == 0);

  // Written quoted, the text up to its first zero byte reads back whole.
  const std::string first(text.c_str());
  std::ostringstream quoted;
  writeQuotedString(quoted, first.c_str(), true, '\'');
  std::istringstream in(quoted.str() + "x");
  std::ostringstream out;
  FUZZ_CHECK(readQuotedString(in, out, '\'') == 0);
  FUZZ_CHECK(out.str() == first + '\0');
  FUZZ_CHECK(in.get() == 'x');
  return 0;
}
