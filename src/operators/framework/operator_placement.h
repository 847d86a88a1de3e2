// Placement: the nodes and disks on which the instances of an operator run,
// one instance per disk set in its map, and the catalog's virtual device it
// stands for. The scheduler builds placements on the coordinator and stores
// them in the operators; the per-node counts derived from them travel in
// operator messages, a Placement itself never does.
//
// The catalog's well-known virtual devices (NewCatalog): DAT_VDID (all data
// disks), ALL_VDID, ALL_NODE_VDID (one disk on every node),
// ALL_PHY_NODE_VDID (one disk on every physical node). The session's catalog
// is the one of the calling thread's client descriptor; the operations that
// read a device map need it and fail with 13 (tarvDB_NOT_OPEN) without it,
// except initOnePerNode() and initOneDisk.
#pragma once

#include <cstdint>

#include "placement.h"

struct PartRec;

class Placement {
 public:
  // Nodes of the map, as in every operator's placement.
  static constexpr int kNodes = 64;

  // No instance, 64 nodes without a disk, no virtual device (-1).
  Placement() : map(kNodes) {}

  // Copy count, map and virtual device.
  void init(const Placement& o) { *this = o; }
  // The record's map (nodes beyond 64 are not kept), its partition count
  // and its virtual device.
  void init(const PartRec& rec);

  // The map of a device of the session's catalog, the count of its disks
  // and that device: one disk per physical node, per node, every data disk.
  // 0, 13 without a catalog, or the catalog's error (the placement is then
  // unchanged).
  int initOnePerPhyNode();
  int initOnePerDisk();
  // As initOnePerPhyNode for ALL_NODE_VDID; without a catalog disk 0 of
  // every node of the cluster. The virtual device is ALL_NODE_VDID either
  // way.
  int initOnePerNode();
  // Adds, for each node of the cluster that other uses, the lowest disk it
  // uses there (one instance each); the virtual device stays.
  void initOnePerNode(const Placement& other);
  // One instance on the lowest disk of the lowest node that has data disks
  // (initOneDisk). 83 (tarvDEV_NOT_FOUND), the placement unchanged, when
  // the data device has no disk at all.
  int initOnePerSystem();
  // Sets that disk of that node and makes the count 1, whatever it was and
  // whatever else is set. With a catalog the virtual device becomes the one
  // the catalog registers for the disk (unchanged when it has none). 71
  // (tarvBAD_PARAMS), nothing changed, for a node from 64 or a disk from 32.
  int initOneDisk(unsigned node, unsigned disk);
  // As initOneDisk, for a disk the cluster has: 79 (tarvNODE_NOT_FOUND)
  // for a node beyond the cluster, 83 (tarvDEV_NOT_FOUND) for a disk the
  // node lacks, nothing changed. An object id names its disk this way: a
  // message for a disk a node lacks would run on another of its disks, or
  // on none.
  int initOneClusterDisk(unsigned node, unsigned disk);
  // As initOneClusterDisk, for a disk that relation (the placement of the
  // relation called name) lies on: 21 (tarvFILE_NOT_FOUND), nothing changed,
  // for a disk of the cluster without a part of it.
  int initOneDiskOf(unsigned node, unsigned disk, const Placement& relation, const char* name);

  // Over the nodes of the cluster: whether both use the same nodes, and
  // whether they also use the same disks on every node. Counts and virtual
  // devices are not compared.
  void match(const Placement& other, bool& sameNodes, bool& sameDisks) const;
  // Adds other's disks node by node; the count becomes the disks now set,
  // the virtual device stays.
  Placement& operator|=(const Placement& other);

  // The disks set for node (0 for a node outside the map).
  unsigned nodeOpCount(unsigned node) const;

  uint32_t count = 0;
  partition_map_t map;
  int32_t vdId = -1;

 private:
  // The map, disk count and id of a device of the session's catalog.
  int initFromDevice(int device);
  // 0 for a disk the cluster has; else 79 or 83 as initOneClusterDisk.
  static int checkClusterDisk(unsigned node, unsigned disk);
};
