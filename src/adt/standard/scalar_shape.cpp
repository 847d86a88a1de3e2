// The shared helpers of the value classes: display strings, print lines,
// refused calls and GETINTERNALSIZE.
#include "scalar_shape.h"

#include <cstdio>
#include <cstring>
#include <string_view>

#include "ascii_reader.h"
#include "error_manager.h"
#include "real_adt.h"

int putDisplayString(char* buf, int32_t len, const char* text, size_t n) {
  if (buf == nullptr || len < 1 || n > static_cast<size_t>(len) - 1)
    return ADT_SAVE_ERROR(adtPGSTR_BUF_OVERFLOW);
  std::memcpy(buf, text, n);
  buf[n] = '\0';
  return 0;
}

int printLine(const char* label, const char* text) {
  std::printf("%s : %s\n", label != nullptr ? label : "", text);
  return 0;
}

int wrongArguments(AdtInfo::FuncId f, const char* file, int line) {
  ADTError e(adtFAILURE);
  e << ELoc(file, line) << "function " << static_cast<int>(f)
    << " called with values of other types than it takes";
  return adtFAILURE;
}

int answerInternalSize(baseAdt& self, baseAdt* result) {
  RealAdt* r = asA<RealAdt>(result);
  if (r == nullptr) return ADT_WRONG_ARGUMENTS(AdtInfo::_internal_size);
  float size = 0;
  if (int rc = self.getInternalSize(size)) return ADT_TRACE(rc);
  r->setRealVal(size);
  return 0;
}

namespace {

// The most of a text a refusal quotes.
constexpr size_t kQuotedText = 60;

}  // namespace

int readValueFromText(const char* text, baseAdt& value) {
  const BaseErrorManager* em = BaseErrorManager::MyErrorManager();
  const size_t explained = em != nullptr ? std::strlen(em->GetExplanation()) : 0;
  AsciiReader reader(text);
  const int rc = value.asciiToMem(reader);
  reader.close();
  // The reader's error speaks of a file and its line, its row of stored
  // or file data; where the type said nothing itself, the user is told
  // which text is no value of the type, and why the reader refused it.
  if (rc != 0 && em != nullptr && std::strlen(em->GetExplanation()) == explained) {
    const std::string_view whole = text != nullptr ? text : "";
    const std::string_view why =
        reader.error().Code() != 0 ? reader.error().Text() : std::string_view();
    ExplainError e;
    e << "'" << whole.substr(0, kQuotedText) << (whole.size() > kQuotedText ? "..." : "")
      << "' is no " << value.myType().AttrTypeToAdtName();
    if (!why.empty()) e << ": " << why;
  }
  return rc;
}
