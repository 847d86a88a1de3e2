// The monitor messages the server sends on the monitor port, one per monitor
// event: a query (35), an operator tree (36), an operator group (37) and a
// client (38, its client id). Each is one fragment; the server never
// receives them. planmsg_t derives a query's join tree from its plan text.
//
// Bodies, every integer 4 bytes, texts with their NUL:
//
//   35  client id, query id, database name,
//       J, J join names,
//       R, R times (relation name, A, A times (attribute name, type id)),
//       T, T times (label, id),
//       query text ("" when there is none)
//   36  client id, query id, rows, per row: operators, per operator:
//       code, phase, input 1, input 2, nodes, the 32-byte node field
//   37  client id, query id, group number
//   38  the client id
//
// The integers of 35 to 37 are big-endian whatever the sender; 38 is in the
// sender's order, which the header's byte-order bit names (we send
// big-endian with the bit clear). Counts are written as the event's fields
// bound them (20 relations and joins, 30 attributes, 50 pairs) and names as
// their fields bound them (19 characters), so a body never holds more than
// its count or a name longer than its field.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "monitor_event.h"
#include "qv_data.h"

// Writes a monitor body big-endian into a buffer, or only counts its bytes
// (default constructor): one walk over an event gives both its length and
// its bytes, so the two cannot disagree.
class QV_MonitorOut {
 public:
  QV_MonitorOut() = default;
  QV_MonitorOut(char* buf, uint32_t len) : w_(buf, len, QV_BIG_ENDIAN), writing_(true) {}

  void Int(int32_t v) {
    if (writing_) w_.Put(v);
    n_ += 4;
  }
  // len bytes of s, then a NUL.
  void Text(const char* s, uint32_t len) {
    if (writing_) {
      w_.PutBytes(s, len);
      w_.PutBytes("", 1);
    }
    n_ += uint64_t{len} + 1;
  }
  void Bytes(const void* p, uint32_t len) {
    if (writing_) w_.PutBytes(p, len);
    n_ += len;
  }
  uint64_t Size() const { return n_; }
  // Writing: every field fitted the buffer.
  bool ok() const { return w_.ok(); }

 private:
  QV_BodyWriter w_{nullptr, 0, QV_BIG_ENDIAN};
  bool writing_ = false;
  uint64_t n_ = 0;
};

// The common part of 35 to 37. The message owns its event and deletes it,
// unless GetMonUpdate handed it out (dontFree); the body buffer is always
// its own.
class QV_MonitorBody_t : public QV_OneFragment_t {
 public:
  QV_MonitorBody_t() = default;
  // Keeps e and takes len as the body length as it stands.
  QV_MonitorBody_t(MonitorEvent* e, uint32_t len) : event(e) { dataLen = len; }
  // Received body bytes (new[]), which the message then owns; no event.
  QV_MonitorBody_t(char* bytes, uint32_t len) : QV_OneFragment_t(bytes, len) {}
  ~QV_MonitorBody_t() override;

  // A new body of the computed length, written from the event; 1, or 0 when
  // the length is 0, too long for one fragment, memory runs out or the
  // event no longer fills exactly that length (nothing is then kept).
  int Linearize() override;
  // The server never receives these: nothing is read.
  int DeLinearize(unsigned short) override { return 1; }

  // Hands the event to the caller, who then owns it.
  MonitorEvent* GetMonUpdate() {
    dontFree = 1;
    return event;
  }

 protected:
  // The body's bytes as the event gives them now, in big-endian order; the
  // length needed when w is a counting writer. False when the event is not
  // of the message's kind.
  virtual bool Emit(QV_MonitorOut& w) const = 0;
  // The body length the event needs, 0 when it has none.
  uint32_t Measure() const;

  MonitorEvent* event = nullptr;
};

// The bodies of the three events, as QV_MonitorBody_t::Emit writes them.
bool QV_EmitMonitorBody(const MonitorEventQuery& q, QV_MonitorOut& w);
bool QV_EmitMonitorBody(const MonitorEventOpTree& t, QV_MonitorOut& w);
bool QV_EmitMonitorBody(const MonitorEventOpGroup& g, QV_MonitorOut& w);
// Before a query event is sent: an event not yet parsed gets its join tree
// from its plan text (planmsg_t); then the catalog fills its attributes
// (the schema action).
void QV_PrepareMonitorQuery(MonitorEventQuery* q);

constexpr const char* QV_MonitorLabel(unsigned short type) {
  switch (type) {
    case 35:
      return "QV MONITOR UPDATE";
    case 36:
      return "QV OPERATOR UPDATE";
  }
  return "QV GROUP UPDATE";  // 37, and 38, which the monitor client shows alike
}

// A monitor message of packet type Type built from an Event.
template <unsigned short Type, class Event>
class QV_MonitorMessage_t : public QV_MonitorBody_t {
 public:
  static constexpr unsigned short kPktType = Type;
  using QV_MonitorBody_t::QV_MonitorBody_t;
  QV_MonitorMessage_t() = default;
  // Keeps e; the body length is what e needs (12 for a group).
  explicit QV_MonitorMessage_t(MonitorEvent* e) : QV_MonitorBody_t(e, 0) {
    if constexpr (Type == 35) QV_PrepareMonitorQuery(dynamic_cast<MonitorEventQuery*>(e));
    dataLen = Measure();
  }
  unsigned short GetPktType() const override { return Type; }
  void Print(std::ostream& o) const override { o << QV_MonitorLabel(Type); }

 protected:
  bool Emit(QV_MonitorOut& w) const override {
    const auto* e = dynamic_cast<const Event*>(event);
    return e != nullptr && QV_EmitMonitorBody(*e, w);
  }
};

// 35: a query, its join tree and its relations' attributes.
using QV_MonitorUpdate_t = QV_MonitorMessage_t<35, MonitorEventQuery>;
// 36: the operator tree of a query.
using QV_OperatorUpdate_t = QV_MonitorMessage_t<36, MonitorEventOpTree>;
// 37: an operator group; always 12 bytes.
using QV_Group_t = QV_MonitorMessage_t<37, MonitorEventOpGroup>;

// 38: a client event's client id; always 4 bytes.
class QV_Integer_t : public QV_OneFragment_t {
 public:
  static constexpr unsigned short kPktType = 38;
  static constexpr uint32_t kBodySize = 4;
  QV_Integer_t() = default;
  explicit QV_Integer_t(int v) : value(v) { dataLen = kBodySize; }
  QV_Integer_t(int v, uint32_t len) : value(v) { dataLen = len; }
  QV_Integer_t(char* bytes, uint32_t len) : QV_OneFragment_t(bytes, len) {}
  ~QV_Integer_t() override { delete[] data; }

  int Linearize() override;
  int DeLinearize(unsigned short) override { return 1; }
  unsigned short GetPktType() const override { return kPktType; }
  void Print(std::ostream& o) const override { o << QV_MonitorLabel(kPktType); }

  int GetInteger() {
    dontFree = 1;
    return value;
  }

 private:
  int32_t value = 0;
};

// The join tree of a query, derived from its plan text: each "join" keyword
// of the plan starts a join whose words, split at blanks, are the keyword,
// the output name, two words passed over and the two inputs. An input that
// names the previous join's output is that join; any other is a base
// relation. The result goes into the event: relations, joins and the tree
// as (label, id + 1) pairs.
class planmsg_t {
 public:
  static constexpr int kListCapacity = 10;
  static constexpr int kNameSize = 20;  // 19 characters and a NUL
  static constexpr int kTreeCapacity = 512;

  struct name_list_t {
    int32_t count = 0;
    int32_t capacity = kListCapacity;
    char names[kListCapacity][kNameSize] = {};
  };

  struct ptnode_t {
    int32_t kind;  // 0 the empty first root, 1 a relation, 2 a join
    int32_t id;    // index of its name in the relation or the join list
    ptnode_t* left;
    ptnode_t* right;
  };

  // Parses e's plan text and writes the result into e. An event without a
  // plan text is left as it is. A plan beyond the lists' room keeps the
  // joins that fit, in order; later ones are not taken.
  explicit planmsg_t(MonitorEventQuery* e);
  // Frees every node once, also one that is both children of a join.
  ~planmsg_t();
  planmsg_t(const planmsg_t&) = delete;
  planmsg_t& operator=(const planmsg_t&) = delete;

  // Rebuilds tree and treeLen by walking the tree from the head.
  void print() { _print(head); }

  name_list_t relations;
  name_list_t joins;
  ptnode_t* head = nullptr;
  char lastOutput[kNameSize] = {};
  int32_t tree[kTreeCapacity] = {};
  int32_t treeLen = 0;
  int32_t nextLabel = 0;

 private:
  // Takes the join whose keyword starts at text[start]; false when the
  // plan ends before its six words or the lists have no room for it.
  bool TakeJoin(const std::string& text, size_t start);
  ptnode_t* NewNode(int32_t kind, int32_t id);
  void Append(int32_t label, int32_t id);
  void _print(ptnode_t* node);

  std::vector<ptnode_t*> nodes_;  // every node made, each freed once
};
