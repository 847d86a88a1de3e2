// Array values: the record round trip of the largest local int array (266
// elements) beside a memcpy of its 1064 bytes with a byte-swap loop over
// the same elements, and the text of that array read by the array reader
// beside std::from_chars over the same numbers.
#include <benchmark/benchmark.h>

#include <charconv>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "ascii_reader.h"
#include "error_manager.h"
#include "n_array_adt.h"

namespace {

constexpr int kElements = 266;  // the most ints a local array holds

struct ThreadErrors {
  ThreadErrors() { BaseErrorManager::SetCurrent(&em); }
  ServerErrorManager em;
};

std::string arrayText() {
  std::string s = "<266>;<";
  for (int i = 0; i < kElements; ++i) s += (i ? ", " : "") + std::to_string(i * 7919 - 1000000);
  return s + ">";
}

void BM_Memcpy1064(benchmark::State& state) {
  std::vector<int> a(kElements), b(kElements);
  for (int i = 0; i < kElements; ++i) a[i] = i * 7919;
  for (auto _ : state) {
    std::memcpy(b.data(), a.data(), sizeof(int) * kElements);
    for (int& v : b) v = static_cast<int>(__builtin_bswap32(static_cast<uint32_t>(v)));
    benchmark::DoNotOptimize(b.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kElements);
}
BENCHMARK(BM_Memcpy1064);

// Written into a caller's buffer and read back into the same value, as a
// tuple attribute is.
void BM_ArrayRecord_Int266_RoundTrip(benchmark::State& state) {
  static ThreadErrors errors;
  Int4ArrayAdt v;
  const std::string text = arrayText();
  std::istringstream in(text);
  AsciiReader r(in);
  if (v.adtAsciiToMem(r) != 0 || !v.islocal()) {
    state.SkipWithError("the array was not read");
    return;
  }
  char buf[1200];
  for (auto _ : state) {
    int len = 0;
    if (v.memToDb(buf, len) != 0 || v.dbToMem(buf, len, false) != 0) {
      state.SkipWithError("round trip failed");
      return;
    }
    benchmark::DoNotOptimize(buf);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kElements);
}
BENCHMARK(BM_ArrayRecord_Int266_RoundTrip);

void BM_FromCharsInts266(benchmark::State& state) {
  const std::string text = arrayText();
  std::vector<int> out(kElements);
  for (auto _ : state) {
    const char* p = text.data() + 7;
    const char* end = text.data() + text.size();
    for (int i = 0; i < kElements; ++i) {
      while (p < end && (*p == ' ' || *p == ',')) ++p;
      p = std::from_chars(p, end, out[i]).ptr;
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * kElements);
}
BENCHMARK(BM_FromCharsInts266);

// A reader over the text made afresh each time, as a literal is read.
void BM_ArrayText_ParseInt266(benchmark::State& state) {
  static ThreadErrors errors;
  const std::string text = arrayText();
  Int4ArrayAdt v;
  for (auto _ : state) {
    AsciiReader r(text.c_str());
    if (v.adtAsciiToMem(r) != 0) {
      state.SkipWithError("the array was not read");
      return;
    }
    benchmark::DoNotOptimize(v.localData());
  }
  state.SetItemsProcessed(state.iterations() * kElements);
}
BENCHMARK(BM_ArrayText_ParseInt266);

}  // namespace

BENCHMARK_MAIN();
