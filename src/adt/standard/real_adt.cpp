// REAL: its text and display forms, comparisons, hash and aggregate steps.
#include "real_adt.h"

#include <charconv>

#include "ascii_reader.h"
#include "ascii_writer.h"
#include "integer_adt.h"
#include "scalar_shape.h"

namespace {
// The stored form of +0.0: eight zero bytes.
constexpr char kPositiveZero[8] = {};
}  // namespace

int RealAdt::div(const RealAdt& o, RealAdt& result) const {
  if (o.value == 0.0) return ADT_SAVE_ERROR(adtFAILURE);
  result.value = value / o.value;
  return 0;
}

baseAdt* RealAdt::dupBaseType() { return newValue<RealAdt>(); }

int RealAdt::adtAsciiToMem(AsciiReader& r) {
  TextBracket bracket(r, kSuffix);
  // The reader's status as it stands: its pending error says what failed.
  return r.read_real(value, AsciiStream::none, false);
}

int RealAdt::adtMemToAscii(AsciiWriter& w, const char*) {
  TextBracket bracket(w, kSuffix);
  return w.write_real(value);
}

int RealAdt::print(const char* label) {
  char text[32];
  const auto r = std::to_chars(text, text + sizeof text - 1, value, std::chars_format::general, 6);
  *r.ptr = '\0';
  return printLine(label, text);
}

int RealAdt::memToPGStr(char* buf, int32_t len, bool) {
  // 309 integer digits, a sign, the point and six decimals at the most.
  char text[330];
  const auto r = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 6);
  return putDisplayString(buf, len, text, static_cast<size_t>(r.ptr - text));
}

bool RealAdt::relate(const baseAdt& o, Relation r) const {
  if (isA<RealAdt>(o)) return realRelation(value, static_cast<const RealAdt&>(o).value, r);
  const NumericOperand b = numericOperand(o);
  if (b.kind == NumericOperand::kNone) return false;
  return realRelation(value, b.asDouble(), r);
}

int RealAdt::compare(baseAdt& o, int& result) {
  if (!isA<RealAdt>(o)) return ADT_SAVE_ERROR(adtFAILURE);
  const double b = static_cast<const RealAdt&>(o).value;
  result = value < b ? -1 : (realEqual(value, b) ? 0 : 1);
  return 0;
}

int RealAdt::hashKey(AdtKey& key) {
  if (value == 0.0) {
    key.set(kKeyType, kWidth, kPositiveZero, false);
    return 0;
  }
  return FixedWidthAdt::hashKey(key);
}

int RealAdt::getHashValue(int& hash) {
  AdtKey key;
  hashKey(key);
  return getBufferHashValue(key.getValue(), static_cast<uint32_t>(key.getLen()), hash);
}

int RealAdt::invoke(UdfInput& in, baseAdt* result, UdfServices& services) {
  const AdtInfo::FuncId f = in.funcId();
  switch (f) {
    case AdtInfo::_internal_size:
      return answerInternalSize(*this, result);
    case AdtInfo::_hash_real: {
      Int4Adt* h = asA<Int4Adt>(result);
      if (h == nullptr) return ADT_WRONG_ARGUMENTS(f);
      int hash = 0;
      if (int rc = getHashValue(hash)) return ADT_TRACE(rc);
      h->setIntVal(hash);
      return 0;
    }
    case AdtInfo::_min_agg_reals:
    case AdtInfo::_max_agg_reals:
    case AdtInfo::_sum_agg_reals:
    case AdtInfo::_avg_agg_reals:
      break;
    default:
      return baseAdt::invoke(in, result, services);
  }

  Int4Adt* count = argOf<Int4Adt>(in, 0);
  RealAdt* acc = argOf<RealAdt>(in, 1);
  if (count == nullptr || acc == nullptr) return ADT_WRONG_ARGUMENTS(f);
  // AVG merging a partial average carries that average's count as its weight.
  int32_t n = 1;
  if (f == AdtInfo::_avg_agg_reals && in.numArgs() > 2) {
    const Int4Adt* weight = argOf<Int4Adt>(in, 2);
    if (weight == nullptr) return ADT_WRONG_ARGUMENTS(f);
    n = weight->getIntVal();
  }
  const int32_t c = count->getIntVal();
  // The count rises through INT's increment, whose overflow is ignored
  // here: a count at the INT maximum stays there.
  switch (f) {
    case AdtInfo::_min_agg_reals:
    case AdtInfo::_max_agg_reals:
      if (c == 0) {
        if (int rc = acc->copy(*this)) return ADT_TRACE(rc);
        count->increment(1);
      } else if (f == AdtInfo::_min_agg_reals ? acc->greaterThan(*this) : acc->lessThan(*this)) {
        if (int rc = acc->copy(*this)) return ADT_TRACE(rc);
      }
      return 0;
    case AdtInfo::_sum_agg_reals:
      if (c == 0) {
        if (int rc = acc->copy(*this)) return ADT_TRACE(rc);
      } else {
        acc->value += value;
      }
      count->increment(1);
      return 0;
    default:
      if (c == 0) {
        if (int rc = acc->copy(*this)) return ADT_TRACE(rc);
      } else {
        acc->value = (acc->value * c + value * n) / (static_cast<double>(c) + n);
      }
      count->increment(n);
      return 0;
  }
}
