// Fuzz target: one log record as read from a log file, as a log dump sees
// it. A record whose header the log reader accepts (valid_header at the LSN
// it carries) is printed with its type's body fields; the printer must stay
// inside the record whatever its body holds.
#include <cstring>
#include <memory>
#include <sstream>

#include "fuzz_util.h"
#include "logrec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < logrec_t::min_len || size > logrec_t::max_sz) return 0;
  // A whole record buffer from the pool, as the log reader hands out.
  std::unique_ptr<logrec_t> r(new logrec_t);
  std::memcpy(reinterpret_cast<uint8_t*>(r.get()), data, size);
  // The bytes past the input are not the record's.
  if (r->length() < logrec_t::min_len || r->length() > size) return 0;
  const lsn_t at = logrec_t::load_lsn(data + r->length() - logrec_t::lsn_sz);
  if (!r->valid_header(at)) return 0;
  std::ostringstream text;
  text << *r;
  FUZZ_CHECK(!text.str().empty());
  return 0;
}
