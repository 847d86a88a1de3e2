// Fuzz target: the name list of a plan (the stores of a large attribute), any
// bytes read by Acat_t::unpack_names as the plan writer reads it back. The
// read accepts a list or refuses it with the plan's corruption code; an
// accepted list fills at most its slots with terminated, non-empty names
// that are single words, and writes back into a text that reads the same.
#include <cctype>
#include <cstring>
#include <string>

#include "fuzz_util.h"
#include "sql/catalog/acat.h"
#include "quiet_errors.h"
#include "save_error.h"

namespace {

void install_quiet() {
  static quiet_errors quiet;
  InstallThreadErrors(&quiet);
}

bool oneWord(const char* name) {
  const std::size_t n = strnlen(name, Acat_t::name_size);
  if (n == 0 || n >= static_cast<std::size_t>(Acat_t::name_size)) return false;
  for (std::size_t i = 0; i < n; ++i)
    if (std::isspace(static_cast<unsigned char>(name[i]))) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 64 * 1024) return 0;
  install_quiet();
  // The length given may stop short of the bytes, or reach past a zero.
  const int length = size > 0 ? static_cast<int>(size) - (data[0] & 3) : 0;
  const std::string text(reinterpret_cast<const char*>(data), size);

  Acat_t::Name names[2];
  std::memset(names, '#', sizeof names);
  int count = -1;
  const int rc = Acat_t::unpack_names(names, count, text.c_str(), length);
  FUZZ_CHECK(rc == 0 || rc == tarvCORRUPT_ASCII_PLAN);
  if (rc != 0) {
    FUZZ_CHECK(count == 0);
    return 0;
  }
  FUZZ_CHECK(count >= 0 && count <= 2);
  for (int i = 0; i < count; ++i) FUZZ_CHECK(oneWord(names[i]));

  char out[2 * Acat_t::name_size + 8];
  FUZZ_CHECK(Acat_t::pack_names(names, count, out, sizeof out) == 0);
  Acat_t::Name back[2];
  int again = -1;
  FUZZ_CHECK(Acat_t::unpack_names(back, again, out, static_cast<int>(std::strlen(out))) == 0);
  FUZZ_CHECK(again == count);
  for (int i = 0; i < count; ++i) FUZZ_CHECK(std::strcmp(back[i], names[i]) == 0);
  return 0;
}
