// HIST: sampling, merging, the ranges, the expanded list and the forms.
#include "hist_adt.h"

#include <algorithm>
#include <cstdio>
#include <new>

#include "ascii_reader.h"
#include "ascii_writer.h"
#include "w_endian.h"
#include "w_random.h"

namespace hist_random {
namespace {
// The default source. A test or another caller swaps it through setSource, and foundation stays
// reachable because a null argument there puts it back.
int32_t foundation() { return random_generator::generator.lrand(); }
// One pointer for the whole program: a replaced source changes the draws of all HIST values, in
// addSample as well as in choosePositions, until it is set again.
Source source = foundation;
}  // namespace
int32_t draw() { return source(); }
void setSource(Source s) { source = s != nullptr ? s : foundation; }
}  // namespace hist_random

namespace {

// Runs f, which may grow containers; running out of memory is answered as
// the type's failure, recorded.
template <typename F>
int allocating(F&& f) {
  // Only std::bad_alloc is turned into a return code; another exception from f passes through.
  // Code that grows a vector outside this wrapper must therefore have reserved the room
  // beforehand.
  try {
    f();
    return 0;
  } catch (const std::bad_alloc&) {
    return ADT_SAVE_ERROR(adtFAILURE);
  }
}

// A candidate range bound.
struct HistBound {
  // The lowest value of a would-be range, which is one of the distinct sampled values.
  int32_t value;
  // How far area differs from that of the next lower value, without sign. samplesToHistogram keeps
  // the bounds with the largest deltas.
  int32_t delta;
  // The value's frequency times its distance to the next higher distinct value.
  uint32_t area;
};

// A uniform draw in [0, 1), in double precision.
double uniformDraw() {
  // The cast to unsigned comes first so that a negative draw still leaves a non-negative
  // remainder. The largest result is 268435454 / 268435455, just below 1.
  return static_cast<double>(static_cast<uint32_t>(hist_random::draw()) % 268435455u) / 268435455.0;
}

// Vitter's sequential method A: choose n of N positions in order, handing
// each chosen position to take. Every position is below N.
template <typename Take>
void choosePositions(uint64_t N, uint64_t n, Take&& take) {
  // Needs n <= N, or the unsigned difference wraps. top counts the positions that may still be
  // passed over, remaining those not yet looked at; both are kept in double because they feed the
  // quotient.
  double top = static_cast<double>(N - n);
  double remaining = static_cast<double>(N);
  uint64_t p = 0;
  while (n > 1) {
    const double v = uniformDraw();
    uint64_t s = 0;
    double quot = top / remaining;
    // quot is the chance that at least s + 1 positions are skipped before the next choice. It
    // falls to 0 once top does, which ends the loop before too few positions are left. With N = 5,
    // n = 2 and v = 0.5: quot starts at 3/5, passes 0.5, becomes 0.6 * 2/4 = 0.3 and stops with s
    // = 1, so position 1 is taken.
    while (quot > v) {
      ++s;
      top -= 1;
      remaining -= 1;
      quot = quot * top / remaining;
    }
    p += s;
    take(p);
    // The chosen position is used up, so the next search starts behind it; positions therefore
    // come out ascending and without repeats.
    ++p;
    remaining -= 1;
    --n;
  }
  // The last choice needs no skipping loop: it is uniform over what is left. In the example above
  // p = 2 and remaining = 3, so one of the positions 2, 3 and 4 is taken. With n = 0 nothing is
  // drawn.
  if (n == 1) {
    const uint64_t span = static_cast<uint64_t>(remaining + 0.5);
    const uint64_t s = span == 0 ? 0 : static_cast<uint32_t>(hist_random::draw()) % span;
    take(p + s);
  }
}

}  // namespace

void print_samples(const HistCollection* samples, unsigned count) {
  for (unsigned i = 0; i < count; ++i) std::printf("sample %u is %d\n", i, samples[i].value);
}

HistAdt::~HistAdt() = default;

// Stores the parts as given, without checking them. produceStandin expects the ranges in ascending
// order of lowest value and highest to be no lower than the last of them. The samples are left
// alone.
void HistAdt::setRanges(std::vector<HistEntry> r, int32_t highest, uint32_t tuples) {
  ranges = std::move(r);
  highest_value = highest;
  tuplesInRel = tuples;
}

baseAdt* HistAdt::dupBaseType() { return newValue<HistAdt>(); }

int HistAdt::startSampling() {
  return allocating([&] {
    // Reserved in a fresh vector and then moved in, so the old samples survive a failed allocation
    // and addSample finds its full capacity ready.
    std::vector<HistCollection> fresh;
    fresh.reserve(kMaxSamples);
    samples = std::move(fresh);
  });
}

// Keeps a reservoir: the first kMaxSamples values go straight in, and each later one may replace a
// sample, so memory stays bounded however many values arrive.
int HistAdt::addSample(const int* v) {
  // A value that was read, copied or merged may hold samples without spare capacity. Reserving
  // here keeps the push_back below, which is outside allocating, from having to grow the vector.
  if (samples.capacity() < kMaxSamples && samples.size() < kMaxSamples)
    if (int rc = allocating([&] { samples.reserve(kMaxSamples); })) return rc;
  // Saturated: a count at its maximum (4 billion values, or a form read
  // with it) stays there rather than wrapping to a zero divisor.
  const uint32_t n = tuplesInRel == UINT32_MAX ? UINT32_MAX : tuplesInRel + 1;
  if (samples.size() < kMaxSamples) {
    samples.push_back(HistCollection{*v});
  } else {
    // r is spread over all n values seen so far, so the new value enters with a chance of
    // kMaxSamples / n and the slot it takes is itself random. The unsigned cast keeps the index
    // from going negative.
    const uint32_t r = static_cast<uint32_t>(hist_random::draw()) % n;
    if (r < kMaxSamples) samples[r].value = *v;
  }
  // Set last, so a failed reservation above leaves the count matching the samples.
  tuplesInRel = n;
  return 0;
}

// Copies n different samples to out, in the order they stand here. out must have room for n
// entries; asking for more than are held is refused before a draw is made.
int HistAdt::getRandomSamples(uint32_t n, HistCollection* out) {
  const uint64_t N = samples.size();
  if (n > N) return ADT_SAVE_ERROR(adtFAILURE);
  uint32_t i = 0;
  choosePositions(N, n, [&](uint64_t p) {
    if (p < N) out[i++] = samples[p];
  });
  // Every chosen position lies below N (the method never passes it).
  if (i != n) return ADT_SAVE_ERROR(adtTARV_INTERNAL_ERR);
  return 0;
}

// Draws positions over all the partials' tuples laid end to end, counts how many fall to each
// partial, then takes that many random samples from it. A partial over many tuples thus weighs
// more than one over few, even when both hold equally many samples. This value changes only at the
// end, so a failure leaves it as it was.
int HistAdt::mergeSamples(int n, HistAdt* const* values) {
  if (n < 0 || (n > 0 && values == nullptr)) return ADT_SAVE_ERROR(adtFAILURE);
  std::vector<uint64_t> cumulative;
  std::vector<uint32_t> picked;
  if (int rc = allocating([&] {
        cumulative.resize(static_cast<size_t>(n));
        picked.resize(static_cast<size_t>(n));
      }))
    return rc;
  // In 64 bits: the partials' counts may sum past 32.
  uint64_t total = 0;
  for (int i = 0; i < n; ++i) {
    total += values[i]->tuplesInRel;
    // Running totals mark where each partial's tuples end. Counts of 10 and 30 give 10 and 40:
    // position 9 belongs to the first partial, position 10 to the second.
    cumulative[i] = total;
  }
  const uint64_t k = std::min<uint64_t>(total, kMaxSamples);
  size_t at = 0;
  uint64_t chosen = 0;
  // One forward pass over cumulative is enough because the positions arrive ascending. A partial
  // with no tuples repeats the total before it and is stepped over.
  choosePositions(total, k, [&](uint64_t p) {
    while (at < cumulative.size() && p >= cumulative[at]) ++at;
    if (at < cumulative.size()) ++picked[at], ++chosen;
  });
  // Every chosen position lies below the total (the method never passes it).
  if (chosen != k) return ADT_SAVE_ERROR(adtTARV_INTERNAL_ERR);
  // A partial must hold at least as many samples as its share. This is checked for all of them
  // before anything is copied.
  for (int i = 0; i < n; ++i)
    if (picked[i] > values[i]->samples.size()) return ADT_SAVE_ERROR(adtFAILURE);
  std::vector<HistCollection> merged;
  if (int rc = allocating([&] { merged.resize(k); })) return rc;
  size_t next = 0;
  for (int i = 0; i < n; ++i) {
    // Each partial writes behind the one before; the picked counts add up to k, the size of
    // merged.
    if (int rc = values[i]->getRandomSamples(picked[i], merged.data() + next)) return ADT_TRACE(rc);
    next += picked[i];
  }
  samples = std::move(merged);
  tuplesInRel = total > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(total);
  return 0;
}

// Links a copy of this value into target, which owns it from then on; this value can change or go
// away afterwards. The copies wait in target's collection until summariseCollected merges them.
int HistAdt::addHist(HistAdt& target) {
  std::unique_ptr<HistAdt> copied(new (std::nothrow) HistAdt);
  if (copied == nullptr) return ADT_SAVE_ERROR(adtFAILURE);
  if (int rc = copied->copy(*this)) return ADT_TRACE(rc);
  return allocating([&] { target.collection.push_back(std::move(copied)); });
}

// Sorts the samples in place, so their order changes for later readers, and gives one entry per
// distinct value, ascending. Each run's length is scaled up from the sample to the relation:
// samples 3, 3, 7, 9 of 100 tuples have a scale of 25 and give (3, 50), (7, 25), (9, 25).
int HistAdt::samplesToFrequencies(std::vector<HistFrequency>& list) {
  std::sort(samples.begin(), samples.end(),
            [](const HistCollection& a, const HistCollection& b) { return a.value < b.value; });
  list.clear();
  // There are at most as many distinct values as samples, so the push_back in the loop below never
  // has to allocate.
  if (int rc = allocating([&] { list.reserve(samples.size()); })) return rc;
  const double scale = samples.empty()
                           ? 0.0
                           : static_cast<double>(tuplesInRel) / static_cast<double>(samples.size());
  for (size_t i = 0; i < samples.size();) {
    size_t j = i + 1;
    while (j < samples.size() && samples[j].value == samples[i].value) ++j;
    const double f = static_cast<double>(j - i) * scale;
    // At most tuplesInRel but for the last bit of rounding.
    const uint32_t freq = f >= 4294967295.0 ? UINT32_MAX : static_cast<uint32_t>(f);
    list.push_back(HistFrequency{samples[i].value, freq});
    i = j;
  }
  return 0;
}

// Turns the samples into at most kMaxRanges ranges and empties them. Without samples the ranges
// are emptied too.
int HistAdt::samplesToHistogram() {
  if (samples.empty()) {
    ranges.clear();
    samples = {};
    return 0;
  }
  std::vector<HistFrequency> freq;
  if (int rc = samplesToFrequencies(freq)) return ADT_TRACE(rc);
  samples = {};
  const size_t m = freq.size();
  // The list is ascending, so its last value is the highest sampled. It must be kept apart because
  // a range records only its lowest value.
  highest_value = freq.back().value;
  std::vector<HistEntry> built;
  if (int rc = allocating([&] { built.resize(std::min<size_t>(m, kMaxRanges)); })) return rc;
  // With few enough distinct values each gets a range of its own, so no grouping is needed.
  if (m <= kMaxRanges) {
    for (size_t j = 0; j < m; ++j) built[j] = HistEntry{freq[j].value, 1, freq[j].frequency};
    ranges = std::move(built);
    return 0;
  }
  // MaxDiff(V, A): the bounds go where the area (frequency times spread)
  // changes most; the smallest value always starts the first range.
  std::vector<HistBound> bounds;
  if (int rc = allocating([&] { bounds.resize(m); })) return rc;
  for (size_t j = 0; j < m; ++j) {
    // Subtracting as unsigned gives the right distance where a signed difference could overflow:
    // from -2 to 3 is 5. The highest value has no successor and counts a spread of 1.
    const uint32_t spread =
        j + 1 < m ? static_cast<uint32_t>(freq[j + 1].value) - static_cast<uint32_t>(freq[j].value)
                  : 1u;
    bounds[j].value = freq[j].value;
    bounds[j].area = freq[j].frequency * spread;
    if (j == 0) {
      // The largest possible delta, so the sort below cannot drop the smallest value; without it
      // the lowest values would belong to no range.
      bounds[j].delta = INT32_MAX;
    } else {
      // For values 10, 20, 25 with frequency 5 each, the areas are 50, 25 and 5, and the deltas
      // after the first are 25 and 20. With room for two ranges the bounds would be 10 and 20.
      const int32_t d = static_cast<int32_t>(bounds[j].area - bounds[j - 1].area);
      // |INT32_MIN| has no 32-bit value: it stays the smallest delta.
      bounds[j].delta = d >= 0 || d == INT32_MIN ? d : -d;
    }
  }
  // Stable, so equal deltas keep ascending values and the first bound stays
  // first whatever its neighbours.
  std::stable_sort(bounds.begin(), bounds.end(),
                   [](const HistBound& a, const HistBound& b) { return a.delta > b.delta; });
  // The chosen bounds go back into value order, which the filling loop and produceStandin depend
  // on.
  std::sort(bounds.begin(), bounds.begin() + kMaxRanges,
            [](const HistBound& a, const HistBound& b) { return a.value < b.value; });
  size_t e = m;
  // Fills the ranges from the highest down; e is the number of distinct values not yet placed.
  // Continuing the example, bound 20 takes 25 and 20 and becomes {20, 2, 10}, then bound 10 takes
  // the rest as {10, 1, 5}.
  for (size_t r = kMaxRanges; r-- > 0;) {
    HistEntry range{bounds[r].value, 0, 0};
    while (e > 0 && freq[e - 1].value >= bounds[r].value) {
      --e;
      ++range.number_distinct_values;
      range.total_number_values += freq[e].frequency;
      range.lowest_value_included = freq[e].value;
    }
    built[r] = range;
  }
  ranges = std::move(built);
  return 0;
}

// Expands the ranges into an approximate list of values and frequencies, spacing each range's
// distinct values evenly and sharing its total equally among them.
int HistAdt::produceStandin(std::vector<HistFrequency>& list) const {
  list.clear();
  // Summed in 64 bits and checked before reserving, because the distinct counts may come from a
  // stored form or text and can be arbitrarily large.
  uint64_t pairs = 0;
  for (size_t j = 0; j < ranges.size(); ++j) {
    const uint32_t d = ranges[j].number_distinct_values;
    pairs += j + 1 == ranges.size() && d <= 1 ? 1 : d;
  }
  if (pairs > kMaxStandin) return ADT_SAVE_ERROR(adtFAILURE);
  // The count matches what the loops below add, so their push_back calls, outside allocating, stay
  // within the reserved room.
  if (int rc = allocating([&] { list.reserve(pairs); })) return rc;
  // Unsigned 32-bit arithmetic throughout: differences and products wrap.
  for (size_t j = 0; j < ranges.size(); ++j) {
    const HistEntry& r = ranges[j];
    const uint32_t d = r.number_distinct_values;
    const uint32_t low = static_cast<uint32_t>(r.lowest_value_included);
    if (j + 1 < ranges.size()) {
      // Dividing by d keeps the values short of the next range's lowest: low 10, next low 20, two
      // distinct values and a total of 10 give (10, 5) and (15, 5). A range with d = 0 adds
      // nothing and never reaches the division.
      const uint32_t span = static_cast<uint32_t>(ranges[j + 1].lowest_value_included) - low;
      for (uint32_t k = 0; k < d; ++k)
        list.push_back(
            HistFrequency{static_cast<int32_t>(low + (k * span) / d), r.total_number_values / d});
    } else if (d <= 1) {
      list.push_back(HistFrequency{r.lowest_value_included, 1});
    } else {
      // The last range divides by d - 1 instead, so its final value lands on highest_value: low
      // 20, highest 25 and d = 2 give 20 and 25. The branch above keeps that divisor from being
      // zero.
      const uint32_t span = static_cast<uint32_t>(highest_value) - low;
      for (uint32_t k = 0; k < d; ++k)
        list.push_back(HistFrequency{static_cast<int32_t>(low + (k * span) / (d - 1)),
                                     r.total_number_values / d});
    }
  }
  return 0;
}

// Folds the partials linked by addHist into this value and builds its ranges. A second call finds
// the collection empty and does nothing, so the sizing and writing methods may each call it.
int HistAdt::summariseCollected() {
  if (collection.empty()) return 0;
  // Most recently linked first.
  std::vector<HistAdt*> values;
  if (int rc = allocating([&] {
        for (auto it = collection.rbegin(); it != collection.rend(); ++it)
          values.push_back(it->get());
      }))
    return rc;
  if (int rc = mergeSamples(static_cast<int>(values.size()), values.data())) return ADT_TRACE(rc);
  // Cleared only after the merge, since values points into the collection; if the merge fails, the
  // partials are still there.
  collection.clear();
  if (int rc = samplesToHistogram()) return ADT_TRACE(rc);
  return 0;
}

// Four 4-byte fields (range count, highest value, sample count, tuple count), 12 bytes a range and
// 4 a sample: 2 ranges and 3 samples take 16 + 24 + 12 = 52 bytes.
int HistAdt::storedSize() const {
  return static_cast<int>(16 + 12 * ranges.size() + 4 * samples.size());
}

// buf must hold storedSize() bytes. The sample count follows the ranges, so its place depends on
// their number: with 2 ranges it is at byte 32. dbToMem and estSize rely on this layout.
void HistAdt::writeStored(char* buf) const {
  char* p = buf;
  w_be::store<uint32_t>(p, static_cast<uint32_t>(ranges.size()));
  w_be::store<int32_t>(p + 4, highest_value);
  p += 8;
  for (const HistEntry& r : ranges) {
    w_be::store<int32_t>(p, r.lowest_value_included);
    w_be::store<uint32_t>(p + 4, r.number_distinct_values);
    w_be::store<uint32_t>(p + 8, r.total_number_values);
    p += 12;
  }
  w_be::store<uint32_t>(p, static_cast<uint32_t>(samples.size()));
  p += 4;
  for (const HistCollection& s : samples) {
    w_be::store<int32_t>(p, s.value);
    p += 4;
  }
  w_be::store<uint32_t>(p, tuplesInRel);
}

// Not a mere query: it first merges the collected partials, because they change how many ranges
// and samples there are to store.
int HistAdt::estDbSize(int& size) {
  if (int rc = summariseCollected()) return ADT_TRACE(rc);
  size = storedSize();
  return 0;
}

int HistAdt::memToDb() {
  int size = 0;
  if (int rc = estDbSize(size)) return ADT_TRACE(rc);
  allocate(static_cast<uint32_t>(size));
  writeStored(_data);
  return 0;
}

// len is only an output here. The caller must provide the size that estDbSize reports; that call
// has already merged the partials, so the size is the same now.
int HistAdt::memToDb(char* buf, int& len) {
  if (int rc = estDbSize(len)) return ADT_TRACE(rc);
  writeStored(buf);
  return 0;
}

int HistAdt::dbToMem(const char* bytes, int& len, bool) {
  // Every count is checked against the bytes given before it sizes
  // anything: R ranges and S samples need 16 + 12R + 4S bytes.
  if (bytes == nullptr || len < 16) return ADT_SAVE_ERROR(adtCORRUPT_ADT_DATA);
  const uint64_t have = static_cast<uint64_t>(len);
  const uint64_t R = w_be::load<uint32_t>(bytes);
  // Also ensures that the sample count, which sits behind the R ranges, can be read. The sums are
  // in 64 bits, so a huge count cannot wrap and pass.
  if (16 + 12 * R > have) return ADT_SAVE_ERROR(adtCORRUPT_ADT_DATA);
  const uint64_t S = w_be::load<uint32_t>(bytes + 8 + 12 * R);
  const uint64_t need = 16 + 12 * R + 4 * S;
  if (need > have) return ADT_SAVE_ERROR(adtCORRUPT_ADT_DATA);
  // Filled on the side and moved in at the end, so a failed read leaves this value unchanged.
  std::vector<HistEntry> r;
  std::vector<HistCollection> s;
  if (int rc = allocating([&] {
        r.resize(R);
        s.resize(S);
      }))
    return rc;
  const char* p = bytes + 8;
  for (HistEntry& e : r) {
    e.lowest_value_included = w_be::load<int32_t>(p);
    e.number_distinct_values = w_be::load<uint32_t>(p + 4);
    e.total_number_values = w_be::load<uint32_t>(p + 8);
    p += 12;
  }
  // Steps over the sample count, read above.
  p += 4;
  for (HistCollection& e : s) {
    e.value = w_be::load<int32_t>(p);
    p += 4;
  }
  highest_value = w_be::load<int32_t>(bytes + 4);
  tuplesInRel = w_be::load<uint32_t>(p);
  ranges = std::move(r);
  samples = std::move(s);
  // Partials collected earlier must go, or the next summariseCollected would replace the samples
  // and ranges just read with theirs.
  collection.clear();
  // Bytes beyond the form are allowed; len tells the caller how many were used.
  len = static_cast<int>(need);
  return 0;
}

// Only the big-endian form is read. A little-endian sender is refused before its bytes are looked
// at.
int HistAdt::deLinearize(uint16_t littleEndianSender, const char* bytes, int& len, bool share) {
  if (littleEndianSender != 0) return ADT_SAVE_ERROR(adtNOT_IMPLEMENTED);
  if (int rc = dbToMem(bytes, len, share)) return ADT_TRACE(rc);
  return 0;
}

// Works out the full stored size from the two counts alone, so bytes needs to reach only through
// the sample count, 12 + 12R bytes; the size returned may be larger than len.
int HistAdt::estSize(const char* bytes, int len, int& size) {
  const uint64_t avail = len > 0 ? static_cast<uint64_t>(len) : 0;
  if (bytes == nullptr || avail < 4) return ADT_SAVE_ERROR(adtCORRUPT_ADT_DATA);
  const uint64_t R = w_be::load<uint32_t>(bytes);
  if (12 + 12 * R > avail) return ADT_SAVE_ERROR(adtCORRUPT_ADT_DATA);
  const uint64_t S = w_be::load<uint32_t>(bytes + 8 + 12 * R);
  const uint64_t n = 16 + 12 * R + 4 * S;
  if (n > INT32_MAX) return ADT_SAVE_ERROR(adtCORRUPT_ADT_DATA);
  size = static_cast<int>(n);
  return 0;
}

// Writes the parts in the order adtAsciiToMem reads them, so the two must change together.
// Partials still in the collection are not merged here and do not appear in the text.
int HistAdt::adtMemToAscii(AsciiWriter& w, const char*) {
  TextBracket bracket(w, kSuffix);
  if (int rc = w.write_open_list_delimiter()) return ADT_TRACE(rc);
  if (int rc = w.write_integer(static_cast<int>(ranges.size()))) return ADT_TRACE(rc);
  if (int rc = w.write_dissimilar_elem_separator()) return ADT_TRACE(rc);
  if (int rc = w.write_integer(highest_value)) return ADT_TRACE(rc);
  if (int rc = w.write_dissimilar_elem_separator()) return ADT_TRACE(rc);
  if (int rc = w.write_embedded_open_list_delimiter()) return ADT_TRACE(rc);
  for (const HistEntry& r : ranges) {
    if (int rc = w.write_embedded_open_list_delimiter()) return ADT_TRACE(rc);
    if (int rc = w.write_integer(r.lowest_value_included)) return ADT_TRACE(rc);
    w.put_char(' ');
    // The unsigned counts go out as int, so one above INT32_MAX appears negative: 4294967295 is
    // written as -1, and the reader's cast turns it back.
    if (int rc = w.write_integer(static_cast<int>(r.number_distinct_values))) return ADT_TRACE(rc);
    w.put_char(' ');
    if (int rc = w.write_integer(static_cast<int>(r.total_number_values))) return ADT_TRACE(rc);
    if (int rc = w.write_embedded_close_list_delimiter()) return ADT_TRACE(rc);
  }
  if (int rc = w.write_embedded_close_list_delimiter()) return ADT_TRACE(rc);
  if (int rc = w.write_dissimilar_elem_separator()) return ADT_TRACE(rc);
  if (int rc = w.write_integer(static_cast<int>(samples.size()))) return ADT_TRACE(rc);
  if (int rc = w.write_dissimilar_elem_separator()) return ADT_TRACE(rc);
  if (int rc = w.write_embedded_open_list_delimiter()) return ADT_TRACE(rc);
  for (const HistCollection& s : samples) {
    if (int rc = w.write_integer(s.value)) return ADT_TRACE(rc);
    w.put_char(' ');
  }
  if (int rc = w.write_embedded_close_list_delimiter()) return ADT_TRACE(rc);
  if (int rc = w.write_dissimilar_elem_separator()) return ADT_TRACE(rc);
  if (int rc = w.write_integer(static_cast<int>(tuplesInRel))) return ADT_TRACE(rc);
  return w.write_close_list_delimiter();
}

int HistAdt::adtAsciiToMem(AsciiReader& r) {
  TextBracket bracket(r, kSuffix);
  // Read into these and kept only when the whole text reads: a failed read
  // leaves the value as it was. A count allocates nothing by itself; the
  // entries are added as their text arrives.
  std::vector<HistEntry> rs;
  std::vector<HistCollection> ss;
  int nr = 0, highest = 0, ns = 0, tuples = 0;
  if (int rc = r.read_open_list_delimiter()) return ADT_TRACE(rc);
  if (int rc = r.read_integer(nr, AsciiStream::none, false)) return ADT_TRACE(rc);
  // Unlike the counts inside a range, a negative number of ranges is refused, and so is a negative
  // number of samples below.
  if (nr < 0) return ADT_SAVE_ERROR(adtFAILURE);
  if (int rc = r.read_dissimilar_elem_separator()) return ADT_TRACE(rc);
  if (int rc = r.read_integer(highest, AsciiStream::none, false)) return ADT_TRACE(rc);
  if (int rc = r.read_dissimilar_elem_separator()) return ADT_TRACE(rc);
  if (int rc = r.read_embedded_open_list_delimiter()) return ADT_TRACE(rc);
  for (int i = 0; i < nr; ++i) {
    int low = 0, distinct = 0, total = 0;
    if (int rc = r.skip_spaces()) return ADT_TRACE(rc);
    if (int rc = r.read_embedded_open_list_delimiter()) return ADT_TRACE(rc);
    if (int rc = r.read_integer(low, AsciiStream::none, false)) return ADT_TRACE(rc);
    if (int rc = r.read_integer(distinct, AsciiStream::none, false)) return ADT_TRACE(rc);
    if (int rc = r.read_integer(total, AsciiStream::none, false)) return ADT_TRACE(rc);
    if (int rc = r.read_embedded_close_list_delimiter()) return ADT_TRACE(rc);
    const HistEntry e{low, static_cast<uint32_t>(distinct), static_cast<uint32_t>(total)};
    if (int rc = allocating([&] { rs.push_back(e); })) return rc;
  }
  if (int rc = r.read_embedded_close_list_delimiter()) return ADT_TRACE(rc);
  if (int rc = r.read_dissimilar_elem_separator()) return ADT_TRACE(rc);
  if (int rc = r.read_integer(ns, AsciiStream::none, false)) return ADT_TRACE(rc);
  if (ns < 0) return ADT_SAVE_ERROR(adtFAILURE);
  if (int rc = r.read_dissimilar_elem_separator()) return ADT_TRACE(rc);
  if (int rc = r.read_embedded_open_list_delimiter()) return ADT_TRACE(rc);
  for (int i = 0; i < ns; ++i) {
    int v = 0;
    if (int rc = r.read_integer(v, AsciiStream::none, false)) return ADT_TRACE(rc);
    if (int rc = allocating([&] { ss.push_back(HistCollection{v}); })) return rc;
  }
  if (int rc = r.read_embedded_close_list_delimiter()) return ADT_TRACE(rc);
  if (int rc = r.read_dissimilar_elem_separator()) return ADT_TRACE(rc);
  if (int rc = r.read_integer(tuples, AsciiStream::none, false)) return ADT_TRACE(rc);
  if (int rc = r.read_close_list_delimiter()) return ADT_TRACE(rc);
  // From here nothing can fail, so the parts are replaced together. The collection is dropped as
  // in dbToMem.
  ranges = std::move(rs);
  samples = std::move(ss);
  highest_value = highest;
  tuplesInRel = static_cast<uint32_t>(tuples);
  collection.clear();
  return 0;
}

int HistAdt::print(const char* label) {
  std::printf("%s : ", label != nullptr ? label : "");
  for (size_t j = 0; j < ranges.size(); ++j)
    std::printf("%s%d %u %u", j == 0 ? "" : ", ", ranges[j].lowest_value_included,
                ranges[j].number_distinct_values, ranges[j].total_number_values);
  if (!ranges.empty()) std::printf("\n");
  return 0;
}

// The display string is the same whatever the value holds; its length, 11, is passed without the
// terminator.
int HistAdt::memToPGStr(char* buf, int32_t len, bool) {
  static constexpr char kText[] = "A Histogram";
  return putDisplayString(buf, len, kText, sizeof kText - 1);
}

int HistAdt::memToTVStr(char* buf, int32_t len, coord_cl*, bool flag) {
  if (int rc = memToPGStr(buf, len, flag)) return ADT_TRACE(rc);
  return 0;
}
