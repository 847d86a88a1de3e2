// The catalog's record of one relation and of its partitioning, as the
// readers and writers of plan text and the operators take them from the
// session catalog. The catalog keeps and fills these records; until the
// catalog layer is built, its callers and the tests fill them by hand.
#pragma once

#include <cstdint>
#include <iosfwd>

#include "base/sm_s.h"
#include "placement.h"
#include "tid_t.h"

class Valise;
template <typename T>
class OneDArrayAdt;

// The relation record travels inside operator messages (the tuple layer
// packs it with its tuple processors, and defines pack and unpack), item by
// item as Valise items (every int 4 bytes big-endian, every item on a
// multiple of 4):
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

  // The empty name: no relation (an operator's missing second input).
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

  bool empty() const { return name[0] == '\0'; }
  const char* myName() const { return name; }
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

// How a relation is spread over the cluster: its partitioning strategy and
// attribute (empty for none), its number of partitions and, per node, the
// volumes that hold them, and its virtual device.
struct PartRec {
  static constexpr int name_size = 80;

  PartRec() = default;
  explicit PartRec(const char* attr) { init(attr); }
  PartRec(tarv_op_t::part_flag_t s, const char* attr) { init(s, attr); }

  // The strategy and the attribute; false (the name left empty) for a null
  // name or one longer than name_size - 1 bytes.
  bool init(tarv_op_t::part_flag_t s, const char* attr);
  // The attribute only.
  bool init(const char* attr);

  // SELF on no attribute, no fragments, 64 empty node entries, device 0.
  static const PartRec null;

  // The text form plans carry (defined with the catalog): a strategy
  // keyword, one blank and the attribute name, "NONE" for no attribute.
  // DONT_CARE_PARTITIONING is written as IDENTITY; the strategies without a
  // keyword (SELF_RR to OUT_OF_FILE) as the blank alone. write returns 0.
  int write(std::ostream& out) const;
  // Reads partStrategy and partAttrName; numParts, partMap and vdId stay.
  // 0, or 23 (tarvCORRUPT_ASCII_PLAN) for an unknown keyword, a word longer
  // than its field or a missing name, the record then unchanged. An unknown
  // keyword is left to the calling plan node to report; a bad name is
  // recorded here.
  int read(std::istream& in);
  // HASH on exactly this attribute.
  bool match(const file_name_t& name) const;

  // The catalog's array form of a map: element i is node i's volume set in
  // its 32-bit transfer form, for nodes 0 .. count - 1 (0 for a node the
  // map lacks). array is new and the caller's; 0, or the error recorded.
  static int MapToArray(const partition_map_t& map, int count, OneDArrayAdt<int>*& array);

  // Logical disk numbers: the disks of partMap that the cluster has (the
  // volumes below each node's device count in the calling thread's devMap),
  // numbered node by node and, within a node, by volume. Both return 0, or
  // 71 (tarvBAD_PARAMS, recorded) for a number at or beyond the disks in
  // use, a node at or beyond the cluster's, or a disk beyond 31; the
  // outputs are then untouched.
  int getNodeAndDiskFromLogDiskId(unsigned logDiskId, unsigned& node, unsigned& disk) const;
  // For a disk the partitioning does not use: the number of the last used
  // one before it, or the largest unsigned value when there is none.
  int getLogDiskIdFromNodeAndDisk(unsigned node, unsigned disk, unsigned& logDiskId) const;

  tarv_op_t::part_flag_t partStrategy = tarv_op_t::DONT_CARE_PARTITIONING;
  char partAttrName[name_size] = {};
  int32_t numParts = 0;
  partition_map_t partMap;
  int32_t vdId = 0;
};
