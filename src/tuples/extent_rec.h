// ExtentRec: the catalog's record of one relation as the tuple layer holds
// it, for the two inputs of every expression, predicate and tuple
// processor; and its packed form, which travels inside operator messages.
// The catalog layer fills these records; until it exists, its seam
// (relation_catalog.h) and the tests do.
#pragma once

#include <cstdint>

#include "base/sm_s.h"
#include "tid_t.h"

class Valise;

// Packed form, item by item (Valise items: every int 4 bytes big-endian,
// every item on a multiple of 4):
//
//   item          form
//   name          text (block of the characters and their NUL)
//   objCnt        int
//   objLen        int
//   fixedObjLen   int
//   avgObjLen     int
//   attrPtr       int (meaningless to a reader)
//   attrCnt       int
//   indexCnt      int
//   extentId      int
//   rid           block of 16 bytes
//   status        char slot
//   tid           block of 8 bytes
//   isView        int
struct ExtentRec {
  static constexpr int name_size = 80;

  char name[name_size] = {};
  int32_t objCnt = 0;
  int32_t objLen = 0;
  int32_t fixedObjLen = 0;
  int32_t avgObjLen = 0;
  int32_t attrPtr = 0;
  int32_t attrCnt = 0;
  int32_t indexCnt = 0;
  int32_t extentId = 0;
  rid_t rid;
  char status = 0;
  tid_t tid;
  int32_t isView = 0;

  // True for the record of no relation (the empty name).
  bool empty() const { return name[0] == '\0'; }
  // A name of at most 79 characters; false (the name unchanged) for a
  // longer or null one.
  bool setName(const char* n);

  void pack(Valise& v) const;
  // Reads the items pack writes. A name that does not fit the field, or a
  // Valise that cannot give the items, is internal error 45 and the record
  // holds what was read.
  int unpack(Valise& v);
};

// The record of no relation: every field zero, the null transaction id. It
// stands for the missing second input of an operator with one input.
extern const ExtentRec nullExtRec;
