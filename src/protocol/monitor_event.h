// Monitor events: what the server tells a monitor client about its clients,
// queries and operators. The event router clones each event into the queue
// of every monitor connection, whose consumer turns it into a monitor
// message (qv_monitor.h). Memory only; the events never travel as they are.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class MonitorEvent {
 public:
  enum Kind : int32_t { kClient = 0, kQuery = 1, kOpTree = 2, kOpGroup = 3 };

  explicit MonitorEvent(int32_t client_id) : clientId(client_id) {}
  virtual ~MonitorEvent() = default;

  virtual int32_t GetType() const = 0;
  // A copy for one more consumer, or null when memory runs out.
  virtual MonitorEvent* Clone() const = 0;

  int32_t clientId;  // the socket descriptor of the client it concerns
};

// A client came or went.
class MonitorEventClient : public MonitorEvent {
 public:
  using MonitorEvent::MonitorEvent;
  int32_t GetType() const override { return kClient; }
  MonitorEvent* Clone() const override;
};

// A query: its text and plan, the base relations its joins read (with their
// attributes) and its join tree as pairs. Every name field holds at most
// kNameSize - 1 characters and its NUL: SetName cuts a longer name there.
class MonitorEventQuery : public MonitorEvent {
 public:
  static constexpr int kNameSize = 20;
  static constexpr int kMaxRels = 20;
  static constexpr int kMaxJoins = 20;
  static constexpr int kMaxPairs = 50;
  static constexpr int kMaxAttrs = 30;

  struct Attr {
    char name[kNameSize];
    int32_t type;  // the type id, as the metadata reply carries it
  };

  MonitorEventQuery(int32_t client_id, int32_t query_id);
  int32_t GetType() const override { return kQuery; }
  MonitorEvent* Clone() const override;

  // Copies name into field, cut at kNameSize - 1 characters; null gives "".
  static void SetName(char (&field)[kNameSize], const char* name);
  // The length of a field's name: up to its NUL, never past the field.
  static uint32_t NameLength(const char (&field)[kNameSize]);

  int32_t queryId;
  int32_t numRels = 0;   // at most kMaxRels
  int32_t numJoins = 0;  // at most kMaxJoins
  int32_t numPairs = 0;  // at most kMaxPairs
  char relNames[kMaxRels][kNameSize] = {};
  char joinNames[kMaxJoins][kNameSize] = {};
  int32_t treePairs[2 * kMaxPairs] = {};
  char dbName[kNameSize] = {};
  std::optional<std::string> queryText;  // absent: the query has none
  std::optional<std::string> planText;
  bool parsed = false;              // the join tree has been derived from planText
  int32_t numAttrs[kMaxRels] = {};  // per relation, at most kMaxAttrs
  Attr attrs[kMaxRels][kMaxAttrs] = {};
};

// One operator of an operator tree row.
struct MonitorOperator {
  static constexpr int kNodeFieldSize = 32;

  int32_t code = 0;
  int32_t phase = 0;
  std::string input1;  // input file names, "" when not given
  std::string input2;
  int32_t numNodes = 0;
  char nodes[kNodeFieldSize] = {};  // sent as it stands
};

// The operator tree of a query, row by row.
class MonitorEventOpTree : public MonitorEvent {
 public:
  MonitorEventOpTree(int32_t client_id, int32_t query_id)
      : MonitorEvent(client_id), queryId(query_id) {}
  int32_t GetType() const override { return kOpTree; }
  MonitorEvent* Clone() const override;

  int32_t queryId;
  std::vector<std::vector<MonitorOperator>> rows;
};

// An operator group of a query made progress.
class MonitorEventOpGroup : public MonitorEvent {
 public:
  MonitorEventOpGroup(int32_t client_id, int32_t query_id, int32_t group_no)
      : MonitorEvent(client_id), queryId(query_id), group(group_no) {}
  int32_t GetType() const override { return kOpGroup; }
  MonitorEvent* Clone() const override;

  int32_t queryId;
  int32_t group;
};

// Fills, per relation of a query event, its attributes' names and type ids
// from the catalog. The catalog installs it when it starts; until then (and
// in programs without a catalog) the event's attributes stay as they are.
// Installed before any thread makes a monitor message; not locked.
using MonitorSchemaAction = void (*)(MonitorEventQuery*);
void SetMonitorSchemaAction(MonitorSchemaAction action);
void getMonitorSchema_Action(MonitorEventQuery* event);
