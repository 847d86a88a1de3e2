// The catalog's records of an attribute (AttrDesc, AttrRec), of the index on
// it (IndexRec) and of an index's key bounds (MinMaxVal). They are plain
// values with fixed-size names, copied by value and kept in arrays; the
// catalog fills them from its rows, the operators carry them in messages.
// Until the catalog layer fills them, its callers and the tests do it by hand.
#pragma once

#include <cstdint>

#include "adt_info.h"
#include "base/sm_s.h"
#include "tarv_rectangle.h"
#include "tid_t.h"

class Valise;

// An integer or floating-point key value. The value is the 8 bytes of
// `value`: an int in the first four or a double; `kind` says which.
// `buf` is a text form of the value (empty until Set from text or GetString).
struct MinMaxVal {
  enum Kind : int32_t { eInteger = 0, eDouble = 1 };
  static constexpr int buf_size = 30;

  MinMaxVal() = default;
  explicit MinMaxVal(const char* text) { Set(text); }
  MinMaxVal& operator=(int v) {
    Set(v);
    return *this;
  }
  MinMaxVal& operator=(double v) {
    Set(v);
    return *this;
  }

  // Neither touches buf.
  void Set(int v);
  void Set(double v);
  // The value of text read as the kind (an unreadable text gives 0); buf
  // keeps at most buf_size - 1 bytes of the text.
  void Set(Kind k, const char* text);
  // An integer when the whole text reads as one, a double otherwise.
  void Set(const char* text);
  int GetInt() const;
  // The value as a double whatever its kind.
  double GetDouble() const;
  // The text of the value, made in buf.
  const char* GetString();
  // Same kind and same value.
  bool operator==(const MinMaxVal& o) const;

  // Message form (defined with the catalog): kind, then the int or the
  // double. buf does not travel; unpack empties it. unpack returns 0, or
  // tarvCORRUPT_ARG_DATA (recorded) for a short message or a kind other
  // than eInteger or eDouble.
  void pack(Valise& v) const;
  int unpack(Valise& v);

  char buf[buf_size] = {};
  unsigned char value[8] = {};
  Kind kind = eInteger;
};

// The index of an attribute; an empty name (type NoIndex) when it has none.
struct IndexRec {
  enum IdxType : int32_t { NoIndex = 0, BtreeIndex = 1, RtreeIndex = 2 };
  static constexpr int name_size = 80;

  // The same field copy as copyAttrRec's.
  void copy(const IndexRec& o) { *this = o; }
  IdxType myType() const { return type; }
  const char* myName() const { return name; }

  // Message form: name, clustered, type, the universe (dimension, then its
  // coordinates as one block of at most 32 bytes), the two key bounds and
  // numUniqKeys. isUnique does not travel: unpack leaves it as it was.
  // unpack returns 0, or tarvCORRUPT_ARG_DATA (recorded) for a short or
  // malformed message or a name longer than name_size - 1 bytes.
  void pack(Valise& v) const;
  int unpack(Valise& v);

  char name[name_size] = {};
  bool clustered = false;
  bool isUnique = false;
  IdxType type = NoIndex;
  // The bounding box of a spatial index's keys.
  TarvRectangle universe;
  MinMaxVal minValue;
  MinMaxVal maxValue;
  int32_t numUniqKeys = 0;
};

// An attribute as relation creation takes it.
struct AttrDesc {
  static constexpr int name_size = 80;

  void copy(const AttrDesc& o) { *this = o; }
  const AdtInfo::AttrType& myType() const { return type; }
  void setType(const AdtInfo::AttrType& t) { type = t; }
  const char* myName() const { return name; }

  char name[name_size] = {};
  // Stored size; -1 for a variable-length or unknown one.
  int32_t length = -1;
  AdtInfo::AttrType type;
  bool isNotNull = false;
};

struct AttrRec : AttrDesc {
  uint32_t getExtentId() const { return extentId; }
  uint32_t getAttrId() const { return attrId; }
  const char* idxName() const { return idx.name; }
  // Copies everything but status, tid and rid; copying a record onto itself
  // leaves it unchanged.
  void copyAttrRec(const AttrRec& src);

  // Message form: name, length, type number, the type's parameter text (an
  // empty block for none), isNotNull, offset, idx, status, tid, rid,
  // extentId, attrId. unpack returns 0 or, like IndexRec's, the recorded
  // tarvCORRUPT_ARG_DATA; the record then holds what was read.
  void pack(Valise& v) const;
  int unpack(Valise& v);

  // Byte offset of the attribute's slot in the record; -1 unknown, -2 for
  // the object-id pseudo-attribute "__oid".
  int32_t offset = -1;
  // Attribute number from 0, in the order of creation: the index of its
  // null bit.
  uint32_t attrId = 0;
  IndexRec idx;
  // Carried in messages; the catalog never sets them.
  uint8_t status = 0;
  tid_t tid;
  rid_t rid;
  // The relation's tuple type; all ones when unknown.
  uint32_t extentId = 0xFFFFFFFFu;
};
