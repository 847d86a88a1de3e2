// A stand-in for the STRING type until its library exists, for the tests and
// benchmarks of expression trees: a text that reads and writes its string
// form as the delimiter scheme says (escapes included) and stores its bytes.
// Never linked by the trees themselves.
#pragma once

#include <string>

#include "test_adts.h"

class StandInString : public TestAdtBase {
 public:
  StandInString() = default;
  explicit StandInString(std::string t) : text(std::move(t)) {}

  AdtInfo::AttrType myType() const override { return AdtInfo::AttrType(AdtInfo::_StringAdt); }
  bool asciiSpacesAreSignificant(AsciiReader&) override { return true; }
  // The scheme's string delimiter encloses the text (none in the string
  // form of one value: the text runs to the end).
  int adtAsciiToMem(AsciiReader& reader) override;
  int adtMemToAscii(AsciiWriter& writer, const char* text = nullptr) override;
  // Stored form: the bytes of the text.
  int memToDb() override;
  int memToDb(char* buf, int& len) override;
  int dbToMem(const char* bytes, int& len, bool share) override;
  baseAdt* dupBaseType() override { return new StandInString; }
  bool equal(const baseAdt& o) const override;

  std::string text;
};

// Installs the stand-in in the registry's STRING slot (a type library
// installer for addTypeLibrary).
int installStandInString(AdtInfo& registry);
