// Type descriptors: the identifier and parameters of a type, their
// comparisons and their text form, the type name directly followed by the
// packed parameter list (DECIMAL[2][2]10[1]2).
#include <strings.h>

#include <cctype>
#include <cstring>
#include <istream>
#include <ostream>
#include <string>

#include "adt_info.h"
#include "base_adt.h"

using AttrType = AdtInfo::AttrType;

void BaseAdtInfo::BaseAttrType::freeParams() {
  delete _allocParams;
  _allocParams = nullptr;
  _params = nullptr;
}

int BaseAdtInfo::BaseAttrType::init(_AttrType t, const StringArray* p) {
  _attrType = t;
  if (p == nullptr || p->GetCount() == 0) {
    _params = nullptr;
    return 0;
  }
  if (_allocParams == nullptr)
    _allocParams = new StringArray(p->Pack());
  else if (_allocParams != p)
    _allocParams->Unpack(p->Pack());
  _params = _allocParams;
  return 0;
}

StringArray& BaseAdtInfo::BaseAttrType::ownEmptyList() {
  if (_allocParams == nullptr)
    _allocParams = new StringArray(0, 5);
  else
    _allocParams->SetSize(0);
  return *_allocParams;
}

int BaseAdtInfo::BaseAttrType::deep_eq(const BaseAttrType& o) const {
  if (_attrType != o._attrType) return 0;
  if ((_params == nullptr) != (o._params == nullptr)) return 0;
  if (_params == nullptr) return 1;
  // StringArray's own comparison: two Pack texts of one list would not both
  // stay valid.
  return *_params == *o._params ? 1 : 0;
}

void BaseAdtInfo::BaseAttrType::write(std::ostream& o) const {
  o << static_cast<int>(_attrType);
  if (_params != nullptr) o << ' ' << static_cast<const void*>(_params);
}

int AttrType::initFromCode(int32_t code, const StringArray* p) {
  if (code < _aggrFunc || code >= NUM_ADTS) {
    ADTError e(adtUNKNOWN_TYPE);
    e << ELoc(__FILE_NAME__, __LINE__) << "type code " << code << " is not a type";
    return adtUNKNOWN_TYPE;
  }
  return init(static_cast<_AttrType>(code), p);
}

void AttrType::initPacked(_AttrType t, const char* text) {
  _attrType = t;
  _params = nullptr;
  if (text == nullptr || *text == '\0') return;
  StringArray& list = ownEmptyList();
  list.Unpack(text);
  if (list.GetCount() > 0) _params = &list;
}

int AttrType::AdtNameToAttrType(const char* name, _AttrType& t) {
  if (name != nullptr) {
    for (int i = 0; i < NUM_ADTS; ++i) {
      if (std::strcmp(name, tarvAdtInfo.adtName[i]) == 0) {
        t = static_cast<_AttrType>(i);
        return 0;
      }
    }
    if (strcasecmp(name, "aggrFunc") == 0) {
      t = _aggrFunc;
      return 0;
    }
    if (strcasecmp(name, "dummyAdt") == 0) {
      t = _dummyAdt;
      return 0;
    }
  }
  return ADT_SAVE_ERROR(adtUNKNOWN_TYPE);
}

const char* AttrType::AttrTypeToAdtName() const {
  if (_attrType == _aggrFunc) return "aggrFunc";
  if (_attrType == _dummyAdt) return "dummyAdt";
  if (!AdtInfo::inRange(_attrType)) return "invalidAdt";
  return tarvAdtInfo.adtName[_attrType];
}

int AttrType::getSize() const { return tarvAdtInfo.adtSize[*this]; }

void AttrType::Pack(std::ostream& out) const {
  out << AttrTypeToAdtName();
  if (_params != nullptr && _params->GetCount() > 0) out << _params->Pack();
}

int AttrType::Unpack(std::istream& in) {
  // A name may have 81 characters; the 82nd is refused, never cut off, so a
  // long name that begins like a registered one is not taken for it.
  constexpr std::size_t kMaxName = 81;
  std::string name;
  bool atList = false;
  // Character by character from the stream's buffer, without skipping white
  // space, as get() would read them.
  const std::istream::sentry ok(in, true);
  std::streambuf* sb = ok ? in.rdbuf() : nullptr;
  while (sb != nullptr) {
    const int ch = sb->sbumpc();
    if (ch == std::char_traits<char>::eof()) {
      in.setstate(std::ios::eofbit);
      break;
    }
    const char c = static_cast<char>(ch);
    if (std::isspace(static_cast<unsigned char>(c)) || c == '[') {
      atList = c == '[';
      if (sb->sputbackc(c) == std::char_traits<char>::eof()) in.setstate(std::ios::badbit);
      break;
    }
    if (name.size() >= kMaxName) {
      ADTError e(adtINPUT_DATA_CORRUPT);
      e << ELoc(__FILE_NAME__, __LINE__) << "AdtName too long";
      return adtINPUT_DATA_CORRUPT;
    }
    name.push_back(c);
  }
  if (int rc = AdtNameToAttrType(name.c_str(), _attrType)) return ADT_TRACE(rc);
  if (atList) {
    StringArray& list = ownEmptyList();
    list.Unpack(in);
    _params = &list;
    return 0;
  }
  _params = nullptr;
  return 0;
}
