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

#include "new_catalog.h"
#include "sort_rec.h"
#include "session/catalog.h"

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
  int updateIndexStats(const char* relation, const char* attr, MinMaxVal min, MinMaxVal max,
                       int unique) override;
  int updateIndexStats(const char* relation, const char* attr, int unique) override;
  int updateIndexStats(const char* relation, const char* attr,
                       const TarvRectangle& universe) override;
  int getPartitionInfo(const char* relation, PartRec& rec) override;
  int associateStoreWithExtent(const char* store, const char* relation) override;

  // --- relation and attribute lookups (attr_lookups.cpp, attribute_rows.cpp).
  // Each needs an open database (else 13, tarvDB_NOT_OPEN, nothing set) and
  // returns 0 or the error recorded with its trace: 18 (tarvEXT_NOT_FOUND)
  // for an unknown relation, 19 (tarvATTR_NOT_FOUND) for no attribute at a
  // name, position or offset, the record then as it was. Position and
  // offset -2 (and the name "__oid") give oidAttrRec without reading a row.
  int getExtentRec(const char* relation, ExtentRec& rec) override;
  int getAttrRec(const char* relation, const char* attribute, AttrRec& rec) override;
  // The first row, in the order the catalog gives them, of that ATTRSEQ.
  int getAttrRec(const char* relation, int attrNumber, AttrRec& rec) override;
  int getNthAttrOfExtent(ExtentRec& rel, int n, AttrRec& rec) override;
  // The first row whose OFFSET is exactly offset.
  int getAttrByOffset(ExtentRec& rel, int offset, AttrRec& rec) override;
  int getAttrByOffset(const char* relation, int offset, AttrRec& rec) override;
  // exists is false for an unknown relation and for any failure of the
  // lookup; the thread's error state is left as it was found.
  int extentExists(const char* relation, bool& exists, ExtentRec& rec) override;
  // Stops at the first large attribute.
  int hasLargeAttr(const char* relation, bool& answer) override;
  int isTempExtent(const char* relation, bool& answer) override;
  // No open test of its own; the generator's (13 without a database).
  int getTmpFileName(char* buffer, int length) override;
  // The rows through one getAttributesInfo, with the order table built
  // from their ATTRSEQs; rows that are not exactly 0 to n - 1 once each
  // are 11 (tarvATTR_CAT_CORRUPT).
  int readAttributes(const char* relation, std::unique_ptr<AttributeRows>& rows) override;

 private:
  friend class SessionCatalogTestAccess;
  class Rows;
  // Row i of attrs (from getAttributesInfo) as rec with its index part.
  int convertRow(const char* relName, CatalogArray<CattributesInfo>& attrs, int i, AttrRec& rec);
  int notOpen(int line) const;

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
