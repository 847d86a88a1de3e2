// OptimizerEstimates: the optimizer's size estimates that every plan node and
// operator carries (tuples, 8 KB pages and bytes per tuple of the result and
// of the first two inputs, and two reals), their text form in plans, and the
// rescaling once an operator's placement is known. The operators' memory
// figures are computed from them.
//
// Text form: the nine counts as unsigned decimal integers, then the two reals
// as "%g" writes them (six significant digits, so zero is "0"), one blank
// between two values, none before the first or after the last, no line end.
// Numbers are read and written in the C locale whatever the stream's.
#pragma once

#include <cstdint>
#include <iosfwd>

class OptimizerEstimates {
 public:
  // The largest count a scaled product keeps.
  static constexpr uint32_t kScaleLimit = 2147483647;
  // The longest text write produces.
  static constexpr int kTextMax = 9 * 10 + 2 * 13 + 10;

  // All eleven values zero.
  OptimizerEstimates() = default;

  // Stores the eleven values unchanged; 0.
  int set(uint32_t outTuples, uint32_t outPages, uint32_t outTupleBytes, uint32_t in0Tuples,
          uint32_t in0Pages, uint32_t in0TupleBytes, uint32_t in1Tuples, uint32_t in1Pages,
          uint32_t in1TupleBytes, double real1, double real2);

  // Each tuple and page count (not the widths, not the reals) becomes
  // count * factor truncated toward zero, computed in 64 bits: a product
  // above kScaleLimit is stored as kScaleLimit, a negative or undefined one
  // (a NaN factor) as 0.
  void scale(double factor);

  // Reads the eleven values, white space before each. 0; or internal error
  // 23 (tarvCORRUPT_ASCII_PLAN, recorded), the stream failed and the record
  // unchanged, for a value that does not parse: a missing number, a sign on
  // a count, a count above 4294967295, a real that is no finite number.
  int read(std::istream& in);
  // Writes the text form; 0.
  int write(std::ostream& out) const;
  // The text form into buf (at least kTextMax bytes); its length.
  int format(char* buf) const;

  bool operator==(const OptimizerEstimates& o) const = default;

  uint32_t outputTuples = 0;
  uint32_t outputPages = 0;
  uint32_t outputTupleBytes = 0;
  uint32_t input0Tuples = 0;
  uint32_t input0Pages = 0;
  uint32_t input0TupleBytes = 0;
  uint32_t input1Tuples = 0;
  uint32_t input1Pages = 0;
  uint32_t input1TupleBytes = 0;
  // Carried, copied and printed; no computation reads them.
  double extraReal1 = 0;
  double extraReal2 = 0;
};
