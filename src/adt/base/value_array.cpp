// The values of one tuple (value_array.h): shaping from types, the shape
// copy, comparison and the setters that need no value class.
#include "value_array.h"

#include <new>

#include "ascii_reader.h"

namespace {

bool typeOfList(const void* source, int i, AdtInfo::AttrType& type) {
  type = static_cast<const AdtInfo::AttrType*>(source)[i];
  return true;
}

bool typeOfEntry(const void* source, int i, AdtInfo::AttrType& type) {
  const baseAdt* v = (*static_cast<const AdtPtrArray*>(source))[static_cast<unsigned>(i)];
  if (v == nullptr) return false;
  type = v->myType();
  return true;
}

}  // namespace

AdtPtrArray::AdtPtrArray(const AdtPtrArray& other) { shape(other.size(), &other, typeOfEntry); }

void AdtPtrArray::cleanup() {
  if (_array == nullptr) return;
  for (int i = 0; i < _n; ++i) delete _array[i];
  delete[] _array;
  _array = nullptr;
  _n = 0;
}

void AdtPtrArray::allocate(int n) {
  cleanup();
  if (n <= 0) return;
  _array = new (std::nothrow) baseAdt*[static_cast<size_t>(n)]();
  // Out of memory for a tuple's entries: the process cannot go on.
  w_assert_at(_array != nullptr, "AdtPtrArray", __LINE__);
  _n = n;
}

void AdtPtrArray::allocate(int n, const AdtInfo::AttrType* types) { shape(n, types, typeOfList); }

void AdtPtrArray::shape(int n, const void* source, TypeAt typeAt) {
  allocate(n);
  for (int i = 0; i < _n; ++i) {
    AdtInfo::AttrType t;
    if (!typeAt(source, i, t)) continue;
    baseAdt* v = nullptr;
    // A failure is getInstance's to record; the entry takes what it made.
    tarvAdtInfo.getInstance(t, v);
    _array[i] = v;
  }
}

uint32_t AdtPtrArray::totalAdtSize() const {
  uint32_t sum = 0;
  for (int i = 0; i < _n; ++i)
    if (_array[i] != nullptr) sum += _array[i]->instanceSize();
  return sum;
}

bool AdtPtrArray::operator==(const AdtPtrArray& other) const {
  const int n = size();
  if (other.size() < n) return false;
  for (int i = 0; i < n; ++i) {
    const baseAdt* a = (*this)[static_cast<unsigned>(i)];
    const baseAdt* b = other[static_cast<unsigned>(i)];
    if (a == nullptr || b == nullptr) {
      if (a != b) return false;
      continue;
    }
    if (a->notEqual(*b)) return false;
  }
  return true;
}

int AdtPtrArray::setElement_StringAdt(unsigned i, const char* text) {
  baseAdt* v = (*this)[i];
  w_assert_at(v != nullptr && v->myType().baseType() == AdtInfo::_StringAdt, "AdtPtrArray",
              __LINE__);
  // The text as it stands: a catalog string that spells the null word is
  // that text, not a null value, so the null word is not looked for.
  AsciiReader reader(text != nullptr ? text : "");
  const int rc = v->adtAsciiToMem(reader);
  reader.close();
  if (rc != 0) return ADT_TRACE(rc);
  return 0;
}

int AdtPtrArray::copyInto(unsigned i, AdtInfo::_AttrType t, baseAdt& src) {
  baseAdt* v = (*this)[i];
  w_assert_at(v != nullptr && v->myType().baseType() == t, "AdtPtrArray", __LINE__);
  // A copy carries the source's null flag; the entry keeps its own.
  const bool wasNull = v->isNull();
  const int rc = v->copy(src);
  v->setNullFlag(wasNull);
  if (rc != 0) return ADT_TRACE(rc);
  return 0;
}

uint32_t OneAdtPtr::totalAdtSize() const { return _value != nullptr ? _value->instanceSize() : 0; }

bool OneAdtPtr::operator==(const AdtPtrArray& other) const {
  if (_value == nullptr || other.size() < 1) return false;
  const baseAdt* b = other[0];
  return b != nullptr && _value->equal(*b);
}
