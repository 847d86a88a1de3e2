// HIST (HistAdt): the sampled histogram of an INT column. The HISTOGRAM
// aggregate offers every value to a reservoir of at most 2000 samples on
// each node; the final value collects the nodes' partial values and, when
// it is written in its stored form, merges their samples into one sample of
// at most 2000 and builds at most 200 ranges from it (MaxDiff on area). The
// ranges answer estimates of the rows holding a value, lying in an interval
// or meeting in an equi-join.
//
// Stored form, every field a 32-bit big-endian integer (R ranges, S
// samples), 16 + 12R + 4S bytes:
//
//   offset        size  field
//   0             4     R (unsigned)
//   4             4     highest_value (signed)
//   8             12R   ranges: lowest_value_included (signed),
//                       number_distinct_values, total_number_values
//   8 + 12R       4     S (unsigned)
//   12 + 12R      4S    samples (signed)
//   12 + 12R + 4S 4     tuplesInRel (unsigned)
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "base_adt.h"
#include "scalar_shape.h"

class AsciiReader;
class AsciiWriter;
class StringAdt;

// One range: its smallest sampled value (also its lower bound), the
// distinct sampled values in it and the rows they stand for.
struct HistEntry {
  int32_t lowest_value_included;
  uint32_t number_distinct_values;
  uint32_t total_number_values;
};

// One sample.
struct HistCollection {
  int32_t value;
};

// A distinct value and the rows it stands for; also one pair of the
// expanded list the estimates work on.
struct HistFrequency {
  int32_t value;
  uint32_t frequency;
};

// A debugging aid: each sample on standard output as "sample i is v".
void print_samples(const HistCollection* samples, unsigned count);

// The draws of sampling and merging: the foundation's generator (lrand48's
// sequence, 0 to 2^31 - 1) unless a test replaced it.
namespace hist_random {
using Source = int32_t (*)();
int32_t draw();
// Null puts the foundation's generator back. Not for use while other
// threads sample.
void setSource(Source s);
}  // namespace hist_random

class HistAdt : public baseAdt {
 public:
  static constexpr AdtInfo::_AttrType kTypeId = AdtInfo::_HistAdt;
  static constexpr const char* kSuffix = "Hist";
  static constexpr uint32_t kMaxSamples = 2000;
  static constexpr uint32_t kMaxRanges = 200;
  static constexpr uint32_t kMaxStandin = 2000;

  HistAdt() = default;
  ~HistAdt() override;

  uint32_t nrValidRanges() const { return static_cast<uint32_t>(ranges.size()); }
  int32_t highestValue() const { return highest_value; }
  const std::vector<HistEntry>& rangeList() const { return ranges; }
  uint32_t nrSamples() const { return static_cast<uint32_t>(samples.size()); }
  const std::vector<HistCollection>& sampleList() const { return samples; }
  uint32_t tuples() const { return tuplesInRel; }
  uint32_t collectionSize() const { return static_cast<uint32_t>(collection.size()); }
  // For tests and loaders that build a histogram by its parts.
  void setRanges(std::vector<HistEntry> r, int32_t highest, uint32_t tuples);

  // An empty sample with room for 2000.
  int startSampling();
  // One reservoir step: the first 2000 values are kept in order; after
  // them the n-th value replaces sample r = draw() mod n when r < 2000.
  int addSample(const int* v);
  // n of the samples chosen at random (Vitter's method A), in their
  // stored order, into out. n above the number of samples is refused.
  int getRandomSamples(uint32_t n, HistCollection* out);
  // This value's sample becomes a merged sample of the n values, at most
  // 2000, each value's share proportional to its tuples in expectation. A
  // value holding fewer samples than its share (one read from a form not
  // built by sampling) refuses the merge with adtFAILURE, this value as it
  // was.
  int mergeSamples(int n, HistAdt* const* values);
  // Links a copy of this value (through its stored form) at the front of
  // target's collection.
  int addHist(HistAdt& target);
  // The samples sorted in place and counted: one pair per distinct value in
  // ascending order, its run scaled by tuplesInRel / nr_samples.
  int samplesToFrequencies(std::vector<HistFrequency>& list);
  // The ranges from the samples (which are released).
  int samplesToHistogram();
  // The ranges spread into (value, frequency) pairs. A histogram whose
  // pairs would be more than 2000 (possible only for one read from a form
  // not built here) is refused with adtFAILURE.
  int produceStandin(std::vector<HistFrequency>& list) const;

  // Estimates over the expanded list.
  int estimatedNumber(int32_t value, uint32_t& count) const;
  int estimatedRange(int32_t high, int32_t low, uint32_t& count) const;
  int estimatedJoinSelectivity(const HistAdt& other, double& selectivity, double& size) const;
  // The value's text form in the string scheme into result.
  int showString(StringAdt* result);

  AdtInfo::AttrType myType() const override { return AdtInfo::AttrType(kTypeId); }
  uint32_t instanceSize() const override { return baseInstanceSize(); }
  baseAdt* dupBaseType() override;
  int adtAsciiToMem(AsciiReader& r) override;
  // The value as it stands: collected partials are not merged.
  int adtMemToAscii(AsciiWriter& w, const char* text = nullptr) override;
  // Merge collected partials first (so estDbSize may fail), then write.
  int memToDb() override;
  int memToDb(char* buf, int& len) override;
  // The stored form is checked against len before anything is allocated;
  // a form that does not fit is adtCORRUPT_ADT_DATA, the value unchanged.
  // len becomes the bytes read.
  int dbToMem(const char* bytes, int& len, bool share) override;
  // A little-endian sender's form has no defined reading: refused with
  // adtNOT_IMPLEMENTED.
  int deLinearize(uint16_t littleEndianSender, const char* bytes, int& len, bool share) override;
  int print(const char* label) override;
  // The length of the stored form at bytes, from its R and S;
  // adtCORRUPT_ADT_DATA when either lies beyond len.
  int estSize(const char* bytes, int len, int& size) override;
  // Merges collected partials (building the ranges), then 16 + 12R + 4S.
  int estDbSize(int& size) override;
  // "A Histogram".
  int memToPGStr(char* buf, int32_t len, bool flag) override;
  int memToTVStr(char* buf, int32_t len, coord_cl* coords, bool flag) override;

  // A histogram is in no relation to anything, itself included.
  bool equal(const baseAdt&) const override { return false; }
  bool lessThan(const baseAdt&) const override { return false; }
  bool notEqual(const baseAdt&) const override { return false; }
  bool lessOrEqual(const baseAdt&) const override { return false; }
  bool greaterThan(const baseAdt&) const override { return false; }
  bool greaterOrEqual(const baseAdt&) const override { return false; }
  bool overlap(const baseAdt&) const override { return false; }

  // The HISTOGRAM collapse step, ESTIMATE, SHOWSTRING and GETINTERNALSIZE.
  int invoke(UdfInput& in, baseAdt* result, UdfServices& services) override;

 private:
  // The collected partials merged and summarised (Algorithms of the
  // writer): nothing when none are collected.
  int summariseCollected();
  void writeStored(char* buf) const;
  int storedSize() const;

  uint32_t tuplesInRel = 0;
  int32_t highest_value = 0;
  std::vector<HistEntry> ranges;
  std::vector<HistCollection> samples;
  // Most recently linked last.
  std::vector<std::unique_ptr<HistAdt>> collection;
};
