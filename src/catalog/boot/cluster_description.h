// The cluster description files beside the server program: ".nodes" (one
// SYS_NODES row per node) and ".devices" (one SYS_DEVICES row per device),
// in the load-file layout. They come from outside the process, so they are
// read and checked as a pair before the system catalog takes them; the
// catalog's boot and the cluster configuration use the same check.
#pragma once

#include <string>
#include <vector>

struct ClusterNode {
  std::string name;
  int nodeId = 0;
  std::string ipaddr;
  int bufSize = 0, devCount = 0, logSize = 0;
  std::string logDir, binDir;
};

struct ClusterDevice {
  int vol = 0;
  std::string name;
  int size = 0, deviceType = 0, nodeId = 0, offset = 0;
  bool isCatalog = false;
};

// Rows with a negative node id or volume id are kept but take no part; of
// the others: node ids 0..N-1 (N such nodes), each once; every device on a
// node below N and below numLocals (the data servers the coordinator waits
// for; none given when negative); volume ids 1..9999, each once; offsets
// 0..31, below the node's device count and each once per node; exactly one
// catalog device; every node with a device. 0, or tarvINPUT_FILE_CORRUPT
// recorded with a message naming the file, the row (from 1) and the rule
// broken.
int checkClusterDescription(const std::vector<ClusterNode>& nodes,
                            const std::vector<ClusterDevice>& devices, int numLocals,
                            const char* nodesPath, const char* devicesPath);

class CnodesInfo;
class CdevicesInfo;
// The stored rows in the form the check takes.
ClusterNode clusterNodeOf(CnodesInfo& row);
ClusterDevice clusterDeviceOf(CdevicesInfo& row);

// Reads both files (local paths), the device file first, and checks them.
// 0; tarvCANT_OPEN_INPUT_FILE for a file missing or empty ("WARNING:  File
// <path> is either missing or empty."); the reader's error for a row that
// does not parse (recorded, naming the file and the row); or the check's
// error.
int readClusterDescription(const char* nodesPath, const char* devicesPath, int numLocals,
                           std::vector<ClusterNode>& nodes, std::vector<ClusterDevice>& devices);
