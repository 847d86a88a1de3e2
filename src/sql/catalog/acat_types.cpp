// The catalog facade's types and values: SQL type names read as types, type
// constructors applied, empty values made, registry functions run at check
// time and scalar values read as numbers.
#include <cctype>
#include <cstring>
#include <istream>
#include <memory>
#include <string>

#include "adt_error.h"
#include "base_adt.h"
#include "date_adt.h"
#include "dec_adt.h"
#include "error.h"
#include "expr_catalog.h"
#include "integer_adt.h"
#include "kel_check.h"
#include "sql/catalog/acat.h"
#include "real_adt.h"
#include "time_adt.h"
#include "timestamp_adt.h"
#include "udf_input.h"

namespace {

const AdtInfo::AttrType kNoType(AdtInfo::_dummyAdt);

// Whether values of the type code can be made: a registered type whose
// library is built. The aggregate code, the invalid one and the types not
// built yet name none.
bool valueType(int code) { return AdtInfo::inRange(code) && !tarvAdtInfo.isPlaceholder(code); }

// Whether the word's leading decimal digits give a number other than 0.
bool nonZeroLength(const char* word) {
  for (const char* p = word; *p >= '0' && *p <= '9'; ++p)
    if (*p != '0') return true;
  return false;
}

bool isWord(const char* w, const char* expected) {
  return w != nullptr && std::strcmp(w, expected) == 0;
}

}  // namespace

AdtInfo::AttrType Acat_t::str_to_attr_type(const char* word) {
  if (word == nullptr) return kNoType;
  // The SQL keyword of the one-byte integer; its type's own name is TINYINT.
  if (std::strcmp(word, "BYTEINT") == 0) return AdtInfo::AttrType(AdtInfo::_Int1Adt);
  AdtInfo::AttrType t = ::str_to_attr_type(word);
  return valueType(t.baseType()) ? t : kNoType;
}

AdtInfo::AttrType Acat_t::str_to_attr_type(const char* const* words, int count) {
  if (words == nullptr || count <= 0) return kNoType;
  for (int i = 0; i < count; ++i)
    if (words[i] == nullptr) return kNoType;
  if (count == 1) return str_to_attr_type(words[0]);
  if (isWord(words[0], "DOUBLE") && isWord(words[1], "PRECISION"))
    return AdtInfo::AttrType(AdtInfo::_RealAdt);
  const bool character = isWord(words[0], "CHAR") || isWord(words[0], "CHARACTER");
  if (character && count == 2 && nonZeroLength(words[1]))
    return AdtInfo::AttrType(AdtInfo::_StringAdt);
  if (character && count == 3 && isWord(words[1], "VARYING") && nonZeroLength(words[2]))
    return AdtInfo::AttrType(AdtInfo::_StringAdt);
  return kNoType;
}

AdtInfo::AttrType Acat_t::str_to_attr_type(std::istream& in) {
  constexpr std::size_t kMaxWord = 1023;
  std::string word;
  in >> std::ws;
  for (int c = in.peek(); c != EOF && !std::isspace(c); c = in.peek()) {
    word.push_back(static_cast<char>(in.get()));
    // A longer word is taken whole, so that what follows it is not read as
    // another word, and names no type.
  }
  if (word.empty() || word.size() > kMaxWord) return kNoType;
  return str_to_attr_type(word.c_str());
}

AdtInfo::AttrType Acat_t::construct_type(const AdtInfo::AttrType& base,
                                         AdtInfo::TypeConstructor kind, const char* const* words,
                                         int count) {
  if (!valueType(base.baseType())) {
    ADTError e(adtUNKNOWN_TYPE);
    e << ELoc(__FILE_NAME__, __LINE__) << "type code " << base.baseType() << " takes no parameters";
    return kNoType;
  }
  AdtInfo::AttrType t;
  if (tarvAdtInfo.constructType(base, kind, words, count, t) != 0) return kNoType;
  if (kind == AdtInfo::params && t.isParameterized()) {
    // The registry keeps the words as they come; a type whose values
    // refuse them (DECIMAL(40, 2)) is no type.
    baseAdt* v = nullptr;
    const int rc = tarvAdtInfo.getInstance(t, v);
    std::unique_ptr<baseAdt> hold(v);
    if (rc != 0) return kNoType;
  }
  return t;
}

baseAdt* Acat_t::adt_instance(const AdtInfo::AttrType& t) {
  if (!valueType(t.baseType())) {
    // A check passes only types it has read; one that names no value type
    // is refused here, never made.
    ADTError e(adtUNKNOWN_TYPE);
    e << ELoc(__FILE_NAME__, __LINE__) << "no value can be made of type code " << t.baseType();
    return nullptr;
  }
  baseAdt* v = nullptr;
  (void)tarvAdtInfo.getInstance(t, v);
  // Every built type has a prototype to copy; only a failed allocation
  // leaves none.
  ACHECK(v != nullptr);
  return v;
}

int Acat_t::func_exec(AdtInfo::FuncId id, baseAdt* self, baseAdt* result, int argc,
                      baseAdt** args) {
  if (result == nullptr) {
    ADTError e(adtBAD_DATA_PTR);
    e << ELoc(__FILE_NAME__, __LINE__) << "function " << static_cast<int>(id)
      << " is run without a result value";
    return -1;
  }
  UdfInput in;
  in.init(self, argc, args, id);
  UdfServices services;
  return tarvAdtInfo.dispatch(in, result, services) == 0 ? 0 : -1;
}

double Acat_t::get_numeric_val(const baseAdt& value) {
  // Read through the value's own class: a value of another class under a
  // type's number reads as no number, never through a wrong cast.
  switch (value.myType().baseType()) {
    case AdtInfo::_Int4Adt:
      if (auto* v = dynamic_cast<const Int4Adt*>(&value)) return v->getIntVal();
      break;
    case AdtInfo::_Int1Adt:
      if (auto* v = dynamic_cast<const Int1Adt*>(&value)) return v->getIntVal();
      break;
    case AdtInfo::_Int2Adt:
      if (auto* v = dynamic_cast<const Int2Adt*>(&value)) return v->getIntVal();
      break;
    case AdtInfo::_Int8Adt:
      if (auto* v = dynamic_cast<const Int8Adt*>(&value))
        return static_cast<double>(v->getIntVal());
      break;
    case AdtInfo::_RealAdt:
      if (auto* v = dynamic_cast<const RealAdt*>(&value)) return v->getRealVal();
      break;
    case AdtInfo::_DecAdt:
      if (auto* v = dynamic_cast<const DecAdt*>(&value)) return v->getFltValue();
      break;
    case AdtInfo::_DateAdt:
      if (auto* v = dynamic_cast<const DateAdt*>(&value)) return v->getNumericValue();
      break;
    case AdtInfo::_TimestampAdt:
      if (auto* v = dynamic_cast<const TimestampAdt*>(&value)) return v->getNumericValue();
      break;
    case AdtInfo::_TimeAdt:
      if (auto* v = dynamic_cast<const TimeAdt*>(&value)) return v->getNumericValue();
      break;
    default:
      break;
  }
  return 0.0;
}
