// Fuzz target: the client's result cache cutting the tuples of a scan reply
// into values and display text. The input:
//
//   byte 0     bit 0 the reply's little-endian flag, bit 1 pg-style mode,
//              bit 2 the geographic flag
//   byte 1     the attribute count N, as 1 + byte % 8
//   N bytes    each attribute's type: the low bits pick one of kTypes; with
//              bit 7 set, the type number is byte & 0x7f (unknown ones too)
//   4 bytes    the object count the reply claims, big-endian
//   the rest   the reply's pages, 8192 bytes each (the last filled out with
//              zeros), at most 12
//
// Whatever the bytes, a batch is refused with client error 7 or loaded, and
// every tuple of a loaded batch is cut or refused with a client or type
// error; every field handed out lies within what was received.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "array_types.h"
#include "base_adt.h"
#include "client_error.h"
#include "fuzz_util.h"
#include "multimedia_types.h"
#include "qv_scan.h"
#include "spatial_types.h"
#include "standard_types.h"
#include "text_types.h"
#include "tuple_mgr.h"
#include "w_endian.h"

namespace {

constexpr size_t kMaxPages = 12;
// INT4, REAL, STRING, POINT, RECTANGLE, POLYGON, CIRCLE, OID, DATE, INT2,
// DECIMAL, TIMESTAMP.
constexpr int32_t kTypes[] = {0, 1, 3, 4, 5, 6, 8, 27, 28, 35, 38, 39};

struct Setup {
  Setup() {
    useStandardTypes();
    useSpatialTypes();
    useArrayTypes();
    useTextTypes();
    useMultimediaTypes();
    initTypeSystem();
    status.UseAsDefault(true);
  }
  TarvErrorStatus status{TarvErrorStatus::kExtended};
};

// Every byte of a field is read, so the sanitizers see one outside it.
void touch(const char* bytes, int len) {
  volatile char sink = 0;
  for (int i = 0; i < len; ++i) sink = static_cast<char>(sink ^ bytes[i]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Setup setup;
  setup.status.Clear();
  if (size < 2) return 0;
  const unsigned short little = data[0] & 1;
  const bool pgStyle = (data[0] & 2) != 0;
  const bool geographic = (data[0] & 4) != 0;
  const int n = 1 + data[1] % 8;
  size_t at = 2;
  if (size < at + n + 4) return 0;
  std::unique_ptr<scanReply, void (*)(scanReply*)> reply(new scanReply, QV_ScanReply_t::Free);
  reply->relName = QV_CopyText("__QTMPF_1");
  for (int i = 0; i < n; ++i, ++at) {
    const uint8_t b = data[at];
    const int32_t type = b & 0x80 ? b & 0x7f : kTypes[b % (sizeof kTypes / sizeof *kTypes)];
    qv_scan::AddAttr(reply.get(), "a", 4, type, nullptr);
  }
  reply->numValues = w_be::load32(data + at);
  at += 4;
  dataBlock** tail = &reply->blocks;
  for (size_t pages = 0; at < size && pages < kMaxPages; at += tp_page_t::kSize, ++pages) {
    auto* b = new dataBlock;
    b->len = tp_page_t::kSize;
    b->data = new char[tp_page_t::kSize]();
    std::memcpy(b->data, data + at, std::min<size_t>(tp_page_t::kSize, size - at));
    *tail = b;
    tail = &b->next;
  }
  tuple_mgr_t m(nullptr, pgStyle);
  const int initialized = m.init(little, reply->attrs, n);
  FUZZ_CHECK(initialized == 0 || initialized == clTUPLE_MANAGER);
  const int loaded = m.load_result(*reply);
  FUZZ_CHECK(loaded == 0 || loaded == clTUPLE_MANAGER);
  if (initialized != 0 || loaded != 0) {
    FUZZ_CHECK(m.numTuples() == 0);
    return 0;
  }
  FUZZ_CHECK(m.numTuples() >= 0 && static_cast<uint32_t>(m.numTuples()) <= reply->numValues);
  for (int t = 0; t < m.numTuples(); ++t) {
    for (int a = 0; a < n; ++a) {
      char* bytes = nullptr;
      int len = 0;
      tuple_mgr_t::AttrType type;
      if (m.get_field(bytes, len, type, t, a, geographic) != 0) break;
      FUZZ_CHECK(len >= 0 && (len == 0 || bytes != nullptr));
      if (pgStyle) {
        if (bytes != nullptr) FUZZ_CHECK(std::strlen(bytes) < static_cast<size_t>(len));
        continue;
      }
      touch(bytes, len);
      baseAdt* v = nullptr;
      if (m.get_obj(v, type, t, a) == 0) {
        FUZZ_CHECK(v != nullptr);
        char text[256];
        if (!v->isNull()) (void)v->memToPGStr(text, sizeof text, geographic);
      }
    }
  }
  char low[128], high[128];
  (void)m.geo_bound(low, high, sizeof low);
  return 0;
}
