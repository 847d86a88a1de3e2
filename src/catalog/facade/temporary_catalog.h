// A catalog facade made for one start-up step on the system catalog and
// installed as the running thread's catalog (the catalog storage and the
// plan readers find the current catalog there). It is removed, and the
// catalog the thread had before put back, on every way out of the step,
// failures included.
#pragma once

#include <memory>

#include "bpthread.h"
#include "facade/session_catalog.h"
#include "storage/table_catalog_session.h"

class TemporaryCatalog {
 public:
  TemporaryCatalog() : _facade(std::make_unique<SessionCatalog>(&_schema)) {
    bpthread_t* self = bpthread_t::me();
    _cd = self != nullptr ? self->GetCd() : nullptr;
    if (_cd != nullptr) {
      _previous = _cd->catObj;
      _cd->catObj = _facade.get();
    }
  }
  TemporaryCatalog(const TemporaryCatalog&) = delete;
  TemporaryCatalog& operator=(const TemporaryCatalog&) = delete;
  ~TemporaryCatalog() {
    if (_cd != nullptr) _cd->catObj = _previous;
    _facade.reset();
  }

  NewCatalog& catalog() { return *_facade->GetNewCatalog(); }

 private:
  // The catalog's own relations, from the relation table: what the index
  // builder and the row writers ask while the catalog is being made.
  TableCatalogSession _schema;
  std::unique_ptr<SessionCatalog> _facade;
  BaseClientDesc* _cd = nullptr;
  Catalog* _previous = nullptr;
};
