// The equality predicate texts of the catalog object's row removals.
#include "catalog_predicate.h"

#include "error.h"
#include "save_error.h"

// Checks and escapes the value into a separate literal and fills out only once the whole value has
// passed, so a refusal leaves out empty. A value of O'Neil ends up as 'O''Neil'.
int equalityPredicate(const char* column, const char* type, const char* value, std::string& out) {
  out.clear();
  std::string literal;
  for (const char* p = value; *p != '\0'; ++p) {
    // Unsigned, so that bytes from 0x80 up do not turn negative and count as control characters.
    const auto c = static_cast<unsigned char>(*p);
    if (c < 0x20 || c == 0x7f) {
      IntError(tarvCORRUPT_ASCII_PLAN)
          << "a value compared with " << column << " holds the control character "
          << static_cast<int>(c) << ' ' << ELoc(__FILE_NAME__, __LINE__);
      return tarvCORRUPT_ASCII_PLAN;
    }
    if (c == '\'' || c == '\\') literal += *p;
    literal += *p;
  }
  out = std::string("= 0 0 BOOL 2 attribute ") + column + " relation $1 literal " + type + " '" +
        literal + "'\n";
  return 0;
}
