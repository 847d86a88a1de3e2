// The result page objects of one tuple (the table in multiplex_fetch.h) and
// the sending of completed pages to the client as scan data replies.
#include <cstring>
#include <memory>

#include "access/multiplex_fetch.h"
#include "adt_error.h"
#include "base_adt.h"
#include "bpthread.h"
#include "error.h"
#include "framework/called.h"
#include "page_list.h"
#include "qv_comm.h"
#include "qv_raw.h"
#include "qv_scan.h"
#include "save_error.h"
#include "session/attr_rec.h"
#include "tuple.h"
#include "value_array.h"
#include "w_bitmap.h"
#include "w_endian.h"

namespace {

// A stored tuple is input from disk: one whose bytes do not add up to its
// layout is refused before anything past them is read.
int corrupt(const char* what, uint32_t at, uint32_t length, int line) {
  // Callers pass their own __LINE__, so the logged location is the check that refused the tuple
  // and not this helper.
  IntError(tarvCORRUPT_ARG_DATA) << "a stored tuple of " << length << " bytes whose " << what
                                 << " at byte " << at << " disagrees with its layout "
                                 << ELoc(__FILE_NAME__, line);
  return tarvCORRUPT_ARG_DATA;
}

}  // namespace

// Objects go in as header, one per attribute, then the id, so n attributes add n + 2 to the
// reply's count. Only pages this tuple completed are sent; the last one stays in pages for the
// next tuple, and the caller flushes it at the end of the batch. When a send fails, the count has
// already been raised.
int MultiplexFetchRelation::packAndSendTuple(QV_Comm_t& client, QV_Manager_t& manager,
                                             int attrCount, const AttrRec* attrs,
                                             const Tuple& tuple, AdtPtrArray& values,
                                             const TV_Oid& objectId, scanReply& reply,
                                             tp_page_lst& pages) {
  const auto* bytes = reinterpret_cast<const char*>(tuple.body());
  const uint32_t length = tuple.length();
  const uint32_t b = attrCount > 0 ? static_cast<uint32_t>(attrCount - 1) / 8 + 1 : 1;
  // Four count bytes plus b bitmap bytes, rounded up to a multiple of four: 32 attributes give b =
  // 4 and h = 8, 33 give b = 5 and h = 12.
  const uint32_t h = (b + 7) & ~3u;
  if (length < h) return corrupt("header", 0, length, __LINE__);
  if (w_be::load32(bytes) != static_cast<uint32_t>(attrCount))
    return corrupt("attribute count", 0, length, __LINE__);
  // The header: the count and the bitmap as stored, the filler zeroed.
  char header[256];
  // The stack buffer serves up to 2016 attributes, where b = 252 and h = 256.
  std::unique_ptr<char[]> big(h <= sizeof header ? nullptr : new char[h]);
  char* head = big != nullptr ? big.get() : header;
  std::memcpy(head, bytes, 4 + b);
  std::memset(head + 4 + b, 0, h - 4 - b);
  // The tuple's objects, gathered and checked before any is stored, so a
  // refused tuple leaves nothing of itself in the pages.
  const int objCount = attrCount + 2;
  tp_obj_t few[66];
  std::unique_ptr<tp_obj_t[]> many(objCount <= 66 ? nullptr : new tp_obj_t[objCount]);
  tp_obj_t* objs = many != nullptr ? many.get() : few;
  int k = 0;
  objs[k++] = {head, static_cast<int>(h)};
  const auto* bitmap = reinterpret_cast<const unsigned char*>(bytes + 4);
  uint32_t slot = h;
  uint64_t used = h;  // the bytes of the tuple the layout accounts for
  for (int i = 0; i < attrCount; ++i) {
    const bool isNull = w_bits::is_set(bitmap, static_cast<uint64_t>(i));
    // A null still owns its slot: the marker is stored, while slot and used advance below as they
    // do for a value. The offset of a null variable-length attribute is not read.
    if (isNull) objs[k++] = {kNullMarker, kNullMarkerLen};
    const int32_t fixed = attrs[i].length;
    if (fixed >= 0) {
      // Added in 64 bits, so a large length cannot wrap round and pass the check.
      if (uint64_t{slot} + static_cast<uint32_t>(fixed) > length)
        return corrupt("slot", slot, length, __LINE__);
      if (!isNull) objs[k++] = {bytes + slot, fixed};
      slot += static_cast<uint32_t>(fixed);
      used += static_cast<uint32_t>(fixed);
      continue;
    }
    if (uint64_t{slot} + 4 > length) return corrupt("slot", slot, length, __LINE__);
    if (!isNull) {
      // The slot holds the value's offset from the start of the tuple. Refusing at >= length
      // leaves estSize at least one byte to measure.
      const uint32_t at = w_be::load32(bytes + slot);
      if (at >= length) return corrupt("value offset", slot, length, __LINE__);
      baseAdt* value = static_cast<unsigned>(i) < static_cast<unsigned>(values.size())
                           ? values[static_cast<unsigned>(i)]
                           : nullptr;
      if (value == nullptr) {
        IntError(tarvADT_ERROR) << "no value of attribute " << attrs[i].name
                                << " to measure its stored form " << ELoc(__FILE_NAME__, __LINE__);
        return tarvADT_ERROR;
      }
      int size = 0;
      if (int e = value->estSize(bytes + at, static_cast<int>(length - at), size)) {
        ADTError(e) << "In call  " << ELoc(__FILE_NAME__, __LINE__);
        return e;
      }
      if (size < 0 || uint64_t{at} + static_cast<uint32_t>(size) > length)
        return corrupt("value", at, length, __LINE__);
      objs[k++] = {bytes + at, size};
      used += static_cast<uint32_t>(size);
    }
    slot += 4;
    used += 4;
  }
  // One byte too many at the end passes every bounds check above; only this sum refuses it.
  if (used != length) return corrupt("end", static_cast<uint32_t>(used), length, __LINE__);
  char id[TV_Oid::kStoredLen];
  objectId.toBytes(id);
  objs[k++] = {id, TV_Oid::kStoredLen};
  // The entries of objs point into the tuple, head and id, so they are valid only until this
  // method returns.
  const int full = pages.pstore_objs(objs, k);
  reply.numValues += static_cast<uint32_t>(k);
  for (int p = 0; p < full; ++p) {
    if (int e = sendPageAndDelete(client, manager, pages.pget_page())) return called(e, __LINE__);
  }
  return 0;
}

// Takes ownership of page at once, so it is freed on every path, a failed send included. A null
// page gives tarvFAILURE.
int MultiplexFetchRelation::sendPageAndDelete(QV_Comm_t& client, QV_Manager_t& manager,
                                              tp_page_t* page) {
  std::unique_ptr<tp_page_t> owned(page);
  if (page == nullptr) {
    IntError(tarvFAILURE) << "no page to send " << ELoc(__FILE_NAME__, __LINE__);
    return tarvFAILURE;
  }
  QV_ScanDataReply_t message(page->bytes(), tp_page_t::kSize, 1);
  const int sent = client.SendData(manager, message);
  if (sent != 1) return saveError(tarvSOCK_WRITE_ERROR, __FILE_NAME__, __LINE__);
  // Counted only after a successful send, and by page size, without the message's own header.
  ++bpthread_t::unet_write_cnt;
  bpthread_t::unet_write_size += tp_page_t::kSize;
  return 0;
}
