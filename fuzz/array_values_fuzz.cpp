// Fuzz target: the readers of an array value, which take its record from
// tuples and peers and its text from load files, plan literals and clients.
// The first byte picks the element type (bits 0-1) and the reader (bits 2-3:
// the record, the text under the string or the load-file scheme). A refused
// record must leave the value empty and writable; an accepted local or
// external one must be within the bytes given, measure as estSize says and
// write back to the same bytes; an accepted text (but of unsigned shorts,
// which have none inline) must write and read back to the same text. Every accepted shape has fewer
// than 2^32 elements and bytes. No data root is set, so no data file ever opens.
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "ascii_reader.h"
#include "ascii_writer.h"
#include "error_manager.h"
#include "fuzz_util.h"
#include "mem_access.h"
#include "n_array_adt.h"

namespace {

struct error_manager {
  error_manager() { BaseErrorManager::SetCurrent(&em); }
  ServerErrorManager em;
};

// The shape's elements and bytes, counted exactly, are below 2^32.
template <typename T>
bool shapeFits(const NArrayAdt<T>& v) {
  for (uint32_t i = 0; i < v.rank(); ++i)
    if (v.dimSz(i) == 0) return true;
  uint64_t n = sizeof(T);
  for (uint32_t i = 0; i < v.rank(); ++i) {
    n *= v.dimSz(i);  // below 2^32 times a size: no wrap
    if (n > UINT32_MAX) return false;
  }
  return true;
}

template <typename T>
void readRecord(const std::string& bytes) {
  MemAccess access;
  NArrayAdt<T> v;
  v.setAccessPtr(&access);
  // Exactly the bytes given, so a read past them is seen by the sanitizers.
  std::vector<char> exact(bytes.begin(), bytes.end());
  int len = static_cast<int>(exact.size());
  const int rc = v.dbToMem(exact.data(), len, false);
  FUZZ_CHECK(v.rank() >= 1 && v.rank() <= 5);
  if (rc != 0) {
    FUZZ_CHECK(v.islocal() && v.isEmpty() && v.rank() == 1);
    FUZZ_CHECK(v.memToDb() == 0 && v.size() == 12);
    return;
  }
  FUZZ_CHECK(len > 0 && static_cast<size_t>(len) <= bytes.size());
  FUZZ_CHECK(shapeFits(v));
  int est = 0;
  FUZZ_CHECK(v.estSize(exact.data(), static_cast<int>(exact.size()), est) == 0);
  FUZZ_CHECK(est == ((len + 3) & ~3));
  // A chunked record names a directory this access object does not hold.
  if (v.isChunked()) return;
  FUZZ_CHECK(v.memToDb() == 0);
  FUZZ_CHECK(static_cast<int>(v.size()) == est);
  // The flags byte is written as it was read, so the record comes back whole.
  FUZZ_CHECK(std::memcmp(v.data(), exact.data(), static_cast<size_t>(len)) == 0);
  for (uint32_t i = static_cast<uint32_t>(len); i < v.size(); ++i) FUZZ_CHECK(v.data()[i] == 0);
}

template <typename T>
std::string written(NArrayAdt<T>& v, const AsciiStream::DelimiterScheme* scheme, int& rc) {
  std::ostringstream out;
  AsciiWriter w;
  w.attach(out, scheme);
  rc = v.adtMemToAscii(w);
  w.clear_error();
  return out.str();
}

template <typename T>
void readText(const std::string& text, const AsciiStream::DelimiterScheme* scheme) {
  NArrayAdt<T> v;
  std::istringstream in(text);
  AsciiReader r(in);
  r.set_delimiter_scheme(scheme);
  const int rc = v.adtAsciiToMem(r);
  r.clear_error();
  FUZZ_CHECK(r.level() == 0);
  FUZZ_CHECK(v.rank() >= 1 && v.rank() <= 5);
  if (rc != 0) return;
  FUZZ_CHECK(v.islocal() || v.isExternal());
  FUZZ_CHECK(shapeFits(v));
  FUZZ_CHECK(std::strlen(v.dataFileName()) < 256);
  // Unsigned shorts have no inline text; every other element type's text
  // reads back, a character's escaped where the list would misread it.
  if constexpr (std::is_same_v<T, unsigned short>) return;
  int wrc = 0;
  const std::string once = written(v, scheme, wrc);
  FUZZ_CHECK(wrc == 0);
  NArrayAdt<T> back;
  std::istringstream again(once);
  AsciiReader r2(again);
  r2.set_delimiter_scheme(scheme);
  FUZZ_CHECK(back.adtAsciiToMem(r2) == 0);
  FUZZ_CHECK(written(back, scheme, wrc) == once);
}

template <typename T>
void run(int reader, const std::string& rest) {
  switch (reader) {
    case 0:
    case 1:
      readRecord<T>(rest);
      break;
    case 2:
      readText<T>(rest, &AsciiStream::tarv_string);
      break;
    case 3:
      readText<T>(rest, &AsciiStream::tarv_loadfiles);
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static error_manager ems;
  if (size == 0 || size > 64 * 1024) return 0;
  const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  const int reader = (data[0] >> 2) & 3;
  switch (data[0] & 3) {
    case 0:
      run<unsigned char>(reader, rest);
      break;
    case 1:
      run<unsigned short>(reader, rest);
      break;
    case 2:
      run<int>(reader, rest);
      break;
    case 3:
      run<char>(reader, rest);
      break;
  }
  ems.em.Reset();
  return 0;
}
