// For the benchmarks through the client library: empty explicit
// transactions begun and committed on a logged-in connection, the yardstick
// of a statement's own commit.
#pragma once

#include <benchmark/benchmark.h>

#include "qv_raw.h"
#include "qv_text.h"
#include "server_process.h"

// Each step one begin and one commit on client; null: no server to ask.
inline void emptyCommits(benchmark::State& state, TestClient* client) {
  if (client == nullptr) {
    state.SkipWithError("no server with an open database");
    return;
  }
  for (auto _ : state) {
    QV_BeginXct_t begin;
    QV_CommitXct_t commit;
    auto b = client->request(begin);
    auto e = client->request(commit);
    if (b == nullptr || b->GetPktType() != QV_SuccessMsg_t::kPktType || e == nullptr ||
        e->GetPktType() != QV_SuccessMsg_t::kPktType) {
      state.SkipWithError("begin or commit refused");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
