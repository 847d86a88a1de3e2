// Fuzz target: the DICOM element walk behind GETMEMBER, which reads the
// bytes of stored DICOM3 values. The first four bytes name the element
// sought (group, element, big-endian); the rest is the object. The walk must
// end with 0 or one of its three errors, never read outside the bytes, and a
// found value must be a NUL-terminated text of at most 255 bytes taken from
// the object.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "adt_error.h"
#include "dicom_parse.h"
#include "error_manager.h"
#include "fuzz_util.h"

namespace {

struct error_manager {
  error_manager() { BaseErrorManager::SetCurrent(&em); }
  ServerErrorManager em;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static error_manager errors;
  fuzz_input in(data, size);
  const int group = in.byte() << 8 | in.byte();
  const int element = in.byte() << 8 | in.byte();
  // The object in a buffer of its own size, so that a read past it is seen
  // by the sanitizers.
  const size_t n = std::min<size_t>(in.left(), dicom::kSearchLimit);
  std::string object(reinterpret_cast<const char*>(in.rest()), n);
  std::unique_ptr<char[]> bytes(new char[n > 0 ? n : 1]);
  std::memcpy(bytes.get(), object.data(), n);

  char out[dicom::kResultSize];
  std::memset(out, 0x5a, sizeof out);
  std::strcpy(out, "Unrecognized");
  int64_t valueLength = -7, pos = 0;
  int itemEnd = 0, found = 0;
  const int rc = ParseElement(group, element, valueLength, out, sizeof out, itemEnd,
                              static_cast<int64_t>(n), pos, bytes.get(), found);
  FUZZ_CHECK(rc == 0 || rc == adtDICOM3_BAD_PARSING || rc == adtDICOM3_BAD_SYNTAX ||
             rc == adtDICOM3_WRONG_IMAGE);
  FUZZ_CHECK(pos >= 0 && pos <= static_cast<int64_t>(n));
  FUZZ_CHECK(itemEnd == 0 || itemEnd == 1);
  const size_t len = strnlen(out, sizeof out);
  FUZZ_CHECK(len < sizeof out);
  if (found) {
    FUZZ_CHECK(rc == 0);
    FUZZ_CHECK(valueLength > 0 && valueLength <= 0xFFFFFFFFll);
    // The text is the first bytes of the value, which ends where pos stands.
    FUZZ_CHECK(len <= static_cast<size_t>(valueLength));
    FUZZ_CHECK(static_cast<int64_t>(len) <= pos);
  } else {
    FUZZ_CHECK(std::strcmp(out, "Unrecognized") == 0);
  }
  errors.em.Reset();
  return 0;
}
