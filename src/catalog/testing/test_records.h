// For tests and benchmarks: TableImageRecord loads any relation of the
// table from a given load image, for filling a scratch catalog with rows of
// the test's own.
#pragma once

#include <string>

#include "records/catalog_record.h"
#include "records/catalog_records.h"
#include "records/view_records.h"

// A record of any relation of the table that only loads: its schema from the
// table and the given image as its one piece. It holds no row: setAdtPtrs
// is refused (tarvNOT_IMPLEMENTED) and mold changes nothing.
class TableImageRecord : public BaseCatalogInfo {
 public:
  TableImageRecord(const CatalogRelation& rel, std::string image);
  ~TableImageRecord() override;
  const char* GetLoadImage(int i) override;
  const char* relname() const override { return _rel.name; }
  const char* attrname(int i) const override { return _rel.columns[i].name; }
  int numattr() const override { return static_cast<int>(_rel.columns.size()); }
  int setAdtPtrs(AdtPtrArray&) override;
  void write(std::ostream& o) const override { o << "Class TableImageRecord\n"; }
  bool IsGlobal() const override { return _rel.isGlobal; }
  int GetAttrTypeLength(int i) const override { return columnLength(_rel.columns[i].kind); }

 protected:
  int setAttrSchema() override;

 private:
  const CatalogRelation& _rel;
  std::string _image;
};
