// Replies that carry a whole object in pieces (types 20 and 21: its total
// length, then one fragment per data block), the client's side of the object
// fetch exchange, and the function-call request (26): a function number and
// argument byte strings, each padded to a multiple of 4 bytes.
#pragma once

#include <cstdint>

#include "qv_data.h"
#include "qv_scan.h"

struct fetchReply {
  uint32_t totalLen = 0;
  dataBlock* blocks = nullptr;
};

// First fragment: totalLen (4). Then one fragment per block, its bytes.
class QV_FetchReply_t : public QV_BlockedBody_t {
 public:
  QV_FetchReply_t() = default;
  explicit QV_FetchReply_t(fetchReply* reply) : record(reply) {}
  QV_FetchReply_t(char* bytes, uint32_t len) : QV_BlockedBody_t(bytes, len) {}
  ~QV_FetchReply_t() override;

  fetchReply* GetRecord() const { return record; }
  static void Free(fetchReply* r);

 protected:
  dataBlock** Blocks() override { return record ? &record->blocks : nullptr; }
  int LinearizeFirst() override;
  // Refuses a first fragment that is not exactly 4 bytes.
  int DeLinearizeFirst(unsigned short order) override;
  int MoreAfterFirst() const override { return record != nullptr; }

 private:
  fetchReply* record = nullptr;
};

class QV_FetchRasterReply_t : public QV_FetchReply_t {
 public:
  static constexpr unsigned short kPktType = 20;
  using QV_FetchReply_t::QV_FetchReply_t;
  unsigned short GetPktType() const override { return kPktType; }
  void Print(std::ostream& o) const override { o << "QV RASTER FETCH REPL"; }
};

class QV_FetchObjectReply_t : public QV_FetchReply_t {
 public:
  static constexpr unsigned short kPktType = 21;
  using QV_FetchReply_t::QV_FetchReply_t;
  unsigned short GetPktType() const override { return kPktType; }
  void Print(std::ostream& o) const override { o << "QV OBJ FETCH REPL"; }
};

// Offset 0 funcNum (4); then per argument its len (4), its bytes and zero
// pad bytes up to a multiple of 4. The argument bytes are never reordered.
class QV_FuncCallReq_t : public QV_OneFragment_t {
 public:
  static constexpr unsigned short kPktType = 26;

  QV_FuncCallReq_t() = default;
  QV_FuncCallReq_t(int funcNum, resObj* args);
  QV_FuncCallReq_t(char* bytes, uint32_t len) : QV_OneFragment_t(bytes, len) {}
  ~QV_FuncCallReq_t() override;

  int Linearize() override;
  // Refuses a body whose number, a length, the bytes or the pad are cut short.
  int DeLinearize(unsigned short littleEndianSender) override;
  unsigned short GetPktType() const override { return kPktType; }
  void Print(std::ostream&) const override {}

  int32_t GetFuncId() const { return funcNum; }
  resObj* GetFuncData() {
    dontFree = 1;
    return args;
  }
  static void Free(resObj* r);

 private:
  resObj* args = nullptr;
  int32_t funcNum = -1;
};

// The client's side of one object fetch request, after sending it: pieces
// (type 25) are kept until the success message (8), and returned as a new
// QV_FetchObjectReply_t whose totalLen is their sum. Anything else (an
// error reply), or nothing, ends the exchange: the pieces are freed and
// that message (or null) is returned. Pieces beyond maxBytes in all (never
// more than the 32-bit total can count) end it the same way, with null.
// The caller deletes what it gets.
QV_Data_t* RecvObjectFetchReply(QV_Comm_t& comm, QV_Manager_t& manager,
                                uint64_t maxBytes = UINT32_MAX);
