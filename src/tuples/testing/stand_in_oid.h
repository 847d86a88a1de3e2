// For tests and benchmarks: a stand-in for the object-id value type (27)
// until its own library exists. It holds one TV_Oid and keeps it in the
// 20-byte stored form the tuple layer hands object ids over in.
#pragma once

#include "test_adts.h"
#include "tv_oid.h"

class StandInOidAdt : public TestAdtBase {
 public:
  AdtInfo::AttrType myType() const override { return AdtInfo::AttrType(AdtInfo::_OidAdt); }
  int memToDb() override;
  int memToDb(char* buf, int& len) override;
  // Exactly 20 bytes, else adtCORRUPT_ADT_DATA.
  int dbToMem(const char* bytes, int& len, bool share) override;
  baseAdt* dupBaseType() override { return new StandInOidAdt; }
  bool equal(const baseAdt& o) const override;

  TV_Oid oid;
};

// A type library installing the stand-in, for addTypeLibrary.
int installStandInOid(AdtInfo& registry);
