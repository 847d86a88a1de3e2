// For tests and benchmarks: a stand-in for the one-dimensional INT array
// (type 15) until the array library installs its own. Stored form: the
// element count, then the elements, each a big-endian 32-bit integer. Text
// form "n;<a, b>", in a load file inside a list ("<", "n;", "<a, b>", ">").
#pragma once

#include <cstdint>
#include <vector>

#include "adt_info.h"
#include "test_adts.h"

class StandInInt4Array : public TestAdtBase {
 public:
  AdtInfo::AttrType myType() const override { return AdtInfo::AttrType(AdtInfo::_Int4OneDArray); }
  int memToDb() override;
  int memToDb(char* buf, int& len) override;
  int dbToMem(const char* bytes, int& len, bool share) override;
  baseAdt* dupBaseType() override { return new StandInInt4Array; }
  bool equal(const baseAdt& o) const override;
  int adtAsciiToMem(AsciiReader& r) override;
  int adtMemToAscii(AsciiWriter& w, const char*) override;

  std::vector<int32_t> values;
};

// A type library installing the stand-in, for addTypeLibrary.
int installStandInInt4Array(AdtInfo& registry);
