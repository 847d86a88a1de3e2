// A catalog record array: the records a catalog scan or index lookup found,
// each molded from one row. The catalog's caches will build on this; until
// they exist it is the least the scans need: empty it, add a row, and name
// the record class the rows are read as.
#pragma once

#include <memory>
#include <vector>

#include "base_catalog_info.h"
#include "save_error.h"
#include "tuple.h"

class BaseCatalogArray {
 public:
  virtual ~BaseCatalogArray() = default;
  // Drops every record.
  virtual void flush() = 0;
  // One more record molded from t. A row that does not mold is an error of
  // the read (returned, with a trace): no half-filled record is kept.
  virtual int add(Tuple& t) = 0;
  // A record of the array's class: its relation, attributes and schema.
  virtual BaseCatalogInfo& GetType() = 0;
  virtual int count() const = 0;
};

template <class Record>
class CatalogArray : public BaseCatalogArray {
 public:
  void flush() override { _rows.clear(); }
  int add(Tuple& t) override {
    auto r = std::make_unique<Record>();
    if (int e = r->load(t)) return traceError(e, __FILE__, __LINE__);
    _rows.push_back(std::move(r));
    return 0;
  }
  BaseCatalogInfo& GetType() override { return _type; }
  int count() const override { return static_cast<int>(_rows.size()); }
  Record& operator[](int i) { return *_rows[static_cast<size_t>(i)]; }

 private:
  Record _type;
  std::vector<std::unique_ptr<Record>> _rows;
};
