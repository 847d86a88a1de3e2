// IndexedFileStream: a file input stream whose records are found through an
// index of the relation: a B+-tree scan for a comparison with one value or a
// range between two, an R-tree overlap scan for spatial values. It hands out
// the record ids of the matching entries or the tuples stored under them.
#pragma once

#include <cstdint>
#include <optional>

#include "adt_info.h"
#include "adt_key.h"
#include "base_adt.h"
#include "file_in_stream.h"
#include "interface/scan_index.h"
#include "nbox.h"
#include "tarv_rectangle.h"
#include "vec_t.h"

// Index entries carry record ids in their 16-byte stored form
// (rid_element.h). A B+-tree scan locks with key-value locking, an R-tree
// scan with page locks; fetched records are pinned in share mode in
// recordPin, and each tuple is copied into the stream's buffer. An index made
// with modified key-value locking (the catalog's) is read by equality only:
// any other bound on it is refused with 31.
class IndexedFileStream : public FileInputStream {
 public:
  enum IndexType : int32_t { BTree = 0, RTree = 1 };

  IndexedFileStream() = default;
  ~IndexedFileStream() override;

  // One bound on the index store index over an attribute of type type: a
  // B+-tree scan of the keys k with k op value (op _eq, _lt, _le, _gt or
  // _ge; else 31), or an R-tree scan of the entries whose boxes overlap
  // value's bounding box, whatever op. 40 or 41 when the type has no keys of
  // the kind, 54 for another kind, 49 when open, the value's own error when
  // it yields no key or box. The stream stays closed after a failure.
  int open(const stid_t& index, const AdtInfo::AttrType& type, AdtInfo::Operators op,
           const baseAdt& value, IndexType kind);
  // A B+-tree range: the keys k with k op1 value1 and k op2 value2. op1 must
  // give a lower bound (_eq, _gt, _ge) and op2 an upper one (_eq, _lt, _le):
  // any other pair is refused with 31, as the scan runs upward from the
  // first bound to the second.
  int open(const stid_t& index, const AdtInfo::AttrType& type, AdtInfo::Operators op1,
           AdtInfo::Operators op2, const baseAdt& value1, const baseAdt& value2);

  // The storage manager's condition of an operator; bad_cmp_t for one with
  // none.
  static smlevel_0::cmp_t adtOp2SmOp(AdtInfo::Operators op);

  // The record id of the next matching entry into *rid; eof at the end. 53
  // when not open, 3 when the scan fails, 33 for an element that is not a
  // record id.
  int getNextRid(rid_t* rid, bool& eof);
  // The next matching tuple; at the end t untouched and eof set. 53 when
  // not open.
  int getNextTuple(Tuple& t, bool& eof) override;
  // The id of the tuple getNextTuple delivered last.
  const rid_t& getRid() override { return currentRid; }
  // Destroys the index scan, which close leaves; a stream kept for another
  // open ends each scan so (the next open would otherwise).
  void endScan() { dropScans(); }

 protected:
  int initiateBtreeScan(const AdtInfo::AttrType& type, AdtInfo::Operators op, const baseAdt& value,
                        smlevel_0::cmp_t& cmp1, smlevel_0::cmp_t& cmp2, const cvec_t*& bound1,
                        const cvec_t*& bound2);
  int initiateBtreeScan(const AdtInfo::AttrType& type, AdtInfo::Operators op1,
                        AdtInfo::Operators op2, const baseAdt& value1, const baseAdt& value2,
                        smlevel_0::cmp_t& cmp1, smlevel_0::cmp_t& cmp2, const cvec_t*& bound1,
                        const cvec_t*& bound2);
  int initiateRtreeScan(const AdtInfo::AttrType& type, const baseAdt& value,
                        nbox_t::sob_cmp_t& condition, TarvRectangle& box);

  scan_rt_i* rtScan = nullptr;
  // Made in place: a lookup opens one scan, and a heap block for it would
  // cost an allocation each time.
  std::optional<scan_index_i> btScan;
  IndexType indexType = BTree;
  rid_t currentRid;
  AdtKey lowKey;
  AdtKey highKey;

 private:
  // Refuses a bound other than equality on an index with modified key-value
  // locking; 3 when its directory entry cannot be read. openBtree asks it
  // about ranges only.
  int checkLocking(const stid_t& index, smlevel_0::cmp_t cmp1, smlevel_0::cmp_t cmp2);
  // Opens the B+-tree scan once the bounds are known.
  int openBtree(const stid_t& index, smlevel_0::cmp_t cmp1, const cvec_t& bound1,
                smlevel_0::cmp_t cmp2, const cvec_t& bound2);
  void dropScans();
  // getNextRid's step of an R-tree scan: the next entry's element into
  // element (elen bytes at most, then its length), or eof. Out of the
  // B+-tree scans' path, with the key it needs.
  [[gnu::cold, gnu::noinline]] int nextRtreeElement(unsigned char* element, uint32_t& elen,
                                                    bool& eof);

  // The bound vectors over the keys' bytes.
  cvec_t lowBound;
  cvec_t highBound;
};
