// SessionCatalog: the session's catalog facade, as far as the session
// thread needs it now: it owns the session's catalog object, names the open
// database and flushes the caches when the session's transaction ends. The
// plan-facing services of the facade are not built yet: they refuse with
// internal error 5 (tarvNOT_IMPLEMENTED).
#pragma once

#include "new_catalog.h"
#include "session/catalog.h"

class SessionCatalog : public Catalog {
 public:
  // schema: as for NewCatalog (not owned).
  explicit SessionCatalog(CatalogSession* schema = nullptr);
  SessionCatalog(const SessionCatalog&) = delete;
  SessionCatalog& operator=(const SessionCatalog&) = delete;
  ~SessionCatalog() override;

  NewCatalog* GetNewCatalog() { return newCatalog; }
  const char* name() const override { return newCatalog->name(); }
  // Without force at commit (dirty entries stay), with force at abort.
  void FlushCache(bool force) override;

  int addToUniverse(const TarvRectangle& r) override;
  int updateExtStats(const char* relation, const Statistics& s) override;
  int getAttrRec(const char* relation, int attrNumber, AttrRec& rec) override;
  int updateIndexStats(const char* relation, const char* attr, MinMaxVal min, MinMaxVal max,
                       int unique) override;
  int updateIndexStats(const char* relation, const char* attr, int unique) override;
  int updateIndexStats(const char* relation, const char* attr,
                       const TarvRectangle& universe) override;
  int getExtentRec(const char* relation, ExtentRec& rec) override;
  int getAttrRec(const char* relation, const char* attribute, AttrRec& rec) override;
  int getAttrByOffset(ExtentRec& rel, int offset, AttrRec& rec) override;
  int getPartitionInfo(const char* relation, PartRec& rec) override;
  int associateStoreWithExtent(const char* store, const char* relation) override;

 private:
  NewCatalog* newCatalog;  // owned
};
