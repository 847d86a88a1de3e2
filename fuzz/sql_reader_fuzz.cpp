// Fuzz target: a tarvql script, read statement by statement with the
// shell's reader. Any bytes end in statements no longer than what was read,
// a buffer that always holds them, and a line count of one more than the
// line feeds and carriage returns of the input.
#include <algorithm>
#include <iostream>
#include <sstream>
#include <string>

#include "fuzz_util.h"
#include "shell_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 64 * 1024) return 0;
  const std::string input(reinterpret_cast<const char*>(data), size);
  std::istringstream in(input);
  tarvql::SqlStream source(in, "fuzz");
  // The reader names unterminated comments and strings on standard error.
  std::ostringstream quiet;
  std::streambuf* err = std::cerr.rdbuf(quiet.rdbuf());
  int bufferSize = 1024;
  char* buffer = new char[bufferSize];
  size_t stored = 0;
  for (size_t calls = 0;; ++calls) {
    FUZZ_CHECK(calls <= size + 1);  // every call but the last takes a character
    tarvql::read_query_string(source, buffer, bufferSize);
    const size_t n = std::char_traits<char>::length(buffer);
    FUZZ_CHECK(n < static_cast<size_t>(bufferSize));
    FUZZ_CHECK(bufferSize % 1024 == 0);
    stored += n;
    if (source.Ended()) break;
  }
  std::cerr.rdbuf(err);
  // A stored character stands for one read; a comment's blank for four.
  FUZZ_CHECK(stored <= size);
  const long newlines =
      std::count_if(input.begin(), input.end(), [](char c) { return c == '\n' || c == '\r'; });
  FUZZ_CHECK(source.line == 1 + newlines);
  delete[] buffer;
  return 0;
}
