// Where benchmarks make their scratch folders: $TMPDIR, else /tmp. A short
// root keeps the names a log or volume takes within their limits wherever
// the checkout lies.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

inline std::filesystem::path scratch_root() {
  const char* tmp = std::getenv("TMPDIR");
  return tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
}

// A fresh folder prefix.XXXXXX under the scratch root; the benchmark cannot
// run without it.
inline std::string make_scratch_folder(const char* prefix) {
  std::string templ = (scratch_root() / (std::string(prefix) + ".XXXXXX")).string();
  if (::mkdtemp(templ.data()) == nullptr) std::abort();
  return templ;
}
