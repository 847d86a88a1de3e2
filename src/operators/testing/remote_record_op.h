// RemoteRecordMaker: a test operator for the commit of work a data server
// ships on. Its instance creates one record in a file of any node through
// the data server's record access (for another node's file: a StoreObject
// shipped there, a branch of the transaction begun on that node) and
// answers as StoreObject does, its code and the record's TV_Oid. ds_node
// builds it in place of DelayedUpdateRid when the environment names
// kEnvVar (a worker builds only shipped codes, and every one has its class);
// the test that sets it ships no DelayedUpdateRid.
#pragma once

#include <cstdint>

#include "framework/real_operator.h"
#include "local/access_server.h"
#include "tv_oid.h"
#include "valise.h"

namespace operators_testing {

class RemoteRecordMaker : public RealOperator {
 public:
  static constexpr const char* kEnvVar = "TARV_DS_NODE_TEST_OPS";
  static constexpr tarv_op_t::OpCode kCode = tarv_op_t::DELAYED_UPDATERID;

  // The file and the bytes (not owned: they must outlive the pack).
  void initialize(const TV_Fid& f, const char* bytes, uint32_t n) {
    file = f;
    data = bytes;
    length = n;
  }
  int numOfInputs() const override { return 0; }
  int pack(Valise& v) override {
    v.packAnInt(myOpCode());
    v.packATVFid(file);
    v.packAPointer(data, length);
    return 0;
  }
  int start(Valise& v) override {
    v.unpackATVFid(file);
    const void* bytes = nullptr;
    uint32_t n = 0;
    v.unpackAPointer(bytes, n);
    if (v.error() != 0) return v.error();
    DsAccessServer access;
    bool compressed = false;
    return access.createRec(file, static_cast<const char*>(bytes), n, made, false, compressed,
                            nullptr, 0);
  }
  int end(Valise& reply) override {
    reply.packAnInt(myOpCode());
    reply.packATVOid(made);
    return 0;
  }
  tarv_op_t::OpCode myOpCode() const override { return kCode; }

  static RealOperator* make() { return new RemoteRecordMaker; }

 private:
  TV_Fid file;
  const char* data = nullptr;
  uint32_t length = 0;
  TV_Oid made = TV_Oid::null;
};

}  // namespace operators_testing
