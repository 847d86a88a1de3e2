/*
 * Screens the name for control bytes, then streams a fixed predicate head and the name as a
 * literal.
 */
#include "name_predicate.h"

#include <sstream>

#include "error.h"
#include "plan_values.h"
#include "save_error.h"
#include "string_adt.h"

int nameEqualsPredicate(std::string& out, const char* attribute, const char* name) {
  out.clear();
  if (name == nullptr) name = "";
  for (const char* p = name; *p != '\0'; ++p) {
    // Unsigned lets bytes above 127 pass: 0xC3 is 195 here, where a signed char's -61 would fall
    // below 32.
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c < 32 || c == 127) {
      IntError(sqlErrorInvalidCatalogName)
          << "a catalog name holds the control byte " << static_cast<int>(c) << ' '
          << ELoc(__FILE_NAME__, __LINE__);
      return sqlErrorInvalidCatalogName;
    }
  }
  std::ostringstream text;
  text << "= 0 0 BOOL 2 attribute " << attribute << " relation $1 literal STRING ";
  StringAdt value(name);
  if (int e = writeValueText(text, value)) return traceError(e, __FILE__, __LINE__);
  text << '\n';
  // Assigned only here, so a failed writeValueText leaves out empty.
  out = text.str();
  return 0;
}
