// NewCatalog: the catalog of one client session. It reads and changes the
// rows of the catalog relations of the session's open database through the
// catalog storage (CatalogOps), keeps its frequent answers in nine caches of
// record arrays (with the privilege rows and the temporary relations'
// statistics in two more), and draws relation, type and store ids:
// permanent ones from the database's registry entry, temporary ones from
// its own counter.
//
// Invariants:
//   1. Only the session's thread uses the object; its caches take no lock.
//   2. Lookups put clean entries into the caches; a flush without force (at
//      commit) keeps only the dirty ones, which become the committed state;
//      with force (at abort, at opening) the caches it walks (all but one,
//      with the privileges and statistics caches) return to that state:
//      the clean entries and the dirty ones made since go, the dirty ones
//      dropped since come back. The virtual-device cache is never flushed.
//   3. A lookup hit copies no record: the caller's array shares the entry's.
//   4. Permanent ids lie above 1000 and come from the one sequence of the
//      database; temporary ids count down from -1.
//   5. A temporary relation this object made (its row in a dirty
//      relations-cache entry, see isCacheOnly) has every row of it in this
//      object's dirty entries and nowhere stored, its index, statistics and
//      privilege rows too: its drop writes nothing, and no other object, no
//      later relation of its id or name and no restart meets its rows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "adt_info.h"
#include "caches/catalog_cache.h"
#include "core/database.h"
#include "placement.h"
#include "records/catalog_records.h"
#include "records/indices_info.h"
#include "records/relation_records.h"
#include "records/type_records.h"
#include "session/catalog.h"
#include "storage/catalog_ops.h"

class StringArray;
class baseAdt;
class TarvRectangle;
class char_array_t;

class NewCatalog {
 public:
  // schema answers the attributes of a catalog relation for the catalog
  // storage's index removals (not owned; null: they are refused).
  explicit NewCatalog(CatalogSession* schema = nullptr);
  NewCatalog(const NewCatalog&) = delete;
  NewCatalog& operator=(const NewCatalog&) = delete;
  ~NewCatalog() = default;

  // The five standard virtual devices and the counter new virtual devices
  // take their ids from.
  static const char* CAT_VDEV_NAME;
  static const char* DAT_VDEV_NAME;
  static const char* ALL_VDEV_NAME;
  static const char* ALL_NODE_VDEV_NAME;
  static const char* ALL_PHY_NODE_VDEV_NAME;
  static int32_t CAT_VDID;
  static int32_t DAT_VDID;
  static int32_t ALL_VDID;
  static int32_t ALL_NODE_VDID;
  static int32_t ALL_PHY_NODE_VDID;
  static int32_t CUR_MAX_VDID;

  // --- the system catalog's boot, on the coordinator's main thread in the
  // start-up transaction. Each works on a catalog of its own, installed as
  // the thread's catalog for the call and removed (the thread's catalog
  // before it put back) on every way out.
  // A fresh installation's system catalog: the 41 relation files (from the
  // built-in images; SYS_DEVICES and SYS_NODES from the description files,
  // checked first), the catalog indexes, the administrator's password from
  // the file passwordFile, a "PDISK<vol>" terminal device per disk and the
  // five standard virtual devices, whose ids (from CUR_MAX_VDID) land in
  // the static members. 0, or the first failing step's code; what was
  // made before it stays, for the caller's abort.
  static int systemInit(const std::string& nodeFile, const std::string& deviceFile,
                        const std::string& passwordFile);
  // At every start on an existing catalog: CUR_MAX_VDID becomes one above
  // the largest VDID of SYS_VDEVICES. 81 (tarvVDEV_NOT_FOUND) for an empty
  // relation, the counter then unchanged. Nothing is written.
  static int systemRestart();

  // Opens database name for the session: registers with its registry entry,
  // checks its row, empties the caches (forced), and marks every permanent
  // id in use (0 to 1000 and each relation, store and type id of at least
  // 1000) in the database's sequence. A database other than "GLOBAL" needs
  // exactly one SYS_DATABASES row, else 8 (tarvDB_NOT_FOUND), the caches
  // untouched. An object opens once: 9 (tarvDB_ALREADY_OPEN) when it is
  // open. A name over 79 bytes is 8 with nothing changed. On any other
  // failure the object is left closed, unregistered and naming "GLOBAL".
  int openDb(const char* name);
  // Empties the database name only; the object stays open with its caches.
  int closeDb();
  // The end of the session's transaction in ten caches. Without force (a
  // commit) the dirty entries stay as the committed state, the clean ones
  // stay for the next transactions while no catalog row of the process
  // changes (catalogRowsGeneration), and the privileges generation moves when this
  // object's transaction changed stored privilege rows. With force (an
  // abort) the clean entries go, the dirty ones the transaction made go, each with its
  // warning line, and those it dropped come back: a temporary relation an
  // earlier transaction made stays, one the aborted transaction made or
  // changed is as it was before it. 0.
  int FlushCache(bool force);

  // --- privilege rows changed by other sessions. Each object keeps the
  // privilege rows it read until its transaction ends; a process-wide
  // generation tells it that another session changed some meanwhile.
  // Called once this object's transaction has changed stored privilege
  // rows (a grant, a revoke, a user's or a relation's drop): the
  // generation moves now, and again when the transaction commits, so every
  // other object reads them again at its next check.
  void privilegesChanged();
  // False when the generation moved since this object last asked, which it
  // then notes: the privilege rows it cached may be stale.
  bool privilegesCurrent();

  // Relation and attribute lookups; 0 or the error number. A relation that
  // does not exist gives 0 and an empty array.
  int getExtentInfo(const char* name, CatalogArray<CrelationsInfo>& rel);
  int getExtentInfo(int relId, CatalogArray<CrelationsInfo>& rel);
  // 18 (tarvEXT_NOT_FOUND) for a relation that does not exist.
  int getAttributesInfo(const char* relName, CatalogArray<CattributesInfo>& attrs);

  // The stored SYS_RELATIONS rows of relations made in the database (ids
  // above 1000), by a full scan; the caches are neither read nor written.
  int GetAllExtentInfo(CatalogArray<CrelationsInfo>& rels);
  // Every stored SYS_ATTRIBUTES row of the database, by one full scan; the
  // caches are neither read nor written (metadata_reply.cpp).
  int GetAllAttributesInfo(CatalogArray<CattributesInfo>& attrs);
  // Adds a load's or an update's counts to the relation's NUMTUPLES and
  // NUMPAGES and rewrites its row; 18 for an unknown relation, 0 without
  // reading anything when both counts are 0.
  int updateStatistics(const char* relName, const Statistics& counts);
  // Makes row the relation's row where the relation lives: in its dirty
  // relations-cache entry (a temporary relation) or in SYS_RELATIONS.
  int updateExtentInfo(CrelationsInfo& row);

  // SYS_DATABASES rows (never cached): every row, those of one name, those of
  // the open database (the empty name before one is opened).
  int getDatabasesInfo(CatalogArray<CdatabasesInfo>& rows);
  int getDatabasesInfo(const char* name, CatalogArray<CdatabasesInfo>& rows);
  int getCurrentDatabaseInfo(CatalogArray<CdatabasesInfo>& rows);
  // The open database's UNIVERSE becomes box (stored as given); 8 when the
  // database has no row.
  int SetDatabaseUniverse(const TarvRectangle& box);
  // The open database's UNIVERSE widened to cover box too, rewritten even
  // when it covers it already; 0 and nothing written unless the database
  // has exactly one row.
  int AddToDatabaseUniverse(const TarvRectangle& box);

  const char* name() const { return dbName; }
  bool opened() const { return isOpen; }
  // The facade that owns this object (not owned): the catalog storage walks
  // relations' attributes through it.
  void setFacade(Catalog* f) { facade = f; }

  // --- temporary relation names, attribute bitmaps, insertion, statistics
  // The mark every temporary relation's name holds.
  static const char* const kTempMark;
  // A fresh temporary relation name, "__QTMPF_<n>_<t>": n the database's
  // next temporary-name number (shared by its sessions), t the time in
  // seconds masked with 0xffff. A name that does not fit length bytes with
  // its NUL fails the consistency check (the process stops). 13
  // (tarvDB_NOT_OPEN) without an open database.
  int GetTempFileName(char* buffer, int length);
  // Whether the name holds the mark anywhere (byte for byte). 0.
  static int IsTempExtent(const char* name, bool& isTemp);
  // Appends the temporary names among the relations cache's keys, in the
  // cache's order. 0.
  int GetAllTempFileNames(StringArray& names);
  // A new INT array, one element per attribute of relation in the order its
  // attribute rows come, 1 for those named in names (split at blanks). The
  // caller owns it; out is left alone on a failure.
  int GetAttrSeqBitmap(const char* relation, const char* names, Int4OneDArray*& out);
  // The record as a new row of its relation in the open database (a global
  // relation's row lands in the system catalog). No cache is touched.
  int Insert(BaseCatalogInfo& record);
  // The relation's SYS_STATISTICS rows (a cache-only temporary relation's
  // from its statistics entry alone); 18 (tarvEXT_NOT_FOUND), out empty,
  // for an unknown relation.
  int GetAttributeStatistics(const char* relation, CatalogArray<CstatisticsInfo>& out);
  // The SYS_STATISTICS rows of the first row's relation become the rows
  // given, each kept where the relation it carries the id of lives: in that
  // relation's dirty statistics entry for a cache-only temporary relation,
  // else stored. No row: nothing.
  int SetAttributeStatistics(CatalogArray<CstatisticsInfo>& rows);

  // Whether the relation (by name or id) is a temporary relation of this
  // object's whose row lives in a dirty relations-cache entry alone: all its
  // rows then live in this object's caches, and stored rows under its id or
  // name are another relation's.
  bool isCacheOnly(const CacheKey& relation);

  // --- type and sort-order rows
  // A copy of the type's one SYS_TYPES row, through the types cache. 18
  // (tarvEXT_NOT_FOUND) for no row and for several (named on the standard
  // error stream, nothing cached).
  int getTypesInfo(int typeId, CtypesInfo& out);
  // As getTypesInfo; a template type's answer is the row of the type it is
  // built on (its BASETYPE), through chains of templates.
  int getBaseTypesInfo(int typeId, CtypesInfo& out);
  // The relation's sort-order rows, cached by name while there are any
  // (also a temporary relation's cache-only row). 18 for an unknown
  // relation.
  int getOrderingInfo(const char* relation, CatalogArray<CorderingInfo>& out);
  // The stored SYS_ORDERING rows of the relation id; no cache.
  int getOrderingInfo(int relId, CatalogArray<CorderingInfo>& out);
  // The row becomes its relation's one sort order: stored in place of the
  // stored rows, or, for a temporary relation whose order was not read from
  // the stored relation, kept in a dirty cache entry alone. 18 for an
  // unknown relation.
  int setOrderingInfo(CorderingInfo& row);
  // The SYS_PARTITIONS rows of store storeId, through the partitions
  // cache (a non-empty answer is cached clean). 0 also with no row.
  int getPartitionsInfo(int storeId, CatalogArray<CpartitionsInfo>& out);
  // The row becomes the one partitioning of its STOREID (a relation's RELID
  // or a store's id): stored in place of the stored rows, or, for a
  // temporary relation whose partitioning was not read from the stored
  // relation, kept in a dirty cache entry alone. 18 (tarvEXT_NOT_FOUND)
  // when the id is neither a relation's nor a store's.
  int setPartitionsInfo(CpartitionsInfo& row);

  // --- store rows (SYS_STORES): the further named stores of a relation.
  // A temporary relation's store rows live in one dirty stores-cache entry
  // under its name unless they were read from the stored relation first.
  // The relation's store rows, through the stores cache (an empty answer
  // is cached too). 18 for an unknown relation, nothing cached.
  int GetStores(const char* relation, CatalogArray<CstoresInfo>& out);
  // A copy of the row of store id (the cache first, newest entry first),
  // or 77 (tarvSTORE_NOT_FOUND), out untouched.
  int GetStoreByStoreId(int storeId, CstoresInfo& out);
  // The same by store name (case counts); 21 (tarvFILE_NOT_FOUND).
  int GetStoreByStoreName(const char* store, CstoresInfo& out);
  // The RELID of the named store; 21 for an unknown store.
  int GetExtentIdByStoreName(const char* store, int& relId);
  // A new store of the relation with a fresh id (a temporary relation's
  // counts down with its relation ids), REFERENCE_COUNT 1. 18 for an
  // unknown relation; 71 (tarvBAD_PARAMS) for a name that is null, over 79
  // bytes or not carried by a predicate text (a control character), nothing
  // written. The id is found afterwards by the store's name.
  int CreateStore(const char* relation, const char* store);
  // Removes the relation's store of that name with its partitioning. 18
  // for an unknown relation; 21 when the relation has no store so named
  // (one of another relation is left alone, its partitioning too).
  int DropStore(const char* relation, const char* store);
  // Drops the relation's store and creates it again under a new id (its
  // partitioning gone); 21 when no store has the name, 71 with nothing
  // dropped for a name CreateStore refuses.
  int AssociateStoreWithRelation(const char* relation, const char* store);

  // --- attribute stores (SYS_ATTRIBUTE_STORES) and the query log. An
  // attribute-store row is keyed "<relation>%<attribute>" (when a name
  // holds "%", each of its "%" doubled and "%/" between the two, so no two
  // pairs share a key); a temporary relation's rows live in one dirty cache
  // entry (its name and RELID) alone.
  // The row of the attribute with the named store's id and the relation's
  // RELID. 21 for an unknown store, 18 for a relation name without exactly
  // one row; nothing is written then. Neither the store's owner nor an
  // earlier row of the key is looked at (the key's index is unique).
  int AssociateStoreWithAttribute(const char* relation, const char* attribute, const char* store);
  // A copy of the attribute's row; 77 (tarvSTORE_NOT_FOUND), out untouched,
  // when there is none. A relation with a cache entry is answered from it
  // alone.
  int GetAttributeStore(const char* relation, const char* attribute, Cattribute_storesInfo& out);
  // A copy of the SYS_STORES row of the store that keeps the attribute; 77
  // for no row or an unknown store id.
  int GetStoreForAttribute(const char* relation, const char* attribute, CstoresInfo& out);
  // row as a new SYS_QUERY_LOG row of the open database, its statement text
  // with the password after each IDENTIFIED BY masked (row keeps its own).
  int InsertQueryLog(Cquery_logInfo& row);
  // --- creating and dropping databases (create_database.cpp,
  // drop_database.cpp), steps of a statement in the session's transaction;
  // nothing done before a failure is undone here (the statement's abort
  // undoes it).
  // Creates database name on the session thread's catalog object, which
  // must not be open (9, tarvDB_ALREADY_OPEN) and is left naming name, not
  // open: a copy of every per-database catalog relation and system view of
  // the system catalog with the catalog indexes built over it, the names
  // of the global relations and their indexes bound to the system
  // catalog's stores, and its SYS_DATABASES row (owner the session's user,
  // both dates today in UTC, logging on, an empty universe). A name that is
  // empty, over 79 bytes or not writable in a predicate text (a control
  // character) is 71 (tarvBAD_PARAMS) with nothing made; a
  // name in use fails at its first file, before any row is written.
  static int createDb(const char* name);
  // The same with the dates taken from now (seconds since the epoch).
  static int createDbAt(const char* name, long now);
  // Drops the database this object has open: its SYS_DATABASES row, its
  // catalog indexes and its catalog relation and view files (of a global
  // relation only its own names). 13 (tarvDB_NOT_OPEN) when closed; 8
  // (tarvDB_NOT_FOUND) for a name over 79 bytes or without exactly one
  // row; 76 (tarvDATABASE_IN_USE) for "GLOBAL", for a database other than
  // the open one, and when another session has it open ("Can't drop
  // database"): counted before anything is written, and again after the
  // row's removal, which a session that registered meanwhile has put back.
  // Nothing is written on a refusal. Index use is left off.
  int dropDatabase(const char* name);

  // --- creating relations, views and procedures
  // Enters a new relation: its SYS_RELATIONS row, one SYS_ATTRIBUTES row
  // per attribute (offsets in the tuple layout: the first at
  // 4 + 4 * ceil(n / 32), a variable-length attribute's slot 4 bytes), a
  // SYS_TYPES row for its tuple type and one "<relation>$<attribute>"
  // template row per parameterized attribute type, and the SYS_PARTITIONS
  // row of its own store. A temporary relation's rows go into dirty cache
  // entries only. Runs on a client session thread (its client owns the
  // relation). 13 (tarvDB_NOT_OPEN) without an open database, 14
  // (tarvEXT_EXISTS) for a name in use, 20 (tarvATTR_INVALID) for a length
  // that is not its type's size, 71 (tarvBAD_PARAMS) for a name over 79
  // bytes or beginning "SYS_" or a temporary flag the name's mark
  // contradicts; nothing is written and no id drawn then.
  int createExtent(const char* name, int count, const AttrDesc* attrs, bool temporary);
  // A view (category 2 when updateable, else 1) with its three texts
  // (source, operator, plan; null stores empty).
  int createView(const char* name, int count, const AttrDesc* attrs, bool updateable,
                 const char* source, const char* op, const char* plan);
  // A stored procedure with the base type numbers of its argument types.
  int createProcedure(const char* name, int count, const AttrDesc* attrs, int numArgs,
                      const AdtInfo::AttrType* argTypes, const char* source, const char* op,
                      const char* plan);

  // --- dropping relations and types
  // Removes the description of the relation name (a stored relation, view
  // or procedure) and its cache entries: its relation and attribute rows,
  // its tuple type and the types of its attributes above 1000 or below 0,
  // and the partitioning of its own store, ordering, index, statistics,
  // attribute-store and privilege rows. A temporary relation's rows that
  // live only in dirty cache entries go with the entries, a cache-only
  // one's index, statistics and privilege rows all of them, with nothing
  // stored touched. Its stored named stores and their partitionings stay,
  // but no entry of the name stays in the stores or indices cache (see
  // ForgetStoresOf), so a relation made again under the name starts without
  // them. The flag is not read. 13 (tarvDB_NOT_OPEN) without an open
  // database, 18 (tarvEXT_NOT_FOUND) unless the name has exactly one
  // relation row, with nothing changed; a later failure leaves the steps
  // before it done.
  int dropExtent(const char* name, bool);

 protected:
  // Removes type typeId from the types cache and SYS_TYPES; a temporary
  // relation's type held in a dirty entry (isTemp) only from the cache.
  int DropType(int typeId, bool isTemp);
  // Removes the attribute-store rows of relation relId and its entries in
  // the attribute-stores cache; a temporary relation's rows held in a
  // dirty entry only from the cache. The stores they name stay.
  int DropAttributeStores(int relId, bool isTemp);
  // Removes the relation's stores-cache entry, so that a relation made
  // again under the name starts without stores; a temporary relation's
  // stores held in a dirty entry go with it, their cached partitionings
  // too. Stored store rows stay.
  void ForgetStoresOf(const char* relation, bool isTemp);

 public:
  // --- index rows
  // The SYS_INDICES rows of the relation id; no cache.
  int getIndicesInfo(int relId, CatalogArray<CindicesInfo>& out);
  // The rows of the named relation, through the indices cache (an empty
  // answer is cached too); a cache-only temporary relation has those of
  // its dirty entry alone. 18 (tarvEXT_NOT_FOUND) for an unknown relation.
  int getIndicesInfo(const char* relation, CatalogArray<CindicesInfo>& out);
  // The stored rows named index, then those of the dirty indices-cache
  // entries (the indexes of cache-only temporary relations).
  int getIndicesInfoByIndexName(const char* index, CatalogArray<CindicesInfo>& out);
  // Copies of the relation's index rows whose first key attribute is the
  // named attribute.
  int GetIndexOnAttribute(const char* relation, const char* attribute,
                          CatalogArray<CindicesInfo>& out);
  // Enters the row of a new one-attribute index (an R-tree for a spatial
  // type, else a B+-tree; the database's universe) and gives the key's
  // type; a cache-only temporary relation's row goes into its dirty
  // indices-cache entry alone. 18 for an unknown relation, 71
  // (tarvBAD_PARAMS) for a system relation, 19 (tarvATTR_NOT_FOUND) for an
  // unknown attribute or a type that is not indexable, 24
  // (tarvNO_IDX_ON_NULLS) for an attribute that may be null, and the
  // storage manager's duplicate error (tarvSM_ERROR) for a name a stored
  // row or one of this object's cache-only rows holds; nothing is written
  // then.
  int createIndex(const char* relation, const char* attribute, const char* index, bool clustered,
                  AdtInfo::AttrType& type);
  // Removes the rows named index: a cache-only temporary relation's from
  // its dirty entry, nothing stored touched; else the stored ones, and
  // every clean indices-cache entry.
  int dropIndex(const char* index);
  // The row of the same NAME is replaced by row: in its relation's dirty
  // entry for a cache-only temporary relation (added when there is none),
  // else the stored one (its relation's cache entries removed first). 18
  // when its RELID names no relation.
  int updateIndexInfo(CindicesInfo& row);
  // --- devices: physical disks (ids 0 to 9999) and virtual devices ---
  // Each returns 0, an internal error number or a failed callee's code.
  // Adds device devId's disks to map: a physical one's disk, a virtual
  // one's stored LOCATION (copied over the nodes it covers) or, with
  // expand, the disks of its members. A virtual id without exactly one row
  // is 81 with no text of its own.
  int GetDevMap(int devId, partition_map_t& map, bool expand);
  // The map (cleared first) and id of the virtual device called name; of
  // the three growing standard names, the newest row.
  int GetDevMap(const char* name, partition_map_t& map, int& vdId, bool expand);
  // The physical device at a node's disk index, if any.
  int GetVDevIdForDev(int node, int offset, int& devId, bool& found);
  // Whether vdId is one of the rows of SYS_ALL_DEV, its current one or one
  // an added disk has extended since.
  int IsAllDevicesRow(int vdId, bool& yes);
  // Enters disk devId as the next disk of node nodeId and adds it to
  // SYS_ALL_DEV and SYS_DATA_DEV. The standard ids and the cluster's maps
  // follow when the transaction commits.
  int AddDevice(const char* name, int devId, int nodeId, int size, int deviceType);
  // A new row of virtual device vdId with devId appended; vdId becomes its id.
  int AddSubVDevice(const char* name, int& vdId, int devId);
  // A new virtual device of count members (ids, or virtual device names);
  // vdId receives its id, or supplies it for strategy "TERMINAL".
  int AddVDevice(const char* name, int& vdId, int count, const int* ids, const char* strategy);
  int AddVDevice(const char* name, int& vdId, int count, const char_array_t* names,
                 const char* strategy);
  int GetMaxVDid(int& maxId);
  // A virtual device whose LOCATION is exactly the map's array form.
  int GetVDevIdForMap(const partition_map_t& map, int& vdId, bool& found);
  // Creates nothing; 0.
  int CreateVDevIdForMap(const partition_map_t& map, int& vdId, bool);
  // Places the system catalog's relations: catalog relations one fragment
  // on the catalog device, system views one per node or one per disk.
  int SetCatPartInfo();

 protected:
  // The rows of the array's relation whose attribute attr compares true with
  // value under op (every row for _noop), by a full scan.
  int Select(BaseCatalogArray& array, int attr, AdtInfo::Operators op, const baseAdt& value);
  // The same through the attribute's catalog index ("<relation>_<attr>"); a
  // scan when index use is off.
  int IndexSelect(BaseCatalogArray& array, int attr, AdtInfo::Operators op, const baseAdt& value);
  // Deletes those rows through the index; the array is left empty. With
  // index use off nothing is removed: "ERROR NEED INDICES" and 15
  // (tarvINDEX_DOESNT_EXIST).
  int IndexRemove(BaseCatalogArray& array, int attr, AdtInfo::Operators op, const baseAdt& value);
  // IndexRemove, then record inserted as a new row; with the indexes on,
  // one row found is given record's values where it lies when the new
  // form has its length (CatalogOps::IndexReplace).
  int IndexUpdate(BaseCatalogArray& array, int attr, AdtInfo::Operators op, const baseAdt& value,
                  BaseCatalogInfo& record);
  // The position of the attribute called name (exact case); 20
  // (tarvATTR_INVALID) with attr the number of attributes when none is.
  static int GetAttrByName(BaseCatalogInfo& record, const char* name, int& attr);

  // What the three creation entry points share; see createExtent. The
  // rows are dated by now (seconds since the epoch; -1: the clock's time).
  int InternalCreateExtent(const char* name, int count, const AttrDesc* attrs, bool temporary,
                           int category, int numArgs, const AdtInfo::AttrType* argTypes,
                           const char* source, const char* op, const char* plan, long now = -1);

  // The SYS_ATTRIBUTES rows of tuple type typeId; never cached.
  int getAttributesInfo(int typeId, CatalogArray<CattributesInfo>& attrs);

  // Both draw on the same counters: temporary ids -1, -2, ... from this
  // object, permanent ones from the database's sequence (0 when it is
  // exhausted, the error recorded).
  int GetNextRelationId(bool temporary);
  int GetNextTypeId(bool temporary);

  // The SYS_STORES rows of relation id relId; no cache.
  int GetStores(int relId, CatalogArray<CstoresInfo>& out);
  // Reference counts are not kept: 0, nothing read or written.
  int IncrementStoreRefCount(int, int) { return 0; }

 private:
  void UseIndices(bool on) { useIndices = on; }
  // Opening's steps once registered: exactly one SYS_DATABASES row of name
  // (none looked for "GLOBAL"; the drop's check too, which takes a copy of
  // the row into row when it is not null), then every stored id marked in
  // the database's sequence.
  int checkDatabaseRow(const char* name, CdatabasesInfo* row = nullptr);
  int markIdsInUse();
  // Open on the system catalog with index use off, not registered: the
  // boot's own catalog.
  void openSystemCatalogForBoot();
  // The catalog indexes of the relations and views this object's database
  // lists as the catalog's own, through ops (whose session names the
  // database): built from the rows, or, with bindGlobal, for a global
  // relation bound to the system catalog's. Views have none.
  int buildCatalogIndices(CatalogOps& ops, bool bindGlobal);
  // Removes the SYS_INDICES rows whose NAME is index, by predicate text.
  int removeIndexRows(const char* index);
  // The relation's dirty indices-cache entry made again without the rows
  // named index and, when row is not null, with a copy of row added: a
  // cache-only temporary relation's index rows changed where they live.
  int replaceCachedIndexRow(const char* relation, const char* index, CindicesInfo* row);
  // GetTempFileName at the time now; the name is kept among the drawn ones.
  int GetTempFileName(char* buffer, int length, long now);
  // GetDevMap by id, depth levels of membership below the first call.
  int devMapAt(int devId, partition_map_t& map, bool expand, int depth);
  // updateStatistics' rewrite of row: its NUMPAGES and NUMTUPLES written
  // into the stored row where it lies, unless the relation lives in the
  // cache only (cachedOnly) or the row is not one to patch, when
  // updateExtentInfo rewrites it.
  int rewriteCounts(CrelationsInfo& row, bool cachedOnly);
  // The catalog index name of attribute attr of the array's relation.
  static void indexName(BaseCatalogArray& array, int attr, char* out, size_t size);
  // Catalog rows this object changed alone, the change count moving from
  // from to to, with its caches already showing the change: what they kept
  // as of from holds as of to (CatalogCache::OwnChange).
  void ownRowsChange(uint64_t from, uint64_t to);
  // Calls f on each cache of catalog rows (not the devices' cache, which
  // ends with its transaction its own way).
  template <class F>
  void forEachRowsCache(F f) {
    f(relationsCache);
    f(attributesCache);
    f(partitionsCache);
    f(typesCache);
    f(orderingCache);
    f(indicesCache);
    f(storesCache);
    f(attribute_storesCache);
    f(privilegesCache);
    f(statisticsCache);
  }

  // What the catalog storage asks of the session: the open database's name
  // and, from the schema source, a catalog relation's attributes.
  class Storage : public CatalogSession {
   public:
    Storage(const NewCatalog& owner, CatalogSession* schema) : _owner(owner), _schema(schema) {}
    const char* name() const override { return _owner.dbName; }
    int attributes(const char* relation, std::vector<AttrRec>& out) override;
    Catalog* facade() const override { return _owner.facade; }

   private:
    const NewCatalog& _owner;
    CatalogSession* _schema;
  };

  friend class NewCatalogTestAccess;
  // The security layer's row access and storage (cat_access.h), and its
  // cache of the privilege rows of relations by name, flushed with the
  // others.
  friend class CatAccess;
  CatalogCache<CprivilegesInfo> privilegesCache{nullptr, CacheKey::kName};
  // The sessions of a process share one OS thread: a plain counter serves.
  static uint64_t privilegesGeneration;
  uint64_t privilegesSeen = 0;
  bool privilegesChangedHere = false;

  Storage storage;
  CatalogOps catops;
  CatalogCache<CindicesInfo> indicesCache;
  CatalogCache<CrelationsInfo> relationsCache;
  CatalogCache<CattributesInfo> attributesCache;
  CatalogCache<CtypesInfo> typesCache;
  CatalogCache<CorderingInfo> orderingCache;
  CatalogCache<CpartitionsInfo> partitionsCache;
  CatalogCache<CstoresInfo> storesCache;
  CatalogCache<Cattribute_storesInfo> attribute_storesCache;
  CatalogCache<CvdevicesInfo> vdevicesCache;
  // The attribute statistics of cache-only temporary relations, by RELID,
  // in dirty entries alone: stored statistics are never cached.
  CatalogCache<CstatisticsInfo> statisticsCache;
  // GetVDevIdForDev's answers (each operator placed on one disk asks), good
  // while no catalog row of the process has changed since before they were
  // read; an abort forgets them, as they may hold its own rows.
  struct DiskDevice {
    int node, offset, devId;
    bool found;
  };
  std::vector<DiskDevice> diskDevices;
  uint64_t diskDevicesSince = 0;
  char dbName[80] = {};
  // Destroyed before the caches: the registration ends first.
  Database database;
  bool useIndices = true;
  int32_t NextTempRelationId = -1;
  bool isOpen = false;
  Catalog* facade = nullptr;
  // The newest names GetTempFileName gave out that no relation has taken
  // yet, at most kDrawnTemps. Each is new to the database's process (its
  // number is drawn once) and a temporary relation lives in its maker's
  // caches alone (invariant 5), so no catalog row can hold one: a lookup
  // of such a name that misses the caches answers "none" without reading
  // SYS_RELATIONS, as a query asks for its new result relation before it
  // makes it.
  static constexpr size_t kDrawnTemps = 8;
  std::vector<std::string> drawnTemps;
  bool drawnTemp(const char* name) const;
  void takeDrawnTemp(const char* name);
};

// For debugging: prints the catalog index name in the fixed test database
// "DEBUGDB" and returns name.
const char* convert2iid(const char* name);
