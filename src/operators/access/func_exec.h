// FuncExec (code 138, no inputs): a client's record request run on the data
// server that holds the file or the record. The request handler builds it in
// the create form (CREATE_REC) or the append-or-update form (APPEND_REC,
// UPDATE_REC), sends it straight to that node and disk and reads the answer,
// the record's object id afterwards, as one tuple of 20 bytes on its own
// endpoint (receiveOid). Records are written uncompressed.
//
// Operator message, after the opcode (Valise items, 4-byte big-endian):
//
//   create form      function id  int, 0
//                    file id      block of 12 bytes, the TV_Fid
//                    size hint    int, what an empty record expects
//                    data         block of the data's length
//   append, update   function id  int, 1 or 2
//                    object id    block of 20 bytes, the TV_Oid
//                    data         block of the data's length
//   store name       function id  int, 3 (kStoreName)
//                    file id      block of 12 bytes, the TV_Fid
//
// then the common part, which start does not read. The answer goes to slot 1
// of the message's endpoints, as stream number logicalThreadId; a function
// that fails, or a function id not one of the four, sends no tuple. The
// store-name form changes nothing: it answers the name under which the
// disk's name index holds the file's store ("<database>.<object>"), so that
// the coordinator can check the session's right to it before a record
// request or an object fetch, and it takes the store's intention-share lock
// for the transaction, so that the store keeps that name until the
// transaction ends.
#pragma once

#include <cstdint>
#include <string>

#include "framework/real_operator.h"
#include "tv_oid.h"

class OutputStream;

class FuncExec : public RealOperator {
 public:
  // The file and object ids null.
  FuncExec();

  // The create form: length bytes of data (null and 0: an empty record
  // that expects sizeHint bytes) in file. 0.
  int initialize(const TV_Fid& file, int length, const char* data, int sizeHint);
  // The append or update form (id APPEND_REC or UPDATE_REC) of oid. 0.
  int initialize(tarv_op_t::funcId id, const TV_Oid& oid, int length, const char* data);
  // The store-name form of file. 0.
  int initializeStoreName(const TV_Fid& file);

  // The function id of the store-name form, after the record functions'.
  static constexpr int32_t kStoreName = 3;

  int numOfInputs() const override { return 0; }
  // The form of the function id; 71 (tarvBAD_PARAMS) for a negative length
  // or size hint. Any function id but the three is a broken caller.
  int pack(Valise& v) override;
  int packCreateRec(Valise& v);
  int packAppendOrUpdateRec(Valise& v);
  int packStoreName(Valise& v);
  // On the data server: 45 for a message that does not hold together, 21
  // (tarvFILE_NOT_FOUND) for a file or object id that names another node,
  // disk or volume than this worker's, before anything is changed; the
  // record function's failure. 0 for an unknown function id, no tuple sent.
  int start(Valise& v) override;
  tarv_op_t::OpCode myOpCode() const override { return tarv_op_t::FUNCEXEC; }

  // The record functions; the id of the record afterwards goes on out.
  static int funcCreateRec(const TV_Fid& file, int length, const char* data, int sizeHint,
                           OutputStream& out);
  static int funcAppendRec(TV_Oid& oid, int length, const char* data, OutputStream& out);
  static int funcUpdateRec(TV_Oid& oid, int length, const char* data, OutputStream& out);
  // The name of file's store, locked for the transaction, onto out.
  static int funcStoreName(const TV_Fid& file, OutputStream& out);

  // On the thread that sent the operator: the one tuple at its own endpoint
  // (epSelf) into result (node, disk, volume, store, page, slot; fillers as
  // they were). 0; 45 for a stream that ends without a tuple, a tuple of
  // another length than 20 or a second tuple; the stream's failure.
  int receiveOid(TV_Oid& result);
  // The answer of the store-name form, the same way: 0 with name; 45 for
  // no tuple, an empty one or one of more than a store name's bytes.
  int receiveStoreName(std::string& name);

  // One of the record functions' ids, or kStoreName.
  tarv_op_t::funcId funcId = tarv_op_t::CREATE_REC;
  TV_Fid fid;
  TV_Oid oid;
  int32_t dataLength = 0;
  const char* data = nullptr;  // not owned
  int32_t sizeHint = 0;
};
