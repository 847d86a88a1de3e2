// CatalogBoot: what the coordinator's start-up asks of the catalog, in one
// transaction of its main thread: the system initialisation of a fresh
// installation (with -f) or the restart of an existing one, the cluster's
// device maps, the catalog's partitioning once the data servers are known,
// and each data server's configuration for its registration answer.
//
// This is the seam through which the coordinator reaches the catalog core.
// Until that core serves it, ClusterCatalogBoot serves the parts the
// coordinator needs over the catalog storage: the node and device
// relations loaded from the cluster description files into the catalog
// volume at -f and read back at every restart, and the accounts (the users
// and passwords relations with their indexes, the administrator's password
// installed from its file).
#pragma once

#include <vector>

#include "cluster_description.h"
#include "pcomm.h"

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
  // What the registration answers carry.
  virtual config_source_t& configSource() = 0;
};

// The cluster and the accounts over the catalog storage (SYS_NODES,
// SYS_DEVICES, SYS_USERS, SYS_AUTHENTICATE).
class ClusterCatalogBoot : public CatalogBoot, public config_source_t {
 public:
  int systemInit(const char* nodeFile, const char* deviceFile, int numLocals,
                 const char* passwordFile) override;
  int restart(int numLocals) override;
  int getDevMaps(PComm& comm) override;
  int setCatPartInfo() override { return 0; }
  config_source_t& configSource() override { return *this; }

  // The node's SYS_NODES record and its SYS_DEVICES records in catalog
  // order. tarvNODE_NOT_FOUND for a node without a row; a text longer than
  // the receiving field (255 characters) is refused (tarvCORRUPT_ARG_DATA),
  // never cut, and the record announces exactly the device records that
  // follow it.
  int packConfigInfo(int node, Valise& v, uint32_t& buf_size) override;

  const std::vector<ClusterNode>& nodes() const { return _nodes; }
  const std::vector<ClusterDevice>& devices() const { return _devices; }

 private:
  // Reads both relations from the catalog volume and checks them.
  int read(int numLocals);

  std::vector<ClusterNode> _nodes;
  std::vector<ClusterDevice> _devices;
};
