// Media values: GETMEMBER over a 1 MiB DICOM object whose chunks are
// cached, the element sought near the end and absent, beside a memcpy of
// 1 MiB (the copy GETMEMBER makes of the bytes it searches); and stat_read
// of a VIDEO's statistics image of 10 000 frames.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "array_types.h"
#include "dicom3_adt.h"
#include "error_manager.h"
#include "integer_adt.h"
#include "large_stores.h"
#include "mem_access.h"
#include "multimedia_types.h"
#include "spatial_types.h"
#include "standard_types.h"
#include "string_adt.h"
#include "text_types.h"
#include "video_adt.h"
#include "w_endian.h"

namespace {

constexpr uint32_t kObject = 1 << 20;
constexpr int kFrames = 10000;

// The error manager is made current before the type calls, and initTypeSystem runs last, after
// each use...Types call has named its family. em is a member, so it is constructed before the body
// passes its address on.
struct Setup {
  Setup() {
    BaseErrorManager::SetCurrent(&em);
    useStandardTypes();
    useSpatialTypes();
    useArrayTypes();
    useTextTypes();
    useMultimediaTypes();
    initTypeSystem();
  }
  ServerErrorManager em;
};

// The function-local static runs Setup once, on the first call, however many benchmarks ask for
// it.
Setup& setup() {
  static Setup s;
  return s;
}

// Low byte first, whatever the host's order. put32 builds on this with the low half first, so a
// length of 250 becomes FA 00 00 00.
void put16(std::string& b, uint16_t v) {
  b.push_back(static_cast<char>(v));
  b.push_back(static_cast<char>(v >> 8));
}
void put32(std::string& b, uint32_t v) {
  put16(b, static_cast<uint16_t>(v));
  put16(b, static_cast<uint16_t>(v >> 16));
}
// An explicit-VR little-endian element with a 32-bit length.
void element(std::string& b, uint16_t g, uint16_t e, const std::string& value) {
  put16(b, g);
  put16(b, e);
  b += "OB";
  put16(b, 0);
  put32(b, static_cast<uint32_t>(value.size()));
  b += value;
}

// A part-10 file of exactly 1 MiB: the meta group, about 4000 private
// elements of 250 bytes, the patient name in the last 300 bytes, filler.
std::string dicomObject() {
  std::string b(128, '\0');
  b += "DICM";
  put16(b, 0x0002);
  put16(b, 0x0010);
  b += "UI";
  // UI takes a 16-bit length, unlike the elements written by element(). The 20 counts the 19
  // characters and the NUL that pads them to an even length.
  put16(b, 20);
  b += std::string("1.2.840.10008.1.2.1") + '\0';
  const std::string value(250, 'p');
  while (b.size() + 262 < kObject - 300) element(b, 0x0009, 0x1000, value);
  element(b, 0x0010, 0x0010, "DOE^JOHN");
  // Takes up exactly what is left after its own 12-byte header. The header part is 160 bytes and
  // 4000 elements of 262 bring it to 1048160; the name adds 20, so the filler is 384 bytes and the
  // total 1048576.
  element(b, 0x0009, 0x1001, std::string(kObject - b.size() - 12, 'f'));
  return b;
}

struct DicomValue {
  DicomValue() {
    setup();
    access.logCalls = false;
    access.compressWrites = false;
    stores.setAccessPtr(&access);
    stores.set(MemAccess::file(10), 0);
    stores.set(MemAccess::file(11), 1);
    stores.setOwnerCachePolicy(200);
    stores.setResultCachePolicy(200, false);
    value.setAccessPtr(&access);
    std::string bytes = dicomObject();
    const uint32_t size = static_cast<uint32_t>(bytes.size());
    ok = bytes.size() == kObject && value.createArray(1, &size, stores) == 0 &&
         value.writeSubArray(0, size, bytes.data(), 1) == 0;
  }
  // Declared before stores and value, which are both given its address, so it is destroyed after
  // them.
  MemAccess access;
  LargeStoresAdt stores;
  Dicom3Adt value;
  bool ok = false;
};

void BM_DicomGetMember(benchmark::State& state, int element, const char* expected) {
  // Built once, outside the timed loop, and shared by the present and absent variants.
  static DicomValue d;
  if (!d.ok) {
    state.SkipWithError("the DICOM object could not be built");
    return;
  }
  Int4Adt g(0x0010), e(element);
  const baseAdt* args[2] = {&g, &e};
  StringAdt result;
  for (auto _ : state) {
    const int rc = d.value.getMetaDataMember(args, 2, result);
    benchmark::DoNotOptimize(rc);
    // The absent element is also expected to return 0, told apart only by its text, so both
    // variants pass through the same check.
    if (rc != 0 || std::strcmp(result.str(), expected) != 0) {
      state.SkipWithError("GETMEMBER gave another answer");
      return;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kObject);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

void BM_Memcpy1MiB(benchmark::State& state) {
  std::vector<char> from(kObject, 'x'), to(kObject);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), kObject);
    benchmark::DoNotOptimize(to.data());
    // Makes the compiler treat the copied bytes as read, so that it cannot drop the memcpy.
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kObject);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_Memcpy1MiB);

void BM_VideoStatRead(benchmark::State& state) {
  setup();
  // A stored record in state buffer_valid: the image inline, an empty
  // local array after it.
  const uint32_t size = 4 + 8 * kFrames;
  // Two 4-byte words, the image, then 12 bytes of array: 8 + 80004 + 12 = 80024. Bytes not stored
  // below stay zero.
  std::string record(8 + size + 12, '\0');
  w_be::store32(record.data(), size);
  w_be::store32(record.data() + 4, VideoAdt::buffer_valid);
  char* image = record.data() + 8;
  w_be::store32(image, kFrames);
  for (int i = 0; i < kFrames; ++i) {
    // Entry i takes 8 bytes from 4 + 8 * i: a byte cycling through 1, 2, 3, three zero bytes, then
    // the big-endian offset. The last offset, 9999 * 4096 = 40955904, fits 32 bits.
    image[4 + 8 * i] = static_cast<char>(1 + i % 3);
    w_be::store32(image + 8 + 8 * i, static_cast<uint32_t>(i) * 4096);
  }
  char* array = record.data() + 8 + size;
  w_be::store32(array, 1);
  array[8] = 1;
  VideoAdt v;
  int len = static_cast<int>(record.size());
  if (v.dbToMem(record.data(), len, false) != 0) {
    state.SkipWithError("the VIDEO record was refused");
    return;
  }
  for (auto _ : state) {
    frame_entry_t* entries = nullptr;
    int count = 0;
    if (v.stat_read(entries, count) != 0 || count != kFrames ||
        entries[kFrames - 1].offset != (kFrames - 1) * 4096u) {
      state.SkipWithError("stat_read gave another table");
      delete[] entries;
      return;
    }
    benchmark::DoNotOptimize(entries);
    // The caller frees the table, so each timed iteration includes this release.
    delete[] entries;
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kFrames);
}
BENCHMARK(BM_VideoStatRead);

// The initializer registers both variants before main runs; RegisterBenchmark passes the trailing
// arguments on to BM_DicomGetMember.
const int kRegistered = [] {
  benchmark::RegisterBenchmark("BM_DicomGetMember/1MiB/present", BM_DicomGetMember, 0x0010,
                               "DOE^JOHN");
  benchmark::RegisterBenchmark("BM_DicomGetMember/1MiB/absent", BM_DicomGetMember, 0x0020,
                               "Unrecognized");
  return 0;
}();

}  // namespace

BENCHMARK_MAIN();
