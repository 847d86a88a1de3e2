// The record classes of the seventeen system views, each generated from its
// column list (catalog_record.h) and checked against the relation table. A
// view has no stored rows: its producer fills a record per row and turns it
// into a tuple, so every class here has an empty load image.
#pragma once

#include "records/catalog_record.h"
#include "records/catalog_records.h"

// A column list is a macro that applies X to a kind and a name for each column, so one list can
// generate several pieces of code. Its order is the column order, and with it the slot order and
// the argument order of set(). Here the slots take 8 + 3 * 4 = 20 bytes over four columns, which
// the types test pins for V_ENTITY_USAGE; adding, dropping or retyping a column changes those
// numbers. Every line of a list but its last needs the trailing backslash, and a // comment inside
// would swallow the lines joined after it.
#define TARV_V_ENTITY_USAGE_COLUMNS(X) \
  X(Timestamp, isNow) X(Integer, nodeId) X(Integer, myType) X(Integer, product)
// The list is passed by its bare name, without arguments, so that the record macro can apply it
// with an X of its own. The quoted name is the relation's name, SYS_ included, while the composite
// type of the same view carries it without that prefix (V_ENTITY_USAGE). Since the class is
// checked against the relation table, a column change has to be made in both places.
// kNoCatalogRows stands where a stored relation such as SYS_TYPES passes its image function.
TARV_CATALOG_RECORD(Cv_entity_usageInfo, "SYS_V_ENTITY_USAGE", TARV_V_ENTITY_USAGE_COLUMNS,
                    kNoCatalogRows)

#define TARV_V_CACHE_USAGE_COLUMNS(X) \
  X(Timestamp, isNow) X(Integer, nodeId) X(Integer, myType) X(Integer, probes) X(Integer, misses)
TARV_CATALOG_RECORD(Cv_cache_usageInfo, "SYS_V_CACHE_USAGE", TARV_V_CACHE_USAGE_COLUMNS,
                    kNoCatalogRows)

#define TARV_V_NET_USAGE_COLUMNS(X) \
  X(Timestamp, isNow)               \
  X(Integer, nodeId)                \
  X(Integer, myType)                \
  X(Integer, readOps)               \
  X(Integer, readSize)              \
  X(Integer, writeOps) X(Integer, writeSize) X(Integer, multiOps) X(Integer, multiSize)
TARV_CATALOG_RECORD(Cv_net_usageInfo, "SYS_V_NET_USAGE", TARV_V_NET_USAGE_COLUMNS, kNoCatalogRows)

#define TARV_V_DISK_USAGE_COLUMNS(X) \
  X(Timestamp, isNow)                \
  X(Integer, nodeId)                 \
  X(Integer, volId)                  \
  X(Integer, volType)                \
  X(Integer, readOps) X(Integer, readSize) X(Integer, writeOps) X(Integer, writeSize)
TARV_CATALOG_RECORD(Cv_disk_usageInfo, "SYS_V_DISK_USAGE", TARV_V_DISK_USAGE_COLUMNS,
                    kNoCatalogRows)

#define TARV_V_CPU_USAGE_COLUMNS(X) \
  X(Timestamp, isNow) X(Integer, nodeId) X(Integer, kernelTime) X(Integer, userTime)
TARV_CATALOG_RECORD(Cv_cpu_usageInfo, "SYS_V_CPU_USAGE", TARV_V_CPU_USAGE_COLUMNS, kNoCatalogRows)

#define TARV_V_DIRECTORIES_COLUMNS(X) \
  X(Integer, node_id)                 \
  X(Integer, vol_id)                  \
  X(String, name)                     \
  X(Integer, store_id)                \
  X(Integer, store_type)              \
  X(Integer, index_type)              \
  X(Integer, cc_type)                 \
  X(Integer, eff)                     \
  X(Integer, large_store_id)          \
  X(Integer, root)                    \
  X(Integer, logical_id_high) X(Integer, logical_id_low) X(Integer, nkc) X(String, kc)
TARV_CATALOG_RECORD(Cv_directoriesInfo, "SYS_V_DIRECTORIES", TARV_V_DIRECTORIES_COLUMNS,
                    kNoCatalogRows)

#define TARV_V_EXTENTS_COLUMNS(X) \
  X(Integer, node_id)             \
  X(Integer, vol_id)              \
  X(Integer, entry_num) X(String, Pmap) X(Integer, next) X(Integer, prev) X(Integer, owner)
TARV_CATALOG_RECORD(Cv_extentsInfo, "SYS_V_EXTENTS", TARV_V_EXTENTS_COLUMNS, kNoCatalogRows)

#define TARV_V_STORES_COLUMNS(X) \
  X(Integer, node_id)            \
  X(Integer, vol_id)             \
  X(Integer, entry_num) X(Integer, head) X(Integer, eff) X(Integer, flags) X(Integer, deleting)
TARV_CATALOG_RECORD(Cv_storesInfo, "SYS_V_STORES", TARV_V_STORES_COLUMNS, kNoCatalogRows)

#define TARV_V_VOLUMES_COLUMNS(X) \
  X(Integer, node_id)             \
  X(Integer, disk_id)             \
  X(Integer, vol_id)              \
  X(String, name)                 \
  X(Integer, format_version)      \
  X(Integer, device_quota_KB)     \
  X(String, lvid)                 \
  X(Integer, ext_size)            \
  X(Integer, epid)                \
  X(Integer, spid)                \
  X(Integer, num_extents) X(Integer, hdr_extents) X(Integer, page_size) X(Integer, is_raw)
TARV_CATALOG_RECORD(Cv_volumesInfo, "SYS_V_VOLUMES", TARV_V_VOLUMES_COLUMNS, kNoCatalogRows)

#define TARV_V_BP_STATISTICS_COLUMNS(X) \
  X(Integer, node_id)                   \
  X(String, bp_pageid)                  \
  X(Integer, bp_pin_count) X(String, bp_mode) X(String, bp_dirty) X(String, bp_hot)
TARV_CATALOG_RECORD(Cv_bp_statisticsInfo, "SYS_V_BP_STATISTICS", TARV_V_BP_STATISTICS_COLUMNS,
                    kNoCatalogRows)

#define TARV_V_TRANSACTIONS_COLUMNS(X) \
  X(Integer, node_id)                  \
  X(Integer, xct_thread_count)         \
  X(String, xct_gtid)                  \
  X(String, xct_tid) X(String, xct_state) X(String, xct_coordinator) X(String, xct_readonly)
TARV_CATALOG_RECORD(Cv_transactionsInfo, "SYS_V_TRANSACTIONS", TARV_V_TRANSACTIONS_COLUMNS,
                    kNoCatalogRows)

#define TARV_V_LOCKS_COLUMNS(X) \
  X(Integer, node_id)           \
  X(String, lock_name)          \
  X(String, lock_mode)          \
  X(String, lock_duration) X(String, lock_status) X(Integer, lock_children) X(String, lock_tid)
TARV_CATALOG_RECORD(Cv_locksInfo, "SYS_V_LOCKS", TARV_V_LOCKS_COLUMNS, kNoCatalogRows)

#define TARV_V_THREADS_COLUMNS(X) \
  X(Integer, node_id)             \
  X(String, thread_id)            \
  X(String, thread_name)          \
  X(Integer, bytes_allocated)     \
  X(Integer, calls_to_new)        \
  X(Integer, max_memory_used)     \
  X(String, sm_tid)               \
  X(String, twopc_purpose)        \
  X(String, coord_alive)          \
  X(String, coord_state)          \
  X(String, coord_gtid)           \
  X(String, coord_awaiting)       \
  X(String, coord_died)           \
  X(String, coord_numthreads)     \
  X(String, bp_authid)            \
  X(String, bp_client_id)         \
  X(Integer, bp_socket)
TARV_CATALOG_RECORD(Cv_threadsInfo, "SYS_V_THREADS", TARV_V_THREADS_COLUMNS, kNoCatalogRows)

#define TARV_V_STORE_STATS_COLUMNS(X) \
  X(String, store_name)               \
  X(Integer, node_id)                 \
  X(Integer, disk_id)                 \
  X(Integer, vol_id)                  \
  X(Integer, store_id)                \
  X(Integer, total_reserved_pages)    \
  X(Integer, total_allocated_pages)   \
  X(Integer, large_reserved_pages)    \
  X(Integer, large_allocated_pages)
TARV_CATALOG_RECORD(Cv_store_statsInfo, "SYS_V_STORE_STATS", TARV_V_STORE_STATS_COLUMNS,
                    kNoCatalogRows)

#define TARV_V_DISK_STATS_COLUMNS(X) \
  X(Integer, node_id)                \
  X(Integer, disk_id)                \
  X(Integer, total_pages)            \
  X(Integer, system_pages)           \
  X(Integer, reserved_pages)         \
  X(Integer, allocated_pages) X(Integer, max_stores) X(Integer, allocated_stores)
TARV_CATALOG_RECORD(Cv_disk_statsInfo, "SYS_V_DISK_STATS", TARV_V_DISK_STATS_COLUMNS,
                    kNoCatalogRows)

#define TARV_V_NODE_TIME_COLUMNS(X) X(Integer, node_id) X(Timestamp, now) X(String, notes)
TARV_CATALOG_RECORD(Cv_node_timeInfo, "SYS_V_NODE_TIME", TARV_V_NODE_TIME_COLUMNS, kNoCatalogRows)

#define TARV_V_FAILPOINT_COLUMNS(X) \
  X(Integer, node_id)               \
  X(String, name)                   \
  X(String, file)                   \
  X(Integer, line)                  \
  X(Integer, countdown)             \
  X(Integer, error) X(String, error_name) X(Integer, test_count) X(Integer, fail_count)
TARV_CATALOG_RECORD(Cv_failpointInfo, "SYS_V_FAILPOINT", TARV_V_FAILPOINT_COLUMNS, kNoCatalogRows)
