// Fuzz target: the text header block of a volume, read when the volume is
// mounted. A block that parses as a usable header with this system's layout
// must format back into a block that parses to the same header.
#include <cstring>

#include "fuzz_util.h"
#include "volume/vol_fmt.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The reader is given a whole block; what the input lacks is NUL padding.
  static char block[volhdr_t::block_size];
  std::memset(block, 0, sizeof block);
  std::memcpy(block, data, size < sizeof block ? size : sizeof block);
  volhdr_t h;
  if (!h.parse_block(block) || !h.is_good() || !h.has_volume_layout()) return 0;
  FUZZ_CHECK(h.num_exts() >= 1 && h.ext_size() == vol_layout_t::ext_sz);
  static char again[volhdr_t::block_size];
  FUZZ_CHECK(!h.format_block(again).is_error());
  volhdr_t back;
  FUZZ_CHECK(back.parse_block(again));
  FUZZ_CHECK(back.format_version() == h.format_version() &&
             back.device_quota_KB() == h.device_quota_KB() && back.lvid() == h.lvid() &&
             back.num_exts() == h.num_exts() && back.hdr_exts() == h.hdr_exts() &&
             back.epid() == h.epid() && back.spid() == h.spid() && back.page_sz() == h.page_sz());
  return 0;
}
