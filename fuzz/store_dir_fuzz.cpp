// Fuzz target: a store's 144-byte directory record as read from a volume.
// Key descriptions the reader lets through must be ones the key-type parser
// could have made: they print as text and parse back to themselves.
#include "file/dir.h"
#include "fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size != sinfo_s::size) return 0;
  const sinfo_s s = sinfo_s::load(data);
  key_type_s kc[sinfo_s::max_keys];
  if (s.load_keys(kc).is_error()) return 0;
  FUZZ_CHECK(s.nkc < sinfo_s::max_keys);
  char text[sinfo_s::max_keys * 8 + 1];
  FUZZ_CHECK(!key_type_s::get_key_type(text, sizeof text, s.nkc, kc).is_error());
  key_type_s again[sinfo_s::max_keys];
  uint32_t count = sinfo_s::max_keys;
  FUZZ_CHECK(!key_type_s::parse_key_type(text, count, again).is_error());
  FUZZ_CHECK(count == s.nkc);
  for (uint32_t i = 0; i < count; ++i)
    FUZZ_CHECK(again[i].type == kc[i].type && again[i].length == kc[i].length &&
               (again[i].variable != 0) == (kc[i].variable != 0));
  uint8_t stored[sinfo_s::size];
  s.store_to(stored);
  const sinfo_s back = sinfo_s::load(stored);
  FUZZ_CHECK(back.store == s.store && back.root == s.root && back.nkc == s.nkc);
  return 0;
}
