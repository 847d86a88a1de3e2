// The store and device nodes, none with inputs: CREATEPERMSTORE
// ("relation store device|NULL") enters a store of a relation, partitioned
// as the relation or on one disk of a device; CREATEPHYSICALDEVICE ("id
// vdev path node size TAPE|DISK") builds the AddDevice that brings a disk
// into use; CREATEVIRTUALDEVICE ("name n member^n strategy") registers a
// device made of others; PUTEXTENTONDEVICE ("relation device") lays an
// empty relation on a device. All but CREATEPERMSTORE are the
// administrator's alone.
#pragma once

#include <vector>

#include "schedule/virtual_operator.h"

class VirtualCreatePermStore : public VirtualOperator {
 public:
  int initialize(std::istream& plan, int count, RealOperator** inputs) override;
  // A device (any name but exactly "NULL") must hold exactly one disk (84
  // otherwise, the store then entered without a partitioning).
  int replaceOperator(RealOperator*& first, RealOperator*& last,
                      Alist_t<char_array_t>& names) override;
  int numInputs() override { return 0; }

  char_array_t storeName;
  char_array_t deviceName;
};

class VirtualCreatePhysicalDevice : public VirtualOperator {
 public:
  void reset() override;
  int initialize(std::istream& plan, int count, RealOperator** inputs) override;
  // 70 for anyone but "_SYSTEM"; 84 for a kind other than "TAPE" or
  // "DISK"; 71 for a path that is not a relative one without "..", which
  // the data server resolves beneath its data directory. No operator then.
  int replaceOperator(RealOperator*& first, RealOperator*& last,
                      Alist_t<char_array_t>& names) override;
  int numInputs() override { return 0; }

  int32_t deviceId = -1;
  int32_t nodeId = -1;
  uint32_t size = 0;
  char_array_t deviceName;
  char_array_t kind;
};

class VirtualCreateVirtualDevice : public VirtualOperator {
 public:
  ~VirtualCreateVirtualDevice() override { reset(); }
  void reset() override;
  // A negative count is 23; the names grow as the text gives them.
  int initialize(std::istream& plan, int count, RealOperator** inputs) override;
  // 70 for anyone but "_SYSTEM"; 71 for the strategy "TERMINAL", which
  // only a physical device's own virtual device has.
  int replaceOperator(RealOperator*& first, RealOperator*& last,
                      Alist_t<char_array_t>& names) override;
  int numInputs() override { return 0; }

  std::vector<char_array_t> members;
  char_array_t strategy;
};

class VirtualPutExtentOnDevice : public VirtualOperator {
 public:
  int initialize(std::istream& plan, int count, RealOperator** inputs) override;
  // 70 for anyone but "_SYSTEM"; 71 for a relation that holds tuples,
  // whose fragments a new map would leave where no scan looks.
  int replaceOperator(RealOperator*& first, RealOperator*& last,
                      Alist_t<char_array_t>& names) override;
  int numInputs() override { return 0; }

  char_array_t deviceName;
};
