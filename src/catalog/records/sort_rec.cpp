// SortRec: its arrays and names are owned; copies are deep.
#include "records/sort_rec.h"

#include <cstring>

namespace {

// Implements a record that owns an array of directions, an array of names and a heap copy of each
// name. SetNumAttr frees the old contents and allocates both arrays, after which SetSortAttr fills
// single positions; assignment goes through SetNumAttr too, and so does copy construction.
char* copyName(const char* s) {
  if (s == nullptr) return nullptr;
  const size_t n = std::strlen(s) + 1;
  char* out = new char[n];
  std::memcpy(out, s, n);
  return out;
}

}  // namespace

// The member initialisers in the class run first, so the release inside the assignment meets null
// pointers and a count of 0.
SortRec::SortRec(const SortRec& o) { *this = o; }

SortRec& SortRec::operator=(const SortRec& o) {
  // Without this test SetNumAttr would free the very names about to be copied.
  if (this == &o) return *this;
  SetNumAttr(o.numSortAttr);
  for (int i = 0; i < numSortAttr; i++) {
    sortAttrName[i] = copyName(o.sortAttrName[i]);
    sortStrategy[i] = o.sortStrategy[i];
  }
  std::memcpy(baseRelName, o.baseRelName, sizeof baseRelName);
  return *this;
}

SortRec::~SortRec() { release(); }

void SortRec::release() {
  for (int i = 0; i < numSortAttr; i++) delete[] sortAttrName[i];
  delete[] sortAttrName;
  delete[] sortStrategy;
  sortAttrName = nullptr;
  sortStrategy = nullptr;
  numSortAttr = 0;
}

const char* SortRec::GetSortAttrName(int i) const {
  return i >= 0 && i < numSortAttr ? sortAttrName[i] : nullptr;
}

SortStrategy SortRec::GetSortStrategy(int i) const {
  return i >= 0 && i < numSortAttr ? sortStrategy[i] : ASCENDING;
}

void SortRec::SetNumAttr(int n) {
  release();
  if (n <= 0) return;
  sortAttrName = new char*[n]();
  sortStrategy = new SortStrategy[n];
  for (int i = 0; i < n; i++) sortStrategy[i] = ASCENDING;
  numSortAttr = n;
}

bool SortRec::SetSortAttr(int i, const char* name, SortStrategy s) {
  if (i < 0 || i >= numSortAttr || name == nullptr) return false;
  // Copied before the old string is freed, so name may be the string already held at i.
  char* copy = copyName(name);
  delete[] sortAttrName[i];
  sortAttrName[i] = copy;
  sortStrategy[i] = s;
  return true;
}

void SortRec::SetBaseRelName(const char* name) {
  baseRelName[0] = '\0';
  if (name == nullptr) return;
  std::strncat(baseRelName, name, sizeof baseRelName - 1);
}
