// Fuzz target: the readers of an approximate distinct counter, which take
// its stored form from tuples and peers and its text from plans and load
// files. The first byte picks the reader (stored form in our order, from a
// little-endian sender, text under the string or the load-file scheme), the
// rest is the input. A refused stored form must leave the counter as it
// was; an accepted one must write back to the bytes it used and keep
// counting and merging soundly (the table it brought is walked by every
// later integer); a refused text must leave the count and set as they were,
// an accepted one write and read back to the same counter.
#include <sstream>
#include <string>
#include <vector>

#include "ascii_reader.h"
#include "ascii_writer.h"
#include "count_approx.h"
#include "fuzz_util.h"
#include "value_forms_fuzz.h"
#include "w_endian.h"

namespace {

std::vector<char> storedForm(CountApproxAdt& c) {
  FUZZ_CHECK(c.memToDb() == 0);
  return std::vector<char>(c.data(), c.data() + c.size());
}

void sameBitmaps(const CountApproxAdt& a, const CountApproxAdt& b) {
  for (int i = 0; i < CountApproxAdt::kBitmaps; ++i) FUZZ_CHECK(a.bitmapWord(i) == b.bitmapWord(i));
}

// Counts on from what was read: integers the input's table holds and new
// ones, then a merge both ways. The count stays in its range throughout.
void keepCounting(CountApproxAdt& c, const std::string& input) {
  const int before = c.uniqueCount();
  for (size_t i = 0; i + 4 <= input.size() && i < 64; i += 4) {
    const int v = static_cast<int>(w_be::load32(input.data() + i));
    FUZZ_CHECK(c.addValue(v) == 0);
    FUZZ_CHECK(c.uniqueCount() >= -1 && c.uniqueCount() <= CountApproxAdt::kMaxExact);
  }
  if (before > 0) FUZZ_CHECK(c.uniqueCount() >= before || c.uniqueCount() == -1);
  CountApproxAdt other;
  for (int v = 0; v < 50; ++v) FUZZ_CHECK(other.addValue(v * 997) == 0);
  FUZZ_CHECK(c.addCountApprox(other) == 0);
  FUZZ_CHECK(other.addCountApprox(c) == 0);
  FUZZ_CHECK(c.estimatedNumberUnique() >= 0);
  FUZZ_CHECK(other.estimatedNumberUnique() >= 0);
}

void readStored(const std::string& bytes, bool swapped) {
  CountApproxAdt c;
  for (int v = 1; v <= 5; ++v) c.addValue(v);
  const std::vector<char> before = storedForm(c);
  int len = static_cast<int>(bytes.size());
  const int rc =
      swapped ? c.deLinearize(1, bytes.data(), len, false) : c.dbToMem(bytes.data(), len, false);
  if (rc != 0) {
    FUZZ_CHECK(rc == adtCORRUPT_ADT_DATA);
    FUZZ_CHECK(storedForm(c) == before);
    return;
  }
  FUZZ_CHECK(len == static_cast<int>(c.instanceSize()));
  FUZZ_CHECK(len <= static_cast<int>(bytes.size()));
  const std::vector<char> once = storedForm(c);
  int est = 0;
  FUZZ_CHECK(c.estSize(once.data(), static_cast<int>(once.size()), est) == 0 && est == len);
  CountApproxAdt again;
  int n = static_cast<int>(once.size());
  FUZZ_CHECK(again.dbToMem(once.data(), n, false) == 0);
  FUZZ_CHECK(storedForm(again) == once);
  keepCounting(c, bytes);
}

void readText(const std::string& text, const AsciiStream::DelimiterScheme* scheme) {
  // A counter that has counted: a text of the bitmaps alone keeps its count
  // and set, a refused one keeps them too.
  CountApproxAdt c;
  for (int v = 1; v <= 5; ++v) c.addValue(v);
  std::istringstream in(text);
  AsciiReader r(in);
  r.set_delimiter_scheme(scheme);
  const int rc = c.asciiToMem(r);
  r.clear_error();
  FUZZ_CHECK(c.uniqueCount() >= -1 && c.uniqueCount() <= CountApproxAdt::kMaxExact);
  if (rc != 0) {
    FUZZ_CHECK(c.uniqueCount() == 5);
    bool found = false;
    c.enterHashTable(3, found);
    FUZZ_CHECK(found);
    return;
  }
  if (c.isNull()) return;
  // What was read is written whole and reads back to the same counter, its
  // stored form byte for byte.
  std::ostringstream out;
  {
    AsciiWriter w;
    w.attach(out, scheme);
    FUZZ_CHECK(c.memToAscii(w) == 0);
  }
  CountApproxAdt back;
  std::istringstream again(out.str());
  AsciiReader r2(again);
  r2.set_delimiter_scheme(scheme);
  FUZZ_CHECK(back.asciiToMem(r2) == 0);
  sameBitmaps(c, back);
  FUZZ_CHECK(storedForm(back) == storedForm(c));
  keepCounting(c, text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return fuzz_value_forms(data, size, readStored, readText);
}
