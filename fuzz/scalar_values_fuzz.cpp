// Fuzz target: the text and stored forms of the scalar types, which load
// files, peers and volumes hand in. The first byte picks the type and the
// scheme, the rest is the text, read value after value. A value read must
// write and read back to itself, and its stored and client forms must read
// back to it; the same bytes handed in as a stored form are taken or
// refused, never misread.
#include <cstring>
#include <memory>
#include <sstream>
#include <string>

#include "ascii_reader.h"
#include "ascii_writer.h"
#include "base_adt.h"
#include "error_manager.h"
#include "fuzz_util.h"
#include "standard_types.h"
#include "value_types.h"

namespace {

const AdtInfo::_AttrType kTypes[] = {AdtInfo::_Int4Adt, AdtInfo::_RealAdt, AdtInfo::_BoolAdt,
                                     AdtInfo::_Int2Adt, AdtInfo::_Int1Adt, AdtInfo::_Int8Adt};

std::unique_ptr<baseAdt> make(AdtInfo::_AttrType t) {
  baseAdt* v = nullptr;
  FUZZ_CHECK(tarvAdtInfo.getInstance(AdtInfo::AttrType(t), v) == 0 && v != nullptr);
  return std::unique_ptr<baseAdt>(v);
}

std::string written(baseAdt& v, const AsciiStream::DelimiterScheme* scheme) {
  std::ostringstream out;
  AsciiWriter w;
  w.attach(out, scheme);
  FUZZ_CHECK(v.adtMemToAscii(w) == 0);
  w.close();
  return out.str();
}

void check_value(AdtInfo::_AttrType t, baseAdt& v, const AsciiStream::DelimiterScheme* scheme) {
  const std::string bytes = stored(v);
  int len = static_cast<int>(bytes.size());
  std::unique_ptr<baseAdt> back = make(t);
  FUZZ_CHECK(back->dbToMem(bytes.data(), len, false) == 0 && stored(*back) == bytes);
  const std::string little(bytes.rbegin(), bytes.rend());
  std::unique_ptr<baseAdt> client = make(t);
  FUZZ_CHECK(client->deLinearize(1, little.data(), len, false) == 0 && stored(*client) == bytes);

  const std::string text = written(v, scheme);
  AsciiReader r(text.c_str());
  r.set_delimiter_scheme(scheme);
  std::unique_ptr<baseAdt> again = make(t);
  FUZZ_CHECK(again->adtAsciiToMem(r) == 0);
  // A REAL too: its text has the digits it needs, and subnormals,
  // infinities and NaNs read back.
  FUZZ_CHECK(stored(*again) == bytes);
  r.clear_error();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static fuzz_value_types types;
  if (size == 0) return 0;
  const AdtInfo::_AttrType t = kTypes[data[0] % 6];
  // A load file, a value's string form, or a value nested in another's.
  const int mode = (data[0] / 6) % 3;
  const AsciiStream::DelimiterScheme* scheme =
      mode == 0 ? &AsciiStream::tarv_loadfiles : &AsciiStream::tarv_string;
  const int level = mode == 2 ? 1 : 0;
  const char* body = reinterpret_cast<const char*>(data + 1);
  const std::string text(body, strnlen(body, size - 1));
  {
    std::unique_ptr<baseAdt> v = make(t);
    int len = static_cast<int>(size - 1);
    for (uint16_t flag : {0, 1}) {
      const int rc = v->deLinearize(flag, body, len, false);
      FUZZ_CHECK(rc == 0 || rc == adtCORRUPT_ADT_DATA);
      FUZZ_CHECK((rc == 0) == (len == static_cast<int>(stored(*v).size())));
    }
  }
  AsciiReader r(text.c_str());
  r.set_delimiter_scheme(scheme);
  if (level == 1) r.increment_nesting_level();
  for (int step = 0; step < 200 && r.peek_char() >= 0; ++step) {
    std::unique_ptr<baseAdt> v = make(t);
    const int rc = v->adtAsciiToMem(r);
    FUZZ_CHECK(r.level() == level && r.delimiter_scheme() == scheme);
    if (rc == 0) {
      check_value(t, *v, scheme);
    } else {
      // Past what could not be read, as a loader skips a bad field.
      r.clear_error();
      r.get_char();
    }
  }
  if (level == 1) r.decrement_nesting_level();
  r.clear_error();
  types.em.Reset();
  return 0;
}
