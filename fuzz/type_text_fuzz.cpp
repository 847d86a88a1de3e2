// Fuzz target: the text form of a type descriptor (a type name directly
// followed by its packed parameter list), as plans, predicates and catalog
// rows carry it. Any text is either read or refused with a data-type error;
// what is read packs into a text that reads back to the same descriptor.
#include <sstream>
#include <string>

#include "adt_error.h"
#include "adt_info.h"
#include "error_manager.h"
#include "fuzz_util.h"

namespace {

struct type_system {
  type_system() {
    BaseErrorManager::SetCurrent(&em);
    initTypeSystem();
  }
  ServerErrorManager em;
};

std::string packed(const AdtInfo::AttrType& t) {
  std::ostringstream o;
  t.Pack(o);
  return o.str();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static type_system ts;
  ts.em.Reset();
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  AdtInfo::AttrType t;
  const int rc = t.Unpack(in);
  if (rc != 0) {
    FUZZ_CHECK(rc == adtUNKNOWN_TYPE || rc == adtINPUT_DATA_CORRUPT);
    FUZZ_CHECK(ts.em.GetInternalErrorCode() == rc);
    return 0;
  }
  FUZZ_CHECK(ts.em.GetInternalErrorCode() == 0);
  // An empty list packs as no list, so the second reading is compared.
  const std::string text = packed(t);
  AdtInfo::AttrType again;
  std::istringstream in2(text);
  FUZZ_CHECK(again.Unpack(in2) == 0);
  FUZZ_CHECK(again.baseType() == t.baseType());
  FUZZ_CHECK(packed(again) == text);
  return 0;
}
