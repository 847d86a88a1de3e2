// Catalog record arrays: the rows of one catalog relation as records of its
// generated class, in a block of shared storage (ref_count_array.h). Lookups
// fill them row by row from tuples; the caches and their callers hand the
// records around by sharing the block, never by copying records.
//
// Invariants:
//   1. arraySize <= availArraySize; a block is held whenever arraySize > 0,
//      and it holds availArraySize records.
//   2. An array writes a slot only while it is the block's sole holder: an
//      append to a shared block first takes a private copy of the records in
//      use, so one holder's new record never lands in a slot another holder
//      sees, nor carries that holder's fields.
//   3. Growth asks for need + 5 records, and exactly that many are alive in
//      the block. A block has room for more than it has made: a sole holder
//      grows within that room by making the new records in place, and only
//      past it moves its records into a new block of at least twice the room
//      (so filling n rows makes and moves O(n) records); a shared one copies
//      them and leaves the old block to the other holders.
#pragma once

#include <cstdint>
#include <ostream>

#include "caches/ref_count_array.h"
#include "records/base_catalog_info.h"
#include "save_error.h"
#include "tuple.h"

// Writes "KEL checking failed in "file line"" and the thread's current
// error to the standard error stream, then aborts.
[[noreturn]] void catalogArrayCheckFailed(const char* file, int line);

class BaseCatalogArray {
 protected:
  virtual void allocate(unsigned n) = 0;
  virtual void increaseArraySize(unsigned k) = 0;

 public:
  virtual ~BaseCatalogArray() = default;
  // The prototype record: its relation, attributes and schema; never a row.
  virtual BaseCatalogInfo* GetType() = 0;
  virtual int32_t GetNumberElements() = 0;
  // Drops this array's rows (its reference on the block).
  virtual void flush() = 0;
  // Drops this array's rows as flush does, but a small block the array
  // holds alone is kept, its records destroyed, for the rows that come
  // next, and so is the first record's text buffer, for the next molded
  // row's text when it fits: an array refilled by lookup after lookup
  // allocates nothing.
  virtual void clearRows() = 0;
  // While the array holds no rows: room for n records, made now in a block
  // of exactly n when it has less (a caller that knows how many rows come:
  // a lookup of one key mostly finds one). Later adds grow it as usual.
  void roomFor(unsigned n) {
    if (GetNumberElements() == 0) allocate(n);
  }
  // One more record molded from t. A row that does not mold returns the
  // record's error and is not counted.
  virtual int32_t add(Tuple& t) = 0;
  // roomFor(1), then add(t), in one call.
  virtual int32_t addRow(Tuple& t) = 0;
  // Each record's own lines, then an empty line.
  virtual void write(std::ostream& out) = 0;
};

template <class T>
class CatalogArray final : public BaseCatalogArray {
 public:
  CatalogArray() = default;
  CatalogArray(const CatalogArray&) = delete;
  ~CatalogArray() override = default;

  BaseCatalogInfo* GetType() override { return &t; }
  T& type() { return t; }
  int32_t GetNumberElements() override { return arraySize; }
  // No range check: callers keep i in 0..GetNumberElements() - 1.
  T& operator[](int32_t i) { return array[i]; }

  void SetMinSize(int32_t n) {
    if (availArraySize < n) increaseArraySize(static_cast<unsigned>(n - availArraySize));
  }

  // A fresh record at the end, counted; the caller sets its fields.
  T& addNewRec() {
    prepareAppend();
    return array[arraySize++];
  }

  int32_t add(Tuple& row) override {
    prepareAppend();
    T& r = array[arraySize];
    if (int e = r.loadWith(row, spare)) [[unlikely]]
      return moldFailed(r, e);
    ++arraySize;
    return 0;
  }

  int32_t addRow(Tuple& row) override {
    if (arraySize == 0) allocate(1);
    return add(row);
  }

  void flush() override {
    array.Unlink();
    arraySize = 0;
    availArraySize = 0;
  }

  void clearRows() override {
    if (array.Count() != 1 || array.Room() == 0 || array.Room() > kKeptRoom) [[unlikely]] {
      flush();
      return;
    }
    // The first record's text buffer outlives it, for the next row's text.
    if (arraySize > 0) array[0].spareText(spare);
    array.Clear();
    arraySize = 0;
    availArraySize = 0;
  }

  // A deep copy of other's records in use into a block of exactly their
  // number; the prototype stays.
  CatalogArray& copy(CatalogArray& other) {
    if (&other == this) return *this;
    const int32_t n = other.GetNumberElements();
    flush();
    allocate(static_cast<unsigned>(n));
    for (int32_t i = 0; i < n; ++i) {
      ++arraySize;
      array[i].copy(other[i]);
    }
    return *this;
  }

  // Refers to other's block with its counts; the prototype stays.
  CatalogArray& share(CatalogArray& other) {
    if (&other == this) return *this;
    array = other.array;
    arraySize = other.arraySize;
    availArraySize = other.availArraySize;
    return *this;
  }

  // The prototype copied, then the block shared.
  CatalogArray& operator=(CatalogArray& other) {
    if (&other == this) return *this;
    t = other.t;
    return share(other);
  }

  void write(std::ostream& out) override {
    for (int32_t i = 0; i < arraySize; ++i) {
      array[i].write(out);
      out << std::endl;
    }
  }

  // The number of holders of the block (0 without one).
  int32_t holders() const { return array.Count(); }
  int32_t capacity() const { return availArraySize; }

 private:
  void allocate(unsigned count) override {
    const auto n = static_cast<int32_t>(count);
    if (availArraySize >= n) return;
    // A block held alone with the room (one clearRows kept) is made fresh
    // in place.
    if (arraySize == 0 && array.Count() == 1 && array.Room() >= n) [[likely]] {
      array.Clear();
      array.Extend(n);
      availArraySize = n;
      return;
    }
    allocateBlock(n);
  }

  // allocate's new block of exactly n records.
  [[gnu::cold, gnu::noinline]] void allocateBlock(int32_t n) {
    array.Unlink();
    availArraySize = n;
    array = RefCountArray<T>::Reserve(n);
    if (!array) catalogArrayCheckFailed(__FILE_NAME__, __LINE__);
    array.Extend(n);
    arraySize = 0;
  }

  void increaseArraySize(unsigned count) override {
    const int32_t need = arraySize + static_cast<int32_t>(count);
    if (availArraySize >= need) return;
    rebuild(need + 5);
  }

  // Room for one more record in a block this array holds alone.
  void prepareAppend() {
    increaseArraySize(1);
    if (array.Count() > 1) rebuild(availArraySize);
  }

  // A private block of cap records holding the records in use: this
  // array's own block when it holds it alone and it has the room; else a
  // new one, into which the records are moved when this array was the old
  // block's sole holder and copied otherwise.
  void rebuild(int32_t cap) {
    const bool alone = array.Count() == 1;
    if (alone && array.Room() >= cap) {
      array.Extend(cap);
      availArraySize = cap;
      return;
    }
    RefCountArray<T> old(array);
    // A private copy of a shared block gets just what it asked for.
    const int32_t room = alone && 2 * old.Room() > cap ? 2 * old.Room() : cap;
    array = RefCountArray<T>::Reserve(room);
    if (!array) catalogArrayCheckFailed(__FILE_NAME__, __LINE__);
    array.Extend(cap);
    availArraySize = cap;
    if (!old) return;
    for (int32_t i = 0; i < arraySize; ++i) {
      if (alone)
        array[i].swapFields(old[i]);
      else
        array[i].copy(old[i]);
    }
  }

  // The slot of a row that did not mold stays free; its half-molded record
  // is reset for the next use. e is returned with a trace.
  [[gnu::cold, gnu::noinline]] int moldFailed(T& r, int e) {
    T fresh;
    r.swapFields(fresh);
    return traceError(e, __FILE__, __LINE__);
  }

  // The largest block clearRows keeps, in records.
  static constexpr int32_t kKeptRoom = 16;

  T t;
  RefCountArray<T> array;
  // A text buffer of a record clearRows destroyed, for the next add.
  BaseCatalogInfo::TextSpare spare;
  int32_t arraySize = 0;
  int32_t availArraySize = 0;
};
