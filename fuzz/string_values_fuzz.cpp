// Fuzz target: STRING's stored and text forms, which tuples, peers and load
// files hand in, and LIKE over any value and pattern. The first byte picks
// the test. Stored bytes are taken (the text up to the first zero byte among
// them) or refused, never read past; a value read writes and reads back to
// itself in every form. LIKE answers as a plain matcher does whenever its
// nesting cannot reach the limit, on a STRING and on a value read in small
// windows alike, and never takes long.
#include <cstring>
#include <sstream>
#include <string>

#include "ascii_reader.h"
#include "ascii_writer.h"
#include "bool_adt.h"
#include "char_values.h"
#include "error_manager.h"
#include "fuzz_util.h"
#include "like_reference.h"
#include "standard_types.h"
#include "string_adt.h"
#include "value_types.h"

namespace {

void checkStoredForm(const char* bytes, size_t size) {
  const void* nul = std::memchr(bytes, 0, size);
  for (bool share : {false, true}) {
    for (uint16_t flag : {0, 1}) {
      StringAdt v("before");
      int len = static_cast<int>(size);
      const int rc = v.deLinearize(flag, bytes, len, share);
      if (nul == nullptr) {
        FUZZ_CHECK(rc == adtCORRUPT_ADT_DATA && std::strcmp(v.str(), "before") == 0);
        continue;
      }
      const size_t n = static_cast<const char*>(nul) - bytes;
      FUZZ_CHECK(rc == 0 && len == static_cast<int>(n) + 1 && v.GetLength() == n);
      FUZZ_CHECK(std::memcmp(v.str(), bytes, n + 1) == 0);
      FUZZ_CHECK((v.str() == bytes) == (share && n > 0));
      const std::string form = stored(v);
      FUZZ_CHECK(form.size() % 4 == 0 && form.size() > n && form.size() <= n + 4);
      StringAdt back;
      int formLen = static_cast<int>(form.size());
      FUZZ_CHECK(back.dbToMem(form.data(), formLen, false) == 0 && stored(back) == form);
    }
  }
}

void checkText(const std::string& text, const AsciiStream::DelimiterScheme* scheme) {
  AsciiReader r(text.c_str());
  r.set_delimiter_scheme(scheme);
  for (int step = 0; step < 50 && r.peek_char() >= 0; ++step) {
    StringAdt v;
    const int rc = v.adtAsciiToMem(r);
    FUZZ_CHECK(r.level() == 0 && r.delimiter_scheme() == scheme);
    if (rc != 0) {
      FUZZ_CHECK(v.GetLength() == 0);
      r.clear_error();
      r.get_char();
      continue;
    }
    FUZZ_CHECK(std::strlen(v.str()) == v.GetLength());
    std::ostringstream out;
    {
      AsciiWriter w;
      w.attach(out, scheme);
      FUZZ_CHECK(v.adtMemToAscii(w) == 0);
    }
    const std::string written = out.str();
    AsciiReader again(written.c_str());
    again.set_delimiter_scheme(scheme);
    StringAdt back;
    FUZZ_CHECK(back.adtAsciiToMem(again) == 0 && std::strcmp(back.str(), v.str()) == 0);
  }
  r.clear_error();
}

// The value, the pattern and the escape are the input's pieces between
// zero bytes.
void checkLike(const char* body, size_t size) {
  std::string pieces[3];
  int k = 0;
  for (size_t i = 0; i < size && k < 3; ++i) {
    if (body[i] == '\0')
      ++k;
    else
      pieces[k].push_back(body[i]);
  }
  const std::string& value = pieces[0];
  const std::string& pattern = pieces[1];
  const bool ownEscape = k >= 2;
  const char escape = ownEscape && pieces[2].size() == 1 ? pieces[2][0] : '\\';
  if (ownEscape && pieces[2].size() != 1) {
    StringAdt v(value.c_str()), p(pattern.c_str()), e(pieces[2].c_str());
    BoolAdt result;
    FUZZ_CHECK(v.EvalLike(p, e, result) == adtSTRING_INVALID);
    return;
  }
  // Fewer than 32 unescaped '%' cannot reach the nesting limit.
  int levels = 0;
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == escape)
      ++i;
    else
      levels += pattern[i] == '%';
  }
  StringAdt v(value.c_str()), p(pattern.c_str()), e(std::string(1, escape).c_str());
  WindowedText wv(value), wp(pattern);
  wv.window = 3;
  wp.window = 2;
  BoolAdt onString, onWindows;
  const int rc = v.EvalLike(p, e, onString);
  FUZZ_CHECK(wv.EvalLike(wp, e, onWindows) == rc);
  if (levels <= CharBasedAdt::kLikeMaxDepth) {
    FUZZ_CHECK(rc == 0);
    const bool expect = referenceLike(value, pattern, escape);
    FUZZ_CHECK(onString.isTrue() == expect && onWindows.isTrue() == expect);
  } else {
    FUZZ_CHECK(rc == 0 || rc == adtFAILURE);
    if (rc == 0) FUZZ_CHECK(onString.isTrue() == onWindows.isTrue());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static fuzz_value_types types;
  if (size == 0) return 0;
  const char* body = reinterpret_cast<const char*>(data + 1);
  const size_t n = size - 1;
  switch (data[0] % 4) {
    case 0:
      checkStoredForm(body, n);
      break;
    case 1:
      checkText(std::string(body, strnlen(body, n)), &AsciiStream::tarv_string);
      break;
    case 2:
      checkText(std::string(body, strnlen(body, n)), &AsciiStream::tarv_loadfiles);
      break;
    default:
      checkLike(body, n);
      break;
  }
  types.em.Reset();
  return 0;
}
