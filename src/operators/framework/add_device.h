// AddDevice, the device addition operator (code 142): one instance on disk 0
// of the node that receives a new disk. On that data server it brings into
// use every device of the shipped node record beyond the volumes the data
// server has (formatted when asked, mounted, its name index made); back on
// the coordinator it enters the device in the catalog, as a physical device
// of the node and as a "TERMINAL" virtual device of its own.
//
// Operator message, after the opcode (Valise items, 4-byte big-endian):
//
//   item                form
//   format flag         bool slot
//   node count          int, always 1
//   node configuration  the node record, then its device records
//                       (Valise::packNodeInfo, packDevInfo), the new device
//                       last
//
// then the common part (real_operator.h). The reply is the statistics reply.
#pragma once

#include "config_info.h"
#include "framework/real_operator.h"

class AddDevice : public RealOperator {
 public:
  // Volume ids a device may carry.
  static constexpr int kMaxVolId = 9999;

  AddDevice() = default;

  int initialize(int node, int volId, const char_array_t& name, unsigned int size, int type,
                 const char_array_t& vdevName, bool format);

  int placementRequirement(bool& fixed, Placement& p) const override;
  int numOfInputs() const override { return 0; }
  // The node's record and devices as the coordinator's configuration
  // source has them (13 without one), with the new device appended. A
  // volume id outside 1..9999, one the node's devices already carry, or a
  // size beyond 2^31 - 1 KB is 71, nothing packed.
  int pack(Valise& v) override;
  // Brings the record's devices from the data server's volume count on
  // into use, in order; stops at the first failure, the count unchanged. A
  // record with no device beyond the volumes is 71: the new device would
  // not come into use.
  int start(Valise& v) override;
  // The catalog's physical device and its "TERMINAL" virtual device of id
  // devVolId; then the configuration source learns the packed device, so a
  // later addition on the node ships it. 0 or the catalog's error, with a
  // trace (the source then learns nothing).
  int doFinalProcessing() override;
  tarv_op_t::OpCode myOpCode() const override { return tarv_op_t::ADD_DEVICE; }

  // The device path name checked before it is used: a relative path that
  // stays beneath the working directory (the server's data directory)
  // without following a link out of it; with format, it must not hold data
  // (a regular file of size 0, or none, which is then made). 0, or 71 with
  // the reason recorded.
  static int checkDevicePath(const char* name, bool format);

  int devNode = -1;
  int devVolId = -1;
  bool devFormat = true;
  unsigned int devSize = 0;
  int devType = 0;
  char_array_t devName;
  char_array_t vdevName;

 private:
  // The device record pack appended, for the configuration source.
  config_dev_t _added;
  bool _packed = false;
};
