// Statistics tables: each layer shows its objects (threads, locks, frames,
// factories ...) as rows of fixed-size text cells, filled by the objects' own
// vtable_collect. A table owns one block of row storage that grows by doubling.
#pragma once

#include <cstdint>
#include <iosfwd>

#include "w_base.h"

// One row: N cells of at most 63 characters each. A row lives only inside a
// vtable_info_array_t, whose storage holds its N cells right after it.
class vtable_info_t : public w_base_t {
 public:
  static constexpr int cell_size = 64;  // characters of a cell with its zero

  vtable_info_t(const vtable_info_t&) = delete;
  vtable_info_t& operator=(const vtable_info_t&) = delete;

  void set_uint(int i, unsigned int v);
  void set_int(int i, int v);
  // s must not exceed 63 characters.
  void set_string(int i, const char* s);

  const char* operator[](int i) const { return _get(i); }
  int n() const { return N; }

 private:
  friend class vtable_info_array_t;
  explicit vtable_info_t(int cells) : N(cells) {}

  char* _get(int i) const;

  int32_t N;
  char _list[][cell_size];  // N cells, in the table's row storage
};

std::ostream& operator<<(std::ostream& o, const vtable_info_t& row);

// A table of rows, all with the same number of cells.
class vtable_info_array_t : public w_base_t {
 public:
  vtable_info_array_t() = default;
  ~vtable_info_array_t();
  vtable_info_array_t(const vtable_info_array_t&) = delete;
  vtable_info_array_t& operator=(const vtable_info_array_t&) = delete;

  // rows rows of cells empty cells each; 0, or -1 when out of memory.
  int init(int rows, int cells);
  vtable_info_t& operator[](int i) const;
  int quant() const { return _entries; }
  int size() const { return _entries; }
  // The rows filled so far (at most size()).
  int filled_count() const { return _entries_filled; }
  void filled() { _entries_filled++; }
  void back_out(int n) { _entries_filled -= n; }
  // Doubles the rows (an empty table grows to one), keeping the filled ones;
  // 0, or -1 with the table unchanged when out of memory.
  int realloc();

 private:
  // Storage for rows rows, each row constructed with empty cells; null when
  // out of memory.
  char* make_rows(int rows) const;

  friend std::ostream& operator<<(std::ostream& o, const vtable_info_array_t& table);

  int32_t _entries = 0;
  int32_t _entries_filled = 0;
  int32_t _entrysize = 0;
  int32_t _entrysizeflat = 0;
  char* _array_alias = nullptr;
};

std::ostream& operator<<(std::ostream& o, const vtable_info_array_t& table);

// Fills consecutive rows of a table from a walk over objects of class T, each
// of which provides vtable_collect(vtable_info_t&) const.
template <class T>
class vtable_func {
 public:
  explicit vtable_func(vtable_info_array_t& v) : _curr(0), _array(v) {}

  void operator()(const T& t) {
    t.vtable_collect(_array[_curr]);
    _array.filled();
    _curr++;
  }
  void call(void (*f)(vtable_info_t&)) {
    f(_array[_curr]);
    _array.filled();
    _curr++;
  }
  void back_out(int n) {
    _curr -= n;
    _array.back_out(n);
  }
  int realloc() { return _array.realloc(); }

 private:
  int32_t _curr;
  vtable_info_array_t& _array;
};
