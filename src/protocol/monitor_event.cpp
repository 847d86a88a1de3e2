// Monitor events: copies, bounded names and the catalog's schema action.
#include "monitor_event.h"

#include <cstring>
#include <new>

namespace {

// While this is null, getMonitorSchema_Action does nothing.
MonitorSchemaAction schema_action = nullptr;

}  // namespace

MonitorEvent* MonitorEventClient::Clone() const {
  return new (std::nothrow) MonitorEventClient(*this);
}

MonitorEventQuery::MonitorEventQuery(int32_t client_id, int32_t query_id)
    : MonitorEvent(client_id), queryId(query_id) {}

// Names, attributes and texts are all held by value, so the clone shares no storage with the
// original.
MonitorEvent* MonitorEventQuery::Clone() const {
  return new (std::nothrow) MonitorEventQuery(*this);
}

void MonitorEventQuery::SetName(char (&field)[kNameSize], const char* name) {
  // The read is bounded too: a name of 25 characters gives n = 19, and the NUL goes into
  // field[19].
  const size_t n = name == nullptr ? 0 : strnlen(name, kNameSize - 1);
  // memcpy must not be given a null pointer, even for zero bytes.
  if (n != 0) std::memcpy(field, name, n);
  field[n] = '\0';
}

uint32_t MonitorEventQuery::NameLength(const char (&field)[kNameSize]) {
  // A field with no NUL in its first 19 bytes counts as 19 long.
  return static_cast<uint32_t>(strnlen(field, kNameSize - 1));
}

MonitorEvent* MonitorEventOpTree::Clone() const {
  return new (std::nothrow) MonitorEventOpTree(*this);
}

MonitorEvent* MonitorEventOpGroup::Clone() const {
  return new (std::nothrow) MonitorEventOpGroup(*this);
}

void SetMonitorSchemaAction(MonitorSchemaAction action) { schema_action = action; }

void getMonitorSchema_Action(MonitorEventQuery* event) {
  if (schema_action != nullptr && event != nullptr) schema_action(event);
}
