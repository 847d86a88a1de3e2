// The base of the server's own threads (bpthread_t): a storage-manager
// thread with its identity in the cluster (number, node, disk, volume), its
// endpoints and its client descriptor. BaseClientDesc holds what belongs to
// the client or coordinator request the thread works for: its error manager,
// the header stamped on its server messages, the global transaction id and
// the two-phase-commit participant map of the current transaction.
#pragma once

#include <cstdint>
#include <iosfwd>

#include "base/smthread.h"
#include "endpoint.h"
#include "msg_header.h"
#include "tid_t.h"
#include "vid_t.h"

class BaseErrorManager;
class Catalog;
class PComm;

enum thread_type_t : int32_t {
  t_copthread = 0,
  t_opthread = 1,
  t_pthread = 2,
  t_pmain = 3,
  t_lmain = 4,
  t_2pc_listener = 5,
  t_reg_listener = 6,
  t_listener = 7,
  t_stdin = 8,
  t_unknown = 9,
};

// Memory counters of the work done for one descriptor.
struct MNewStatistics {
  int32_t total = 0;
  int32_t allocs = 0;
  int32_t deallocs = 0;

  // The calling thread's descriptor's counters, or the process-wide ones
  // when the thread has no descriptor.
  static MNewStatistics& MyStats();
  static MNewStatistics globalStatistics;
};

class BaseClientDesc {
 public:
  static constexpr int err_str_size = 1024;
  // Nodes a transaction can span: the participant map's bits.
  static constexpr int max_2pc_nodes = 24;

  explicit BaseClientDesc(int verbose);
  virtual ~BaseClientDesc();
  BaseClientDesc(const BaseClientDesc&) = delete;
  BaseClientDesc& operator=(const BaseClientDesc&) = delete;

  BaseErrorManager* GetErrMan() const { return em; }
  void verbose(int v) { verboseLevel = v; }
  void SetLoadDir(const char* dir);
  const char* GetLoadDir() const { return loadDir; }

  // The participant map of the current transaction; node must lie in
  // 0..max_2pc_nodes-1 (false otherwise).
  bool mark_2pc(int node);
  bool is_2pc(int node) const;
  void clear_2pc();
  // The map as a word, bit k for node k, as replies carry it; marking from
  // a word marks each of its nodes (false, nothing marked, for a bit beyond
  // the map's nodes).
  uint32_t nodes_2pc() const;
  bool mark_2pc_nodes(uint32_t nodes);

  BaseErrorManager* em;  // a ServerErrorManager, owned
  int32_t tarvErrno = 0;
  char* errStr;  // err_str_size bytes, owned
  int32_t tarvLineNum = 0;
  char* tarvFileName = nullptr;
  int32_t ftp_port = 0;
  uint32_t ftp_in_addr = 0;
  char* loadDir = nullptr;  // owned
  svr_msg_header_t header;
  int32_t verboseLevel;
  MNewStatistics Memory;
  gtid_t xct_id;
  uint8_t map_2pc[max_2pc_nodes] = {};  // bit n: node n takes part
  Catalog* catObj = nullptr;            // not owned
};

class bpthread_t : public smthread_t {
 public:
  // The thread owns cd (which may be null) and deletes it with itself.
  bpthread_t(int id, BaseClientDesc* cd, priority_t priority, bool block_immediate,
             bool auto_delete, const char* name, timeout_in_ms lock_timeout);
  ~bpthread_t() override;

  // "(QC T: <id> SMT: <thread package id>[ XCT: <high>.<low>]) ".
  virtual void PrintThreadId(std::ostream& o) const;
  virtual thread_type_t myType() const { return t_unknown; }
  virtual bpthread_t* as_pthread() { return nullptr; }
  bpthread_t* as_bpthread() { return this; }
  // The communication object of the role the thread works for: the data
  // server's for its receiver and workers, the coordinator's for the
  // coordinator's threads. Null for a thread of neither role.
  virtual PComm* myPComm() const { return nullptr; }

  BaseClientDesc* GetCd() const { return cd; }
  BaseErrorManager* GetErrMan() const { return cd == nullptr ? nullptr : cd->em; }
  // A borrowed descriptor (a session's client): the thread never deletes it.
  void borrow(BaseClientDesc* d) {
    cd = d;
    _owns_cd = false;
  }
  void fillMsgHeader();
  void setQueryInfo(const svr_msg_header_t& h);

  // The calling thread; null when it is not a server thread.
  static bpthread_t* me();
  // The server's lookup of a thread's error manager (for
  // BaseErrorManager::SetLookup): the calling thread's descriptor's, or
  // null for a thread without a descriptor.
  static BaseErrorManager* callers_error_manager();
  static int32_t myId() { return me()->thread_id; }
  static Endpoint* myEp() { return &me()->epSelf; }
  static Endpoint* myEpControl() { return &me()->epControl; }
  static vid_t myVolid() { return me()->volId; }
  static uint16_t myDiskId() { return me()->diskId; }
  static uint16_t myNodeId() { return me()->nodeId; }

  int32_t thread_id;
  Endpoint epSelf;
  Endpoint epControl;
  vid_t volId;
  uint16_t nodeId = 0;
  uint16_t diskId = 0;
  BaseClientDesc* cd;

  // Messages and bytes between nodes (c) and with clients (u).
  static uint32_t cnet_read_cnt, cnet_read_size, cnet_write_cnt, cnet_write_size;
  static uint32_t unet_read_cnt, unet_read_size, unet_write_cnt, unet_write_size;

 private:
  bool _owns_cd = true;
};
