// OptimizerEstimates: setting, scaling and the text form. The text is read
// straight from the stream's buffer a number at a time and converted with
// from_chars, so that neither the stream's locale nor a sign that a plain
// unsigned extraction would wrap around can change a value.
#include "schedule/optimizer_estimates.h"

#include <charconv>
#include <cmath>
#include <istream>
#include <ostream>
#include <streambuf>

#include "error.h"
#include "save_error.h"

namespace {

bool isBlank(int c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// The next number's characters into token (at most n - 1 of them): white
// space skipped, then a run of digits, or for a real also of '.', 'e', 'E',
// '+' and '-'. The character after the run stays in the stream. False when
// the input ends before a number, the run is empty or longer than the
// token, or (for a count) begins with anything but a digit.
bool takeNumber(std::streambuf& b, bool real, char* token, int n, int& len) {
  using traits = std::streambuf::traits_type;
  int c = b.sgetc();
  while (c != traits::eof() && isBlank(c)) c = b.snextc();
  len = 0;
  for (; c != traits::eof(); c = b.snextc()) {
    const bool digit = c >= '0' && c <= '9';
    const bool part = digit || (real && (c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-'));
    if (!part) break;
    if (len == n - 1) return false;
    token[len++] = static_cast<char>(c);
  }
  return len > 0 && (real || (token[0] >= '0' && token[0] <= '9'));
}

}  // namespace

int OptimizerEstimates::set(uint32_t outTuples, uint32_t outPages, uint32_t outTupleBytes,
                            uint32_t in0Tuples, uint32_t in0Pages, uint32_t in0TupleBytes,
                            uint32_t in1Tuples, uint32_t in1Pages, uint32_t in1TupleBytes,
                            double real1, double real2) {
  outputTuples = outTuples;
  outputPages = outPages;
  outputTupleBytes = outTupleBytes;
  input0Tuples = in0Tuples;
  input0Pages = in0Pages;
  input0TupleBytes = in0TupleBytes;
  input1Tuples = in1Tuples;
  input1Pages = in1Pages;
  input1TupleBytes = in1TupleBytes;
  extraReal1 = real1;
  extraReal2 = real2;
  return 0;
}

void OptimizerEstimates::scale(double factor) {
  const auto scaled = [factor](uint32_t& count) {
    const double product = static_cast<double>(count) * factor;
    // Written so that a NaN takes the first branch.
    if (!(product >= 0))
      count = 0;
    else if (product >= static_cast<double>(kScaleLimit))
      count = kScaleLimit;
    else
      count = static_cast<uint32_t>(static_cast<int64_t>(product));
  };
  scaled(outputTuples);
  scaled(outputPages);
  scaled(input0Tuples);
  scaled(input0Pages);
  scaled(input1Tuples);
  scaled(input1Pages);
}

int OptimizerEstimates::read(std::istream& in) {
  std::streambuf* b = in.rdbuf();
  OptimizerEstimates got;
  uint32_t* counts[9] = {&got.outputTuples, &got.outputPages, &got.outputTupleBytes,
                         &got.input0Tuples, &got.input0Pages, &got.input0TupleBytes,
                         &got.input1Tuples, &got.input1Pages, &got.input1TupleBytes};
  double* reals[2] = {&got.extraReal1, &got.extraReal2};
  char token[64];
  int len = 0;
  const auto refuse = [&](int position) {
    in.setstate(std::ios::failbit);
    IntError(tarvCORRUPT_ASCII_PLAN)
        << "optimizer estimate " << position << " is no "
        << (position <= 9 ? "unsigned count " : "real ") << ELoc(__FILE_NAME__, __LINE__);
    return tarvCORRUPT_ASCII_PLAN;
  };
  if (b == nullptr || !in.good()) return refuse(1);
  for (int i = 0; i < 9; ++i) {
    if (!takeNumber(*b, false, token, sizeof token, len)) return refuse(i + 1);
    uint32_t v = 0;
    const auto [end, ec] = std::from_chars(token, token + len, v);
    if (ec != std::errc() || end != token + len) return refuse(i + 1);
    *counts[i] = v;
  }
  for (int i = 0; i < 2; ++i) {
    if (!takeNumber(*b, true, token, sizeof token, len)) return refuse(10 + i);
    double v = 0;
    const auto [end, ec] = std::from_chars(token, token + len, v);
    if (ec != std::errc() || end != token + len || !std::isfinite(v)) return refuse(10 + i);
    *reals[i] = v;
  }
  *this = got;
  return 0;
}

int OptimizerEstimates::format(char* buf) const {
  const uint32_t counts[9] = {outputTuples, outputPages, outputTupleBytes,
                              input0Tuples, input0Pages, input0TupleBytes,
                              input1Tuples, input1Pages, input1TupleBytes};
  char* p = buf;
  char* const end = buf + kTextMax;
  for (uint32_t c : counts) {
    p = std::to_chars(p, end, c).ptr;
    *p++ = ' ';
  }
  p = std::to_chars(p, end, extraReal1, std::chars_format::general, 6).ptr;
  *p++ = ' ';
  p = std::to_chars(p, end, extraReal2, std::chars_format::general, 6).ptr;
  return static_cast<int>(p - buf);
}

int OptimizerEstimates::write(std::ostream& out) const {
  char buf[kTextMax];
  out.write(buf, format(buf));
  return 0;
}
