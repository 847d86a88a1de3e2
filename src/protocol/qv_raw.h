// The bodies carried unread: the requests without a body (types 9, 11, 12,
// 14, 15, 16, 18), sent as a bare header, and the raw-data replies (23, one
// result page; 25, one piece of an object), sent and received as they are.
#pragma once

#include "qv_data.h"

// Owns data unless dontFree is set. A body that arrives for a request that
// has none is kept unread and freed with the object.
class QV_UnreadBody_t : public QV_Data_t {
 public:
  ~QV_UnreadBody_t() override;

  int Linearize() override { return 1; }
  int NextLinearize() override { return 0; }
  int DeLinearize(unsigned short) override { return 1; }
  int NextDeLinearize() override { return 0; }
  int IsMoreData() const override { return 0; }
};

// The printed label of a request without a body.
constexpr const char* QV_EmptyRequestLabel(unsigned short type) {
  switch (type) {
    case 9:
      return "(EXIT DATA)";
    case 11:
      return "QV ALL DB NAME REQ";
    case 12:
      return "QV A DB NAME REQ";
    case 14:
      return "QV BEGIN XCT";
    case 15:
      return "QV COMMIT XCT";
    case 16:
      return "QV ABORT XCT";
    case 18:
      return "QV META DATA REQ";
  }
  return "";
}

// A request without a body, by its packet type.
template <unsigned short Type>
class QV_EmptyRequest_t : public QV_UnreadBody_t {
 public:
  static constexpr unsigned short kPktType = Type;
  unsigned short GetPktType() const override { return Type; }
  void Print(std::ostream& o) const override { o << QV_EmptyRequestLabel(Type); }
};

using QV_Exit_t = QV_EmptyRequest_t<9>;
using QV_AllDbNamesReq_t = QV_EmptyRequest_t<11>;
using QV_ADbNameReq_t = QV_EmptyRequest_t<12>;
using QV_BeginXct_t = QV_EmptyRequest_t<14>;
using QV_CommitXct_t = QV_EmptyRequest_t<15>;
using QV_AbortXct_t = QV_EmptyRequest_t<16>;
using QV_MetaDataReq_t = QV_EmptyRequest_t<18>;

// One 8192-byte result page of a scan, as one message. The client keeps the
// received page by setting dontFree before deleting the message.
class QV_ScanDataReply_t : public QV_UnreadBody_t {
 public:
  static constexpr unsigned short kPktType = 23;
  QV_ScanDataReply_t() = default;
  // A body over bytes; dontFree nonzero when the sender keeps them.
  QV_ScanDataReply_t(char* bytes, uint32_t len, uint32_t dont_free) {
    data = bytes;
    dataLen = len;
    dontFree = dont_free;
  }
  unsigned short GetPktType() const override { return kPktType; }
  void Print(std::ostream& o) const override { o << "(SCAN DATA REPLY)"; }
};

// One piece of a fetched object.
class QV_ObjectDataReply_t : public QV_ScanDataReply_t {
 public:
  static constexpr unsigned short kPktType = 25;
  using QV_ScanDataReply_t::QV_ScanDataReply_t;
  unsigned short GetPktType() const override { return kPktType; }
  void Print(std::ostream& o) const override { o << "(OBJECT DATA REPLY)"; }
};
