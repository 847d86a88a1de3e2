// An input stream over text the caller keeps, read in place, as a plan text
// in memory is read: the benchmarks of text readers read through it, and
// measure the standard word extractor over the same text beside them.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <istream>
#include <streambuf>
#include <string>

class text_stream : public std::istream {
 public:
  explicit text_stream(const std::string& text) : std::istream(nullptr), buf(text) { rdbuf(&buf); }

 private:
  struct span_buf : std::streambuf {
    explicit span_buf(const std::string& t) {
      // Only read: the stream never writes into its get area.
      char* b = const_cast<char*>(t.data());
      setg(b, b, b + t.size());
    }
  };
  span_buf buf;
};

// The body of BM_IstreamWords: text read word by word with the standard
// extractor into a std::string.
inline void istream_words(benchmark::State& state, const std::string& text) {
  std::string word;
  int64_t words = 0;
  for (auto _ : state) {
    text_stream in(text);
    while (in >> word) {
      benchmark::DoNotOptimize(word.data());
      ++words;
    }
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
  state.SetItemsProcessed(words);
}
