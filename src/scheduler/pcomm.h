// PComm: the inter-node communication object of one server role, the
// coordinator's (MasterPComm) or a data server's (LocalPComm). It holds the
// role's endpoints, every data server's endpoint by node number, the device
// maps of the cluster and each data server's buffer-pool size; the
// communication system, the name-service endpoint, the death-notice messages
// and the commit and deadlock service handles are shared by the (at most
// two) objects of a process. Its operations: registration through the name
// service and with the coordinator, point-to-point sends and receives,
// death notices, and the fan-out of one operator message over the nodes of
// a partition map.
//
// Messages (every integer 32-bit big-endian):
//
//   message                 buffer                     endpoint slots
//   name-service request    node (-1: the coordinator) 0: where to answer
//   name-service answer     node                       1: coordinator's registration port
//   registration            node                       0: the data server's own endpoint
//   down confirmation       -1                         0: the data server's own endpoint
//   configuration answer    Valise: config_ret_t, then 0: coordinator, 1..n: data servers
//                           (accepted) 1, the node's   n+1: commit coordinator,
//                           record, its device records n+2: deadlock server
//   bare operation code     the code (4 bytes)         0: the sender
//   server message          header, tail, body         0: the sender
//
// Death-notice messages, one per data server, made by the first role's
// set-up: the coordinator's form is 24 bytes, a reply header of type DIED
// (2) whose _from_node and _from_disk hold the node and whose other fields
// are 0; a data server's form (a process without a coordinator) is 12
// bytes: 2, the node, the node. deathNoticeNode() reads both.
//
// Invariants:
// 1. The first object started creates the communication system, the
//    service handles and (when no address is given) the name service; the
//    last one destroyed ends them, in this order: deadlock services, commit
//    services, the object's endpoints, the name service, the communication
//    system, the death-notice messages.
// 2. A node's entry of local_eps holds one reference of this object. A
//    registration takes a node only while no live endpoint holds it, and
//    counts only when its endpoint lives in the process that sent it; a
//    down confirmation counts only from a registered endpoint, once.
// 3. What another process sent is checked before it is read: a malformed
//    message is dropped with a line on the standard error stream, never
//    read past its end.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <iosfwd>
#include <vector>

#include "buffer.h"
#include "config_info.h"
#include "endpoint.h"
#include "placement.h"
#include "w_autodel.h"

class CommSystem;
class Valise;
class server_msg_t;
class twopc_handle_t;
class dlk_handle_t;
class name_service_t;
class MemManager;
class ThreadManager;
struct config_info_t;

// The answer codes of a registration.
enum ret_code : int32_t { reg_ok = 0, invalid_node_id = 1, invalid_ep = 2, invalid_loc_reg = 3 };

class config_msg_t {
 public:
  static const char* const ret_code_str[4];
  // The text of an answer code; "unknown registration answer" for a code
  // outside the table (one a peer made up).
  static const char* text(int32_t code);
};

// The record that heads a configuration answer.
class config_ret_t {
 public:
  config_ret_t() { reset(); }
  void reset() {
    err_val = invalid_node_id;
    num_locals = -1;
  }
  void setErrVal(ret_code c) { err_val = c; }
  void setNumLocals(int32_t n) { num_locals = n; }
  // err_val, then num_locals. Returns 0.
  int pack(Valise& v) const;
  // Returns 0, or for a received Valise its error (tarvCORRUPT_ARG_DATA)
  // when the record is not all there.
  int unpack(Valise& v);

  int32_t err_val;  // a ret_code
  int32_t num_locals;
};

// Where the coordinator finds a node's configuration for its registration
// answer: the catalog's node and device relations once the catalog runs;
// config_table_t serves a configuration held in memory.
class config_source_t {
 public:
  virtual ~config_source_t() = default;
  // Packs node's record and then each of its device records into v
  // (Valise::packNodeInfo, packDevInfo; the record's device count is the
  // number of device records) and sets buf_size to its buffer-pool size in
  // kilobytes. 0, or an internal error number, recorded.
  virtual int packConfigInfo(int node, Valise& v, uint32_t& buf_size) = 0;
  // Learns a device added to its node (d.node_id) while the process runs,
  // so that the node's next record carries it after the devices it has.
  virtual void addDevice(const config_dev_t& d) = 0;
};

// A configuration held in memory; it must outlive the source.
class config_table_t : public config_source_t {
 public:
  explicit config_table_t(const config_info_t& c) : _config(c) {}
  // tarvNODE_NOT_FOUND for a node the configuration does not hold.
  int packConfigInfo(int node, Valise& v, uint32_t& buf_size) override;
  void addDevice(const config_dev_t& d) override { _added.push_back(d); }

 private:
  const config_info_t& _config;
  // Devices learnt since, in the order they came.
  std::vector<config_dev_t> _added;
};

class PComm {
 public:
  // Nodes of a device map.
  static constexpr int map_nodes = 64;
  // Messages set aside while a registration waits for its own answer.
  static constexpr size_t max_early = 64;
  // How a data server that cannot reach the name service waits between
  // attempts, and how often the wait for the name service's answer is
  // retried after a failed receive, with the pause between tries.
  static constexpr int32_t ns_retry_ms = 5000;
  static constexpr int receive_attempts = 5;
  static constexpr int32_t receive_retry_ms = 100;
  // Messages that are not the awaited answer, at most, before a
  // registration gives up.
  static constexpr int max_strays = 64;

  PComm();
  ~PComm();
  PComm(const PComm&) = delete;
  PComm& operator=(const PComm&) = delete;

  // Starts the communication system for the first object and makes this
  // role's own endpoint. ns_text is the name service's endpoint text; null
  // or empty runs the name service on a thread of this process. 0, or
  // tarvSM_ERROR (recorded); a third object of a process is refused so.
  int start(const char* ns_text);

  // ---- registration
  // Asks the name service for node's number (-1: the coordinator's) and
  // the coordinator's registration endpoint (into master_ep).
  int register_my_ep(int& node);
  // Coordinator: n data servers; its endpoints, tables and death-notice
  // messages, and its registration with the name service.
  int master_init(int n);
  // Coordinator: one registration or down confirmation from master_ep. 0
  // for an accepted registration (node is its number) or a counted down
  // confirmation (node is -1); tarvREG_ERROR for a refused one;
  // tarvSM_ERROR or another internal error number when messaging fails.
  int receive_reg(int& node);
  // Coordinator: answers node's registration, with its configuration when
  // accept (the third argument is not used).
  int reply_reg(int node, bool accept, bool = false);
  // Coordinator: waits for every data server, answers each and fills the
  // service maps.
  int master_collect();
  // Data server: registers node and takes the configuration answer.
  int local_init(int node, config_info_t& cfg);
  // Reads the n bytes of a configuration answer for data server `node` in
  // checked mode: the answer record and, when it is reg_ok, the node's one
  // record with its devices. 0 with ret (and for reg_ok cfg) filled; for an
  // answer cut short, one announcing a cluster size outside
  // 1..config_info_t::max_nodes or without `node`, or one that does not hold
  // exactly one well-formed node record, tarvCORRUPT_ARG_DATA (recorded)
  // with `what` saying which, and cfg empty.
  static int readConfigAnswer(const uint8_t* p, uint32_t n, int node, config_ret_t& ret,
                              config_info_t& cfg, const char*& what);

  // ---- sending and receiving
  int greetings(int node);
  int send_msg_to_ep(tarv_op_t::OpCode op, const Endpoint& dest);
  int send_msg(tarv_op_t::OpCode op, int node);
  int send_msg(server_msg_t& msg, int node);
  int send_config_msg(Valise& v, const Endpoint& dest);
  int send_config_msg(Valise& v, int node);
  // The next message at ep (at my_ep), waiting without limit; `from`, when
  // given, gets the process it came from. The caller deletes buf.
  int receiveExt(const Endpoint& ep, Buffer*& buf, EndpointBox& box, Origin* from = nullptr);
  int receiveMyBuffer(Buffer*& buf, EndpointBox& box, Origin* from = nullptr);

  // ---- death notices
  int notifyDeath(Endpoint& watched, Endpoint* notifyTo, Buffer* msg);
  int notifyDeath(Endpoint& notifyTo, int node);
  int stopNotifyDeath(Endpoint& notifyTo, int node);
  int notifyAllDeath(Endpoint& notifyTo);
  int stopNotifyAllDeath(Endpoint& notifyTo);
  // The node a death-notice message names: true only for a message made
  // in this process (`from` local) in either form, for a node of the
  // cluster. Anything else is no death notice.
  static bool deathNoticeNode(const Buffer& msg, const Origin& from, int& node);

  // ---- starting operators
  int startOpAtEp(server_msg_t& msg, const Endpoint& ep, bool notify, Endpoint* notifyTo, int node);
  int startOp(server_msg_t& msg, const partition_map_t& map, w_vector_t<int>& threads, bool notify,
              Endpoint* notifyTo, bool keepGoing);

  // ---- tables
  // 8 KB pages in 80% of node's buffer pool, plus one.
  unsigned getLocalMem(int node) const;
  int numDevs() const;
  int numDatDevs() const;
  // The devices set for node in devMap.
  int dev_count(int node) const;
  // A new endpoint of the process's communication system.
  int makeEndpoint(Endpoint& ep);
  // The node's entry of local_eps; null for a node outside the table.
  Endpoint* getLocalEp(int node);
  // Destroys the node's present endpoint, if any, and stores ep (whose
  // reference the entry takes over).
  void updateLocalEp(int node, Endpoint& ep);
  // Coordinator: whether a registration of node, or the down confirmation
  // of the node an endpoint holds, may come from the process `from` (which
  // proved the cluster key, or is this one). A message it refuses is
  // dropped, and a refused registration answered as invalid. Without a
  // check every process the messaging let in may.
  using peer_check_t = std::function<bool(int node, const Origin& from)>;
  void setPeerCheck(peer_check_t check) { _peer_check = std::move(check); }
  // A wake-up of the thread that takes registrations: wake_up_size zero
  // bytes from this process, which receive_reg drops without a line.
  static constexpr uint32_t wake_up_size = 8;
  static bool is_wake_up(const Buffer& msg, const Origin& from);
  // Coordinator: whether node's down confirmation came since it registered.
  bool downConfirmed(int node) const { return in_table(node) && _down != nullptr && _down[node]; }
  // The coordinator's configuration source; not owned.
  void setConfigSource(config_source_t* source) { _config_source = source; }
  config_source_t* configSource() const { return _config_source; }

  static int master_node_id() { return master_node; }
  static int node_count() { return num_locals; }
  static twopc_handle_t* twopc_handle() { return _2pc_handle; }
  static dlk_handle_t* dlk_handle() { return _dlk_handle; }
  static CommSystem* getCommSystem() { return cs; }
  // The name service this process runs, or null.
  static name_service_t* nameService() { return _name_service; }
  // The death-notice message of node (null outside the table).
  static Buffer* deathMsg(int node);
  static int objects() { return count; }

  // ---- the role's tables
  uint32_t* localMem = nullptr;  // coordinator: kilobytes per data server
  Endpoint* local_eps = nullptr;
  int32_t num_devs = -1;
  uint32_t myLocalMem = 0;
  Endpoint master_ep;
  Endpoint my_ep;
  // The commit coordinator's and the deadlock server's endpoints. Code that
  // destroys one of them before the object goes clears the handle.
  Endpoint _ep_2pc;
  Endpoint _ep_dlk;
  partition_map_t devMap;
  partition_map_t catDevMap;
  partition_map_t datDevMap;

 private:
  friend class PCommTestAccess;

  struct early_t {
    Buffer* buf;
    EndpointBox box;
    Origin from;
  };

  // The calling thread's object, or this one when the thread has none.
  const PComm& callers() const;
  int count_devs(const partition_map_t& own) const;
  // The queue of messages set aside for ep (my_ep or master_ep), or null.
  std::deque<early_t*>* early_for(const Endpoint& ep);
  void set_aside(std::deque<early_t*>& q, Buffer* buf, EndpointBox& box, const Origin& from);
  static void drop_early(std::deque<early_t*>& q);
  int receive_at(const Endpoint& ep, Buffer*& buf, EndpointBox& box, Origin* from);
  int send_to(const Endpoint& dest, Buffer& body, EndpointBox& box);
  int send_registration(const Endpoint& dest, int32_t node, const Endpoint& slot0);
  // The reply to an invalid registration, to ep.
  int refuse(const Endpoint& ep, ret_code code);
  // The node's entry, or the empty endpoint for a node outside the table
  // (whose every use then fails as on an empty endpoint).
  const Endpoint& ep_of(int node) const;
  int node_of(const Endpoint& ep) const;
  void make_death_messages(int n, bool coordinator_form);
  bool in_table(int node) const { return local_eps != nullptr && node >= 0 && node < _num_eps; }

  int32_t _num_eps = 0;   // entries of local_eps (and of localMem, _down)
  bool* _down = nullptr;  // coordinator: the node's down confirmation came
  // The coordinator made _ep_2pc and _ep_dlk and destroys them with itself;
  // a data server holds a reference on each.
  bool _made_service_eps = false;
  std::deque<early_t*> _early_master;
  std::deque<early_t*> _early_mine;
  config_source_t* _config_source = nullptr;
  peer_check_t _peer_check;

  static Endpoint starter_ep;
  static CommSystem* cs;
  static int32_t count;
  static int32_t master_node;
  static int32_t num_locals;
  static twopc_handle_t* _2pc_handle;
  static dlk_handle_t* _dlk_handle;
  static Buffer** deathMsgBuf;
  static int32_t _death_msgs;
  static name_service_t* _name_service;
};

extern PComm* MasterPComm;
extern PComm* LocalPComm;
extern MemManager* memManager;
extern ThreadManager* threadManager;

// "<label> my ep: <endpoint text>" and a line end on the standard output.
void print_ep(const char* label, const Endpoint& ep);
