// Fuzz target: the text readers (operator>>) of the identifier types and the
// text form of a communication id, which read what users and peers type. The
// first byte picks the reader, the rest is the text. A value read must print
// and read back to itself.
#include <sstream>
#include <string>

#include "base/sm_s.h"
#include "fuzz_util.h"
#include "kvl_t.h"
#include "lid_t.h"
#include "mepid.h"
#include "tid_t.h"
#include "vec_t.h"
#include "vid_t.h"

namespace {

template <typename T>
void read_value(const std::string& text) {
  std::istringstream in(text);
  T v{};
  if (!(in >> v)) return;
  std::ostringstream printed;
  printed << v;
  std::istringstream back(printed.str());
  T again{};
  FUZZ_CHECK(static_cast<bool>(back >> again));
  FUZZ_CHECK(again == v);
}

void read_vector(const std::string& text) {
  std::istringstream in(text);
  vec_t v;
  in >> v;
  // Each piece was allocated by the reader; the reader of the vector frees
  // them.
  for (int i = 0; i < v.count(); ++i) delete[] v.ptr(i);
}

void read_comm_id(const std::string& text) {
  std::istringstream in(text);
  Mepid* id = nullptr;
  if (Mepid::scan(in, id).is_error()) return;
  FUZZ_CHECK(id != nullptr);
  std::ostringstream printed;
  printed << *id;
  std::istringstream back(printed.str());
  Mepid* again = nullptr;
  FUZZ_CHECK(!Mepid::scan(back, again).is_error());
  FUZZ_CHECK(*again == *id);
  delete again;
  delete id;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 4096) return 0;
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 13) {
    case 0:
      read_comm_id(text);
      break;
    case 1:
      read_value<lvid_t>(text);
      break;
    case 2:
      read_value<serial_t>(text);
      break;
    case 3:
      read_value<lid_t>(text);
      break;
    case 4:
      read_value<tid_t>(text);
      break;
    case 5:
      read_value<vid_t>(text);
      break;
    case 6:
      read_value<stid_t>(text);
      break;
    case 7:
      read_value<kvl_t>(text);
      break;
    case 8:
      read_value<lsn_t>(text);
      break;
    case 9:
      read_value<lpid_t>(text);
      break;
    case 10:
      read_value<rid_t>(text);
      break;
    case 11:
      read_value<shrid_t>(text);
      break;
    case 12:
      read_vector(text);
      break;
  }
  return 0;
}
