// CatalogInfoTypes: one empty record of each of the 41 catalog record
// classes (the stored relations and the system views), in the fixed order
// in which system initialisation creates the system catalog's files, and
// Types, the same records seen as BaseCatalogInfo.
#pragma once

#include "records/base_catalog_info.h"
#include "records/catalog_records.h"
#include "records/indices_info.h"
#include "records/relation_records.h"
#include "records/type_records.h"
#include "records/view_records.h"

struct CatalogInfoTypes {
  static constexpr int kNumberOfTypes = 41;

  CatalogInfoTypes();
  CatalogInfoTypes(const CatalogInfoTypes&) = delete;
  CatalogInfoTypes& operator=(const CatalogInfoTypes&) = delete;

  static int GetNumberOfTypes() { return kNumberOfTypes; }

  // Members are constructed in this order and destroyed in the reverse.
  CstoresInfo storesRec;
  Cv_threadsInfo v_threadsRec;
  CdevicesInfo devicesRec;
  CattributesInfo attributesRec;
  Cv_node_timeInfo v_node_timeRec;
  CstatisticsInfo statisticsRec;
  CpartitionsInfo partitionsRec;
  Cv_disk_statsInfo v_disk_statsRec;
  Cv_store_statsInfo v_store_statsRec;
  Cv_cpu_usageInfo v_cpu_usageRec;
  Cv_locksInfo v_locksRec;
  CusersInfo usersRec;
  Cv_storesInfo v_storesRec;
  CnodesInfo nodesRec;
  Cv_cache_usageInfo v_cache_usageRec;
  CindicesInfo indicesRec;
  CauthenticateInfo authenticateRec;
  Cv_volumesInfo v_volumesRec;
  Cv_extentsInfo v_extentsRec;
  CsqlschemaInfo sqlschemaRec;
  Cv_entity_usageInfo v_entity_usageRec;
  CtriggersInfo triggersRec;
  CdatabasesInfo databasesRec;
  Crelation_statisticsInfo relation_statisticsRec;
  Cv_transactionsInfo v_transactionsRec;
  Cv_net_usageInfo v_net_usageRec;
  CrelationsInfo relationsRec;
  Cv_bp_statisticsInfo v_bp_statisticsRec;
  Cv_directoriesInfo v_directoriesRec;
  Cattribute_storesInfo attribute_storesRec;
  Cv_disk_usageInfo v_disk_usageRec;
  CtypesInfo typesRec;
  Cquery_logInfo query_logRec;
  CvdevicesInfo vdevicesRec;
  CrefcountsInfo refcountsRec;
  CfunctionsInfo functionsRec;
  CprivilegesInfo privilegesRec;
  CorderingInfo orderingRec;
  CaggregatesInfo aggregatesRec;
  Cv_failpointInfo v_failpointRec;
  CerrorsInfo errorsRec;

  // Entry i points at member i.
  BaseCatalogInfo* Types[kNumberOfTypes];
};
