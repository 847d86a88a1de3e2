// The handles through which a server process starts and ends the commit
// services (twopc_handle_t: the coordinator on the query coordinator, a
// subordinate on each data server) and the deadlock services (dlk_handle_t:
// the central server on the query coordinator, a client on each data
// server). Each handle owns the endpoint map its services find their peers
// through; the pointers are null until a service starts and again after it
// ends. The coordinator starts only with one data server; the others only
// with more than one.
#pragma once

#include <cstdint>

#include "dist/coord.h"
#include "dist/sm_global_deadlock_comm.h"
#include "dist/subord.h"
#include "twopc_maps.h"

class CommSystem;

class twopc_handle_t {
 public:
  twopc_handle_t() = default;
  // Ends whatever still runs.
  ~twopc_handle_t();
  twopc_handle_t(const twopc_handle_t&) = delete;
  twopc_handle_t& operator=(const twopc_handle_t&) = delete;

  // The coordinator receives on ep, keeps its log on the volume lvid and
  // bounds each commit by timeout (milliseconds). Its name is looked up in
  // the map, so ep must be there.
  w_rc_t start_coord(commit_protocol p, const lvid_t& lvid, const Endpoint& ep, int timeout);
  void end_coord();
  // The node's subordinate on ep with its global-to-local id map.
  w_rc_t start_subord(commit_protocol p, tid_gtid_map* map, Endpoint& ep);
  void end_subord();

  coordinator* coord() const { return _2pc_coord; }
  subordinate* subord() const { return _2pc_subord; }
  ep_map* twopc_ep_map() { return &_2pc_ep_map; }

 private:
  coordinator* _2pc_coord = nullptr;
  subordinate* _2pc_subord = nullptr;
  ep_map _2pc_ep_map;
};

class dlk_handle_t {
 public:
  static constexpr int32_t default_lock_timeout_ms = 10000;
  static constexpr int32_t default_msg_timeout_ms = 5000;
  // How often the server looks at its collection's age and a client that
  // lost its server looks for it again.
  static constexpr int32_t tick_ms = 1000;

  dlk_handle_t() = default;
  // Ends the server; a client belongs to the storage manager.
  ~dlk_handle_t();
  dlk_handle_t(const dlk_handle_t&) = delete;
  dlk_handle_t& operator=(const dlk_handle_t&) = delete;

  // The central server on the endpoint the map holds under number 0; a
  // collection waits at most twice the message time-out for a node's list.
  w_rc_t start_server(CommSystem* cs);
  void end_server();
  // A client that finds the server through the map, installed in the
  // storage manager, which owns it from then on (and deletes it when it is
  // replaced or the storage manager ends).
  w_rc_t start_client(int32_t lock_timeout_ms, int32_t msg_timeout_ms, CommSystem* cs);
  // Forgets the client, leaving it installed.
  void end_client() { _dlk_client = nullptr; }

  // SERVER_TIMEOUT_LOCK and SERVER_TIMEOUT_MSG in milliseconds; the default
  // when unset, empty or not a positive number.
  static int32_t lock_timeout_from_env();
  static int32_t msg_timeout_from_env();

  CentralizedGlobalDeadlockServer* server() const { return _dlk_server; }
  CentralizedGlobalDeadlockClient* client() const { return _dlk_client; }
  ep_map* dlk_ep_map() { return &_dlk_ep_map; }

 private:
  CentralizedGlobalDeadlockServer* _dlk_server = nullptr;
  CentralizedGlobalDeadlockClient* _dlk_client = nullptr;
  ep_map _dlk_ep_map;
};
