// AttrPredExpr, the attribute locator: where an attribute of the left or
// the right tuple lies in its record, as expressions, tuples and the tuple
// processor read and write it.
#pragma once

#include <cstdint>

#include "pred_pool.h"

class Valise;

// Where an attribute lies in a record. Offset -2 stands for the tuple's
// object id; no other negative offset is a place in a record.
class AttrPredExpr {
 public:
  static constexpr int32_t kOidOffset = -2;

  PRED_POOLED(AttrPredExpr)

  AttrPredExpr() = default;
  AttrPredExpr(int32_t offset, int32_t size, uint32_t attrNum, bool chase, bool leftFlag,
               bool isNotNull = false) {
    set(offset, size, attrNum, chase, leftFlag, isNotNull);
  }
  void set(int32_t offset, int32_t size, uint32_t attrNum, bool chase, bool leftFlag,
           bool isNotNull = false) {
    _offset = offset;
    _size = size;
    _attrNum = attrNum;
    _chase = chase;
    _leftFlag = leftFlag;
    _isNotNull = isNotNull;
  }

  int32_t offset() const { return _offset; }
  int32_t size() const { return _size; }
  uint32_t attrNum() const { return _attrNum; }
  bool chase() const { return _chase; }
  bool leftFlag() const { return _leftFlag; }
  bool isNotNull() const { return _isNotNull; }
  bool isOid() const { return _offset == kOidOffset; }
  // A locator the record layout can serve: the object id, or a slot at a
  // non-negative offset that is either chased (size -1) or of a fixed size.
  bool wellFormed() const {
    if (_offset == kOidOffset) return true;
    if (_offset < 0) return false;
    return _chase ? _size == -1 : _size >= 0;
  }

  // Offset, size, chase, attribute number and left flag; the not-null flag
  // plays no part.
  bool equals(const AttrPredExpr& o) const {
    return _offset == o._offset && _size == o._size && _chase == o._chase &&
           _attrNum == o._attrNum && _leftFlag == o._leftFlag;
  }

  // The packed form, 24 bytes: int offset, int size, unsigned attribute
  // number, flags chase, left and not-null. unpack refuses a Valise that
  // cannot give them and a locator the record layout cannot serve (internal
  // error 45).
  void pack(Valise& v) const;
  int unpack(Valise& v);

 private:
  int32_t _offset = -1;
  int32_t _size = -1;
  uint32_t _attrNum = ~0u;
  bool _chase = false;
  bool _leftFlag = false;
  bool _isNotNull = false;
};
