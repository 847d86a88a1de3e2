// CatalogBoot: what the coordinator's start-up asks of the catalog, in one
// transaction of its main thread: the system initialisation of a fresh
// installation (with -f) or the restart of an existing one, the cluster's
// device maps, the catalog's partitioning once the data servers are known,
// and each data server's configuration for its registration answer.
//
// CoreCatalogBoot serves it over the catalog core: the facade's class
// operations make or restart the system catalog, then a facade opened on
// the system catalog is installed as the main thread's catalog for the
// rest of the start-up and removed by close.
#pragma once

#include <memory>
#include <vector>

#include "boot/cluster_description.h"
#include "pcomm.h"

class BaseClientDesc;
class Catalog;
class SessionCatalog;
class TableCatalogSession;

class CatalogBoot {
 public:
  virtual ~CatalogBoot() = default;
  // Each returns 0 or an internal error number (recorded), in the calling
  // thread's transaction; the catalog's root index is open (CatalogOps::init).
  // A fresh catalog from the cluster description files, with the built-in
  // accounts and the administrator's password from passwordFile; numLocals
  // data servers are to register.
  virtual int systemInit(const char* nodeFile, const char* deviceFile, int numLocals,
                         const char* passwordFile) = 0;
  // The catalog as the last run left it.
  virtual int restart(int numLocals) = 0;
  // All devices, the catalog's and the data devices, by node and disk index.
  virtual int getDevMaps(PComm& comm) = 0;
  // Records the catalog's partitioning once every data server registered.
  virtual int setCatPartInfo() = 0;
  // Ends the start-up's use of the catalog (before the commit); the
  // registration answers stay served.
  virtual void close() = 0;
  // What the registration answers carry.
  virtual config_source_t& configSource() = 0;
};

class CoreCatalogBoot : public CatalogBoot, public config_source_t {
 public:
  CoreCatalogBoot();
  ~CoreCatalogBoot() override;
  CoreCatalogBoot(const CoreCatalogBoot&) = delete;
  CoreCatalogBoot& operator=(const CoreCatalogBoot&) = delete;

  // SessionCatalog::initRootInfo with the three files, then open.
  int systemInit(const char* nodeFile, const char* deviceFile, int numLocals,
                 const char* passwordFile) override;
  // SessionCatalog::restart, then open.
  int restart(int numLocals) override;
  // The maps of SYS_ALL_DEV, SYS_CATALOG_DEV and SYS_DATA_DEV (their newest
  // rows, whose ids the standard statics take).
  int getDevMaps(PComm& comm) override;
  // The system relations placed on the cluster's devices.
  int setCatPartInfo() override;
  // Uninstalls and destroys the facade; the thread's catalog before it is
  // put back. Also done by the destructor.
  void close() override;
  config_source_t& configSource() override { return *this; }

  // The node's SYS_NODES record and its SYS_DEVICES records in catalog
  // order. tarvNODE_NOT_FOUND for a node without a row; a text longer than
  // the receiving field (255 characters) is refused (tarvCORRUPT_ARG_DATA),
  // never cut, and the record announces exactly the device records that
  // follow it.
  int packConfigInfo(int node, Valise& v, uint32_t& buf_size) override;
  // Taken into the device rows read at open, after them, so that the next
  // record of d's node names it.
  void addDevice(const config_dev_t& d) override;

  // The rows that take part (no negative id), as the last open read them.
  const std::vector<ClusterNode>& nodes() const { return _nodes; }
  const std::vector<ClusterDevice>& devices() const { return _devices; }

 private:
  // The facade opened on the system catalog and installed; the node and
  // device rows read and checked again (they come from a disk now).
  int open(int numLocals);

  std::unique_ptr<TableCatalogSession> _schema;
  std::unique_ptr<SessionCatalog> _catalog;
  BaseClientDesc* _cd = nullptr;
  Catalog* _previous = nullptr;
  std::vector<ClusterNode> _nodes;
  std::vector<ClusterDevice> _devices;
};
