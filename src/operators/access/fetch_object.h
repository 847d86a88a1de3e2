// FetchObject and MasterFetchObject: one stored object, named by its object
// id, delivered whole. FetchObject (code 121, no input) runs on the data
// server that holds the record and puts the record's body, as one tuple, on
// its output stream; a body larger than a network page goes as one piece
// per page. MasterFetchObject (code 146, one input) runs in the
// coordinator's process and forwards every record its input brings to a
// client as one object data reply (25) each, as it arrives, then one
// success message (8).
//
// Operator messages, after the opcode (Valise items, 4-byte big-endian):
//
//   FetchObject        object id     block of 20 bytes, the TV_Oid
//                      spare         int, carried and not used
//   MasterFetchObject  client handle int   the client table's slot
//                      generation    u32   the slot's generation when given
//
// then the common part (real_operator.h): FetchObject reads only its
// output part, MasterFetchObject only its input part.
#pragma once

#include <cstdint>

#include "framework/real_operator.h"
#include "tv_oid.h"

class NetInputStream;
class OutputStream;
class QV_Comm_t;

class FetchObject : public RealOperator {
 public:
  // The object id null with zero fillers.
  FetchObject();

  // Node, disk, volume, store, page and slot of oid (the fillers stay 0)
  // and the spare integer. 0.
  int initialize(const TV_Oid& oid, int spare);

  // One instance on the object's node and disk; 79 for a node the cluster
  // lacks, 83 for a disk the node lacks (Placement::initOneClusterDisk).
  int placementRequirement(bool& fixed, Placement& p) const override;
  int numOfInputs() const override { return 0; }
  int pack(Valise& v) override;
  // On the object's data server: 45 for a message that does not hold
  // together, 21 (tarvFILE_NOT_FOUND) for an id that names another node,
  // disk or volume than this worker's, before anything is read; otherwise
  // the read's or the stream's failure. Once the output is open a failure
  // aborts the consumer's input from this instance.
  int start(Valise& v) override;
  tarv_op_t::OpCode myOpCode() const override { return tarv_op_t::FETCH_OBJECT; }

  // The record oid names on this worker's disk, its whole body as one
  // tuple with a null object id, onto out. 0 or the failure, traced.
  static int execute(const TV_Oid& oid, OutputStream& out);

  const TV_Oid& objectId() const { return oid; }
  int32_t spare() const { return _spare; }

 private:
  TV_Oid oid;
  int32_t _spare = 0;
};

class MasterFetchObject : public RealOperator {
 public:
  // input (owned) as input 0 and the client's handle: slot and generation
  // in the server's client table (ClientLookup). 0 or init's failure.
  int initialize(RealOperator* input, int32_t clientHandle, uint32_t clientGeneration);

  // One instance on disk 0 of the coordinator's node: the handle names a
  // connection of that process only.
  int placementRequirement(bool& fixed, Placement& p) const override;
  int numOfInputs() const override { return 1; }
  int pack(Valise& v) override;
  // In the coordinator's process: the client found through the installed
  // lookup (a gone or stale handle reaches no one: 62 once the input is
  // drained), then execute.
  int start(Valise& v) override;
  tarv_op_t::OpCode myOpCode() const override { return tarv_op_t::FETCH_OBJECT_MASTER; }

  // Every record of in, in arrival order, as one reply of type 25 that
  // refers to the record's bytes in the page, then one reply of type 8 at
  // the end of the stream. 0; 62 (tarvSOCK_WRITE_ERROR) at the first reply
  // the client did not take whole; the stream's failure otherwise. The
  // counters unet_write_cnt and unet_write_size count what was sent.
  static int execute(NetInputStream& in, QV_Comm_t& client);

  int32_t clientHandle = -1;
  uint32_t clientGeneration = 0;
};
