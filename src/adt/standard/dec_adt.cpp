// DECIMAL: type parameters, forms, comparisons, keys, the aggregate steps
// and the registry switch's decimal arithmetic, result types and conversions.
#include "dec_adt.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <new>
#include <ostream>
#include <streambuf>

#include "adt_key.h"
#include "ascii_reader.h"
#include "ascii_writer.h"
#include "integer_adt.h"
#include "numeric_compare.h"
#include "real_adt.h"

namespace {

// An output buffer over a caller's array that refuses to grow: a text that
// does not fit fails the stream instead of being cut.
class FixedBuf : public std::streambuf {
 public:
  FixedBuf(char* b, size_t n) { setp(b, b + n); }
  size_t size() const { return static_cast<size_t>(pptr() - pbase()); }
};

// The text form into buf: exactly the scale's fraction digits. 0 when the
// stream could not hold it.
size_t formatDecimal(const Dec128& v, char* buf, size_t n) {
  FixedBuf fb(buf, n);
  std::ostream o(&fb);
  o.precision(v.getScale());
  o << v;
  return o ? fb.size() : 0;
}

// A type parameter: all decimal digits, at most 36.
bool readParam(const char* text, long& v) {
  if (text == nullptr || *text < '0' || *text > '9') return false;
  errno = 0;
  char* end = nullptr;
  v = std::strtol(text, &end, 10);
  return errno == 0 && *end == '\0' && v <= Dec128::maxPrec;
}

bool flagSet() { return Dec128::getErrFlg() != 0; }

// Slot i of a call as an integer of class C.
template <class C>
bool intArg(const UdfInput& in, int i, long long& v) {
  const C* a = argOf<C>(in, i);
  if (a == nullptr) return false;
  v = a->getIntVal();
  return true;
}

// The integer part v of a decimal into an integer result of class C: out of
// C's range is an overflow, the result unchanged.
template <class C>
int storeInteger(baseAdt* result, long long v, AdtInfo::FuncId f) {
  C* r = asA<C>(result);
  if (r == nullptr) return ADT_WRONG_ARGUMENTS(f);
  if (r->setIntVal(v) != 0) return ADT_TRACE(adtNUMERIC_OVERFLOW);
  return 0;
}

}  // namespace

int DecAdt::setIntValue(long long v) {
  Dec128::resetErrFlg();
  value.setIntValue(v);
  return flagSet() ? adtNUMERIC_OVERFLOW : 0;
}

int DecAdt::setFltValue(double d) {
  Dec128::resetErrFlg();
  value.setFltValue(d);
  return flagSet() ? adtNUMERIC_OVERFLOW : 0;
}

int DecAdt::rtypeUPlus(DecAdt& r) const {
  r.init(static_cast<unsigned short>(std::min<int>(Dec128::maxPrec, getPrecision() + 1)),
         getScale());
  return 0;
}

int DecAdt::rtypePlus(const DecAdt& b, DecAdt& r) const {
  unsigned short p, s;
  Dec128::computeAddScale(getPrecision(), getScale(), b.getPrecision(), b.getScale(), p, s);
  r.init(p, s);
  return 0;
}

int DecAdt::rtypeMult(const DecAdt& b, DecAdt& r) const {
  unsigned short p, s;
  Dec128::computeMulScale(getPrecision(), getScale(), b.getPrecision(), b.getScale(), p, s);
  r.init(p, s);
  return 0;
}

int DecAdt::rtypeDiv(const DecAdt& b, DecAdt& r) const {
  unsigned short p, s;
  Dec128::computeDivScale(getPrecision(), getScale(), b.getPrecision(), b.getScale(), p, s);
  r.init(p, std::min(p, s));
  return 0;
}

int DecAdt::rtypeSum(DecAdt& r) const {
  r.init(Dec128::maxPrec, getScale());
  return 0;
}

int DecAdt::plus(const DecAdt& b, DecAdt& r) const {
  Dec128::resetErrFlg();
  r.value.assignSum(value, b.value);
  return flagSet() ? adtNUMERIC_OVERFLOW : 0;
}

int DecAdt::minus(const DecAdt& b, DecAdt& r) const {
  Dec128::resetErrFlg();
  // (-b) + this: the negated operand keeps b's precision and scale.
  r.value.assignSum(-b.value, value);
  return flagSet() ? adtNUMERIC_OVERFLOW : 0;
}

int DecAdt::mult(const DecAdt& b, DecAdt& r) const {
  Dec128::resetErrFlg();
  // The product is truncated into r's type directly: only a product that
  // does not fit r is an overflow, whatever its coefficients' product needs.
  r.value.assignProduct(value, b.value);
  return flagSet() ? adtNUMERIC_OVERFLOW : 0;
}

int DecAdt::div(const DecAdt& b, DecAdt& r) const {
  if (b.value.isZero()) return ADT_SAVE_ERROR(adtDIVIDE_BY_ZERO);
  Dec128::resetErrFlg();
  r.value = value / b.value;
  return flagSet() ? adtNUMERIC_OVERFLOW : 0;
}

AdtInfo::AttrType DecAdt::myType() const {
  if (!hasType()) return AdtInfo::AttrType(kTypeId);
  StringArray p;
  getParams(p);
  return AdtInfo::AttrType(kTypeId, p);
}

int DecAdt::getParams(StringArray& p) const {
  p.SetSize(0);
  if (!hasType()) return 0;
  p.SetSize(2);
  p[0] = static_cast<int>(getPrecision());
  p[1] = static_cast<int>(getScale());
  return 0;
}

int DecAdt::setParams(const StringArray& p) {
  const int n = p.GetCount();
  if (n == 0) return 0;
  long prec = 0, scale = 0;
  // A type without a scale has none: DECIMAL(p) is DECIMAL(p, 0).
  if (n > 2 || !readParam(p[0], prec) || (n == 2 && !readParam(p[1], scale)) || prec < 1 ||
      scale > prec) {
    ADTError e(adtBAD_PARAMS);
    e << ELoc(__FILE_NAME__, __LINE__) << "DECIMAL takes a precision of 1 to 36 and a scale "
      << "of 0 to the precision";
    return adtBAD_PARAMS;
  }
  init(static_cast<unsigned short>(prec), static_cast<unsigned short>(scale));
  return 0;
}

int DecAdt::getInternalSize(float& size) {
  size = static_cast<float>(storedBytes());
  return 0;
}

int DecAdt::adtAsciiToMem(AsciiReader& r) {
  TextBracket bracket(r, kSuffix);
  // A value without a type yet takes the literal's own.
  const bool typed = hasType();
  if (int rc = r.read_decimal(value, AsciiStream::none, false, typed)) return ADT_TRACE(rc);
  // A literal without digits reads as 0 of precision 0, which no DECIMAL
  // type has: the value takes the smallest type that holds its zero, so
  // that its type can be made again.
  if (!typed && value.getPrecision() == 0) value.init(1, 0);
  return 0;
}

int DecAdt::adtMemToAscii(AsciiWriter& w, const char*) {
  TextBracket bracket(w, kSuffix);
  return w.write_decimal(value);
}

int DecAdt::memToDb() {
  allocate(static_cast<uint32_t>(storedBytes()));
  int len = 0;
  if (int rc = memToDb(_data, len)) return ADT_TRACE(rc);
  return 0;
}

int DecAdt::memToDb(char* buf, int& len) {
  // A coefficient wider than the stored width (a failed conversion left it)
  // would be stored cut: it is refused, and the caller's flag is kept.
  const int32_t before = Dec128::getErrFlg();
  Dec128::resetErrFlg();
  len = value.putBinary(buf);
  const bool cut = flagSet();
  Dec128::errflg = before;
  if (cut) return ADT_SAVE_ERROR(adtNUMERIC_OVERFLOW);
  return 0;
}

int DecAdt::dbToMem(const char* bytes, int& len, bool) {
  if (len != storedBytes()) return ADT_SAVE_ERROR(adtCORRUPT_ADT_DATA);
  value.getBinary(bytes);
  return 0;
}

int DecAdt::deLinearize(uint16_t, const char* bytes, int& len, bool share) {
  // Big-endian from every sender: the flag has nothing to swap.
  if (int rc = dbToMem(bytes, len, share)) return ADT_TRACE(rc);
  return 0;
}

int DecAdt::print(const char* label) {
  std::cout << (label != nullptr ? label : "") << ": " << value << '\n';
  return 0;
}

int DecAdt::estSize(const char*, int, int& size) {
  size = storedBytes();
  return 0;
}

int DecAdt::estDbSize(int& size) {
  size = storedBytes();
  return 0;
}

int DecAdt::memToPGStr(char* buf, int32_t len, bool) {
  // Sign, 39 digits, a leading 0 and the point, at any valid scale.
  char text[64];
  const size_t n = formatDecimal(value, text, sizeof text);
  if (n == 0) return ADT_SAVE_ERROR(adtPGSTR_BUF_OVERFLOW);
  return putDisplayString(buf, len, text, n);
}

int DecAdt::memToTVStr(char* buf, int32_t len, coord_cl*, bool flag) {
  if (int rc = memToPGStr(buf, len, flag)) return ADT_TRACE(rc);
  return 0;
}

baseAdt* DecAdt::dupBaseType() { return newValue<DecAdt>(); }

baseAdt* DecAdt::clone() {
  DecAdt* c = new (std::nothrow) DecAdt(value);
  w_assert_at(c != nullptr, "dec_adt", __LINE__);
  c->copyAccessPtr(this);
  // A clone of NULL is NULL: a plan's NULL constant reaches its row as a
  // clone, and one made not null was stored as 0.
  c->setNullFlag(isNull());
  return c;
}

bool DecAdt::relate(const baseAdt& o, Relation r) const {
  if (isA<DecAdt>(o))
    return integerRelation(value.doCompare(static_cast<const DecAdt&>(o).value), 0, r);
  const NumericOperand b = numericOperand(o);
  switch (b.kind) {
    case NumericOperand::kInteger:
      // Exact at any scale (a scaled integer may need more than 128 bits).
      return integerRelation(value < b.i ? -1 : (value == b.i ? 0 : 1), 0, r);
    case NumericOperand::kReal:
      return plainRelation(value.getFltValue(), b.d, r);
    case NumericOperand::kNone:
      break;
  }
  return false;
}

int DecAdt::copy(baseAdt& src) {
  const DecAdt* o = asA<DecAdt>(&src);
  if (o == nullptr) return ADT_SAVE_ERROR(adtFAILURE);
  value = o->value;
  return 0;
}

int DecAdt::getIndexType(char* buf, int32_t len) const {
  if (buf == nullptr || len < kIndexTypeMinBuf) return ADT_SAVE_ERROR(adtFAILURE);
  std::snprintf(buf, static_cast<size_t>(len), "b%d", kKeyBytes);
  return 0;
}

namespace {
using U128 = unsigned __int128;

// The coefficient of v as it stands (at v's own scale), whatever its
// precision; the decimal flag is left as it was.
U128 coefficientBits(const Dec128& v) {
  const int32_t before = Dec128::getErrFlg();
  Dec128 wide(Dec128::maxPrec, v.getScale());
  wide = v;  // at one scale nothing is rescaled
  unsigned char b[16];
  wide.putBinary(b);
  Dec128::errflg = before;
  U128 bits = 0;
  for (unsigned char c : b) bits = bits << 8 | c;
  return bits;
}

// The 16 big-endian bytes of bits with the sign bit flipped: two's
// complement read unsigned puts the negatives last; flipped, the bytes
// compare in numeric order.
void putKey(U128 bits, unsigned char* out) {
  for (int i = DecAdt::kKeyBytes - 1; i >= 0; --i) {
    out[i] = static_cast<unsigned char>(bits);
    bits >>= 8;
  }
  out[0] ^= 0x80;
}
}  // namespace

int DecAdt::indexKey(AdtKey& key) const {
  unsigned char bytes[kKeyBytes];
  putKey(coefficientBits(value), bytes);
  key.copy(AdtKey::_IntKey, kKeyBytes, bytes);
  return 0;
}

int DecAdt::hashKey(AdtKey& key) {
  // The value without the trailing zeros of its fraction, and that scale:
  // equal values of any precision and scale give the same bytes.
  const U128 bits = coefficientBits(value);
  const bool negative = (bits >> 127) != 0;
  U128 m = negative ? ~bits + 1 : bits;
  unsigned s = m == 0 ? 0 : value.getScale();
  while (s > 0 && (m >> 64) != 0 && m % 10 == 0) {
    m /= 10;
    --s;
  }
  if ((m >> 64) == 0) {
    uint64_t x = static_cast<uint64_t>(m);
    for (; s > 0 && x % 10 == 0; --s) x /= 10;
    m = x;
  }
  unsigned char bytes[kKeyBytes + 1];
  putKey(negative ? ~m + 1 : m, bytes);
  bytes[kKeyBytes] = static_cast<unsigned char>(s);
  key.copy(AdtKey::_IntKey, kKeyBytes + 1, bytes);
  return 0;
}

int DecAdt::compare(baseAdt& o, int& result) {
  const DecAdt* b = asA<DecAdt>(&o);
  if (b == nullptr) return ADT_SAVE_ERROR(adtFAILURE);
  result = value.doCompare(b->value);
  return 0;
}

int DecAdt::invoke(UdfInput& in, baseAdt* result, UdfServices& services) {
  switch (in.funcId()) {
    case AdtInfo::_internal_size:
      return answerInternalSize(*this, result);
    case AdtInfo::_min_agg_dec:
    case AdtInfo::_max_agg_dec:
    case AdtInfo::_sum_agg_dec:
    case AdtInfo::_avg_agg_dec:
      return aggregateStep(in);
    case AdtInfo::_dec_unary_plus:
    case AdtInfo::_dec_unary_minus:
    case AdtInfo::_dec_plus:
    case AdtInfo::_dec_minus:
    case AdtInfo::_dec_multip:
    case AdtInfo::_dec_div:
      return arithmetic(in, result);
    case AdtInfo::_dec_unary_plus_rtype:
    case AdtInfo::_dec_unary_minus_rtype:
    case AdtInfo::_dec_plus_rtype:
    case AdtInfo::_dec_minus_rtype:
    case AdtInfo::_dec_multip_rtype:
    case AdtInfo::_dec_div_rtype:
    case AdtInfo::_min_agg_dec_rtype:
    case AdtInfo::_max_agg_dec_rtype:
    case AdtInfo::_sum_agg_dec_rtype:
    case AdtInfo::_avg_agg_dec_rtype:
    case AdtInfo::_cvt_int1_dec_rtype:
    case AdtInfo::_cvt_int2_dec_rtype:
    case AdtInfo::_cvt_int_dec_rtype:
    case AdtInfo::_cvt_int8_dec_rtype:
    case AdtInfo::_cvt_dec_dec_rtype:
    case AdtInfo::_cvt_real_dec_rtype:
      return resultType(in, result);
    case AdtInfo::_cvt_int1_dec:
    case AdtInfo::_cvt_int2_dec:
    case AdtInfo::_cvt_int_dec:
    case AdtInfo::_cvt_int8_dec:
    case AdtInfo::_cvt_real_dec:
    case AdtInfo::_cvt_dec_int1:
    case AdtInfo::_cvt_dec_int2:
    case AdtInfo::_cvt_dec_int:
    case AdtInfo::_cvt_dec_int8:
    case AdtInfo::_cvt_dec_dec:
    case AdtInfo::_cvt_dec_real:
      return conversion(in, result);
    default:
      return baseAdt::invoke(in, result, services);
  }
}

// The switch's cases read only the frame: this value may be the result or
// an argument the registry routed the call to.
int DecAdt::arithmetic(UdfInput& in, baseAdt* result) {
  const AdtInfo::FuncId f = in.funcId();
  const bool unary = f == AdtInfo::_dec_unary_plus || f == AdtInfo::_dec_unary_minus;
  DecAdt* r = asA<DecAdt>(result);
  const DecAdt* a = argOf<DecAdt>(in, 0);
  const DecAdt* b = unary ? nullptr : argOf<DecAdt>(in, 1);
  if (r == nullptr || a == nullptr || (!unary && b == nullptr)) return ADT_WRONG_ARGUMENTS(f);
  int rc = 0;
  switch (f) {
    case AdtInfo::_dec_unary_plus:
    case AdtInfo::_dec_unary_minus:
      Dec128::resetErrFlg();
      r->value = f == AdtInfo::_dec_unary_plus ? a->value : -a->value;
      if (flagSet()) return ADT_SAVE_ERROR(adtNUMERIC_OVERFLOW);
      return 0;
    case AdtInfo::_dec_plus:
      rc = a->plus(*b, *r);
      break;
    case AdtInfo::_dec_minus:
      rc = a->minus(*b, *r);
      break;
    case AdtInfo::_dec_multip:
      rc = a->mult(*b, *r);
      break;
    default:
      rc = a->div(*b, *r);
      break;
  }
  if (rc != 0) return ADT_TRACE(rc);
  return 0;
}

int DecAdt::resultType(UdfInput& in, baseAdt* result) {
  const AdtInfo::FuncId f = in.funcId();
  DecAdt* r = asA<DecAdt>(result);
  if (r == nullptr) return ADT_WRONG_ARGUMENTS(f);
  // A typed result keeps its type; DECIMAL into DECIMAL and REAL into
  // DECIMAL have no rule of their own.
  if (r->hasType() || f == AdtInfo::_cvt_dec_dec_rtype || f == AdtInfo::_cvt_real_dec_rtype)
    return 0;
  switch (f) {
    case AdtInfo::_cvt_int1_dec_rtype:
      r->init(3, 0);
      return 0;
    case AdtInfo::_cvt_int2_dec_rtype:
      r->init(5, 0);
      return 0;
    case AdtInfo::_cvt_int_dec_rtype:
      r->init(10, 0);
      return 0;
    case AdtInfo::_cvt_int8_dec_rtype:
      r->init(19, 0);
      return 0;
    default:
      break;
  }
  const DecAdt* a = argOf<DecAdt>(in, 0);
  if (a == nullptr) return ADT_WRONG_ARGUMENTS(f);
  const bool binary = f == AdtInfo::_dec_plus_rtype || f == AdtInfo::_dec_minus_rtype ||
                      f == AdtInfo::_dec_multip_rtype || f == AdtInfo::_dec_div_rtype;
  const DecAdt* b = binary ? argOf<DecAdt>(in, 1) : nullptr;
  if (binary && b == nullptr) return ADT_WRONG_ARGUMENTS(f);
  switch (f) {
    case AdtInfo::_dec_plus_rtype:
    case AdtInfo::_dec_minus_rtype:
      return a->rtypePlus(*b, *r);
    case AdtInfo::_dec_multip_rtype:
      return a->rtypeMult(*b, *r);
    case AdtInfo::_dec_div_rtype:
      return a->rtypeDiv(*b, *r);
    case AdtInfo::_sum_agg_dec_rtype:
    case AdtInfo::_avg_agg_dec_rtype:
      // AVG's state is a sum: as wide as SUM's.
      return a->rtypeSum(*r);
    default:  // unary plus and minus, MIN, MAX
      return a->rtypeUPlus(*r);
  }
}

int DecAdt::conversion(UdfInput& in, baseAdt* result) {
  const AdtInfo::FuncId f = in.funcId();
  Dec128::resetErrFlg();
  // Into DECIMAL.
  DecAdt* r = asA<DecAdt>(result);
  long long v = 0;
  bool isInt = false;
  switch (f) {
    case AdtInfo::_cvt_int1_dec:
      isInt = intArg<Int1Adt>(in, 0, v);
      break;
    case AdtInfo::_cvt_int2_dec:
      isInt = intArg<Int2Adt>(in, 0, v);
      break;
    case AdtInfo::_cvt_int_dec:
      isInt = intArg<Int4Adt>(in, 0, v);
      break;
    case AdtInfo::_cvt_int8_dec:
      isInt = intArg<Int8Adt>(in, 0, v);
      break;
    case AdtInfo::_cvt_real_dec: {
      const RealAdt* a = argOf<RealAdt>(in, 0);
      if (r == nullptr || a == nullptr) return ADT_WRONG_ARGUMENTS(f);
      // A NaN, an infinity and a magnitude beyond the type set the flag.
      r->value.setFltValue(a->getRealVal());
      if (flagSet()) return ADT_TRACE(adtNUMERIC_OVERFLOW);
      return 0;
    }
    default: {
      // From DECIMAL.
      const DecAdt* a = argOf<DecAdt>(in, 0);
      if (a == nullptr) return ADT_WRONG_ARGUMENTS(f);
      if (f == AdtInfo::_cvt_dec_dec) {
        if (r == nullptr) return ADT_WRONG_ARGUMENTS(f);
        r->value = a->value;
        if (flagSet()) return ADT_SAVE_ERROR(adtNUMERIC_OVERFLOW);
        return 0;
      }
      if (f == AdtInfo::_cvt_dec_real) {
        RealAdt* x = asA<RealAdt>(result);
        if (x == nullptr) return ADT_WRONG_ARGUMENTS(f);
        const double d = a->value.getFltValue();
        if (flagSet()) return ADT_SAVE_ERROR(adtNUMERIC_OVERFLOW);
        x->setRealVal(d);
        return 0;
      }
      // An integer part beyond 64 bits sets the flag: nothing is stored.
      const long long i = a->value.getIntValue();
      if (flagSet()) return ADT_SAVE_ERROR(adtNUMERIC_OVERFLOW);
      switch (f) {
        case AdtInfo::_cvt_dec_int1:
          return storeInteger<Int1Adt>(result, i, f);
        case AdtInfo::_cvt_dec_int2:
          return storeInteger<Int2Adt>(result, i, f);
        case AdtInfo::_cvt_dec_int:
          return storeInteger<Int4Adt>(result, i, f);
        default:
          return storeInteger<Int8Adt>(result, i, f);
      }
    }
  }
  if (r == nullptr || !isInt) return ADT_WRONG_ARGUMENTS(f);
  r->value.setIntValue(v);
  if (flagSet()) return ADT_TRACE(adtNUMERIC_OVERFLOW);
  return 0;
}

// MIN, MAX, SUM and AVG: argument 0 is the INT count, argument 1 the DECIMAL
// accumulator. The next accumulator is computed in the accumulator's type
// first: a step changes the accumulator and the count together or not at
// all.
int DecAdt::aggregateStep(UdfInput& in) {
  const AdtInfo::FuncId f = in.funcId();
  Int4Adt* count = argOf<Int4Adt>(in, 0);
  DecAdt* acc = argOf<DecAdt>(in, 1);
  if (count == nullptr || acc == nullptr) return ADT_WRONG_ARGUMENTS(f);
  if (f == AdtInfo::_avg_agg_dec) return avgStep(in, *count, *acc);
  Dec128::resetErrFlg();
  const int32_t n = count->getIntVal();
  Dec128 next(acc->value);  // a plain copy: the accumulator's type
  if (f == AdtInfo::_sum_agg_dec) {
    if (n == INT32_MAX) return ADT_TRACE(adtNUMERIC_OVERFLOW);
    if (n == 0)
      next = value;
    else
      next.assignSum(acc->value, value);
  } else {
    const bool min = f == AdtInfo::_min_agg_dec;
    if (n != 0 && !(min ? acc->value > value : acc->value < value)) return 0;
    next = value;
  }
  if (flagSet()) return ADT_SAVE_ERROR(adtNUMERIC_OVERFLOW);
  acc->value = next;
  if (f == AdtInfo::_sum_agg_dec)
    count->increment(1);
  else if (n == 0)
    count->setIntVal(1);
  return 0;
}

// AVG's state is the exact sum of the values and their count: a value adds
// itself and a weight t of 1, a partial state of another phase (argument 2
// its count) adds its sum and t. The mean is taken once, by averageOfSum,
// when the last phase writes its result; a running mean truncated at every
// row would drift from the exact one.
int DecAdt::avgStep(UdfInput& in, Int4Adt& count, DecAdt& acc) {
  int32_t t = 1;
  if (in.numArgs() > 2) {
    const Int4Adt* w = argOf<Int4Adt>(in, 2);
    if (w == nullptr) return ADT_WRONG_ARGUMENTS(in.funcId());
    t = w->getIntVal();
  }
  const int32_t n = count.getIntVal();
  const int64_t total = int64_t{n} + t;
  if (total < INT32_MIN || total > INT32_MAX) return ADT_TRACE(adtNUMERIC_OVERFLOW);
  // A sum of no values could never be divided.
  if (total == 0) return ADT_SAVE_ERROR(adtDIVIDE_BY_ZERO);
  Dec128::resetErrFlg();
  Dec128 next(acc.value);
  if (n == 0)
    next = value;
  else
    next.assignSum(acc.value, value);
  if (flagSet()) return ADT_SAVE_ERROR(adtNUMERIC_OVERFLOW);
  acc.value = next;
  count.setIntVal(static_cast<int32_t>(total));
  return 0;
}

int DecAdt::averageOfSum(const Int4Adt& count) {
  const int32_t n = count.getIntVal();
  if (n == 0) return ADT_SAVE_ERROR(adtDIVIDE_BY_ZERO);
  Dec128::resetErrFlg();
  // The quotient at this scale, truncated toward zero; |mean| <= |sum|.
  const Dec128 mean = value / Dec128(n, 10, 0);
  if (flagSet()) return ADT_SAVE_ERROR(adtNUMERIC_OVERFLOW);
  value = mean;
  if (flagSet()) return ADT_SAVE_ERROR(adtNUMERIC_OVERFLOW);
  return 0;
}
