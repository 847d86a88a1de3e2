// Fuzz target: the stored, client and text forms of DATE, TIME, TIMESTAMP
// and HIST, which tuples, peers and load files hand in. The first byte picks
// the type and the form, the rest is the form's bytes. A stored form taken
// must write back to the same bytes and survive every reader of the value
// (text, display, estimates); a text taken must write a text that reads
// back. Anything else is refused with an error, never misread or crashed on.
// A TIMESTAMP's text reads the same in place as half by half.
#include <cmath>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ascii_reader.h"
#include "ascii_writer.h"
#include "date_adt.h"
#include "error_manager.h"
#include "fuzz_util.h"
#include "hist_adt.h"
#include "standard_types.h"
#include "string_adt.h"
#include "time_adt.h"
#include "timestamp_adt.h"

namespace {

struct type_system {
  type_system() {
    BaseErrorManager::SetCurrent(&em);
    useStandardTypes();
    initTypeSystem();
  }
  ServerErrorManager em;
};

const AdtInfo::_AttrType kTypes[] = {AdtInfo::_DateAdt, AdtInfo::_TimeAdt, AdtInfo::_TimestampAdt,
                                     AdtInfo::_HistAdt};

std::unique_ptr<baseAdt> make(AdtInfo::_AttrType t) {
  baseAdt* v = nullptr;
  FUZZ_CHECK(tarvAdtInfo.getInstance(AdtInfo::AttrType(t), v) == 0 && v != nullptr);
  return std::unique_ptr<baseAdt>(v);
}

std::string written(baseAdt& v, int& rc) {
  std::ostringstream out;
  AsciiWriter w;
  w.attach(out, &AsciiStream::tarv_string);
  rc = v.adtMemToAscii(w);
  w.close();
  return out.str();
}

int readText(baseAdt& v, const std::string& text) {
  AsciiReader r(text.c_str());
  r.set_delimiter_scheme(&AsciiStream::tarv_string);
  const int rc = v.adtAsciiToMem(r);
  FUZZ_CHECK(r.level() == 0);
  r.clear_error();
  return rc;
}

// A TIMESTAMP's text read by adtAsciiToMem, which takes the common form in
// place, and by the halves' readers alone: the same answer, value and rest.
void readBothWays(const std::string& text) {
  std::string rest[2];
  int rc[2];
  uint64_t bits[2];
  for (int way = 0; way < 2; ++way) {
    AsciiReader r(text.c_str());
    r.set_delimiter_scheme(&AsciiStream::tarv_string);
    TimestampAdt t;
    rc[way] = way == 0 ? t.adtAsciiToMem(r) : t.readByHalves(r);
    const double v = t.getNumericValue();
    std::memcpy(&bits[way], &v, sizeof v);
    for (int c; (c = r.get_char()) >= 0;) rest[way].push_back(static_cast<char>(c));
    FUZZ_CHECK(r.level() == 0);
    r.clear_error();
  }
  FUZZ_CHECK(rc[0] == rc[1] && bits[0] == bits[1] && rest[0] == rest[1]);
}

// Every reader of a value taken from outside: none may fail but as stated.
void exercise(AdtInfo::_AttrType t, baseAdt& v) {
  char display[128];
  FUZZ_CHECK(v.memToPGStr(display, sizeof display, false) == 0);
  FUZZ_CHECK(std::strlen(display) < sizeof display);
  int rc = 0;
  const std::string text = written(v, rc);
  FUZZ_CHECK(rc == 0);
  if (t == AdtInfo::_HistAdt) {
    auto& h = static_cast<HistAdt&>(v);
    uint32_t count = 0;
    const int est = h.estimatedRange(INT32_MAX, INT32_MIN, count);
    FUZZ_CHECK(est == 0 || est == adtFAILURE);
    FUZZ_CHECK(h.estimatedNumber(0, count) == est);
    double sel = 0, size = 0;
    FUZZ_CHECK(h.estimatedJoinSelectivity(h, sel, size) == est);
    StringAdt shown("");
    FUZZ_CHECK(h.showString(&shown) == 0 && text == shown.str());
    std::unique_ptr<baseAdt> again = make(t);
    FUZZ_CHECK(readText(*again, text) == 0);
    FUZZ_CHECK(written(*again, rc) == text);
    return;
  }
  // The never-set date (day 0) is written -1-12-31, which no DATE reads.
  if (t == AdtInfo::_DateAdt && static_cast<DateAdt&>(v).getNumericValue() == 0) return;
  if (t == AdtInfo::_TimestampAdt) {
    DateAdt d;
    TimeAdt tm;
    // Only a number that splits into a date and a time has a text that
    // reads back.
    if (static_cast<TimestampAdt&>(v).getDateTime(d, tm) != 0) return;
  }
  std::unique_ptr<baseAdt> again = make(t);
  FUZZ_CHECK(readText(*again, text) == 0);
  if (t == AdtInfo::_DateAdt) {
    FUZZ_CHECK(again->equal(v));
  } else if (t == AdtInfo::_TimeAdt) {
    // Six digits of the seconds: within a millisecond.
    const float a = static_cast<TimeAdt&>(*again).getNumericValue();
    const float b = static_cast<TimeAdt&>(v).getNumericValue();
    FUZZ_CHECK(std::fabs(a - b) <= 1e-3f);
  } else {
    const double a = static_cast<TimestampAdt&>(*again).getNumericValue();
    const double b = static_cast<TimestampAdt&>(v).getNumericValue();
    FUZZ_CHECK(std::fabs(a - b) <= 1e-2);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static type_system types;
  if (size == 0) return 0;
  const AdtInfo::_AttrType t = kTypes[data[0] % 4];
  const int form = (data[0] / 4) % 3;  // 0 stored, 1 a little-endian sender's, 2 text
  const char* body = reinterpret_cast<const char*>(data + 1);
  const int n = static_cast<int>(size - 1);
  std::unique_ptr<baseAdt> v = make(t);
  if (form < 2) {
    int len = n;
    const int rc = v->deLinearize(static_cast<uint16_t>(form), body, len, false);
    if (rc == 0) {
      FUZZ_CHECK(v->memToDb() == 0);
      if (form == 0 || t == AdtInfo::_HistAdt) {
        FUZZ_CHECK(static_cast<int>(v->size()) == len && len <= n);
        FUZZ_CHECK(std::memcmp(v->data(), body, static_cast<size_t>(len)) == 0);
      }
      exercise(t, *v);
    } else {
      FUZZ_CHECK(rc == adtCORRUPT_ADT_DATA || rc == adtNOT_IMPLEMENTED);
    }
  } else {
    const std::string text(body, strnlen(body, static_cast<size_t>(n)));
    if (t == AdtInfo::_TimestampAdt) readBothWays(text);
    if (readText(*v, text) == 0) exercise(t, *v);
  }
  types.em.Reset();
  return 0;
}
