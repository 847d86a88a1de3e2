// The client requests with fixed binary fields: the port of the client's
// file-transfer helper (type 28), the scan request (4), the raster fetch
// request (5) and the object fetch request (6) with its 16-byte object id.
// Each is one fragment; integers go out in our order and are read in the
// order the sender's header names.
#pragma once

#include <cstdint>

#include "qv_data.h"

// Body, 8 bytes: offset 0 ipAddr (4), offset 4 port (4).
class QV_PortData_t : public QV_OneFragment_t {
 public:
  static constexpr unsigned short kPktType = 28;
  static constexpr uint32_t kBodyLen = 8;

  QV_PortData_t() = default;
  // ipAddr is the IPv4 address as a number (127.0.0.1 is 0x7f000001).
  QV_PortData_t(unsigned long ipAddr, int port);
  // A body over ready bytes, which the body then owns.
  QV_PortData_t(char* bytes, uint32_t len) : QV_OneFragment_t(bytes, len) {}
  ~QV_PortData_t() override;

  int Linearize() override;
  // Refuses a body that is not exactly 8 bytes.
  int DeLinearize(unsigned short littleEndianSender) override;
  unsigned short GetPktType() const override { return kPktType; }
  void Print(std::ostream&) const override {}

  uint32_t GetIpAddr() const { return ipAddr; }
  int32_t GetPort() const { return port; }
  // The receiving server replaces the address the client wrote with the
  // address of the client's own connection: a client must not make the
  // server connect elsewhere.
  void SetPeerAddress(uint32_t address) { ipAddr = address; }

 private:
  uint32_t ipAddr = 0;
  int32_t port = 0;
};

// A scan request's record: the relation and the position (a sequence of
// 20-byte stored object ids) from which the scan continues.
struct scanMsg {
  char* relName = nullptr;  // owned, new[]
  uint32_t oidBufLen = 0;
  char* oidBuf = nullptr;  // owned, new[]
};

// Offset 0: relName and its NUL (n + 1); n + 1: oidBufLen (4); n + 5: the
// oidBufLen position bytes, never reordered. Body length n + 5 + oidBufLen.
class QV_ScanData_t : public QV_OneFragment_t {
 public:
  static constexpr unsigned short kPktType = 4;

  QV_ScanData_t() = default;
  explicit QV_ScanData_t(scanMsg* msg);
  QV_ScanData_t(char* bytes, uint32_t len) : QV_OneFragment_t(bytes, len) {}
  ~QV_ScanData_t() override;

  int Linearize() override;
  int DeLinearize(unsigned short littleEndianSender) override;
  unsigned short GetPktType() const override { return kPktType; }
  // "(" relName "," oidBufLen ")".
  void Print(std::ostream& o) const override;

  // Hands the record to the caller, who frees it with Free.
  scanMsg* GetScanMsg() {
    dontFree = 1;
    return record;
  }
  static void Free(scanMsg* m);

 private:
  scanMsg* record = nullptr;
};

// A raster fetch request's record. No component gives the four integers a
// meaning; they travel as they are.
struct fetchRstMsg {
  int32_t rstValue1 = 0, rstValue2 = 0, rstValue3 = 0, rstValue4 = 0;
  uint32_t chunkLen = 0;
  char* chunk = nullptr;  // owned, new[]
};

// Offsets 0, 4, 8, 12, 16: the four values and chunkLen; 20: the chunk.
class QV_FetchRasterReq_t : public QV_OneFragment_t {
 public:
  static constexpr unsigned short kPktType = 5;

  QV_FetchRasterReq_t() = default;
  explicit QV_FetchRasterReq_t(fetchRstMsg* msg);
  QV_FetchRasterReq_t(char* bytes, uint32_t len) : QV_OneFragment_t(bytes, len) {}
  ~QV_FetchRasterReq_t() override;

  int Linearize() override;
  int DeLinearize(unsigned short littleEndianSender) override;
  unsigned short GetPktType() const override { return kPktType; }
  void Print(std::ostream& o) const override { o << "( QV RASTER FETCH REQ )"; }

  fetchRstMsg* GetFetchRasterMsg() {
    dontFree = 1;
    return record;
  }
  static void Free(fetchRstMsg* m);

 private:
  fetchRstMsg* record = nullptr;
};

// The transfer form of an object id. The id itself (TV_Oid, tv_oid.h) is a
// record of the type framework above this layer; the two conversions take
// it as a template argument, so they are made where an id is at hand.
struct oidMsg {
  uint16_t node = 0;
  uint16_t disk = 0;
  uint16_t vol = 0;
  uint16_t slot = 0;
  uint32_t store = 0;
  uint32_t page = 0;

  template <typename Oid>
  void set(const Oid* oid) {
    node = oid->file.disk.node;
    disk = oid->file.disk.disk;
    vol = oid->file.vol;
    store = oid->file.store;
    page = oid->page;
    slot = static_cast<uint16_t>(oid->slot);
  }
  // Writes the six fields back; the id's fillers stay as they were.
  template <typename Oid>
  void exportToBinary(Oid* oid) const {
    oid->file.disk.node = node;
    oid->file.disk.disk = disk;
    oid->file.vol = vol;
    oid->file.store = store;
    oid->page = page;
    oid->slot = static_cast<int16_t>(slot);
  }
};

// Body, 16 bytes; slot travels last: node 0, disk 2, vol 4, store 6, page
// 10, slot 14.
class QV_ObjFetchData_t : public QV_OneFragment_t {
 public:
  static constexpr unsigned short kPktType = 6;
  static constexpr uint32_t kBodyLen = 16;

  QV_ObjFetchData_t() = default;
  explicit QV_ObjFetchData_t(oidMsg* msg);
  QV_ObjFetchData_t(char* bytes, uint32_t len) : QV_OneFragment_t(bytes, len) {}
  ~QV_ObjFetchData_t() override;

  int Linearize() override;
  int DeLinearize(unsigned short littleEndianSender) override;
  unsigned short GetPktType() const override { return kPktType; }
  void Print(std::ostream& o) const override { o << "QV OBJECT FETCH REQ"; }

  oidMsg* GetOid() {
    dontFree = 1;
    return record;
  }
  static void Free(oidMsg* m) { delete m; }

 private:
  oidMsg* record = nullptr;
};
