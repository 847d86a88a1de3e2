// Rows and tables of the statistics views: cell setting with its index and
// length checks, the row storage of a table and its doubling, and printing.
#include "vtable_info.h"

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <new>
#include <ostream>

namespace {
// Where a row's storage begins its cells, and how large a row of n cells is.
constexpr size_t kCellsOffset = sizeof(int32_t);
size_t row_bytes(int cells) {
  return kCellsOffset + static_cast<size_t>(cells) * vtable_info_t::cell_size;
}
}  // namespace

char* vtable_info_t::_get(int i) const {
  w_assert_at(i < N, "vtable_info", 94);
  w_assert_at(i >= 0, "vtable_info", 95);
  return const_cast<char*>(_list[i]);
}

void vtable_info_t::set_uint(int i, unsigned int v) {
  w_assert_at(i < N, "vtable_info", 35);
  char* cell = _get(i);
  *std::to_chars(cell, cell + cell_size - 1, v).ptr = '\0';
}

void vtable_info_t::set_int(int i, int v) {
  char* cell = _get(i);
  *std::to_chars(cell, cell + cell_size - 1, v).ptr = '\0';
}

void vtable_info_t::set_string(int i, const char* s) {
  w_assert_at(i < N, "vtable_info", 53);
  size_t len = std::strlen(s);
  w_assert_at(len < cell_size, "vtable_info", 54);
  std::memcpy(_get(i), s, len + 1);
}

std::ostream& operator<<(std::ostream& o, const vtable_info_t& row) {
  for (int i = 0; i < row.n(); i++) {
    if (row[i][0] != '\0') o << i << ": " << row[i] << '\n';
  }
  return o << '\n';
}

vtable_info_array_t::~vtable_info_array_t() { std::free(_array_alias); }

char* vtable_info_array_t::make_rows(int rows) const {
  // calloc leaves every cell empty; a table of no rows still gets a block, so
  // that null means only out of memory.
  char* rows_storage = static_cast<char*>(
      std::calloc(rows > 0 ? static_cast<size_t>(rows) : 1, static_cast<size_t>(_entrysizeflat)));
  if (rows_storage) {
    for (int r = 0; r < rows; r++) {
      new (rows_storage + static_cast<size_t>(r) * _entrysizeflat) vtable_info_t(_entrysize);
    }
  }
  return rows_storage;
}

int vtable_info_array_t::init(int rows, int cells) {
  if (rows < 0 || cells < 0 ||
      row_bytes(cells) * static_cast<size_t>(rows) > static_cast<size_t>(INT32_MAX)) {
    return -1;
  }
  int32_t old_size = _entrysize;
  int32_t old_flat = _entrysizeflat;
  _entrysize = cells;
  _entrysizeflat = static_cast<int32_t>(row_bytes(cells));
  char* storage = make_rows(rows);
  if (!storage) {
    _entrysize = old_size;
    _entrysizeflat = old_flat;
    return -1;
  }
  std::free(_array_alias);
  _array_alias = storage;
  _entries = rows;
  _entries_filled = 0;
  return 0;
}

vtable_info_t& vtable_info_array_t::operator[](int i) const {
  w_assert(i >= 0 && i < _entries);
  return *reinterpret_cast<vtable_info_t*>(_array_alias + static_cast<size_t>(i) * _entrysizeflat);
}

int vtable_info_array_t::realloc() {
  int64_t rows = _entries > 0 ? int64_t{_entries} * 2 : 1;
  if (_entrysizeflat == 0) _entrysizeflat = static_cast<int32_t>(row_bytes(_entrysize));
  if (rows * _entrysizeflat > INT32_MAX) return -1;
  char* storage = make_rows(static_cast<int>(rows));
  if (!storage) return -1;
  int32_t keep = _entries_filled < _entries ? _entries_filled : _entries;
  if (keep > 0) std::memcpy(storage, _array_alias, static_cast<size_t>(keep) * _entrysizeflat);
  std::free(_array_alias);
  _array_alias = storage;
  _entries = static_cast<int32_t>(rows);
  return 0;
}

std::ostream& operator<<(std::ostream& o, const vtable_info_array_t& table) {
  for (int i = 0; i < table._entries_filled; i++) o << table[i];
  return o << '\n';
}
