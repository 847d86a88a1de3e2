// Fuzz target: the readers of a raster value, which take its record from
// tuples and peers and its text from load files, plan literals and clients,
// and the functions run on what they accept. The first byte picks the type
// (bits 0-1: RASTER8, RASTER16, RASTER24) and the reader (bits 2-3: the
// record, the text under the string or the load-file scheme). An accepted
// value keeps the grid rule (whole cells for a text, cells of at least 1 x
// 1 for a record and for results), a record writes back to the same bytes
// and a text in the tuple (but of 16-bit cells) to a text of the same; on
// any value, accepted or not, CLIP, LOWER_RES, AVERAGE and the first
// display chunk answer without crashing. No data root is set, so no data
// file ever opens.
#include <cstring>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "ascii_reader.h"
#include "ascii_writer.h"
#include "closed_polygon_adt.h"
#include "error_manager.h"
#include "fuzz_util.h"
#include "integer_adt.h"
#include "large_stores.h"
#include "mem_access.h"
#include "raster24_adt.h"
#include "raster_adt.h"
#include "real_adt.h"

namespace {

struct error_manager {
  error_manager() { BaseErrorManager::SetCurrent(&em); }
  ServerErrorManager em;
};

template <class R>
void runFunctions(R& v, MemAccess& access) {
  LargeStoresAdt stores;
  stores.setAccessPtr(&access);
  stores.set(MemAccess::file(10), 0);
  stores.set(MemAccess::file(11), 1);
  stores.setOwnerCachePolicy(4);
  stores.setResultCachePolicy(4, false);
  const TarvRectangle& b = v.box();
  ClosedPolygonAdt region;
  std::istringstream in(std::to_string(b.xlo() / 2 + b.xhi() / 2) + " " + std::to_string(b.ylo()) +
                        "," + std::to_string(b.xhi()) + " " + std::to_string(b.ylo()) + "," +
                        std::to_string(b.xhi()) + " " + std::to_string(b.yhi()));
  AsciiReader r(in);
  r.set_delimiter_scheme(&AsciiStream::tarv_string);
  if (region.adtAsciiToMem(r) == 0) {
    R out;
    out.setAccessPtr(&access);
    baseAdt* args[2] = {&region, &stores};
    if (v.clip(args, 2, out) == 0 && out.x_cells() != 0)
      FUZZ_CHECK(R::cellsFit(out.y_cells(), out.x_cells(), out.box()));
  }
  for (int res : {1, 2, 7}) {
    Int4Adt f(res);
    baseAdt* args[2] = {&f, &stores};
    R out;
    out.setAccessPtr(&access);
    if (v.lower_res(args, 2, out) == 0 && out.x_cells() != 0)
      FUZZ_CHECK(R::cellsFit(out.y_cells(), out.x_cells(), out.box()));
  }
  RealAdt mean;
  v.average(mean);
  TarvRectangle box;
  uint16_t xc, yc;
  void* data;
  uint32_t size;
  v.getDispChunk(0, box, xc, yc, data, size);
}

template <class R>
void readRecord(const std::string& bytes) {
  MemAccess access;
  R v;
  v.setAccessPtr(&access);
  // Exactly the bytes given, so a read past them is seen by the sanitizers.
  std::vector<char> exact(bytes.begin(), bytes.end());
  int len = static_cast<int>(exact.size());
  const int rc = v.dbToMem(exact.data(), len, false);
  if (rc == 0) {
    FUZZ_CHECK(len > 0 && static_cast<size_t>(len) <= bytes.size());
    FUZZ_CHECK(R::cellsFit(v.y_cells(), v.x_cells(), v.box()));
    if (!v.isChunked()) {
      FUZZ_CHECK(v.memToDb() == 0);
      FUZZ_CHECK(std::memcmp(v.data(), exact.data(), static_cast<size_t>(len)) == 0);
    }
  } else {
    FUZZ_CHECK(v.x_cells() == 0 && v.y_cells() == 0);
  }
  runFunctions(v, access);
}

template <class R>
void readText(const std::string& text, const AsciiStream::DelimiterScheme* scheme) {
  MemAccess access;
  R v;
  v.setAccessPtr(&access);
  std::istringstream in(text);
  AsciiReader r(in);
  r.set_delimiter_scheme(scheme);
  const int rc = v.adtAsciiToMem(r);
  r.clear_error();
  FUZZ_CHECK(r.level() == 0);
  if (rc == 0) FUZZ_CHECK(R::gridIsSound(v.y_cells(), v.x_cells(), v.box()));
  // An accepted raster in the tuple is written inline and reads back to the
  // same record; only 16-bit cells have no inline text.
  if (rc == 0 && v.islocal()) {
    std::ostringstream out;
    AsciiWriter w;
    w.attach(out, scheme);
    const int wrc = v.adtMemToAscii(w);
    w.clear_error();
    if (wrc != 0) {
      FUZZ_CHECK((std::is_same_v<R, Raster16bAdt>));
    } else {
      R back;
      back.setAccessPtr(&access);
      std::istringstream again(out.str());
      AsciiReader r2(again);
      r2.set_delimiter_scheme(scheme);
      FUZZ_CHECK(back.adtAsciiToMem(r2) == 0);
      r2.clear_error();
      FUZZ_CHECK(v.memToDb() == 0 && back.memToDb() == 0);
      FUZZ_CHECK(v.size() == back.size() && std::memcmp(v.data(), back.data(), v.size()) == 0);
    }
  }
  runFunctions(v, access);
}

template <class R>
void run(int reader, const std::string& rest) {
  switch (reader) {
    case 0:
    case 1:
      readRecord<R>(rest);
      break;
    case 2:
      readText<R>(rest, &AsciiStream::tarv_string);
      break;
    case 3:
      readText<R>(rest, &AsciiStream::tarv_loadfiles);
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static error_manager ems;
  if (size == 0 || size > 64 * 1024) return 0;
  const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  const int reader = (data[0] >> 2) & 3;
  switch (data[0] & 3) {
    case 0:
    case 3:
      run<Raster8bAdt>(reader, rest);
      break;
    case 1:
      run<Raster16bAdt>(reader, rest);
      break;
    case 2:
      run<Raster24bAdt>(reader, rest);
      break;
  }
  ems.em.Reset();
  return 0;
}
