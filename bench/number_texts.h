// The number texts the text benchmarks read and write, and the standard
// library's conversions over them as yardsticks: integers of 1 to 10 digits
// and both signs, and reals over a wide range of magnitudes, one per line.
#pragma once

#include <benchmark/benchmark.h>

#include <charconv>
#include <cstdint>
#include <string>
#include <vector>

namespace number_texts {

constexpr int kNumbers = 4096;

inline uint64_t nextRandom() {
  static uint64_t x = 0x9E3779B97F4A7C15ull;
  x ^= x << 13;
  x ^= x >> 7;
  x ^= x << 17;
  return x;
}

inline const std::string& intText() {
  static const std::string t = [] {
    std::string s;
    for (int i = 0; i < kNumbers; ++i) {
      const uint64_t r = nextRandom();
      long long v = static_cast<long long>(r % 2000000000ull) >> (r >> 60);
      if (r & 1) v = -v;
      s += std::to_string(v) + "\n";
    }
    return s;
  }();
  return t;
}

// Reals as the writer prints them (printf's %g), one per line.
inline const std::string& realText() {
  static const std::string t = [] {
    std::string s;
    char buf[64];
    for (int i = 0; i < kNumbers; ++i) {
      const double v =
          static_cast<double>(static_cast<int64_t>(nextRandom() % 2000000001) - 1000000000) /
          static_cast<double>(1ull << (nextRandom() % 40));
      auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 6);
      s.append(buf, r.ptr) += "\n";
    }
    return s;
  }();
  return t;
}

// The values of realText.
inline const std::vector<double>& realValues() {
  static const std::vector<double> values = [] {
    std::vector<double> v;
    const std::string& t = realText();
    const char* p = t.data();
    for (int i = 0; i < kNumbers; ++i) {
      double d;
      p = std::from_chars(p, t.data() + t.size(), d).ptr + 1;
      v.push_back(d);
    }
    return v;
  }();
  return values;
}

// std::from_chars over intText, stepping over each line end.
inline void fromCharsInts(benchmark::State& state) {
  const std::string& t = intText();
  for (auto _ : state) {
    const char* p = t.data();
    const char* end = p + t.size();
    int v = 0;
    for (int i = 0; i < kNumbers; ++i) {
      p = std::from_chars(p, end, v).ptr + 1;
      benchmark::DoNotOptimize(v);
    }
  }
  state.SetItemsProcessed(state.iterations() * kNumbers);
}

// std::to_chars general with 6 digits (printf's %g) of realValues.
inline void toCharsReals(benchmark::State& state) {
  const std::vector<double>& values = realValues();
  std::vector<char> out(kNumbers * 32);
  for (auto _ : state) {
    char* p = out.data();
    char* end = p + out.size();
    for (double d : values) p = std::to_chars(p, end, d, std::chars_format::general, 6).ptr;
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * kNumbers);
}

}  // namespace number_texts
