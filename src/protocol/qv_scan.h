// Scan results: the scan descriptor (type 24: relation, next position, value
// count and attribute descriptions), the assembled scan reply (17: the
// descriptor as its first fragment, then one fragment per result page), the
// base both multi-fragment replies share, and the client's side of the scan
// exchange.
#pragma once

#include <cstdint>

#include "qv_attr_type.h"
#include "qv_data.h"

class QV_Comm_t;
class QV_Manager_t;

// One received page or piece, kept as it arrived.
struct dataBlock {
  uint32_t len = 0;
  char* data = nullptr;  // owned, new[]
  dataBlock* next = nullptr;
};

// Frees a list of blocks with their bytes.
void QV_FreeBlocks(dataBlock* b);

// Moves the bytes of a received piece m onto the end of a list of blocks
// (*tail is the link to fill, total the bytes listed so far) and deletes m;
// a piece without bytes adds nothing. False when a block could not be made:
// the piece is lost and the caller gives up the list.
bool QV_TakeAsBlock(QV_Data_t* m, dataBlock**& tail, uint64_t& total);

// A body sent and received as a first fragment (written from and read into
// the record) followed by one fragment per block of the record, each block's
// bytes sent without a copy and a received buffer taken over as a block.
// Owns data and the first fragment's buffer; the record unless dontFree.
class QV_BlockedBody_t : public QV_Data_t {
 public:
  ~QV_BlockedBody_t() override;

  int Linearize() override;
  int NextLinearize() override;
  // A block that arrives before any first fragment (which had no body) is
  // refused: there is no record to add it to.
  int DeLinearize(unsigned short littleEndianSender) override;
  int NextDeLinearize() override;
  int IsMoreData() const override;

 protected:
  QV_BlockedBody_t() = default;
  // A body over ready bytes (new[]) for its first fragment, then owned.
  QV_BlockedBody_t(char* bytes, uint32_t len) {
    data = bytes;
    dataLen = len;
  }

  // The record's block list, or null without a record.
  virtual dataBlock** Blocks() = 0;
  // Builds the first fragment in data / dataLen; 1, or 0 without a record
  // or memory.
  virtual int LinearizeFirst() = 0;
  // Replaces the record with one read from the first fragment; 1, or 0 when
  // the fragment is refused (no record is then kept).
  virtual int DeLinearizeFirst(unsigned short order) = 0;
  // IsMoreData while the first fragment has not been produced.
  virtual int MoreAfterFirst() const = 0;

  int firstFrag = 1;
  dataBlock* curBlock = nullptr;
  char* firstBuf = nullptr;  // owned, new[]

 private:
  bool dataIsBlock = false;  // data points at curBlock's bytes, not owned
};

struct attrDescElem {
  char* name = nullptr;  // owned, new[]
  uint32_t length = 0;
  QV_AttrType type;
  attrDescElem* next = nullptr;
};

struct scanReply {
  uint32_t numAttrs = 0;
  char* relName = nullptr;  // owned, new[]
  uint32_t oidBufLen = 0;
  char* oidBuf = nullptr;  // owned, new[]; stored object ids, never reordered
  uint32_t numValues = 0;
  attrDescElem* attrs = nullptr;
  dataBlock* blocks = nullptr;
};

// The descriptor: relName NUL; oidBufLen (4); the position bytes; numValues
// (4); per attribute name NUL, length (4), type id (4), and the packed
// parameter list and a NUL, or a single NUL. No attribute count.
namespace qv_scan {
// The descriptor's length; 0 unless the record has attributes and numAttrs.
uint32_t DescriptorLength(const scanReply* r);
// Writes the descriptor into a new data buffer; 1, or 0.
int WriteDescriptor(const scanReply* r, char*& data, uint32_t& dataLen);
// A new record read from a descriptor, or null when it is refused.
scanReply* ReadDescriptor(const char* data, uint32_t len, unsigned short order);
// Replaces record (freed unless dontFree) by the one the descriptor in data
// holds, then frees data, which the record needs no more: 1, or 0 when the
// descriptor is refused (data then stays).
int TakeDescriptor(scanReply*& record, uint32_t& dontFree, char*& data, uint32_t& dataLen,
                   unsigned short order);
// Appends an attribute (name and type copied); false when memory runs out.
bool AddAttr(scanReply* r, const char* name, uint32_t length, int32_t type,
             const StringArray* params);
}  // namespace qv_scan

class QV_ScanMetaReply_t : public QV_OneFragment_t {
 public:
  static constexpr unsigned short kPktType = 24;

  QV_ScanMetaReply_t() = default;
  explicit QV_ScanMetaReply_t(scanReply* reply);
  QV_ScanMetaReply_t(char* bytes, uint32_t len) : QV_OneFragment_t(bytes, len) {}
  ~QV_ScanMetaReply_t() override;

  int Linearize() override;
  int DeLinearize(unsigned short littleEndianSender) override;
  unsigned short GetPktType() const override { return kPktType; }
  void Print(std::ostream&) const override {}

  scanReply* GetScanMetaData() {
    dontFree = 1;
    return record;
  }
  static void Free(scanReply* r);

 private:
  scanReply* record = nullptr;
};

class QV_ScanReply_t : public QV_BlockedBody_t {
 public:
  static constexpr unsigned short kPktType = 17;

  QV_ScanReply_t() = default;
  explicit QV_ScanReply_t(scanReply* reply);
  QV_ScanReply_t(char* bytes, uint32_t len) : QV_BlockedBody_t(bytes, len) {}
  ~QV_ScanReply_t() override;

  unsigned short GetPktType() const override { return kPktType; }
  void Print(std::ostream&) const override {}

  scanReply* GetAllObjs() {
    dontFree = 1;
    return record;
  }
  static void Free(scanReply* r) { QV_ScanMetaReply_t::Free(r); }

 protected:
  dataBlock** Blocks() override { return record ? &record->blocks : nullptr; }
  int LinearizeFirst() override;
  int DeLinearizeFirst(unsigned short order) override;
  int MoreAfterFirst() const override;

 private:
  scanReply* record = nullptr;
};

// The client's side of one scan request, after sending it: result pages
// (type 23) are kept as they arrive until the descriptor (24) comes, and the
// two are returned joined as a new QV_ScanReply_t. Anything else (an error
// reply), or nothing, ends the exchange: the pages are freed and that
// message (or null) is returned. Pages beyond maxBytes in all end it the
// same way, with null: a server cannot make the client hold more. The
// caller deletes what it gets.
QV_Data_t* RecvScanReply(QV_Comm_t& comm, QV_Manager_t& manager, uint64_t maxBytes = UINT64_MAX);
