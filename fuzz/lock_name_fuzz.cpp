// Fuzz target: the 16-byte stored form of a lock name, as read back from the
// prepare records of a log. A name the reader accepts must print, hash and
// store back to a name equal to itself.
#include <sstream>

#include "fuzz_util.h"
#include "lock/lock.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 16) return 0;
  lockid_t n;
  const lockid_t before = n;
  if (!n.load_from(data)) {
    FUZZ_CHECK(n == before);
    return 0;
  }
  std::ostringstream text;
  text << n;
  (void)n.hash();
  uint8_t stored[16];
  n.store_to(stored);
  lockid_t again;
  FUZZ_CHECK(again.load_from(stored));
  FUZZ_CHECK(again == n);
  return 0;
}
