// For tests and benchmarks: the protected row access, counters and caches of
// a session's catalog object, and what opening a database does to the
// object (its registration, a forced flush, the temporary counter restarted
// and the open flag), until the catalog opens databases itself.
#pragma once

#include <cstdio>

#include "core/new_catalog.h"

// Static forwarders that give test code the non-public members of a NewCatalog: row and index
// access, the id counters, the caches and the catalog operations. The class keeps no state of its
// own, so what is done through it acts on the catalog object passed in. The accessors that return
// references point into that object, and their results must not outlive it. A fixture that opens
// its catalog here calls open before it touches rows, since open sets the database name the rows
// are entered under.
class NewCatalogTestAccess {
 public:
  static void open(NewCatalog& c, const char* db) {
    // A name longer than dbName is cut to fit and still ends in a null byte.
    std::snprintf(c.dbName, sizeof(c.dbName), "%s", db);
    bool first = false;
    c.database.Open(db, first);
    c.FlushCache(true);
    // Each opening starts the temporary ids afresh, so an object opened again does not count on
    // from its previous database.
    c.NextTempRelationId = -1;
    // Set last, so the registration and the flush above still run with the flag as it was before.
    c.isOpen = true;
  }
  static Database& database(NewCatalog& c) { return c.database; }
  static bool useIndices(NewCatalog& c) { return c.useIndices; }
  static void UseIndices(NewCatalog& c, bool on) { c.UseIndices(on); }
  static int nextRelationId(NewCatalog& c, bool temporary) {
    return c.GetNextRelationId(temporary);
  }
  static int nextTypeId(NewCatalog& c, bool temporary) { return c.GetNextTypeId(temporary); }

  // With _noop as the operator a caller can ask for the rows unfiltered; countAll does so with
  // attribute 0 and a dummy value.
  static int Select(NewCatalog& c, BaseCatalogArray& a, int attr, AdtInfo::Operators op,
                    const baseAdt& v) {
    return c.Select(a, attr, op, v);
  }
  static int IndexSelect(NewCatalog& c, BaseCatalogArray& a, int attr, AdtInfo::Operators op,
                         const baseAdt& v) {
    return c.IndexSelect(a, attr, op, v);
  }
  static int IndexRemove(NewCatalog& c, BaseCatalogArray& a, int attr, AdtInfo::Operators op,
                         const baseAdt& v) {
    return c.IndexRemove(a, attr, op, v);
  }
  static int IndexUpdate(NewCatalog& c, BaseCatalogArray& a, int attr, AdtInfo::Operators op,
                         const baseAdt& v, BaseCatalogInfo& r) {
    return c.IndexUpdate(a, attr, op, v, r);
  }
  // Forwards to a static member, so it takes a record and no catalog object.
  static int GetAttrByName(BaseCatalogInfo& r, const char* name, int& attr) {
    return NewCatalog::GetAttrByName(r, name, attr);
  }
  static int attributesOfType(NewCatalog& c, int typeId, CatalogArray<CattributesInfo>& a) {
    return c.getAttributesInfo(typeId, a);
  }
  // The fixtures insert rows through this with c.name() as the database, which goes past the
  // catalog object's own Insert.
  static CatalogOps& ops(NewCatalog& c) { return c.catops; }
  static int DropAttributeStores(NewCatalog& c, int relId, bool temporary) {
    return c.DropAttributeStores(relId, temporary);
  }
  // The clock reading comes from the caller, so a test can repeat a call with the same time.
  static int tempFileName(NewCatalog& c, char* buffer, int length, long now) {
    return c.GetTempFileName(buffer, length, now);
  }
  // A relation created with its rows dated by the clock reading now.
  static int createAt(NewCatalog& c, long now, const char* name, int count, const AttrDesc* attrs,
                      bool temporary) {
    // The arguments between temporary and now are fixed at zero and null, so a test cannot set
    // them through this call.
    return c.InternalCreateExtent(name, count, attrs, temporary, 0, 0, nullptr, nullptr, nullptr,
                                  nullptr, now);
  }

  static int dropType(NewCatalog& c, int typeId, bool isTemp) { return c.DropType(typeId, isTemp); }

  static CatalogCache<CindicesInfo>& indices(NewCatalog& c) { return c.indicesCache; }
  // Tests may add entries directly: cacheOnlyRelation puts in a dirty row keyed by name and id
  // without inserting it in storage.
  static CatalogCache<CrelationsInfo>& relations(NewCatalog& c) { return c.relationsCache; }
  static CatalogCache<CattributesInfo>& attributes(NewCatalog& c) { return c.attributesCache; }
  static CatalogCache<CtypesInfo>& types(NewCatalog& c) { return c.typesCache; }
  static CatalogCache<CorderingInfo>& ordering(NewCatalog& c) { return c.orderingCache; }
  static CatalogCache<CpartitionsInfo>& partitions(NewCatalog& c) { return c.partitionsCache; }
  static CatalogCache<CstoresInfo>& stores(NewCatalog& c) { return c.storesCache; }
  static CatalogCache<Cattribute_storesInfo>& attributeStores(NewCatalog& c) {
    return c.attribute_storesCache;
  }
  static CatalogCache<CvdevicesInfo>& vdevices(NewCatalog& c) { return c.vdevicesCache; }
  static CatalogCache<CstatisticsInfo>& statistics(NewCatalog& c) { return c.statisticsCache; }
};
