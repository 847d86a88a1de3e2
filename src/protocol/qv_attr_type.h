// The type of an attribute as metadata replies and scan descriptors carry
// it: the 32-bit type number and an optional parameter list, with its
// printed form. The data type framework sits above this folder and links
// it, so the protocol keeps a descriptor of its own rather than the
// framework's class; the two meet through the number and the list.
#pragma once

#include <cstdint>
#include <ostream>

#include "string_array.h"

// A type: its number and, for a parameterized type, the parameter list in
// use. A list the descriptor was given through init or adopt is its own.
class QV_AttrType {
 public:
  QV_AttrType() = default;
  QV_AttrType(const QV_AttrType& o) { init(o._attrType, o._params); }
  QV_AttrType& operator=(const QV_AttrType& o);
  ~QV_AttrType() { delete _allocParams; }

  // Sets the number and a copy of list; a null or empty list means none.
  void init(int32_t type, const StringArray* list);
  // Takes over list (allocated with new); a null or empty list means none.
  void adopt(int32_t type, StringArray* list);
  bool isParameterized() const { return _params != nullptr; }
  // The type number in decimal, then the packed parameter list if any.
  void write(std::ostream& o) const;

  int32_t _attrType = 0;
  const StringArray* _params = nullptr;
  StringArray* _allocParams = nullptr;
};

inline std::ostream& operator<<(std::ostream& o, const QV_AttrType& t) {
  t.write(o);
  return o;
}
