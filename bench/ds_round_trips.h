// For the data-server benchmarks: operator messages to their replies
// through a data server of this process (ds_world), one round trip per step
// of the benchmark's loop.
#pragma once

#include <benchmark/benchmark.h>

#include "ds_world.h"
#include "server_msg.h"
#include "w_endian.h"

// For each step of state, sends a message of `code` with an empty rest of
// body to the node's endpoint, for disk 0, and waits for its reply at the
// coordinator's data endpoint; the branch the messages ran in then ends
// with the coordinator's abort. False when a reply carried an error (the
// loop then stops).
inline bool roundTrips(ds_testing::ds_world& w, benchmark::State& state, tarv_op_t::OpCode code) {
  const Endpoint control = w.port();
  const Endpoint data = w.port();
  bool ok = true;
  w.run([&](bpthread_t& t) {
    t.cd->xct_id = gtid_t("bench");
    Valise v;
    v.packAnInt(code);
    svr_msg_header_t h;
    h._type = code;
    server_msg_t msg;
    msg.prepare(h, v, data, control, 1, tarv_op_t::EP_NO_RETURN, 0, nullptr, 1);
    vol_map_t vols;
    vols.set(0);
    msg.setVidsInTail(vols);
    for (auto _ : state) {
      W_COERCE(LocalPComm->my_ep.send(*msg.bufMsg, *msg.pBox));
      Buffer* reply = nullptr;
      EndpointBox box(server_msg_t::initial_slots);
      W_COERCE(data.receive_buffer(reply, box));
      ok = reply->size() >= static_cast<int32_t>(reply_msg_t::min_size) &&
           w_be::load32(reply->start() + reply->size() - 12) == 0;
      delete reply;
      W_COERCE(box.release());
      if (!ok) break;
    }
    msg.destroy();
    server_msg_t abort;
    abort.xct_prepare(h, tarv_op_t::ABORT, 0);
    W_COERCE(LocalPComm->my_ep.send(*abort.bufMsg, *abort.pBox));
    abort.destroy();
  });
  return ok;
}
