// BaseUpdate's change of one stored tuple where it lies (updateTuple) and
// the tuples made again after the scan when they could not grow on their
// page (processDelayedRecs). Index upkeep goes through the catalog's steps
// (dml_steps.h), so a value has the same entries whoever changed it.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "adt_error.h"
#include "adt_info.h"
#include "base_array_adt.h"
#include "error.h"
#include "file_in_stream.h"
#include "framework/called.h"
#include "interface/sm.h"
#include "modify/base_update.h"
#include "rid_element.h"
#include "save_error.h"
#include "storage/dml_steps.h"
#include "tuple.h"
#include "vec_t.h"
#include "w_endian.h"

namespace {

int corrupt(const rid_t& rid, const char* what, int line) {
  IntError(tarvCORRUPT_ARG_DATA) << "record " << rid << ": " << what << " "
                                 << ELoc(__FILE_NAME__, line);
  return tarvCORRUPT_ARG_DATA;
}

bool isNullBit(const unsigned char* bitmap, int j) { return (bitmap[j >> 3] >> (j & 7)) & 1; }
void setNullBit(unsigned char* bitmap, int j, bool null) {
  const auto bit = static_cast<unsigned char>(1u << (j & 7));
  if (null)
    bitmap[j >> 3] |= bit;
  else
    bitmap[j >> 3] &= static_cast<unsigned char>(~bit);
}

// One attribute of the tuple as the update sees it.
struct AttrState {
  baseAdt* value = nullptr;  // the new value when assigned
  bool variable = false;
  bool wasNull = false;
  uint32_t oldOffset = 0;  // of a variable-length stored form
  uint32_t oldSize = 0;
};

// The old value of attribute a of t, in a value the caller owns.
int oldValue(const AttrRec& a, const Tuple& t, std::unique_ptr<baseAdt>& out) {
  baseAdt* v = nullptr;
  if (int e = tarvAdtInfo.getInstance(a.type, v)) return adtFailed(e, __LINE__);
  out.reset(v);
  if (int e = RealOperator::extractAttr(&a, t, v)) return called(e, __LINE__);
  return 0;
}

// updateTuple when every assigned attribute is of a fixed size: each value
// overwritten where it lies and its null bit set or cleared; the record
// keeps its length, so nothing is appended, truncated or made again. The
// bits are kept in a copy that each change updates: a byte written from the
// tuple's old bitmap would take back a bit an earlier attribute of the same
// byte changed.
int updateFixed(int n, const AttrRec* attrs, int fixedObjLen, const stid_t* indexes, int k,
                const int* assigned, baseAdt** values, const Tuple& t, const rid_t& rid,
                uint32_t first) {
  const unsigned char* old = t.body() + 4;
  std::vector<unsigned char> bitmap(old, old + Tuple::bitmapBytes(static_cast<uint32_t>(n)));
  for (int i = 0; i < k; ++i) {
    const int j = assigned[i];
    const AttrRec& a = attrs[j];
    baseAdt* v = values[i];
    if (a.offset < static_cast<int32_t>(first) ||
        static_cast<int64_t>(a.offset) + a.length > fixedObjLen)
      return corrupt(rid, "an attribute outside the fixed part", __LINE__);
    if (!v->isNull()) {
      if (int e = v->memToDb()) return adtFailed(e, __LINE__);
      if (v->size() != static_cast<uint32_t>(a.length))
        return adtFailed(adtSaveError(adtCANT_COERCE, __FILE_NAME__, __LINE__), __LINE__);
    }
    if (a.idx.type != IndexRec::NoIndex && indexes[j] != stid_t::null) {
      std::unique_ptr<baseAdt> old;
      if (int e = oldValue(a, t, old)) return e;
      if (int e = dml::valueEntry(false, indexes[j], a, *old, rid)) return called(e, __LINE__);
      if (int e = dml::valueEntry(true, indexes[j], a, *v, rid)) return called(e, __LINE__);
    }
    if (!v->isNull()) {
      w_rc_t rc = os_m::update_rec(rid, static_cast<uint32_t>(a.offset),
                                   vec_t(v->data(), static_cast<size_t>(a.length)));
      if (rc.is_error()) return smFailed(rc, __LINE__);
    }
    if (isNullBit(bitmap.data(), j) == v->isNull()) continue;
    setNullBit(bitmap.data(), j, v->isNull());
    const unsigned char byte = bitmap[static_cast<size_t>(j >> 3)];
    w_rc_t rc = os_m::update_rec(rid, static_cast<uint32_t>(4 + (j >> 3)), vec_t(&byte, 1));
    if (rc.is_error()) return smFailed(rc, __LINE__);
  }
  return 0;
}

}  // namespace

int BaseUpdate::updateTuple(int n, const AttrRec* attrs, int fixedObjLen, const stid_t* indexes,
                            int k, const int* assigned, baseAdt** values, Tuple& t,
                            const rid_t& rid, int& growth, delayed_store_t& delayed,
                            const bool* own) {
  const unsigned char* body = t.body();
  const uint32_t oldLen = t.length();
  uint32_t count = 0, first = 0;
  // The record comes from disk: its layout is checked before it is used.
  if (!t.header(count, first) || count != static_cast<uint32_t>(n) || fixedObjLen < 0 ||
      static_cast<uint32_t>(fixedObjLen) > oldLen || first > static_cast<uint32_t>(fixedObjLen))
    return corrupt(rid, "not a tuple of the relation", __LINE__);
  if (k < 1) return corrupt(rid, "an update that assigns nothing", __LINE__);
  for (int i = 0; i < k; ++i)
    if (assigned[i] < 0 || assigned[i] >= n || (i > 0 && assigned[i] <= assigned[i - 1]))
      return corrupt(rid, "assigned attributes out of order", __LINE__);
  bool fixedOnly = true;
  for (int i = 0; i < k; ++i) fixedOnly = fixedOnly && attrs[assigned[i]].length != -1;
  if (fixedOnly)
    return updateFixed(n, attrs, fixedObjLen, indexes, k, assigned, values, t, rid, first);

  // Pass 1: stored forms of the new values, old sizes of the variable ones.
  std::vector<AttrState> st(static_cast<size_t>(n));
  int firstVar = -1;  // the first assigned variable-length attribute
  for (int i = 0; i < k; ++i) {
    AttrState& s = st[static_cast<size_t>(assigned[i])];
    s.value = values[i];
    if (attrs[assigned[i]].length == -1 && firstVar < 0) firstVar = assigned[i];
    if (s.value->isNull()) continue;
    if (int e = s.value->memToDb()) return adtFailed(e, __LINE__);
    const int32_t width = attrs[assigned[i]].length;
    if (width != -1 && s.value->size() != static_cast<uint32_t>(width))
      return adtFailed(adtSaveError(adtCANT_COERCE, __FILE_NAME__, __LINE__), __LINE__);
  }
  const unsigned char* bitmap = body + 4;
  for (int j = 0; j < n; ++j) {
    AttrState& s = st[static_cast<size_t>(j)];
    const AttrRec& a = attrs[j];
    s.wasNull = isNullBit(bitmap, j);
    s.variable = a.length == -1;
    const uint64_t end = static_cast<uint64_t>(static_cast<uint32_t>(a.offset)) +
                         (s.variable ? 4u : static_cast<uint32_t>(a.length));
    if (a.offset < static_cast<int32_t>(first) || end > static_cast<uint32_t>(fixedObjLen))
      return corrupt(rid, "an attribute outside the fixed part", __LINE__);
    // Only a rewrite of the variable part needs the old forms' sizes.
    if (!s.variable || firstVar < 0) continue;
    s.oldOffset = w_be::load32(body + a.offset);
    if (s.oldOffset == 0) s.wasNull = true;
    if (s.wasNull) continue;
    if (s.oldOffset < static_cast<uint32_t>(fixedObjLen) || s.oldOffset > oldLen)
      return corrupt(rid, "a value outside the record", __LINE__);
    baseAdt* probe = nullptr;
    if (int e = tarvAdtInfo.getInstance(a.type, probe)) return adtFailed(e, __LINE__);
    std::unique_ptr<baseAdt> owned(probe);
    int size = 0;
    if (int e = probe->estSize(reinterpret_cast<const char*>(body + s.oldOffset),
                               static_cast<int>(oldLen - s.oldOffset), size))
      return adtFailed(e, __LINE__);
    if (size < 0 || s.oldOffset + static_cast<uint64_t>(size) > oldLen)
      return corrupt(rid, "a value past the record's end", __LINE__);
    s.oldSize = static_cast<uint32_t>(size);
  }

  // Where the rewritten part begins: after the stored forms of the
  // variable-length attributes before the first assigned one, which keep
  // their place. Forms out of attribute order (none of ours) rewrite the
  // whole variable part.
  uint32_t rewriteStart = oldLen;
  if (firstVar >= 0) {
    uint32_t prefixEnd = static_cast<uint32_t>(fixedObjLen), suffixBegin = oldLen;
    for (int j = 0; j < n; ++j) {
      const AttrState& s = st[static_cast<size_t>(j)];
      if (!s.variable || s.wasNull) continue;
      if (j < firstVar)
        prefixEnd = std::max(prefixEnd, s.oldOffset + s.oldSize);
      else
        suffixBegin = std::min(suffixBegin, s.oldOffset);
    }
    if (prefixEnd > suffixBegin) {
      for (int j = 0; j < n; ++j)
        if (st[static_cast<size_t>(j)].variable) {
          firstVar = j;
          break;
        }
      prefixEnd = static_cast<uint32_t>(fixedObjLen);
    }
    rewriteStart = prefixEnd;
  }

  // The new fixed part's changes and the tail from rewriteStart on.
  std::string tail;
  std::vector<std::pair<int, uint32_t>> slots;  // variable slots given new offsets
  uint32_t cur = rewriteStart;
  if (firstVar >= 0) {
    for (int j = firstVar; j < n; ++j) {
      const AttrState& s = st[static_cast<size_t>(j)];
      if (!s.variable) continue;
      const bool null = s.value != nullptr ? s.value->isNull() : s.wasNull;
      uint32_t at = 0;
      if (!null) {
        at = cur;
        if (s.value != nullptr)
          tail.append(s.value->data(), s.value->size());
        else
          tail.append(reinterpret_cast<const char*>(body + s.oldOffset), s.oldSize);
        cur = rewriteStart + static_cast<uint32_t>(tail.size());
      }
      if (at != (s.wasNull ? 0u : s.oldOffset)) slots.emplace_back(j, at);
    }
  }
  const uint32_t newLen = firstVar >= 0 ? cur : oldLen;
  const int change = static_cast<int>(static_cast<int64_t>(newLen) - oldLen);
  std::vector<unsigned char> newBitmap(bitmap, bitmap + Tuple::bitmapBytes(count));
  for (int i = 0; i < k; ++i) setNullBit(newBitmap.data(), assigned[i], values[i]->isNull());

  // Pass 2: room for growth, or the tuple is made again after the scan.
  bool recreate = false;
  if (change > 0) {
    w_rc_t rc = os_m::append_rec(rid, vec_t(tail.data(), static_cast<size_t>(change)), true);
    if (rc.is_error()) {
      if (rc.err_num() != fcNOTIMPLEMENTED) return smFailed(rc, __LINE__);
      recreate = true;
    }
  }

  // Pass 3: index entries of the assigned attributes, and the old records
  // of a large value replaced by one with records of its own. A made-again
  // tuple's entries move when processDelayedRecs stores it, and it keeps
  // its old records.
  if (!recreate) {
    for (int i = 0; i < k; ++i) {
      const int j = assigned[i];
      const AttrRec& a = attrs[j];
      const bool indexed = a.idx.type != IndexRec::NoIndex && indexes[j] != stid_t::null;
      const bool replaced = own != nullptr && own[i] && tarvAdtInfo.isLarge(a.type);
      if (!indexed && !replaced) continue;
      std::unique_ptr<baseAdt> old;
      if (int e = oldValue(a, t, old)) return e;
      if (indexed) {
        if (int e = dml::valueEntry(false, indexes[j], a, *old, rid)) return called(e, __LINE__);
        if (int e = dml::valueEntry(true, indexes[j], a, *values[i], rid))
          return called(e, __LINE__);
      }
      if (!replaced || old->isNull()) continue;
      auto* array = dynamic_cast<baseArrayAdt*>(old.get());
      if (array == nullptr) return corrupt(rid, "a large value that is no array", __LINE__);
      if (int e = array->dropLargeData()) return adtFailed(e, __LINE__);
    }
  }

  if (recreate) {
    // The new tuple: the fixed part with its new values, bits and slots,
    // the forms before rewriteStart as they were, then the tail.
    std::vector<unsigned char> fresh(body, body + rewriteStart);
    fresh.insert(fresh.end(), tail.begin(), tail.end());
    std::memcpy(fresh.data() + 4, newBitmap.data(), newBitmap.size());
    for (int i = 0; i < k; ++i) {
      const AttrRec& a = attrs[assigned[i]];
      if (a.length != -1 && !values[i]->isNull())
        std::memcpy(fresh.data() + a.offset, values[i]->data(), static_cast<size_t>(a.length));
    }
    for (const auto& [j, at] : slots) w_be::store32(fresh.data() + attrs[j].offset, at);
    if (delayed.ridFile == stid_t::null) {
      // On the volume of the relation's file, the one this disk serves.
      const vid_t vol = rid.stid().vol;
      w_rc_t rc =
          os_m::create_file(vol, delayed.ridFile, smlevel_3::t_temporary, serial_t::null, 0);
      if (rc.is_error()) return smFailed(rc, __LINE__);
      rc = os_m::create_file(vol, delayed.tupleFile, smlevel_3::t_temporary, serial_t::null, 0);
      if (rc.is_error()) return smFailed(rc, __LINE__);
    }
    unsigned char element[kRidElementBytes];
    storeRidElement(rid, element);
    rid_t made;
    w_rc_t rc = os_m::create_rec(delayed.ridFile, vec_t(element, sizeof element), 0, vec_t(), made,
                                 serial_t::null);
    if (rc.is_error()) return smFailed(rc, __LINE__);
    rc = os_m::create_rec(delayed.tupleFile, vec_t(), static_cast<uint32_t>(fresh.size()),
                          vec_t(fresh.data(), fresh.size()), made, serial_t::null);
    if (rc.is_error()) return smFailed(rc, __LINE__);
    growth += change;
    return 0;
  }

  // Pass 4, in place: fixed values, null bits, moved slots, then the tail.
  for (int i = 0; i < k; ++i) {
    const AttrRec& a = attrs[assigned[i]];
    if (a.length == -1 || values[i]->isNull()) continue;
    w_rc_t rc = os_m::update_rec(rid, static_cast<uint32_t>(a.offset),
                                 vec_t(values[i]->data(), static_cast<size_t>(a.length)));
    if (rc.is_error()) return smFailed(rc, __LINE__);
  }
  for (size_t b = 0; b < newBitmap.size(); ++b) {
    if (newBitmap[b] == bitmap[b]) continue;
    w_rc_t rc = os_m::update_rec(rid, static_cast<uint32_t>(4 + b), vec_t(&newBitmap[b], 1));
    if (rc.is_error()) return smFailed(rc, __LINE__);
  }
  for (const auto& [j, at] : slots) {
    unsigned char word[4];
    w_be::store32(word, at);
    w_rc_t rc = os_m::update_rec(rid, static_cast<uint32_t>(attrs[j].offset), vec_t(word, 4));
    if (rc.is_error()) return smFailed(rc, __LINE__);
  }
  if (change < 0) {
    w_rc_t rc = os_m::truncate_rec(rid, static_cast<uint32_t>(-change));
    if (rc.is_error()) return smFailed(rc, __LINE__);
  }
  if (!tail.empty()) {
    w_rc_t rc = os_m::update_rec(rid, rewriteStart, vec_t(tail.data(), tail.size()));
    if (rc.is_error()) return smFailed(rc, __LINE__);
  }
  growth += change;
  return 0;
}

int BaseUpdate::processDelayedRecs(const stid_t& relFile, int n, const AttrRec* attrs,
                                   const stid_t* indexes, delayed_store_t& delayed) {
  // Every old tuple goes before the first new one is stored, so a unique
  // index never sees a key twice.
  FileInputStream noted;
  if (int e = noted.open(delayed.ridFile)) return called(e, __LINE__);
  for (;;) {
    const char* header = nullptr;
    Tuple unused;
    bool eof = false;
    if (int e = noted.getNextTupleAndHeader(header, unused, eof)) return called(e, __LINE__);
    if (eof) break;
    const rid_t old = loadRidElement(reinterpret_cast<const unsigned char*>(header));
    FileInputStream reader;
    Tuple t;
    if (int e = reader.getTuple(old, t, 0)) return called(e, __LINE__);
    reader.oidUnpin();
    if (int e = deleteTuple(n, attrs, indexes, t, old, false)) return called(e, __LINE__);
  }
  if (int e = noted.destroy()) return called(e, __LINE__);
  FileInputStream made;
  if (int e = made.open(delayed.tupleFile)) return called(e, __LINE__);
  for (;;) {
    Tuple t;
    bool eof = false;
    if (int e = made.getNextTuple(t, eof)) return called(e, __LINE__);
    if (eof) break;
    if (int e = insertTuple(relFile, n, attrs, indexes, t)) return called(e, __LINE__);
  }
  if (int e = made.destroy()) return called(e, __LINE__);
  return 0;
}
