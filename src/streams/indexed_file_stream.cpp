// IndexedFileStream: comparisons turned into index scan conditions and
// keys, and the records of the matching entries fetched by id.
#include "indexed_file_stream.h"

#include "interface/sm.h"
#include "rid_element.h"
#include "statement_stop.h"
#include "stream_errors.h"

// Turns comparisons into index scans and scan entries into records. open derives the conditions
// and bounds through initiateBtreeScan or initiateRtreeScan, creates the scan and sets isOpen
// last, so a refusal on the way leaves the stream closed. getNextRid then decodes one entry's
// element into a record id, and getNextTuple fetches the record through getTuple. The B+-tree
// bounds are vectors over lowKey and highKey, so these keys must stay unchanged while a scan may
// use them.
IndexedFileStream::~IndexedFileStream() { dropScans(); }

void IndexedFileStream::dropScans() {
  // Deleting null and resetting an empty optional do nothing, so this may run whichever scan
  // exists, or none.
  delete rtScan;
  rtScan = nullptr;
  btScan.reset();
}

smlevel_0::cmp_t IndexedFileStream::adtOp2SmOp(AdtInfo::Operators op) {
  switch (op) {
    case AdtInfo::_eq:
      return smlevel_0::eq;
    case AdtInfo::_lt:
      return smlevel_0::lt;
    case AdtInfo::_le:
      return smlevel_0::le;
    case AdtInfo::_gt:
      return smlevel_0::gt;
    case AdtInfo::_ge:
      return smlevel_0::ge;
    default:
      return smlevel_0::bad_cmp_t;
  }
}

int IndexedFileStream::initiateBtreeScan(const AdtInfo::AttrType& type, AdtInfo::Operators op,
                                         const baseAdt& value, smlevel_0::cmp_t& cmp1,
                                         smlevel_0::cmp_t& cmp2, const cvec_t*& bound1,
                                         const cvec_t*& bound2) {
  // An operator without a condition gives bad_cmp_t here but is refused only by the switch below,
  // so an unsuitable type or a failing key is reported before a bad operator.
  const smlevel_0::cmp_t c = adtOp2SmOp(op);
  if (!tarvAdtInfo.isBTreeIndexable(type)) [[unlikely]] {
    return saveError(tarvINCOMP_BTREE_ATTR, __FILE_NAME__, __LINE__);
  }
  if (int rc = value.indexKey(lowKey)) [[unlikely]]
    return STREAM_ADT_FAILED(rc);
  lowBound.set(lowKey.getValue(), static_cast<size_t>(lowKey.getLen()));
  switch (op) {
    case AdtInfo::_eq:
      // Equality is a range whose two ends are the same key: _eq 10 becomes eq 10 and eq 10, which
      // openBtree recognises as needing no locking check.
      cmp1 = cmp2 = smlevel_0::eq;
      bound1 = bound2 = &lowBound;
      return 0;
    case AdtInfo::_lt:
    case AdtInfo::_le:
      // The scan needs a lower end too: _lt 10 becomes ge neg_inf and lt 10.
      cmp1 = smlevel_0::ge;
      bound1 = &cvec_t::neg_inf;
      cmp2 = c;
      bound2 = &lowBound;
      return 0;
    case AdtInfo::_gt:
    case AdtInfo::_ge:
      // The mirror case: _ge 10 becomes ge 10 and le pos_inf, with the value as the lower end.
      cmp1 = c;
      bound1 = &lowBound;
      cmp2 = smlevel_0::le;
      bound2 = &cvec_t::pos_inf;
      return 0;
    default:
      return STREAM_REPORT(tarvBAD_CMP_OPERATOR, "operator ", static_cast<int>(op),
                           " has no index scan condition");
  }
}

int IndexedFileStream::initiateBtreeScan(const AdtInfo::AttrType& type, AdtInfo::Operators op1,
                                         AdtInfo::Operators op2, const baseAdt& value1,
                                         const baseAdt& value2, smlevel_0::cmp_t& cmp1,
                                         smlevel_0::cmp_t& cmp2, const cvec_t*& bound1,
                                         const cvec_t*& bound2) {
  cmp1 = adtOp2SmOp(op1);
  cmp2 = adtOp2SmOp(op2);
  // The scan runs upward from a lower bound to an upper one; a pair that is
  // not of that shape would be read as some other range.
  const bool lower = cmp1 == smlevel_0::eq || cmp1 == smlevel_0::gt || cmp1 == smlevel_0::ge;
  // eq counts on both sides, so _eq 7 with _eq 7 passes, while _ge with _gt fails here because gt
  // is no upper condition. bad_cmp_t is in neither list, so an operator without a condition is
  // refused as well.
  const bool upper = cmp2 == smlevel_0::eq || cmp2 == smlevel_0::lt || cmp2 == smlevel_0::le;
  if (!lower || !upper) {
    return STREAM_REPORT(tarvBAD_CMP_OPERATOR, "operators ", static_cast<int>(op1), " and ",
                         static_cast<int>(op2), " are not a lower and an upper bound");
  }
  if (!tarvAdtInfo.isBTreeIndexable(type)) {
    return saveError(tarvINCOMP_BTREE_ATTR, __FILE_NAME__, __LINE__);
  }
  // Both bounds are in use at once, so each value is encoded into a key of its own; sharing lowKey
  // would overwrite the first bound.
  if (int rc = value1.indexKey(lowKey)) return STREAM_ADT_FAILED(rc);
  if (int rc = value2.indexKey(highKey)) return STREAM_ADT_FAILED(rc);
  lowBound.set(lowKey.getValue(), static_cast<size_t>(lowKey.getLen()));
  highBound.set(highKey.getValue(), static_cast<size_t>(highKey.getLen()));
  bound1 = &lowBound;
  bound2 = &highBound;
  return 0;
}

int IndexedFileStream::initiateRtreeScan(const AdtInfo::AttrType& type, const baseAdt& value,
                                         nbox_t::sob_cmp_t& condition, TarvRectangle& box) {
  if (!tarvAdtInfo.isSpatialAttr(type)) {
    return saveError(tarvINCOMP_RTREE_ATTR, __FILE_NAME__, __LINE__);
  }
  // The operator is not even passed in: every R-tree scan asks for overlap with the value's box.
  condition = nbox_t::t_overlap;
  if (int rc = value.mbr(box)) return STREAM_ADT_FAILED(rc);
  return 0;
}

int IndexedFileStream::checkLocking(const stid_t& index, smlevel_0::cmp_t cmp1,
                                    smlevel_0::cmp_t cmp2) {
  // Both ends must be equality to pass without reading the store's information; eq at one end with
  // a range condition at the other is still checked.
  if (cmp1 == smlevel_0::eq && cmp2 == smlevel_0::eq) return 0;
  sm_store_info_t info(256);
  const w_rc_t rc = os_m::get_store_info(stpgid_t(index), info);
  if (rc.is_error()) return STREAM_SM_FAILED(rc);
  if (info.cc_type == smlevel_0::t_cc_modkvl) {
    return STREAM_REPORT(tarvBAD_CMP_OPERATOR, "index ", index,
                         " has modified key-value locking and is read by equality only");
  }
  return 0;
}

int IndexedFileStream::openBtree(const stid_t& index, smlevel_0::cmp_t cmp1, const cvec_t& bound1,
                                 smlevel_0::cmp_t cmp2, const cvec_t& bound2) {
  // Equality locks as every index does; only a range is checked.
  if (cmp1 != smlevel_0::eq || cmp2 != smlevel_0::eq) [[unlikely]] {
    if (int rc = checkLocking(index, cmp1, cmp2)) return rc;
  }
  // A scan can survive close, so a reopened stream may still hold one. emplace would replace an
  // old B+-tree scan by itself, but an R-tree scan would stay behind beside the new one.
  if (rtScan != nullptr || btScan.has_value()) [[unlikely]]
    dropScans();
  btScan.emplace(index, cmp1, bound1, cmp2, bound2, false, smlevel_0::t_cc_kvl);
  indexType = BTree;
  isOpen = 1;
  return 0;
}

int IndexedFileStream::open(const stid_t& index, const AdtInfo::AttrType& type,
                            AdtInfo::Operators op, const baseAdt& value, IndexType kind) {
  if (isOpen) [[unlikely]]
    return saveError(tarvINSTREAM_OPEN, __FILE_NAME__, __LINE__);
  if (kind == BTree) [[likely]] {
    smlevel_0::cmp_t cmp1 = smlevel_0::bad_cmp_t, cmp2 = smlevel_0::bad_cmp_t;
    const cvec_t* bound1 = nullptr;
    const cvec_t* bound2 = nullptr;
    if (int rc = initiateBtreeScan(type, op, value, cmp1, cmp2, bound1, bound2)) [[unlikely]] {
      return STREAM_CALLED(rc);
    }
    // A successful initiateBtreeScan has set both pointers, to the stream's own vectors or to the
    // static infinities, so they are not null here and outlive this call.
    return openBtree(index, cmp1, *bound1, cmp2, *bound2);
  }
  if (kind == RTree) {
    nbox_t::sob_cmp_t condition = nbox_t::t_bad;
    TarvRectangle box;
    if (int rc = initiateRtreeScan(type, value, condition, box)) return STREAM_CALLED(rc);
    dropScans();
    rtScan = new scan_rt_i(index, condition, box, false, smlevel_0::t_cc_page);
    indexType = RTree;
    isOpen = 1;
    return 0;
  }
  return saveError(tarvNO_INDEX, __FILE_NAME__, __LINE__);
}

int IndexedFileStream::open(const stid_t& index, const AdtInfo::AttrType& type,
                            AdtInfo::Operators op1, AdtInfo::Operators op2, const baseAdt& value1,
                            const baseAdt& value2) {
  if (isOpen) return saveError(tarvINSTREAM_OPEN, __FILE_NAME__, __LINE__);
  smlevel_0::cmp_t cmp1 = smlevel_0::bad_cmp_t, cmp2 = smlevel_0::bad_cmp_t;
  const cvec_t* bound1 = nullptr;
  const cvec_t* bound2 = nullptr;
  if (int rc = initiateBtreeScan(type, op1, op2, value1, value2, cmp1, cmp2, bound1, bound2)) {
    return STREAM_CALLED(rc);
  }
  return openBtree(index, cmp1, *bound1, cmp2, *bound2);
}

int IndexedFileStream::getNextRid(rid_t* rid, bool& eof) {
  if (!isOpen) [[unlikely]]
    return saveError(tarvINDEX_NOT_OPEN, __FILE_NAME__, __LINE__);
  unsigned char element[kRidElementBytes];
  // elen goes in as the room in element and comes back as the length of the entry's element, which
  // the check further down relies on.
  uint32_t elen = kRidElementBytes;
  if (indexType == RTree) [[unlikely]] {
    if (int e = nextRtreeElement(element, elen, eof)) return e;
  } else {
    // A scan already at its end is not fetched from again, so repeated calls after the last entry
    // keep answering eof.
    if (btScan->eof()) {
      eof = true;
      return 0;
    }
    vec_t el(element, sizeof element);
    const w_rc_t rc = btScan->_fetch(nullptr, nullptr, &el, &elen, true);
    if (rc.is_error()) [[unlikely]]
      return STREAM_SM_FAILED(rc);
    // The fetch itself may be the step that runs off the end, so eof is asked again before
    // anything in element is used.
    eof = btScan->eof();
  }
  if (eof) return 0;
  // element starts uninitialised: an entry of 8 bytes, say, would leave the other half of the 16
  // unset, and decoding it would give a meaningless record id.
  if (elen != kRidElementBytes) [[unlikely]] {
    return STREAM_REPORT(tarvRECORD_NOT_PINNED, "an index entry's element of ", elen,
                         " bytes is not a record id");
  }
  *rid = loadRidElement(element);
  return 0;
}

int IndexedFileStream::nextRtreeElement(unsigned char* element, uint32_t& elen, bool& eof) {
  if (rtScan->eof()) {
    eof = true;
    return 0;
  }
  // The scan delivers each entry's box along with its element; the two-dimensional key takes it
  // and is then dropped.
  nbox_t key(2);
  const w_rc_t rc = rtScan->next(key, element, elen, eof);
  if (rc.is_error()) return STREAM_SM_FAILED(rc);
  return 0;
}

int IndexedFileStream::getNextTuple(Tuple& t, bool& eof) {
  if (!isOpen) return saveError(tarvINDEX_NOT_OPEN, __FILE_NAME__, __LINE__);
  // Asked once per tuple and before the index is touched, so a non-zero answer ends the read
  // without moving the scan.
  if (int rc = statement_check()) return STREAM_CALLED(rc);
  rid_t rid;
  if (int rc = getNextRid(&rid, eof)) return STREAM_CALLED(rc);
  if (eof) return 0;
  // Set here and not in getNextRid, so ids a caller reads directly leave getRid as it was, and the
  // end of the scan keeps the last id.
  currentRid = rid;
  if (int rc = getTuple(currentRid, t, 0)) return STREAM_CALLED(rc);
  return 0;
}
