// The record classes of the catalog's relation-structure, statistics,
// cluster, user, privilege, database, schema and trigger relations, each generated
// from its column list (catalog_record.h) and checked against the relation
// table. Built-in rows: the attributes, stores and partitionings of the
// catalog itself (derived from the table), the administrator in SYS_USERS
// and SYS_AUTHENTICATE, and the system catalog's own SYS_DATABASES row.
// The cluster relations are filled from the cluster description files; the
// others start empty.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "records/catalog_enums.h"
#include "records/catalog_record.h"

// The load images: null-terminated arrays of text pieces.
const char* const* attributesImage();
const char* const* storesImage();
const char* const* partitionsImage();
const char* const* usersImage();
const char* const* authenticateImage();
const char* const* databasesImage();
extern const char* const* const kNoCatalogRows;

// SYS_AUTHENTICATE's built-in row holds the empty text for the
// administrator, which no password verifies against: the installation's
// password is encoded and written over it straight into the catalog at
// system initialisation (installAdministratorPassword), never through a
// load image.
// The name users are stored and compared under: the ASCII upper-case fold,
// the one fold of user names everywhere (other bytes unchanged).
std::string foldUserName(const char* name);


#define TARV_ATTRIBUTES_COLUMNS(X) \
  X(String, name)                  \
  X(Integer, tupleTypeId)          \
  X(Integer, attrTypeId) X(Integer, attrSeq) X(Integer, offset) X(Bool, isNotNull)
TARV_CATALOG_RECORD(CattributesInfo, "SYS_ATTRIBUTES", TARV_ATTRIBUTES_COLUMNS, attributesImage())

#define TARV_STORES_COLUMNS(X) \
  X(String, name) X(Integer, relId) X(Integer, storeId) X(Integer, reference_count)
TARV_CATALOG_RECORD(CstoresInfo, "SYS_STORES", TARV_STORES_COLUMNS, storesImage())

#define TARV_PARTITIONS_COLUMNS(X) \
  X(Integer, storeId)              \
  X(OneDArrayInt4, attrSeq)        \
  X(Integer, funcId) X(Integer, strategy) X(Integer, numFrags) X(String, hints) X(Integer, vdId)
TARV_CATALOG_RECORD(CpartitionsInfo, "SYS_PARTITIONS", TARV_PARTITIONS_COLUMNS, partitionsImage())

#define TARV_STATISTICS_COLUMNS(X) \
  X(Integer, relId)                \
  X(Integer, attrSeq)              \
  X(Integer, avgSize)              \
  X(Integer, numUnique)            \
  X(String, avgValue)              \
  X(String, minValue)              \
  X(String, maxValue) X(Hist, histograms) X(Real, num_external_pages) X(Real, total_internal_bytes)
TARV_CATALOG_RECORD(CstatisticsInfo, "SYS_STATISTICS", TARV_STATISTICS_COLUMNS, kNoCatalogRows)

#define TARV_RELATION_STATISTICS_COLUMNS(X) \
  X(Integer, relId) X(Real, numPages) X(Integer, numTuples)
TARV_CATALOG_RECORD(Crelation_statisticsInfo, "SYS_RELATION_STATISTICS",
                    TARV_RELATION_STATISTICS_COLUMNS, kNoCatalogRows)

#define TARV_NODES_COLUMNS(X) \
  X(String, name)             \
  X(Integer, nodeId)          \
  X(String, ipaddr)           \
  X(Integer, bufSize) X(Integer, devCount) X(Integer, logsize) X(String, logdir) X(String, bindir)
TARV_CATALOG_RECORD(CnodesInfo, "SYS_NODES", TARV_NODES_COLUMNS, kNoCatalogRows)

#define TARV_DEVICES_COLUMNS(X) \
  X(Integer, vol)               \
  X(String, name)               \
  X(Integer, size) X(Integer, deviceType) X(Integer, nodeId) X(Integer, offset) X(Bool, isCatalog)
TARV_CATALOG_RECORD(CdevicesInfo, "SYS_DEVICES", TARV_DEVICES_COLUMNS, kNoCatalogRows)

#define TARV_USERS_COLUMNS(X) X(String, authId)
TARV_CATALOG_RECORD(CusersInfo, "SYS_USERS", TARV_USERS_COLUMNS, usersImage())

#define TARV_AUTHENTICATE_COLUMNS(X) X(String, authId) X(String, password) X(Date, modDate)
TARV_CATALOG_RECORD(CauthenticateInfo, "SYS_AUTHENTICATE", TARV_AUTHENTICATE_COLUMNS,
                    authenticateImage())

#define TARV_DATABASES_COLUMNS(X) \
  X(String, dbName)               \
  X(String, owner) X(Date, crtime) X(Date, dumptime) X(Bool, logging) X(Rectangle, universe)
TARV_CATALOG_RECORD(CdatabasesInfo, "SYS_DATABASES", TARV_DATABASES_COLUMNS, databasesImage())

#define TARV_SQLSCHEMA_COLUMNS(X) X(String, name) X(Integer, schemaId) X(String, ownerId)
TARV_CATALOG_RECORD(CsqlschemaInfo, "SYS_SQLSCHEMA", TARV_SQLSCHEMA_COLUMNS, kNoCatalogRows)

#define TARV_TRIGGERS_COLUMNS(X) \
  X(String, trigger_name)        \
  X(String, table_name) X(OneDArrayInt4, attrs) X(Bool, before) X(Integer, event) X(String, action)
TARV_CATALOG_RECORD(CtriggersInfo, "SYS_TRIGGERS", TARV_TRIGGERS_COLUMNS, kNoCatalogRows)

// A new record of the named relation's class (compared exactly), for the
// classes above, SYS_INDICES and the views; null for any other name.
std::unique_ptr<BaseCatalogInfo> makeCatalogRecord(const char* relation);
// One record of every catalog relation and view, in relation-id order: the
// walk of system initialisation and of database creation.
std::vector<std::unique_ptr<BaseCatalogInfo>> allCatalogRecords();
