// Fuzz target: the readers of a large-store list, which take its stored form
// from tuples and peers and its text from plans and load files. The first
// byte picks the reader (stored form in our order, stored form from a
// little-endian sender, text under the string or the load-file scheme), the
// rest is the input. A refused stored form must leave the list as it was; an
// accepted one must be exactly its count's length and write back to a form
// that reads again to the same bytes; an accepted text must write and read
// back to an equal list with the same names and result policy.
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "ascii_reader.h"
#include "ascii_writer.h"
#include "fuzz_util.h"
#include "large_stores.h"
#include "value_forms_fuzz.h"

namespace {

std::vector<char> storedForm(LargeStoresAdt& s) {
  FUZZ_CHECK(s.memToDb() == 0);
  return std::vector<char>(s.data(), s.data() + s.size());
}

void sameStores(LargeStoresAdt& a, LargeStoresAdt& b) {
  FUZZ_CHECK(a.equal(b));
  FUZZ_CHECK(a.storeCount() == b.storeCount());
  for (int i = 0; i < a.storeCount(); ++i) {
    FUZZ_CHECK(std::strlen(a.name(i)) < LargeStoresAdt::kNameSize);
    FUZZ_CHECK(std::strcmp(a.name(i), b.name(i)) == 0);
  }
}

void readStored(const std::string& bytes, bool swapped) {
  LargeStoresAdt s(3);
  s.set("before", "db", 1);
  const std::vector<char> before = storedForm(s);
  int len = static_cast<int>(bytes.size());
  const int rc =
      swapped ? s.deLinearize(1, bytes.data(), len, false) : s.dbToMem(bytes.data(), len, false);
  if (rc != 0) {
    FUZZ_CHECK(rc == adtCORRUPT_ADT_DATA);
    FUZZ_CHECK(storedForm(s) == before);
    return;
  }
  const std::vector<char> once = storedForm(s);
  FUZZ_CHECK(once.size() == bytes.size());
  FUZZ_CHECK(s.instanceSize() == bytes.size());
  LargeStoresAdt again;
  int n = static_cast<int>(once.size());
  FUZZ_CHECK(again.dbToMem(once.data(), n, false) == 0);
  FUZZ_CHECK(storedForm(again) == once);
  sameStores(s, again);
}

void readText(const std::string& text, const AsciiStream::DelimiterScheme* scheme) {
  LargeStoresAdt s;
  std::istringstream in(text);
  AsciiReader r(in);
  r.set_delimiter_scheme(scheme);
  const int rc = s.asciiToMem(r);
  r.clear_error();
  for (int i = 0; i < s.storeCount(); ++i)
    FUZZ_CHECK(std::strlen(s.name(i)) < LargeStoresAdt::kNameSize);
  if (rc != 0 || s.isNull()) return;
  std::ostringstream out;
  {
    AsciiWriter w;
    w.attach(out, scheme);
    FUZZ_CHECK(s.memToAscii(w) == 0);
  }
  LargeStoresAdt back;
  std::istringstream again(out.str());
  AsciiReader r2(again);
  r2.set_delimiter_scheme(scheme);
  FUZZ_CHECK(back.asciiToMem(r2) == 0);
  sameStores(s, back);
  FUZZ_CHECK(back.getResultCachePolicy() == s.getResultCachePolicy());
  FUZZ_CHECK(back.getOwnerCachePolicy()._numChunks == s.getOwnerCachePolicy()._numChunks);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return fuzz_value_forms(data, size, readStored, readText);
}
