// The owned buffers of AdtKey.
#include "adt_key.h"

#include <cstdlib>
#include <cstring>

#include "w_base.h"

void AdtKey::setCopy(AdtKeyType type, int32_t len, const void* bytes) {
  // Lengths come from the value types, never from outside the process.
  w_assert_at(len >= 0, "adt_key", __LINE__);
  // A copy of the key's own bytes must be taken before they are released.
  char* p = static_cast<char*>(std::malloc(len > 0 ? static_cast<size_t>(len) : 1));
  // Out of memory for a key: the process cannot go on.
  w_assert_at(p != nullptr, "adt_key", __LINE__);
  if (len > 0) std::memcpy(p, bytes, static_cast<size_t>(len));
  free();
  setNoCopy(type, len, p, true);
}

void AdtKey::copy(const AdtKey& other) {
  if (&other == this) return;
  setCopy(other._type, other._len, other._value);
}
