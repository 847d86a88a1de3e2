// The stand-in one-dimensional INT array.
#include "stand_in_int4_array.h"

#include <string>

#include "adt_error.h"
#include "ascii_reader.h"
#include "ascii_writer.h"
#include "w_endian.h"

// Converts an integer array between its vector, its stored bytes and its text. The values vector
// is the state the conversions share: the memToDb pair and adtMemToAscii read it, while dbToMem
// and adtAsciiToMem replace it after checking their input. This overload sizes the object's own
// buffer, then lets the other one fill it; three elements take 4 + 4 * 3 = 16 bytes.
int StandInInt4Array::memToDb() {
  allocate(static_cast<uint32_t>(4 + 4 * values.size()));
  int len = static_cast<int>(size());
  return memToDb(_data, len);
}

// len is only written, never read, so buf must already have room for 4 + 4n bytes.
int StandInInt4Array::memToDb(char* buf, int& len) {
  w_be::store32(buf, static_cast<uint32_t>(values.size()));
  for (size_t i = 0; i < values.size(); ++i)
    w_be::store32(buf + 4 + 4 * i, static_cast<uint32_t>(values[i]));
  len = static_cast<int>(4 + 4 * values.size());
  return 0;
}

int StandInInt4Array::dbToMem(const char* bytes, int& len, bool) {
  if (len < 4) return ADT_SAVE_ERROR(adtCORRUPT_ADT_DATA);
  const uint32_t n = w_be::load32(bytes);
  // Dividing the bytes left, instead of multiplying n, keeps a huge count from overflowing, and
  // the test comes before the resize. With len 14 there is room for (14 - 4) / 4 = 2 elements, so
  // a count of 3 is refused.
  if (n > static_cast<uint32_t>((len - 4) / 4)) return ADT_SAVE_ERROR(adtCORRUPT_ADT_DATA);
  values.resize(n);
  for (uint32_t i = 0; i < n; ++i)
    values[i] = static_cast<int32_t>(w_be::load32(bytes + 4 + 4 * i));
  // Reports the bytes used, which may be fewer than were given: 12 of 14 for two elements.
  len = static_cast<int>(4 + 4 * n);
  return 0;
}

// An object of another class compares unequal instead of failing the cast.
bool StandInInt4Array::equal(const baseAdt& o) const {
  const auto* other = dynamic_cast<const StandInInt4Array*>(&o);
  return other != nullptr && other->values == values;
}

namespace {

int readInt(AsciiReader& r, int32_t& out) {
  r.skip_spaces();
  std::string digits;
  if (r.peek_char() == '-') digits += static_cast<char>(r.get_char());
  while (r.peek_char() >= '0' && r.peek_char() <= '9') digits += static_cast<char>(r.get_char());
  // No digits, or a minus sign alone, is refused here before std::stol could throw on it.
  if (digits.empty() || digits == "-") return ADT_SAVE_ERROR(adtINPUT_DATA_CORRUPT);
  out = static_cast<int32_t>(std::stol(digits));
  return 0;
}

int expect(AsciiReader& r, char c) {
  r.skip_spaces();
  if (!r.take_if_next(c)) return ADT_SAVE_ERROR(adtINPUT_DATA_CORRUPT);
  return 0;
}

}  // namespace

int StandInInt4Array::adtAsciiToMem(AsciiReader& r) {
  r.skip_spaces();
  // The outer bracket is optional, and its closing partner is demanded only if it was seen: both
  // "2;<7, -3>" and "<2;<7, -3>>" are read.
  const bool outer = r.peek_char() == '<';
  if (outer) r.get_char();
  int32_t n = 0;
  if (int rc = readInt(r, n)) return rc;
  if (n < 0) return ADT_SAVE_ERROR(adtINPUT_DATA_CORRUPT);
  if (int rc = expect(r, ';')) return rc;
  if (int rc = expect(r, '<')) return rc;
  std::vector<int32_t> v;
  for (int32_t i = 0; i < n; ++i) {
    // expect has already saved the error, so only the code is returned.
    if (i > 0 && expect(r, ',') != 0) return adtINPUT_DATA_CORRUPT;
    int32_t x = 0;
    if (int rc = readInt(r, x)) return rc;
    v.push_back(x);
  }
  if (int rc = expect(r, '>')) return rc;
  if (outer) {
    if (int rc = expect(r, '>')) return rc;
  }
  // Elements are gathered in v and moved over only now, so a failed read leaves the old values in
  // place.
  values = std::move(v);
  return 0;
}

// An empty array is written as "0;<>", which adtAsciiToMem reads back.
int StandInInt4Array::adtMemToAscii(AsciiWriter& w, const char*) {
  std::string text = std::to_string(values.size()) + ";<";
  for (size_t i = 0; i < values.size(); ++i) {
    if (i > 0) text += ", ";
    text += std::to_string(values[i]);
  }
  text += ">";
  w.put_string(text.c_str());
  return 0;
}

int installStandInInt4Array(AdtInfo& registry) {
  return registry.installPrototypes({new StandInInt4Array});
}
