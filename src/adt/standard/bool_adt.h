// BOOL (BoolAdt): INT's value field holding 0 (false) or 1 (true), with its
// own text form ("true", "false"), comparisons with BOOL values only, the
// MIN and MAX steps, and no B+-tree index (although its index type is INT's
// "i4"). Stored form, client form, display string ("0", "1"), sizes and
// keys are INT's.
#pragma once

#include "integer_adt.h"

class BoolAdt : public Int4Adt {
 public:
  static constexpr AdtInfo::_AttrType kTypeId = AdtInfo::_BoolAdt;
  static constexpr const char* kSuffix = "Bool";

  BoolAdt() = default;
  explicit BoolAdt(bool b) { set(b); }
  void set(bool b) { value = b ? 1 : 0; }
  bool isTrue() const { return value != 0; }

  AdtInfo::AttrType myType() const override { return AdtInfo::AttrType(kTypeId); }
  baseAdt* dupBaseType() override;
  // "true" or "false" in any letter case, within the stream's string
  // delimiters when it stands at them; else adtBAD_BOOLEAN, value unchanged.
  int adtAsciiToMem(AsciiReader& r) override;
  // The value of a text that is "true" or "false" alone, in any letter
  // case: true. Any other text answers false and leaves the value as it
  // was; the text reader decides it.
  bool readPlainText(const char* text, std::size_t n);
  int adtMemToAscii(AsciiWriter& w, const char* text = nullptr) override;
  int print(const char* label) override;

  bool isBTreeIndexable() const override { return false; }
  bool isHashable() const override { return true; }
  bool isSortable() const override { return true; }

  // MIN (false wins) and MAX (true wins) over BOOL, and the registry
  // switch's cases whose result is a BOOL (routed to the result): the
  // connectives, the comparisons, the overlap tests and the null test. The
  // others are INT's.
  int invoke(UdfInput& in, baseAdt* result, UdfServices& services) override;

 private:
  // The cases with a BOOL result; they read only the frame.
  int truthValue(UdfInput& in, baseAdt* result);
  // Another BOOL only, as integers (false < true); any other type, INT
  // included, is in no relation.
  bool relate(const baseAdt& o, Relation r) const override;
};
