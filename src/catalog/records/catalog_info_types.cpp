// The records of every catalog relation in the order the system catalog is
// made in.
#include "records/catalog_info_types.h"

// Fills Types with the addresses of the object's own record members, so that code can walk them by
// index as BaseCatalogInfo. The list has to follow the member declarations and grow together with
// kNumberOfTypes: one entry too many does not compile, while one too few compiles and leaves the
// last pointer null.
CatalogInfoTypes::CatalogInfoTypes()
    : Types{&storesRec,          &v_threadsRec,     &devicesRec,
            &attributesRec,      &v_node_timeRec,   &statisticsRec,
            &partitionsRec,      &v_disk_statsRec,  &v_store_statsRec,
            &v_cpu_usageRec,     &v_locksRec,       &usersRec,
            &v_storesRec,        &nodesRec,         &v_cache_usageRec,
            &indicesRec,         &authenticateRec,  &v_volumesRec,
            &v_extentsRec,       &sqlschemaRec,     &v_entity_usageRec,
            &triggersRec,        &databasesRec,     &relation_statisticsRec,
            &v_transactionsRec,  &v_net_usageRec,   &relationsRec,
            &v_bp_statisticsRec, &v_directoriesRec, &attribute_storesRec,
            &v_disk_usageRec,    &typesRec,         &query_logRec,
            &vdevicesRec,        &refcountsRec,     &functionsRec,
            &privilegesRec,      &orderingRec,      &aggregatesRec,
            &v_failpointRec,     &errorsRec} {}
