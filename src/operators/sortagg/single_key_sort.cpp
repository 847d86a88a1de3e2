// The single-key sort: a stored file ordered on one attribute by the storage
// manager's external sort, with the key read in place from the tuple's body
// or, for spatial values and strings, first written into a copy's record
// headers (putKeyInHeader).
#include <memory>

#include "adt_info.h"
#include "adt_key.h"
#include "base_adt.h"
#include "error.h"
#include "file_in_stream.h"
#include "file_out_stream.h"
#include "interface/sm.h"
#include "save_error.h"
#include "sort/sort.h"
#include "sortagg/sort_errors.h"
#include "sortagg/tarv_sort.h"
#include "tuple.h"
#include "vec_t.h"
#include "w_endian.h"

namespace {

int adtFailure(int e, int line) {
  adtSaveError(e, __FILE_NAME__, line);
  Error(e) << "In call  " << ELoc(__FILE_NAME__, line);
  return e;
}

// A string's header key: its index key, at most 40 bytes.
constexpr uint32_t kStringKeyBytes = 40;

}  // namespace

sortorder::keytype TarvSort::adt2KeyType(const AdtInfo::AttrType& type) {
  using T = AdtInfo;
  switch (type.baseType()) {
    case T::_Int4Adt:
    case T::_DateAdt:
      return sortorder::kt_i4;
    case T::_RealAdt:
    case T::_TimestampAdt:
      return sortorder::kt_f8;
    case T::_StringAdt:
    case T::_DecAdt:
      return sortorder::kt_b;
    case T::_PointAdt:
    case T::_RectangleAdt:
    case T::_ClosedPolygonAdt:
    case T::_PolyLineAdt:
    case T::_CircleAdt:
      return sortorder::kt_spatial;
    case T::_TimeAdt:
      return sortorder::kt_f4;
    case T::_Int2Adt:
      return sortorder::kt_i2;
    case T::_Int1Adt:
      return sortorder::kt_i1;
    case T::_Int8Adt:
      return sortorder::kt_i8;
    default:
      return sortorder::kt_u1;
  }
}

int TarvSort::putKeyInHeader(const stid_t& input, const AttrRec& attr, stid_t& output,
                             TarvRectangle& universe) {
  universe = TarvRectangle(0, 0, 0, 0);
  const bool spatial = tarvAdtInfo.isSpatialAttr(attr.type);
  if (!spatial && attr.type.baseType() != AdtInfo::_StringAdt)
    return saveError(tarvUNKNOWN_TYPE_4_SORT, __FILE_NAME__, __LINE__);
  baseAdt* raw = nullptr;
  if (int e = tarvAdtInfo.getInstance(attr.type, raw)) return adtFailure(e, __LINE__);
  std::unique_ptr<baseAdt> value(raw);
  w_rc_t rc = os_m::create_file(input.vol, output, smlevel_3::t_temporary, serial_t::null, 0);
  if (rc.is_error()) return SORT_SM_FAILED(rc);
  FileOutputStream out;
  if (int e = out.open(output)) return SORT_CALLED(e);
  FileInputStream in;
  if (int e = in.open(input)) return SORT_CALLED(e);
  Tuple t;
  for (;;) {
    bool eof = false;
    if (int e = in.getNextTuple(t, eof)) return SORT_CALLED(e);
    if (eof) break;
    const char* data = reinterpret_cast<const char*>(t.body());
    const uint32_t len = t.length();
    // The value's stored form: in its slot, or for a variable-length one
    // where the slot's offset word points. Bytes outside the tuple are a
    // damaged record, never read.
    const bool variable = attr.length == -1;
    const uint64_t slotEnd = static_cast<uint64_t>(attr.offset) + (variable ? 4 : attr.length);
    if (attr.offset < 0 || slotEnd > len) {
      IntError(tarvCORRUPT_ARG_DATA)
          << "a tuple of " << len << " bytes without the sort key's slot "
          << ELoc(__FILE_NAME__, __LINE__);
      return tarvCORRUPT_ARG_DATA;
    }
    uint32_t at = static_cast<uint32_t>(attr.offset);
    int size = attr.length;
    if (variable) {
      at = w_be::load32(data + attr.offset);
      if (at >= len) {
        IntError(tarvCORRUPT_ARG_DATA) << "a sort key's offset " << at << " beyond its tuple "
                                       << ELoc(__FILE_NAME__, __LINE__);
        return tarvCORRUPT_ARG_DATA;
      }
      // The form runs at most to the tuple's end.
      size = static_cast<int>(len - at);
    }
    if (int e = value->dbToMem(data + at, size, true)) return adtFailure(e, __LINE__);
    vec_t hdr;
    AdtKey key;
    TarvRectangle box;
    if (spatial) {
      if (int e = value->mbr(box)) return adtFailure(e, __LINE__);
      universe += box;
      hdr.put(box.kval(), static_cast<size_t>(box.klen()));
    } else {
      if (int e = value->indexKey(key)) return adtFailure(e, __LINE__);
      const uint32_t klen = static_cast<uint32_t>(key.getLen());
      hdr.put(key.getValue(), klen < kStringKeyBytes ? klen : kStringKeyBytes);
    }
    if (int e = out.putRecord(hdr, vec_t(data, len), static_cast<int>(len + hdr.size())))
      return SORT_CALLED(e);
  }
  if (int e = in.close()) return SORT_CALLED(e);
  if (int e = out.close()) return SORT_CALLED(e);
  return 0;
}

int TarvSort::sort(stid_t input, stid_t& output, const AttrRec& attr, bool keyInHeader,
                   bool spatial, const TarvRectangle& universe, bool unique, bool destructive,
                   bool headerOnly, unsigned runPages) {
  key_info_t key;
  key.derived = headerOnly;
  if (!keyInHeader) {
    if (attr.length <= 0 || attr.offset < 0) {
      IntError(tarvUNKNOWN_TYPE_4_SORT)
          << "a key in the body needs a fixed length and offset " << ELoc(__FILE_NAME__, __LINE__);
      return tarvUNKNOWN_TYPE_4_SORT;
    }
    key.where = key_info_t::t_body;
    key.type = adt2KeyType(attr.type);
    key.offset = static_cast<uint32_t>(attr.offset);
    key.length = static_cast<uint32_t>(attr.length);
  } else if (spatial) {
    key.where = key_info_t::t_hdr;
    key.type = sortorder::kt_spatial;
    key.offset = 0;
    key.length = static_cast<uint32_t>(8 * universe.dimension());
    key.universe = universe;
  } else {
    key.where = key_info_t::t_hdr;
    key.offset = 0;
    switch (attr.type.baseType()) {
      case AdtInfo::_StringAdt:
        // A string's header key is as long as its index key: the whole
        // header, compared byte by byte, shorter first. The storage
        // manager orders such a key only while the record keeps its
        // header, so the sorted records keep it.
        key.type = sortorder::kt_b;
        key.length = 0;
        key.derived = false;
        break;
      case AdtInfo::_TextAdt:
        key.type = sortorder::kt_i4;
        key.length = 4;
        break;
      default:
        if (attr.length <= 0) return saveError(tarvUNKNOWN_TYPE_4_SORT, __FILE_NAME__, __LINE__);
        key.type = adt2KeyType(attr.type);
        key.length = static_cast<uint32_t>(attr.length);
        break;
    }
  }
  const int run = static_cast<int>(runPages < 3 ? 3 : runPages > 65535 ? 65535 : runPages);
  w_rc_t rc = os_m::sort_file(input, input.vol, output, smlevel_3::t_temporary, key, run, unique,
                              destructive, serial_t::null, false);
  if (rc.is_error()) return SORT_SM_FAILED(rc);
  return 0;
}
