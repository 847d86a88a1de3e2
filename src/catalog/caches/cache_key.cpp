// Cache keys: owned name copies and the equality of the catalog caches.
#include "caches/cache_key.h"

#include <cstring>

const char* const CacheKey::nullstr = "(null)";

char* CacheKey::dup(const char* s) {
  const size_t n = std::strlen(s) + 1;
  char* d = new char[n];
  std::memcpy(d, s, n);
  return d;
}

CacheKey::CacheKey(const char* name) : flags(kName), str(dup(name)) {}

CacheKey::CacheKey(const char* name, int32_t value)
    : flags(kName | kInteger), str(dup(name)), i(value) {}

CacheKey::CacheKey(const CacheKey& o)
    : flags(o.flags), str(o.str != nullptr ? dup(o.str) : nullptr), i(o.i) {}

CacheKey::~CacheKey() { delete[] str; }

CacheKey& CacheKey::operator=(const CacheKey& o) {
  if (this == &o) return *this;
  char* copy = o.str != nullptr ? dup(o.str) : nullptr;
  delete[] str;
  str = copy;
  flags = o.flags;
  i = o.i;
  return *this;
}

CacheKey& CacheKey::operator=(const char* name) {
  // Copied before the old text goes: name may be this key's own.
  char* copy = dup(name);
  delete[] str;
  str = copy;
  flags |= kName;
  return *this;
}

int CacheKey::operator==(const CacheKey& o) const {
  if ((flags & kInteger) && (o.flags & kInteger) && i != o.i) return 0;
  if ((flags & kName) && (o.flags & kName)) return std::strcmp(str, o.str) == 0 ? 1 : 0;
  return 1;
}
