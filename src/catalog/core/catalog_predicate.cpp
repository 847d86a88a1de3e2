// The equality predicate texts of the catalog object's row removals, and
// the check of the names new rows are entered under.
#include "core/catalog_predicate.h"

#include <cstring>
#include <sstream>
#include <string>

#include "error.h"
#include "integer_adt.h"
#include "plan_values.h"
#include "save_error.h"
#include "string_adt.h"

namespace {
// The text is built in a local stream and assigned only at the end, so when the value can't be
// written, out stays as the caller left it; the callers clear it first.
int predicate(const char* column, const char* type, baseAdt& value, std::string& out) {
  std::ostringstream text;
  text << "= 0 0 BOOL 2 attribute " << column << " relation $1 literal " << type << ' ';
  if (int e = writeValueText(text, value)) return traceError(e, __FILE__, __LINE__);
  text << '\n';
  out = text.str();
  return 0;
}
}  // namespace

// A null name counts as the empty one. The literal is written once, read back by the plan readers,
// and only then set into the predicate.
int equalityPredicate(const char* column, const char* name, std::string& out) {
  // Clearing comes before name is read, so name must not point into out.
  out.clear();
  if (name == nullptr) name = "";
  for (const char* p = name; *p != '\0'; ++p) {
    // Where char is signed, a byte such as 0xC3 would be negative and fall below 0x20; unsigned it
    // is 195 and passes.
    const auto c = static_cast<unsigned char>(*p);
    if (c < 0x20 || c == 0x7f) {
      IntError(tarvCORRUPT_ASCII_PLAN)
          << "a name compared with " << column << " holds the control character "
          << static_cast<int>(c) << ' ' << ELoc(__FILE_NAME__, __LINE__);
      return tarvCORRUPT_ASCII_PLAN;
    }
  }
  StringAdt value(name);
  std::ostringstream literal;
  if (int e = writeValueText(literal, value)) return traceError(e, __FILE__, __LINE__);
  // The reader must give the name back, or the removal would match other
  // rows or none (the null word, were it not escaped, would read as no
  // value).
  std::istringstream back(literal.str());
  std::string text;
  StringAdt read;
  // The order matters: text is filled before it is parsed, and read is looked at only once both
  // readers returned 0. A null str() compares as "", so an empty name can pass.
  if (readLiteralText(back, text) != 0 || readValueText(text, read) != 0 || read.isNull() ||
      std::strcmp(read.str() != nullptr ? read.str() : "", name) != 0) {
    // Errors the readers recorded are dropped first, leaving this refusal as the one reported.
    clearError();
    IntError(tarvCORRUPT_ASCII_PLAN)
        << "the name " << name << " compared with " << column
        << " does not read back from a predicate " << ELoc(__FILE_NAME__, __LINE__);
    return tarvCORRUPT_ASCII_PLAN;
  }
  out = std::string("= 0 0 BOOL 2 attribute ") + column + " relation $1 literal STRING " +
        literal.str() + "\n";
  return 0;
}

int equalityPredicate(const char* column, int value, std::string& out) {
  out.clear();
  Int4Adt v(value);
  if (int e = predicate(column, "INT", v, out)) return traceError(e, __FILE__, __LINE__);
  return 0;
}

int checkNewName(const char* what, const char* name, bool inPredicates) {
  if (name == nullptr) {
    IntError(tarvBAD_PARAMS) << "a " << what << " needs a name " << ELoc(__FILE_NAME__, __LINE__);
    return tarvBAD_PARAMS;
  }
  const size_t n = std::strlen(name);
  // 79 bytes pass and 80 are refused. The message can take its first 40 bytes because the name has
  // at least 80 here.
  if (n > static_cast<size_t>(kCatalogNameMax)) {
    IntError(tarvBAD_PARAMS) << "the " << what << " name " << std::string(name, 40) << "... has "
                             << n << " bytes, more than " << kCatalogNameMax << ' '
                             << ELoc(__FILE_NAME__, __LINE__);
    return tarvBAD_PARAMS;
  }
  // Without inPredicates a name such as "A\tB" is accepted.
  if (inPredicates) {
    std::string probe;
    // Only the result counts: probe is thrown away, and "NAME" shows up just in the error cleared
    // below, which gives way to tarvBAD_PARAMS.
    if (equalityPredicate("NAME", name, probe) != 0) {
      clearError();
      IntError(tarvBAD_PARAMS) << "the " << what << " name " << name
                               << " holds a control character, which no predicate carries "
                               << ELoc(__FILE_NAME__, __LINE__);
      return tarvBAD_PARAMS;
    }
  }
  return 0;
}
