// Building indexes from one scan: key files, sorts and bulk loads.
#include "storage/build_index.h"

#include <cstring>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "adt_info.h"
#include "adt_key.h"
#include "base/key_type.h"
#include "base/sm_du_stats.h"
#include "btree/lexify.h"
#include "date_adt.h"
#include "error.h"
#include "integer_adt.h"
#include "interface/scan.h"
#include "interface/sm.h"
#include "real_adt.h"
#include "rid_element.h"
#include "save_error.h"
#include "sort/sort.h"
#include "storage/dml_steps.h"
#include "storage/sm_failed.h"
#include "string_adt.h"
#include "text_adt.h"
#include "timestamp_adt.h"
#include "vec_t.h"
#include "w_endian.h"

using catalog_storage::smFailed;

namespace {

// One index being built: its key file, the value it reads keys into and,
// for a numeric key, the smallest and largest value seen.
struct KeyFile {
  stid_t file;
  // The key file is the build's own temporary file: its records go on the
  // page kept fixed from the last one, unlogged, with no locks.
  std::unique_ptr<append_file_i> out;
  std::unique_ptr<baseAdt> value;
  bool spatial = false;
  bool text = false;  // a TEXT attribute: one key per word
  std::unique_ptr<baseAdt> min, max;
  // The index's key components: each key is written to the key file in
  // the tree's stored (order-preserving) form, so that a byte-wise sort
  // puts the keys in the tree's order whatever the machine's byte order.
  uint32_t nkc = 0;
  key_type_s kc[4];
  // A unique index over prefix keys: the whole values seen so far (its
  // tree takes equal keys, so a repeated value is refused here).
  bool wholeUnique = false;
  std::unordered_set<std::string> seen;
};

bool ranged(const AdtInfo::AttrType& t) {
  switch (t.baseType()) {
    case AdtInfo::_Int4Adt:
    case AdtInfo::_RealAdt:
    case AdtInfo::_DateAdt:
    case AdtInfo::_Int2Adt:
    case AdtInfo::_Int1Adt:
    case AdtInfo::_TimestampAdt:
      return true;
    default:
      return false;
  }
}

// The bound a holder gives, of its type's kind; 0 of that kind without one.
MinMaxVal boundOf(const AdtInfo::AttrType& t, const baseAdt* v) {
  MinMaxVal m;
  switch (t.baseType()) {
    case AdtInfo::_RealAdt:
      m.Set(static_cast<double>(v == nullptr ? 0.0 : static_cast<const RealAdt*>(v)->getRealVal()));
      break;
    case AdtInfo::_TimestampAdt:
      // With no tuple the bound is the integer 0, as for the integers.
      if (v == nullptr) {
        m.Set(0);
      } else {
        m.Set(static_cast<double>(static_cast<const TimestampAdt*>(v)->getNumericValue()));
      }
      break;
    case AdtInfo::_Int4Adt:
      m.Set(static_cast<int>(v == nullptr ? 0 : static_cast<const Int4Adt*>(v)->getIntVal()));
      break;
    case AdtInfo::_DateAdt:
      m.Set(static_cast<int>(v == nullptr ? 0 : static_cast<const DateAdt*>(v)->getNumericValue()));
      break;
    case AdtInfo::_Int2Adt:
      m.Set(static_cast<int>(v == nullptr ? 0 : static_cast<const Int2Adt*>(v)->getIntVal()));
      break;
    case AdtInfo::_Int1Adt:
      m.Set(static_cast<int>(v == nullptr ? 0 : static_cast<const Int1Adt*>(v)->getIntVal()));
      break;
    default:
      break;
  }
  return m;
}

// One key record: header the key, body the tuple's record id.
int putKeyRecord(append_file_i& out, const vec_t& key,
                 const unsigned char (&rid)[kRidElementBytes]) {
  rid_t at;
  w_rc_t rc = out.append_to_own_file(key, sizeof(rid), vec_t(rid, sizeof(rid)), at);
  return rc.is_error() ? smFailed(rc, __LINE__) : 0;
}

}  // namespace

int bulk::BuildIndex::execute(FileInputStream& in, unsigned n, const AttrRec* attributes,
                              const stid_t* indexStores, unsigned k, const unsigned* positions,
                              unsigned sortPages) {
  _unique.assign(k, 0);
  _universes.assign(k, TarvRectangle());
  _mins.assign(k, MinMaxVal());
  _maxs.assign(k, MinMaxVal());
  std::vector<KeyFile> keys(k);
  for (unsigned j = 0; j < k; ++j) {
    if (positions[j] >= n || (j > 0 && positions[j] <= positions[j - 1])) {
      IntError(tarvBAD_PARAMS) << "index positions must ascend below " << n << ' '
                               << ELoc(__FILE_NAME__, __LINE__);
      return tarvBAD_PARAMS;
    }
    KeyFile& kf = keys[j];
    w_rc_t rc =
        os_m::create_file(indexStores[j].vol, kf.file, smlevel_3::t_temporary, serial_t::null, 0);
    if (rc.is_error()) return smFailed(rc, __LINE__);
    kf.out = std::make_unique<append_file_i>(kf.file);
    if (kf.out->error_code().is_error()) {
      w_rc_t opened = kf.out->error_code();
      return smFailed(opened, __LINE__);
    }
    const AttrRec& a = attributes[positions[j]];
    baseAdt* v = nullptr;
    if (int e = tarvAdtInfo.getInstance(a.type, v)) return traceError(e, __FILE__, __LINE__);
    kf.value.reset(v);
    kf.spatial = tarvAdtInfo.isSpatialAttr(a.type);
    kf.text = a.type.baseType() == AdtInfo::_TextAdt;
    kf.wholeUnique =
        a.idx.isUnique && a.idx.type == IndexRec::BtreeIndex && !dml::keysAreWhole(a.type);
    if (!kf.spatial) {
      char desc[32] = {};
      if (int e = tarvAdtInfo.getIndexType(a.type, desc, sizeof(desc) - 1))
        return traceError(e, __FILE__, __LINE__);
      kf.nkc = sizeof(kf.kc) / sizeof(kf.kc[0]);
      rc = key_type_s::parse_key_type(desc, kf.nkc, kf.kc);
      if (rc.is_error()) return smFailed(rc, __LINE__);
    }
  }
  std::vector<char> stored(4096), keyBytes;

  // One scan: a key record per index and tuple, header the key, body the
  // tuple's record id.
  for (;;) {
    Tuple tuple;
    bool eof = false;
    if (int e = in.getNextTuple(tuple, eof)) return traceError(e, __FILE__, __LINE__);
    if (eof) break;
    const Tuple* t = &tuple;
    // Entries carry the record id in its stored form, as every reader of an
    // index takes it.
    unsigned char rid[kRidElementBytes];
    storeRidElement(in.getRid(), rid);
    for (unsigned j = 0; j < k; ++j) {
      const AttrRec& a = attributes[positions[j]];
      KeyFile& kf = keys[j];
      const AttrPredExpr loc(a.offset, a.length, static_cast<uint32_t>(a.attrId), a.length == -1,
                             true);
      if (int e = t->getAttribute(kf.value.get(), loc, false))
        return traceError(e, __FILE__, __LINE__);
      int put = 0;
      if (kf.spatial) {
        TarvRectangle box;
        if (int e = kf.value->mbr(box)) return traceError(e, __FILE__, __LINE__);
        _universes[j] += box;
        // The box's stored form (big-endian corners, low corner first), as
        // the sort and the R-tree read a key.
        put = putKeyRecord(*kf.out, vec_t(box.kval(), static_cast<size_t>(box.klen())), rid);
      } else {
        if (ranged(a.type)) {
          if (kf.min == nullptr) {
            kf.min.reset(kf.value->clone());
            kf.max.reset(kf.value->clone());
            if (kf.min == nullptr || kf.max == nullptr)
              return saveError(tarvNO_MEMORY, __FILE__, __LINE__);
          } else {
            if (kf.min->greaterThan(*kf.value)) kf.min->copy(*kf.value);
            if (kf.max->lessThan(*kf.value)) kf.max->copy(*kf.value);
          }
        }
        if (kf.wholeUnique && !kf.value->isNull()) {
          const auto* text = dynamic_cast<const StringAdt*>(kf.value.get());
          if (text != nullptr && !kf.seen.emplace(text->str(), text->GetLength()).second) {
            w_rc_t dup = RC(eDUPLICATE);
            SMError(dup) << "two rows hold one " << a.name << " " << ELoc(__FILE_NAME__, __LINE__);
            return tarvSM_ERROR;
          }
        }
        // A key in the tree's stored form, written with the tuple's
        // record id.
        auto putKey = [&](const void* bytes, size_t len) -> int {
          const cvec_t given(bytes, len);
          const cvec_t* out = nullptr;
          cvec_t vec;
          w_rc_t rc = scramble_key(out, given, static_cast<int>(kf.nkc), kf.kc, stored.data(),
                                   static_cast<int>(stored.size()), vec);
          if (rc.is_error()) return smFailed(rc, __LINE__);
          keyBytes.resize(out->size());
          out->copy_to(keyBytes.data(), keyBytes.size());
          return putKeyRecord(*kf.out, vec_t(keyBytes.data(), keyBytes.size()), rid);
        };
        if (kf.text) {
          // One entry per word key (the hashes of the value's distinct
          // stems, 4 bytes each), as the row changes make them; a value
          // without words has none.
          auto* text = dynamic_cast<TextAdt*>(kf.value.get());
          if (text == nullptr) {
            IntError(tarvFAILURE) << "a TEXT attribute " << a.name << " whose value is no text "
                                  << ELoc(__FILE_NAME__, __LINE__);
            return tarvFAILURE;
          }
          AdtKey words;
          if (!text->isNull())
            if (int e = text->adt2key_array(words)) return traceError(e, __FILE__, __LINE__);
          const int n = text->isNull() ? 0 : words.getLen() / 4;
          for (int w = 0; w < n && put == 0; ++w) put = putKey(words.getValue() + 4 * w, 4);
        } else {
          AdtKey key;
          if (int e = kf.value->indexKey(key)) return traceError(e, __FILE__, __LINE__);
          put = putKey(key.getValue(), static_cast<size_t>(key.getLen()));
        }
      }
      if (put) return traceError(put, __FILE__, __LINE__);
    }
  }
  // The sorts fix the key files' pages: each appender lets its page go.
  for (KeyFile& kf : keys) kf.out.reset();

  for (unsigned j = 0; j < k; ++j) {
    KeyFile& kf = keys[j];
    const AttrRec& a = attributes[positions[j]];
    w_rc_t rc = os_m::lock(lockid_t(indexStores[j]), EX, t_long, WAIT_SPECIFIED_BY_XCT);
    if (rc.is_error()) return smFailed(rc, __LINE__);
    key_info_t ki;
    ki.where = key_info_t::t_hdr;
    ki.offset = 0;
    if (kf.spatial) {
      ki.type = sortorder::kt_spatial;
      ki.length = 16;
      ki.universe = _universes[j];
    } else {
      ki.type = sortorder::kt_b;  // the whole header, byte by byte
      ki.length = 0;
    }
    stid_t sorted = kf.file;
    if (!a.idx.clustered) {
      rc = os_m::sort_file(kf.file, kf.file.vol, sorted, smlevel_3::t_temporary, ki,
                           static_cast<int>(sortPages < 3 ? 3 : sortPages), false, true,
                           serial_t::null, false);
      if (rc.is_error()) return smFailed(rc, __LINE__);
    }
    sm_du_stats_t stats;
    if (kf.spatial) {
      nbox_t universe = _universes[j];
      rc = os_m::bulkld_md_index(indexStores[j], sorted, stats, 50, 120, &universe);
    } else {
      // The keys are already in their stored form.
      rc = os_m::bulkld_index(indexStores[j], sorted, stats, true, false);
    }
    if (rc.is_error()) return smFailed(rc, __LINE__);
    _unique[j] =
        static_cast<int>(kf.spatial ? stats.rtree.unique_cnt : stats.btree.leaf_pg.unique_cnt);
    rc = os_m::destroy_file(sorted);
    if (rc.is_error()) return smFailed(rc, __LINE__);
    if (ranged(a.type)) {
      _mins[j] = boundOf(a.type, kf.min.get());
      _maxs[j] = boundOf(a.type, kf.max.get());
    }
  }
  return 0;
}
