// MultiKey: the values of one tuple's sort attributes, most significant
// first, with the record id of that tuple, ordered against another key
// attribute by attribute, each in its own direction. The merge of sorted
// network streams keeps one for the head it examines and one for the best
// head so far; the multi-key sort keeps one per tuple of a run.
#pragma once

#include <vector>

#include "base/sm_s.h"
#include "session/attr_rec.h"
#include "tuple.h"
#include "value_array.h"

class MultiKey {
 public:
  MultiKey() = default;
  MultiKey(const MultiKey&) = delete;
  MultiKey& operator=(const MultiKey&) = delete;

  // Ready for n attributes: one empty value of each record's type.
  void prepare(int n, const AttrRec* attrs);
  int count() const { return keyValues.size(); }

  // Every value from the tuple as its own copy, then rid; 0 or the first
  // error (rid unchanged then).
  int setKeyValues(const Tuple& tuple, const AttrRec* attrs, const rid_t& rid);
  // Every value from the tuple, possibly referring to its bytes, which the
  // caller keeps unchanged while it uses the key; rid is not changed.
  int setKeyValues(const Tuple& tuple, const AttrRec* attrs);
  // result below 0 when this key comes first, 0 when equal on every
  // attribute, above 0 when other comes first. A null sorts below every
  // value, two nulls are equal; a false direction reverses its attribute.
  // REAL values compare exactly, a NaN after every number and equal to
  // another NaN (REAL's own compare is no order: equal within 1e-5).
  // The attributes before first are taken as equal (a caller that knows
  // them to be so, such as a sort that compared their images).
  int compare(MultiKey* other, const bool* ascending, int& result, int first = 0) const;
  // The values on the standard output, labelled "StringAdt" for a
  // variable-length attribute and "IntAdt" otherwise.
  int printKeyValues(const Tuple& tuple, const AttrRec* attrs) const;

  AdtPtrArray keyValues;
  rid_t rid;

 private:
  // Per attribute: compared as an exact REAL.
  std::vector<char> _exactReal;

  int set(const Tuple& tuple, const AttrRec* attrs, bool share);
};
