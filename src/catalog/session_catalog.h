// SessionCatalog: the session's catalog facade (the session thread knows
// it through its Catalog interface, hence the name). It owns the session's
// catalog object, opens one database in its life, names it, flushes the
// caches when the session's transaction ends and tells system relations
// apart. The plan-facing services of the facade that are not built yet
// refuse with internal error 5 (tarvNOT_IMPLEMENTED).
//
// Invariants:
//   1. One object opens at most one database; it stays open (and counted
//      as a user in the registry) until the object is destroyed.
//   2. oidAttrRec is the same record whichever facade set it last.
#pragma once

#include <string>

#include "new_catalog.h"
#include "session/catalog.h"
#include "sort_rec.h"

// The object-id pseudo-attribute "__oid" every relation offers: TVOID, 20
// bytes, offset -2, the rest as a new AttrRec has it. Shared by every
// session; each facade's constructor writes the same values.
extern AttrRec oidAttrRec;

class SessionCatalog : public Catalog {
 public:
  // schema: as for NewCatalog (not owned).
  explicit SessionCatalog(CatalogSession* schema = nullptr);
  SessionCatalog(const SessionCatalog&) = delete;
  SessionCatalog& operator=(const SessionCatalog&) = delete;
  ~SessionCatalog() override;

  // The coordinator's start-up: a fresh installation's system catalog
  // (NewCatalog::systemInit), or the virtual-device id counter restored on
  // an existing one (NewCatalog::systemRestart). 0 or the failing code.
  static int initRootInfo(const std::string& nodeFile, const std::string& deviceFile,
                          const std::string& passwordFile);
  static int restart();

  NewCatalog* GetNewCatalog() { return newCatalog; }
  const char* name() const override { return newCatalog->name(); }
  // Without force at commit (dirty entries stay), with force at abort.
  void FlushCache(bool force) override;

  // Opens the database for this object's life (NewCatalog::openDb). 0 or
  // its error.
  int openDb(const char* name);
  // Nothing: the database is left when the object is destroyed. 0.
  int closeDb(bool) { return 0; }
  int cleanUp(bool) { return 0; }
  // Whether relation name of the open database is a system relation (its
  // one SYS_RELATIONS row has ISSYSTEM); false for an unknown name. 0, 13
  // (tarvDB_NOT_OPEN) before openDb, or the lookup's error (isCatalog then
  // false).
  int IsCatalogRelation(const char* name, bool& isCatalog);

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
  friend class SessionCatalogTestAccess;

  // --- records built from catalog rows (row_records.cpp). Each returns 0
  // or an error number; on a failure the record keeps what was set before
  // the failing step.
  // The relation's ExtentRec; 18 (tarvEXT_NOT_FOUND) for an unknown one.
  // rid, status and tid are left alone.
  int GetOldExtentRec(const char* relName, ExtentRec& rec);
  // The attribute's AttrRec with the index it leads; "__oid" on any
  // relation gives oidAttrRec. 19 (tarvATTR_NOT_FOUND) for an unknown
  // attribute, 18 for an unknown relation.
  int GetOldAttrRec(const char* relName, const char* attrName, AttrRec& rec);
  // The AttrRec of row n of attrRows (n below their count), its index part
  // reset; no index row is read.
  int GetOldAttrRecByNumber(CatalogArray<CattributesInfo>& attrRows, int n, AttrRec& rec);
  // The index part from the first index of relName led by rec.attrId; left
  // as it was when none is.
  int GetOldAttrIndexInfo(const char* relName, AttrRec& rec);
  // The relation's sort order; without one, 0 with only baseRelName
  // emptied.
  int GetOldSortRec(const char* relName, SortRec& sort);
  // The partitioning of store storeId of relation relName: strategy,
  // fragments, the disks of its virtual device added to part.partMap, and
  // the partitioning attribute's name (empty for none). A store without a
  // partitioning row is tarvPART_CAT_CORRUPT, the record untouched.
  int GetOldPartRec(const char* relName, int storeId, PartRec& part);
  // The SYS_ORDERING row of sort for relation relName (ATTRSEQ untouched);
  // 18 for an unknown relation.
  int MakeOrderingInfo(const char* relName, CorderingInfo& orderRow, const SortRec& sort);

  NewCatalog* newCatalog;  // owned
};
