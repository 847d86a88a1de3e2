// The precedence lists of the registered types: the numeric promotion order
// TINYINT, SMALLINT, INT, BIGINT, DECIMAL, REAL, every other type alone, and
// the wildcard ANY as the last resort of each.
#include "type_precedence.h"

const TypePrecedenceList* dummyTPL = nullptr;
const TypePrecedenceList* standardTPL = nullptr;

namespace {

using AttrType = AdtInfo::AttrType;

TypePrecedenceList dummyList;
TypePrecedenceList standardLists[AdtInfo::NUM_ADTS];
// Answers every identifier without a list (the aggregate pseudo-type, the
// count, ANY, SAME and anything outside the table): nothing is found in it.
const TypePrecedenceList emptyList;

// The numeric types in promotion order; a type's list starts at its own place.
const AdtInfo::_AttrType kNumericOrder[] = {AdtInfo::_Int1Adt, AdtInfo::_Int2Adt,
                                            AdtInfo::_Int4Adt, AdtInfo::_Int8Adt,
                                            AdtInfo::_DecAdt,  AdtInfo::_RealAdt};
constexpr int kNumeric = sizeof(kNumericOrder) / sizeof(kNumericOrder[0]);

}  // namespace

void TypePrecedenceList::addGroup(Group g) {
  if (!_indexed) {
    for (int16_t& f : _first) f = -1;
    _indexed = true;
  }
  const int at = static_cast<int>(_groups.size());
  for (const AttrType& member : g) {
    const int slot = member.baseType() - kFirstId;
    if (slot >= 0 && slot < kSlots && _first[slot] < 0) _first[slot] = static_cast<int16_t>(at);
  }
  _groups.push_back(std::move(g));
}

void TypePrecedenceList::clear() {
  _groups.clear();
  for (int16_t& f : _first) f = -1;
  _indexed = true;
}

int TypePrecedenceList::scanFor(AdtInfo::_AttrType t) const {
  for (size_t g = 0; g < _groups.size(); ++g)
    for (const AttrType& member : _groups[g])
      if (member == t) return static_cast<int>(g);
  return -1;
}

int TypePrecedenceList::compare(const AttrType& a, const AttrType& b) const {
  const int ga = groupOf(a.baseType());
  const int gb = groupOf(b.baseType());
  if (ga < 0) return gb >= 0 ? 1 : 0;
  if (gb < 0) return 2;
  if (ga == gb) return 5;
  return ga < gb ? 4 : 3;
}

void InitAdtTPL() {
  dummyList.clear();
  dummyList.addGroup({AttrType(AdtInfo::_dummyAdt)});
  for (int t = 0; t < AdtInfo::NUM_ADTS; ++t) {
    TypePrecedenceList& list = standardLists[t];
    list.clear();
    int from = -1;
    for (int i = 0; i < kNumeric; ++i)
      if (kNumericOrder[i] == t) from = i;
    if (from < 0) {
      list.addGroup({AttrType(static_cast<AdtInfo::_AttrType>(t))});
    } else {
      for (int i = from; i < kNumeric; ++i) list.addGroup({AttrType(kNumericOrder[i])});
    }
    list.addGroup({AttrType(AdtInfo::_AnyAdt)});
  }
  dummyTPL = &dummyList;
  standardTPL = standardLists;
}

const TypePrecedenceList& AdtInfo::AttrType::getTPL() const {
  if (_attrType == _dummyAdt) return dummyTPL != nullptr ? *dummyTPL : emptyList;
  if (!inRange(_attrType) || standardTPL == nullptr) return emptyList;
  return standardTPL[_attrType];
}
