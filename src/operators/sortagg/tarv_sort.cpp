// TarvSort on the coordinator (set-up, memory, message) and on a data
// server (start: the message read, the disk's part of the relation sorted
// on the path its key takes, the result named).
#include "sortagg/tarv_sort.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "client_desc.h"
#include "error.h"
#include "framework/session_access.h"
#include "in_func_stream.h"
#include "interface/scan.h"
#include "interface/sm.h"
#include "local/local_ops.h"
#include "local/root_entry.h"
#include "save_error.h"
#include "session/catalog.h"
#include "sortagg/sort_errors.h"
#include "valise.h"
#include "vec_t.h"
#include "w_endian.h"

namespace {

int corrupt(Valise& v, const char* what, int line) {
  if (v.error() != 0) return v.error();
  IntError(tarvCORRUPT_ARG_DATA) << "sort message: " << what << " " << ELoc(__FILE_NAME__, line);
  return tarvCORRUPT_ARG_DATA;
}

// The tuples and bytes of a sorted result, the sort's output statistics
// (a duplicate elimination leaves fewer than its input): what the
// statement reports as its row count when the sort ends the plan.
void putCounts(const TarvSort::Written& w, Statistics& out) {
  out._objCnt = static_cast<int32_t>(std::min<int64_t>(w.tuples, INT32_MAX));
  out._bytesLoaded = static_cast<int32_t>(std::min<int64_t>(w.bytes, INT32_MAX));
}

int resultCounts(const stid_t& file, Statistics& out) {
  scan_file_i scan(file);
  TarvSort::Written w;
  for (;;) {
    pin_i* pin = nullptr;
    bool eof = false;
    w_rc_t rc = scan.next(pin, 0, eof);
    if (rc.is_error()) return SORT_SM_FAILED(rc);
    if (eof) break;
    ++w.tuples;
    w.bytes += pin->body_size();
  }
  putCounts(w, out);
  return 0;
}

void packGrant(Valise& v, const MemAlloc& g) {
  uint8_t block[8];
  w_be::store32(block, static_cast<uint32_t>(g.allocation));
  w_be::store32(block + 4, g.memAmount);
  v.packAPointer(block, sizeof block);
}

// A sort attribute as a message brings it: a slot inside a tuple, of a
// fixed length or the 4-byte offset word of a variable-length value.
bool placeHolds(const AttrRec& a) {
  return a.offset >= 0 && (a.length == -1 || a.length > 0) && a.attrId < 0x10000;
}

// The storage manager orders the attribute's stored bytes as the type
// orders its values: a big-endian integer or float of its own width, or a
// one-byte value. Other fixed-length types go through their own compare.
bool storedBytesOrder(const AttrRec& a) {
  if (a.length <= 0) return false;
  switch (TarvSort::adt2KeyType(a.type)) {
    case sortorder::kt_i1:
    case sortorder::kt_i2:
    case sortorder::kt_i4:
    case sortorder::kt_i8:
    case sortorder::kt_f4:
    case sortorder::kt_f8:
      return true;
    case sortorder::kt_u1:
      return a.length == 1;
    default:
      return false;
  }
}

}  // namespace

int TarvSort::initialize(const RealOperator* input, const char_array_t* names, unsigned count,
                         const bool* directions, bool eliminate, const char* output,
                         const ProjList& projList, bool inPlaceFlag, bool temporary,
                         const OptimizerEstimates& est) {
  if (int e = init(input, nullptr)) return SORT_CALLED(e);
  setProjection(projList);
  outputName = output;
  eliminateDuplicates = eliminate;
  inPlace = inPlaceFlag;
  tempOutput = temporary;
  estimates = est;
  sortAttrNames.assign(names, names + count);
  ascending.assign(directions, directions + count);
  return 0;
}

int TarvSort::pack(Valise& v) {
  const RealOperator* in = input(0);
  if (in == nullptr) {
    IntError(tarvFAILURE) << "a sort without its input " << ELoc(__FILE_NAME__, __LINE__);
    return tarvFAILURE;
  }
  const char* db = nullptr;
  if (int e = openDatabaseName(db)) return SORT_CALLED(e);
  Catalog* cat = threadCatalog();
  std::vector<AttrRec> attrs(sortAttrNames.size());
  for (size_t i = 0; i < attrs.size(); ++i)
    if (int e = cat->getAttrRec(in->outputName, sortAttrNames[i], attrs[i])) return SORT_CALLED(e);
  if (stats_entry_t* s = statsEntry()) {
    s->opcode = myOpCode();
    (void)s->setName(outputName);  // names of operators fit
  }
  v.packAnInt(myOpCode());
  v.packAString(db);
  v.packAString(in->outputName);
  v.packAString(outputName);
  v.packAnInt(static_cast<int32_t>(attrs.size()));
  for (size_t i = 0; i < attrs.size(); ++i) {
    attrs[i].pack(v);
    v.packABool(ascending[i]);
  }
  v.packABool(eliminateDuplicates);
  v.packABool(inPlace);
  v.packABool(tempOutput);
  return 0;
}

int TarvSort::packAdditionalInfo(Valise& v) {
  packGrant(v, predGrant);
  packGrant(v, projGrant);
  packGrant(v, opGrant);
  return 0;
}

unsigned TarvSort::findMinMem() const {
  const unsigned e4 = estimates.input0Pages;
  const unsigned m = static_cast<unsigned>(std::sqrt(static_cast<double>(e4))) + 1;
  return m < 3 ? 3 : m;
}

unsigned TarvSort::findMaxMem() const {
  const uint64_t m = uint64_t{estimates.input0Pages} + 1;
  return m < 3 ? 3 : static_cast<unsigned>(std::min<uint64_t>(m, UINT32_MAX));
}

void TarvSort::useMem(unsigned& offer) {
  if (offer < findMaxMem()) {
    opGrant.allocation = MemAlloc::HYBRID;
    opGrant.memAmount = offer;
  } else {
    opGrant.allocation = MemAlloc::MAX;
    opGrant.memAmount = estimates.input0Pages;
  }
  memInUse = opGrant.memAmount;
  offer -= opGrant.memAmount;
}

int TarvSort::start(Valise& v) {
  // The whole message first: nothing is made or named for one that does
  // not hold together.
  char_array_t db, inputName, outName;
  for (char_array_t* n : {&db, &inputName, &outName})
    if (int e = unpackName(v, *n)) return SORT_CALLED(e);
  StoreName inFull, outFull;
  if (int e = storeName(db, inputName, inFull)) return SORT_CALLED(e);
  if (int e = storeName(db, outName, outFull)) return SORT_CALLED(e);
  int32_t n = 0;
  v.unpackAnInt(n);
  if (v.error() != 0 || n < 1 || n > kMaxSortAttrs)
    return corrupt(v, "a count of sort attributes out of range", __LINE__);
  std::vector<AttrRec> attrs(static_cast<size_t>(n));
  std::unique_ptr<bool[]> up(new bool[static_cast<size_t>(n)]);
  for (int32_t i = 0; i < n; ++i) {
    if (int e = attrs[static_cast<size_t>(i)].unpack(v)) return SORT_CALLED(e);
    v.unpackABool(up[static_cast<size_t>(i)]);
    if (v.error() != 0) return corrupt(v, "a sort attribute's direction", __LINE__);
    if (!placeHolds(attrs[static_cast<size_t>(i)]))
      return corrupt(v, "a sort attribute without a place in the tuple", __LINE__);
  }
  bool eliminate = false, inPlaceHere = false, temporary = false;
  v.unpackABool(eliminate);
  v.unpackABool(inPlaceHere);
  v.unpackABool(temporary);
  if (v.error() != 0) return corrupt(v, "the sort's flags", __LINE__);
  if (int e = unpackMemAllocation(v)) return SORT_CALLED(e);
  const unsigned runPages = std::max<unsigned>(receivedOpGrant()->memAmount, 3);

  const LocalOps here = LocalOps::mine();
  // The input: the stored part of the relation, or a system view's rows
  // copied into a file of their own for the time of the sort.
  stid_t input, viewCopy;
  if (const char* view = systemViewName(inFull.text)) {
    w_rc_t rc =
        os_m::create_file(here.volume(), viewCopy, smlevel_3::t_temporary, serial_t::null, 0);
    if (rc.is_error()) return SORT_SM_FAILED(rc);
    FunctionInputStream rows;
    if (int e = rows.open(view)) return SORT_CALLED(e);
    if (int e = rows.makePersistent(viewCopy)) return SORT_CALLED(e);
    input = viewCopy;
  } else if (int e = here.fnameToFid(inFull.text, input)) {
    return SORT_CALLED(e);
  }

  const AttrRec& first = attrs[0];
  const bool single = n == 1 && first.isNotNull && first.type.baseType() != AdtInfo::_DecAdt;
  const bool spatial = tarvAdtInfo.isSpatialAttr(first.type);
  // A variable-length key the types give no order the sorts can use.
  if (single && !spatial && first.length == -1 && first.type.baseType() != AdtInfo::_StringAdt)
    return saveError(tarvUNKNOWN_TYPE_4_SORT, __FILE_NAME__, __LINE__);
  stid_t sorted;
  // The multi-key sort counts what it writes; the storage manager's result
  // is counted by a scan.
  bool counted = false;
  if (single && up[0] && (spatial || storedBytesOrder(first))) {
    if (spatial) {
      stid_t headers;
      TarvRectangle universe;
      if (int e = putKeyInHeader(input, first, headers, universe)) return SORT_CALLED(e);
      if (int e =
              sort(headers, sorted, first, true, true, universe, eliminate, false, true, runPages))
        return SORT_CALLED(e);
      w_rc_t rc = os_m::destroy_file(headers);
      if (rc.is_error()) return SORT_SM_FAILED(rc);
    } else if (int e = sort(input, sorted, first, false, false, TarvRectangle(), eliminate, false,
                            false, runPages)) {
      return SORT_CALLED(e);
    }
  } else {
    Written written;
    if (int e = multiKeySort(input, sorted, n, attrs.data(), up.get(), eliminate, runPages, nullptr,
                             &written, temporary))
      return SORT_CALLED(e);
    putCounts(written, outputStats);
    counted = true;
  }

  if (!counted)
    if (int e = resultCounts(sorted, outputStats)) return e;
  if (inPlaceHere) {
    if (int e = here.changeFidForFname(outFull.text, sorted)) return SORT_CALLED(e);
  } else {
    unsigned char value[kStoreIdBytes];
    storeIdToBytes(sorted, value);
    const cvec_t key(outFull.text, std::strlen(outFull.text));
    LocalOps::noteStoreChange(outFull.text);
    if (int e = here.createAssoc(key, cvec_t(value, kStoreIdBytes))) return SORT_CALLED(e);
  }
  if (!temporary) {
    w_rc_t rc = os_m::set_store_property(sorted, smlevel_3::t_regular);
    if (rc.is_error()) return SORT_SM_FAILED(rc);
  }
  if (viewCopy != stid_t::null) {
    w_rc_t rc = os_m::destroy_file(viewCopy);
    if (rc.is_error()) return SORT_SM_FAILED(rc);
  }
  return 0;
}
