// The consistency checks of the catalog record arrays and caches.
#include "caches/catalog_array.h"

#include <cstdlib>
#include <iostream>

#include "caches/catalog_cache.h"

void catalogArrayCheckFailed(const char* file, int line) {
  std::cerr << "KEL checking failed in \"" << file << ' ' << line << "\"\n";
  printError(nullptr);
  std::abort();
}

void catalogCacheKeyFault(const char* cache, const CacheKey& key, const char* file, int line) {
  std::cerr << "A key of flags " << key.Flags() << " (" << key.GetString() << ", "
            << key.GetInteger() << ") does not fit the cache " << cache << "\n";
  catalogArrayCheckFailed(file, line);
}
