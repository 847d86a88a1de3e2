// Fuzz target: the text of an index key description ("u4", "b*1000",
// "i4u2b*20") given by a caller. Components the parser accepts must be
// written back as text and parse again to the same components.
#include <cstring>
#include <string>

#include "base/key_type.h"
#include "fuzz_util.h"

namespace {

constexpr uint32_t max_components = 20;

bool same(const key_type_s& a, const key_type_s& b) {
  return a.type == b.type && a.variable == b.variable && a.length == b.length &&
         a.compressed == b.compressed;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  key_type_s kc[max_components];
  uint32_t count = max_components;
  if (key_type_s::parse_key_type(text.c_str(), count, kc).is_error()) {
    FUZZ_CHECK(count == max_components);
    return 0;
  }
  FUZZ_CHECK(count <= max_components);
  for (uint32_t i = 0; i < count; ++i) FUZZ_CHECK(kc[i].length <= key_type_s::max_length);
  char printed[max_components * 8 + 1];
  FUZZ_CHECK(!key_type_s::get_key_type(printed, sizeof printed, count, kc).is_error());
  key_type_s again[max_components];
  uint32_t count2 = max_components;
  FUZZ_CHECK(!key_type_s::parse_key_type(printed, count2, again).is_error());
  FUZZ_CHECK(count2 == count);
  for (uint32_t i = 0; i < count; ++i) FUZZ_CHECK(same(kc[i], again[i]));
  // A buffer too small for the text gives an error and a cut, terminated text.
  char small[4];
  if (!key_type_s::get_key_type(small, sizeof small, count, kc).is_error())
    FUZZ_CHECK(std::strlen(printed) < sizeof small);
  FUZZ_CHECK(std::memchr(small, '\0', sizeof small) != nullptr);
  return 0;
}
