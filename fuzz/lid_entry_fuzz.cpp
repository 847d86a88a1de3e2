// Fuzz target: an element of a volume's logical-id index as read from its
// B+-tree. An element the reader accepts must print and save back to an
// element that reads as itself.
#include <sstream>

#include "fuzz_util.h"
#include "interface/lid.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 64) return 0;
  lid_m::lid_entry_t e;
  if (lid_m::lid_entry_t::load(data, static_cast<uint32_t>(size), e).is_error()) return 0;
  FUZZ_CHECK(e.save_size() == size);
  std::ostringstream text;
  text << e;
  uint8_t saved[lid_m::lid_entry_t::max_save_size];
  e.save(saved);
  lid_m::lid_entry_t again;
  FUZZ_CHECK(!lid_m::lid_entry_t::load(saved, e.save_size(), again).is_error());
  FUZZ_CHECK(again == e);
  return 0;
}
