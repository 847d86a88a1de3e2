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
//   2. oidAttrRec is set when the program starts, and every facade's
//      constructor writes the same record again.
#pragma once

#include <iosfwd>
#include <string>

#include "core/new_catalog.h"
#include "records/sort_rec.h"
#include "session/catalog.h"

// The object-id pseudo-attribute "__oid" every relation offers: TVOID, 20
// bytes, offset -2, the rest as a new AttrRec has it. Shared by every
// session and by the SQL layer's facade, which need no facade made first.
extern AttrRec oidAttrRec;

struct dbNameReply;
struct metaDataReply;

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
  // Without force at commit (dirty entries stay), with force at abort (the
  // caches as the last commit left them).
  void FlushCache(bool force) override;

  // Opens the database for this object's life (NewCatalog::openDb). 0 or
  // its error.
  int openDb(const char* name);
  // Creates database name (NewCatalog::createDb) with this object, made
  // for the request, installed as the session's catalog for the call. 9
  // (tarvDB_ALREADY_OPEN) when the session has a catalog already.
  int createDatabase(const char* name);
  // --- creating relations, views and procedures (facade_create.cpp). Each
  // needs an open database (13, tarvDB_NOT_OPEN, nothing made) and returns
  // 0 or the error recorded with its trace; the catalog object's refusals
  // hold (14 for a name in use, 20 for a bad attribute, 71 for a "SYS_"
  // name, a temporary flag the name's mark contradicts, or a permanent
  // relation in GLOBAL), and a name over 79 bytes or holding "%" (which
  // divides the keys of a relation's attribute stores) is 71 with nothing
  // made.
  // A relation of category Relation from n attribute descriptions.
  int createExtent(const char* name, int n, const AttrDesc* attrs, bool temporary) override;
  // A relation with the attributes of relation like (types and names, each
  // attribute nullable) and its partitioning; its indexes, sort order,
  // stores, statistics and tuples are not copied. 18 for an unknown like,
  // nothing made. A failure of the partitioning's copy leaves the new
  // relation with its first partitioning.
  int createExtent(const char* name, const char* like, bool temporary) override;
  // A view (category UpdateableView when updatable, else View), never
  // temporary, with its source, operator and plan texts (null: empty).
  int createView(const char* name, int n, const AttrDesc* attrs, bool updatable, const char* source,
                 const char* op, const char* plan);
  // A stored procedure with numArgs argument types and its three texts.
  int createProcedure(const char* name, int n, const AttrDesc* attrs, int numArgs,
                      const AdtInfo::AttrType* argTypes, const char* source, const char* op,
                      const char* plan);
  // Drops the database this object has open (NewCatalog::dropDatabase); 13
  // (tarvDB_NOT_OPEN) when none is.
  int dropDatabase(const char* name);
  // Nothing: the database is left when the object is destroyed. 0.
  int closeDb(bool) { return 0; }
  int cleanUp(bool) override { return 0; }
  // Whether relation name of the open database is a system relation (its
  // one SYS_RELATIONS row has ISSYSTEM); false for an unknown name. 0, 13
  // (tarvDB_NOT_OPEN) before openDb, or the lookup's error (isCatalog then
  // false).
  int IsCatalogRelation(const char* name, bool& isCatalog);

  // --- drops and index creation (facade_drop.cpp). Each returns 0 or the
  // error recorded with its trace.
  // Drops relation, view or procedure name with all its catalog rows
  // (NewCatalog::dropExtent, the flag handed on). A system relation is
  // never dropped: 0, nothing changed, and an explanation says so. 13
  // (tarvDB_NOT_OPEN) without an open database, 18 (tarvEXT_NOT_FOUND) for
  // an unknown name or none.
  int dropExtent(const char* name, bool flag);
  // Removes the index rows named indexName (none is no error); flag is
  // neither read nor written. No open test. An index of a catalog relation
  // is never dropped: 0, nothing changed, and an explanation says so.
  int dropIndex(const char* indexName, bool& flag);
  // Enters the row of a new index on one attribute (NewCatalog::createIndex)
  // and gives the attribute's position among the relation's attribute rows
  // and its type. 13 without an open database; 71 (tarvBAD_PARAMS), nothing
  // entered, for an index name that is empty, over 79 bytes or begins with
  // "SYS_" (the catalog's own indexes) and for a system relation; 2
  // (tarvFAILURE), position -1 and the row kept, when the attribute is gone
  // after the row was entered.
  int createIndex(const char* relName, const char* attrName, const char* indexName, bool clustered,
                  int& attrPos, AdtInfo::AttrType& type);

  int addToUniverse(const TarvRectangle& r) override;
  int updateExtStats(const char* relation, const Statistics& s) override;
  int updateIndexStats(const char* relation, const char* attr, MinMaxVal min, MinMaxVal max,
                       int unique) override;
  int updateIndexStats(const char* relation, const char* attr, int unique) override;
  int updateIndexStats(const char* relation, const char* attr,
                       const TarvRectangle& universe) override;
  // --- partitioning and sort order (relation_partitioning.cpp). name is a
  // relation's or one of its stores'; each needs an open database (13).
  // The partitioning of the store name stands for: its strategy, fragments
  // and virtual device, and the disks of that device added to rec.partMap
  // (widened first to as many nodes as PartRec::null's); for a store whose
  // partitioning is not set yet, 0 fragments on no device (see
  // GetOldPartRec). 21 (tarvFILE_NOT_FOUND) for a name of neither kind.
  int getPartitionInfo(const char* name, PartRec& rec) override;
  // Stores part as that store's partitioning (its map is not stored, the
  // row's HINTS are kept). 19 (tarvATTR_NOT_FOUND), nothing written, when
  // the relation has no attribute of exactly part.partAttrName.
  int setPartitionInfo(const char* name, const PartRec& part);
  // The relation's sort order becomes sort; 18 for an unknown relation.
  int setSortInfo(const char* relName, const SortRec& sort);
  // The relation's sort order; without one, 0 with only baseRelName emptied.
  int getSortInfo(const char* relName, SortRec& sort);

  // --- stores of relations (relation_stores.cpp): the named stores a
  // relation owns beside its own. Each needs an open database (13) and
  // returns 0 or the error recorded: 18 (tarvEXT_NOT_FOUND) for an unknown
  // relation, 21 (tarvFILE_NOT_FOUND) for a store the relation does not
  // own. Note the order: a member named for the store takes it first.
  // A new store of the relation under a fresh id, without a partitioning;
  // an existing store of the name is not looked for.
  int associateStoreWithExtent(const char* store, const char* relation) override;
  // dropExtentStore(relation, store).
  int removeStoreExtentAssociation(const char* store, const char* relation);
  // The store dropped from relation from (its partitioning with it), then
  // entered for relation to under a new id. A name CreateStore refuses is
  // refused (71) before the drop; a failure of the second step leaves the
  // store dropped, for the caller's abort.
  int transferStore(const char* store, const char* from, const char* to);
  // Drops the relation's store of that name, or every store of it when
  // store is null (the empty name is a name); a failure part-way leaves the
  // stores dropped before it dropped.
  int dropExtentStore(const char* relation, const char* store);
  // count becomes the number of the relation's stores and, when there are
  // any, names a new[] array of their names that the caller deletes; with
  // none names is left as it was. A stored name over 79 bytes, which no
  // store is entered under, is damage: 10 (tarvEXT_CAT_CORRUPT), count and
  // names left as they were.
  int getExtentStoreNames(const char* relation, int& count, char_array_t*& names);
  // The name of the store assigned to key (a large attribute's
  // "<attribute>.<n>") of the relation (NewCatalog::GetStoreForAttribute)
  // into store, size bytes with the NUL: 77 (tarvSTORE_NOT_FOUND) naming
  // the relation when no store is assigned; a stored name that does not
  // fit, which no store is entered under, 10, store untouched.
  int getAttributeStoreName(const char* relation, const char* key, char* store, int size) override;
  // The relation that name, an object of the open database as a name
  // index enters it, stands for, with its RELID: the relation itself (own
  // set) or one of its named stores, such as a large attribute's (own
  // clear). 18 (tarvEXT_NOT_FOUND) or 77 (tarvSTORE_NOT_FOUND) for
  // neither, 13 without a database open.
  int relationOfStore(const char* name, std::string& relation, int& relId, bool& own);

  // --- statistics after a statement, the universe, the database name
  // (statistics_updates.cpp). Each returns 0 or the error recorded: 13
  // (tarvDB_NOT_OPEN) without an open database, nothing written.
  //   updateExtStats: the counts folded into the relation's NUMTUPLES and
  //     NUMPAGES; 18 for an unknown relation unless both counts are 0.
  //   addToUniverse: the open database's UNIVERSE widened to cover r too.
  //   updateIndexStats, the partial forms: what they do not replace comes
  //     from the attribute's record; 18 or 19 (tarvATTR_NOT_FOUND) from its
  //     lookup. Bounds and distinct keys (-1: the stored count stays) take
  //     a linear attribute, else 29 (tarvATTR_NOT_LINEAR); the count alone
  //     any attribute, -1 written as it is; the universe a spatial one,
  //     else 28 (tarvATTR_NOT_SPATIAL).
  // The open database's UNIVERSE becomes the box (xlo, ylo)-(xhi, yhi), as
  // given, without an order check.
  int setUniverse(int32_t xlo, int32_t ylo, int32_t xhi, int32_t yhi);
  // The open database's UNIVERSE into box; 8 (tarvDB_NOT_FOUND) when the
  // database has lost its row. box is untouched on a failure.
  int universe(TarvRectangle& box) override;
  // The four statistics of the index the attribute leads, written as given
  // (bounds as text: an integer in decimal, a double fixed with six
  // decimals). 18 for an unknown relation; 0 and nothing written when the
  // attribute leads no index or two.
  int updateIndexStats(const char* relation, const char* attr, const TarvRectangle& universe,
                       int unique, MinMaxVal min, MinMaxVal max);
  // The open database's name with its NUL into buffer (80 bytes at least);
  // buffer untouched on a failure.
  int getDbName(char* buffer);
  // Print nothing; printDb only makes the open test.
  int printExtent(const char*) { return 0; }
  int printAttr(const char*, const char*) { return 0; }
  int printDb();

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

  // --- listings of the open database (catalog_listings.cpp). Each needs an
  // open database (else 13, tarvDB_NOT_OPEN) and returns 0 or the error
  // recorded with its trace; on any failure the outputs are not set. A
  // stored name that does not fit a char_array_t is 10
  // (tarvEXT_CAT_CORRUPT), never cut. Arrays are the caller's (delete[]).
  // The names of the user relations (RELID above 1000) stored in the open
  // database; dbName is not read. A new array also for count 0. Relations
  // kept only in this session's caches are not listed.
  int getExtNames(const char* dbName, int& count, char_array_t*& names);
  // The relation's index names in the order of its index rows, and per
  // index whether it is anything but a B-tree; both null for count 0. 18
  // (tarvEXT_NOT_FOUND) for an unknown relation.
  int getIdxNames(const char* relName, int& count, char_array_t*& names, bool*& flags);
  int getNumIdx(const char* relName, int& count);
  // 1 for a view or an updatable view, 0 for any other relation, else the
  // error code of getExtentRec.
  int isView(const char* relName);
  // The stored source or plan text of the relation, written unchanged
  // (empty for a plain relation). 18, nothing written, for an
  // unknown relation.
  int getViewSource(const char* relName, std::ostream& out);
  int getViewPlan(const char* relName, std::ostream& out);

  // --- metadata replies to clients (metadata_reply.cpp). A reply's list is
  // built whole or not at all: on any failure it is left empty, never
  // partial. New nodes go to the head, so a list holds the reverse of the
  // order read.
  // Every database name of SYS_DATABASES ("GLOBAL" among them); no open
  // test. On a failure the list is empty and numDbs as it was.
  int getAllDbNames(dbNameReply& reply);
  // The open database's name and one node per attribute of each of its
  // user relations (relation name, attribute name, the type number without
  // its arguments). 13 without an open database, the reply untouched.
  int getMetaData(metaDataReply& reply);
  // The attributes of the relation reply.dbName names, each node without a
  // relation name; the list is emptied first. 13 without an open database.
  // A failed read leaves its error recorded and the list empty and aborts
  // the thread's transaction, if it has one (a failed abort stops the
  // process); the answer is then still 0.
  int getAttrData(metaDataReply& reply);

 private:
  friend class SessionCatalogTestAccess;
  friend class StatisticsTestAccess;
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
  // the partitioning attribute's name (empty for none). A named store
  // without a partitioning row (one just entered or moved, whose
  // partitioning is not set yet) is spread nowhere: 0 with the null
  // record's strategy, no attribute, 0 fragments and device 0, and no disk
  // added to the map. The relation's own store without one is damage,
  // tarvPART_CAT_CORRUPT with the record untouched.
  int GetOldPartRec(const char* relName, int storeId, PartRec& part);
  // The SYS_ORDERING row of sort for relation relName (ATTRSEQ untouched);
  // 18 for an unknown relation.
  int MakeOrderingInfo(const char* relName, CorderingInfo& orderRow, const SortRec& sort);

  // The relation a relation or store name stands for, and the store id:
  // the relation's RELID, or the store's STOREID.
  int GetExtentNameAndStoreId(const char* name, std::string& extentName, int& storeId);
  // Writes part as the partitioning row of store storeId of extentName.
  int InternalSetPartitionInfo(const char* extentName, int storeId, const PartRec& part);

  NewCatalog* newCatalog;  // owned
};
