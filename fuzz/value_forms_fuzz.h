// The entry of the fuzz targets over one value type's four readers of bytes
// from outside: the first byte picks the stored form in our order, the
// stored form from a little-endian sender, the text under the string scheme
// or under the load-file scheme; the rest is the input. Errors go to a
// manager of the target's own, emptied after every input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "ascii_stream.h"
#include "error_manager.h"

template <typename ReadStored, typename ReadText>
int fuzz_value_forms(const uint8_t* data, size_t size, ReadStored readStored, ReadText readText) {
  static ServerErrorManager* em = [] {
    auto* m = new ServerErrorManager;
    BaseErrorManager::SetCurrent(m);
    return m;
  }();
  if (size == 0 || size > 64 * 1024) return 0;
  const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 4) {
    case 0:
      readStored(rest, false);
      break;
    case 1:
      readStored(rest, true);
      break;
    case 2:
      readText(rest, &AsciiStream::tarv_string);
      break;
    case 3:
      readText(rest, &AsciiStream::tarv_loadfiles);
      break;
  }
  em->Reset();
  return 0;
}
