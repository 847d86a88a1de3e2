// PComm: construction, start, teardown, the tables (buffer-pool pages,
// device counts, node endpoints), the death-notice messages, the answer
// record of a registration and the in-memory configuration source.
#include "pcomm.h"

#include <cstring>
#include <iostream>
#include <new>
#include <sstream>
#include <string>

#include "admission.h"
#include "bpthread.h"
#include "comm_errors.h"
#include "comm_system.h"
#include "config_info.h"
#include "error.h"
#include "msg_header.h"
#include "name_service.h"
#include "save_error.h"
#include "server_msg.h"
#include "service_handles.h"
#include "valise.h"
#include "w_endian.h"

PComm* MasterPComm = nullptr;
PComm* LocalPComm = nullptr;
MemManager* memManager = nullptr;
ThreadManager* threadManager = nullptr;

// These statics are shared by the objects of a process, two at most. The first successful start()
// fills cs and what depends on it, and the destructor that brings count back to 0 takes it all
// down. A master_node of -1 stands for no coordinator, and the destructor relies on that value.
Endpoint PComm::starter_ep;
CommSystem* PComm::cs = nullptr;
int32_t PComm::count = 0;
int32_t PComm::master_node = -1;
int32_t PComm::num_locals = 0;
twopc_handle_t* PComm::_2pc_handle = nullptr;
dlk_handle_t* PComm::_dlk_handle = nullptr;
Buffer** PComm::deathMsgBuf = nullptr;
int32_t PComm::_death_msgs = 0;
name_service_t* PComm::_name_service = nullptr;

// ---------------------------------------------------------------- answers

const char* const config_msg_t::ret_code_str[4] = {
    "registering ok",
    "invalid node id",
    "invalid endpoint",
    "invalid registration received from a local - system unable to start",
};

// The bound is invalid_loc_reg, not the size of the table, so a new answer code needs both a
// string in ret_code_str and a new bound.
const char* config_msg_t::text(int32_t code) {
  if (code < 0 || code > invalid_loc_reg) return "unknown registration answer";
  return ret_code_str[code];
}

// unpack() reads the two fields in this same order, so a change to one must be made in the other.
// Packing reports 0 in every case; only the reading side returns the valise's error.
int config_ret_t::pack(Valise& v) const {
  v.packAnInt(err_val);
  v.packAnInt(num_locals);
  return 0;
}

int config_ret_t::unpack(Valise& v) {
  v.unpackAnInt(err_val);
  v.unpackAnInt(num_locals);
  return v.error();
}

// Finds the node by its id, but takes its devices by its position in node_info, since dev_info
// runs parallel to that array. What is packed is the node record, then the configured devices,
// then those in _added for the node: 2 configured and 1 added give a dev_count of 3 and three
// device records.
int config_table_t::packConfigInfo(int node, Valise& v, uint32_t& buf_size) {
  for (int32_t i = 0; i < _config.num_nodes; ++i) {
    const config_node_t& n = _config.node_info[i];
    if (n.node_id != node) continue;
    const config_dev_t* devs = _config.dev_info != nullptr ? _config.dev_info[i] : nullptr;
    // The record announces exactly the device records that follow it.
    config_node_t record = n;
    // A missing device list or a count below 1 becomes 0 here, so the announced count and the
    // packing loop below agree.
    const int32_t own = devs != nullptr && n.dev_count > 0 ? n.dev_count : 0;
    record.dev_count = own;
    for (const config_dev_t& a : _added)
      if (a.node_id == node) ++record.dev_count;
    v.packNodeInfo(record);
    for (int32_t d = 0; d < own; ++d) v.packDevInfo(devs[d]);
    for (const config_dev_t& a : _added)
      if (a.node_id == node) v.packDevInfo(a);
    // A negative size would turn into a huge unsigned one, -1 into 4294967295, so it is reported
    // as 0.
    buf_size = n.buf_size > 0 ? static_cast<uint32_t>(n.buf_size) : 0;
    return 0;
  }
  // For an unknown node nothing has been packed and buf_size keeps the caller's value.
  return saveError(tarvNODE_NOT_FOUND, __FILE_NAME__, __LINE__);
}

// ---------------------------------------------------------------- object

PComm::PComm() : devMap(map_nodes), catDevMap(map_nodes), datDevMap(map_nodes) { ++count; }

// Only the call that finds cs null builds the communication system, the name-service handle and
// the two service handles. A second object's call skips all that, ignores ns_text and just makes
// its own endpoint.
int PComm::start(const char* ns_text) {
  // The constructor has already counted this object, so a third one sees 3 here and is refused,
  // while the second sees 2 and passes.
  if (count > 2) {
    IntError(tarvSM_ERROR) << "a process holds at most two communication objects"
                           << ELoc(__FILE_NAME__, __LINE__);
    return tarvSM_ERROR;
  }
  if (cs == nullptr) {
    w_rc_t rc = CommSystem::newCommSystem(cs);
    if (rc.is_error()) {
      SMError(rc) << ELoc(__FILE_NAME__, __LINE__);
      return tarvSM_ERROR;
    }
    if (ns_text == nullptr || *ns_text == '\0') {
      _name_service = new name_service_t;
      // The service has to run before its endpoint is copied below, because endpoint() is empty
      // until start() has made the port.
      rc = _name_service->start(*cs);
      if (rc.is_error()) {
        delete _name_service;
        _name_service = nullptr;
        SMError(rc) << ELoc(__FILE_NAME__, __LINE__);
        return tarvSM_ERROR;
      }
      // The service holds the references on its port; this handle holds none.
      starter_ep = _name_service->endpoint();
    } else {
      std::istringstream text{std::string(ns_text)};
      rc = cs->make_endpoint(text, starter_ep);
      if (rc.is_error()) {
        SMError(rc) << "reading the name service's endpoint \"" << ns_text << "\" "
                    << ELoc(__FILE_NAME__, __LINE__);
        return tarvSM_ERROR;
      }
    }
    _2pc_handle = new twopc_handle_t;
    _dlk_handle = new dlk_handle_t;
  }
  w_rc_t rc = cs->make_endpoint(my_ep);
  if (rc.is_error()) {
    SMError(rc) << ELoc(__FILE_NAME__, __LINE__);
    return tarvSM_ERROR;
  }
  return 0;
}

PComm::~PComm() {
  // The count drops first, so that the rest of the destructor knows whether another object still
  // uses the shared state. The service handles are ended at once, while the communication system
  // is still up; its shutdown comes further down.
  const bool last = --count == 0;
  if (last) {
    if (_dlk_handle != nullptr) {
      _dlk_handle->end_server();
      _dlk_handle->end_client();
      _dlk_handle->dlk_ep_map()->clear();
      delete _dlk_handle;
      _dlk_handle = nullptr;
    }
    if (_2pc_handle != nullptr) {
      _2pc_handle->end_coord();
      _2pc_handle->end_subord();
      _2pc_handle->twopc_ep_map()->clear();
      delete _2pc_handle;
      _2pc_handle = nullptr;
    }
  }
  if (my_ep.isValid()) (void)my_ep.destroy();
  // An object that never registered holds no coordinator endpoint; the
  // coordinator's own (made here) is released, a copy a data server was
  // given in a process without a coordinator is destroyed.
  if (master_ep.isValid()) {
    // This choice reads master_node, which the block for the last object resets to -1, so it must
    // stay ahead of that block.
    w_rc_t rc = master_node == -1 ? master_ep.destroy() : master_ep.release();
    if (rc.is_error()) rc.fatal();
  }
  // The coordinator made its two service endpoints; a data server holds a
  // reference on each.
  for (Endpoint* ep : {&_ep_2pc, &_ep_dlk}) {
    if (!ep->isValid()) continue;
    if (_made_service_eps)
      (void)ep->destroy();
    else
      (void)ep->release();
  }
  if (local_eps != nullptr) {
    for (int32_t i = 0; i < _num_eps; ++i) {
      if (!local_eps[i].isValid()) continue;
      w_rc_t rc = local_eps[i].release();
      if (rc.is_error()) rc.fatal();
    }
    delete[] local_eps;
    local_eps = nullptr;
  }
  drop_early(_early_master);
  drop_early(_early_mine);
  delete[] _down;
  if (count <= 0) {
    // The name service's thread receives on a port of the communication
    // system: it ends before the system does.
    if (_name_service != nullptr) {
      _name_service->stop();
      delete _name_service;
      _name_service = nullptr;
    }
    starter_ep = Endpoint();
    if (cs != nullptr) {
      w_rc_t rc = cs->shutdown();
      if (rc.is_error()) rc.fatal();
      cs = nullptr;
    }
    // Pending notices held these messages: they go after the system.
    if (deathMsgBuf != nullptr) {
      for (int32_t i = 0; i < _death_msgs; ++i) delete deathMsgBuf[i];
      delete[] deathMsgBuf;
      deathMsgBuf = nullptr;
      _death_msgs = 0;
    }
    // With cs null and these values back at their initial state, a PComm made later goes through
    // the whole first start again.
    master_node = -1;
    num_locals = 0;
  }
  delete[] localMem;
  localMem = nullptr;
  // Clearing the pointer after the delete matters: another object's destructor runs these same
  // lines, and deleting null does nothing.
  delete memManager;
  memManager = nullptr;
  delete threadManager;
  threadManager = nullptr;
}

// ---------------------------------------------------------------- tables

unsigned PComm::getLocalMem(int node) const {
  // A node outside the table, or no table at all, counts as 0 KB, for which the result is 1 page
  // and not 0.
  const uint32_t kb = localMem != nullptr && node >= 0 && node < _num_eps ? localMem[node] : 0;
  // Single precision for the bytes, then double: the pages of 80% of the
  // pool, rounded down, plus one.
  const float bytes = static_cast<float>(kb) * 1024.0f;
  // For 1024 KB this is 1048576 * 0.8 / 8192 = 102.4, cut to 102, and the function returns 103.
  const double pages = static_cast<double>(bytes) * 0.8 / 8192;
  return static_cast<unsigned>(pages) + 1;
}

// Gives the object bound to the calling bpthread, and falls back to this one when the caller is no
// bpthread or has no object bound.
const PComm& PComm::callers() const {
  bpthread_t* t = bpthread_t::me();
  PComm* p = t != nullptr ? t->myPComm() : nullptr;
  return p != nullptr ? *p : *this;
}

// For each node, the devices `own` sets among the first k positions, where
// k is the node's device count in the calling thread's object.
int PComm::count_devs(const partition_map_t& own) const {
  const PComm& mine = callers();
  int total = 0;
  for (int node = 0; node < num_locals; ++node) {
    const vol_map_t* k = mine.devMap.node(node);
    const vol_map_t* set = own.node(node);
    // If the caller's object has 3 devices for the node and `own` sets positions 0, 2 and 5, this
    // adds 2, as position 5 lies beyond the first 3.
    if (k != nullptr && set != nullptr) total += set->count(k->count(vol_map_t::max_vols));
  }
  return total;
}

int PComm::numDevs() const { return count_devs(devMap); }

int PComm::numDatDevs() const { return count_devs(datDevMap); }

// Unlike the totals above, this reads this object's own map, whichever thread calls.
int PComm::dev_count(int node) const {
  const vol_map_t* m = devMap.node(node);
  return m != nullptr ? m->count(vol_map_t::max_vols) : 0;
}

// Before start() has made the communication system the call fails with a reported error instead of
// going through a null cs.
int PComm::makeEndpoint(Endpoint& ep) {
  w_rc_t rc = cs != nullptr ? cs->make_endpoint(ep) : RC(ocommUNUSABLE);
  if (rc.is_error()) {
    SMError(rc) << ELoc(__FILE_NAME__, __LINE__);
    return tarvSM_ERROR;
  }
  return 0;
}

// The pointer leads into the table itself: it ends with local_eps, and updateLocalEp() changes
// what it shows.
Endpoint* PComm::getLocalEp(int node) { return in_table(node) ? &local_eps[node] : nullptr; }

void PComm::updateLocalEp(int node, Endpoint& ep) {
  if (!in_table(node)) {
    IntError(tarvSM_ERROR) << "no data server " << node << " to update"
                           << ELoc(__FILE_NAME__, __LINE__);
    return;
  }
  if (local_eps[node].isValid()) (void)local_eps[node].destroy();
  // No reference is acquired here, yet the destructor releases one for each valid slot, so the
  // caller hands over a reference along with ep.
  local_eps[node] = ep;
}

// An unknown node gives a shared empty endpoint, so callers test isValid() rather than a null
// pointer.
const Endpoint& PComm::ep_of(int node) const {
  static const Endpoint none;
  return in_table(node) ? local_eps[node] : none;
}

int PComm::node_of(const Endpoint& ep) const {
  // The validity test keeps an empty endpoint from being matched with a slot that is itself still
  // empty.
  for (int32_t i = 0; ep.isValid() && i < _num_eps; ++i)
    if (local_eps[i] == ep) return i;
  return -1;
}

// ---------------------------------------------------------------- death notices

Buffer* PComm::deathMsg(int node) {
  return deathMsgBuf != nullptr && node >= 0 && node < _death_msgs ? deathMsgBuf[node] : nullptr;
}

void PComm::make_death_messages(int n, bool coordinator_form) {
  // The messages are made once: a later call changes neither their number nor their form until the
  // last object's destructor has freed them.
  if (deathMsgBuf != nullptr || n <= 0) return;
  deathMsgBuf = new (std::nothrow) Buffer*[static_cast<size_t>(n)]();
  if (deathMsgBuf == nullptr) valiseCheckFailed(__FILE_NAME__, __LINE__);
  _death_msgs = n;
  for (int node = 0; node < n; ++node) {
    // deathNoticeNode() tells the two forms apart by size, so 24 has to equal
    // svr_msg_header_t::wire_size and 12 has to match its other branch.
    Buffer* b = new (std::nothrow) Buffer(coordinator_form ? 24 : 12);
    if (b == nullptr || b->start() == nullptr) valiseCheckFailed(__FILE_NAME__, __LINE__);
    if (coordinator_form) {
      svr_msg_header_t h;
      h._type = DIED;
      h._from_node = static_cast<uint16_t>(node);
      h._from_disk = static_cast<uint16_t>(node);
      h.to_wire(b->start());
    } else {
      w_be::store32(b->start(), DIED);
      // The node goes in twice because the reader accepts the short form only when both words
      // agree: node 3 is sent as DIED, 3, 3.
      w_be::store32(b->start() + 4, static_cast<uint32_t>(node));
      w_be::store32(b->start() + 8, static_cast<uint32_t>(node));
    }
    deathMsgBuf[node] = b;
  }
}

bool PComm::deathNoticeNode(const Buffer& msg, const Origin& from, int& node) {
  node = -1;
  // Notices are sent by this process's messaging; a peer's message of the
  // same shape is a reply, not a death.
  if (!from.local()) return false;
  const uint8_t* p = msg.start();
  // The size is compared before any byte is loaded, so a short message is never read past its end.
  if (msg.size() == static_cast<int32_t>(svr_msg_header_t::wire_size) && w_be::load32(p) == DIED) {
    node = svr_msg_header_t::from_wire(p)._from_node;
  } else if (msg.size() == 12 && w_be::load32(p) == DIED &&
             w_be::load32(p + 4) == w_be::load32(p + 8)) {
    node = static_cast<int32_t>(w_be::load32(p + 4));
  } else {
    return false;
  }
  // With num_locals at 4, nodes 0 to 3 pass. A word of 0xffffffff arrives as -1 and is refused as
  // well, and node is -1 whenever the result is false.
  if (node < 0 || node >= num_locals) {
    node = -1;
    return false;
  }
  return true;
}

int PComm::notifyDeath(Endpoint& watched, Endpoint* notifyTo, Buffer* msg) {
  Endpoint to = notifyTo != nullptr ? *notifyTo : Endpoint();
  w_rc_t rc = msg != nullptr ? watched.notify(to, *msg) : RC(ocommBADGADGET);
  // A notice that is already registered counts as success, so callers may ask for the same one
  // again.
  if (!rc.is_error() || rc.err_num() == ocommEXISTS) return 0;
  SMError(rc) << ELoc(__FILE_NAME__, __LINE__);
  return tarvSM_ERROR;
}

// For a node without a death message the null pointer makes the overload above report
// ocommBADGADGET.
int PComm::notifyDeath(Endpoint& notifyTo, int node) {
  Endpoint watched = ep_of(node);
  return notifyDeath(watched, &notifyTo, deathMsg(node));
}

int PComm::stopNotifyDeath(Endpoint& notifyTo, int node) {
  Endpoint watched = ep_of(node);
  (void)watched.stop_notify(notifyTo);
  return 0;
}

// Nodes without a message are passed over and the result is 0 even so, so make_death_messages()
// must have run before this call for any node to be watched.
int PComm::notifyAllDeath(Endpoint& notifyTo) {
  for (int node = 0; node < num_locals; ++node) {
    Endpoint watched = ep_of(node);
    Buffer* msg = deathMsg(node);
    // A node already dead, or already watched for notifyTo, is no error.
    if (msg != nullptr) (void)watched.notify(notifyTo, *msg);
  }
  return 0;
}

int PComm::stopNotifyAllDeath(Endpoint& notifyTo) {
  for (int node = 0; node < num_locals; ++node) (void)stopNotifyDeath(notifyTo, node);
  return 0;
}

void print_ep(const char* label, const Endpoint& ep) {
  std::cout << label << " my ep: " << ep << "\n";
}
