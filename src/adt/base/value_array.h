// AdtPtrArray: the values of one tuple, one per attribute, owned by the
// array. It is shaped from a type list, from a relation's attribute records
// or from a projection's expressions (one fresh value of each type from the
// registry), then filled in place; catalog records, the tuple processor and
// the operators move tuples through it. OneAdtPtr is the one-value variant.
//
// The record and expression classes and most value classes live in layers
// above this one, so the forms that take them are templates: an attribute
// record is any class with a member `type` (an AttrType), an expression any
// class with a member `exprValue` (a value pointer), and the typed setters
// name their value class, which is complete where a caller uses them.
#pragma once

#include <concepts>
#include <cstdint>
#include <type_traits>
#include <typeinfo>

#include "adt_info.h"
#include "base_adt.h"
#include "w_base.h"

class BoolAdt;
class DateAdt;
class HistAdt;
class Int4Adt;
class RealAdt;
class RectangleAdt;
class TimestampAdt;
template <typename T>
class OneDArrayAdt;

template <class R>
concept AttributeRecord = requires(const R& r) {
  { r.type } -> std::convertible_to<const AdtInfo::AttrType&>;
};
template <class E>
concept ValueExpression = requires(const E& e) {
  { e.exprValue } -> std::convertible_to<const baseAdt*>;
};

class AdtPtrArray {
 public:
  AdtPtrArray() = default;
  // A shape copy: as many entries as other, entry i a fresh value of the
  // type of other's entry i (none where other's is none); no value copied.
  AdtPtrArray(const AdtPtrArray& other);
  AdtPtrArray& operator=(const AdtPtrArray&) = delete;
  virtual ~AdtPtrArray() { cleanup(); }

  // Deletes every value and the entries; an array without entries stays.
  void cleanup();
  // max(n, 0) entries, all none.
  void allocate(int n);
  // n entries, entry i a fresh value of the i-th type, expression's value
  // type or attribute's type, with its parameters. An entry stays none when
  // the registry makes no value of its type (getInstance has recorded why)
  // or the expression has no value.
  void allocate(int n, const AdtInfo::AttrType* types);
  template <ValueExpression E>
  void allocate(int n, const E* exprs) {
    shape(n, exprs, [](const void* p, int i, AdtInfo::AttrType& t) {
      const baseAdt* v = static_cast<const E*>(p)[i].exprValue;
      if (v == nullptr) return false;
      t = v->myType();
      return true;
    });
  }
  template <AttributeRecord R>
  void allocate(int n, const R* recs) {
    shape(n, recs, [](const void* p, int i, AdtInfo::AttrType& t) {
      t = static_cast<const R*>(p)[i].type;
      return true;
    });
  }

  // Entry i := v, which the array owns from now on; the value entry i held
  // is not deleted (its owner is whoever took it). i is below size().
  virtual void setElement(unsigned i, baseAdt* v) { _array[i] = v; }
  // Entry i, none included; i is below size() (not tested).
  virtual baseAdt* operator[](unsigned i) const { return _array[i]; }
  // The number of entries (virtual, so a OneAdtPtr answers its one).
  virtual int size() const { return _n; }
  // The entries themselves; a OneAdtPtr has none here.
  baseAdt* const* array() const { return _array; }
  // The sum of the entries' instanceSize (none counts 0).
  virtual uint32_t totalAdtSize() const;
  // True when every entry i below size() is not unequal (notEqual) to
  // other's entry i, through other's operator[]. False when other has fewer
  // entries, or where exactly one of the two entries is none.
  virtual bool operator==(const AdtPtrArray& other) const;

  // Typed setters: each writes into the value entry i holds, which must be
  // of the named class (a broken caller stops the process); none changes
  // the value's null flag.
  template <class C = BoolAdt>
  void setElement_BoolAdt(unsigned i, bool v) {
    entryAs<C>(i).set(v);
  }
  template <class C = Int4Adt>
  void setElement_Int4Adt(unsigned i, int v) {
    entryAs<C>(i).setIntVal(v);
  }
  template <class C = RealAdt>
  void setElement_RealAdt(unsigned i, double v) {
    entryAs<C>(i).setRealVal(v);
  }
  // The text read as a STRING's text form in the string scheme (a null text
  // as the empty one); the reader's code, 0 when it read.
  int setElement_StringAdt(unsigned i, const char* text);
  // A copy of r; the copy's code.
  template <class C = RectangleAdt>
  int setElement_RectangleAdt(unsigned i, const std::type_identity_t<C>& r) {
    return copyInto(i, AdtInfo::_RectangleAdt, const_cast<C&>(r));
  }
  // A copy of d; with none, a date of day 0 that is not null.
  template <class C = DateAdt>
  int setElement_DateAdt(unsigned i, const std::type_identity_t<C>* d) {
    if (d != nullptr) return copyInto(i, AdtInfo::_DateAdt, const_cast<C&>(*d));
    C day0;
    day0.setNullFlag(false);
    return copyInto(i, AdtInfo::_DateAdt, day0);
  }
  template <class C = TimestampAdt>
  int setElement_TimestampAdt(unsigned i, const std::type_identity_t<C>& t) {
    return copyInto(i, AdtInfo::_TimestampAdt, const_cast<C&>(t));
  }
  template <class C = HistAdt>
  int setElement_HistAdt(unsigned i, const std::type_identity_t<C>& h) {
    return copyInto(i, AdtInfo::_HistAdt, const_cast<C&>(h));
  }
  // A copy of a; with none, of an empty one (length 0, the text "0;<>").
  template <class C = OneDArrayAdt<int>>
  int setElement_Int4OneDArray(unsigned i, const std::type_identity_t<C>* a) {
    if (a != nullptr) return copyInto(i, AdtInfo::_Int4OneDArray, const_cast<C&>(*a));
    C empty(0u, nullptr);
    return copyInto(i, AdtInfo::_Int4OneDArray, empty);
  }

 protected:
  // How the i-th type of a source is found; false leaves entry i none.
  using TypeAt = bool (*)(const void* source, int i, AdtInfo::AttrType& type);
  void shape(int n, const void* source, TypeAt typeAt);
  // Entry i checked to hold a value of class C.
  template <class C>
  C& entryAs(unsigned i) const {
    baseAdt* v = (*this)[i];
    w_assert_at(v != nullptr && typeid(*v) == typeid(C), "AdtPtrArray", __LINE__);
    return static_cast<C&>(*v);
  }
  // src copied into entry i, which must hold a value of type t.
  int copyInto(unsigned i, AdtInfo::_AttrType t, baseAdt& src);

  baseAdt** _array = nullptr;  // _n entries, each owned or none
  int32_t _n = 0;
};

// One value behind the array's interface: every index is that value.
class OneAdtPtr : public AdtPtrArray {
 public:
  OneAdtPtr() = default;
  // Owns v.
  explicit OneAdtPtr(baseAdt* v) : _value(v) {}
  OneAdtPtr(const OneAdtPtr&) = delete;
  ~OneAdtPtr() override { delete _value; }

  // As the array's: the value held before is not deleted.
  void setElement(unsigned, baseAdt* v) override { _value = v; }
  baseAdt* operator[](unsigned) const override { return _value; }
  int size() const override { return 1; }
  uint32_t totalAdtSize() const override;
  // The value's equal with other's entry 0.
  bool operator==(const AdtPtrArray& other) const override;

 private:
  baseAdt* _value = nullptr;  // owned
};
