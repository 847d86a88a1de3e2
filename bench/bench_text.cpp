// The text value format: reading a generated load file of INT, REAL,
// DECIMAL and STRING columns; reading integers and reals beside
// std::from_chars over the same texts; writing reals beside std::to_chars;
// and a gzip source beside zlib's own gzread of the same file.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <zlib.h>

#include <charconv>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "ascii_reader.h"
#include "ascii_writer.h"
#include "data_source.h"
#include "dec128.h"
#include "error_manager.h"
#include "number_texts.h"

namespace {

using namespace number_texts;

// A data root in the temporary folder, removed at exit by the static that
// holds its name (an exit handler registered while the name was made would
// run after the name's destructor, and read it freed).
struct data_root_t {
  data_root_t() {
    // mkdtemp overwrites the six X's in place, so the template has to be a writable array. The
    // name it returns points into that array, and dir copies it before the array goes out of
    // scope.
    char tmpl[] = "/tmp/bench_text_XXXXXX";
    dir = mkdtemp(tmpl);
    // From here on the library's opens take bare names such as "load.txt" and find them under this
    // folder, while zlib and the standard streams need the full path.
    DataFiles::setRoot(dir.c_str());
  }
  ~data_root_t() {
    // With an error_code remove_all reports failure instead of throwing, since an exception
    // leaving a destructor would end the program.
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  std::string dir;
};

const std::string& dataRoot() {
  static const data_root_t root;
  return root.dir;
}

// A load file of tuples (INT, REAL, DECIMAL(18,2), STRING) of about bytes.
std::string loadFile(size_t bytes) {
  // The size is tested only between tuples, so the text ends on a whole tuple and overshoots bytes
  // by less than one tuple.
  std::string s;
  char buf[64];
  while (s.size() < bytes) {
    const uint64_t r = nextRandom();
    s += std::to_string(static_cast<int32_t>(r)) + "\n";
    // Six significant digits of a value below 142858 never need an exponent: a remainder of 1
    // gives 0.142857, and 1000 gives 142.857.
    auto e = std::to_chars(buf, buf + sizeof buf, static_cast<double>(r % 1000000) / 7.0,
                           std::chars_format::general, 6);
    // to_chars writes no terminating null, so the digits are appended as the range from buf to
    // e.ptr.
    s.append(buf, e.ptr) += "\n";
    // The shift clears the top bits, so the cast cannot turn negative. At most 15 digits before
    // the point and exactly two after it (10 to 99) stay within DECIMAL(18,2).
    s += std::to_string(static_cast<int64_t>(r >> 8) % 1000000000000000ll) + "." +
         std::to_string(10 + r % 90) + "\n";
    // The inner quotes carry a backslash, so reading the string includes undoing escapes. The
    // extra newlines leave two empty lines between tuples.
    s += "\"name " + std::to_string(r % 100000) + " of the \\\"tuple\\\" in the file\"\n\n\n";
  }
  return s;
}

const std::string& loadFileName() {
  // The library may call a benchmark function several times while it settles the iteration count;
  // the static keeps the file from being generated again.
  static const std::string name = [] {
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before anyone opens it.
    std::ofstream(dataRoot() + "/load.txt") << loadFile(16 << 20);
    return std::string("load.txt");
  }();
  return name;
}

void BM_ReadLoadFile(benchmark::State& state) {
  ServerErrorManager em;
  // The current manager is a pointer to this local, so it must be cleared before the function
  // returns. That is why failures below leave the loop with break and not with return.
  BaseErrorManager::SetCurrent(&em);
  const std::string& name = loadFileName();
  long bytes = 0;
  int64_t tuples = 0;
  for (auto _ : state) {
    AsciiReader r;
    if (r.open(name.c_str()) != 0) {
      state.SkipWithError("open failed");
      break;
    }
    r.get_file_size(bytes);
    Dec128 dec(18, 2);
    for (;;) {
      if (r.peek_char() < 0) break;
      int i;
      double d;
      char* s = nullptr;
      int len;
      // Each call returns 0 on success, so the chain stops at the first failure. The order must
      // match the columns loadFile writes, and a separator is read after the last value too.
      if (r.read_open_tuple_delimiter() || r.read_integer(i, AsciiStream::none, false) || r.read_attr_separator() ||
          r.read_real(d, AsciiStream::none, false) || r.read_attr_separator() ||
          r.read_decimal(dec, AsciiStream::none, false, true) || r.read_attr_separator() ||
          r.allocate_and_read_string(s, len) || r.read_attr_separator() || r.read_close_tuple_delimiter()) {
        state.SkipWithError("read failed");
        break;
      }
      benchmark::DoNotOptimize(i);
      benchmark::DoNotOptimize(d);
      // The reader allocates a string for each tuple and the caller frees it, so both costs are
      // part of the measured time.
      delete[] s;
      ++tuples;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * bytes);
  state.SetItemsProcessed(tuples);
  BaseErrorManager::SetCurrent(nullptr);
}
BENCHMARK(BM_ReadLoadFile)->Unit(benchmark::kMillisecond);

void BM_ReadInt(benchmark::State& state) {
  const std::string& t = intText();
  for (auto _ : state) {
    // A new reader for each pass starts again at the first number of the text held in memory.
    AsciiReader r(t.c_str());
    int v = 0;
    for (int i = 0; i < kNumbers; ++i) {
      r.read_integer(v, AsciiStream::none, false);
      benchmark::DoNotOptimize(v);
    }
  }
  state.SetItemsProcessed(state.iterations() * kNumbers);
}
BENCHMARK(BM_ReadInt);

// Yardstick: std::from_chars over the same text.
void BM_FromCharsInt(benchmark::State& state) { fromCharsInts(state); }
BENCHMARK(BM_FromCharsInt);

void BM_ReadReal(benchmark::State& state) {
  const std::string& t = realText();
  for (auto _ : state) {
    AsciiReader r(t.c_str());
    double v = 0;
    for (int i = 0; i < kNumbers; ++i) {
      r.read_real(v, AsciiStream::none, false);
      benchmark::DoNotOptimize(v);
    }
  }
  state.SetItemsProcessed(state.iterations() * kNumbers);
}
BENCHMARK(BM_ReadReal);

void BM_FromCharsDouble(benchmark::State& state) {
  const std::string& t = realText();
  for (auto _ : state) {
    const char* p = t.data();
    const char* end = p + t.size();
    double v = 0;
    for (int i = 0; i < kNumbers; ++i) {
      // from_chars stops at the first character it cannot use and skips no leading blanks, so the
      // + 1 steps over exactly one separator: after "1.5" at offset 0, ptr is at 3 and the next
      // number starts at 4.
      p = std::from_chars(p, end, v).ptr + 1;
      benchmark::DoNotOptimize(v);
    }
  }
  state.SetItemsProcessed(state.iterations() * kNumbers);
}
BENCHMARK(BM_FromCharsDouble);

void BM_WriteReal(benchmark::State& state) {
  const std::vector<double>& values = realValues();
  // The buffer allows 32 bytes for each number and is allocated before timing starts.
  std::vector<char> out(kNumbers * 32);
  for (auto _ : state) {
    AsciiWriter w(out.data(), static_cast<int>(out.size()));
    for (double d : values) w.write_real(d);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * kNumbers);
}
BENCHMARK(BM_WriteReal);

void BM_ToCharsDouble(benchmark::State& state) { toCharsReals(state); }
BENCHMARK(BM_ToCharsDouble);

// A gzip file of 64 MB of load-file text.
const std::string& gzName() {
  static const std::string name = [] {
    const std::string text = loadFile(64 << 20);
    gzFile gz = gzopen((dataRoot() + "/load.txt.gz").c_str(), "wb6");
    gzwrite(gz, text.data(), static_cast<unsigned>(text.size()));
    // gzclose writes out the remaining compressed data and the gzip trailer; until then the file
    // is incomplete.
    gzclose(gz);
    return std::string("load.txt.gz");
  }();
  return name;
}

void BM_GzSource(benchmark::State& state) {
  ServerErrorManager em;
  BaseErrorManager::SetCurrent(&em);
  const std::string& name = gzName();
  std::unique_ptr<char[]> buf(new char[1 << 16]);
  int64_t total = 0;
  for (auto _ : state) {
    tarv_uniform_data_input_t in;
    if (in.open_tarv_URL(name.c_str()) != 0) {
      state.SkipWithError("open failed");
      break;
    }
    int count;
    int rc;
    do {
      rc = in.read(buf.get(), 1 << 16, count);
      // The count is added before rc is tested, so bytes delivered together with the final
      // non-zero code are included.
      total += count;
    } while (rc == 0);
  }
  state.SetBytesProcessed(total);
  BaseErrorManager::SetCurrent(nullptr);
}
BENCHMARK(BM_GzSource)->Unit(benchmark::kMillisecond);

// Yardstick: zlib's gzread of the same file into the same buffer.
void BM_ZlibGzread(benchmark::State& state) {
  // gzName also creates the file if this benchmark is the first to ask for it.
  const std::string path = dataRoot() + "/" + gzName();
  std::unique_ptr<char[]> buf(new char[1 << 16]);
  int64_t total = 0;
  for (auto _ : state) {
    gzFile gz = gzopen(path.c_str(), "rb");
    // gzread returns 0 at the end of the data and -1 on an error, and either one ends the loop.
    int n;
    while ((n = gzread(gz, buf.get(), 1 << 16)) > 0) total += n;
    gzclose(gz);
  }
  // total already sums over all passes, so it is not multiplied by the iteration count.
  state.SetBytesProcessed(total);
}
BENCHMARK(BM_ZlibGzread)->Unit(benchmark::kMillisecond);

}  // namespace
