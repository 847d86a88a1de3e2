// Printing, summing and auditing of the volume layer's statistics records.
#include "sm_stats.h"

#include <algorithm>
#include <ostream>

#include "sm_base.h"

// The closing std::endl also flushes the stream, once per histogram.
std::ostream& operator<<(std::ostream& o, const store_histo_t& h) {
  for (int32_t n : h.bucket) o << " " << n << "/";
  return o << std::endl;
}

void volume_hdr_stats_t::add(const volume_hdr_stats_t& o) {
  hdr_ext_cnt += o.hdr_ext_cnt;
  alloc_ext_cnt += o.alloc_ext_cnt;
  unalloc_ext_cnt += o.unalloc_ext_cnt;
  // The extent size is a property and not an amount, so the larger value is kept. A cleared total
  // (0) plus two records of 8 gives 8, which audit accepts; a sum would give 16 and fail.
  extent_size = std::max(extent_size, o.extent_size);
}

// A record that was cleared and never filled fails too, since its extent size is 0.
w_rc_t volume_hdr_stats_t::audit() const {
  if (extent_size != smlevel_0::ext_sz) return RC(fcINTERNAL);
  return RCOK;
}

SmVolumeMetaStats& SmVolumeMetaStats::operator+=(const SmVolumeMetaStats& o) {
  numPages += o.numPages;
  numSystemPages += o.numSystemPages;
  numReservedPages += o.numReservedPages;
  numAllocatedPages += o.numAllocatedPages;
  numStores += o.numStores;
  numAllocatedStores += o.numAllocatedStores;
  return *this;
}

namespace {
// Only the remainder counts: 0 and 16384 bytes pass, 16385 fails. Sums of whole pages are whole
// pages again, so a total built with add can be audited like a single record.
w_rc_t whole_pages(uint64_t bytes) {
  if (bytes % smlevel_0::page_sz != 0) return RC(fcINTERNAL);
  return RCOK;
}
}  // namespace

void file_pg_stats_t::add(const file_pg_stats_t& o) {
  hdr_bs += o.hdr_bs;
  slots_unused_bs += o.slots_unused_bs;
  slots_used_bs += o.slots_used_bs;
  rec_tag_bs += o.rec_tag_bs;
  rec_hdr_bs += o.rec_hdr_bs;
  rec_hdr_align_bs += o.rec_hdr_align_bs;
  small_rec_cnt += o.small_rec_cnt;
  rec_body_bs += o.rec_body_bs;
  rec_body_align_bs += o.rec_body_align_bs;
  lg_rec_cnt += o.lg_rec_cnt;
  rec_lg_chunk_bs += o.rec_lg_chunk_bs;
  rec_lg_indirect_bs += o.rec_lg_indirect_bs;
  free_bs += o.free_bs;
}

// The two record counts, small_rec_cnt and lg_rec_cnt, are left out because they are not bytes. A
// new _bs field must be summed both here and in add, or audit no longer sees full pages.
uint64_t file_pg_stats_t::total_bytes() const {
  return hdr_bs + slots_unused_bs + slots_used_bs + rec_tag_bs + rec_hdr_bs + rec_hdr_align_bs +
         rec_body_bs + rec_body_align_bs + rec_lg_chunk_bs + rec_lg_indirect_bs + free_bs;
}

w_rc_t file_pg_stats_t::audit() const { return whole_pages(total_bytes()); }

void lgdata_pg_stats_t::add(const lgdata_pg_stats_t& o) {
  hdr_bs += o.hdr_bs;
  data_bs += o.data_bs;
  unused_bs += o.unused_bs;
}

w_rc_t lgdata_pg_stats_t::audit() const { return whole_pages(hdr_bs + data_bs + unused_bs); }

void lgindex_pg_stats_t::add(const lgindex_pg_stats_t& o) {
  used_bs += o.used_bs;
  unused_bs += o.unused_bs;
}

w_rc_t lgindex_pg_stats_t::audit() const { return whole_pages(used_bs + unused_bs); }

void file_stats_t::add(const file_stats_t& o) {
  file_pg.add(o.file_pg);
  lgdata_pg.add(o.lgdata_pg);
  lgindex_pg.add(o.lgindex_pg);
  file_pg_cnt += o.file_pg_cnt;
  lgdata_pg_cnt += o.lgdata_pg_cnt;
  lgindex_pg_cnt += o.lgindex_pg_cnt;
  unalloc_file_pg_cnt += o.unalloc_file_pg_cnt;
  unalloc_large_pg_cnt += o.unalloc_large_pg_cnt;
}

// W_DO returns the first error, so later parts go unchecked. The page counts play no part in the
// result.
w_rc_t file_stats_t::audit() const {
  W_DO(file_pg.audit());
  W_DO(lgdata_pg.audit());
  return lgindex_pg.audit();
}
