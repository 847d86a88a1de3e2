// The type descriptor: number, owned parameter list, printed form.
#include "qv_attr_type.h"

QV_AttrType& QV_AttrType::operator=(const QV_AttrType& o) {
  if (this != &o) init(o._attrType, o._params);
  return *this;
}

void QV_AttrType::init(int32_t type, const StringArray* list) {
  // The copy is made before adopt deletes the old list, so list may be the descriptor's own.
  adopt(type, list != nullptr && list->GetCount() > 0 ? new StringArray(*list) : nullptr);
}

void QV_AttrType::adopt(int32_t type, StringArray* list) {
  if (list != nullptr && list->GetCount() == 0) {
    delete list;
    list = nullptr;
  }
  // The old list goes here, so the new one must be a different object.
  delete _allocParams;
  _attrType = type;
  _allocParams = list;
  _params = list;
}

void QV_AttrType::write(std::ostream& o) const {
  o << _attrType;
  // Type 38 with parameters 10 and 2 prints as 38[2][2]10[1]2.
  if (_params != nullptr) o << _params->Pack();
}
