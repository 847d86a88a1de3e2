// StoreObject and GetFid: the two one-shot operators through which a data
// server's record access acts on a disk of another node. StoreObject (code
// 140) creates one record holding the given bytes in a file of its disk and
// answers with the record's object id; GetFid (code 141) finds the file of
// a name in its disk's name index, making it when the name is new, and
// answers with its file id. Neither has inputs or streams; the sender places
// the one instance itself (Placement::initOneDisk) and reads the answer from
// the final reply.
//
// Operator messages, after the opcode (Valise items, 4-byte big-endian):
//
//   StoreObject  file id   block of 12 bytes, the TV_Fid
//                data      block of the data's length, the record's bytes
//   GetFid       name      block of strlen + 1 bytes, the name and its NUL
//                          (a null name: a block of length 0)
//
// Final reply body (end; it replaces the statistics reply):
//
//   StoreObject  opcode 140 (int), block of 20 bytes: the new record's TV_Oid
//   GetFid       opcode 141 (int), block of 12 bytes: the store's TV_Fid
//
// The common part that follows the message is not read.
#pragma once

#include <cstdint>

#include "framework/real_operator.h"
#include "tv_oid.h"

class StoreObject : public RealOperator {
 public:
  // The file and the answer null.
  StoreObject();

  // Node, disk, volume and store of fid, and the data (not owned: it must
  // outlive the pack) of length bytes. 0; 71 (tarvBAD_PARAMS) for a length
  // beyond 32 bits, nothing kept.
  int initialize(const TV_Fid& fid, const char* data, unsigned long length);

  int numOfInputs() const override { return 0; }
  int pack(Valise& v) override;
  // On the file's data server: 45 for a message that does not hold
  // together, 21 (tarvFILE_NOT_FOUND) for a file id of another node, disk
  // or volume, before anything is made; 3 when the storage manager refuses
  // the record.
  int start(Valise& v) override;
  int end(Valise& reply) override;
  tarv_op_t::OpCode myOpCode() const override { return tarv_op_t::STORE_OBJECT; }

  const TV_Oid& objectId() const { return oid; }

 private:
  TV_Fid fid;
  const char* data = nullptr;
  uint32_t length = 0;
  TV_Oid oid;
};

class GetFid : public RealOperator {
 public:
  // name (not owned: it must outlive the pack). 0.
  int initialize(const char* name);

  int numOfInputs() const override { return 0; }
  int pack(Valise& v) override;
  // On the target disk: the name's store, made (a permanent insert file
  // entered in the name index) when the name is new; 45 for a message that
  // does not hold together or no name, any other failure of the lookup or
  // the creation with its trace. The answer names this node and disk.
  int start(Valise& v) override;
  int end(Valise& reply) override;
  tarv_op_t::OpCode myOpCode() const override { return tarv_op_t::GET_FID; }

  const TV_Fid& fileId() const { return fid; }

 private:
  const char* name = nullptr;
  TV_Fid fid;
};
