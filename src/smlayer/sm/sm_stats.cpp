// Printing, summing and auditing of the volume layer's statistics records.
#include "sm_stats.h"

#include <algorithm>
#include <ostream>

#include "sm_base.h"

std::ostream& operator<<(std::ostream& o, const store_histo_t& h) {
  for (int32_t n : h.bucket) o << " " << n << "/";
  return o << std::endl;
}

void volume_hdr_stats_t::add(const volume_hdr_stats_t& o) {
  hdr_ext_cnt += o.hdr_ext_cnt;
  alloc_ext_cnt += o.alloc_ext_cnt;
  unalloc_ext_cnt += o.unalloc_ext_cnt;
  extent_size = std::max(extent_size, o.extent_size);
}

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
