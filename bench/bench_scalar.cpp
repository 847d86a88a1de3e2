// The scalar types: INT's stored form read and written beside a plain load
// with byte swap of the same bytes, compare, hash and index keys, INT text
// read beside std::from_chars and REAL text written beside std::to_chars
// over the same texts, and the SUM step over a million values.
#include <benchmark/benchmark.h>

#include <atomic>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "alloc_count.h"
#include "ascii_reader.h"
#include "ascii_writer.h"
#include "error_manager.h"
#include "integer_adt.h"
#include "number_texts.h"
#include "real_adt.h"
#include "standard_registry.h"
#include "standard_types.h"
#include "udf_input.h"
#include "w_endian.h"

namespace {

using namespace number_texts;
constexpr int kValues = kNumbers;

// kValues stored INTs one after the other from an odd address, as the
// fields of tuples lie.
struct StoredInts {
  StoredInts() : bytes(1 + 4 * kValues) {
    for (int i = 0; i < kValues; ++i)
      w_be::store32(&bytes[1 + 4 * i], static_cast<uint32_t>(nextRandom()));
  }
  const char* at(int i) const { return &bytes[1 + 4 * i]; }
  std::vector<char> bytes;
};
const StoredInts& storedInts() {
  static const StoredInts s;
  return s;
}

// kValues INT values and their addresses as the base class, so that every
// call goes through the virtual operation as an operator's would.
struct IntValues {
  IntValues() : values(kValues), pointers(kValues) {
    for (int i = 0; i < kValues; ++i) {
      values[i].setIntVal(static_cast<int32_t>(nextRandom() % 1000));
      pointers[i] = &values[i];
    }
    benchmark::DoNotOptimize(pointers.data());
  }
  std::vector<Int4Adt> values;
  std::vector<baseAdt*> pointers;
};
IntValues& intValues() {
  static IntValues v;
  return v;
}

// The yardstick: a load with byte swap of each stored INT.
void BM_RawBswap32(benchmark::State& state) {
  const StoredInts& s = storedInts();
  for (auto _ : state) {
    for (int i = 0; i < kValues; ++i) {
      int32_t v = static_cast<int32_t>(w_be::load32(s.at(i)));
      benchmark::DoNotOptimize(v);
    }
  }
  state.SetItemsProcessed(state.iterations() * kValues);
}
BENCHMARK(BM_RawBswap32);

// Through the value's virtual operation, as a tuple's fields are read.
void BM_IntDbToMem(benchmark::State& state) {
  types();
  const StoredInts& s = storedInts();
  Int4Adt v;
  baseAdt* b = &v;
  benchmark::DoNotOptimize(b);
  for (auto _ : state) {
    for (int i = 0; i < kValues; ++i) {
      int len = 4;
      b->dbToMem(s.at(i), len, false);
      benchmark::DoNotOptimize(v);
    }
  }
  state.SetItemsProcessed(state.iterations() * kValues);
}
BENCHMARK(BM_IntDbToMem);

// The same through the class itself, where the call is inlined: what the
// conversion costs without the virtual call.
void BM_IntDbToMemDirect(benchmark::State& state) {
  types();
  const StoredInts& s = storedInts();
  Int4Adt v;
  for (auto _ : state) {
    for (int i = 0; i < kValues; ++i) {
      int len = 4;
      v.Int4Adt::dbToMem(s.at(i), len, false);
      benchmark::DoNotOptimize(v);
    }
  }
  state.SetItemsProcessed(state.iterations() * kValues);
}
BENCHMARK(BM_IntDbToMemDirect);

void BM_IntMemToDb(benchmark::State& state) {
  types();
  std::vector<char> out(1 + 4 * kValues);
  const std::vector<baseAdt*>& b = intValues().pointers;
  for (auto _ : state) {
    for (int i = 0; i < kValues; ++i) {
      int len;
      b[i]->memToDb(&out[1 + 4 * i], len);
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * kValues);
}
BENCHMARK(BM_IntMemToDb);

void BM_IntCompare(benchmark::State& state) {
  types();
  const std::vector<baseAdt*>& b = intValues().pointers;
  for (auto _ : state) {
    for (int i = 0; i + 1 < kValues; ++i) {
      int r;
      b[i]->compare(*b[i + 1], r);
      benchmark::DoNotOptimize(r);
    }
  }
  state.SetItemsProcessed(state.iterations() * (kValues - 1));
}
BENCHMARK(BM_IntCompare);

void BM_IntHashKey(benchmark::State& state) {
  types();
  const std::vector<baseAdt*>& b = intValues().pointers;
  AdtKey key;
  for (auto _ : state) {
    for (int i = 0; i < kValues; ++i) {
      b[i]->hashKey(key);
      benchmark::DoNotOptimize(key.getValue());
    }
  }
  state.SetItemsProcessed(state.iterations() * kValues);
}
BENCHMARK(BM_IntHashKey);

void BM_IndexKeyInt(benchmark::State& state) {
  types();
  const std::vector<baseAdt*>& b = intValues().pointers;
  AdtKey key;
  const uint64_t before = alloc_count::allocations.load();
  for (auto _ : state) {
    for (int i = 0; i < kValues; ++i) {
      b[i]->indexKey(key);
      benchmark::DoNotOptimize(key.getValue());
    }
  }
  state.counters["allocations"] = static_cast<double>(alloc_count::allocations.load() - before);
  state.SetItemsProcessed(state.iterations() * kValues);
}
BENCHMARK(BM_IndexKeyInt);

// INT's text input, as a load file's field is read.
void BM_ParseInt(benchmark::State& state) {
  types();
  const std::string& t = intText();
  Int4Adt v;
  baseAdt* b = &v;
  benchmark::DoNotOptimize(b);
  for (auto _ : state) {
    AsciiReader r(t.c_str());
    for (int i = 0; i < kValues; ++i) {
      b->adtAsciiToMem(r);
      benchmark::DoNotOptimize(v);
    }
  }
  state.SetItemsProcessed(state.iterations() * kValues);
}
BENCHMARK(BM_ParseInt);

// The yardstick: std::from_chars over the same text.
void BM_FromCharsInt(benchmark::State& state) { fromCharsInts(state); }
BENCHMARK(BM_FromCharsInt);

// REAL's text output into a buffer, value by value.
void BM_WriteReal(benchmark::State& state) {
  types();
  const std::vector<double>& d = realValues();
  std::vector<RealAdt> values(kValues);
  for (int i = 0; i < kValues; ++i) values[i].setRealVal(d[i]);
  std::vector<char> out(kValues * 32);
  for (auto _ : state) {
    AsciiWriter w(out.data(), static_cast<int>(out.size()));
    for (RealAdt& v : values) v.adtMemToAscii(w);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * kValues);
}
BENCHMARK(BM_WriteReal);

// The yardstick: std::to_chars general with 6 digits, over the same values.
void BM_ToCharsDouble(benchmark::State& state) { toCharsReals(state); }
BENCHMARK(BM_ToCharsDouble);

// The SUM step over a million INT values: the receiving value refilled for
// every row, the count and the accumulator as arguments, and the step run by
// the value's own invoke (SumMember) or through the registry's dispatch with
// its null rule, as an aggregation operator calls it (SumDispatch).
template <bool kDispatch>
void sumOfAMillion(benchmark::State& state) {
  types();
  constexpr int kRows = 1 << 20;
  std::vector<int32_t> rows(kRows);
  for (int32_t& r : rows) r = static_cast<int32_t>(nextRandom() % 2001) - 1000;
  Int4Adt value, count, sum;
  baseAdt* self = &value;
  benchmark::DoNotOptimize(self);
  baseAdt* args[] = {&count, &sum};
  UdfInput in;
  in.init(self, 2, args, AdtInfo::_sum_agg_integers);
  UdfServices services;
  Int4Adt result;
  for (auto _ : state) {
    count.setIntVal(0);
    sum.setIntVal(0);
    for (int32_t r : rows) {
      value.setIntVal(r);
      if constexpr (kDispatch)
        tarvAdtInfo.dispatch(in, &result, services);
      else
        self->invoke(in, &result, services);
    }
    benchmark::DoNotOptimize(sum);
  }
  if (count.getIntVal() != kRows) state.SkipWithError("the step failed");
  state.SetItemsProcessed(state.iterations() * kRows);
}
void BM_SumAggInt(benchmark::State& state) { sumOfAMillion<false>(state); }
BENCHMARK(BM_SumAggInt)->Unit(benchmark::kMillisecond);
void BM_SumAggIntDispatch(benchmark::State& state) { sumOfAMillion<true>(state); }
BENCHMARK(BM_SumAggIntDispatch)->Unit(benchmark::kMillisecond);

}  // namespace
