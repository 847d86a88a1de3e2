// SortRec: the sort order of a relation as the optimiser and the plan nodes
// take it: the sort attributes by name with their directions, and the
// relation whose order this one inherits. Unlike the other catalog records
// it owns memory outside itself (two arrays and one string per name).
#pragma once

#include <cstdint>

enum SortStrategy : int32_t { ASCENDING = 0, DESCENDING = 1 };

class SortRec {
 public:
  static constexpr int name_size = 80;

  SortRec() = default;
  SortRec(const SortRec& o);
  SortRec& operator=(const SortRec& o);
  ~SortRec();

  int GetNumSortAttr() const { return numSortAttr; }
  bool isSorted() const { return numSortAttr > 0; }
  // Positions outside 0..GetNumSortAttr()-1 give nullptr and ASCENDING.
  const char* GetSortAttrName(int i) const;
  SortStrategy GetSortStrategy(int i) const;
  // Drops every attribute and makes room for n unnamed ascending ones
  // (n < 0 counts as 0).
  void SetNumAttr(int n);
  // False (nothing changed) for a position outside the record or a null
  // name; the name is copied.
  bool SetSortAttr(int i, const char* name, SortStrategy s);
  const char* GetBaseRelName() const { return baseRelName; }
  // Keeps at most name_size - 1 bytes of name; null gives the empty name.
  void SetBaseRelName(const char* name);

  int32_t numSortAttr = 0;
  char** sortAttrName = nullptr;         // numSortAttr owned strings (or null)
  SortStrategy* sortStrategy = nullptr;  // numSortAttr entries
  char baseRelName[name_size] = {};

 private:
  void release();
};
