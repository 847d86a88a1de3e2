// NewCatalog: the catalog of one client session. It reads and changes the
// rows of the catalog relations of the session's open database through the
// catalog storage (CatalogOps), keeps its frequent answers in nine caches of
// record arrays, and draws relation, type and store ids: permanent ones from
// the database's registry entry, temporary ones from its own counter.
//
// Invariants:
//   1. Only the session's thread uses the object; its caches take no lock.
//   2. Lookups put clean entries into the caches; a flush without force (at
//      commit) keeps only the dirty ones, with force (at abort, at opening)
//      it empties the eight caches it walks. The virtual-device cache is
//      never flushed.
//   3. A lookup hit copies no record: the caller's array shares the entry's.
//   4. Permanent ids lie above 1000 and come from the one sequence of the
//      database; temporary ids count down from -1.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "adt_info.h"
#include "catalog_cache.h"
#include "catalog_ops.h"
#include "catalog_records.h"
#include "database.h"
#include "indices_info.h"
#include "placement.h"
#include "relation_records.h"
#include "type_records.h"

class baseAdt;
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

  // Empties the database name only; the object stays open with its caches.
  int closeDb();
  // Drops the clean entries of eight caches (and the dirty ones, each with
  // its warning line, when force is set). 0.
  int FlushCache(bool force);

  // Relation and attribute lookups; 0 or the error number. A relation that
  // does not exist gives 0 and an empty array.
  int getExtentInfo(const char* name, CatalogArray<CrelationsInfo>& rel);
  int getExtentInfo(int relId, CatalogArray<CrelationsInfo>& rel);
  // 18 (tarvEXT_NOT_FOUND) for a relation that does not exist.
  int getAttributesInfo(const char* relName, CatalogArray<CattributesInfo>& attrs);

  const char* name() const { return dbName; }
  bool opened() const { return isOpen; }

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
  // IndexRemove, then record inserted as a new row.
  int IndexUpdate(BaseCatalogArray& array, int attr, AdtInfo::Operators op, const baseAdt& value,
                  BaseCatalogInfo& record);
  // The position of the attribute called name (exact case); 20
  // (tarvATTR_INVALID) with attr the number of attributes when none is.
  static int GetAttrByName(BaseCatalogInfo& record, const char* name, int& attr);

  // The SYS_ATTRIBUTES rows of tuple type typeId; never cached.
  int getAttributesInfo(int typeId, CatalogArray<CattributesInfo>& attrs);

  // Both draw on the same counters: temporary ids -1, -2, ... from this
  // object, permanent ones from the database's sequence (0 when it is
  // exhausted, the error recorded).
  int GetNextRelationId(bool temporary);
  int GetNextTypeId(bool temporary);

 private:
  void UseIndices(bool on) { useIndices = on; }
  // GetDevMap by id, depth levels of membership below the first call.
  int devMapAt(int devId, partition_map_t& map, bool expand, int depth);
  // The catalog index name of attribute attr of the array's relation.
  static void indexName(BaseCatalogArray& array, int attr, char* out, size_t size);

  // What the catalog storage asks of the session: the open database's name
  // and, from the schema source, a catalog relation's attributes.
  class Storage : public CatalogSession {
   public:
    Storage(const NewCatalog& owner, CatalogSession* schema) : _owner(owner), _schema(schema) {}
    const char* name() const override { return _owner.dbName; }
    int attributes(const char* relation, std::vector<AttrRec>& out) override;

   private:
    const NewCatalog& _owner;
    CatalogSession* _schema;
  };

  friend class NewCatalogTestAccess;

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
  char dbName[80] = {};
  // Destroyed before the caches: the registration ends first.
  Database database;
  bool useIndices = true;
  int32_t NextTempRelationId = -1;
  bool isOpen = false;
};

// For debugging: prints the catalog index name in the fixed test database
// "DEBUGDB" and returns name.
const char* convert2iid(const char* name);
