// The views of how a volume's space is used: the volume's page and store
// counts, and, along the disk's name index, the pages of every named file
// and index and the directory entry of every named store.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "bpthread.h"
#include "file/dir.h"
#include "interface/scan_index.h"
#include "interface/sm.h"
#include "local.h"
#include "records/view_records.h"
#include "stream_errors.h"
#include "view_producers.h"
#include "volume_producers.h"
#include "w_endian.h"

namespace {

int32_t low32(uint64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); }

bpthread_t* serverThread() {
  bpthread_t* t = bpthread_t::me();
  // Views are read by server threads only: the stream is opened by an
  // operator or a maintenance request, both on one.
  if (t == nullptr) STREAM_REPORT(tarvFAILURE, "a system view read outside a server thread");
  return t;
}

// Calls ask() until it answers anything but the storage manager's "retry"
// (a store changed under its walk), at most kStatsRetries times.
template <class F>
w_rc_t withRetries(F ask) {
  w_rc_t rc;
  for (int i = 0; i < kStatsRetries; ++i) {
    rc = ask();
    if (!rc.is_error() || rc.err_num() != eRETRY) break;
  }
  return rc;
}

}  // namespace

// ------------------------------------------------------------- disk stats

int SFODiskStats::Next(Tuple& t, bool& eof) {
  eof = done;
  if (done) return 0;
  bpthread_t* me = serverThread();
  if (me == nullptr) return tarvFAILURE;
  SmVolumeMetaStats s;
  const w_rc_t rc = withRetries([&] {
    s.Clear();
    return os_m::get_volume_meta_stats(me->volId, s, smlevel_0::t_cc_none);
  });
  if (rc.is_error()) return STREAM_SM_FAILED(rc);
  Cv_disk_statsInfo r;
  r.InitNullFields();
  r.set_node_id(ctx.nodeId());
  r.set_disk_id(me->diskId);
  r.set_total_pages(low32(s.numPages));
  r.set_system_pages(low32(s.numSystemPages));
  r.set_reserved_pages(low32(s.numReservedPages));
  r.set_allocated_pages(low32(s.numAllocatedPages));
  r.set_max_stores(low32(s.numStores));
  r.set_allocated_stores(low32(s.numAllocatedStores));
  if (int e = builtRow(r, t)) return e;
  done = true;
  return 0;
}

// ------------------------------------------------------------ name index

SFONameIndex::~SFONameIndex() { delete scan; }

int SFONameIndex::Start() {
  delete scan;
  scan = nullptr;
  bpthread_t* me = serverThread();
  if (me == nullptr) return tarvFAILURE;
  const int disk = me->diskId;
  const stid_t index =
      Local != nullptr && disk < local_t::max_disks ? Local->root_index[disk] : stid_t::null;
  // A scan that cannot be opened keeps its error for its first step.
  scan = new scan_index_i(index, smlevel_0::ge, cvec_t::neg_inf, smlevel_0::le, cvec_t::pos_inf,
                          false, smlevel_0::t_cc_file);
  return 0;
}

int SFONameIndex::Next(Tuple& t, bool& eof) {
  if (scan == nullptr) {
    // Start always opens one; a stream calls Next only after Start.
    return STREAM_REPORT(tarvFAILURE, "a name-index view read before it was started");
  }
  bool end = false;
  w_rc_t rc = scan->next(end);
  // A refused step (past the end among them) leaves the scan's own state.
  eof = rc.is_error() ? scan->eof() : end;
  if (rc.is_error()) return STREAM_SM_FAILED(rc);
  if (eof) return 0;
  // Any name the index can hold fits: a long name fails no row of its disk.
  char name[kNameIndexKeyMax + 1];
  uint8_t element[8];
  vec_t key(name, kNameIndexKeyMax);
  vec_t el(element, sizeof element);
  uint32_t klen = 0, elen = 0;
  rc = scan->curr(&key, klen, &el, elen);
  if (rc.is_error()) return STREAM_SM_FAILED(rc);
  name[klen] = '\0';
  if (elen != sizeof element) {
    return STREAM_REPORT(tarvEXT_CAT_CORRUPT, "the name index entry \"", name, "\" holds ", elen,
                         " bytes, not an 8-byte store id");
  }
  // Volume (u16), 0 (u16), store number (u32), big-endian.
  const stid_t store(vid_t(w_be::load16(element)), w_be::load32(element + 4));
  return MakeRow(name, store, t);
}

// ------------------------------------------------------------ store stats

int SFOStoreStats::MakeRow(const char* name, const stid_t& store, Tuple& t) {
  SmFileMetaStats f;
  const w_rc_t rc = withRetries([&] {
    f.Clear();
    f.smallSnum = store.store;
    f.largeSnum = 0;
    return os_m::get_file_meta_stats(store.vol, 1, &f, false, smlevel_0::t_cc_none);
  });
  if (rc.is_error()) return STREAM_SM_FAILED(rc);
  const SmStoreMetaStats& small = f.smallStoreStats;
  const SmStoreMetaStats& large = f.largeStoreStats;
  Cv_store_statsInfo& r = rec;
  r.InitNullFields();
  r.set_store_name(name);
  r.set_node_id(ctx.nodeId());
  r.set_disk_id(bpthread_t::me()->diskId);
  r.set_vol_id(static_cast<uint16_t>(store.vol));
  r.set_store_id(low32(store.store));
  r.set_total_reserved_pages(low32(small.numReservedPages + large.numReservedPages));
  r.set_total_allocated_pages(low32(small.numAllocatedPages + large.numAllocatedPages));
  r.set_large_reserved_pages(low32(large.numReservedPages));
  r.set_large_allocated_pages(low32(large.numAllocatedPages));
  return builtRow(r, t);
}

// ------------------------------------------------------------ directories

void SFODirectories::keyText(const uint8_t* kc, uint32_t nkc, char* out, size_t n) {
  if (n == 0) return;
  out[0] = '\0';
  size_t at = 0;
  nkc = std::min<uint32_t>(nkc, sinfo_s::max_keys);
  for (uint32_t i = 0; i < nkc && at < n; ++i) {
    const uint8_t* k = kc + sinfo_s::key_sz * i;
    // The bytes come from the volume: a letter that is not printable shows
    // as "?" rather than as a control byte in the text.
    const char letter = k[0] >= 0x21 && k[0] <= 0x7e ? static_cast<char>(k[0]) : '?';
    const int w = std::snprintf(out + at, n - at, "%c%s%u", letter, k[1] != 0 ? "*" : "",
                                static_cast<unsigned>(w_be::load16(k + 2)));
    if (w < 0) break;
    at += static_cast<size_t>(w);
  }
}

int SFODirectories::MakeRow(const char* name, const stid_t& store, Tuple& t) {
  sdesc_t* sd = nullptr;
  const w_rc_t rc = smlevel_3::dir->access(stpgid_t(store), sd, NL, false);
  if (rc.is_error()) return STREAM_SM_FAILED(rc);
  const sinfo_s si = sd->sinfo();
  // The count comes from the volume: no more components than an entry has.
  const uint32_t nkc = std::min<uint32_t>(si.nkc, sinfo_s::max_keys);
  char kc[1000];
  keyText(si.kc, nkc, kc, sizeof kc);
  bpthread_t* me = bpthread_t::me();
  Cv_directoriesInfo& r = rec;
  r.InitNullFields();
  r.set_name(name);
  r.set_node_id(me->nodeId);
  r.set_vol_id(static_cast<uint16_t>(me->volId));
  r.set_store_id(low32(si.store));
  r.set_store_type(si.stype);
  r.set_index_type(si.ntype);
  r.set_cc_type(si.cc);
  r.set_eff(si.eff);
  r.set_large_store_id(low32(si.large_store));
  r.set_root(low32(si.root));
  r.set_logical_id_high(low32(si.logical_id.data().high()));
  r.set_logical_id_low(low32(si.logical_id.data().high()));
  r.set_nkc(low32(nkc));
  r.set_kc(kc);
  return builtRow(r, t);
}
