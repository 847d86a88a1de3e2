// The session's catalog as the catalog storage asks it, for the catalog's
// own relations: a relation's attributes come from the relation table
// (name, type, slot, number, not null) and their index descriptions from
// the built-in rows of SYS_INDICES, read from its load image, so it holds
// nothing the generated tables do not. The coordinator's boot and login use
// it on the system catalog until the catalog facade answers for every
// relation; tests and benchmarks use it on any database.
#pragma once

#include <string>
#include <vector>

#include "storage/catalog_ops.h"

class TableCatalogSession : public CatalogSession {
 public:
  explicit TableCatalogSession(std::string db = "GLOBAL");

  const char* name() const override { return _db.c_str(); }
  void setName(const std::string& db) { _db = db; }
  // tarvEXT_NOT_FOUND (recorded) for a relation the table lacks.
  int attributes(const char* relation, std::vector<AttrRec>& out) override;

  // The built-in index rows as read: name, relation id, key position and
  // uniqueness.
  struct Index {
    std::string name;
    int relId;
    int position;
    bool unique;
  };
  const std::vector<Index>& indexes() const { return _indexes; }

 private:
  std::string _db;
  std::vector<Index> _indexes;
};

// The rows of a load-file text read through rec's schema and molded into
// rec one after the other; each is handed to each. 0 or the first error.
class BaseCatalogInfo;
int forEachImageRow(BaseCatalogInfo& rec, const std::string& text, void (*each)(void*), void* arg);
// The record's load image pieces, concatenated.
std::string loadImageText(BaseCatalogInfo& rec);
