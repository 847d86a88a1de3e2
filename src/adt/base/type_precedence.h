// Type precedence lists: for each registered type, the types its values may
// be promoted to when a function is called with them, nearest first. Function
// resolution (fn_table.h) keeps a candidate only when each of its declared
// types stands in the list of the call's type, and breaks ties by the groups.
#pragma once

#include <cstdint>
#include <vector>

#include "adt_info.h"

class TypePrecedenceList {
 public:
  // Types of one group count as equally near.
  using Group = std::vector<AdtInfo::AttrType>;

  // Appends a group after the nearer ones already there.
  void addGroup(Group g);
  void clear();
  int numGroups() const { return static_cast<int>(_groups.size()); }

  // Membership is by type identifier; parameters do not matter.
  bool isInList(const AdtInfo::AttrType& t) const { return groupOf(t.baseType()) >= 0; }
  bool isInList(AdtInfo::_AttrType id) const { return groupOf(id) >= 0; }

  // With ga and gb the first groups holding a and b: 0 neither is in the
  // list, 1 only b, 2 only a, 3 b's group comes first, 4 a's group comes
  // first, 5 the same group.
  int compare(const AdtInfo::AttrType& a, const AdtInfo::AttrType& b) const;

 private:
  // The index of the first group holding t, or -1.
  int groupOf(AdtInfo::_AttrType id) const {
    const int slot = id - kFirstId;
    if (slot >= 0 && slot < kSlots) return _indexed ? _first[slot] : -1;
    return scanFor(id);
  }
  int scanFor(AdtInfo::_AttrType id) const;

  // Identifiers -2 to 39 are found in the group of first[id + 2] (-1: in
  // none) without a scan, as resolution asks for every candidate; an
  // identifier outside them is looked for in the groups.
  static constexpr int kFirstId = AdtInfo::_aggrFunc;
  static constexpr int kSlots = AdtInfo::NUM_ADTS - kFirstId;
  std::vector<Group> _groups;
  int16_t _first[kSlots] = {};
  bool _indexed = false;
};

// The list of the none type (its only group holds the none type) and the 40
// lists of the registered types, indexed by type identifier. Null until
// InitAdtTPL has run; afterwards they live as long as the process.
extern const TypePrecedenceList* dummyTPL;
extern const TypePrecedenceList* standardTPL;

// Builds both, in place when they exist already, so the lists are the same
// however often the registry is built.
void InitAdtTPL();
