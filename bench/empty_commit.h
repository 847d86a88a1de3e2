// For the benchmarks through the client library: an empty explicit
// transaction begun and committed on a logged-in connection, the yardstick
// of a statement's own commit.
#pragma once

#include "qv_raw.h"
#include "qv_text.h"
#include "server_process.h"

// Whether the server took both the begin and the commit.
inline bool emptyCommit(TestClient& client) {
  QV_BeginXct_t begin;
  QV_CommitXct_t commit;
  auto b = client.request(begin);
  auto e = client.request(commit);
  return b != nullptr && b->GetPktType() == QV_SuccessMsg_t::kPktType && e != nullptr &&
         e->GetPktType() == QV_SuccessMsg_t::kPktType;
}
