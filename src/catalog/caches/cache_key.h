// The key of a catalog cache entry: a name, an integer or both, each part
// optional. Two keys are equal unless both carry integers that differ or
// both carry names that differ (byte-wise). The rule is not transitive (R
// equals 7 and R equals 8, yet 7 and 8 differ), so each cache fills and
// searches with the key parts it needs; see CatalogCache::Add.
#pragma once

#include <cstdint>

class CacheKey {
 public:
  static constexpr int32_t kName = 1;
  static constexpr int32_t kInteger = 2;

  CacheKey() = default;
  // name must not be null.
  explicit CacheKey(const char* name);
  explicit CacheKey(int32_t value) : flags(kInteger), i(value) {}
  CacheKey(const char* name, int32_t value);
  CacheKey(const CacheKey& o);
  ~CacheKey();
  CacheKey& operator=(const CacheKey& o);
  // The name replaced (name must not be null); the integer part stays.
  CacheKey& operator=(const char* name);

  int operator==(const CacheKey& o) const;
  int operator!=(const CacheKey& o) const { return !(*this == o); }

  // The name copy, or "(null)" when the key carries none.
  const char* GetString() const { return str != nullptr ? str : nullstr; }
  int32_t GetInteger() const { return i; }
  int32_t Flags() const { return flags; }

 private:
  static char* dup(const char* s);

  int32_t flags = 0;
  char* str = nullptr;  // owned; set exactly when flags has kName
  int32_t i = 0;
  static const char* const nullstr;
};
