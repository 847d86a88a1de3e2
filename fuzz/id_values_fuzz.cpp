// Fuzz target: the readers of TVOID and FID values, which take their stored
// form from tuples and peers and their text from plans and load files. The
// first byte picks the type and the reader (stored form in our order, from a
// little-endian sender, text under the string or the load-file scheme), the
// rest is the input. A refused stored form must leave the value as it was,
// an accepted one must be exactly the record's length and write back to the
// same bytes (our order) or to each field reversed (a swapped sender's); a
// refused text must leave the value as it was or null, an accepted one must
// write and read back to the same identifier.
#include <algorithm>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "ascii_reader.h"
#include "ascii_writer.h"
#include "error_manager.h"
#include "fuzz_util.h"
#include "id_adts.h"

namespace {

struct error_manager {
  error_manager() { BaseErrorManager::SetCurrent(&em); }
  ServerErrorManager em;
};

std::string storedForm(baseAdt& v) {
  FUZZ_CHECK(v.memToDb() == 0);
  return std::string(v.data(), v.size());
}

// The value as it stands before any reading: a real identifier whose
// fillers are set, so a reader that touches them shows.
void prime(OidAdt& v) {
  const char bytes[20] = {0, 1, 0, 2, 0, 3, 0x5A, 0x5A, 0, 0, 0, 4, 0, 0, 0, 5, 0, 6, 0x5A, 0x5A};
  int len = 20;
  FUZZ_CHECK(v.dbToMem(bytes, len, false) == 0);
}
void prime(FidAdt& v) {
  const char bytes[12] = {0, 1, 0, 2, 0, 3, 0x5A, 0x5A, 0, 0, 0, 4};
  int len = 12;
  FUZZ_CHECK(v.dbToMem(bytes, len, false) == 0);
}

// The stored bytes with each field's bytes reversed: how a little-endian
// sender writes them. The fields are 2 bytes wide but the ones at offsets
// 8 and 12, which are 4; the fillers (6, 18) are not the sender's.
std::string swapped(const std::string& bytes) {
  std::string s = bytes;
  for (size_t at = 0; at + 2 <= s.size();) {
    const size_t n = at == 8 || at == 12 ? 4 : 2;
    if (at != 6 && at != 18)
      std::reverse(s.begin() + static_cast<long>(at), s.begin() + static_cast<long>(at + n));
    at += n;
  }
  return s;
}

// Fillers aside, the bytes of two stored forms agree.
bool sameFields(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (i != 6 && i != 7 && i != 18 && i != 19 && a[i] != b[i]) return false;
  return true;
}

template <typename V>
void readStored(const std::string& bytes, bool swap) {
  V v;
  prime(v);
  const std::string before = storedForm(v);
  int len = static_cast<int>(bytes.size());
  const int rc = v.deLinearize(swap ? 1 : 0, bytes.data(), len, false);
  if (rc != 0) {
    FUZZ_CHECK(rc == adtCORRUPT_ADT_DATA);
    FUZZ_CHECK(bytes.size() != V::kStoredLen);
    FUZZ_CHECK(storedForm(v) == before);
    return;
  }
  FUZZ_CHECK(bytes.size() == V::kStoredLen);
  const std::string after = storedForm(v);
  if (!swap) {
    FUZZ_CHECK(after == bytes);
  } else {
    FUZZ_CHECK(sameFields(after, swapped(bytes)));
    // The fillers stay this value's own.
    FUZZ_CHECK(after.substr(6, 2) == before.substr(6, 2));
    if (after.size() == 20) FUZZ_CHECK(after.substr(18, 2) == before.substr(18, 2));
  }
}

template <typename V>
bool sameId(const V& a, const V& b) {
  return a.equal(b) && !a.lessThan(b) && !a.greaterThan(b);
}

template <typename V>
void readText(const std::string& text, const AsciiStream::DelimiterScheme* scheme) {
  V v;
  prime(v);
  V before;
  before = v;
  std::istringstream in(text);
  AsciiReader r(in);
  r.set_delimiter_scheme(scheme);
  const int rc = v.asciiToMem(r);
  r.clear_error();
  if (rc != 0) {
    V null;
    FUZZ_CHECK(sameId(v, before) || sameId(v, null));
    return;
  }
  if (v.isNull()) return;
  std::ostringstream out;
  {
    AsciiWriter w;
    w.attach(out, scheme);
    FUZZ_CHECK(v.memToAscii(w) == 0);
  }
  V back;
  std::istringstream again(out.str());
  AsciiReader r2(again);
  r2.set_delimiter_scheme(scheme);
  FUZZ_CHECK(back.asciiToMem(r2) == 0);
  FUZZ_CHECK(sameId(back, v));
  char display[64];
  FUZZ_CHECK(v.memToPGStr(display, sizeof display, false) == 0);
  FUZZ_CHECK(std::strlen(display) < TV_Oid::kTextSize);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static error_manager ems;
  if (size == 0 || size > 4096) return 0;
  const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  const auto* string = &AsciiStream::tarv_string;
  const auto* loadfiles = &AsciiStream::tarv_loadfiles;
  switch (data[0] % 8) {
    case 0:
      readStored<OidAdt>(rest, false);
      break;
    case 1:
      readStored<OidAdt>(rest, true);
      break;
    case 2:
      readStored<FidAdt>(rest, false);
      break;
    case 3:
      readStored<FidAdt>(rest, true);
      break;
    case 4:
      readText<OidAdt>(rest, string);
      break;
    case 5:
      readText<OidAdt>(rest, loadfiles);
      break;
    case 6:
      readText<FidAdt>(rest, string);
      break;
    case 7:
      readText<FidAdt>(rest, loadfiles);
      break;
  }
  ems.em.Reset();
  return 0;
}
