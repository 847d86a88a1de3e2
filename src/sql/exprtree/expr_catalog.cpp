// The catalog seam of the expression trees and the reading of type words.
#include "expr_catalog.h"

#include <strings.h>

#include <cstring>

#include "string_array.h"

const char* const ParserLeftExtentName = "$1";
const char* const ParserRightExtentName = "$2";
const char* const ParserOidAttributeName = "__oid";

namespace {

AexprCatalog* installed = nullptr;

// The identifier of a type name as the type text form matches it, without
// recording anything for a name that is none.
bool type_by_name(const char* name, AdtInfo::_AttrType& t) {
  for (int i = 0; i < AdtInfo::NUM_ADTS; ++i) {
    if (std::strcmp(name, tarvAdtInfo.adtName[i]) == 0) {
      t = static_cast<AdtInfo::_AttrType>(i);
      return true;
    }
  }
  if (strcasecmp(name, "aggrFunc") == 0) {
    t = AdtInfo::_aggrFunc;
    return true;
  }
  if (strcasecmp(name, "dummyAdt") == 0) {
    t = AdtInfo::_dummyAdt;
    return true;
  }
  return false;
}

}  // namespace

void Aset_expr_catalog(AexprCatalog* catalog) { installed = catalog; }

AexprCatalog* Aexpr_catalog() { return installed; }

AdtInfo::AttrType str_to_attr_type(const char* word) {
  static constexpr struct {
    const char* word;
    AdtInfo::_AttrType type;
  } kSqlNames[] = {
      {"INTEGER", AdtInfo::_Int4Adt},   {"BOOLEAN", AdtInfo::_BoolAdt},
      {"CHAR", AdtInfo::_StringAdt},    {"CHARACTER", AdtInfo::_StringAdt},
      {"VARCHAR", AdtInfo::_StringAdt}, {"POLYGON", AdtInfo::_ClosedPolygonAdt},
      {"NUMERIC", AdtInfo::_DecAdt},
  };
  if (word == nullptr) return AdtInfo::AttrType();
  for (const auto& n : kSqlNames)
    if (std::strcmp(word, n.word) == 0) return AdtInfo::AttrType(n.type);
  // The text form: the name runs to the first "[", which begins the packed
  // parameters. Words reach here as plan tokens, so the name is short.
  const char* list = std::strchr(word, '[');
  char name[128];
  const std::size_t len =
      list != nullptr ? static_cast<std::size_t>(list - word) : std::strlen(word);
  if (len >= sizeof name) return AdtInfo::AttrType();
  std::memcpy(name, word, len);
  name[len] = '\0';
  AdtInfo::_AttrType t;
  if (!type_by_name(name, t)) return AdtInfo::AttrType();
  if (list == nullptr) return AdtInfo::AttrType(t);
  // The list parser takes what it can of a damaged list; a list that does
  // not pack back into the text it came from is no list the writers made,
  // and the word no type.
  StringArray params;
  params.Unpack(list);
  if (std::strcmp(params.Pack(), list) != 0) return AdtInfo::AttrType();
  return AdtInfo::AttrType(t, params);
}
