// The type framework: making a value from its type's prototype against a plain
// object of the same size, a capability question of the registry, and the
// text form of a type descriptor read and written.
#include <benchmark/benchmark.h>

#include <sstream>
#include <string>

#include "adt_info.h"
#include "base_adt.h"
#include "error_manager.h"
#include "test_adts.h"

namespace {

// A registry with the INT and DECIMAL stand-ins installed, and a manager for
// the calling thread.
struct TypeSystem {
  TypeSystem() {
    BaseErrorManager::SetCurrent(&em);
    initTypeSystem();
    tarvAdtInfo.installPrototypes({new TestIntAdt, new TestDecAdt});
  }
  ServerErrorManager em;
};

TypeSystem& types() {
  static TypeSystem t;
  return t;
}

void BM_NewValueByTypeId(benchmark::State& state) {
  types();
  const AdtInfo::AttrType t(AdtInfo::_Int4Adt);
  for (auto _ : state) {
    baseAdt* v = nullptr;
    tarvAdtInfo.getInstance(t, v);
    benchmark::DoNotOptimize(v);
    delete v;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NewValueByTypeId);

// The yardstick: operator new and delete of an object of the same size.
void BM_NewPlainObject(benchmark::State& state) {
  struct Plain {
    char bytes[sizeof(TestIntAdt)];
  };
  for (auto _ : state) {
    Plain* p = new Plain;
    benchmark::DoNotOptimize(p);
    delete p;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NewPlainObject);

void BM_CapabilityLookup(benchmark::State& state) {
  types();
  AdtInfo::AttrType t[4] = {
      AdtInfo::AttrType(AdtInfo::_Int4Adt), AdtInfo::AttrType(AdtInfo::_PointAdt),
      AdtInfo::AttrType(AdtInfo::_DecAdt), AdtInfo::AttrType(AdtInfo::_HistAdt)};
  unsigned i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(tarvAdtInfo.isHashable(t[i++ & 3]));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CapabilityLookup);

void BM_TypeTextRoundTrip(benchmark::State& state) {
  types();
  const std::string text = "DECIMAL[2][2]10[1]2";
  std::istringstream in;
  std::ostringstream out;
  AdtInfo::AttrType t;
  for (auto _ : state) {
    in.clear();
    in.str(text);
    if (t.Unpack(in) != 0) state.SkipWithError("unpack failed");
    out.str(std::string());
    t.Pack(out);
    benchmark::DoNotOptimize(out);
  }
  if (out.str() != text) state.SkipWithError("round trip changed the text");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TypeTextRoundTrip);

}  // namespace
