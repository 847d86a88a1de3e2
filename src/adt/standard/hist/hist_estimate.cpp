// HIST: the estimates over the expanded list, SHOWSTRING and the calls the
// registry hands a HIST value.
#include <sstream>
#include <string>

#include "ascii_writer.h"
#include "hist_adt.h"
#include "integer_adt.h"
#include "string_adt.h"

// Expands the ranges into pairs, then binary-searches for the first pair whose value is not below
// the one asked for, which relies on the list ascending by value. A value that is not in the list
// counts 0.
int HistAdt::estimatedNumber(int32_t value, uint32_t& count) const {
  std::vector<HistFrequency> list;
  if (int rc = produceStandin(list)) return ADT_TRACE(rc);
  count = 0;
  // Without this return, size() - 1 would wrap around and the search would index an empty list.
  if (list.empty()) return 0;
  size_t lo = 0, hi = list.size() - 1;
  while (lo < hi) {
    const size_t mid = (lo + hi) / 2;
    if (list[mid].value < value)
      lo = mid + 1;
    else
      hi = mid;
  }
  // The search stops on the last pair even when every value is smaller, so equality must still be
  // tested: among 1, 5, 9, asking for 6 ends on 9 and leaves count at 0.
  if (list[lo].value == value) count = list[lo].frequency;
  return 0;
}

// The upper bound comes first in the parameter list. Both bounds are inclusive, and low above high
// gives 0.
int HistAdt::estimatedRange(int32_t high, int32_t low, uint32_t& count) const {
  std::vector<HistFrequency> list;
  if (int rc = produceStandin(list)) return ADT_TRACE(rc);
  uint32_t sum = 0;
  for (const HistFrequency& f : list)
    if (f.value >= low && f.value <= high) sum += f.frequency;
  count = sum;
  return 0;
}

// Walks both lists in step; i never moves back, so both must ascend by value. Pairs (1,2), (3,4)
// against (3,5), (4,1) meet only at 3, giving size 4 * 5 = 20; with 10 tuples on each side the
// selectivity is 0.2.
int HistAdt::estimatedJoinSelectivity(const HistAdt& other, double& selectivity,
                                      double& size) const {
  std::vector<HistFrequency> a, b;
  if (int rc = produceStandin(a)) return ADT_TRACE(rc);
  if (int rc = other.produceStandin(b)) return ADT_TRACE(rc);
  double total = 0;
  size_t i = 0;
  for (const HistFrequency& x : a) {
    while (i < b.size() && b[i].value < x.value) ++i;
    // The product kept to its low 32 bits, as the counts are.
    if (i < b.size() && b[i].value == x.value)
      total += static_cast<uint32_t>(x.frequency * b[i].frequency);
  }
  size = total;
  selectivity = total / static_cast<double>(tuplesInRel) / static_cast<double>(other.tuplesInRel);
  return 0;
}

int HistAdt::showString(StringAdt* result) {
  if (result == nullptr) return ADT_SAVE_ERROR(adtFAILURE);
  // The text grows as it is written: 200 ranges of ten-digit numbers do not
  // fit any fixed buffer worth reserving.
  std::ostringstream out;
  int rc;
  {
    // The block ends the writer's life before the text is taken from out.
    AsciiWriter w(out);
    rc = memToAscii(w);
    w.close();
  }
  if (rc != 0) return ADT_TRACE(rc);
  const std::string text = out.str();
  result->setStrVal(text.c_str());
  return 0;
}

int HistAdt::invoke(UdfInput& in, baseAdt* result, UdfServices& services) {
  const AdtInfo::FuncId f = in.funcId();
  switch (f) {
    // The receiver is the partial and argument 1 the value collecting it; merging waits until
    // later.
    case AdtInfo::_hist_collapse: {
      HistAdt* target = argOf<HistAdt>(in, 1);
      HistAdt* self = asA<HistAdt>(in.self());
      if (target == nullptr || self == nullptr) return ADT_WRONG_ARGUMENTS(f);
      if (int rc = self->addHist(*target)) return ADT_TRACE(rc);
      return 0;
    }
    case AdtInfo::_hist_between: {
      const Int4Adt* low = argOf<Int4Adt>(in, 0);
      const Int4Adt* high = argOf<Int4Adt>(in, 1);
      HistAdt* self = asA<HistAdt>(in.self());
      Int4Adt* r = asA<Int4Adt>(result);
      if (low == nullptr || high == nullptr || self == nullptr || r == nullptr)
        return ADT_WRONG_ARGUMENTS(f);
      uint32_t count = 0;
      // The call's arguments arrive low then high, so they are swapped here.
      if (int rc = self->estimatedRange(high->getIntVal(), low->getIntVal(), count))
        return ADT_TRACE(rc);
      r->setIntVal(static_cast<int32_t>(count));
      return 0;
    }
    case AdtInfo::_hist_showString: {
      HistAdt* self = asA<HistAdt>(in.self());
      StringAdt* r = asA<StringAdt>(result);
      if (self == nullptr || r == nullptr) return ADT_WRONG_ARGUMENTS(f);
      if (int rc = self->showString(r)) return ADT_TRACE(rc);
      return 0;
    }
    case AdtInfo::_internal_size:
      return answerInternalSize(*this, result);
    default:
      return baseAdt::invoke(in, result, services);
  }
}
