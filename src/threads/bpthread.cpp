// bpthread_t, BaseClientDesc and the header's text form.
#include "bpthread.h"

#include <cstring>
#include <ostream>

#include "error_manager.h"
#include "xct/xct.h"

// Ties a running server thread to the descriptor of the request it works for. The constructor puts
// the thread in its own user slot, me() reads that slot back for the calling thread, and the
// lookups of memory counters and error manager go through me() to the descriptor, with a fallback
// when there is none. The same descriptor holds the message header stamped here and the
// participant map, which is handled bit by bit or as one word.
MNewStatistics MNewStatistics::globalStatistics;

MNewStatistics& MNewStatistics::MyStats() {
  bpthread_t* t = bpthread_t::me();
  if (t == nullptr || t->cd == nullptr) return globalStatistics;
  return t->cd->Memory;
}

BaseClientDesc::BaseClientDesc(int verbose)
    : em(new ServerErrorManager), errStr(new char[err_str_size]()), verboseLevel(verbose) {}

BaseClientDesc::~BaseClientDesc() {
  delete[] errStr;
  delete[] loadDir;
  delete em;
}

void BaseClientDesc::SetLoadDir(const char* dir) {
  delete[] loadDir;
  loadDir = nullptr;
  if (dir == nullptr) return;
  const size_t n = std::strlen(dir);
  loadDir = new char[n + 1];
  std::memcpy(loadDir, dir, n + 1);
}

bool BaseClientDesc::mark_2pc(int node) {
  if (node < 0 || node >= max_2pc_nodes) return false;
  // Eight nodes share a byte: node 10 sets bit 2 of byte 1, and node 23, the highest allowed, bit
  // 7 of byte 2. The range check has to come first, since a negative node would index before the
  // array.
  map_2pc[node / 8] |= static_cast<uint8_t>(1u << (node % 8));
  return true;
}

bool BaseClientDesc::is_2pc(int node) const {
  return node >= 0 && node < max_2pc_nodes && (map_2pc[node / 8] & (1u << (node % 8))) != 0;
}

void BaseClientDesc::clear_2pc() { std::memset(map_2pc, 0, sizeof map_2pc); }

uint32_t BaseClientDesc::nodes_2pc() const {
  uint32_t nodes = 0;
  for (int node = 0; node < max_2pc_nodes; ++node) {
    // Nodes 0 and 23 give 0x800001.
    if (is_2pc(node)) nodes |= 1u << node;
  }
  return nodes;
}

bool BaseClientDesc::mark_2pc_nodes(uint32_t nodes) {
  // Tested before the loop so that a refused word leaves the map untouched: 0x1000000 names node
  // 24, shifts down to 1 and is refused. An accepted word adds to the nodes already marked.
  if ((nodes >> max_2pc_nodes) != 0) return false;
  for (int node = 0; node < max_2pc_nodes; ++node) {
    if ((nodes & (1u << node)) != 0) (void)mark_2pc(node);
  }
  return true;
}

uint32_t bpthread_t::cnet_read_cnt = 0;
uint32_t bpthread_t::cnet_read_size = 0;
uint32_t bpthread_t::cnet_write_cnt = 0;
uint32_t bpthread_t::cnet_write_size = 0;
uint32_t bpthread_t::unet_read_cnt = 0;
uint32_t bpthread_t::unet_read_size = 0;
uint32_t bpthread_t::unet_write_cnt = 0;
uint32_t bpthread_t::unet_write_size = 0;

bpthread_t::bpthread_t(int id, BaseClientDesc* d, priority_t priority, bool block_immediate,
                       bool auto_delete, const char* name, timeout_in_ms lock_timeout)
    : smthread_t(priority, block_immediate, auto_delete, name, lock_timeout), thread_id(id), cd(d) {
  // me() casts the slot back to bpthread_t, so the pointer is stored as exactly that type,
  // whatever subclass is being built.
  user_p() = this;
}

bpthread_t::~bpthread_t() {
  user_p() = nullptr;
  if (_owns_cd) delete cd;
  // The handles hold references only once a subclass took them.
  if (epSelf.isValid()) (void)epSelf.release();
  if (epControl.isValid()) (void)epControl.release();
}

void bpthread_t::PrintThreadId(std::ostream& o) const {
  o << "(QC T: " << thread_id << " SMT: " << id();
  if (const xct_t* x = xct(); x != nullptr) {
    o << " XCT: " << x->tid().high << "." << x->tid().low;
  }
  o << ") ";
}

void bpthread_t::fillMsgHeader() {
  if (cd == nullptr) return;
  cd->header._from_node = nodeId;
  // The header field has 16 bits, so thread package id 65541 is stamped as 5.
  cd->header._from_thread = static_cast<uint16_t>(id() & 0xFFFF);
  cd->header._from_disk = diskId;
}

void bpthread_t::setQueryInfo(const svr_msg_header_t& h) {
  if (cd == nullptr) return;
  // Only these three fields are taken over; the sender fields that fillMsgHeader stamps and the
  // message type stay as they are.
  cd->header._priority = h._priority;
  cd->header._session = h._session;
  cd->header._query = h._query;
}

bpthread_t* bpthread_t::me() {
  // A server thread names itself in its control block's user slot, which
  // nothing else writes: no cast through the class tree, which the checks
  // and catalog lookups would pay dozens of times per statement.
  sthread_t* t = sthread_t::me();
  sthread_t* sm = t != nullptr ? t->dynamic_cast_to_smthread() : nullptr;
  // A storage-manager thread that is no server thread has a null slot, so it too yields null here.
  return sm != nullptr ? static_cast<bpthread_t*>(static_cast<smthread_t*>(sm)->user_p()) : nullptr;
}

BaseErrorManager* bpthread_t::callers_error_manager() {
  bpthread_t* t = me();
  return t != nullptr ? t->GetErrMan() : nullptr;
}

std::ostream& operator<<(std::ostream& o, const svr_msg_header_t& h) {
  // The label "id" appears twice: the first is the sending thread, the last the message's own _id.
  return o << "type = " << h._type << " to = " << h._to << " node = " << h._from_node
           << " disk = " << h._from_disk << " id = " << h._from_thread
           << " session = " << h._session << " query = " << h._query
           << " priority = " << h._priority << " id = " << h._id << "\n";
}
